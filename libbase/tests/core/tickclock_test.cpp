#include <gtest/gtest.h>
#include <chrono>
#include <vector>
#include "core/tickclock.h"

namespace {

using namespace std::chrono_literals;
using base::CTickClock;

struct TickCase {
    const char* name;
    std::vector<std::chrono::microseconds> gaps; // time between the ticks
    std::vector<float> expected;                 // what each tick hands out
};

// Whatever the gaps, the ticks add up to the time that passed, less under a millisecond.
TEST(TickClock, TicksAddUpToTheTimeThatPassed)
{
    const TickCase cases[] = {
        {"whole milliseconds", {10ms, 10ms, 1ms}, {10, 10, 1}},
        {"fractions carry over", {1500us, 1500us, 1500us, 1500us}, {1, 2, 1, 2}},
        {"ticks under a millisecond apart", {300us, 300us, 300us, 300us, 300us}, {0, 0, 0, 1, 0}},
        {"no time at all", {0us, 0us}, {0, 0}},
        {"a long pause", {2'500'700us, 300us}, {2500, 1}},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CTickClock::Clock::time_point start{};
        CTickClock clock(start);
        auto now = start;
        float total = 0;
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            now += c.gaps[i];
            const float ms = clock.tick(now);
            EXPECT_EQ(ms, c.expected[i]) << "tick " << i;
            total += ms;
        }
        const auto passed = std::chrono::duration<float, std::milli>(now - start).count();
        EXPECT_LE(total, passed);
        EXPECT_GT(total, passed - 1.0f);
    }
}

TEST(TickClock, RestartDropsWhatWasLeftOver)
{
    const CTickClock::Clock::time_point start{};
    CTickClock clock(start);
    EXPECT_EQ(clock.tick(start + 1900us), 1.0f);
    clock.restart(start + 5ms);
    EXPECT_EQ(clock.tick(start + 5ms + 999us), 0.0f);
    EXPECT_EQ(clock.tick(start + 6ms), 1.0f);
}

} // namespace
