// A 10-shot time-lapse at a 1 s interval with 27 MB pictures, ours against gphoto2's
// `-F 10 -I 1 --capture-image-and-download`, each on our PTP/IP test camera on loopback (two
// cameras made alike, one for each side, so neither waits for the other's session): ours is
// the root set's time-lapse controller over the core runtime, ticked as the main window
// ticks it (a 10 ms timer that queues one core beat, woken at once by answers and new work,
// beating slowly while nothing counts tick time). Each side is timed from the first picture
// its camera captured to the tenth complete file in its folder (both sides pay their own
// connection outside the time), in paired rounds whose order turns every round, after a
// warm-up round of each. Reported: "ours_s", "gphoto2_s" and "ratio" (ours ÷ gphoto2;
// target: at most 1), as medians with their spread, and for each side the mean time between
// two captures ("..._interval_s") and from the last capture to the tenth file
// ("..._last_file_s"); a round counts only when both sides
// wrote ten files of the camera's bytes. Our side runs in the user's default state: shooting
// through live view (the preference's default), with live view started by the main window
// before the series (argument 1) or not running (argument 0). gphoto2 comes from Debian's package gphoto2;
// without it the benchmark says so and skips. QR_TIMELAPSE_ROUNDS sets the paired rounds
// (default 5).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controllers/ccntcore.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "devicelist/cdevicelistinfo.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "program/cprogramrunner.h"

#include "benchfolder.h"
#include "benchspawn.h"
#include "pairedratios.h"
#include "runtimeshotrig.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kShots = 10;
constexpr size_t kImage = 27u * 1024u * 1024u;

int roundsWanted()
{
    const char* text = std::getenv("QR_TIMELAPSE_ROUNDS");
    return std::max(1, text && *text ? std::atoi(text) : 5);
}

// The complete picture files under `folder` (any depth): files of the picture's size.
int completeFiles(const std::filesystem::path& folder)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && it->file_size(sizeError) == kImage)
            ++count;
    }
    return count;
}

// Whether every complete file under `folder` holds the camera's bytes.
bool filesHoldThePicture(const std::filesystem::path& folder, const std::vector<uint8_t>& bytes)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || it->file_size(sizeError) != kImage)
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file != bytes)
            return false;
    }
    return true;
}

// Watches one side from another thread: when its camera captured the first picture of the
// round and when the tenth complete file was in its folder.
class SideWatch
{
public:
    SideWatch(const PtpIpResponder& camera, std::filesystem::path folder)
        : m_camera(camera), m_folder(std::move(folder)), m_capturedBefore(camera.captured().size())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SideWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done.load(); }
    // Seconds from the first capture to the tenth file; negative when not both were seen.
    double seconds() const
    {
        if (!m_done || !m_firstSeen)
            return -1;
        return std::chrono::duration<double>(m_last - m_first).count();
    }
    // The mean seconds between two captures, and from the last capture to the tenth file
    // (read once the watch has stopped); negative when fewer than two captures were seen.
    double meanInterval() const
    {
        if (m_captures.size() < 2)
            return -1;
        return std::chrono::duration<double>(m_captures.back() - m_captures.front()).count() /
               double(m_captures.size() - 1);
    }
    double lastCaptureToFile() const
    {
        if (m_captures.empty() || !m_done)
            return -1;
        return std::chrono::duration<double>(m_last - m_captures.back()).count();
    }

private:
    void run()
    {
        while (!m_stop && !m_done) {
            const Clock::time_point now = Clock::now();
            // Each capture the camera made since the last look (seen within the 2 ms poll).
            const size_t captured = m_camera.captured().size();
            while (m_capturedBefore + m_captures.size() < captured)
                m_captures.push_back(now);
            if (!m_firstSeen && !m_captures.empty()) {
                m_first = m_captures.front();
                m_firstSeen = true;
            }
            if (m_firstSeen && completeFiles(m_folder) >= kShots) {
                m_last = Clock::now();
                m_done = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const PtpIpResponder& m_camera;
    std::filesystem::path m_folder;
    size_t m_capturedBefore;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_firstSeen{false};
    Clock::time_point m_first;
    Clock::time_point m_last;
    std::vector<Clock::time_point> m_captures;
};

// What one side's round measured: the whole series, and its parts.
struct SideTimes
{
    double seconds = -1;
    double interval = -1;
    double tail = -1;
};

// Ours: one series of ten steps at 1 s, the core beaten as the main window beats it. The
// seconds, or a negative value with `error` set.
SideTimes oursRound(qrtest::CoreRuntime& runtime, CCntMainWindow& window, CCntTimeLapse& timeLapse,
                   const PtpIpResponder& camera, bool liveViewOn, std::string& error)
{
    // Live view as the user left it before the series: started from the main window, or off.
    const auto liveViewStarted = [&] {
        const std::shared_ptr<CCamera> body = runtime.cameraNode->camera();
        const std::shared_ptr<CCameraLV> lv = body ? body->liveView() : nullptr;
        return lv && lv->isStarted();
    };
    if (liveViewStarted() != liveViewOn) {
        window.setLiveViewState(liveViewOn);
        if (!runtime.tickUntil([&] {
                return liveViewStarted() == liveViewOn && !runtime.cameraNode->runner()->isRunningProgram();
            })) {
            error = "live view did not reach the state the round needs";
            return {};
        }
    }
    const std::filesystem::path folder = runtime.parent;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    timeLapse.setInterval(1);
    timeLapse.setDelay(0);
    timeLapse.setNumberOfShots(kShots);
    timeLapse.setEnableFocusBracketing(false);
    timeLapse.setEnableExposureBracketing(false);
    timeLapse.onShow();

    SideWatch watch(camera, folder);
    QObject context;
    QTimer tick;
    tick.setInterval(CCntCore::kBeatMs);
    const auto beat = [&] {
        runtime.core->onUpdate();
        const int pace = CCntCore::takeTickBusy() ? CCntCore::kBeatMs : CCntCore::kIdleBeatMs;
        if (tick.interval() != pace)
            tick.setInterval(pace);
    };
    QObject::connect(&tick, &QTimer::timeout, &context,
                     [&] { QMetaObject::invokeMethod(&context, beat, Qt::QueuedConnection); });
    CCntCore::setTickWaker([&context, &beat] { QMetaObject::invokeMethod(&context, beat, Qt::QueuedConnection); });
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (watch.done() && !timeLapse.working())
            loop.quit();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.quit(); });
    bound.start(120000);
    tick.start();
    poll.start();
    QTimer::singleShot(5, &context, [&] { timeLapse.startShooting(); });
    loop.exec();
    tick.stop();
    CCntCore::setTickWaker(nullptr);
    QCoreApplication::processEvents();
    watch.stop();
    if (!watch.done() || timeLapse.numFailedSteps() != 0) {
        error = "our series did not write ten files";
        return {};
    }
    // The last step's program winds down before the next round.
    runtime.tickUntil([&] { return !runtime.cameraNode->runner()->isRunningProgram(); });
    return {watch.seconds(), watch.meanInterval(), watch.lastCaptureToFile()};
}

// gphoto2's series on its own camera, into a fresh folder. The seconds, or a negative value
// with `error` set.
SideTimes gphoto2Round(const PtpIpResponder& camera, const std::string& folder, std::string& error)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    const std::string port = std::to_string(camera.port());
    const std::vector<std::string> arguments = {
        "gphoto2", "--camera", "PTP/IP Camera", "--port", std::string("ptpip:") + qrtest::kCameraAddress + ":" + port + ":" + port,
        "--capture-image-and-download", "-F", std::to_string(kShots), "-I", "1", "--filename", "shot_%n.%C",
        "--force-overwrite"};
    std::vector<std::string> environment = {"HOME=" + folder, "PATH=/usr/bin:/bin", "LANG=C"};
    SideWatch watch(camera, folder);
    const pid_t pid = benchfiles::spawnQuiet(arguments, &environment, folder);
    if (pid <= 0) {
        error = "gphoto2 does not start";
        return {};
    }
    // A bound that only catches a hang.
    const Clock::time_point start = Clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() - start > std::chrono::seconds(120)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            error = "gphoto2 did not end";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watch.stop();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !watch.done()) {
        error = "gphoto2 did not write ten files (exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                ", " + std::to_string(completeFiles(folder)) + " files)";
        return {};
    }
    return {watch.seconds(), watch.meanInterval(), watch.lastCaptureToFile()};
}

void BM_TimeLapseTenShotsAgainstGphoto2(benchmark::State& state)
{
    if (std::system("command -v gphoto2 >/dev/null 2>&1") != 0) {
        state.SkipWithError("gphoto2 is not installed (Debian package gphoto2)");
        return;
    }
    static int argc = 1;
    static char name[] = "timelapse_gphoto2_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;

    const std::shared_ptr<const std::vector<uint8_t>> image = benchrig::picture(kImage);
    PtpIpResponder ourCamera;
    PtpIpResponder theirCamera;
    if (!benchrig::startCamera(ourCamera, image) || !benchrig::startCamera(theirCamera, image)) {
        state.SkipWithError("the test cameras could not listen");
        return;
    }
    const bool liveViewOn = state.range(0) != 0;
    qrtest::CoreRuntime runtime;
    benchrig::writeShotSettings();
    // The user's default: shots are taken through live view.
    CSettings(false).setValue("Preferences/Canon/UseLvForShooting", ZQVariant(true));
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntTimeLapse> timeLapse = root ? root->timeLapse() : nullptr;
    const std::shared_ptr<CCntMainWindow> window = root ? root->mainWindow() : nullptr;
    if (!timeLapse || !window || !runtime.connectCamera(ourCamera) ||
        !runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; }) ||
        !runtime.tickUntil([&] { return !runtime.cameraNode->runner()->isRunningProgram(); })) {
        state.SkipWithError("our camera did not become current");
        return;
    }
    const std::string theirFolder = benchfiles::benchFolder("timelapse-gphoto2");
    const int rounds = roundsWanted();
    benchpairs::RoundRatios ours, theirs, ratio, oursInterval, theirInterval, oursTail, theirTail;
    std::string error;
    for (auto _ : state) {
        // Round 0 warms both sides up.
        for (int round = 0; round <= rounds && error.empty(); ++round) {
            SideTimes times[2];
            for (int turn = 0; turn < 2 && error.empty(); ++turn) {
                const int side = (turn + round) % 2;
                times[side] = side == 0 ? oursRound(runtime, *window, *timeLapse, ourCamera, liveViewOn, error)
                                        : gphoto2Round(theirCamera, theirFolder, error);
            }
            if (!error.empty())
                break;
            if (!filesHoldThePicture(runtime.parent, *image) || !filesHoldThePicture(theirFolder, *image)) {
                error = "a file does not hold the camera's picture";
                break;
            }
            if (round == 0)
                continue;
            ours.add(times[0].seconds);
            theirs.add(times[1].seconds);
            ratio.add(times[0].seconds / times[1].seconds);
            oursInterval.add(times[0].interval);
            theirInterval.add(times[1].interval);
            oursTail.add(times[0].tail);
            theirTail.add(times[1].tail);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(theirFolder, ignored);
    ourCamera.stop();
    theirCamera.stop();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    ours.report(state, "ours_s");
    theirs.report(state, "gphoto2_s");
    ratio.report(state, "ratio");
    // Where a difference lies: the pace of the captures, or the last picture's way to disk.
    oursInterval.report(state, "ours_interval_s");
    theirInterval.report(state, "gphoto2_interval_s");
    oursTail.report(state, "ours_last_file_s");
    theirTail.report(state, "gphoto2_last_file_s");
    state.counters["within_target"] = ratio.median() <= 1.0 ? 1 : 0;
}

} // namespace

BENCHMARK(BM_TimeLapseTenShotsAgainstGphoto2)->ArgName("live_view")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
