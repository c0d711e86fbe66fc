// Idle cost of the controllers' part of the 10 ms tick: the core runtime's tick (camera
// core, then every controller of the root set, then the camera core's core update) against
// the bare camera-core tick, with our PTP/IP test camera connected and current. With the
// argument 1, every id of the root set without a controller class yet holds a controller of
// the bare base class (subscribed to the device, draining its empty queue on each tick), so
// the set ticks all 23 controllers as the finished program will. Rounds of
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

class IdleController : public CController
{
public:
    IdleController() : CController(std::make_shared<CControllerPrivate>()) {}
};

std::shared_ptr<CController> makeIdle()
{
    return std::make_shared<IdleController>();
}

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
    std::vector<CControllersRemote::ControllerType> filled;
    if (state.range(0) == 1) {
        filled = CControllersRemote::missingControllers();
        for (CControllersRemote::ControllerType id : filled)
            CControllersRemote::setControllerMaker(id, &makeIdle);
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
    int alive = 0;
    for (const CControllersRemote::ControllerFactory& row : CControllersRemote::controllerFactories())
        alive += root->controller(row.id) ? 1 : 0;
    state.counters["controllers_alive"] = alive;
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    runtime.cameraNode.reset();
    for (CControllersRemote::ControllerType id : filled)
        CControllersRemote::setControllerMaker(id, nullptr);
}
BENCHMARK(BM_ControllersIdleTick)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
