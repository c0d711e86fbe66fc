// Tick times while a 50-shot focus stack runs on a StackShot rail whose controller is
// emulated behind the FTDI backend (each reply 50 ms after its request, a slow controller).
// The core tick only queues commands and reads the cached motion state, so its longest and
// 99th-percentile durations stay far below one exchange; the baseline is one blocking
// exchange made on the calling thread, what each poll would cost a tick that did the I/O
// itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "steppers/ftdi/cftdi.h"
#include "steppers/ftdi/cstackshot.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "railstackticks.h"
#include "steppers/stackshotemulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rig
{
    Rig()
    {
        // The rail shows motion for a fixed time after each move, as the controller does.
        emulator.pollsPerMove = 0;
        emulator.moveDuration = std::chrono::milliseconds(60);
        emulator.replyLatency = std::chrono::milliseconds(50);
        CFtdi::setBackendForTesting(&emulator);
        transport = std::make_shared<CStackShotTransportFtdi>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rail = d; });
        bool taken = false;
        transport->ftdiDeviceAdded(emulator.newContext(), CString("StackShot"), taken);
    }
    ~Rig()
    {
        if (rail) {
            rail->close();
        }
        rail.reset();
        transport.reset();
        CFtdi::setBackendForTesting(nullptr);
    }
    qrtest::StackShotEmulator emulator;
    std::shared_ptr<CStackShotTransportFtdi> transport;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slot;
};

void BM_StackShotStackTicks(benchmark::State& state)
{
    Rig rig;
    std::vector<double> ticks;
    for (auto _ : state) {
        ticks = railStackTicks(*rig.rail, 50);
    }
    reportRailTicks(state, ticks);
}
BENCHMARK(BM_StackShotStackTicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one status exchange on the calling thread.
void BM_BlockingStatusExchange(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.transport->sendCommand(rig.rail, 0x1005, 0, CByteArray(), 4));
    }
}
BENCHMARK(BM_BlockingStatusExchange)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
