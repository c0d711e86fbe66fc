// The core tick's beat: the full pace while anything is busy, else it reaches the soonest
// duty noted due, within its bounds.
#include "core/tickdue.h"

#include "core/tickpace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

// The slow beat reaches the soonest duty noted due, within its bounds; a sooner one wins,
// a later one does not move it. A duty due sooner than a quarter second is reached too,
// never sooner than the full pace. A duty due now, or noted earlier and passed, gets the
// full pace, and a later note does not hide it.
TEST(TickDue, TheIdleBeatReachesTheSoonestDutyNoted)
{
    using Clock = std::chrono::steady_clock;
    // Far beyond whatever earlier tests noted, which the driver's next beat takes.
    const Clock::time_point now = Clock::now() + 1h;
    coretickpace::nextBeatMs(false, now);
    EXPECT_EQ(coretickpace::idleBeatMs(now), coretickpace::kLongestIdleBeatMs);

    struct Step
    {
        const char* what;
        std::optional<float> noteMs; // empty: nothing noted in this step
        Clock::duration noteAt; // after `now`
        Clock::duration askAt;
        int beat;
        bool takeAfter = false; // the driver's next beat takes what was noted
    };
    const Step steps[] = {
        {"a duty in 1.5 s", 1500, 0s, 0s, 1500},
        {"a later one does not move it", 1800, 0s, 0s, 1500},
        {"a sooner one wins", 600, 0s, 0s, 600},
        {"asked later, the time left", {}, 0s, 100ms, 500},
        {"a duty in 40 ms, below the quarter second", 40, 0s, 0s, 40},
        {"never below the full pace", 4, 0s, 0s, coretickpace::kBeatMs},
        {"asked after it passed: the full pace", {}, 0s, 1s, coretickpace::kBeatMs},
        {"a later note does not hide the passed one", 1200, 2s, 2s, coretickpace::kBeatMs, true},
        {"nothing noted: the longest", {}, 0s, 2s, coretickpace::kLongestIdleBeatMs},
        {"a duty due now: the full pace", 0, 3s, 3s, coretickpace::kBeatMs},
        {"a later note does not hide the one due now", 900, 3s, 3s, coretickpace::kBeatMs, true},
        {"a duty overdue when noted: the full pace", -30, 4s, 4s, coretickpace::kBeatMs, true},
        {"a duty in 1.2 s after the take", 1200, 5s, 5s, 1200},
        {"which counts down from there", {}, 0s, 5500ms, 700},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.noteMs)
            coretickpace::noteDueWithin(*step.noteMs, now + step.noteAt);
        EXPECT_EQ(coretickpace::idleBeatMs(now + step.askAt), step.beat);
        if (step.takeAfter)
            coretickpace::nextBeatMs(false, now + step.askAt);
    }
}

// The driver's beat after a beat: the full pace while anything was busy, else the soonest
// duty noted. It takes what was noted: a duty that no longer waits (a command whose answer
// came) does not bring the next beat forward; one that still waits notes itself again.
TEST(TickDue, TheDriversNextBeatTakesWhatWasNoted)
{
    using Clock = std::chrono::steady_clock;
    // Beyond whatever earlier tests noted, which the driver's next beat takes.
    const Clock::time_point now = Clock::now() + 2h;
    coretickpace::nextBeatMs(false, now);
    struct Step
    {
        const char* what;
        std::optional<float> noteMs; // empty: nothing noted in the beat
        bool busy;
        int beat;
    };
    const Step steps[] = {
        {"nothing noted: the longest", {}, false, coretickpace::kLongestIdleBeatMs},
        {"a duty in 40 ms", 40, false, 40},
        {"taken with that beat: nothing ahead", {}, false, coretickpace::kLongestIdleBeatMs},
        {"busy with a duty noted: the full pace", 300, true, coretickpace::kBeatMs},
        {"taken with the busy beat too", {}, false, coretickpace::kLongestIdleBeatMs},
        {"noted again by a pass that still waits", 300, false, 300},
        {"a duty due now: the next beat at the full pace", 0, false, coretickpace::kBeatMs},
        {"taken with that beat too", {}, false, coretickpace::kLongestIdleBeatMs},
        {"a duty overdue: the full pace", -5, false, coretickpace::kBeatMs},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.noteMs)
            coretickpace::noteDueWithin(*step.noteMs, now);
        EXPECT_EQ(coretickpace::nextBeatMs(step.busy, now), step.beat);
    }
}

// A window host's beat after its beat: the full pace while it was busy, else the soonest
// timer of its widgets noted due, up to its own longest beat. The core's notes do not move
// it, nor do the host's move the core's beat; a time reached or passed is due at once.
TEST(TickDue, TheHostsNextBeatReachesTheSoonestTimerNoted)
{
    using Clock = std::chrono::steady_clock;
    // Beyond whatever earlier tests noted, which the drivers' next beats take.
    const Clock::time_point now = Clock::now() + 3h;
    coretickpace::nextBeatMs(false, now);
    coretickpace::nextHostBeatMs(false, now);
    struct Step
    {
        const char* what;
        std::optional<float> hostMs; // noted for the host; empty: nothing
        std::optional<float> coreMs; // noted for the core; empty: nothing
        bool busy;
        int beat;     // the host's
        int coreBeat; // the core's, taken too
    };
    const Step steps[] = {
        {"nothing noted: the host's longest", {}, {}, false, coretickpace::kHostIdleBeatMs,
         coretickpace::kLongestIdleBeatMs},
        {"a repeat due in 200 ms", 200, {}, false, 200, coretickpace::kLongestIdleBeatMs},
        {"taken with that beat", {}, {}, false, coretickpace::kHostIdleBeatMs, coretickpace::kLongestIdleBeatMs},
        {"a first repeat due in 990 ms", 990, {}, false, 990, coretickpace::kLongestIdleBeatMs},
        {"a frame due in 4 ms: the full pace", 4, {}, false, coretickpace::kBeatMs, coretickpace::kLongestIdleBeatMs},
        {"a timer due now: the full pace", 0, {}, false, coretickpace::kBeatMs, coretickpace::kLongestIdleBeatMs},
        {"overdue: the full pace", -20, {}, false, coretickpace::kBeatMs, coretickpace::kLongestIdleBeatMs},
        {"beyond the longest: the longest", 5000, {}, false, coretickpace::kHostIdleBeatMs,
         coretickpace::kLongestIdleBeatMs},
        {"busy: the full pace", 700, {}, true, coretickpace::kBeatMs, coretickpace::kLongestIdleBeatMs},
        {"the core's duty leaves the host asleep", {}, 30, false, coretickpace::kHostIdleBeatMs, 30},
        {"the host's timer leaves the core asleep", 30, {}, false, 30, coretickpace::kLongestIdleBeatMs},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.hostMs)
            coretickpace::noteHostDueWithin(*step.hostMs, now);
        if (step.coreMs)
            coretickpace::noteDueWithin(*step.coreMs, now);
        EXPECT_EQ(coretickpace::nextHostBeatMs(step.busy, now), step.beat);
        EXPECT_EQ(coretickpace::nextBeatMs(false, now), step.coreBeat);
    }
}

// A duty that may wait (a look of our own) rides a kept time noted within its window, and
// comes at the window's start when none falls in it; a kept time before its start still
// comes first. Another pass of the same beat drops what earlier passes noted: a command
// whose answer came in between holds no beat.
TEST(TickDue, ALookThatMayWaitRidesAPollWithinItsWindow)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now() + 4h;
    coretickpace::nextBeatMs(false, now);
    struct Case
    {
        const char* what;
        float lookMs;                // the look's time, waiting up to 500 ms
        std::optional<float> keptMs; // a poll's time; empty: none
        int beat;
    };
    const Case cases[] = {
        {"alone: at its time", 1500, {}, 1500},
        {"a poll within its window: at the poll", 1500, 1800, 1800},
        {"a poll at the window's end: at the poll", 1500, 2000, 2000},
        {"a poll beyond its window: at its time", 1500, 2100, 1500},
        {"a poll before it: the poll", 1500, 300, 300},
        {"due now, alone: the full pace", 0, {}, coretickpace::kBeatMs},
        {"due now, a poll in 200 ms: the poll", 0, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        coretickpace::noteDueWindow(c.lookMs, coretickpace::kLookMayWaitMs, now);
        if (c.keptMs)
            coretickpace::noteDueWithin(*c.keptMs, now);
        EXPECT_EQ(coretickpace::nextBeatMs(false, now), c.beat);
    }

    // Two passes of one beat: the first noted a command awaiting its answer within 250 ms;
    // the second, after the answer, notes the next poll only.
    int pass = 0;
    coretickpace::runBeat([&] {
        coretickpace::noteDueWithin(pass == 0 ? 250.0f : 480.0f, now);
        if (pass++ == 0)
            coretickpace::requestPass();
    });
    EXPECT_EQ(coretickpace::nextBeatMs(false, now), 480);
}
