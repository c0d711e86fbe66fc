#include "zqhistogram.h"

#include "zqimage.h"

#include <gtest/gtest.h>

TEST(ZQHistogram, BinsAndLimits)
{
    ZQHistogram h;
    ASSERT_TRUE(h.Allocate(256));
    h.AddPixel(65535, 0, 0);
    EXPECT_EQ(h.Count(255, 0), 1u);
    EXPECT_EQ(h.Count(0, 1), 1u);
    EXPECT_EQ(h.Count(0, 2), 1u);
    EXPECT_EQ(h.Count(85, 3), 1u);
    h.AddPixel(256, 256, 256);
    EXPECT_EQ(h.Count(0, 0), 1u); // 255 * 256 / 65535 truncates to bin 0
    EXPECT_EQ(h.Total(), 2u);
    EXPECT_DOUBLE_EQ(h.PixelsInRange(0, 65535, 1), 1.0);

    ZQHistogram one;
    one.Allocate(256);
    for (int i = 0; i < 10; ++i)
        one.AddPixel(32896, 32896, 32896); // bin 128
    EXPECT_EQ(one.GetLimit(0.5, 3, false), static_cast<int>(128 * 65535.0 / 255));
    EXPECT_EQ(one.GetLimit(0.5, 3, true), static_cast<int>(128 * 65535.0 / 255));
    // Fractions beyond 1 stop at the last bin instead of leaving the table.
    EXPECT_EQ(one.GetLimit(5.0, 0, false), 65535);
    int low = -1, high = -1;
    EXPECT_TRUE(one.GetLimits(&low, &high, 0.1, 0.1, true));
    EXPECT_EQ(low, high);

    ZQHistogram copy;
    copy.Copy(one);
    EXPECT_EQ(copy.Total(), 10u);
    EXPECT_EQ(copy.Count(128, 2), 10u);

    ZQHistogram none;
    EXPECT_EQ(none.GetLimit(0.5, 0, false), 0);
    EXPECT_FALSE(none.GetLimits(&low, &high, 0.1, 0.1, true));
}

TEST(ZQHistogram, InitializeCountsSampledPixelsOnce)
{
    ZQImage img;
    img.Create(16, 16, ZQIDF_RGB8, true);
    ASSERT_TRUE(img.LockData(true, true, true, false, 360000.0));
    for (int y = 0; y < 16; ++y) {
        uint8_t* row = img.PixelAddress(0, y);
        for (int x = 0; x < 16 * 3; ++x)
            row[x] = y < 8 ? 0 : 255;
    }
    img.UnlockData(true, true, true);
    ZQHistogram h;
    ASSERT_TRUE(h.Initialize(&img, false, 256, 256, false, false));
    EXPECT_EQ(h.Total(), 256u);
    EXPECT_EQ(h.Count(0, 3), 128u);
    EXPECT_EQ(h.Count(254, 3), 128u); // 65280 is just below the top bin
    // An unchanged image keeps its counts; force rebuilds them.
    ASSERT_TRUE(h.Initialize(&img, false, 256, 4, false, false));
    EXPECT_EQ(h.Total(), 256u);
    ASSERT_TRUE(h.Initialize(&img, false, 256, 4, false, true));
    EXPECT_EQ(h.Total(), 4u);
}

// 8-bit pixels take their own path through tables; it must count exactly what the same
// picture counts on the 16-bit scale, for every bin count, with red and blue swapped or
// not, and with a fourth channel.
TEST(ZQHistogram, EightBitPathCountsAsTheSixteenBitOne)
{
    struct Case
    {
        ZQI_DataFormat eight;
        ZQI_DataFormat sixteen;
        int bins;
        bool swapRedBlue;
        int samples;
    };
    const Case cases[] = {{ZQIDF_RGB8, ZQIDF_RGB16, 256, false, 1 << 20}, {ZQIDF_RGB8, ZQIDF_RGB16, 100, true, 1 << 20},
                          {ZQIDF_RGBA8, ZQIDF_RGBA16, 256, false, 1 << 20}, {ZQIDF_RGB8, ZQIDF_RGB16, 256, false, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bins);
        ZQImage eight;
        ZQImage sixteen;
        ASSERT_TRUE(eight.Create(97, 41, c.eight, true));
        ASSERT_TRUE(sixteen.Create(97, 41, c.sixteen, true));
        ASSERT_TRUE(eight.LockData(true, false, true, false, 1000));
        ASSERT_TRUE(sixteen.LockData(true, false, true, false, 1000));
        const int channels = eight.m_channels;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 97; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    const uint8_t v = uint8_t((x * 7 + y * 13 + ch * 101 + (x * y) % 17) & 0xFF);
                    eight.PixelAddress(x, y)[ch] = v;
                    reinterpret_cast<uint16_t*>(sixteen.PixelAddress(x, y))[ch] = uint16_t(v << 8);
                }
        eight.UnlockData(true, false, true);
        sixteen.UnlockData(true, false, true);
        ZQHistogram a;
        ZQHistogram b;
        ASSERT_TRUE(a.Initialize(&eight, false, c.bins, c.samples, c.swapRedBlue, true));
        ASSERT_TRUE(b.Initialize(&sixteen, false, c.bins, c.samples, c.swapRedBlue, true));
        ASSERT_GT(a.Total(), 0u);
        EXPECT_EQ(a.Total(), b.Total());
        for (int bin = 0; bin < c.bins; ++bin)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(a.Count(bin, column), b.Count(bin, column)) << "bin " << bin << " column " << column;
    }
}
