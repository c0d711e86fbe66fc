#pragma once
// The time between two ticks in whole milliseconds, the unit every tick handler counts in.
// The clock moves on by exactly the milliseconds it hands out, so the fraction of a
// millisecond left over counts towards the next tick. Truncating each tick and counting
// the next one from "now" would lose up to a millisecond every time: at a 10 ms tick timed
// effects would run about 5 % slow, and ticks less than a millisecond apart would never add
// up, so timed waits would not end.
#include <chrono>

namespace base {

class CTickClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit CTickClock(Clock::time_point start = Clock::now()) : m_last(start) {}

    // Counts from `at` again, dropping whatever was left over.
    void restart(Clock::time_point at) { m_last = at; }

    // The whole milliseconds from the last tick to `now`; the rest is kept for the next.
    float tick(Clock::time_point now)
    {
        const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last);
        m_last += whole;
        return float(whole.count());
    }

private:
    Clock::time_point m_last;
};

} // namespace base
