// The core tick's slow beat: it reaches the soonest periodic duty noted due, within its
// bounds.
#include "core/tickdue.h"

#include "core/tickpace.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

// The slow beat reaches the soonest duty noted due, within its bounds; a sooner one wins,
// a later one does not move it; a time that has passed gives way to the next note.
TEST(TickDue, TheIdleBeatReachesTheSoonestDutyNoted)
{
    using Clock = std::chrono::steady_clock;
    // Far beyond whatever earlier tests noted.
    const Clock::time_point now = Clock::now() + 1h;
    EXPECT_EQ(coretickpace::idleBeatMs(now), coretickpace::kLongestIdleBeatMs);

    struct Step
    {
        const char* what;
        float noteMs;
        Clock::duration noteAt; // after `now`
        Clock::duration askAt;
        int beat;
    };
    const Step steps[] = {
        {"a duty in 1.5 s", 1500, 0s, 0s, 1500},
        {"a later one does not move it", 1800, 0s, 0s, 1500},
        {"a sooner one wins", 600, 0s, 0s, 600},
        {"asked later, the time left", 0, 0s, 100ms, 500},
        {"never below the slow beat", 20, 0s, 0s, coretickpace::kIdleBeatMs},
        {"nothing ahead: the longest", 0, 0s, 1s, coretickpace::kLongestIdleBeatMs},
        {"a passed time gives way to a later note", 1200, 2s, 2s, 1200},
        {"which counts down from there", 0, 0s, 2500ms, 700},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.noteMs > 0)
            coretickpace::noteDueWithin(step.noteMs, now + step.noteAt);
        EXPECT_EQ(coretickpace::idleBeatMs(now + step.askAt), step.beat);
    }
}
