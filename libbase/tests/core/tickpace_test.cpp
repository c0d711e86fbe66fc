// The core tick's pace: a beat runs its pass again while a pass asks, within a bound; a
// wake reaches the driver's waker once per beat, from other threads and from outside a
// beat only; a driver without an event loop waits for a wake or its time; busy notes are
// taken once.
#include "core/tickpace.h"

#include "callback/cexecutionqueue.h"
#include "core/ctickwake.h"
#include "core/tickdue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

class TickPace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coretickpace::setWaker([this] { ++wakerCalls; });
        coretickpace::takePassRequest();
        coretickpace::takeBusy();
        // A wake left from before: the next beat starts afresh.
        coretickpace::runBeat([] {});
        wakerCalls = 0;
    }
    void TearDown() override { coretickpace::setWaker(nullptr); }

    std::atomic<int> wakerCalls{0};
};

TEST_F(TickPace, ABeatRunsItsPassAgainWhileAPassAsksWithinTheBound)
{
    struct Case
    {
        const char* name;
        int asks;           // how many passes in a row ask for another
        bool askedBefore;   // a request left from outside the beat
        int passes;
    };
    const Case cases[] = {
        {"nothing asks", 0, false, 1},
        {"a request from before the beat does not count", 0, true, 1},
        {"three passes ask", 3, false, 4},
        {"every pass asks", 1000, false, coretickpace::kMaxPassesPerBeat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.askedBefore)
            coretickpace::requestPass();
        int left = c.asks;
        int run = 0;
        const int passes = coretickpace::runBeat([&] {
            ++run;
            if (left-- > 0)
                coretickpace::requestPass();
        });
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(run, c.passes);
        coretickpace::takePassRequest();
    }
}

TEST_F(TickPace, AWakeReachesTheWakerOncePerBeatAndNeverFromInsideTheDriversBeat)
{
    // Inside the beat, on the driver's thread: the beat's own passes see the work.
    coretickpace::runBeat([] { coretickpace::wake(); });
    EXPECT_EQ(wakerCalls.load(), 0);
    // From outside a beat: once, however often, until the next beat begins.
    coretickpace::wake();
    coretickpace::wake();
    EXPECT_EQ(wakerCalls.load(), 1);
    coretickpace::runBeat([] {});
    coretickpace::wake();
    EXPECT_EQ(wakerCalls.load(), 2);
    // From another thread while a beat runs: the beat may have missed it, so it wakes.
    coretickpace::runBeat([] {});
    coretickpace::runBeat([] { std::thread([] { coretickpace::wake(); }).join(); });
    EXPECT_EQ(wakerCalls.load(), 3);
}

// Work queued inside the driver's beat runs in another pass of that beat, without a wake;
// from outside a beat it wakes the driver and leaves no pass request behind.
TEST_F(TickPace, WorkQueuedInsideABeatGetsAnotherPassAndOutsideWakesTheDriver)
{
    int run = 0;
    const int passes = coretickpace::runBeat([&] {
        if (run++ == 0)
            coretickpace::workQueued();
    });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(wakerCalls.load(), 0);
    coretickpace::workQueued();
    EXPECT_EQ(wakerCalls.load(), 1);
    EXPECT_FALSE(coretickpace::takePassRequest());
    EXPECT_EQ(coretickpace::runBeat([] {}), 1);
    // From another thread while a beat runs: a wake, as the beat may have missed it.
    coretickpace::runBeat([] { std::thread([] { coretickpace::workQueued(); }).join(); });
    EXPECT_EQ(wakerCalls.load(), 2);
}

// A call queued for a queue the driver drains in its passes never waits for the clock's
// next beat (a quarter of a second while idle): queued on the tick thread after the beat's
// drain, it runs in another pass of the same beat; queued before it, in the same pass;
// queued anywhere else, it wakes the driver. A queue this beat has not drained (another
// driver's) costs the beat nothing.
TEST_F(TickPace, AQueuedCallRunsWithoutWaitingForTheNextBeat)
{
    struct Case
    {
        const char* name;
        // Queues the call in the first pass: before the drain, after it, or from a thread.
        enum { BeforeDrain, AfterDrain, FromAnotherThread, IntoAnUndrainedQueue } when;
        int passes;
        int runsInTheBeat;
        int wakes;
    };
    const Case cases[] = {
        {"queued before the pass drains", Case::BeforeDrain, 1, 1, 0},
        {"queued after the pass drained", Case::AfterDrain, 2, 1, 0},
        {"queued from another thread", Case::FromAnotherThread, 1, 0, 1},
        {"queued for a queue this beat does not drain", Case::IntoAnUndrainedQueue, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CExecutionQueue queue;
        CExecutionQueue other;
        // Drained in an earlier beat: only this beat's drains count.
        coretickpace::runBeat([&] { other.processQueue(); });
        wakerCalls = 0;
        int runs = 0;
        int pass = 0;
        const std::function<void()> call = [&] { ++runs; };
        const int passes = coretickpace::runBeat([&] {
            const bool first = pass++ == 0;
            if (first && c.when == Case::BeforeDrain)
                queue.invokeQueued(call);
            queue.processQueue();
            if (!first)
                return;
            if (c.when == Case::AfterDrain)
                queue.invokeQueued(call);
            else if (c.when == Case::FromAnotherThread)
                std::thread([&] { queue.invokeQueued(call); }).join();
            else if (c.when == Case::IntoAnUndrainedQueue)
                other.invokeQueued(call);
        });
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(runs, c.runsInTheBeat);
        EXPECT_EQ(wakerCalls.load(), c.wakes);
        coretickpace::takePassRequest();
    }
    // Between beats, on the driver's thread: a wake.
    CExecutionQueue queue;
    coretickpace::runBeat([&] { queue.processQueue(); });
    wakerCalls = 0;
    queue.invokeQueued([] {});
    EXPECT_EQ(wakerCalls.load(), 1);
}

TEST_F(TickPace, ADriverWithoutAnEventLoopWaitsForAWakeOrItsTime)
{
    coretickpace::runBeat([] {});
    // No wake: the wait ends at its time.
    EXPECT_FALSE(coretickpace::waitForWake(std::chrono::steady_clock::now() + 1ms));
    // A wake from another thread ends it early; the wake is used up by it.
    std::thread other([] { coretickpace::wake(); });
    EXPECT_TRUE(coretickpace::waitForWake(std::chrono::steady_clock::now() + 60s));
    other.join();
    EXPECT_FALSE(coretickpace::waitForWake(std::chrono::steady_clock::now() + 1ms));
}

TEST_F(TickPace, ABusyNoteIsTakenOnce)
{
    EXPECT_FALSE(coretickpace::takeBusy());
    coretickpace::noteBusy();
    coretickpace::noteBusy();
    EXPECT_TRUE(coretickpace::takeBusy());
    EXPECT_FALSE(coretickpace::takeBusy());
}

// The core's pace and the window hosts' are apart: a host's animation does not hurry the
// core's beat, and the core's work does not hurry the hosts'. Every host sees a host note.
TEST_F(TickPace, TheCoreAndTheHostsFollowOnlyTheirOwnBusyNotes)
{
    uint64_t liveView = 0, browser = 0;
    coretickpace::hostBusySince(liveView);
    coretickpace::hostBusySince(browser);

    coretickpace::noteBusy();
    EXPECT_FALSE(coretickpace::hostBusySince(liveView));
    EXPECT_TRUE(coretickpace::takeBusy());

    coretickpace::noteHostBusy();
    EXPECT_FALSE(coretickpace::takeBusy());
    EXPECT_TRUE(coretickpace::hostBusySince(liveView));
    EXPECT_TRUE(coretickpace::hostBusySince(browser));
    EXPECT_FALSE(coretickpace::hostBusySince(liveView));
}

// Work for a window host noted outside its tick reaches a host that sleeps until its slow
// beat: a busy note wakes every host, one noted in a host's tick none (every host sees the
// note at its next beat, as the host that ticks does at its tick's end); a call queued for a
// queue a host drains wakes that host alone, or, queued in that host's own tick after the
// drain, brings its next beat at the full pace; a queue nobody has drained yet wakes every
// host, one the core drains wakes the core only. A host removed is woken no more.
TEST_F(TickPace, WorkForAWindowHostWakesItUnlessItsOwnTickSeesIt)
{
    const auto a = std::make_shared<CTickWake>([] {});
    const auto b = std::make_shared<CTickWake>([] {});
    coretickpace::addHost(a);
    coretickpace::addHost(b);
    CExecutionQueue aQueue; // drained in a's tick
    {
        const coretickpace::HostBeat beat(a);
        aQueue.processQueue();
    }
    CExecutionQueue coreQueue; // drained in the core's beat
    coretickpace::runBeat([&] { coreQueue.processQueue(); });
    const auto fromAnotherThread = [](const std::function<void()>& f) { std::thread(f).join(); };
    struct Case
    {
        const char* name;
        std::function<void()> act;
        int aPosts, bPosts, coreWakes;
        bool aFullPace; // a's next beat at the full pace
    };
    const std::function<void()> nothing = [] {};
    const Case cases[] = {
        {"a busy note outside any host's tick", [] { coretickpace::noteHostBusy(); }, 1, 1, 0, true},
        {"a busy note in a's tick",
         [&] {
             const coretickpace::HostBeat beat(a);
             coretickpace::noteHostBusy();
         },
         0, 0, 0, true},
        {"a call queued from another thread for a's queue",
         [&] { fromAnotherThread([&] { aQueue.invokeQueued(nothing); }); }, 1, 0, 0, false},
        {"a call queued in a's tick after its drain",
         [&] {
             const coretickpace::HostBeat beat(a);
             aQueue.processQueue();
             aQueue.invokeQueued(nothing);
         },
         0, 0, 0, true},
        {"a call queued in b's tick for a's queue",
         [&] {
             const coretickpace::HostBeat beat(b);
             aQueue.invokeQueued(nothing);
         },
         1, 0, 0, false},
        {"a call queued for a queue nobody has drained",
         [&] {
             CExecutionQueue fresh;
             fromAnotherThread([&] { fresh.invokeQueued(nothing); });
         },
         1, 1, 1, false},
        {"a call queued for the core's queue", [&] { fromAnotherThread([&] { coreQueue.invokeQueued(nothing); }); },
         0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->tickBegins();
        b->tickBegins();
        coretickpace::runBeat([] {});
        coretickpace::nextHostBeatMs(false);
        wakerCalls = 0;
        const uint64_t aBefore = a->postsMade(), bBefore = b->postsMade();
        uint64_t seen = 0;
        coretickpace::hostBusySince(seen);
        c.act();
        EXPECT_EQ(a->postsMade() - aBefore, uint64_t(c.aPosts));
        EXPECT_EQ(b->postsMade() - bBefore, uint64_t(c.bPosts));
        EXPECT_EQ(wakerCalls.load(), c.coreWakes);
        const bool busy = coretickpace::hostBusySince(seen);
        EXPECT_EQ(coretickpace::nextHostBeatMs(busy) == coretickpace::kBeatMs, c.aFullPace);
        {
            const coretickpace::HostBeat beat(a);
            aQueue.processQueue();
        }
        coretickpace::runBeat([&] { coreQueue.processQueue(); });
    }
    coretickpace::removeHost(a.get());
    a->tickBegins();
    b->tickBegins();
    const uint64_t aBefore = a->postsMade(), bBefore = b->postsMade();
    coretickpace::noteHostBusy();
    EXPECT_EQ(a->postsMade(), aBefore) << "a removed host is not woken";
    EXPECT_EQ(b->postsMade(), bBefore + 1);
    coretickpace::removeHost(b.get());
}

} // namespace
