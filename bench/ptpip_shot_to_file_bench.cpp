// One shot of a 25 MB image over PTP/IP, from the shot request to the file on disk: a Nikon
// body (our PTP/IP test camera on 127.0.0.1) shoots into its buffer, the camera polls its
// events, reads the object's description, downloads it in parts over the real PTP/IP
// transport into a hidden file in the stack folder as the parts arrive, and the program's
// image saver names it, flushes it and renames it into place (on its own thread; the shot
// ends with the saver's answer on the tick thread, which is when the camera may let its copy
// go). Each repetition pairs the shot
// with the transport's bare data phase of the same 25 MB (one GetObject) over the same
// connection, after one untimed warm-up pair; the bytes of both, and of the written file,
// are checked against the camera's image. The camera shares one copy of the image for
// every shot, so it costs next to nothing. Run with the core ticking as fast as it can
// (tick_ms 0) and at the program's real 10 ms tick, with the program's pace (paced 1: a
// pass again at once after a completed command, a beat brought forward when an answer
// arrives) and with one pass a beat on the clock alone (paced 0, the pace before). Each
// file is removed once checked (read around the page cache), save with kept 1, where the
// files stay until the run ends as a session's pictures stay, with whatever the program
// leaves of them in the page cache. Ticks count passes. Reported: "ratio_to_data_phase",
// "ticks_per_shot", "MB_per_s" and, for the test camera staying flat, "camera_rss_growth_MiB"
// over the run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/cptpcommand_common.h"
#include "core/csettings.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"
#include "devicelist/cdevicelisthooks.h"
#include "ptp/ccameraptp.h"
#include "system/csystem.h"
#include "transports/cptpiptransport.h"
#include "utilities/cimagesaver.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

#include "ptpipcamerarig.h"
#include "saverhost.h"
#include "shotpairs.h"

namespace {

constexpr size_t kImage = 25u * 1024u * 1024u;

std::shared_ptr<const std::vector<uint8_t>> payload(uint32_t seed)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(kImage);
    for (size_t i = 0; i < bytes->size(); ++i) {
        (*bytes)[i] = uint8_t(i * 131 + (i >> 12) + seed);
    }
    (*bytes)[0] = 0xFF;
    (*bytes)[1] = 0xD8;
    return bytes;
}

long residentMiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The camera, its PTP/IP connection, the image saver and the folder the files go to.
struct Rig : PtpIpCameraRig
{
    Rig() : PtpIpCameraRig(&PtpIpCameraRig::shotSettings)
    {
        camera.setCaptureImage(image);
        baselineHandle = camera.addObject("BASE.JPG", *image);
        error = connect();
        if (!error.empty()) {
            return;
        }
        folder = std::filesystem::temp_directory_path() / ("ptpip_shot_to_file_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        host->files->setDefaultParentFolder(CString(folder.string()));
        // The camera learns the stack folder as the program's session tells it, so its
        // download goes into that folder as the parts arrive.
        CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
        hooks.stackPath = [files = host->files](const std::shared_ptr<CDeviceListInfo>&) {
            return files->pathToStack(true, nullptr);
        };
        CCameraPtp::setDeviceListHooks(hooks);
        saver.setControllers(host);
        host->changed.invoke();
        // The saver's answers run on the tick's passes, as the controller set runs them.
        alsoTick = [this](float) { saver.processAnswers(); };
    }
    ~Rig()
    {
        CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
        hooks.stackPath = nullptr;
        CCameraPtp::setDeviceListHooks(hooks);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        // The removal reaches the disk now, not in the flushes of whatever runs next.
        const int dir = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::syncfs(dir);
            ::close(dir);
        }
    }

    // The limit only catches a hang. With a period, the core beats as the program's timer
    // drives it: once every periodMs, and (paced) sooner when woken. `ticks` counts passes.
    bool tickUntil(const std::function<bool()>& done, int periodMs = 0, long* ticks = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto next = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (periodMs > 0) {
                const auto due = next + std::chrono::milliseconds(periodMs);
                // Woken before its beat, the program runs a beat then and keeps its timer.
                const bool woken = paced && coretickpace::waitForWake(due);
                if (!woken) {
                    if (!paced) {
                        std::this_thread::sleep_until(due);
                    }
                    next = due;
                }
            }
            const int passes = beat();
            if (ticks) {
                *ticks += passes;
            }
            std::this_thread::yield();
        }
        return true;
    }

    std::shared_ptr<const std::vector<uint8_t>> image = payload(1);
    std::shared_ptr<BenchSaverHost> host = std::make_shared<BenchSaverHost>();
    CImageSaver saver;
    std::filesystem::path folder;
    // Every picture stays until the run ends, rather than going once checked.
    bool keepFiles = false;
    uint32_t baselineHandle = 0;
    std::string error;
};

// Made by the first run and let go at the end of the program's benchmarks, so every run
// measures one connection.
std::unique_ptr<Rig> g_rig;

Rig& rig()
{
    if (!g_rig) {
        g_rig = std::make_unique<Rig>();
    }
    return *g_rig;
}

// Whether the file holds `image`. Read around the page cache (O_DIRECT), so that the check
// neither fills the cache nor empties it, and the next shot finds it as this one left it.
bool sameAsImage(const std::string& path, const std::vector<uint8_t>& image)
{
    constexpr size_t kAlign = 4096;
    const size_t size = (image.size() + kAlign - 1) / kAlign * kAlign + kAlign;
    void* const buffer = CSystem::alignedAlloc(size, kAlign);
    if (!buffer) {
        return false;
    }
    const std::unique_ptr<void, decltype(&CSystem::alignedFree)> owned(buffer, &CSystem::alignedFree);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0 && errno == EINVAL) {
        // A file system without direct reads: through the cache, then.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(done));
        if (got <= 0) {
            break;
        }
        done += size_t(got);
    }
    ::close(fd);
    return done == image.size() && std::memcmp(buffer, image.data(), image.size()) == 0;
}

// The bare data phase: one GetObject of the image; its seconds, or an error text.
bool dataPhase(Rig& r, int periodMs, double& seconds, std::string& error)
{
    bool same = false;
    bool done = false;
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto command =
        std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, r.ptp));
    command->setTransactionParam(0x1009, 1, r.baselineHandle);
    command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
            same = t->m_inData.getSize() == r.image->size()
                   && std::memcmp(t->m_inData.getData(), r.image->data(), r.image->size()) == 0;
        })));
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { done = true; })));
    const auto t0 = std::chrono::steady_clock::now();
    r.ptp->addQueue(runner);
    if (!r.tickUntil([&] { return done; }, periodMs)) {
        error = "the data phase did not complete";
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!same) {
        error = "the data phase brought other bytes";
        return false;
    }
    return true;
}

// One shot to its file; its seconds and ticks, or an error text. The shot ends with the
// saver's answer. The file is compared with the camera's image and removed.
bool shotToFile(Rig& r, int periodMs, double& seconds, long& ticks, std::string& error)
{
    bool answered = false;
    bool written = false;
    std::string path;
    CSlotHolder slots;
    slots += CImageSaver::m_signalImageSaved.connect(
        std::function<void(CString)>([&](CString saved) { path = saved.toStdString(); }));
    slots += r.cam->signalNewImageDownloaded().connect([&](ImageData& data) {
        ImageData image = data;
        const CCallback<int> onward = data.stored;
        image.stored = CCallback<int>(std::function<void(int)>([&, onward](int result) {
            answered = true;
            written = result == 0;
            onward.invoke(result);
        }));
        ImageNamingParams params;
        params.extension = CString("jpg");
        params.newShot = true;
        r.host->store->invoke(image, params);
    });
    ticks = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (r.cam->shoot(true) != 0) {
        error = "the shot was refused";
        return false;
    }
    if (!r.tickUntil([&] { return answered; }, periodMs, &ticks) || !written) {
        error = "the shot did not reach its file";
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The capture's queue finishes, then the file is checked, and removed unless the run
    // keeps its files as a photographer's session does.
    r.tickUntil([&] { return r.ptp->numQueues() == 0; });
    r.cam->clearDownloadedImages();
    const bool same = sameAsImage(path, *r.image);
    if (!r.keepFiles) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    if (!same) {
        error = "the file does not hold the camera's image";
        return false;
    }
    return true;
}

// Each repetition: the bare data phase, then the shot to its file, both timed.
void BM_PtpIpShotToFile25MB(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const int periodMs = int(state.range(0));
    r.paced = state.range(1) != 0;
    r.keepFiles = state.range(2) != 0;
    double dataSeconds = 0;
    double shotSeconds = 0;
    long ticks = 0;
    std::string error;
    // Warm-up: the first pair pays for first allocations and the first download.
    if (!dataPhase(r, periodMs, dataSeconds, error) || !shotToFile(r, periodMs, shotSeconds, ticks, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const long rssAtStart = residentMiB();
    shotbench::PairTotals totals;
    for (auto _ : state) {
        if (!dataPhase(r, periodMs, dataSeconds, error) || !shotToFile(r, periodMs, shotSeconds, ticks, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        totals.add(state, dataSeconds, shotSeconds, ticks);
    }
    totals.report(state, periodMs);
    if (state.iterations() > 0 && totals.shotSeconds > 0) {
        state.counters["MB_per_s"] = double(kImage) / 1e6 / (totals.shotSeconds / double(state.iterations()));
        state.counters["camera_rss_growth_MiB"] = double(residentMiB() - rssAtStart);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}

} // namespace

BENCHMARK(BM_PtpIpShotToFile25MB)
    ->ArgNames({"tick_ms", "paced", "kept"})
    ->Args({0, 1, 0})
    ->Args({10, 0, 0})
    ->Args({10, 1, 0})
    ->Args({10, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

// The rig goes before the program's own statics do.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset();
    return 0;
}
