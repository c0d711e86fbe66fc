// Tick times while a 50-shot focus stack runs on a Trinamic rail whose module answers on a
// pseudo-terminal (50 ms before each reply is read, as the module needs), found by the serial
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
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"

namespace {

using Clock = std::chrono::steady_clock;

// A module whose motor turns for 60 ms after each move.
struct TrinamicRig
{
    TrinamicRig()
    {
        const std::string path = module.path();
        CFocusDevice::setSettingsReader([path](const char* key, const ZQVariant& def) {
            return std::string(key) == CTrinamicTransportCom::kEnabledPortsKey ? ZQVariant(CStringList{CString(path.c_str())})
                                                                                : def;
        });
        module.setMotion(0, std::chrono::milliseconds(60));
        transport = std::make_shared<CTrinamicTransportCom>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rail = d; });
        CSerialPort::PortInfo info;
        info.port = CString(path.c_str());
        transport->deviceAdded(info);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (transport->probesInFlight() > 0 && Clock::now() < deadline) {
            transport->update(5.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TrinamicRig()
    {
        if (rail) {
            rail->close();
        }
        rail.reset();
        transport.reset();
        CFocusDevice::setSettingsReader({});
    }
    qrtest::TmclPtyResponder module;
    std::shared_ptr<CTrinamicTransportCom> transport;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slot;
};

void BM_TrinamicStackTicks(benchmark::State& state)
{
    TrinamicRig rig;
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
    TrinamicRig rig;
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
