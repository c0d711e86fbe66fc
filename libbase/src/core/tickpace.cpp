#include "core/tickpace.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace coretickpace {
namespace {

std::atomic<bool> g_passRequested{false};
std::atomic<uint64_t> g_passesRequested{0};
std::atomic<uint64_t> g_wakes{0};
std::atomic<bool> g_busy{false};
std::atomic<uint64_t> g_busyNotes{0};
thread_local bool t_inBeat = false;

// The waker and the wait of a driver without an event loop share one lock; `woken` is set
// by wake() and cleared by whoever consumes it.
struct Wake
{
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> waker;
    bool woken = false;
    // A wake already handed to the waker and not yet followed by a pass.
    bool posted = false;
};

Wake& state()
{
    static Wake* wake = new Wake; // outlives every thread that may still wake it at exit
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
    if (t_inBeat)
        return;
    g_wakes.fetch_add(1, std::memory_order_relaxed);
    Wake& w = state();
    std::function<void()> waker;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.woken = true;
        if (!w.posted && w.waker) {
            w.posted = true;
            waker = w.waker;
        }
    }
    w.changed.notify_all();
    if (waker)
        waker();
}

void workQueued()
{
    if (t_inBeat)
        requestPass();
    else
        wake();
}

void setWaker(std::function<void()> waker)
{
    Wake& w = state();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.waker = std::move(waker);
    w.posted = false;
}

void beginBeat()
{
    t_inBeat = true;
    Wake& w = state();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.posted = false;
    w.woken = false;
}

void endBeat()
{
    t_inBeat = false;
}

bool waitForWake(std::chrono::steady_clock::time_point until)
{
    Wake& w = state();
    std::unique_lock<std::mutex> lock(w.mutex);
    const bool woken = w.changed.wait_until(lock, until, [&] { return w.woken; });
    w.woken = false;
    return woken;
}

void noteBusy()
{
    g_busy.store(true, std::memory_order_relaxed);
    g_busyNotes.fetch_add(1, std::memory_order_relaxed);
}

bool takeBusy()
{
    return g_busy.exchange(false, std::memory_order_relaxed);
}

int runBeat(const std::function<void()>& pass)
{
    takePassRequest();
    beginBeat();
    struct End
    {
        ~End() { endBeat(); }
    } end;
    int passes = 0;
    do {
        pass();
        ++passes;
    } while (passes < kMaxPassesPerBeat && takePassRequest());
    return passes;
}

bool busySince(uint64_t& seen)
{
    const uint64_t now = g_busyNotes.load(std::memory_order_relaxed);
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
