// The folder source against the system's own tools, in the same rounds:
// - scanning a tree of 10,000 files (100 folders of 100, half of them JPEGs) into albums,
//   against `find <tree> -printf '%p %s\n'`, which also stats every entry. "first_ratio" is
//   the first scan (every new file is opened to see whether it is an image) over find;
//   "rescan_ratio" a scan of the unchanged tree over find. Both scans must find exactly the
//   5,000 pictures and find exactly the 10,100 entries. The two take turns at going first
//   (find is a program, started in every round).
// - loading a 24 MP JPEG (6000 x 4000) at full size through the file loader, against
//   libjpeg-turbo decoding the same file (read into memory) to RGB in this process, the two
//   taking turns at going first; "ratio" is ours over libjpeg-turbo's, and the pixels of
//   every round must equal libjpeg-turbo's byte for byte.
#include <benchmark/benchmark.h>

#include "benchfolder.h"
#include "pairedratios.h"

#include "sources/cpb_datasourcefile.h"
#include "sources/loaders/cpb_ds_loaderfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <turbojpeg.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

using benchfiles::benchFolder;

// Runs the program (no shell) with its standard output in `output` (or /dev/null).
bool runTool(const std::vector<std::string>& arguments, std::string* output)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    if (output)
        *output = std::move(text);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole file in one read.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? size_t(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return in ? bytes : std::string();
}

struct Tree
{
    Tree()
    {
        root = benchFolder("gallerybench-tree");
        const std::string small = root + "/small.jpg";
        if (!runTool({"convert", "-size", "32x24", "gradient:", small}, nullptr))
            std::abort();
        const std::string jpeg = readAll(small);
        fs::remove(small);
        for (int f = 0; f < 100; ++f) {
            const std::string folder = root + "/folder" + std::to_string(f);
            fs::create_directory(folder);
            for (int i = 0; i < 100; ++i) {
                std::ofstream out(folder + "/file" + std::to_string(i) + (i % 2 ? ".txt" : ".jpg"), std::ios::binary);
                out << (i % 2 ? std::string("some notes, no picture") : jpeg);
            }
        }
    }
    ~Tree() { fs::remove_all(root); }
    std::string root;
};

size_t countItems(const std::shared_ptr<CPB_DS_Album>& album)
{
    size_t count = album->numFiles();
    for (const auto& [id, sub] : album->albums())
        count += countItems(sub);
    return count;
}

// Reads the root and every folder below it on this thread.
size_t scanAll(CPB_DataSourceFile& source)
{
    const auto root = source.rootAlbum();
    source.updateAllItemsInAlbum(root);
    for (const auto& [id, sub] : root->albums())
        source.updateAllItemsInAlbum(sub);
    return countItems(root);
}

void BM_ScanTenThousandFilesAgainstFind(benchmark::State& state)
{
    static Tree tree;
    benchpairs::RoundRatios first;
    benchpairs::RoundRatios rescan;
    std::string listing;
    runTool({"find", tree.root, "-printf", "%p %s\n"}, &listing); // warm the caches
    bool oursFirst = true;
    for (auto _ : state) {
        auto source = std::make_shared<CPB_DataSourceFile>();
        source->init();
        source->setPath(CString(tree.root));
        size_t found = 0, again = 0;
        double scanTime = 0, rescanTime = 0, findTime = 0;
        benchpairs::inTurn(
            oursFirst,
            [&] {
                auto start = Clock::now();
                found = scanAll(*source);
                scanTime = seconds(start);
                start = Clock::now();
                again = scanAll(*source);
                rescanTime = seconds(start);
            },
            [&] {
                const auto start = Clock::now();
                if (!runTool({"find", tree.root, "-printf", "%p %s\n"}, &listing))
                    std::abort();
                findTime = seconds(start);
            });
        const size_t lines = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
        if (found != 5000 || again != 5000 || lines != 10101) {
            state.SkipWithError("the scan or find saw another tree");
            return;
        }
        first.add(scanTime / findTime);
        rescan.add(rescanTime / findTime);
    }
    first.report(state, "first_ratio");
    rescan.report(state, "rescan_ratio");
}
BENCHMARK(BM_ScanTenThousandFilesAgainstFind)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// libjpeg-turbo's own decode of the file at full size into packed RGB, the file read
// included; empty on failure. `rgb` is kept from round to round, as our pixel pool keeps its
// buffers.
void libjpegTurboDecode(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgb)
{
    const std::string jpeg = readAll(path);
    tjhandle decoder = tjInitDecompress();
    int subsampling = 0, colours = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (decoder && tjDecompressHeader3(decoder, bytes, jpeg.size(), &width, &height, &subsampling, &colours) == 0) {
        rgb.resize(size_t(width) * size_t(height) * 3);
        if (tjDecompress2(decoder, bytes, jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
            rgb.clear();
    } else {
        rgb.clear();
    }
    if (decoder)
        tjDestroy(decoder);
}

// The same picture: our rows against libjpeg-turbo's packed RGB, byte for byte.
bool samePixels(const ZQImageFile& image, const std::vector<unsigned char>& rgb, int width, int height)
{
    const size_t row = size_t(width) * 3;
    if (!image.isCreated() || image.width() != width || image.height() != height || image.bytesPerPixel() != 3
        || rgb.size() != row * size_t(height))
        return false;
    for (int y = 0; y < height; ++y)
        if (std::memcmp(image.scanline(y), rgb.data() + row * size_t(y), row) != 0)
            return false;
    return true;
}

void BM_Load24MegapixelJpegAgainstLibjpegTurbo(benchmark::State& state)
{
    static const std::string folder = benchFolder("gallerybench-jpeg");
    const std::string path = folder + "/big.jpg";
    if (!fs::exists(path) &&
        !runTool({"convert", "-size", "6000x4000", "plasma:fractal", "-blur", "0x1", "-quality", "92", path}, nullptr)) {
        state.SkipWithError("convert could not make the picture");
        return;
    }
    auto loader = std::make_shared<CPB_DS_LoaderFile>();
    auto item = std::make_shared<CPB_DS_Item>();
    item->setPath(CString(path));
    CPB_DS_LoaderAbstract::LoadParams params;
    params.sampleSize = 1;
    // A warm-up of both sides.
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    libjpegTurboDecode(path, width, height, rgb);
    bool same = samePixels(loader->loadImageForItemImmediatly(item, params), rgb, width, height);
    benchpairs::RoundRatios ratios;
    double oursTotal = 0, theirsTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        ZQImageFile image;
        double ours = 0, theirs = 0;
        benchpairs::inTurn(
            oursFirst,
            [&] {
                const auto start = Clock::now();
                image = loader->loadImageForItemImmediatly(item, params);
                ours = seconds(start);
            },
            [&] {
                const auto start = Clock::now();
                libjpegTurboDecode(path, width, height, rgb);
                theirs = seconds(start);
            });
        same = same && samePixels(image, rgb, width, height);
        ratios.add(ours / theirs);
        oursTotal += ours;
        theirsTotal += theirs;
    }
    if (!same)
        state.SkipWithError("our pixels are not libjpeg-turbo's");
    ratios.report(state, "ratio");
    state.counters["ours_ms"] = 1000 * oursTotal / double(state.iterations());
    state.counters["libjpeg_turbo_ms"] = 1000 * theirsTotal / double(state.iterations());
    fs::remove_all(folder);
}
BENCHMARK(BM_Load24MegapixelJpegAgainstLibjpegTurbo)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

} // namespace
