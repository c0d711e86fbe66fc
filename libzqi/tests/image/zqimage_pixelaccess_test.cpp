#include "zqimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr double kAccessTimeout = 360000.0;

// Raw bytes of pixel (0, 0).
std::vector<uint8_t> rawPixel(ZQImage& img)
{
    img.LockData(ZQDataLock::Read, kAccessTimeout);
    std::vector<uint8_t> bytes(img.PixelAddress(0, 0), img.PixelAddress(0, 0) + img.m_pixelSize);
    img.UnlockData(ZQDataLock::Read);
    return bytes;
}

void putRaw(ZQImage& img, const void* bytes)
{
    img.LockData(ZQDataLock::Write, kAccessTimeout);
    std::memcpy(img.PixelAddress(0, 0), bytes, img.m_pixelSize);
    img.UnlockData(ZQDataLock::Write);
}

template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

} // namespace

// Writing a colour stores exactly these bytes, unclamped; reading them gives the colour
// on the 16-bit scale.
TEST(ZQImagePixelAccess, StoresAndReadsByFormat)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        int32_t colorSpace;
        ZQColor written;
        std::vector<uint8_t> stored;
        ZQColor read; // with the image's colour space
    };
    const Case cases[] = {
        {"8-bit 255", ZQIDF_Gray8, ZQICS_RGB, ZQColor(65280, 0, 0), {255}, ZQColor(65280, 65280, 65280)},
        {"8-bit 65535", ZQIDF_Gray8, ZQICS_RGB, ZQColor(65535, 0, 0), {255}, ZQColor(65280, 65280, 65280)},
        {"8-bit 65536 wraps", ZQIDF_Gray8, ZQICS_RGB, ZQColor(65536, 0, 0), {0}, ZQColor(0, 0, 0)},
        {"8-bit -1", ZQIDF_Gray8, ZQICS_RGB, ZQColor(-1, 0, 0), {255}, ZQColor(65280, 65280, 65280)},
        {"16-bit 70000", ZQIDF_Gray16, ZQICS_RGB, ZQColor(70000, 0, 0), bytesOf<uint16_t>({4464}),
         ZQColor(4464, 4464, 4464)},
        {"float 70000", ZQIDF_GrayF, ZQICS_RGB, ZQColor(70000, 0, 0), bytesOf<float>({70000.f}),
         ZQColor(70000, 70000, 70000)},
        {"RGB16 alpha reads 0xFF00", ZQIDF_RGB16, ZQICS_RGB, ZQColor(1, 2, 3, 5), bytesOf<uint16_t>({1, 2, 3}),
         ZQColor(1, 2, 3, 0xFF00)},
        {"ARGB8 alpha first", ZQIDF_ARGB8, ZQICS_RGB, ZQColor(0x1000, 0x2000, 0x3000, 0x8000),
         {0x80, 0x10, 0x20, 0x30}, ZQColor(0x1000, 0x2000, 0x3000, 0x8000)},
        {"ARGB16 alpha first", ZQIDF_ARGB16, ZQICS_RGB, ZQColor(1, 2, 3, 4), bytesOf<uint16_t>({4, 1, 2, 3}),
         ZQColor(1, 2, 3, 4)},
        {"RGBAF alpha last", ZQIDF_RGBAF, ZQICS_RGB, ZQColor(1, 2, 3, 4), bytesOf<float>({1.f, 2.f, 3.f, 4.f}),
         ZQColor(1, 2, 3, 4)},
        {"YUV chroma offset", ZQIDF_RGB16, 3, ZQColor(40000, -100, 200), bytesOf<uint16_t>({40000, 32668, 32968}),
         ZQColor(40000, -100, 200)},
    };
    for (const Case& c : cases) {
        ZQImage img;
        ASSERT_TRUE(img.Create(2, 1, c.format, true));
        img.m_colorSpace = c.colorSpace;
        ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kAccessTimeout));
        img.SetByFormat<ZQIDF_None>(0, 0, &c.written, true);
        ZQColor got(-7, -7, -7, -7);
        img.GetByFormat<ZQIDF_None>(0, 0, &got);
        img.UnlockData(ZQDataLock::ReadWrite);
        EXPECT_EQ(rawPixel(img), c.stored) << c.name;
        EXPECT_EQ(got.colorSpace, c.colorSpace) << c.name;
        EXPECT_EQ(got.c0, c.read.c0) << c.name;
        EXPECT_EQ(got.c1, c.read.c1) << c.name;
        EXPECT_EQ(got.c2, c.read.c2) << c.name;
        EXPECT_EQ(got.alpha, c.read.alpha) << c.name;
    }
}

TEST(ZQImagePixelAccess, FloatTruncatesBoundsAndUnknownFormats)
{
    ZQImage f;
    ASSERT_TRUE(f.Create(1, 1, ZQIDF_RGBF, true));
    const std::vector<uint8_t> fraction = bytesOf<float>({1.9f, -0.5f, 2.5f});
    putRaw(f, fraction.data());
    ZQColor c;
    f.LockData(ZQDataLock::Read, kAccessTimeout);
    f.GetByFormat<ZQIDF_None>(0, 0, &c);
    f.UnlockData(ZQDataLock::Read);
    EXPECT_EQ(c.c0, 1);
    EXPECT_EQ(c.c1, 0);
    EXPECT_EQ(c.c2, 2);

    // Out of bounds with the check on: nothing written.
    ZQImage g;
    ASSERT_TRUE(g.Create(2, 2, ZQIDF_RGB8, true));
    const ZQColor white(65280, 65280, 65280);
    g.LockData(ZQDataLock::ReadWrite, kAccessTimeout);
    for (const auto& [x, y] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{-1, 0}, std::pair{0, -1}})
        g.SetByFormat<ZQIDF_None>(x, y, &white, true);
    g.UnlockData(ZQDataLock::ReadWrite);
    EXPECT_EQ(rawPixel(g), (std::vector<uint8_t>{0, 0, 0}));

    // A format outside the table leaves the channels, presets alpha and still moves the
    // chroma of a YUV colour space.
    ZQImage odd;
    ASSERT_TRUE(odd.Create(1, 1, ZQIDF_RGB8, true));
    odd.LockData(ZQDataLock::ReadWrite, kAccessTimeout);
    odd.m_format = static_cast<ZQI_DataFormat>(0x99);
    odd.m_colorSpace = 4;
    ZQColor keep(11, 40000, 50000, 3);
    odd.GetByFormat<ZQIDF_None>(0, 0, &keep);
    odd.SetByFormat<ZQIDF_None>(0, 0, &white, false);
    odd.m_format = ZQIDF_RGB8;
    odd.UnlockData(ZQDataLock::ReadWrite);
    EXPECT_EQ(keep.c0, 11);
    EXPECT_EQ(keep.c1, 40000 - 32768);
    EXPECT_EQ(keep.c2, 50000 - 32768);
    EXPECT_EQ(keep.alpha, 0xFF00);
    EXPECT_EQ(keep.colorSpace, 4);
    EXPECT_EQ(rawPixel(odd), (std::vector<uint8_t>{0, 0, 0}));
}
