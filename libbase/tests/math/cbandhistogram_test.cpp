#include "math/cbandhistogram.h"

#include <gtest/gtest.h>

namespace {

using Histogram = CBandHistogram<int, 100>;

TEST(BandHistogram, BandsAreEqualSlicesOfTheRangeAndTheTopValueJoinsTheLastBand)
{
    const Histogram h(0, 65536);
    const struct
    {
        int value;
        int band;
    } cases[] = {{0, 0}, {655, 0}, {656, 1}, {16383, 24}, {16384, 25}, {32767, 49}, {32768, 50},
                 {65280, 99}, {65535, 99}, {65536, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(h.bandForValue(c.value), c.band) << c.value;
}

TEST(BandHistogram, PercentileIsTheLowerEdgeOfTheBandThatReachesItsShare)
{
    Histogram h(0, 65536);
    // 95 values in band 0 and 5 in band 99: the 95th percentile stays in band 0.
    for (int i = 0; i < 95; ++i)
        h.addValue(100);
    for (int i = 0; i < 5; ++i)
        h.addValue(65000);
    EXPECT_EQ(h.count(), 100u);
    EXPECT_EQ(h.percentile(95), 0);
    EXPECT_EQ(h.percentile(96), 64880);
    EXPECT_EQ(h.percentile(0), 0);
    // Band b gives b for 0, 25, 50 and 75 and b - 1 in percent of the range otherwise.
    const struct
    {
        int band;
        int level;
    } levels[] = {{0, 0}, {1, 0}, {25, 25}, {49, 48}, {50, 50}, {75, 75}, {99, 98}};
    for (const auto& l : levels) {
        Histogram one(0, 65536);
        one.addToBand(l.band, 10);
        EXPECT_EQ(one.percentile(95) * 100 / 65536, l.level) << l.band;
    }
    // An empty histogram and bands outside it.
    Histogram empty(0, 65536);
    empty.addToBand(-1, 5);
    empty.addToBand(100, 5);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.percentile(95), 0);
}

TEST(BandHistogram, ValuesOutsideTheLimitsAreCountedAtTheNearestEnd)
{
    Histogram h(0, 65536);
    h.addValue(-5);
    h.addValue(70000);
    EXPECT_EQ(h.bandCount(0), 1u);
    EXPECT_EQ(h.bandCount(99), 1u);
    EXPECT_EQ(h.count(), 2u);
}

} // namespace
