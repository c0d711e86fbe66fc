#include "zqimage.h"

#include "support/imagetools.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

template <typename T>
void fillImage(ZQImage& img, ZQI_DataFormat format, int width, int height, const std::vector<T>& samples)
{
    ASSERT_TRUE(testsupport::fillSamples(img, format, width, height, samples));
}

using testsupport::samplesOf;

// The raw bytes of a one-row image, whatever its sample size.
std::vector<uint8_t> bytesOf(ZQImage& img)
{
    EXPECT_TRUE(img.LockData(ZQDataLock::Read, 360000.0));
    const uint8_t* p = img.PixelAddress(0, 0);
    std::vector<uint8_t> out(p, p + img.m_width * img.m_pixelSize);
    img.UnlockData(ZQDataLock::Read);
    return out;
}

std::vector<uint16_t> ramp16(size_t n)
{
    std::vector<uint16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint16_t>(i * 1000 + 7);
    return s;
}

} // namespace

TEST(ZQImageChannel, ExtractChannel)
{
    // A grey 16-bit source keeps to the rectangle like every other source.
    ZQImage grey;
    fillImage(grey, ZQIDF_Gray16, 4, 3, ramp16(12));
    ZQImage out;
    ZQRectT<int> r(1, 1, 3, 3);
    ASSERT_TRUE(out.ExtractChannel(&grey, 0, &r, false));
    EXPECT_EQ(out.m_format, ZQIDF_Gray16);
    EXPECT_EQ(out.m_width, 2);
    EXPECT_EQ(out.m_height, 2);
    EXPECT_EQ(samplesOf<uint16_t>(out), (std::vector<uint16_t>{5007, 6007, 9007, 10007}));

    struct Case {
        ZQI_DataFormat format;
        int channel;
        bool average;
        uint16_t expected;
    };
    // One pixel (10, 20, 30, 255) in 8 bits, (1000, 2000, 3000, 4000) in 16.
    const Case cases[] = {{ZQIDF_RGBA8, 0, true, 5120},  {ZQIDF_RGBA8, 2, false, 30 * 256}, {ZQIDF_RGBA8, 3, false, 255 * 256},
                          {ZQIDF_RGB8, 1, false, 5120},  {ZQIDF_RGB16, 0, true, 2000},      {ZQIDF_RGBA16, 3, false, 4000},
                          {ZQIDF_Gray8, 0, true, 2560}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << " channel " << c.channel << " average " << c.average);
        ZQImage src;
        if (c.format == ZQIDF_RGB16 || c.format == ZQIDF_RGBA16)
            fillImage<uint16_t>(src, c.format, 1, 1, {1000, 2000, 3000, 4000});
        else
            fillImage<uint8_t>(src, c.format, 1, 1, {10, 20, 30, 255});
        ZQImage dst;
        ASSERT_TRUE(dst.ExtractChannel(&src, c.channel, nullptr, c.average));
        EXPECT_EQ(samplesOf<uint16_t>(dst)[0], c.expected);
    }
    ZQImage white;
    fillImage<uint8_t>(white, ZQIDF_RGB8, 1, 1, {255, 255, 255});
    ASSERT_TRUE(out.ExtractChannel(&white, 0, nullptr, true));
    EXPECT_EQ(samplesOf<uint16_t>(out)[0], 65280);

    // Float and alpha-first sources fail and leave this image empty; an empty source
    // leaves it as it was.
    ZQImage fl, argb, none;
    ASSERT_TRUE(fl.Create(2, 2, ZQIDF_RGBF, true));
    ASSERT_TRUE(argb.Create(2, 2, ZQIDF_ARGB8, true));
    EXPECT_FALSE(out.ExtractChannel(&fl, 0, nullptr, false));
    EXPECT_TRUE(out.IsEmpty());
    ASSERT_TRUE(out.ExtractChannel(&white, 0, nullptr, true));
    EXPECT_FALSE(out.ExtractChannel(&argb, 0, nullptr, false));
    EXPECT_TRUE(out.IsEmpty());
    ASSERT_TRUE(out.ExtractChannel(&white, 0, nullptr, true));
    EXPECT_TRUE(out.ExtractChannel(&none, 0, nullptr, false));
    EXPECT_EQ(out.m_width, 1);
    EXPECT_FALSE(white.IsReadLocked());
    EXPECT_FALSE(out.IsWriteLocked());

    // A larger picture over several workers: every row from its own source row.
    std::vector<uint16_t> big(3 * 301 * 77);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    ZQImage src16;
    fillImage(src16, ZQIDF_RGB16, 301, 77, big);
    ZQRectT<int> inner(3, 5, 300, 70);
    ASSERT_TRUE(out.ExtractChannel(&src16, 1, &inner, false));
    const std::vector<uint16_t> got = samplesOf<uint16_t>(out);
    for (int y = 0; y < inner.Height(); ++y)
        for (int x = 0; x < inner.Width(); ++x)
            ASSERT_EQ(got[static_cast<size_t>(y * inner.Width() + x)],
                      big[static_cast<size_t>(((y + 5) * 301 + x + 3) * 3 + 1)]);
}

TEST(ZQImageChannel, LoadChannelAndSwap)
{
    // 16 into 8 bits keeps the high byte, 8 into 16 bits moves it up; the other channels
    // stay.
    ZQImage grey;
    fillImage<uint16_t>(grey, ZQIDF_Gray16, 2, 1, {0x1234, 0xABCD});
    ZQImage grey8;
    fillImage<uint8_t>(grey8, ZQIDF_Gray8, 2, 1, {0x12, 0xAB});
    struct LoadCase {
        ZQI_DataFormat format;
        ZQImage* source;
        int channel;
        std::vector<uint16_t> out;
    };
    const LoadCase loads[] = {{ZQIDF_RGB8, &grey, 1, {1, 0x12, 3, 4, 0xAB, 6}},
                          {ZQIDF_RGB16, &grey8, 2, {1, 2, 0x1200, 4, 5, 0xAB00}},
                          {ZQIDF_RGB16, &grey, 0, {0x1234, 2, 3, 0xABCD, 5, 6}}};
    for (const LoadCase& c : loads) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << " channel " << c.channel);
        ZQImage img;
        if (c.format == ZQIDF_RGB8)
            fillImage<uint8_t>(img, c.format, 2, 1, {1, 2, 3, 4, 5, 6});
        else
            fillImage<uint16_t>(img, c.format, 2, 1, {1, 2, 3, 4, 5, 6});
        ASSERT_TRUE(img.LoadChannel(c.source, c.channel));
        if (c.format == ZQIDF_RGB8) {
            const std::vector<uint8_t> got = samplesOf<uint8_t>(img);
            EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.end()), c.out);
        } else {
            EXPECT_EQ(samplesOf<uint16_t>(img), c.out);
        }
        EXPECT_FALSE(img.IsWriteLocked());
        EXPECT_FALSE(c.source->IsReadLocked());
    }
    ZQImage rgb, rgb16;
    fillImage<uint8_t>(rgb, ZQIDF_RGB8, 2, 1, {1, 2, 3, 4, 5, 6});
    fillImage<uint16_t>(rgb16, ZQIDF_RGB16, 2, 1, {1, 2, 3, 4, 5, 6});

    // A target that was never locked has no buffer yet: loading provides it.
    ZQImage fresh;
    ASSERT_TRUE(fresh.Create(2, 1, ZQIDF_RGBA16, true));
    ASSERT_TRUE(fresh.LoadChannel(&grey, 3));
    EXPECT_EQ(samplesOf<uint16_t>(fresh), (std::vector<uint16_t>{0, 0, 0, 0x1234, 0, 0, 0, 0xABCD}));

    ZQImage wrongSize;
    fillImage<uint8_t>(wrongSize, ZQIDF_Gray8, 3, 1, {1, 2, 3});
    EXPECT_FALSE(rgb.LoadChannel(&wrongSize, 0));
    EXPECT_FALSE(rgb.LoadChannel(&rgb16, 0)); // not one channel
    EXPECT_FALSE(rgb.LoadChannel(&grey, 3));  // no fourth channel

    struct Case {
        ZQI_DataFormat format;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        {ZQIDF_ARGB8, {9, 1, 2, 3}, {9, 3, 2, 1}},
        {ZQIDF_RGBA8, {1, 2, 3, 9}, {3, 2, 1, 9}},
        {ZQIDF_RGB16, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
        {ZQIDF_RGBF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format);
        ZQImage img;
        ASSERT_TRUE(img.Create(1, 1, c.format, true));
        ASSERT_TRUE(img.LockData(ZQDataLock::Write, 1000));
        std::copy(c.in.begin(), c.in.end(), img.PixelAddress(0, 0));
        img.UnlockData(ZQDataLock::Write);
        ASSERT_TRUE(img.BRGtoRGB());
        EXPECT_EQ(bytesOf(img), c.out);
    }
    ZQImage g;
    fillImage<uint8_t>(g, ZQIDF_Gray8, 1, 1, {5});
    EXPECT_FALSE(g.BRGtoRGB());
}

TEST(ZQImageChannel, ReplaceColors)
{
    const ZQColor red(0xFF00, 0, 0), green(0, 0xFF00, 0), blue(0, 0, 0xFF00), grey(0x8000, 0x8000, 0x8000);
    ZQImage img;
    // red, green, grey, and a transparent red
    fillImage<uint8_t>(img, ZQIDF_RGBA8, 4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 128, 128, 128, 255, 255, 0, 0, 0});
    {
        const ZQColor from[] = {red, green};
        const ZQColor to[] = {green, blue};
        int tolerances[] = {0, 0};
        ASSERT_TRUE(img.ReplaceColors(2, from, to, tolerances));
    }
    EXPECT_EQ(samplesOf<uint8_t>(img),
              (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 128, 128, 128, 255, 255, 0, 0, 0}));
    {
        const ZQColor from[] = {grey};
        const ZQColor to[] = {grey};
        int tolerances[] = {0};
        ASSERT_TRUE(img.ReplaceColors(1, from, to, tolerances)); // exactly grey becomes transparent
    }
    EXPECT_EQ(samplesOf<uint8_t>(img)[11], 0);
    EXPECT_EQ(samplesOf<uint8_t>(img)[8], 128);

    // Hue mode: colours near the hue of red turn toward green; others stay.
    ZQImage hues;
    fillImage<uint16_t>(hues, ZQIDF_RGB16, 3, 1, {60000, 8000, 8000, 8000, 8000, 60000, 30000, 30000, 30000});
    {
        const ZQColor from[] = {ZQColor(65535, 0, 0)};
        const ZQColor to[] = {ZQColor(0, 65535, 0)};
        int tolerances[] = {4};
        ASSERT_TRUE(hues.ReplaceColors(1, from, to, tolerances));
    }
    const std::vector<uint16_t> h = samplesOf<uint16_t>(hues);
    EXPECT_GT(h[1], h[0]);
    EXPECT_GT(h[1], h[2]);
    EXPECT_EQ(std::vector<uint16_t>(h.begin() + 3, h.end()),
              (std::vector<uint16_t>{8000, 8000, 60000, 30000, 30000, 30000}));
}

TEST(ZQImageChannel, NoiseAndVisibleRectangle)
{
    std::vector<uint8_t> s(10 * 4 * 3, 100);
    s[(0 * 10 + 8) * 3] = 104;  // (8, 0)
    s[(1 * 10 + 9) * 3] = 96;   // (9, 1)
    s[(3 * 10 + 9) * 3] = 200;  // outside the 2 x 2 square
    ZQImage img;
    fillImage(img, ZQIDF_RGB8, 10, 4, s);
    ZQColor result(0, 0, 0);
    result.alpha = 77;
    ASSERT_TRUE(img.GetNoise(&result, ZQColor(25600, 25600, 25600), 8, 0, 5)); // 2 x 2 at the edge
    EXPECT_EQ(result.c0, (1024 + 1024) / 4);
    EXPECT_EQ(result.c1, 0);
    EXPECT_EQ(result.alpha, 77);
    EXPECT_FALSE(img.GetNoise(&result, ZQColor(), 0, 0, 0));
    ZQImage empty;
    EXPECT_FALSE(empty.GetNoise(&result, ZQColor(), 0, 0, 3));

    ZQImage clear;
    ASSERT_TRUE(clear.Create(10, 10, ZQIDF_RGBA8, true));
    ZQRectT<int> box;
    ASSERT_TRUE(clear.GetNonTransparentRect(ZQRectT<int>(0, 0, 10, 10), &box));
    EXPECT_EQ(box, ZQRectT<int>(10, 10, 1, 1));
    struct Case {
        ZQI_DataFormat format;
        int alphaIndex;
    };
    for (const Case c : {Case{ZQIDF_RGBA8, 3}, Case{ZQIDF_RGBA16, 3}, Case{ZQIDF_ARGB8, 0}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format);
        ZQImage img4;
        ASSERT_TRUE(img4.Create(10, 10, c.format, true));
        ASSERT_TRUE(img4.LockData(ZQDataLock::Write, 1000));
        for (auto [x, y] : {std::pair{3, 2}, std::pair{6, 7}}) {
            uint8_t* p = img4.PixelAddress(x, y);
            p[img4.m_bytesPerSample * c.alphaIndex] = 1;
            p[img4.m_bytesPerSample * (3 - c.alphaIndex)] = 200; // colour alone is not visible
        }
        img4.PixelAddress(9, 9)[img4.m_bytesPerSample * (3 - c.alphaIndex)] = 200;
        img4.UnlockData(ZQDataLock::Write);
        ASSERT_TRUE(img4.GetNonTransparentRect(ZQRectT<int>(-5, -5, 50, 50), &box));
        EXPECT_EQ(box, ZQRectT<int>(3, 2, 7, 8));
        ASSERT_TRUE(img4.GetNonTransparentRect(ZQRectT<int>(4, 0, 10, 10), &box));
        EXPECT_EQ(box, ZQRectT<int>(6, 7, 7, 8));
    }
    EXPECT_FALSE(img.GetNonTransparentRect(ZQRectT<int>(0, 0, 10, 4), &box)); // no alpha
    EXPECT_FALSE(clear.GetNonTransparentRect(ZQRectT<int>(20, 20, 30, 30), &box));
}

TEST(ZQImageChannel, Visitors)
{
    ZQImage img;
    fillImage<uint8_t>(img, ZQIDF_RGB8, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    std::vector<std::pair<int, int>> visited;
    ASSERT_TRUE(img.ForEachPixel([&](int x, int y) { visited.emplace_back(x, y); }, false));
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));

    ASSERT_TRUE(img.UpdatePixels(
        [](int x, int y, ZQColor& c) {
            if (x != 1)
                return false;
            c.c2 = 0xFF00 - 0x100 * y;
            return true;
        },
        false));
    EXPECT_EQ(samplesOf<uint8_t>(img),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 255, 7, 8, 9, 10, 11, 12, 13, 14, 254, 16, 17, 18}));

    ZQImage tall;
    ASSERT_TRUE(tall.Create(1, 10, ZQIDF_Gray8, true));
    std::vector<int> rows;
    EXPECT_FALSE(tall.ForEachLine([&](int y) { rows.push_back(y); return y != 3; }, false));
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(tall.ForEachLine([](int) { return true; }, false));

    // An exception from the visitor reaches the caller with the lock given back.
    EXPECT_THROW(tall.ForEachPixel([](int, int) { throw std::runtime_error("stop"); }, false), std::runtime_error);
    EXPECT_FALSE(tall.IsWriteLocked());
    EXPECT_FALSE(tall.IsReadLocked());
    EXPECT_THROW(tall.ForEachLine(std::function<bool(int)>(), false), std::bad_function_call);
    EXPECT_THROW(tall.UpdatePixels(std::function<bool(int, int, ZQColor&)>(), false), std::bad_function_call);
}
