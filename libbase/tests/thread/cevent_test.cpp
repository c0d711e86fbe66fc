#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/logger.h"
#include "support/logcapture.h"
#include "thread/cevent.h"
#include "thread/provider/ceventprovider.h"

namespace {
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

TEST(CEvent, AutoResetEventIsConsumedByOneWait)
{
    CEvent e(false, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
}

TEST(CEvent, ManualResetEventStaysSignalledUntilReset)
{
    CEvent e(true, false);
    EXPECT_FALSE(e.wait(0));
    e.set();
    e.set();   // one datagram only
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    EXPECT_FALSE(e.wait(0));
}

TEST(CEvent, CopiesShareOneEvent)
{
    CEvent e(false, false);
    CEvent copy = e;
    copy.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(copy.wait(0));
}

struct MultiWaitCase {
    const char* name;
    std::vector<int> setPositions;
    int expected;
};

void PrintTo(const MultiWaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class CEventMultiWait : public ::testing::TestWithParam<MultiWaitCase>
{
};

TEST_P(CEventMultiWait, ReturnsLowestSignalledPosition)
{
    const MultiWaitCase& c = GetParam();
    std::vector<CEvent> events;
    for (int i = 0; i < 4; ++i)
        events.emplace_back(false, false);
    for (int p : c.setPositions)
        events[p].set();
    EXPECT_EQ(CEvent::wait(events, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CEventMultiWait,
                         ::testing::Values(MultiWaitCase{"none", {}, -1}, MultiWaitCase{"third", {2}, 2},
                                           MultiWaitCase{"twoSet", {3, 1}, 1}, MultiWaitCase{"all", {0, 1, 2, 3}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CEvent, ArgumentFormsKeepTheirOrder)
{
    CEvent a, b, c, d, e, f, g, h;
    h.set();
    EXPECT_EQ(CEvent::wait(a, b, c, d, e, f, g, h, 0), 7);
    c.set();
    EXPECT_EQ(CEvent::wait(a, b, c, 0), 2);
    std::vector<CEvent*> pointers{&a, &b};
    EXPECT_EQ(CEvent::wait(pointers, 0), -1);
    b.set();
    EXPECT_EQ(CEvent::wait(pointers, 0), 1);
    EXPECT_EQ(CEvent::wait(a, 0), -1);
}

TEST(CEvent, WaitsTimeOut)
{
    CEvent e(false, false);
    auto start = Clock::now();
    // A zero time-out only looks: it returns without the event. The bound only tells a
    // wait that never ends from one that returned; how soon it returned is no test's matter.
    EXPECT_FALSE(e.wait(0));
    EXPECT_LT(msSince(start), 30000);

    start = Clock::now();
    EXPECT_EQ(CEvent::wait(0, nullptr, 50), -1);   // no events: the whole time-out
    EXPECT_GE(msSince(start), 49);

    start = Clock::now();
    EXPECT_FALSE(e.wait(30));
    EXPECT_GE(msSince(start), 29);
}

TEST(CEvent, WakesAWaiterOnAnotherThread)
{
    CEvent ready(false, false), go(false, false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        ready.set();
        woke = go.wait(10000);
    });
    ASSERT_TRUE(ready.wait(10000));
    go.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

namespace {
// A provider whose every operation fails, to see what the event reports.
class FailingProvider : public CEventProvider
{
public:
    int eventType(int) override { return 0; }
    int eventHandle(int) override { return -1; }
    int numEventHandles() override { return 1; }
};

// A provider that is always signalled, without any descriptor.
class ReadyProvider : public FailingProvider
{
public:
    bool checkBeforeWait() override { return true; }
};
} // namespace

TEST(CEvent, ReportsFailingProvidersAndNullProviders)
{
    LogCapture log;
    CEvent failing(new FailingProvider);
    failing.set();
    failing.reset();
    EXPECT_TRUE(log.contains("Assertion failed: result (Unable to set event to signaled state!) at void CEvent::set() ("));
    EXPECT_TRUE(log.contains("Assertion failed: result (Unable to reset event!) at void CEvent::reset() ("));

    log.clear();
    CEvent none(static_cast<CEventProvider*>(nullptr));
    CEvent ready(new ReadyProvider);
    EXPECT_EQ(CEvent::wait(ready, none, 0), 0);   // the ready one answers before the null one is reached
    EXPECT_EQ(CEvent::wait(none, ready, 0), -1);
    EXPECT_TRUE(log.contains("CL_Event's CEventProvider is a null pointer!"));
}

TEST(CEvent, UnusableWhenTheSocketPairCannotBeMade)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    LogCapture log;
    {
        // Runs the same code once with descriptors to spare: the sanitizers' type checks
        // then find their answers cached and need no descriptor of their own.
        CEvent warm(new FailingProvider);
        warm.set();
        CEvent pair(false, true);
        pair.wait(0);
        triggerAssertion_u("warm-up", "test", "test", 0);
        log.clear();
    }
    rlimit tight = saved;
    tight.rlim_cur = 3;   // no descriptor left above standard input, output and error
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    CEvent broken(false, true);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(log.contains("Could not create event waiting socket pair! Too many descriptors are in use by this "
                             "process."));
    log.clear();
    broken.set();
    EXPECT_TRUE(log.contains("CL_EventProvider_Socketpair::set failed"));
    EXPECT_FALSE(broken.wait(10));
}

namespace {
// Waits for a socket to become readable, beside ordinary events.
class SocketReadable : public CEventProvider
{
public:
    explicit SocketReadable(int fd) : m_fd(fd) {}
    int eventType(int) override { return 0; }
    int eventHandle(int) override { return m_fd; }
    int numEventHandles() override { return 1; }

private:
    int m_fd;
};
} // namespace

TEST(CEvent, WaitsOnEventsAndSocketsTogether)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CEvent stop(false, false);
    CEvent socket(new SocketReadable(fds[1]));
    EXPECT_EQ(CEvent::wait(stop, socket, 0), -1);
    ASSERT_EQ(write(fds[0], "x", 1), 1);
    EXPECT_EQ(CEvent::wait(stop, socket, 1000), 1);
    stop.set();
    EXPECT_EQ(CEvent::wait(stop, socket, 1000), 0);
    close(fds[0]);
    close(fds[1]);
}

// Several threads wait on one auto-reset event while it is set again and again: each set
// wakes exactly one waiter, so the wake-ups add up to the number of sets.
TEST(CEvent, AutoResetWakesOneWaiterPerSetStress)
{
    constexpr int kWaiters = 3;
    constexpr int kSets = 300;
    CEvent event(false, false);
    CEvent taken(false, false);   // a waiter acknowledges each wake-up
    std::atomic<int> wakes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            while (!stop.load()) {
                if (event.wait(20)) {
                    ++wakes;
                    taken.set();
                }
            }
        });
    }
    int acknowledged = 0;
    for (int i = 0; i < kSets; ++i) {
        event.set();
        if (taken.wait(10000))
            ++acknowledged;
    }
    stop = true;
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(acknowledged, kSets);
    EXPECT_EQ(wakes.load(), kSets);
}

TEST(CEvent, ManualResetWakesEveryWaiter)
{
    CEvent event(true, false);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { woke += event.wait(10000) ? 1 : 0; });
    event.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woke.load(), 3);
}

// A descriptor numbered above what a select set can hold is still waited for.
TEST(CEvent, WaitsOnHighNumberedDescriptors)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr int kHigh = 1500;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= rlim_t(kHigh))
        GTEST_SKIP() << "descriptor limit too low for this test";
    rlimit raised = saved;
    raised.rlim_cur = kHigh + 1;
    if (saved.rlim_cur < raised.rlim_cur) {
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(dup2(fds[1], kHigh), kHigh);
    {
        CEvent socket(new SocketReadable(kHigh));
        EXPECT_FALSE(socket.wait(0));
        ASSERT_EQ(write(fds[0], "x", 1), 1);
        EXPECT_TRUE(socket.wait(1000));
    }
    close(kHigh);
    close(fds[0]);
    close(fds[1]);
    setrlimit(RLIMIT_NOFILE, &saved);
}
