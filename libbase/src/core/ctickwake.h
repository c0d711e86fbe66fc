#pragma once
// CTickWake: the way any thread hands a tick driver (a window's host) work that should not
// wait for the driver's next beat. The driver gives how it is woken (a call posted to its
// own thread); wake() makes that call at most once until the driver's next tick begins, and
// nothing once the driver has let go. Held by shared pointer, so a thread that keeps it (a
// loader's callback) may outlive the driver.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CTickWake
{
public:
    // `post` runs on the waking thread, under this object's lock: it must not block and
    // must not call back into this object.
    explicit CTickWake(std::function<void()> post);
    CTickWake(const CTickWake&) = delete;
    CTickWake& operator=(const CTickWake&) = delete;

    // Any thread: something waits for the driver's tick.
    void wake();
    // The driver, on its thread, as each tick begins: the tick sees what was handed over
    // so far, and a wake from now on posts again.
    void tickBegins();
    // The driver, before it goes: later wakes do nothing, and a post under way has ended
    // when this returns.
    void release();

    // Ticks posted so far (for tests).
    uint64_t postsMade() const { return m_posts.load(std::memory_order_relaxed); }

private:
    std::mutex m_mutex;
    std::function<void()> m_post;
    bool m_posted = false;
    std::atomic<uint64_t> m_posts{0};
};
