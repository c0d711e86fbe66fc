// The core tick's beat: the full pace while anything is busy, else it reaches the soonest
// duty noted due, within its bounds.
#include "core/tickdue.h"

#include "core/tickpace.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

// The slow beat reaches the soonest duty noted due, within its bounds; a sooner one wins,
// a later one does not move it; a time that has passed gives way to the next note. A duty
// due sooner than a quarter second is reached too, never sooner than the full pace.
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
        {"a duty in 40 ms, below the quarter second", 40, 0s, 0s, 40},
        {"never below the full pace", 4, 0s, 0s, coretickpace::kBeatMs},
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

// The driver's beat after a beat: the full pace while anything was busy, else the soonest
// duty noted. It takes what was noted: a duty that no longer waits (a command whose answer
// came) does not bring the next beat forward; one that still waits notes itself again.
TEST(TickDue, TheDriversNextBeatTakesWhatWasNoted)
{
    using Clock = std::chrono::steady_clock;
    // Beyond whatever earlier tests noted.
    const Clock::time_point now = Clock::now() + 2h;
    struct Step
    {
        const char* what;
        float noteMs; // 0: nothing noted in the beat
        bool busy;
        int beat;
    };
    const Step steps[] = {
        {"nothing noted: the longest", 0, false, coretickpace::kLongestIdleBeatMs},
        {"a duty in 40 ms", 40, false, 40},
        {"taken with that beat: nothing ahead", 0, false, coretickpace::kLongestIdleBeatMs},
        {"busy with a duty noted: the full pace", 300, true, coretickpace::kBeatMs},
        {"taken with the busy beat too", 0, false, coretickpace::kLongestIdleBeatMs},
        {"noted again by a pass that still waits", 300, false, 300},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.noteMs > 0)
            coretickpace::noteDueWithin(step.noteMs, now);
        EXPECT_EQ(coretickpace::nextBeatMs(step.busy, now), step.beat);
    }
}
