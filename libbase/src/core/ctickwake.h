#pragma once
// CTickWake: the way any thread hands a tick driver (the core tick's driver, a window's host)
// work that should not wait for the driver's next beat. The driver gives how it is woken (a
// call posted to its own thread); wake() makes that call at most once until the driver's
// next tick begins, and nothing once the driver has let go. A driver without an event loop
// waits for a wake instead. Held by shared pointer, so a thread that keeps it (a loader's
// callback) may outlive the driver. The rules of who wakes which driver when are written
// once, in core/tickpace.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class CTickWake
{
public:
    // `post` runs on the waking thread, under this object's lock: it must not block and
    // must not call back into this object. Empty: wakes only end waitForWake.
    explicit CTickWake(std::function<void()> post = {});
    CTickWake(const CTickWake&) = delete;
    CTickWake& operator=(const CTickWake&) = delete;

    // Any thread: something waits for the driver's tick.
    void wake();
    // The driver, on its thread, as each tick begins: the tick sees what was handed over
    // so far, and a wake from now on posts again.
    void tickBegins();
    // The driver, before it goes: later wakes post nothing, and a post under way has ended
    // when this returns.
    void release();
    // The driver changes how it is woken (empty: as release()); the next wake posts.
    void setPost(std::function<void()> post);
    // A driver without an event loop: waits until woken or `until`, whichever comes first;
    // true when woken. Consumes the wake.
    bool waitForWake(std::chrono::steady_clock::time_point until);

    // Ticks posted so far (for tests).
    uint64_t postsMade() const { return m_posts.load(std::memory_order_relaxed); }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    std::function<void()> m_post;
    // A post made and not yet followed by the tick it asked for.
    bool m_posted = false;
    // A wake not yet seen by a tick or consumed by a wait.
    bool m_pending = false;
    std::atomic<uint64_t> m_posts{0};
};
