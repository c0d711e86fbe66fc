// Idle cost of the controllers' part of the 10 ms tick: the core runtime's tick (camera
// core, then every controller of the root set, then the camera core's core update) against
// the bare camera-core tick, with our PTP/IP test camera connected and current. Rounds of
// each alternate, the order swapping every round; reported is what the controllers add per
// tick in microseconds and as a fraction of the 10 ms period (median of the rounds with its
// quartiles). Both sides are checked to have run with the camera still current.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ccamera.h"
#include "ccamskeleton.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccontrollersremote.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"

#include "pairedratios.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTicksPerRound = 200;
constexpr double kPeriodUs = 10000.0;

double microsecondsPerTick(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count() / kTicksPerRound;
}

void BM_ControllersIdleTick(benchmark::State& state)
{
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    if (!camera.start(qrtest::kCameraAddress, 0)) {
        state.SkipWithError("the test camera could not listen");
        return;
    }
    qrtest::CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    if (!root || !runtime.connectCamera(camera)
        || !runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; })) {
        state.SkipWithError("the camera did not become current");
        return;
    }
    const std::shared_ptr<CCamSkeleton> skeleton = camSkeleton();
    Clock::time_point lastBareTick = Clock::now();
    auto bareTick = [&] {
        const Clock::time_point now = Clock::now();
        const float ms = float(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastBareTick).count());
        lastBareTick = now;
        skeleton->onUpdate(ms);
        skeleton->onUpdateCore(ms);
    };
    // Warm-up: the first ticks after connecting still settle the camera's state.
    for (int i = 0; i < 500; ++i)
        runtime.core->onUpdate();

    benchpairs::RoundRatios addedUs;
    benchpairs::RoundRatios addedFraction;
    benchpairs::RoundRatios bareUs;
    int round = 0;
    for (auto _ : state) {
        double bare = 0;
        double full = 0;
        for (int side = 0; side < 2; ++side) {
            const bool bareNow = (side == 0) == (round % 2 == 0);
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kTicksPerRound; ++i) {
                if (bareNow)
                    bareTick();
                else
                    runtime.core->onUpdate();
            }
            (bareNow ? bare : full) = microsecondsPerTick(start, Clock::now());
        }
        ++round;
        addedUs.add(full - bare);
        addedFraction.add((full - bare) / kPeriodUs);
        bareUs.add(bare);
    }
    // Both sides ran with the camera connected and current throughout.
    const std::shared_ptr<CCamera> current = runtime.factory->deviceList->currentCamera();
    if (!current || !current->isSessionStarted() || root->deviceListInfo() != runtime.cameraNode
        || !root->mainController()) {
        state.SkipWithError("the camera was not current throughout");
        return;
    }
    addedUs.report(state, "added_us_per_tick");
    addedFraction.report(state, "added_fraction_of_10ms");
    bareUs.report(state, "bare_core_us_per_tick");
    state.counters["controllers_alive"] = double(CControllersRemote::controllerFactories().size()
                                                 - CControllersRemote::missingControllers().size());
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    runtime.cameraNode.reset();
}
BENCHMARK(BM_ControllersIdleTick)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
