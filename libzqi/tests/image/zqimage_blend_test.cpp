#include "image/zqdrawtest.h"

#include <array>

// The tests sit in the helpers' namespace: in a unity batch their names reach no other file.
namespace drawtest {

namespace {

void setSamples(ZQImage& img, int x, int y, const std::array<double, 4>& v)
{
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    uint8_t* p = img.PixelAddress(x, y);
    for (int k = 0; k < img.m_channels; ++k) {
        switch (img.m_bytesPerSample) {
        case 1: p[k] = static_cast<uint8_t>(v[static_cast<size_t>(k)]); break;
        case 2: reinterpret_cast<uint16_t*>(p)[k] = static_cast<uint16_t>(v[static_cast<size_t>(k)]); break;
        default: reinterpret_cast<float*>(p)[k] = static_cast<float>(v[static_cast<size_t>(k)]); break;
        }
    }
    img.UnlockData(ZQDataLock::ReadWrite);
}

} // namespace

// Expected samples worked out by hand from the blend rules: a = alpha * 1024 / 65280
// (0x8000 gives 514, 0x4000 gives 257); 8-bit ((c >> 8) * a + s * (1024 - a)) >> 10;
// 16-bit (c * a + s * (1024 - a)) >> 10; float grey ((1024 - a) * s + c * a) / 1024;
// four channels the over operator, rounded to the nearest sample value.
TEST(ZQImageBlend, SetTransparentFollowsTheBlendOfEachFormat)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        int colorSpace;
        std::array<double, 4> before; // raw samples in memory order
        ZQColor color;
        bool contrast;
        std::array<double, 4> after;
    } cases[] = {
        {"grey 8", ZQIDF_Gray8, 1, {100}, ZQColor(0xC800, 0, 0, 0x8000), false, {150}},
        {"RGB 8", ZQIDF_RGB8, 1, {100, 50, 0}, ZQColor(0xC800, 0x3200, 0xFF00, 0x8000), false, {150, 50, 127}},
        {"grey 16", ZQIDF_Gray16, 1, {10000}, ZQColor(50000, 0, 0, 0x4000), false, {20039}},
        {"RGB 16", ZQIDF_RGB16, 1, {10000, 0, 65535}, ZQColor(50000, 65535, 0, 0x4000), false, {20039, 16447, 49087}},
        {"grey float", ZQIDF_GrayF, 1, {1000}, ZQColor(3000, 0, 0, 0x8000), false, {2003.90625}},
        {"RGB float changes only when opaque", ZQIDF_RGBF, 1, {1, 2, 3}, ZQColor(900, 900, 900, 0x8000), false,
         {1, 2, 3}},
        {"RGBA float written when opaque", ZQIDF_RGBAF, 1, {1, 2, 3, 4}, ZQColor(5000, 6000, 7000, 0xFF00), false,
         {5000, 6000, 7000, 65280}},
        {"RGBA 8 over a clear pixel keeps the colour", ZQIDF_RGBA8, 1, {0, 0, 0, 0}, ZQColor(0xFF00, 0, 0, 0x8000),
         false, {255, 0, 0, 128}},
        {"RGBA 8 over an opaque pixel", ZQIDF_RGBA8, 1, {100, 100, 100, 255}, ZQColor(0xC800, 0, 0, 0x8000), false,
         {150, 50, 50, 255}},
        {"ARGB 16 over an opaque pixel", ZQIDF_ARGB16, 1, {0xFF00, 1000, 0, 0}, ZQColor(3000, 0, 0, 0x4000), false,
         {0xFF00, 1502, 0, 0}},
        {"RGBA 16 half over half", ZQIDF_RGBA16, 1, {40000, 0, 0, 0x7F80}, ZQColor(20000, 0, 0, 0x7F80), false,
         {26667, 0, 0, 48960}},
        {"ARGB 8 half over half", ZQIDF_ARGB8, 1, {0x80, 0xFF, 0, 0}, ZQColor(0, 0, 0xFF00, 0x8000), false,
         {192, 85, 0, 170}},
        {"alpha 0 changes nothing", ZQIDF_RGB16, 1, {1, 2, 3}, ZQColor(9, 9, 9, 0), false, {1, 2, 3}},
        {"opaque writes the colour", ZQIDF_RGB8, 1, {1, 2, 3}, ZQColor(0x1234, 0x5678, 0x9ABC, 0xFF00), false,
         {0x12, 0x56, 0x9A}},
        {"contrast on dark draws white", ZQIDF_Gray16, 1, {100}, ZQColor(0, 0, 0, 0xFF00), true, {65535}},
        {"contrast on bright draws black", ZQIDF_RGB16, 1, {60000, 60000, 60000}, ZQColor(65535, 65535, 65535), true,
         {0, 0, 0}},
        {"contrast keeps the alpha", ZQIDF_Gray16, 1, {100}, ZQColor(0, 0, 0, 0x8000), true, {32945}},
        {"beyond the scale clamps when opaque", ZQIDF_RGB16, 1, {1, 2, 3}, ZQColor(70000, -5, 100), false,
         {65535, 0, 100}},
        {"beyond the scale clamps when blended", ZQIDF_Gray16, 1, {0}, ZQColor(70000, 0, 0, 0x8000), false, {32895}},
        {"beyond the scale clamps in 8 bits", ZQIDF_RGB8, 1, {0, 0, 0}, ZQColor(70000, 70000, -300), false,
         {255, 255, 0}},
        {"YUV chroma blends around its offset", ZQIDF_RGB16, 3, {0, 32768, 32768}, ZQColor(40000, -1000, 1000, 0x8000),
         false, {20078, 32266, 33269}},
        {"YUV chroma written with its offset", ZQIDF_RGB16, 3, {0, 0, 0}, ZQColor(40000, -100, 200), false,
         {40000, 32668, 32968}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage img;
        make(img, 3, 2, c.format);
        img.m_colorSpace = c.colorSpace;
        setSamples(img, 1, 1, c.before);
        ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
        img.SetTransparent(1, 1, &c.color, true, c.contrast);
        img.UnlockData(ZQDataLock::ReadWrite);
        for (int k = 0; k < img.m_channels; ++k)
            EXPECT_EQ(sample(img, 1, 1, k), c.after[static_cast<size_t>(k)]) << "sample " << k;
        EXPECT_EQ(sample(img, 0, 1, 0), 0) << "the neighbour stays";
    }
}

TEST(ZQImageBlend, SetTransparentOffTheImage)
{
    ZQImage img;
    make(img, 3, 2, ZQIDF_RGB16);
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    const ZQColor white(65535, 65535, 65535);
    for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}})
        img.SetTransparent(x, y, &white, true, true);
    img.UnlockData(ZQDataLock::ReadWrite);
    EXPECT_TRUE(drawn(img).empty());

    ZQImage unbuffered;
    ASSERT_TRUE(unbuffered.Create(3, 2, ZQIDF_RGB16, true));
    unbuffered.SetTransparent(0, 0, &white, false, false); // no buffer yet: nothing to write to
}

// Values beyond the 16-bit scale, as a float image holds them, reach integer images
// clamped: 70000 is stored as 65535, not as its low 16 bits (4464).
TEST(ZQImageBlend, FloatValuesBeyondTheScaleClampInIntegerImages)
{
    ZQImage source;
    make(source, 6, 6, ZQIDF_RGBF);
    ASSERT_TRUE(source.FillRectangle({}, ZQColor(70000, 32768, -10)));
    for (ZQI_DataFormat format : {ZQIDF_RGB16, ZQIDF_Gray16, ZQIDF_RGBA16, ZQIDF_RGB8}) {
        SCOPED_TRACE(format);
        const int full = ZQI_BytesPerSample(format) == 1 ? 0xFF00 : 65535;
        ZQImage filled;
        make(filled, 6, 6, format);
        ASSERT_TRUE(filled.FillRectangle({}, ZQColor(70000, 32768, -10)));
        EXPECT_EQ(pixel(filled, 2, 2).c0, full) << "FillRectangle";

        ZQImage line;
        make(line, 6, 6, format);
        ASSERT_TRUE(line.DrawLineByMixingImages(0, 1, 5, 1, false, 1024, &source, 0, 0, 0));
        EXPECT_EQ(pixel(line, 3, 1).c0, full) << "DrawLineByMixingImages";
        if (ZQI_Channels(format) == 3) {
            EXPECT_EQ(pixel(line, 3, 1).c1, 32768);
            EXPECT_EQ(pixel(line, 3, 1).c2, 0);
        }

        ZQImage oval;
        make(oval, 6, 6, format);
        ASSERT_TRUE(oval.DrawOval(0, 0, 0, &source, 0, 0, 0, false));
        EXPECT_EQ(pixel(oval, 3, 3).c0, full) << "DrawOval";

        ZQImage circle;
        make(circle, 6, 6, format);
        ASSERT_TRUE(circle.DrawCircle(2, 2, 0, ZQColor(70000, 70000, 70000)));
        EXPECT_EQ(pixel(circle, 2, 2).c0, full) << "DrawCircle";
    }
}

} // namespace drawtest
