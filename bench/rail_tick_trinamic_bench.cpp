// Tick times while a 50-shot focus stack runs on a Trinamic rail whose module answers on a
// pseudo-terminal (each reply 50 ms after its command, a slow module), found by the serial
// transport's probe. The core tick only queues commands and reads the cached motion state,
// so its longest and 99th-percentile durations stay far below one exchange; the baseline is
// one blocking speed query made on the calling thread, what each poll would cost a tick that
// did the I/O itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "railstackticks.h"
#include "steppers/ftdi/ctrinamic.h"
#include "trinamicrig.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_TrinamicStackTicks(benchmark::State& state)
{
    TrinamicRig rig(std::chrono::milliseconds(60), std::chrono::milliseconds(50));
    if (!rig.rail) {
        state.SkipWithError("no Trinamic module found on the pseudo-terminal");
        return;
    }
    std::vector<double> ticks;
    for (auto _ : state) {
        ticks = railStackTicks(*rig.rail, 50);
    }
    reportRailTicks(state, ticks);
}
BENCHMARK(BM_TrinamicStackTicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one speed query on the calling thread.
void BM_TrinamicBlockingSpeedQuery(benchmark::State& state)
{
    TrinamicRig rig(std::chrono::milliseconds(60), std::chrono::milliseconds(50));
    auto rail = std::dynamic_pointer_cast<CTrinamic>(rig.rail);
    if (!rail) {
        state.SkipWithError("no Trinamic module found on the pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rail->sendCommand(tcGetAxisParameter, 3, ZQVariant(0), 0, 1));
    }
}
BENCHMARK(BM_TrinamicBlockingSpeedQuery)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
