// Offering and saving 3,000 kept pictures (run it from a build without sanitizers, on an X
// display). A run that could not save 3,000 pictures of 16 KiB ended with them kept; the
// next start offers them with the kept-pictures prompt, and the user saves them in another
// folder. Each round, with the same pictures kept again:
// - "offer_ms": from the start's offer (the kept folders read, their locks taken) to the
//   prompt on screen; "offer_ratio" over a bare listing of the kept folder with a read of
//   each record and a stat of each picture.
// - "save_ms": from the click on "Save in another folder" to the prompt's end, all saved;
//   "save_ratio" over a bare durable copy of each picture (read, write, flush, rename that
//   never replaces, flush of the folder, removal of the kept file and record).
// - "stall_ms": the longest the window's thread went without running a 5 ms timer while
//   the pictures were saved (the save runs on a thread of its own, with a progress box).
// - "keep_ms": keeping the 3,000 pictures (each written and flushed with its record).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "benchfolder.h"
#include "core/capplication.h"
#include "qt/ckeptpicturesprompt.h"
#include "utilities/ckeptpictures.h"
#include "zqwidgets.h"

#include "pairedratios.h"
#include "support/helddownload.h"

namespace {

constexpr int kPictures = 3000;
constexpr size_t kPictureSize = 16 * 1024;

using benchfiles::benchFolder;

struct Application
{
    Application()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        folder = benchFolder("keptbench-home");
        qt = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("KeptBench"));
        app = std::make_unique<CApplication>();
        app->setCommonPath(CString(folder + "/"));
    }
    int argc = 1;
    char name[20] = "kept_pictures_bench";
    char* argv[2] = {name, nullptr};
    std::string folder;
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<CApplication> app;
};

// Made once and never destroyed: Qt's own statics may be gone by the time a static object
// would be; the benchmark removes the settings folder itself.
Application& application()
{
    static Application* instance = new Application;
    return *instance;
}

ImageData pictureBytes(int n)
{
    std::string bytes(kPictureSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + size_t(n));
    return heldDownload(bytes);
}

bool flushPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Every kept file below `folder` (the sessions' folders included), records apart.
void keptFiles(const std::string& folder, std::vector<std::string>& pictures, std::vector<std::string>& records)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        const bool record = path.size() > 7 && path.compare(path.size() - 7, 7, ".record") == 0;
        (record ? records : pictures).push_back(path);
    }
}

std::string readWhole(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(got));
    ::close(fd);
    return bytes;
}

// The bare offer: what any start must do to know what is kept.
void bareOffer(const std::string& kept)
{
    std::vector<std::string> pictures, records;
    keptFiles(kept, pictures, records);
    for (const std::string& record : records) {
        if (readWhole(record).empty())
            std::abort();
        struct stat st {};
        if (::stat(record.substr(0, record.size() - 7).c_str(), &st) != 0)
            std::abort();
    }
}

// The bare save: each picture copied durably into `target`, the kept files removed.
void bareSave(const std::string& kept, const std::string& target)
{
    std::vector<std::string> pictures, records;
    keptFiles(kept, pictures, records);
    std::sort(pictures.begin(), pictures.end());
    const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int n = 0;
    for (const std::string& picture : pictures) {
        const std::string bytes = readWhole(picture);
        const std::string staging = ".staging";
        const int fd = ::openat(dir, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0
            || ::close(fd) != 0)
            std::abort();
        const std::string name = "bare_" + std::to_string(++n) + ".jpg";
        if (::renameat2(dir, staging.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0 || ::fsync(dir) != 0)
            std::abort();
        ::unlink(picture.c_str());
        ::unlink((picture + ".record").c_str());
    }
    ::close(dir);
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void keepAll(const std::string& kept, const std::string& stack)
{
    CKeptPictures earlier({CString(kept)});
    for (int i = 0; i < kPictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img_%04d", i + 1);
        earlier.keep(pictureBytes(i), CString(stack), CString(name), CString("jpg"));
    }
}

void BM_OfferAndSave3000KeptPictures(benchmark::State& state)
{
    const std::string home = application().folder;
    const std::string root = benchFolder("keptbench");
    const std::string kept = root + "/kept";
    const std::string stack = root + "/stack";
    std::filesystem::create_directories(stack);
    benchpairs::RoundRatios offerRatios, saveRatios;
    std::vector<double> offers, saves, stalls, keeps;
    bool oursFirst = true;
    int round = 0;
    for (auto _ : state) {
        const std::string target = root + "/saved-" + std::to_string(++round);
        const std::string bareTarget = root + "/bare-" + std::to_string(round);
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(bareTarget);
        double offerMs = 0, saveMs = 0, stallMs = 0, bareOfferMs = 0, bareSaveMs = 0;

        const auto ours = [&] {
            QElapsedTimer keeping;
            keeping.start();
            keepAll(kept, stack);
            keeps.push_back(msSince(keeping));
            flushPath(kept);

            QWidget window;
            window.resize(800, 600);
            window.show();
            auto pictures = std::make_shared<CKeptPictures>(std::vector<CString>{CString(kept)});
            CKeptPicturesPrompt prompt(pictures, &window);
            prompt.setFolderChooser(
                [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(target); });
            const QString elsewhere = zqwidgets::toQString(CApplication::translate("CC_Pictures_Kept_Save_Elsewhere"));
            QElapsedTimer clock;
            QElapsedTimer beat;
            double clickedAt = -1;
            QTimer watch;
            watch.setInterval(5);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (clickedAt >= 0) {
                    stallMs = std::max(stallMs, msSince(beat));
                    beat.restart();
                    return;
                }
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                offerMs = msSince(clock);
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == elsewhere) {
                        clickedAt = msSince(clock);
                        beat.start();
                        button->click();
                        return;
                    }
                }
                std::abort();
            });
            watch.start();
            clock.start();
            prompt.offerEarlierPictures();
            saveMs = msSince(clock) - clickedAt;
            watch.stop();
            if (clickedAt < 0 || pictures->count() != 0
                || std::distance(std::filesystem::directory_iterator(target), {}) != kPictures)
                std::abort();
        };
        const auto bare = [&] {
            keepAll(kept, stack);
            flushPath(kept);
            QElapsedTimer clock;
            clock.start();
            bareOffer(kept);
            bareOfferMs = msSince(clock);
            clock.restart();
            bareSave(kept, bareTarget);
            bareSaveMs = msSince(clock);
            if (std::distance(std::filesystem::directory_iterator(bareTarget), {}) != kPictures)
                std::abort();
        };
        benchpairs::inTurn(oursFirst, ours, bare);
        offers.push_back(offerMs);
        saves.push_back(saveMs);
        stalls.push_back(stallMs);
        offerRatios.add(offerMs / bareOfferMs);
        saveRatios.add(saveMs / bareSaveMs);
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(bareTarget);
        std::filesystem::remove_all(kept);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["offer_ms"] = median(offers);
    state.counters["save_ms"] = median(saves);
    state.counters["stall_ms"] = median(stalls);
    state.counters["stall_ms_max"] = stalls.empty() ? 0.0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["keep_ms"] = median(keeps);
    offerRatios.report(state, "offer_ratio");
    saveRatios.report(state, "save_ratio");
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_OfferAndSave3000KeptPictures)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
