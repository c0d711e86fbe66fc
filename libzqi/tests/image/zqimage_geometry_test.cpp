#include "zqimage.h"

#include "zqimage_photo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

// The tests share the photo helpers by living in their namespace.
namespace photo {

// Flips, transposition, rotations and crops of a real photograph, exact against both
// ImageMagick and libvips. The odd-height copy (70 x 45) has a middle row that the half
// turn must turn too.
TEST_F(ZQImageOnPhoto, TransformsMatchImageMagickAndVips)
{
    ZQImage odd;
    ASSERT_TRUE(odd.CopyRect(&source, 0, 0, 0, 0, 70, 45, false, false, false));
    const std::string oddPath = writePpm(odd, dir.path("odd.ppm"));
    struct Case {
        const char* name;
        bool oddHeight;
        bool (*apply)(ZQImage&);
        const char* magick; // ImageMagick options
        const char* vips;   // libvips command line: %1$s input, %2$s output, %3$s a scratch file
    };
    const Case cases[] = {
        {"flip vertically", false, [](ZQImage& i) { return i.FlipVertically(); }, "-flip", "flip %1$s %2$s vertical"},
        {"flip horizontally", false, [](ZQImage& i) { return i.FlipHorizontally(); }, "-flop",
         "flip %1$s %2$s horizontal"},
        {"transpose", false, [](ZQImage& i) { return i.Flip45(); }, "-transpose",
         "rot %1$s %3$s d90 && vips flip %3$s %2$s horizontal"},
        {"rotate clockwise", false, [](ZQImage& i) { return i.Rotate90(true); }, "-rotate 90", "rot %1$s %2$s d90"},
        {"rotate counter-clockwise", false, [](ZQImage& i) { return i.Rotate90(false); }, "-rotate 270",
         "rot %1$s %2$s d270"},
        {"half turn", false, [](ZQImage& i) { return i.Rotate180(); }, "-rotate 180", "rot %1$s %2$s d180"},
        {"half turn, odd height", true, [](ZQImage& i) { return i.Rotate180(); }, "-rotate 180", "rot %1$s %2$s d180"},
        {"crop", false, [](ZQImage& i) { return i.Crop(ZQRectT<int>(5, 7, 35, 27)); }, "-crop 30x20+5+7 +repage",
         "crop %1$s %2$s 5 7 30 20"},
        {"crop, odd height", true, [](ZQImage& i) { return i.Crop(ZQRectT<int>(1, 0, 70, 45)); },
         "-crop 69x45+1+0 +repage", "crop %1$s %2$s 1 0 69 45"},
    };
    for (const Case& c : cases) {
        const std::string in = c.oddHeight ? oddPath : rosePath;
        ZQImage img;
        ASSERT_TRUE(img.CopyImage(c.oddHeight ? &odd : &source, ZQIDF_None));
        ASSERT_TRUE(c.apply(img)) << c.name;
        const Pnm magick = runPnm("convert '" + in + "' " + c.magick + " -depth 8 ppm:-");
        EXPECT_EQ(maxDifference(img, magick), 0) << c.name << " against ImageMagick";
        {
            const std::string out = dir.path("vips.ppm");
            char args[1024];
            std::snprintf(args, sizeof(args), c.vips, ("'" + in + "'").c_str(), ("'" + out + "'").c_str(),
                          ("'" + dir.path("scratch.v") + "'").c_str());
            ASSERT_TRUE(testsupport::run(std::string("vips ") + args)) << c.name;
            Pnm vips;
            ASSERT_TRUE(testsupport::readPnm(testsupport::readFile(out), vips)) << c.name;
            EXPECT_EQ(maxDifference(img, vips), 0) << c.name << " against libvips";
        }
    }
}

// Every layout and pixel size turns the same way: a 3 x 2 image whose pixels are
// numbered, in each format.
TEST(ZQImageTransform, EveryFormatTurns)
{
    for (ZQI_DataFormat f : {ZQIDF_Gray8, ZQIDF_RGB8, ZQIDF_RGBA8, ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16,
                             ZQIDF_GrayF, ZQIDF_RGBF, ZQIDF_RGBAF, ZQIDF_ARGB8, ZQIDF_ARGB16}) {
        ZQImage img;
        ASSERT_TRUE(img.Create(3, 2, f, true));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                setPixel(img, x, y, ZQColor((1 + x + 3 * y) << 8, 7 << 8, 9 << 8, (1 + x) << 8));
        // 1 2 3 / 4 5 6 clockwise is 4 1 / 5 2 / 6 3.
        ASSERT_TRUE(img.Rotate90(true));
        ASSERT_EQ(img.m_width, 2);
        ASSERT_EQ(img.m_height, 3);
        EXPECT_EQ(img.m_format, f);
        EXPECT_EQ(pixel(img, 0, 0).c0 >> 8, 4) << f;
        EXPECT_EQ(pixel(img, 1, 2).c0 >> 8, 3) << f;
        EXPECT_EQ(pixel(img, 1, 2).c1 >> 8, img.m_channels == 1 ? 3 : 7) << f;
        if (img.m_channels == 4) {
            EXPECT_EQ(pixel(img, 1, 2).alpha >> 8, 3) << f;
        }
        ASSERT_TRUE(img.Rotate90(false));
        ASSERT_TRUE(img.Rotate180());
        ASSERT_TRUE(img.FlipHorizontally());
        ASSERT_TRUE(img.FlipVertically());
        EXPECT_EQ(pixel(img, 2, 1).c0 >> 8, 6) << f << " back where it started";
        ASSERT_TRUE(img.Flip45());
        EXPECT_EQ(pixel(img, 1, 2).c0 >> 8, 6) << f;
    }
    ZQImage empty;
    EXPECT_FALSE(empty.FlipVertically());
    EXPECT_TRUE(empty.FlipHorizontally());
}

// The faults that the copy, difference and alpha operations must not have.
TEST(ZQImageTransform, MendedCases)
{
    // An RGBA8 copy into ARGB8 puts every channel in its own place, and back.
    ZQImage rgba, argb, back;
    ASSERT_TRUE(rgba.Create(1, 1, ZQIDF_RGBA8, true));
    setPixel(rgba, 0, 0, ZQColor(0x1000, 0x2000, 0x3000, 0x8000));
    ASSERT_TRUE(argb.Create(1, 1, ZQIDF_ARGB8, true));
    ASSERT_TRUE(argb.CopyImage(&rgba, ZQIDF_None));
    ASSERT_TRUE(argb.LockData(ZQDataLock::Read, kTimeout));
    EXPECT_EQ(std::vector<uint8_t>(argb.PixelAddress(0, 0), argb.PixelAddress(0, 0) + 4),
              (std::vector<uint8_t>{0x80, 0x10, 0x20, 0x30}));
    argb.UnlockData(ZQDataLock::Read);
    ASSERT_TRUE(back.CopyImage(&argb, ZQIDF_RGBA8));
    EXPECT_TRUE(back.HasTheSameContent(&rgba));

    // RemoveAlpha gives a format of the table, with the colour channels kept.
    struct AlphaCase {
        ZQI_DataFormat from, expect;
    };
    for (const AlphaCase& c : {AlphaCase{ZQIDF_ARGB8, ZQIDF_RGB8}, AlphaCase{ZQIDF_ARGB16, ZQIDF_RGB16},
                               AlphaCase{ZQIDF_RGBA16, ZQIDF_RGB16}, AlphaCase{ZQIDF_RGBAF, ZQIDF_RGBF}}) {
        ZQImage img;
        ASSERT_TRUE(img.Create(2, 1, c.from, true));
        setPixel(img, 1, 0, ZQColor(0x1100, 0x2200, 0x3300, 0x4400));
        ASSERT_TRUE(img.RemoveAlpha());
        EXPECT_EQ(img.m_format, c.expect) << c.from;
        EXPECT_EQ(pixel(img, 1, 0).c0, 0x1100) << c.from;
        EXPECT_EQ(pixel(img, 1, 0).c2, 0x3300) << c.from;
        ASSERT_TRUE(img.CreateAlpha());
        EXPECT_EQ(img.m_channels, 4);
        EXPECT_EQ(pixel(img, 1, 0).alpha, 0xFF00) << c.from;
    }
    ZQImage rgb16;
    ASSERT_TRUE(rgb16.Create(1, 1, ZQIDF_RGB16, true));
    EXPECT_TRUE(rgb16.RemoveAlpha());
    EXPECT_EQ(rgb16.m_format, ZQIDF_RGB16);

    // A format change that cannot be made keeps the pixels.
    setPixel(rgb16, 0, 0, ZQColor(5, 6, 7));
    EXPECT_FALSE(rgb16.ConvertToDataFormat(static_cast<ZQI_DataFormat>(0x99)));
    EXPECT_EQ(rgb16.m_format, ZQIDF_RGB16);
    EXPECT_EQ(pixel(rgb16, 0, 0).c1, 6);

    // A difference over a rectangle reaching past a and shifted stays inside its output
    // and inside b (AddressSanitizer watches the reads and writes).
    ZQImage a, b, diff;
    ASSERT_TRUE(a.Create(8, 6, ZQIDF_RGB16, true));
    ASSERT_TRUE(b.Create(8, 6, ZQIDF_RGB16, true));
    setPixel(a, 7, 5, ZQColor(1000, 1000, 1000));
    ASSERT_TRUE(diff.CalculateDifferenceEx(a, b, ZQRectT<int>(2, 1, 20, 20), 3, 2, 1, false, false, nullptr));
    EXPECT_EQ(diff.m_width, 8);
    EXPECT_EQ(diff.m_height, 6);
    EXPECT_EQ(pixel(diff, 7, 5).c0, 3 * 1000) << "summed over the three channels";
    EXPECT_EQ(pixel(diff, 1, 1).c0, 0) << "outside the rectangle stays black";
    ZQImage small;
    ASSERT_TRUE(small.Create(4, 4, ZQIDF_RGB16, true));
    EXPECT_FALSE(small.CalculateDifferenceEx(a, b, ZQRectT<int>(), 0, 0, 1, false, false, nullptr));

    // AddDifference takes the locks of a writer: on images whose pixels were never
    // provided, the lock provides them instead of the sum writing through no buffer.
    ZQImage target, signedDiff;
    ASSERT_TRUE(target.Create(3, 2, ZQIDF_Gray16, true));
    ASSERT_TRUE(signedDiff.Create(3, 2, ZQIDF_Gray16, true));
    ASSERT_TRUE(target.AddDifference(&signedDiff));
    EXPECT_EQ(pixel(target, 2, 1).c0, 0);
    EXPECT_FALSE(target.IsWriteLocked());
    EXPECT_FALSE(signedDiff.IsReadLocked());
}

// Converting copies run on the worker pool in claims of rows: every row arrives once and
// converted, as on one thread.
TEST(ZQImageTransform, ConvertingCopyOnThePool)
{
    ZQImage source;
    ASSERT_TRUE(source.Create(301, 203, ZQIDF_RGBA16, true));
    ASSERT_TRUE(source.LockData(ZQDataLock::Write, kTimeout));
    for (int y = 0; y < 203; ++y)
        for (int x = 0; x < 301 * 4; ++x)
            reinterpret_cast<uint16_t*>(source.PixelAddress(0, y))[x] = static_cast<uint16_t>(x * 131 + y * 977);
    source.UnlockData(ZQDataLock::Write);
    for (ZQI_DataFormat f : {ZQIDF_RGBA8, ZQIDF_ARGB16, ZQIDF_RGB8}) {
        ZQImage pooled, single;
        single.m_disableThreads = 1;
        ASSERT_TRUE(pooled.CopyImage(&source, f));
        ASSERT_TRUE(single.Create(301, 203, f, true));
        ASSERT_TRUE(single.CopyImage(&source, ZQIDF_None));
        EXPECT_TRUE(pooled.HasTheSameContent(&single)) << f;
        const ZQColor s = pixel(source, 300, 202);
        const ZQColor d = pixel(pooled, 300, 202);
        EXPECT_EQ(d.c0 >> 8, s.c0 >> 8) << f;
        EXPECT_EQ(d.c2 >> 8, s.c2 >> 8) << f;
    }
}

TEST(ZQImageTransform, DifferenceRoundTrip)
{
    ZQImage a, b;
    ASSERT_TRUE(a.Create(5, 3, ZQIDF_RGB16, true));
    ASSERT_TRUE(b.Create(5, 3, ZQIDF_RGB16, true));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            setPixel(a, x, y, ZQColor(1000 * x + y, 60000 - 7 * x, 500));
            setPixel(b, x, y, ZQColor(900 * x, 60000, 30000 + y));
        }
    ZQImage diff;
    ASSERT_TRUE(diff.CalculateDifference(a, b, 0, 0, 1, false, false));
    ASSERT_EQ(diff.m_format, ZQIDF_Gray16);
    // A one-channel output of a three-channel source holds the summed absolute difference.
    EXPECT_EQ(pixel(diff, 4, 2).c0, (4000 + 2 - 3600) + 28 + (30002 - 500));

    ZQImage signedDiff;
    ASSERT_TRUE(signedDiff.Create(5, 3, ZQIDF_RGB16, true));
    ASSERT_TRUE(signedDiff.CalculateDifference(a, b, 0, 0, 1, false, false));
    ZQImage restored;
    ASSERT_TRUE(restored.CopyImage(&b, ZQIDF_None));
    ASSERT_TRUE(restored.AddDifference(&signedDiff));
    EXPECT_TRUE(restored.HasTheSameContent(&a));
    EXPECT_FALSE(restored.AddDifference(&diff)) << "format differs";
}

TEST(ZQImageResize, FrontEnds)
{
    int w = 300, h = 300;
    ASSERT_TRUE(ZQImage::ApplyProportions(4000, 3000, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 225);

    ZQImage big;
    ASSERT_TRUE(big.Create(4000, 3000, ZQIDF_RGB8, true));
    ZQImage thumb;
    ASSERT_TRUE(thumb.ResizeTo(&big, 300, 300, itNearestNeighbour, true, nullptr));
    EXPECT_EQ(thumb.m_width, 300);
    EXPECT_EQ(thumb.m_height, 225);

    ZQImage img;
    ASSERT_TRUE(img.Create(101, 51, ZQIDF_RGB8, true));
    setPixel(img, 100, 50, ZQColor(200 << 8, 0, 0));
    ASSERT_TRUE(img.Resize(nullptr, itBilinear, 0.5f, 0.f, nullptr));
    EXPECT_EQ(img.m_width, 50);
    EXPECT_EQ(img.m_height, 25);
    EXPECT_EQ(img.m_format, ZQIDF_RGB8);

    // Factors 1 and no source leave the image alone; a resize to nothing fails and keeps it.
    const uint32_t crc = img.GetImageCRC(10000);
    EXPECT_TRUE(img.Resize(nullptr, itBilinear, 1.f, 1.f, nullptr));
    EXPECT_FALSE(img.Resize(nullptr, itBilinear, 0.001f, 0.f, nullptr));
    EXPECT_FALSE(img.Resize(&img, itBilinear, NAN, 1.f, nullptr));
    EXPECT_EQ(img.m_width, 50);
    EXPECT_EQ(img.GetImageCRC(10000), crc);

    // In place to a target size, with the aspect kept and the alpha resampled too.
    ZQImage rgba;
    ASSERT_TRUE(rgba.Create(8, 4, ZQIDF_RGBA8, true));
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y)
            setPixel(rgba, x, y, ZQColor(100 << 8, 0, 0, 50 << 8));
    ASSERT_TRUE(rgba.ResizeTo(nullptr, 4, 4, itBilinear, true, nullptr));
    EXPECT_EQ(rgba.m_width, 4);
    EXPECT_EQ(rgba.m_height, 2);
    EXPECT_EQ(pixel(rgba, 3, 1).alpha, 50 << 8);
    EXPECT_FALSE(ZQImage().ResizeTo(nullptr, 4, 4, itBilinear, false, nullptr));

    // Crop to the whole image changes nothing; to a rectangle keeps its content.
    ZQImage crop;
    ASSERT_TRUE(crop.Create(6, 4, ZQIDF_Gray16, true));
    setPixel(crop, 4, 3, ZQColor(777, 777, 777));
    EXPECT_TRUE(crop.Crop(ZQRectT<int>(0, 0, 6, 4)));
    EXPECT_EQ(crop.m_width, 6);
    ASSERT_TRUE(crop.Crop(ZQRectT<int>(2, 1, 5, 4)));
    EXPECT_EQ(crop.m_width, 3);
    EXPECT_EQ(crop.m_height, 3);
    EXPECT_EQ(pixel(crop, 2, 2).c0, 777);
}

TEST(ZQImageResize, FillWithImage)
{
    ZQImage red;
    ASSERT_TRUE(red.Create(1, 1, ZQIDF_RGB8, true));
    setPixel(red, 0, 0, ZQColor(255 << 8, 0, 0));
    ZQImage img;
    ASSERT_TRUE(img.Create(5, 4, ZQIDF_RGB16, true));
    ASSERT_TRUE(img.FillWithImage(&red, itBilinear, 3, 3, 1, 1, 0));
    EXPECT_EQ(pixel(img, 0, 0).c0, 255 << 8);
    EXPECT_EQ(pixel(img, 4, 3).c0, 255 << 8);
    // A float pixel beyond the scale fills with the nearest value a sample holds.
    ZQImage bright;
    ASSERT_TRUE(bright.Create(1, 1, ZQIDF_RGBF, true));
    setPixel(bright, 0, 0, ZQColor(70000, -3, 1000));
    ASSERT_TRUE(img.FillWithImage(&bright, itBilinear, 0, 0, -1, -1, 0));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{4, 3}}) {
        EXPECT_EQ(pixel(img, x, y).c0, 65535);
        EXPECT_EQ(pixel(img, x, y).c1, 0);
        EXPECT_EQ(pixel(img, x, y).c2, 1000);
    }

    // A larger source is scaled into width x height at the top-left corner.
    ZQImage ramp;
    ASSERT_TRUE(ramp.Create(2, 2, ZQIDF_RGB8, true));
    for (int i = 0; i < 4; ++i)
        setPixel(ramp, i % 2, i / 2, ZQColor((10 + i) << 8, 0, 0));
    ZQImage target;
    ASSERT_TRUE(target.Create(6, 6, ZQIDF_RGB8, true));
    ASSERT_TRUE(target.FillWithImage(&ramp, itNearestNeighbour, 0, 0, 4, -1, 0));
    EXPECT_EQ(pixel(target, 1, 0).c0 >> 8, 10);
    EXPECT_EQ(pixel(target, 3, 5).c0 >> 8, 13);
    EXPECT_EQ(pixel(target, 4, 0).c0, 0);
}

TEST(ZQImageResize, BlackMargins)
{
    const auto banded = [](int height, int blackRows) {
        auto img = std::make_unique<ZQImage>();
        img->Create(8, height, ZQIDF_RGB8, true);
        for (int y = blackRows; y < height; ++y)
            for (int x = 0; x < 8; ++x)
                setPixel(*img, x, y, ZQColor(20 << 8, 20 << 8, 20 << 8));
        return img;
    };
    struct Case {
        const char* name;
        int height, blackRows;
        ZQRectT<int> expect;
    };
    const Case cases[] = {
        {"ten black rows on top", 100, 10, ZQRectT<int>(0, 10, 8, 90)},
        {"no band", 100, 0, ZQRectT<int>(0, 0, 8, 100)},
        {"three rows", 3, 1, ZQRectT<int>(0, 0, 8, 3)},
        {"no bright pair in the top quarter", 100, 30, ZQRectT<int>(0, 0, 8, 100)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(banded(c.height, c.blackRows)->DetectBlackMargins(), c.expect) << c.name;

    // An 8-bit channel sum of 48 is still black, 49 is bright.
    auto dim = banded(8, 0);
    for (int x = 0; x < 8; ++x) {
        setPixel(*dim, x, 0, ZQColor(16 << 8, 16 << 8, 16 << 8));
        setPixel(*dim, x, 7, ZQColor(16 << 8, 16 << 8, 16 << 8));
    }
    EXPECT_EQ(dim->DetectBlackMargins(), ZQRectT<int>(0, 1, 8, 7));
    setPixel(*dim, 3, 0, ZQColor(17 << 8, 16 << 8, 16 << 8));
    setPixel(*dim, 3, 7, ZQColor(17 << 8, 16 << 8, 16 << 8));
    EXPECT_EQ(dim->DetectBlackMargins(), ZQRectT<int>(0, 0, 8, 8));

    auto cropped = banded(100, 10);
    ASSERT_TRUE(cropped->CropBlackMargins());
    EXPECT_EQ(cropped->m_height, 80);
    auto kept = banded(20, 0);
    EXPECT_TRUE(kept->CropBlackMargins());
    EXPECT_EQ(kept->m_height, 20);
}

TEST(ZQImageResize, FillBlackBorderWithSmoothedValues)
{
    // A uniform picture in the middle of black: every border pixel takes its value.
    ZQImage img;
    ASSERT_TRUE(img.Create(10, 9, ZQIDF_RGB8, true));
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 7; ++x)
            setPixel(img, x, y, ZQColor(200 << 8, 100 << 8, 50 << 8));
    ASSERT_TRUE(img.FillBlackBorderWithSmoothedValues(ZQRectT<int>(3, 3, 7, 6), 0.0));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) {
            const ZQColor c = pixel(img, x, y);
            EXPECT_NEAR(c.c0 >> 8, 200, 1) << x << "," << y;
            EXPECT_NEAR(c.c2 >> 8, 50, 1) << x << "," << y;
        }

    // Rectangles reaching past the image or lying on its far edge stay inside it.
    for (const ZQRectT<int>& r : {ZQRectT<int>(-5, -5, 50, 50), ZQRectT<int>(10, 9, 10, 9), ZQRectT<int>(0, 0, 0, 0)}) {
        ZQImage other;
        ASSERT_TRUE(other.Create(4, 3, ZQIDF_RGBA16, true));
        EXPECT_TRUE(other.FillBlackBorderWithSmoothedValues(r, 1.0));
    }
}

} // namespace photo
