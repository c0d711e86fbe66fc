// Tick times while a 50-shot focus stack runs on a StackShot rail whose controller is
// emulated behind the FTDI backend, and on a Trinamic rail whose module answers on a
// pseudo-terminal (50 ms per exchange, as both need). The core tick only queues commands and
// reads the cached motion state, so its longest and 99th-percentile durations stay far below
// one exchange; the baseline is one blocking exchange made on the calling thread, what each
// poll would cost a tick that did the I/O itself.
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
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every frame; the rail shows motion for a fixed time after each move.
class EmulatedStackShot : public CFtdi::Backend
{
public:
    int writeData(ftdi_context*, const unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reply.clear();
        if (size < 6) {
            return size;
        }
        const unsigned int code = (unsigned(data[1]) << 8) | data[2];
        std::vector<uint8_t> payload;
        if (code == 0x1000) {
            m_movingUntil = Clock::now() + std::chrono::milliseconds(60);
        } else if (code == 0x1005) {
            payload = {uint8_t(Clock::now() < m_movingUntil ? 1 : 0), 0, 0, 0};
        }
        m_reply = {0xAA, data[1], data[2], 0x02, uint8_t(payload.size())};
        m_reply.insert(m_reply.end(), payload.begin(), payload.end());
        m_reply.push_back(0);
        return size;
    }
    int readData(ftdi_context*, unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int n = std::min<int>(size, int(m_reply.size()));
        std::memcpy(data, m_reply.data(), size_t(n));
        m_reply.erase(m_reply.begin(), m_reply.begin() + n);
        return n;
    }
    int purgeBuffers(ftdi_context*) override { return 0; }
    int usbReset(ftdi_context*) override { return 0; }
    int setBaudrate(ftdi_context*, int) override { return 0; }
    int setBitmode(ftdi_context*, unsigned char, unsigned char) override { return 0; }
    int setLine8N1(ftdi_context*) override { return 0; }
    int disableFlowControl(ftdi_context*) override { return 0; }

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_reply;
    Clock::time_point m_movingUntil;
};

struct Rig
{
    Rig()
    {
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
    EmulatedStackShot emulator;
    std::shared_ptr<CStackShotTransportFtdi> transport;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slot;
};

// One core tick after another while a 50-shot stack runs: the rail's time, then the stack
// program's step (shoot and move, or wait for the move). Reports the longest and the 99th-
// percentile tick.
void runStackTicks(benchmark::State& state, const std::shared_ptr<CFocusDevice>& rail, bool railShoots)
{
    std::vector<double> ticks;
    for (auto _ : state) {
        ticks.clear();
        int shots = 0;
        bool moving = false;
        while (shots < 50) {
            const auto start = Clock::now();
            rail->updateTime(5.0f);
            if (!moving) {
                if (railShoots) {
                    rail->shoot();
                }
                rail->driveLens(CFocusDevice::dirToInfinity, 1);
                moving = true;
            } else if (!rail->isBusy()) {
                moving = false;
                ++shots;
            }
            ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::sort(ticks.begin(), ticks.end());
    state.counters["ticks"] = double(ticks.size());
    state.counters["longest_ms"] = ticks.empty() ? 0.0 : ticks.back();
    state.counters["p99_ms"] = ticks.empty() ? 0.0 : ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)];
}

void BM_StackShotStackTicks(benchmark::State& state)
{
    Rig rig;
    runStackTicks(state, rig.rail, true);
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

// A Trinamic module on a pseudo-terminal whose motor turns for 60 ms after each move, found
// by the serial transport's probe.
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
    runStackTicks(state, rig.rail, false);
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
