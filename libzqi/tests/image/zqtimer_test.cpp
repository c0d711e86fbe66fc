#include "zqtimer.h"

#include <gtest/gtest.h>

namespace {

// Spins until the steady clock has moved past `t` (it moves in nanoseconds).
void passTime(double t)
{
    while (ZQTimer::Now() <= t) {
    }
}

} // namespace

TEST(ZQTimer, RunningTimerGrowsAndStoppedTimerStays)
{
    ZQTimer timer;
    const double first = timer.Seconds();
    passTime(ZQTimer::Now());
    const double second = timer.Seconds();
    EXPECT_GT(second, first);
    timer.Stop();
    const double stopped = timer.Seconds();
    passTime(ZQTimer::Now());
    EXPECT_EQ(timer.Seconds(), stopped);
    timer.Stop(); // a second stop keeps the first stop time
    EXPECT_EQ(timer.Seconds(), stopped);
    timer.Start();
    EXPECT_LT(timer.Seconds(), stopped + 1.0);
}

TEST(ZQTimer, AccumulatorCountsEachIntervalOnce)
{
    ZQTimeAccumulator total;
    uint64_t afterStop = 0;
    double seconds = 0;
    {
        ZQTimer timer(&total);
        passTime(ZQTimer::Now());
        timer.Stop();
        afterStop = total.nanoseconds.load();
        seconds = timer.Seconds();
    } // the destructor stops again: the interval is already counted
    EXPECT_GT(afterStop, 0u);
    EXPECT_EQ(total.nanoseconds.load(), afterStop);
    EXPECT_NEAR(static_cast<double>(afterStop), seconds * 1e9, 2.0);

    {
        ZQTimer timer(&total); // never stopped by hand: the destructor counts it
        passTime(ZQTimer::Now());
    }
    EXPECT_GT(total.nanoseconds.load(), afterStop);
}
