// A 50-shot program on the virtual camera, run from a real 10 ms core tick: wall time
// against the sum of its pauses (the pause after each shot). The ratio shows what the
// runner's 50 ms quantum and the program's own passes add on top of the pauses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ccameravirtual.h"
#include "cfocusdevice.h"
#include "cshoot.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

namespace {

// A rail that moves at once; the virtual camera fires through it.
class BenchRail : public CFocusDevice
{
public:
    int deviceType() const override { return 1; }
    CString name() const override { return CString("bench rail"); }
    int driveLens(Direction, int) override { return ZQ_OK; }
    int shoot() override { return ZQ_OK; }
};

void BM_FiftyShotProgram(benchmark::State& state)
{
    const int shots = 50;
    const int pauseMs = int(state.range(0));
    CCameraProgram::setWaitImageTimeLimit(45000.0f);
    auto node = std::make_shared<CDeviceListInfo>();
    node->init();
    auto camera = std::make_shared<CCameraVirtual>();
    camera->init();
    auto rail = std::make_shared<BenchRail>();
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);
    node->setCamera(camera);
    node->shoot()->sessionStarted();

    double ratio = 0.0;
    for (auto _ : state) {
        auto program = node->creator()->createDefaultProgram();
        program->pushState(CSession::stShooting);
        program->setState(CSession::stShooting, true);
        for (int k = 0; k < shots; ++k) {
            program->shootSuper();
            program->pause(pauseMs);
        }
        program->popState();
        program->execAsync();

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto last = start;
        while (!program->isExecuted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = Clock::now();
            node->onUpdate(std::chrono::duration<float, std::milli>(now - last).count());
            last = now;
        }
        const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ratio = wallMs / (double(shots) * pauseMs);
        state.SetIterationTime(wallMs / 1000.0);
    }
    state.counters["ratio_to_pauses"] = ratio;
    state.counters["pauses_ms"] = double(shots) * pauseMs;
}
// 1000 ms is the pause a single shot program keeps after its shot.
BENCHMARK(BM_FiftyShotProgram)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
