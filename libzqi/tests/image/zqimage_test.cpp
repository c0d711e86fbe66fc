#include "zqimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;

// Fills an image from a function of (x, y, channel) giving a 16-bit-scale value.
template <typename F>
void fill(ZQImage& img, F value)
{
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    ZQColor c;
    for (int y = 0; y < img.m_height; ++y) {
        for (int x = 0; x < img.m_width; ++x) {
            c.c0 = value(x, y, 0);
            c.c1 = value(x, y, 1);
            c.c2 = value(x, y, 2);
            c.alpha = 0xFF00;
            img.SetByFormat<ZQIDF_None>(x, y, &c, false);
        }
    }
    img.UnlockData(ZQDataLock::ReadWrite);
}

ZQColor pixel(ZQImage& img, int x, int y)
{
    ZQColor c;
    img.LockData(ZQDataLock::Read, kLockTimeout);
    img.GetByFormat<ZQIDF_None>(x, y, &c);
    img.UnlockData(ZQDataLock::Read);
    return c;
}

uint16_t sample16(ZQImage& img, int x, int y, int channel = 0)
{
    img.LockData(ZQDataLock::Read, kLockTimeout);
    const uint16_t v = reinterpret_cast<const uint16_t*>(img.PixelAddress(x, y))[channel];
    img.UnlockData(ZQDataLock::Read);
    return v;
}

} // namespace

TEST(ZQImage, InitLaysOutDescriptions)
{
    uint8_t buffer[64] = {};
    struct Case {
        const char* name;
        int32_t pixelType, channelCode, stride;
        bool withData;
        ZQI_DataFormat format;
        ZQI_DataFormat expectFormat;
        int expectStride;
        bool wrapsBuffer;
    } cases[] = {
        {"own RGB8 buffer padded to 64", 0, 0, 0, false, ZQIDF_RGB8, ZQIDF_RGB8, 64, false},
        {"own RGBAF buffer", 0, 0, 0, false, ZQIDF_RGBAF, ZQIDF_RGBAF, 64, false},
        {"pixel type 0 ignores data", 0, 0, 0, true, ZQIDF_RGB16, ZQIDF_RGB16, 64, false},
        {"8-bit outside buffer", 2, 2, 12, true, ZQIDF_None, ZQIDF_RGB8, 12, true},
        {"bottom-up outside buffer", 10, 1, 4, true, ZQIDF_None, ZQIDF_Gray8, -4, true},
        {"mask takes width as stride", 6, 1, 40, true, ZQIDF_None, ZQIDF_Gray8, 3, true},
        {"format bits 8 to 11 ignored", 0, 0, 0, false, static_cast<ZQI_DataFormat>(0x311), ZQIDF_Gray8, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImageInfo info;
        info.width = 3;
        info.height = 2;
        info.pixelType = c.pixelType;
        info.channelCode = c.channelCode;
        info.stride = c.stride;
        info.data = c.withData ? buffer : nullptr;
        ZQImage img(info, c.format, true);
        EXPECT_EQ(img.m_format, c.expectFormat);
        EXPECT_EQ(img.m_stride, c.expectStride);
        EXPECT_EQ(img.m_ownsData, !c.wrapsBuffer);
        if (c.wrapsBuffer)
            EXPECT_EQ(img.PixelAddress(0, 1) - img.PixelAddress(0, 0), c.expectStride);
        else
            EXPECT_EQ(img.m_data, nullptr); // memory comes with the first lock
    }
    // Bottom-up: row 0 is the last row in memory.
    ZQImageInfo info;
    info.width = 3;
    info.height = 2;
    info.pixelType = 10;
    info.channelCode = 1;
    info.stride = 4;
    info.data = buffer;
    ZQImage bottomUp(info, ZQIDF_None, true);
    EXPECT_EQ(bottomUp.m_data, buffer + 4);

    ZQImage empty;
    EXPECT_TRUE(empty.Init(nullptr, ZQIDF_RGB8, true));
    EXPECT_TRUE(empty.IsEmpty());
    ZQImageInfo noData;
    noData.width = 4;
    noData.height = 4;
    EXPECT_TRUE(empty.Init(&noData, ZQIDF_RGB8, false));
    EXPECT_TRUE(empty.IsEmpty());

    // A format outside the table: described, no channels, locking gives no pixels.
    ZQImage odd;
    odd.Create(4, 4, static_cast<ZQI_DataFormat>(0x15), true);
    EXPECT_EQ(odd.m_channels, 0);
    EXPECT_TRUE(odd.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    EXPECT_EQ(odd.m_data, nullptr);
    odd.UnlockData(ZQDataLock::ReadWrite);
}

TEST(ZQImage, ForgedSizesLeaveTheImageEmpty)
{
    ZQImage img;
    img.Create(0x7FFFFFFF, 2, ZQIDF_RGBAF, true);
    EXPECT_TRUE(img.IsEmpty());
    img.Create(-5, 10, ZQIDF_RGB8, true);
    EXPECT_TRUE(img.IsEmpty());
    // An outside buffer whose rows are too short for their pixels is refused.
    uint8_t buffer[16] = {};
    ZQImageInfo info;
    info.width = 8;
    info.height = 2;
    info.pixelType = 2;
    info.channelCode = 2;
    info.stride = 8;
    info.data = buffer;
    ZQImage shortRows(info, ZQIDF_None, true);
    EXPECT_TRUE(shortRows.IsEmpty());
    // An own buffer never takes a stride that would make its rows overlap.
    for (int32_t stride : {-24, 5}) {
        ZQImageInfo own;
        own.width = 8;
        own.height = 3;
        own.stride = stride;
        ZQImage img2(own, ZQIDF_RGB8, true);
        EXPECT_GE(img2.m_stride, 24);
    }
}

TEST(ZQImage, CreateKeepsOrReinitialises)
{
    ZQImage img;
    ASSERT_TRUE(img.Create(4, 3, ZQIDF_RGB8, true));
    fill(img, [](int, int, int) { return 200 << 8; });
    EXPECT_TRUE(img.Create(4, 3, ZQIDF_Gray16, false));
    EXPECT_EQ(img.m_format, ZQIDF_RGB8);
    EXPECT_EQ(pixel(img, 1, 1).c0, 200 << 8);
    EXPECT_TRUE(img.Create(4, 3, ZQIDF_Gray16, true));
    EXPECT_EQ(img.m_format, ZQIDF_Gray16);

    ZQImage other;
    EXPECT_FALSE(other.Create(nullptr, ZQIDF_None));
    EXPECT_TRUE(other.Create(&img, ZQIDF_None));
    EXPECT_EQ(other.m_format, ZQIDF_Gray16);
    EXPECT_EQ(other.m_width, 4);
}

TEST(ZQImage, MoveImageTakesPixelsAndKeepsSourceSettings)
{
    ZQImage source;
    source.Create(3, 2, ZQIDF_RGB16, true);
    fill(source, [](int x, int, int) { return x * 1000; });
    source.m_colorSpace = 2;
    ZQImage target;
    ASSERT_TRUE(target.MoveImage(&source, true));
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(source.m_colorSpace, 2);
    EXPECT_EQ(target.m_colorSpace, 2);
    EXPECT_EQ(sample16(target, 2, 1), 2000);
}

TEST(ZQImage, SetMemAllocationPolicyKeepsPixels)
{
    ZQImage img;
    img.Create(3, 1, ZQIDF_RGB16, true);
    fill(img, [](int x, int, int c) { return x * 100 + c; });
    EXPECT_EQ(img.m_stride, 64);
    img.SetMemAllocationPolicy(true);
    EXPECT_EQ(img.m_stride, 18);
    EXPECT_EQ(sample16(img, 2, 0, 1), 201);
}

TEST(ZQImage, WriteLockWaitsForReadersUntilTimeout)
{
    ZQImage img;
    img.Create(2, 2, ZQIDF_Gray8, true);
    ASSERT_TRUE(img.LockData(ZQDataLock::Read, kLockTimeout));
    EXPECT_TRUE(img.IsReadLocked());
    EXPECT_FALSE(img.LockData(ZQDataLock::Write, 0.02));
    EXPECT_TRUE(img.LockData(ZQDataLock::Read, kLockTimeout)); // readers share
    img.UnlockData(ZQDataLock::Read);
    img.UnlockData(ZQDataLock::Read);
    EXPECT_TRUE(img.LockData(ZQDataLock::Write, kLockTimeout));
    EXPECT_TRUE(img.IsWriteLocked());
    EXPECT_FALSE(img.LockData(ZQDataLock::Read, 0.02));
    img.UnlockData(ZQDataLock::Write);
    EXPECT_EQ(img.m_syncState, 0);
}

TEST(ZQImage, LockStressManyReadersOneWriter)
{
    ZQImage img;
    img.Create(16, 16, ZQIDF_Gray16, true);
    std::atomic<int> writersInside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const bool write = (i + t) % 3 == 0;
                ASSERT_TRUE(img.LockData(write ? ZQDataLock::Write : ZQDataLock::Read, kLockTimeout));
                // The pixels themselves are plain memory: the data lock is all that
                // keeps the writer's stores from the readers' loads.
                auto* sample = reinterpret_cast<uint16_t*>(img.PixelAddress(3, 3));
                if (write) {
                    if (writersInside.fetch_add(1) != 0 || img.m_readers.load() != 0)
                        overlap = true;
                    *sample = static_cast<uint16_t>(*sample + 1);
                    writersInside.fetch_sub(1);
                } else {
                    if (writersInside.load() != 0)
                        overlap = true;
                    volatile uint16_t seen = *sample;
                    (void)seen;
                }
                img.UnlockData(write ? ZQDataLock::Write : ZQDataLock::Read);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(img.m_readers.load(), 0);
    EXPECT_EQ(img.m_writers.load(), 0);
}

TEST(ZQImage, CopyImageConvertsSamples)
{
    struct Case {
        const char* name;
        ZQI_DataFormat from, to;
        float input;
        int expect; // first sample of the target, on its own scale
    } cases[] = {
        {"float beyond the scale saturates in 16 bits", ZQIDF_GrayF, ZQIDF_Gray16, 70000.f, 65535},
        {"negative float saturates at 0", ZQIDF_GrayF, ZQIDF_Gray16, -5.f, 0},
        {"float beyond the scale saturates in 8 bits", ZQIDF_GrayF, ZQIDF_Gray8, 70000.f, 255},
        {"8-bit to 16-bit", ZQIDF_Gray8, ZQIDF_Gray16, 255.f, 65280},
        {"16-bit to 8-bit", ZQIDF_Gray16, ZQIDF_Gray8, 65535.f, 255},
        {"8-bit to float", ZQIDF_Gray8, ZQIDF_GrayF, 2.f, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage src;
        src.Create(2, 2, c.from, true);
        src.LockData(ZQDataLock::ReadWrite, kLockTimeout);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                uint8_t* p = src.PixelAddress(x, y);
                if (c.from == ZQIDF_GrayF)
                    *reinterpret_cast<float*>(p) = c.input;
                else if (c.from == ZQIDF_Gray16)
                    *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(c.input);
                else
                    *p = static_cast<uint8_t>(c.input);
            }
        }
        src.UnlockData(ZQDataLock::ReadWrite);
        ZQImage dst;
        ASSERT_TRUE(dst.CopyImage(&src, c.to));
        dst.LockData(ZQDataLock::Read, kLockTimeout);
        const uint8_t* p = dst.PixelAddress(1, 1);
        int got = c.to == ZQIDF_Gray16  ? *reinterpret_cast<const uint16_t*>(p)
                  : c.to == ZQIDF_GrayF ? static_cast<int>(*reinterpret_cast<const float*>(p))
                                        : *p;
        dst.UnlockData(ZQDataLock::Read);
        EXPECT_EQ(got, c.expect);
    }

    // Different channel counts go through colours: RGB8 to grey takes channel 0.
    ZQImage rgb;
    rgb.Create(2, 1, ZQIDF_RGB8, true);
    fill(rgb, [](int, int, int c) { return (10 + c) << 8; });
    ZQImage gray;
    ASSERT_TRUE(gray.CopyImage(&rgb, ZQIDF_Gray16));
    EXPECT_EQ(sample16(gray, 0, 0), 10 << 8);

    // Between the alpha-first and alpha-last layouts of one depth every channel moves to
    // its own place: alpha leads in the copy.
    ZQImage rgba;
    rgba.Create(1, 1, ZQIDF_RGBA8, true);
    fill(rgba, [](int, int, int c) { return 0x4000; });
    ZQImage argb;
    argb.Create(1, 1, ZQIDF_ARGB8, true);
    ASSERT_TRUE(argb.CopyImage(&rgba, ZQIDF_None));
    EXPECT_EQ(argb.m_format, ZQIDF_ARGB8);
    argb.LockData(ZQDataLock::Read, kLockTimeout);
    EXPECT_EQ(argb.PixelAddress(0, 0)[0], 0xFF);
    EXPECT_EQ(argb.PixelAddress(0, 0)[1], 0x40);
    argb.UnlockData(ZQDataLock::Read);
}

TEST(ZQImage, CopyRectClipsAtEveryEdge)
{
    ZQImage src;
    src.Create(4, 4, ZQIDF_Gray8, true);
    fill(src, [](int x, int y, int) { return (y * 4 + x + 1) << 8; });
    auto at = [](ZQImage& img, int x, int y) { return pixel(img, x, y).c0 >> 8; };

    ZQImage whole;
    ASSERT_TRUE(whole.CopyRect(&src, 0, 0, 0, 0, -1, -1, false, false, true));
    EXPECT_EQ(whole.m_width, 4);
    EXPECT_EQ(at(whole, 3, 3), 16);

    ZQImage left;
    left.Create(4, 4, ZQIDF_Gray8, true);
    ASSERT_TRUE(left.CopyRect(&src, -2, 0, 0, 0, 4, 4, false, false, true));
    EXPECT_EQ(at(left, 0, 0), 3); // source column 2
    EXPECT_EQ(at(left, 1, 0), 4);
    EXPECT_EQ(at(left, 2, 0), 0);

    ZQImage shifted;
    shifted.Create(8, 4, ZQIDF_Gray8, true);
    ASSERT_TRUE(shifted.CopyRect(&src, 1, 0, -2, 0, 4, 4, false, false, true));
    EXPECT_EQ(at(shifted, 3, 0), 1); // source column 0 lands at x + 2
    EXPECT_EQ(at(shifted, 4, 0), 2);
    EXPECT_EQ(at(shifted, 5, 0), 0);

    // A fit copy of an image onto itself crops it.
    ZQImage crop;
    crop.CopyImage(&src, ZQIDF_None);
    ASSERT_TRUE(crop.CopyRect(&crop, 0, 0, ZQRectT<int>(1, 1, 3, 3), true, false, true));
    EXPECT_EQ(crop.m_width, 2);
    EXPECT_EQ(crop.m_height, 2);
    EXPECT_EQ(at(crop, 0, 0), 6);
    EXPECT_EQ(at(crop, 1, 1), 11);
}

TEST(ZQImage, CalculateDifference)
{
    ZQImage a, b;
    a.Create(3, 2, ZQIDF_Gray16, true);
    b.Create(3, 2, ZQIDF_Gray16, true);
    fill(a, [](int x, int, int) { return 1000 + x * 100; });
    fill(b, [](int, int, int) { return 1100; });

    ZQImage same;
    ASSERT_TRUE(same.CalculateDifference(a, a, 0, 0, 1, false, false));
    EXPECT_EQ(sample16(same, 2, 1), 32768);
    ZQImage sameAbs;
    ASSERT_TRUE(sameAbs.CalculateDifference(a, a, 0, 0, 1, true, false));
    EXPECT_EQ(sample16(sameAbs, 2, 1), 0);

    ZQImage signedDiff;
    ASSERT_TRUE(signedDiff.CalculateDifference(a, b, 0, 0, 2, false, false));
    EXPECT_EQ(sample16(signedDiff, 0, 0), 32768 - 200);
    EXPECT_EQ(sample16(signedDiff, 2, 0), 32768 + 200);

    // Written into a itself: |a - b| per sample.
    ASSERT_TRUE(a.CalculateDifference(a, b, 0, 0, 1, true, false));
    EXPECT_EQ(sample16(a, 0, 0), 100);
    EXPECT_EQ(sample16(a, 1, 0), 0);
    EXPECT_EQ(sample16(a, 2, 1), 100);

    ZQImage mismatch;
    ZQImage c;
    c.Create(2, 2, ZQIDF_Gray16, true);
    EXPECT_FALSE(mismatch.CalculateDifference(a, c, 0, 0, 1, true, false));

    // Colour inputs give one channel: the sum of the channel differences.
    ZQImage ca, cb;
    ca.Create(2, 1, ZQIDF_RGB8, true);
    cb.Create(2, 1, ZQIDF_RGB8, true);
    fill(ca, [](int, int, int) { return 10 << 8; });
    fill(cb, [](int, int, int c) { return (10 + c) << 8; });
    ZQImage sum;
    ASSERT_TRUE(sum.CalculateDifference(ca, cb, 0, 0, 1, true, false));
    EXPECT_EQ(sum.m_format, ZQIDF_Gray16);
    EXPECT_EQ(sample16(sum, 0, 0), 3 * 256);
}

TEST(ZQImage, ExtractChannel)
{
    ZQImage rgba;
    rgba.Create(2, 2, ZQIDF_RGBA8, true);
    fill(rgba, [](int, int, int c) { return (10 + 10 * c) << 8; });
    ZQImage gray;
    ASSERT_TRUE(gray.ExtractChannel(&rgba, -1, nullptr, true));
    EXPECT_EQ(gray.m_format, ZQIDF_Gray16);
    EXPECT_EQ(sample16(gray, 1, 1), 60 * 256 / 3);
    ZQImage green;
    ASSERT_TRUE(green.ExtractChannel(&rgba, 1, nullptr, false));
    EXPECT_EQ(sample16(green, 0, 0), 20 * 256);

    ZQImage white;
    white.Create(1, 1, ZQIDF_RGB8, true);
    fill(white, [](int, int, int) { return 255 << 8; });
    ASSERT_TRUE(gray.ExtractChannel(&white, -1, nullptr, true));
    EXPECT_EQ(sample16(gray, 0, 0), 65280);

    ZQImage floats;
    floats.Create(2, 2, ZQIDF_RGBF, true);
    ZQImage out;
    EXPECT_FALSE(out.ExtractChannel(&floats, 0, nullptr, true));
    EXPECT_TRUE(out.IsEmpty());

    ZQImage empty;
    EXPECT_TRUE(gray.ExtractChannel(&empty, 0, nullptr, true));
    EXPECT_EQ(gray.m_width, 1); // unchanged

    ZQRectT<int> outside(0, 0, 5, 5);
    EXPECT_FALSE(out.ExtractChannel(&rgba, 0, &outside, false));
    EXPECT_FALSE(out.ExtractChannel(&rgba, 4, nullptr, false));
}

TEST(ZQImage, BlurSmoothsAndKeepsFlatAreas)
{
    ZQImage flat;
    flat.Create(20, 10, ZQIDF_Gray16, true);
    fill(flat, [](int, int, int) { return 30000; });
    ZQImage blurred;
    ASSERT_TRUE(blurred.Blur(&flat, -3.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
    EXPECT_EQ(sample16(blurred, 10, 5), 30000);

    // An 8-bit edge becomes 16-bit and spreads to both sides.
    ZQImage edge;
    edge.Create(20, 4, ZQIDF_Gray8, true);
    fill(edge, [](int x, int, int) { return x < 10 ? 0 : 200 << 8; });
    ASSERT_TRUE(edge.Blur(nullptr, -2.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
    EXPECT_EQ(edge.m_format, ZQIDF_Gray16);
    const int before = sample16(edge, 9, 2);
    const int after = sample16(edge, 10, 2);
    EXPECT_GT(before, 0);
    EXPECT_LT(after, 200 << 8);
    EXPECT_LT(before, after);
    EXPECT_EQ(sample16(edge, 0, 2) < 500, true);

    ZQImage empty;
    EXPECT_FALSE(empty.Blur(nullptr, 1.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
}

// The focus-detail chain of the live view: grey, slight blur, difference, wide blur.
// Detail must be large along an edge and small in flat areas.
TEST(ZQImage, DetailImageGrowsWithLocalDetail)
{
    ZQImage source;
    source.Create(1000, 60, ZQIDF_RGB8, true);
    fill(source, [](int x, int y, int) { return (x >= 500 && ((x / 2 + y / 2) % 2 == 0)) ? 240 << 8 : 120 << 8; });
    auto grey = std::make_shared<ZQImage>();
    ASSERT_TRUE(grey->ExtractChannel(&source, -1, nullptr, true));
    auto detail = std::make_shared<ZQImage>();
    ASSERT_TRUE(detail->Blur(grey.get(), 0.1f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
    ASSERT_TRUE(detail->CalculateDifference(*detail, *grey, 0, 0, 1, true, false));
    ASSERT_TRUE(detail->Blur(nullptr, 2.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr));
    EXPECT_EQ(detail->m_format, ZQIDF_Gray16);
    EXPECT_EQ(detail->m_width, 1000);
    EXPECT_LT(sample16(*detail, 100, 30), 128);
    EXPECT_GT(sample16(*detail, 800, 30), 1500);
}

TEST(ZQImage, DrawStretchesWithNearestNeighbour)
{
    // The raw live-view frame: R stored rows stretched to H rows by 96/85.
    const int w = 4, r = 85, h = 96;
    ZQImage temp;
    temp.Create(w, r, ZQIDF_RGB8, true);
    fill(temp, [](int, int y, int) { return y << 8; });
    ZQImage result;
    result.Create(w, h, ZQIDF_RGB8, true);
    ASSERT_TRUE(result.Draw(&temp, nullptr, 0.0, 0.0, 1.0, 96.0 / 85.0, 1.0, itNearestNeighbour, ZQTM_OpaqueSource,
                            nullptr));
    for (int y = 0; y < h; ++y) {
        const int expect = static_cast<int>((y + 0.5) * 85.0 / 96.0);
        ASSERT_EQ(pixel(result, 2, y).c0 >> 8, expect) << "row " << y;
    }
    EXPECT_EQ(pixel(result, 0, h - 1).c0 >> 8, 84);

    EXPECT_FALSE(result.Draw(&temp, nullptr, 0, 0, 0.0, 1.0, 1.0, itNearestNeighbour, 0, nullptr));
    EXPECT_FALSE(result.Draw(&temp, nullptr, 0, 0, 1.0 / 0.0, 1.0, 1.0, itNearestNeighbour, 0, nullptr));

    // Bilinear halves: a 2x2 block of 0 and 200 averages near 100.
    ZQImage checker;
    checker.Create(4, 4, ZQIDF_Gray8, true);
    fill(checker, [](int x, int, int) { return x % 2 ? 200 << 8 : 0; });
    ZQImage half;
    half.Create(2, 2, ZQIDF_Gray8, true);
    ZQRectT<int> drawn;
    ASSERT_TRUE(half.Draw(&checker, &drawn, 0, 0, -1, -1, 1.0, itBilinear, 0, nullptr));
    EXPECT_EQ(drawn, ZQRectT<int>(0, 0, 2, 2));
    EXPECT_NEAR(pixel(half, 0, 0).c0 >> 8, 100, 1);
}

TEST(ZQImage, ChecksumFollowsContent)
{
    ZQImage a;
    a.Create(10, 10, ZQIDF_RGB8, true);
    fill(a, [](int x, int, int) { return x << 8; });
    ZQImage b;
    b.Create(10, 10, ZQIDF_RGB8, true);
    EXPECT_EQ(a.GetImageCRC(0), b.GetImageCRC(0));
    EXPECT_NE(a.GetImageCRC(100), b.GetImageCRC(100));
}

TEST(ZQImage, DescriptionsChooseFormats)
{
    alignas(16) uint8_t buffer[256] = {};
    struct Case {
        int32_t pixelType, channelCode;
        ZQI_DataFormat expect; // ZQIDF_None: the image stays empty
    } cases[] = {
        {2, 1, ZQIDF_Gray8},   {2, 3, ZQIDF_RGBA8},   {2, 4, ZQIDF_ARGB8},   {10, 2, ZQIDF_RGB8},
        {3, 1, ZQIDF_Gray16},  {3, 2, ZQIDF_RGB16},   {3, 4, ZQIDF_ARGB16},  {13, 2, ZQIDF_RGBF},
        {13, 3, ZQIDF_RGBAF},  {13, 4, ZQIDF_RGBAF},  {6, 1, ZQIDF_Gray8},   {6, 2, ZQIDF_None},
        {2, 0, ZQIDF_None},    {2, 5, ZQIDF_None},    {2, -1, ZQIDF_None},   {7, 1, ZQIDF_None},
    };
    for (const Case& c : cases) {
        ZQImageInfo info;
        info.width = 2;
        info.height = 2;
        info.pixelType = c.pixelType;
        info.channelCode = c.channelCode;
        info.data = buffer;
        ZQImage image(info, ZQIDF_None, true);
        EXPECT_EQ(image.m_format, c.expect) << c.pixelType << "/" << c.channelCode;
        EXPECT_EQ(image.IsEmpty(), c.expect == ZQIDF_None) << c.pixelType << "/" << c.channelCode;
        if (c.expect != ZQIDF_None) {
            // Bottom-up: row 0 is the second row in memory.
            EXPECT_EQ(image.m_data, c.pixelType == 10 ? buffer - image.m_stride : buffer);
            EXPECT_EQ(image.m_syncState, 0) << "an outside buffer is the current copy";
            EXPECT_EQ(image.m_colorSpace, ZQICS_RGB);
        }
    }
}

TEST(ZQImage, InfoRecordsFromBuffers)
{
    uint8_t pixels[16] = {};
    struct Case {
        int width, stride, channels;
        bool ok;
        int32_t channelCode;
    } cases[] = {
        {4, 4, 1, true, 1},  {4, 12, 3, true, 2}, {4, 16, 4, true, 3}, {4, 16, 2, true, 0},
        {4, 8, 0, true, 1},  {4, 24, 0, true, 2}, {4, 32, 0, true, 3}, {4, 20, 0, false, 0},
        {4, 40, 0, false, 0}, {0, 3, 0, true, 2},
    };
    for (const Case& c : cases) {
        ZQImageInfo info;
        info.reserved1 = 11;
        info.reserved2 = 22;
        EXPECT_EQ(ZQImageInfo_InitWithData(&info, c.width, 5, c.stride, 1, c.channels, false, pixels, 3), c.ok)
            << c.width << " wide, stride " << c.stride << ", " << c.channels << " channels";
        if (!c.ok)
            continue;
        EXPECT_EQ(info.size, 52u);
        EXPECT_EQ(info.channelCode, c.channelCode);
        EXPECT_EQ(info.deleteData, 1);
        EXPECT_EQ(info.pixelType, 0);
        EXPECT_EQ(info.reserved1, 11u);
        EXPECT_EQ(info.reserved2, 22);
    }
    ZQImageInfo none;
    none.width = 9;
    EXPECT_TRUE(ZQImageInfo_InitWithData(&none, 4, 4, 4, 1, 1, false, nullptr, 0));
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.size, 52u);

    ZQImageInfo mask;
    ASSERT_TRUE(ZQImageInfo_InitWithAlpha(&mask, pixels, 4, 3));
    EXPECT_EQ(mask.pixelType, 6);
    EXPECT_EQ(mask.channelCode, 1);
    EXPECT_EQ(mask.stride, 0);
    EXPECT_TRUE(mask.data == pixels);

    // A bottom-up image describes its lowest row with a positive stride.
    ZQImageInfo wrap;
    wrap.width = 3;
    wrap.height = 2;
    wrap.stride = 4;
    wrap.pixelType = 10;
    wrap.channelCode = 1;
    wrap.data = pixels;
    ZQImage bottomUp(wrap, ZQIDF_None, true);
    ZQImageInfo described;
    ASSERT_TRUE(bottomUp.FillInfo(&described));
    EXPECT_TRUE(described.data == pixels);
    EXPECT_EQ(described.stride, 4);
    EXPECT_EQ(described.channelCode, 1);
}

TEST(ZQImage, FormatArithmetic)
{
    struct Case {
        ZQI_DataFormat got, expect;
    } cases[] = {
        {ZQImage::ConvertDataFormat(ZQIDF_RGB8, 16, 0), ZQIDF_RGB16},
        {ZQImage::ConvertDataFormat(ZQIDF_RGB8, 0, 4), ZQIDF_RGBA8},
        {ZQImage::ConvertDataFormat(ZQIDF_ARGB8, 16, 0), ZQIDF_ARGB16},
        {ZQImage::ConvertDataFormat(ZQIDF_RGBA16, 32, 1), ZQIDF_GrayF},
        {ZQImage::ConvertDataFormat(static_cast<ZQI_DataFormat>(0x313), 8, 1), static_cast<ZQI_DataFormat>(0x311)},
        {ZQImage::ConvertDataFormat(ZQIDF_Gray16, 0, 0), ZQIDF_Gray16},
        {ZQImage::IncreaseBitDepth(ZQIDF_RGB8, 16), ZQIDF_RGB16},
        {ZQImage::IncreaseBitDepth(ZQIDF_RGB8, 32), ZQIDF_RGBF},
        {ZQImage::IncreaseBitDepth(ZQIDF_RGBF, 16), ZQIDF_RGBF},
        {ZQImage::IncreaseBitDepth(ZQIDF_Gray16, 8), ZQIDF_Gray16},
        {ZQImage::IncreaseBitDepth(ZQIDF_ARGB8, 16), ZQIDF_ARGB16},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].got, cases[i].expect) << "case " << i;
}

TEST(ZQImage, LockBookkeepingAndLifeCycle)
{
    ZQImage image;
    image.Create(4, 4, ZQIDF_RGBA8, true);
    EXPECT_EQ(image.m_syncState, 2);
    ASSERT_TRUE(image.LockData(ZQDataLock::Write, kLockTimeout));
    image.UnlockData(ZQDataLock::Write);
    EXPECT_EQ(image.m_syncState, 0) << "the CPU copy is newer";
    ASSERT_TRUE(image.LockData(ZQDataLock::Gpu | ZQDataLock::Write, kLockTimeout));
    image.UnlockData(ZQDataLock::Gpu | ZQDataLock::Write);
    EXPECT_EQ(image.m_syncState, 1) << "a GPU writer marks its copy newer";
    ASSERT_TRUE(image.LockData(ZQDataLock::Read, kLockTimeout));
    EXPECT_EQ(image.m_syncState, 2) << "a CPU reader brings the copies in step";
    image.UnlockData(ZQDataLock::Read);
    EXPECT_TRUE(image.UpdateGPUCopy(false));
    EXPECT_TRUE(image.UpdateCPUCopy());

    // An unlock without its lock leaves the counts alone.
    EXPECT_FALSE(image.UnlockData(ZQDataLock::Read));
    EXPECT_FALSE(image.UnlockData(ZQDataLock::Write));
    EXPECT_EQ(image.m_readers.load(), 0);
    EXPECT_EQ(image.m_writers.load(), 0);
    ASSERT_TRUE(image.LockData(ZQDataLock::Write, 0.5)) << "the image can still be written";
    image.UnlockData(ZQDataLock::Write);

    // An outside buffer given with deleteData is deleted by the image (the leak check sees it).
    ZQImageInfo info;
    info.width = 2;
    info.height = 2;
    info.pixelType = 2;
    info.channelCode = 1;
    info.data = new uint8_t[16]();
    info.deleteData = 1;
    ZQImage owner(info, ZQIDF_None, true);
    EXPECT_TRUE(owner.Done());
    EXPECT_TRUE(owner.IsEmpty());
    EXPECT_TRUE(owner.Done()) << "done on an empty image does nothing";
}

// The lock is chosen by named flags: a call with the old positional booleans (cpu, read,
// write, gpu) no longer compiles, so no caller can swap two of them unseen.
template <class Image>
concept LocksWithPositionalFlags = requires(Image& image) { image.LockData(true, true, false, false, 1.0); };
template <class Image>
concept LocksWithOneBool = requires(Image& image) { image.LockData(true, 1.0); };
static_assert(!LocksWithPositionalFlags<ZQImage> && !LocksWithOneBool<ZQImage>);

TEST(ZQImage, LockFlagsCountWhatTheyName)
{
    struct Case {
        const char* name;
        ZQDataLock lock;
        int readers;
        int writers;
        bool buffered; // the lock gives a fresh image its buffer
    };
    const Case cases[] = {
        {"none", ZQDataLock::None, 0, 0, true},
        {"read", ZQDataLock::Read, 1, 0, true},
        {"write", ZQDataLock::Write, 0, 1, true},
        {"read and write", ZQDataLock::ReadWrite, 1, 1, true},
        {"read and write spelled apart", ZQDataLock::Read | ZQDataLock::Write, 1, 1, true},
        {"GPU read", ZQDataLock::Gpu | ZQDataLock::Read, 1, 0, false},
        {"GPU read with sync", ZQDataLock::Gpu | ZQDataLock::Read | ZQDataLock::GpuSync, 1, 0, false},
        {"GPU write", ZQDataLock::Gpu | ZQDataLock::Write, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage image;
        image.Create(4, 4, ZQIDF_Gray8, true);
        ASSERT_EQ(image.m_data, nullptr);
        ASSERT_TRUE(image.LockData(c.lock, kLockTimeout));
        EXPECT_EQ(image.m_readers.load(), c.readers);
        EXPECT_EQ(image.m_writers.load(), c.writers);
        EXPECT_EQ(image.m_data != nullptr, c.buffered);
        // A writer shuts out everyone; a reader shuts out writers only.
        EXPECT_EQ(image.LockData(ZQDataLock::Read, 0.0), c.writers == 0);
        if (c.writers == 0)
            image.UnlockData(ZQDataLock::Read);
        EXPECT_EQ(image.LockData(ZQDataLock::Write, 0.0), c.readers == 0 && c.writers == 0);
        if (c.readers == 0 && c.writers == 0)
            image.UnlockData(ZQDataLock::Write);
        EXPECT_TRUE(image.UnlockData(c.lock));
        EXPECT_EQ(image.m_readers.load(), 0);
        EXPECT_EQ(image.m_writers.load(), 0);
    }
}
