#include "core/tickdue.h"

#include "core/tickpace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace coretickpace {
namespace {

// The soonest time a pass is due, in steady-clock nanoseconds; 0: none noted.
std::atomic<int64_t> g_dueNs{0};

int64_t nanoseconds(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

void noteDueWithin(float ms, std::chrono::steady_clock::time_point when)
{
    const int64_t now = nanoseconds(when);
    const int64_t at = now + int64_t(std::max(ms, 0.0f) * 1e6f);
    int64_t due = g_dueNs.load(std::memory_order_relaxed);
    // The soonest stays, one that has passed too: it is due at the next beat, and a later
    // note must not hide it.
    while ((due == 0 || at < due) && !g_dueNs.compare_exchange_weak(due, at, std::memory_order_relaxed)) {
    }
}

int idleBeatMs(std::chrono::steady_clock::time_point now)
{
    const int64_t due = g_dueNs.load(std::memory_order_relaxed);
    const int64_t nowNs = nanoseconds(now);
    if (due == 0)
        return kLongestIdleBeatMs;
    // A duty due now or overdue gets the next full-pace beat.
    if (due <= nowNs)
        return kBeatMs;
    const int64_t ms = (due - nowNs + 999999) / 1000000;
    return int(std::clamp<int64_t>(ms, kBeatMs, kLongestIdleBeatMs));
}

int nextBeatMs(bool busy, std::chrono::steady_clock::time_point now)
{
    const int beat = busy ? kBeatMs : idleBeatMs(now);
    g_dueNs.store(0, std::memory_order_relaxed);
    return beat;
}

} // namespace coretickpace
