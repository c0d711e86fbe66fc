// Time-lapse step starts against their schedule: the root set's time-lapse controller runs a
// series of single-shot steps on our PTP/IP test camera (a Nikon body on loopback with a small
// image), and the core runtime is ticked by a 10 ms QTimer through a queued call, the way the
// main window ticks it. A step starts when the runner takes its program. The first step is due
// at the series' start plus the delay, each later one an interval after the previous one
// started; a step that overran the interval is followed at once, so the step after it is due at
// that completion. In the same run, on the same thread, a bare precise QTimer is armed for every due
// time as soon as it is known: what the event loop itself gives.
// Reported, in milliseconds: "ours_p50", "ours_p95", "ours_max" (the steps' distance from their
// due time), "bare_p50", "bare_p95", "bare_max" (the bare timer's), and "overruns" (steps that
// took longer than the interval). Every step must have started and finished with its picture
// stored, and the bare timer must have fired for every due time.
// QR_TIMELAPSE_STEPS (default 100) and QR_TIMELAPSE_INTERVAL (seconds, default 1) make a
// shorter or slower run; with QR_TIMELAPSE_TRACE set, every step is printed.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "controllers/ccntcore.h"
#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccontrollersremote.h"
#include "cshoot.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramrunner.h"

#include "runtimeshotrig.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

namespace {

using Clock = std::chrono::steady_clock;
using P = CCameraProgram;
constexpr int kDelaySeconds = 1;

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value below which `fraction` of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::shared_ptr<const std::vector<uint8_t>> smallJpeg()
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(16 * 1024);
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = uint8_t(i * 131 + (i >> 7));
    (*bytes)[0] = 0xFF;
    (*bytes)[1] = 0xD8;
    return bytes;
}

void BM_TimeLapseStepStartJitter(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "timelapse_jitter_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;

    const int steps = fromEnvironment("QR_TIMELAPSE_STEPS", 100);
    const int intervalS = fromEnvironment("QR_TIMELAPSE_INTERVAL", 1);
    const Clock::duration interval = std::chrono::seconds(intervalS);

    PtpIpResponder camera;
    if (!benchrig::startCamera(camera, smallJpeg())) {
        state.SkipWithError("the test camera could not listen");
        return;
    }
    qrtest::CoreRuntime runtime;
    benchrig::writeShotSettings();
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntTimeLapse> timeLapse = root ? root->timeLapse() : nullptr;
    if (!timeLapse || !runtime.connectCamera(camera)
        || !runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; })) {
        state.SkipWithError("the camera did not become current");
        return;
    }
    const std::shared_ptr<CProgramRunner> runner = runtime.cameraNode->runner();
    // Let the session settle: nothing may run beside the series.
    if (!runtime.tickUntil([&] { return !runner->isRunningProgram(); })) {
        state.SkipWithError("the camera stayed busy after its session started");
        return;
    }

    for (auto _ : state) {
        std::vector<Clock::time_point> starts;
        std::vector<Clock::time_point> completions;
        std::vector<Clock::time_point> dues;
        std::vector<Clock::time_point> bareFired;
        std::vector<std::unique_ptr<QTimer>> bareTimers;
        int overruns = 0;
        int stored = 0;

        // The bare timer of one due time: a precise single shot on this thread.
        auto armBare = [&](Clock::time_point due) {
            const size_t index = dues.size();
            dues.push_back(due);
            bareFired.emplace_back();
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [&bareFired, index] { bareFired[index] = Clock::now(); });
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
            timer->start(int(std::max<int64_t>(wait.count(), 0)));
            bareTimers.push_back(std::move(timer));
        };

        CSlotHolder hooks;
        hooks += runner->signalProgramStarted.connect(std::function<void()>([&] {
            const std::shared_ptr<P> running = runner->runningProgram();
            if (running && running->role() == P::prTimeLapse)
                starts.push_back(Clock::now());
        }));
        // Emitted before the completion report that the controller acts on.
        hooks += runner->signalProgramFinished().connect(std::function<void()>([&] {
            if (completions.size() >= starts.size())
                return;
            const Clock::time_point now = Clock::now();
            completions.push_back(now);
            if (completions.size() < size_t(steps)) {
                const Clock::time_point next = starts.back() + interval;
                if (now > next)
                    ++overruns;
                armBare(std::max(next, now));
            }
        }));
        hooks += runtime.cameraNode->shoot()->signal_storeImage().connect(
            std::function<void(ImageData, ImageNamingParams)>([&](ImageData, ImageNamingParams) { ++stored; }));

        timeLapse->setInterval(intervalS);
        timeLapse->setDelay(kDelaySeconds);
        timeLapse->setNumberOfShots(steps);
        timeLapse->setEnableFocusBracketing(false);
        timeLapse->setEnableExposureBracketing(false);
        timeLapse->onShow();

        // The program's tick: a 10 ms timer whose timeout queues one core update.
        QObject context;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, &context, [&] {
            QMetaObject::invokeMethod(&context, [&] { runtime.core->onUpdate(); }, Qt::QueuedConnection);
        });
        QEventLoop loop;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (completions.size() >= size_t(steps) && !timeLapse->working())
                loop.quit();
        });
        // A bound on the whole series: every step twice its interval and then some.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.quit(); });
        bound.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()) * steps * 2 + 60000);

        tick.start();
        watch.start();
        // The series starts between two ticks, as a click on the window's start button does.
        QTimer::singleShot(5, &context, [&] {
            const Clock::time_point begin = Clock::now();
            timeLapse->startShooting();
            armBare(begin + std::chrono::seconds(kDelaySeconds));
        });
        loop.exec();
        tick.stop();
        QCoreApplication::processEvents();

        const bool finished = starts.size() == size_t(steps) && completions.size() == size_t(steps)
                              && !timeLapse->working() && timeLapse->numFailedSteps() == 0
                              && timeLapse->numStoppedSteps() == 0 && stored == steps;
        bool bareAll = dues.size() == size_t(steps);
        std::vector<double> ours;
        std::vector<double> bare;
        for (size_t i = 0; i < dues.size() && i < starts.size(); ++i) {
            ours.push_back(std::abs(ms(starts[i] - dues[i])));
            bareAll = bareAll && bareFired[i] != Clock::time_point();
            bare.push_back(std::abs(ms(bareFired[i] - dues[i])));
        }
        if (std::getenv("QR_TIMELAPSE_TRACE"))
            for (size_t i = 0; i < starts.size(); ++i)
                fprintf(stderr, "step %zu due %.1f start %+.2f end %.1f bare %+.2f\n", i, ms(dues[i] - dues[0]),
                        ms(starts[i] - dues[i]), i < completions.size() ? ms(completions[i] - starts[i]) : -1.0,
                        ms(bareFired[i] - dues[i]));
        if (!finished || !bareAll) {
            state.SkipWithError("the series did not run every step to its stored picture, or the bare timer missed a "
                                "due time");
            return;
        }
        state.counters["steps"] = double(steps);
        state.counters["interval_s"] = double(intervalS);
        state.counters["overruns"] = double(overruns);
        state.counters["ours_p50"] = percentile(ours, 0.50);
        state.counters["ours_p95"] = percentile(ours, 0.95);
        state.counters["ours_max"] = percentile(ours, 1.0);
        state.counters["bare_p50"] = percentile(bare, 0.50);
        state.counters["bare_p95"] = percentile(bare, 0.95);
        state.counters["bare_max"] = percentile(bare, 1.0);
    }
    timeLapse->close();
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    runtime.cameraNode.reset();
}
BENCHMARK(BM_TimeLapseStepStartJitter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
