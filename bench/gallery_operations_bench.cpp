// The photo browser's operations against what they add to:
// - Paste of a 1 GiB folder of JPEGs (64 files of 16 MiB) through the paste operation of a
//   folder source, against `cp -r` of the same folder on the same disk, in the same rounds.
//   "ratio" is ours over cp -r; "ratio_synced" ours over cp -r followed by `sync` of every
//   copied file and the folder, since the paste puts every file safely on the disk
//   (flushed, then renamed) and cp leaves it in the page cache. Both copies must equal the source (diff -r) in every round.
// - The focus-stacking operation on a generated stack with breathing (8 frames of
//   1000 x 750), against a stacking session alone on the same frames decoded by the same
//   loader, with the same parameters, its result written the same way. "ratio" is the
//   operation over the session; both results must be the same bytes.
// The stack comes from the shared stack generator beside the checkout (or QR_SHARED_DIR).
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "pairedratios.h"
#include "qrtestpaths.h"

#include "operations/cpb_fileoperations.h"
#include "operations/cpb_focusstacking/cpb_focusstacking.h"
#include "operations/cpb_focusstacking/cpb_focusstacking_p.h"
#include "sources/loaders/cpb_ds_loaderfile.h"
#include "stacking/zdstackingsession.h"
#include "support/operationstest.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string& program, const std::vector<std::string>& arguments)
{
    return gallerytest::spawn(program, arguments) == 0;
}

// 64 JPEGs of 16 MiB: a real picture made by ImageMagick followed by bytes of its own.
bool makeGigabyteFolder(const std::string& folder)
{
    fs::create_directories(folder);
    const std::string base = folder + "/.base.jpg";
    if (!run("convert", {"-size", "640x480", "plasma:", "-quality", "90", base}))
        return false;
    const std::string jpeg = readAll(base);
    fs::remove(base);
    constexpr size_t kFileSize = 16u << 20;
    for (int i = 0; i < 64; ++i) {
        std::string bytes = jpeg;
        bytes.resize(kFileSize);
        for (size_t k = jpeg.size(); k < kFileSize; k += 4096)
            bytes[k] = static_cast<char>(i + k / 4096);
        std::ofstream out(folder + "/IMG_" + std::to_string(1000 + i) + ".JPG", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return true;
}

void BM_PasteAgainstCopy(benchmark::State& state)
{
    const std::string root = benchfiles::benchFolder("gallery-paste");
    const std::string source = root + "/src";
    if (!makeGigabyteFolder(source)) {
        fs::remove_all(root);
        state.SkipWithError("the folder could not be made (ImageMagick's convert is needed)");
        return;
    }
    const auto from = gallerytest::folderSource(source);
    auto clipboard = std::make_shared<CPB_Clipboard>();
    const std::vector<std::shared_ptr<CPB_DS_Item>> items = gallerytest::albumItems(from->rootAlbum());
    clipboard->setItems(items);
    if (items.size() != 64) {
        fs::remove_all(root);
        state.SkipWithError("the source folder does not list 64 pictures");
        return;
    }

    // One paste into a fresh folder; its time, or a negative value when it failed.
    const auto paste = [&](const std::string& target) {
        fs::create_directories(target);
        const auto to = gallerytest::folderSource(target);
        auto browser = std::make_shared<gallerytest::RecordingBrowser>();
        browser->setModel(std::make_shared<CPB_AlbumOperationsModel>(to->rootAlbum()));
        browser->setClipboard(clipboard);
        auto operation = std::make_shared<CPB_OperationPaste>();
        operation->setBrowser(browser);
        const auto start = Clock::now();
        const bool done = gallerytest::runUntilFinished(*operation, [&] { return operation->start(); });
        const double elapsed = seconds(start);
        return done && operation->lastReport().copied.size() == 64 ? elapsed : -1.0;
    };
    const auto copy = [&](const std::string& target, bool synced) {
        const auto start = Clock::now();
        if (!run("cp", {"-r", source, target}))
            return -1.0;
        if (synced) {
            // fsync of every copied file and of the folder, as the paste does for each file.
            std::vector<std::string> paths{target};
            for (const auto& entry : fs::directory_iterator(target))
                paths.push_back(entry.path().string());
            if (!run("sync", paths))
                return -1.0;
        }
        return seconds(start);
    };

    paste(root + "/warm");
    fs::remove_all(root + "/warm");
    benchpairs::RoundRatios ratios;
    benchpairs::RoundRatios synced;
    bool ok = true;
    for (auto _ : state) {
        const double ours = paste(root + "/ours");
        const double cp = copy(root + "/cp", false);
        const double cpSynced = copy(root + "/cps", true);
        ok = ok && ours > 0 && cp > 0 && cpSynced > 0 && run("diff", {"-r", source, root + "/ours"}) &&
             run("diff", {"-r", source, root + "/cp"});
        state.SetIterationTime(ours);
        ratios.add(ours / cp);
        synced.add(ours / cpSynced);
        fs::remove_all(root + "/ours");
        fs::remove_all(root + "/cp");
        fs::remove_all(root + "/cps");
    }
    fs::remove_all(root);
    if (!ok) {
        state.SkipWithError("a copy failed or differs from the source");
        return;
    }
    ratios.report(state, "ratio");
    synced.report(state, "ratio_synced");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64ll << 24));
}
BENCHMARK(BM_PasteAgainstCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The stack's JPEG frames in a folder of the benchmark's; empty when it cannot be made.
std::string stackFolder(const std::string& root)
{
    const std::string shared = testpaths::sharedDir();
    if (shared.empty())
        return {};
    const std::string out = root + "/gen";
    if (!run("/usr/bin/python3", {shared + "/bench/stackgen/stackgen.py", "--out", out, "--width", "1000", "--height",
                                  "750", "--frames", "8", "--breathing", "on", "--ref-frame", "7", "--no-tiff"}))
        return {};
    return out + "/jpg";
}

void BM_FocusStackingAgainstSession(benchmark::State& state)
{
    const std::string root = benchfiles::benchFolder("gallery-stack");
    const std::string frames = stackFolder(root);
    if (frames.empty()) {
        fs::remove_all(root);
        state.SkipWithError("no stack (the shared stack generator needs python3-numpy, python3-scipy, python3-pil)");
        return;
    }
    const auto source = gallerytest::folderSource(frames);
    std::vector<std::shared_ptr<CPB_DS_Item>> items = gallerytest::albumItems(source->rootAlbum());
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return CString::naturalSortLessThanComparison(b->name(), a->name()); });

    // The operation, as the browser starts it; the saved file is moved aside.
    const auto operationRun = [&](const std::string& keep) {
        auto browser = std::make_shared<gallerytest::RecordingBrowser>();
        browser->select(items);
        auto operation = std::make_shared<CPB_FocusStacking>();
        operation->setBrowser(browser);
        operation->init();
        const auto start = Clock::now();
        const bool done = gallerytest::runUntilFinished(*operation, [&] { return operation->start(); });
        const double elapsed = seconds(start);
        const std::string saved = operation->lastResultPath().toStdString();
        if (!done || saved.empty())
            return -1.0;
        fs::rename(saved, keep);
        source->rootAlbum()->removeFile(source->pathId(CString(saved)));
        return elapsed;
    };
    // The session alone: the same loads, parameters and file.
    const auto sessionRun = [&](const std::string& path) {
        const auto start = Clock::now();
        ZDParams params;
        params.layerCount = static_cast<int32_t>(items.size());
        params.radius = 5;
        params.smoothing = 5;
        params.feathering = 0;
        params.deformation = CPB_FocusStackingPrivate::alignmentLimits();
        params.absoluteReference = 1;
        params.keepLayersInMemory = 1;
        params.method = ZDMT_DepthMap;
        ZD_Session session;
        if (!session.Create(&params))
            return -1.0;
        CPB_DS_LoaderAbstract::LoadParams load;
        load.sampleSize = 1;
        ZQI_DataFormat format = ZQIDF_RGB8;
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& item : items) {
                const ZQImageFile image = item->loader()->loadImageForItemImmediatly(item, load);
                if (!image.isCreated() || !session.AddImage(image.zqImage().get()))
                    return -1.0;
                format = image.zqImage()->m_format;
            }
            if (!session.IsSecondPassRequired())
                break;
        }
        if (!session.SaveResults(path, format, false))
            return -1.0;
        return seconds(start);
    };

    operationRun(root + "/warm.png");
    benchpairs::RoundRatios ratios;
    bool ok = true;
    for (auto _ : state) {
        const double ours = operationRun(root + "/op.png");
        const double alone = sessionRun(root + "/session.png");
        ok = ok && ours > 0 && alone > 0 && readAll(root + "/op.png") == readAll(root + "/session.png");
        state.SetIterationTime(ours);
        ratios.add(ours / alone);
        fs::remove(root + "/op.png");
        fs::remove(root + "/session.png");
    }
    fs::remove_all(root);
    if (!ok) {
        state.SkipWithError("a stack failed, or the two results differ");
        return;
    }
    ratios.report(state, "ratio");
}
BENCHMARK(BM_FocusStackingAgainstSession)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
