#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread/cevent.h"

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
    EXPECT_FALSE(e.wait(0));
    EXPECT_LT(msSince(start), 50);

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
