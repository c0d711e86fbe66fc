#include "core/tickpace.h"

#include "core/ctickwake.h"
#include "core/tickdue.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace coretickpace {
namespace {

std::atomic<bool> g_passRequested{false};
std::atomic<uint64_t> g_passesRequested{0};
std::atomic<uint64_t> g_wakes{0};
std::atomic<bool> g_busy{false};
std::atomic<uint64_t> g_hostBusyNotes{0};
std::atomic<uint64_t> g_lastBeat{0};
std::atomic<uint64_t> g_lastPass{0};
thread_local uint64_t t_beat = 0;
thread_local uint64_t t_pass = 0;
// The wake of the host whose tick runs on this thread (HostBeat); null outside one.
thread_local const std::shared_ptr<CTickWake>* t_host = nullptr;

struct Hosts
{
    std::mutex mutex;
    std::vector<std::weak_ptr<CTickWake>> wakes;
};

Hosts& hosts()
{
    static Hosts* registry = new Hosts; // outlives every thread that may still wake a host at exit
    return *registry;
}

// The core driver's waker: the same rule as a window host's.
CTickWake& driver()
{
    static CTickWake* wake = new CTickWake; // outlives every thread that may still wake it at exit
    return *wake;
}

} // namespace

void requestPass()
{
    g_passRequested.store(true, std::memory_order_relaxed);
    g_passesRequested.fetch_add(1, std::memory_order_relaxed);
}

bool takePassRequest()
{
    return g_passRequested.exchange(false, std::memory_order_relaxed);
}

void wake()
{
    if (t_beat != 0)
        return;
    g_wakes.fetch_add(1, std::memory_order_relaxed);
    driver().wake();
}

uint64_t currentBeat()
{
    return t_beat;
}

uint64_t currentPass()
{
    return t_pass;
}

void callQueued(uint64_t drainedInBeat)
{
    if (t_beat != 0 && drainedInBeat == t_beat)
        requestPass();
    else
        wake();
}

void workQueued()
{
    if (t_beat != 0)
        requestPass();
    else
        wake();
}

void setWaker(std::function<void()> waker)
{
    driver().setPost(std::move(waker));
}

void beginBeat()
{
    t_beat = g_lastBeat.fetch_add(1, std::memory_order_relaxed) + 1;
    driver().tickBegins();
}

void endBeat()
{
    t_beat = 0;
}

bool waitForWake(std::chrono::steady_clock::time_point until)
{
    return driver().waitForWake(until);
}

void noteBusy()
{
    g_busy.store(true, std::memory_order_relaxed);
}
bool takeBusy()
{
    return g_busy.exchange(false, std::memory_order_relaxed);
}

int runBeat(const std::function<void()>& pass)
{
    takePassRequest();
    // A beat run from inside another (an event loop a pass entered) hands the outer one
    // its number back as it ends.
    const uint64_t outer = t_beat;
    beginBeat();
    struct End
    {
        uint64_t outer;
        uint64_t outerPass;
        ~End()
        {
            t_beat = outer;
            t_pass = outerPass;
        }
    } end{outer, t_pass};
    int passes = 0;
    do {
        // Each pass notes again what still waits: what an earlier pass of the beat noted
        // (a command whose answer has come since) holds no beat.
        if (passes > 0)
            dropDueNotes();
        t_pass = g_lastPass.fetch_add(1, std::memory_order_relaxed) + 1;
        pass();
        ++passes;
    } while (passes < kMaxPassesPerBeat && takePassRequest());
    return passes;
}

void noteHostBusy()
{
    g_hostBusyNotes.fetch_add(1, std::memory_order_relaxed);
    // In a host's tick the tick's end sees the note; elsewhere the hosts may sleep.
    if (t_host == nullptr)
        wakeHosts();
}

void addHost(const std::shared_ptr<CTickWake>& wake)
{
    if (!wake)
        return;
    Hosts& registry = hosts();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.wakes.push_back(wake);
}

void removeHost(const CTickWake* wake)
{
    Hosts& registry = hosts();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::erase_if(registry.wakes, [wake](const std::weak_ptr<CTickWake>& entry) {
        const std::shared_ptr<CTickWake> held = entry.lock();
        return !held || held.get() == wake;
    });
}

HostBeat::HostBeat(const std::shared_ptr<CTickWake>& wake) : m_outer(t_host)
{
    t_host = &wake;
}

HostBeat::~HostBeat()
{
    t_host = m_outer;
}

std::shared_ptr<CTickWake> currentHost()
{
    return t_host ? *t_host : nullptr;
}

void wakeHosts()
{
    std::vector<std::shared_ptr<CTickWake>> woken;
    {
        Hosts& registry = hosts();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const std::weak_ptr<CTickWake>& entry : registry.wakes) {
            std::shared_ptr<CTickWake> wake = entry.lock();
            if (wake && (t_host == nullptr || wake != *t_host))
                woken.push_back(std::move(wake));
        }
    }
    // Outside the registry's lock: a wake posts under its own.
    for (const std::shared_ptr<CTickWake>& wake : woken)
        wake->wake();
}

void hostCallQueued(const std::shared_ptr<CTickWake>& host)
{
    if (!host)
        return;
    if (t_host != nullptr && *t_host == host)
        noteHostDueWithin(0.0f);
    else
        host->wake();
}

bool hostBusySince(uint64_t& seen)
{
    const uint64_t now = g_hostBusyNotes.load(std::memory_order_relaxed);
    const bool busy = now != seen;
    seen = now;
    return busy;
}

uint64_t passesRequested()
{
    return g_passesRequested.load(std::memory_order_relaxed);
}

uint64_t wakesReceived()
{
    return g_wakes.load(std::memory_order_relaxed);
}

} // namespace coretickpace
