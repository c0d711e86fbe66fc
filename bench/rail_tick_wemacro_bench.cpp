// Tick times while a 50-shot focus stack runs on a WeMacro rail whose controller is emulated
// on a pseudo-terminal (each move takes 60 ms, then the controller sends its finished
// notification). The core tick only queues commands and reads the cached motion state, so its
// longest and 99th-percentile durations stay far below one poll of the port. The baseline,
// measured in the same run, is one blocking read of the port made on the calling thread:
// what each poll would cost a tick that waited for the notification itself.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "steppers/transport/cwemacrotransport.h"
#include "steppers/wemacro/cwemacrostepper.h"
#include "railstackticks.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every valid-looking move with its notification once the move's time is over.
class WeMacroBenchController
{
public:
    WeMacroBenchController()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof(name)) != 0) {
            return;
        }
        m_path = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        termios raw{};
        if (m_slave >= 0 && tcgetattr(m_slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_slave, TCSANOW, &raw);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~WeMacroBenchController()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }
    const std::string& path() const { return m_path; }

private:
    struct Due
    {
        Clock::time_point at;
        uint8_t marker;
    };

    void run()
    {
        std::vector<uint8_t> pending;
        std::deque<Due> due;
        while (!m_stop) {
            int waitMs = 10;
            if (!due.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at - Clock::now());
                waitMs = int(std::clamp<int64_t>(left.count(), 0, 10));
            }
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
                uint8_t buffer[64];
                const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
                if (n > 0) {
                    pending.insert(pending.end(), buffer, buffer + n);
                }
            }
            while (pending.size() >= 12) {
                if (pending[0] != 0xA5 || pending[1] != 0x5A) {
                    pending.erase(pending.begin());
                    continue;
                }
                const uint8_t code = pending[2];
                if (code == 0x40 || code == 0x41) {
                    due.push_back({Clock::now() + std::chrono::milliseconds(60), uint8_t(code == 0x40 ? 0xF5 : 0xF6)});
                }
                pending.erase(pending.begin(), pending.begin() + 12);
            }
            while (!due.empty() && due.front().at <= Clock::now()) {
                const uint8_t notification[3] = {0x5A, 0xA5, due.front().marker};
                (void)!::write(m_master, notification, sizeof(notification));
                due.pop_front();
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct WeMacroRig
{
    WeMacroRig()
    {
        transport = std::make_shared<CWemacroTransport>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rail = d; });
        CSerialPort::PortInfo port;
        port.port = CString(controller.path().c_str());
        port.description = CString("WeMacro");
        transport->deviceAdded(port);
    }
    ~WeMacroRig()
    {
        if (rail) {
            rail->close();
        }
        rail.reset();
        transport.reset();
    }
    WeMacroBenchController controller;
    std::shared_ptr<CWemacroTransport> transport;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slot;
};

// One poll of a silent port on the calling thread: what a blocking tick would pay.
double blockingPollMs(WeMacroRig& rig)
{
    const auto start = Clock::now();
    benchmark::DoNotOptimize(rig.transport->readData(rig.rail, 3));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_WeMacroStackTicks(benchmark::State& state)
{
    WeMacroRig rig;
    if (!rig.rail) {
        state.SkipWithError("no pseudo-terminal for the emulated rail");
        return;
    }
    std::vector<double> ticks;
    for (auto _ : state) {
        ticks = railStackTicks(*rig.rail, 50);
    }
    // Measured once the stack is over, while the rail's worker leaves the port alone.
    const double baseline = blockingPollMs(rig);
    const double p99 = reportRailTicks(state, ticks);
    state.counters["blocking_poll_ms"] = baseline;
    state.counters["p99_over_blocking"] = baseline > 0.0 ? p99 / baseline : 0.0;
}
BENCHMARK(BM_WeMacroStackTicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
