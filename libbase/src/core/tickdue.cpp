#include "core/tickdue.h"

#include "core/tickpace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace coretickpace {
namespace {

int64_t nanoseconds(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The soonest time a driver's next pass is due, noted by the work it runs and taken by the
// driver after each beat. Beside the times that must be kept, a duty that may wait a while
// (a periodic look of our own) notes the window it may run in: its beat is the soonest kept
// time when that falls within the window, or the window's start otherwise.
class DueTime
{
public:
    void note(float ms, std::chrono::steady_clock::time_point when) { soonest(m_dueNs, at(ms, when)); }

    void noteWindow(float ms, float waitMs, std::chrono::steady_clock::time_point when)
    {
        soonest(m_windowStartNs, at(ms, when));
        soonest(m_windowEndNs, at(ms + std::max(waitMs, 0.0f), when));
    }

    int idleBeat(std::chrono::steady_clock::time_point now, int longest) const
    {
        int64_t due = m_dueNs.load(std::memory_order_relaxed);
        const int64_t start = m_windowStartNs.load(std::memory_order_relaxed);
        const int64_t end = m_windowEndNs.load(std::memory_order_relaxed);
        // A duty that may wait rides a kept time within its window, else comes at its start.
        if (start != kNone && (due == kNone || due > end))
            due = due == kNone ? start : std::min(due, start);
        const int64_t nowNs = nanoseconds(now);
        if (due == kNone)
            return longest;
        // A duty due now or overdue gets the next full-pace beat.
        if (due <= nowNs)
            return kBeatMs;
        const int64_t ms = (due - nowNs + 999999) / 1000000;
        return int(std::clamp<int64_t>(ms, kBeatMs, longest));
    }

    void drop()
    {
        m_dueNs.store(kNone, std::memory_order_relaxed);
        m_windowStartNs.store(kNone, std::memory_order_relaxed);
        m_windowEndNs.store(kNone, std::memory_order_relaxed);
    }

    int take(bool busy, std::chrono::steady_clock::time_point now, int longest)
    {
        const int beat = busy ? kBeatMs : idleBeat(now, longest);
        drop();
        return beat;
    }

private:
    static constexpr int64_t kNone = 0;

    static int64_t at(float ms, std::chrono::steady_clock::time_point when)
    {
        return nanoseconds(when) + int64_t(std::max(ms, 0.0f) * 1e6f);
    }

    static void soonest(std::atomic<int64_t>& slot, int64_t at)
    {
        int64_t due = slot.load(std::memory_order_relaxed);
        // The soonest stays, one that has passed too: it is due at the next beat, and a
        // later note must not hide it.
        while ((due == kNone || at < due) && !slot.compare_exchange_weak(due, at, std::memory_order_relaxed)) {
        }
    }

    // In steady-clock nanoseconds; kNone: nothing noted.
    std::atomic<int64_t> m_dueNs{kNone};
    std::atomic<int64_t> m_windowStartNs{kNone};
    std::atomic<int64_t> m_windowEndNs{kNone};
};

DueTime g_core;
DueTime g_hosts;

} // namespace

void noteDueWithin(float ms, std::chrono::steady_clock::time_point now)
{
    g_core.note(ms, now);
}

int idleBeatMs(std::chrono::steady_clock::time_point now)
{
    return g_core.idleBeat(now, kLongestIdleBeatMs);
}

int nextBeatMs(bool busy, std::chrono::steady_clock::time_point now)
{
    return g_core.take(busy, now, kLongestIdleBeatMs);
}

void noteDueWindow(float ms, float mayWaitMs, std::chrono::steady_clock::time_point now)
{
    g_core.noteWindow(ms, mayWaitMs, now);
}

void dropDueNotes()
{
    g_core.drop();
}

void noteHostDueWithin(float ms, std::chrono::steady_clock::time_point now)
{
    g_hosts.note(ms, now);
}

int nextHostBeatMs(bool busy, std::chrono::steady_clock::time_point now)
{
    return g_hosts.take(busy, now, kHostIdleBeatMs);
}

} // namespace coretickpace
