#include "zqimage.h"
#include "zqinterpolator.h"
#include "zqlistener.h"

#include "zqimage_photo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The tests share the photo helpers by living in their namespace.
namespace photo {

TEST(ZQInterpolator, KernelsByType)
{
    struct Case {
        InterpolationType type;
        int taps;
        bool interpolating; // weight 1 on the pixel at a whole position
    };
    const Case cases[] = {
        {itBilinear, 2, true},         {itNearestNeighbour, 1, true},
        {itBicubic, 4, true},          {itGaussian4, 4, false},
        {itLanczos3, 6, true},
        {InterpolationType(20), 1, true}, {InterpolationType(60), 1, true},
        {InterpolationType(7), 1, true},
    };
    for (const Case& c : cases) {
        const ZQInterpolatorBase& k = ZQInterpolatorBase::GetInterpolator(c.type);
        EXPECT_EQ(k.Taps(), c.taps) << c.type;
        EXPECT_EQ(&k, &ZQInterpolatorBase::GetInterpolator(c.type)) << "one kernel per type";
        for (double p : {3.0, 3.25, 3.5, 3.9, -0.3}) {
            float w[8];
            k.Weights(p, w);
            double sum = 0.0;
            for (int i = 0; i < k.Taps(); ++i)
                sum += w[i];
            EXPECT_NEAR(sum, 1.0, 1e-6) << c.type << " at " << p;
        }
        float w[8];
        k.Weights(3.0, w);
        const int centre = 3 - k.First(3.0);
        ASSERT_GE(centre, 0);
        if (c.interpolating)
            EXPECT_FLOAT_EQ(w[centre], 1.f) << c.type;
        else
            EXPECT_LT(w[centre], 0.9f) << c.type << " smooths";
    }
    // Midway between two pixels the symmetric kernels weigh them equally; the cubic one
    // is exact on a linear ramp.
    for (InterpolationType t : {itBilinear, itBicubic, itGaussian4, itLanczos3}) {
        const ZQInterpolatorBase& k = ZQInterpolatorBase::GetInterpolator(t);
        float w[8];
        k.Weights(5.5, w);
        EXPECT_FLOAT_EQ(w[k.Taps() / 2 - 1], w[k.Taps() / 2]) << t;
    }
    const ZQInterpolatorBase& cubic = ZQInterpolatorBase::GetInterpolator(itBicubic);
    float w[4];
    cubic.Weights(7.3, w);
    double ramp = 0.0;
    for (int i = 0; i < 4; ++i)
        ramp += w[i] * (cubic.First(7.3) + i);
    EXPECT_NEAR(ramp, 7.3, 1e-5);
}

TEST(ZQInterpolator, WeightTablesClampToTheSource)
{
    ZQImageDraw_Weights table;
    ASSERT_TRUE(table.Prepare(ZQInterpolatorBase::GetInterpolator(itBicubic), 10, 0.0, 2.0, 0, 20));
    EXPECT_EQ(table.count, 20);
    EXPECT_EQ(table.taps, 4);
    EXPECT_EQ(table.sourceFirst, 0);
    EXPECT_EQ(table.sourceLast, 9);
    for (int32_t i : table.index) {
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 10);
    }
    // Enormous offsets and zooms stay on the edge pixels instead of overflowing an index.
    ASSERT_TRUE(table.Prepare(ZQInterpolatorBase::GetInterpolator(itBilinear), 10, 1e300, 1e-300, 0, 3));
    EXPECT_EQ(table.sourceFirst, 9);
    EXPECT_FALSE(table.Prepare(ZQInterpolatorBase::GetInterpolator(itBilinear), 0, 0.0, 1.0, 0, 3));
    EXPECT_FALSE(table.Prepare(ZQInterpolatorBase::GetInterpolator(itBilinear), 10, 0.0, 0.0, 0, 3));
}

// Scaled draws of a real photograph against two independent resamplers that, like the
// draw, sample their kernel at the destination pixel centres without widening it:
// ImageMagick's resize with filter:blur equal to the scale (bilinear, within one 8-bit
// step of rounding), and libvips' affine transform with its Catmull-Rom interpolator
// (bicubic; libvips works in fixed point and rounds between its two passes, so within
// two). libvips is told the pixel-corner convention of the draw through its input and
// output offsets.
TEST_F(ZQImageOnPhoto, ScaledDrawMatchesIndependentResamplers)
{
    // 70 x 45 keeps the two scales of the 0.6 case equal.
    ZQImage cropped;
    ASSERT_TRUE(cropped.CopyRect(&source, 0, 0, 0, 0, 70, 45, false, false, false));
    const std::string croppedPath = writePpm(cropped, dir.path("cropped.ppm"));
    struct Case {
        const char* name;
        bool useCropped;
        int width, height;
        InterpolationType kernel;
        int tolerance;
    };
    const Case cases[] = {
        {"bilinear up 2.5", false, 175, 115, itBilinear, 1},
        {"bilinear down 0.5", false, 35, 23, itBilinear, 1},
        {"bilinear down 0.6", true, 42, 27, itBilinear, 1},
        {"bicubic up 2.5", false, 175, 115, itBicubic, 2},
        {"bicubic down 0.6", true, 42, 27, itBicubic, 2},
    };
    for (const Case& c : cases) {
        const ZQImage& src = c.useCropped ? cropped : source;
        const std::string in = c.useCropped ? croppedPath : rosePath;
        const double zoom = static_cast<double>(c.width) / src.m_width;
        ZQImage drawn;
        ASSERT_TRUE(drawn.Create(c.width, c.height, ZQIDF_RGB8, true));
        ASSERT_TRUE(drawn.Draw(&src, nullptr, 0.0, 0.0, zoom, zoom, 1.0, c.kernel, 0, nullptr)) << c.name;
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        Pnm ref;
        if (c.kernel == itBilinear) {
            ref = runPnm("convert '" + in + "' -filter Triangle -define filter:blur=" +
                         std::to_string(std::min(zoom, 1.0)) + " -resize " + size + "! -depth 8 ppm:-");
        } else {
            const std::string z = std::to_string(zoom);
            const std::string out = dir.path("affine.ppm");
            ASSERT_TRUE(testsupport::run("vips affine '" + in + "' '" + out + "' '" + z + " 0 0 " + z +
                                         "' --interpolate bicubic --idx 0.5 --idy 0.5 --odx -0.5 --ody -0.5"
                                         " --extend copy --oarea '0 0 " + std::to_string(c.width) + " " +
                                         std::to_string(c.height) + "'"));
            ASSERT_TRUE(testsupport::readPnm(testsupport::readFile(out), ref));
        }
        ASSERT_EQ(ref.width, c.width) << c.name;
        EXPECT_LE(maxDifference(drawn, ref), c.tolerance) << c.name;
    }
}

TEST(ZQImageDraw, SameResultOnOneThreadAndOnThePool)
{
    ZQImage source;
    ASSERT_TRUE(source.Create(300, 200, ZQIDF_RGB16, true));
    ASSERT_TRUE(source.LockData(ZQDataLock::Write, kTimeout));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 900; ++x)
            reinterpret_cast<uint16_t*>(source.PixelAddress(0, y))[x] = static_cast<uint16_t>((x * 7919 + y * 104729) & 0xFFFF);
    source.UnlockData(ZQDataLock::Write);
    ZQImage pooled, single;
    ASSERT_TRUE(pooled.Create(517, 301, ZQIDF_RGB16, true));
    ASSERT_TRUE(single.Create(517, 301, ZQIDF_RGB16, true));
    single.m_disableThreads = 1;
    for (InterpolationType k : {itBilinear, itBicubic, itGaussian4, itNearestNeighbour}) {
        ASSERT_TRUE(pooled.Draw(&source, nullptr, 0.3, 0.7, 1.73, 1.51, 1.0, k, 0, nullptr));
        ASSERT_TRUE(single.Draw(&source, nullptr, 0.3, 0.7, 1.73, 1.51, 1.0, k, 0, nullptr));
        EXPECT_TRUE(pooled.HasTheSameContent(&single)) << k;
    }
}

// The half-size bilinear draw between images of one format takes a 2 x 2 averaging
// path; it gives the pixels of the general resampler (reached here through a target of
// another format), odd edges included.
TEST(ZQImageDraw, HalfSizePathMatchesTheGeneralResampler)
{
    ZQImage source;
    ASSERT_TRUE(source.Create(9, 7, ZQIDF_RGB16, true));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            setPixel(source, x, y, ZQColor((x * 7919 + y * 104729) & 0xFFFF, (x * 31 + y * 17) << 8, 65535 - x));
    for (double offset : {0.0, 1.0, -2.0}) {
        ZQImage fast, general;
        ASSERT_TRUE(fast.Create(5, 4, ZQIDF_RGB16, true));
        ASSERT_TRUE(general.Create(5, 4, ZQIDF_RGBA16, true));
        ASSERT_TRUE(fast.Draw(&source, nullptr, offset, offset, 0.5, 0.5, 1.0, itBilinear, 0, nullptr));
        ASSERT_TRUE(general.Draw(&source, nullptr, offset, offset, 0.5, 0.5, 1.0, itBilinear, 0, nullptr));
        ASSERT_TRUE(general.RemoveAlpha());
        EXPECT_TRUE(fast.HasTheSameContent(&general)) << offset;
    }
}

// Plain bilinear draws between 8-bit images of one format run in fixed point; on random
// pictures of odd sizes they stay within one level of a bilinear reference computed in
// double precision, edge pixels included (negative and fractional offsets reach past the
// source), and give the same pixels on one thread and on the pool.
TEST(ZQImageDraw, FixedPointBilinearMatchesAPlainReference)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        ZQTransparencyMode mode;
        int alpha; // sample index forced opaque, or -1
        int width, height;
        double sourceX, sourceY, zoomX, zoomY;
    };
    const Case cases[] = {
        {"grey up", ZQIDF_Gray8, 0, -1, 61, 41, 0.0, 0.0, 61.0 / 37, 41.0 / 23},
        {"rgb down", ZQIDF_RGB8, 0, -1, 23, 15, 0.0, 0.0, 23.0 / 37, 15.0 / 23},
        {"rgb past the edges", ZQIDF_RGB8, 0, -1, 53, 29, -1.7, 0.35, 1.37, 1.21},
        {"rgba with alpha", ZQIDF_RGBA8, ZQTM_OpaqueSource | ZQTM_CopyWithAlpha, -1, 29, 19, 0.3, -2.6, 0.83, 0.77},
        {"rgba opaque", ZQIDF_RGBA8, ZQTM_OpaqueSource, 3, 71, 47, 0.0, 0.0, 1.93, 2.11},
        {"argb opaque", ZQIDF_ARGB8, ZQTM_OpaqueSource, 0, 19, 13, 2.2, 1.1, 0.55, 0.61},
    };
    std::mt19937 random(20261215);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int sw = 37, sh = 23;
        ZQImage source;
        ASSERT_TRUE(source.Create(sw, sh, c.format, true));
        const int channels = source.m_channels;
        std::vector<uint8_t> samples(static_cast<size_t>(sw) * sh * channels);
        for (uint8_t& v : samples)
            v = static_cast<uint8_t>(random() & 0xFF);
        ASSERT_TRUE(testsupport::fillSamples(source, c.format, sw, sh, samples));
        ZQImage pooled, single;
        ASSERT_TRUE(pooled.Create(c.width, c.height, c.format, true));
        ASSERT_TRUE(single.Create(c.width, c.height, c.format, true));
        single.m_disableThreads = 1;
        ZQRectT<int> area(0, 0, c.width, c.height);
        ASSERT_TRUE(pooled.Draw(&source, &area, c.sourceX, c.sourceY, c.zoomX, c.zoomY, 1.0, itBilinear, c.mode, nullptr));
        ASSERT_TRUE(single.Draw(&source, nullptr, c.sourceX, c.sourceY, c.zoomX, c.zoomY, 1.0, itBilinear, c.mode, nullptr));
        EXPECT_TRUE(pooled.HasTheSameContent(&single));
        ASSERT_FALSE(area.IsEmpty());
        const std::vector<uint8_t> drawn = testsupport::samplesOf<uint8_t>(pooled);
        // Source position of a destination pixel's centre, as two indices and a fraction.
        const auto taps = [](double p, int size, int& i0, int& i1) {
            const double f = std::floor(p);
            i0 = std::clamp(static_cast<int>(f), 0, size - 1);
            i1 = std::clamp(static_cast<int>(f) + 1, 0, size - 1);
            return p - f;
        };
        int worst = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            int y0, y1;
            const double fy = taps(c.sourceY + (y + 0.5) / c.zoomY - 0.5, sh, y0, y1);
            for (int x = area.left; x < area.right; ++x) {
                int x0, x1;
                const double fx = taps(c.sourceX + (x + 0.5) / c.zoomX - 0.5, sw, x0, x1);
                for (int ch = 0; ch < channels; ++ch) {
                    const auto at = [&](int sx, int sy) { return samples[(static_cast<size_t>(sy) * sw + sx) * channels + ch]; };
                    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
                    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
                    const double expected = ch == c.alpha ? 255.0 : top * (1 - fy) + bottom * fy;
                    const int got = drawn[(static_cast<size_t>(y) * c.width + x) * channels + ch];
                    worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(got - expected) - 0.5)));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

// A plain bilinear shrink between 8-bit images (fewer destination rows than source rows)
// runs a vertical pass into 16-bit samples with 7 fraction bits, then the horizontal taps.
// Its pixels are pinned to that arithmetic done sample by sample here, from the same
// weight tables: the vector code must give exactly the same bytes, in rows whose length is
// not a multiple of the vector's, for one, three and four channels, on the pool.
TEST(ZQImageDraw, FixedPointShrinkMatchesItsArithmetic)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        int sw, sh, width, height;
    };
    const Case cases[] = {
        {"rgb", ZQIDF_RGB8, 101, 67, 59, 39},
        {"grey", ZQIDF_Gray8, 53, 31, 29, 17},
        {"rgba", ZQIDF_RGBA8, 45, 40, 37, 21},
        {"rgb one column", ZQIDF_RGB8, 2, 9, 1, 5},
    };
    std::mt19937 random(1080215);
    constexpr int kBits = 11;
    constexpr int32_t kOne = 1 << kBits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage source;
        ASSERT_TRUE(source.Create(c.sw, c.sh, c.format, true));
        const int channels = source.m_channels;
        std::vector<uint8_t> samples(static_cast<size_t>(c.sw) * c.sh * channels);
        for (uint8_t& v : samples)
            v = static_cast<uint8_t>(random() & 0xFF);
        ASSERT_TRUE(testsupport::fillSamples(source, c.format, c.sw, c.sh, samples));
        const double zoomX = double(c.width) / c.sw;
        const double zoomY = double(c.height) / c.sh;
        ZQImage target;
        ASSERT_TRUE(target.Create(c.width, c.height, c.format, true));
        ASSERT_TRUE(target.Draw(&source, nullptr, 0.0, 0.0, zoomX, zoomY, 1.0, itBilinear,
                                ZQTM_OpaqueSource | ZQTM_CopyWithAlpha, nullptr));
        const std::vector<uint8_t> drawn = testsupport::samplesOf<uint8_t>(target);

        const ZQInterpolatorBase& kernel = ZQInterpolatorBase::GetInterpolator(itBilinear);
        ZQImageDraw_Weights wx, wy;
        ASSERT_TRUE(wx.Prepare(kernel, c.sw, 0.0, zoomX, 0, c.width));
        ASSERT_TRUE(wy.Prepare(kernel, c.sh, 0.0, zoomY, 0, c.height));
        ASSERT_EQ(wx.taps, 2);
        ASSERT_EQ(wy.taps, 2);
        const auto fixedWeight = [&](float w) { return static_cast<int32_t>(std::lround(w * kOne)); };
        std::vector<int32_t> column(static_cast<size_t>(c.sw) * channels);
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            const int y0 = wy.index[2 * size_t(y)], y1 = wy.index[2 * size_t(y) + 1];
            const int32_t w = fixedWeight(wy.weight[2 * size_t(y)]);
            for (int x = wx.sourceFirst; x <= wx.sourceLast; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    const int s0 = samples[(size_t(y0) * c.sw + x) * channels + ch];
                    const int s1 = samples[(size_t(y1) * c.sw + x) * channels + ch];
                    column[size_t(x) * channels + ch] = ((s1 << kBits) + (s0 - s1) * w + 8) >> 4;
                }
            for (int x = 0; x < c.width; ++x) {
                const int x0 = wx.index[2 * size_t(x)], x1 = wx.index[2 * size_t(x) + 1];
                const int32_t v = fixedWeight(wx.weight[2 * size_t(x)]);
                for (int ch = 0; ch < channels; ++ch) {
                    const int32_t sum = column[size_t(x0) * channels + ch] * v +
                                        column[size_t(x1) * channels + ch] * (kOne - v) + (1 << 17);
                    const int expected = std::clamp(sum >> 18, 0, 255);
                    if (drawn[(size_t(y) * c.width + x) * channels + ch] != expected)
                        ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Blending and copying by the transparency flags, on one pixel drawn at scale 1 (the
// opacity or the alpha keeps it off the plain copy path where the table says so).
TEST(ZQImageDraw, TransparencyModes)
{
    struct Case {
        const char* name;
        ZQI_DataFormat sourceFormat;
        int sourceAlpha; // 8-bit
        double opacity;
        ZQTransparencyMode mode;
        ZQI_DataFormat targetFormat;
        int expectRed;   // 8-bit, from a red 200 source onto a red 100 target
        int expectAlpha; // 8-bit, target alpha starts at 0 (only read for alpha targets)
    };
    const Case cases[] = {
        {"opaque over", ZQIDF_RGB8, 255, 1.0, 0, ZQIDF_RGB8, 200, 0},
        {"half opacity", ZQIDF_RGB8, 255, 0.5, 0, ZQIDF_RGB8, 150, 0},
        {"alpha blends", ZQIDF_RGBA8, 64, 1.0, 0, ZQIDF_RGB8, 125, 0},
        {"inverted alpha", ZQIDF_RGBA8, 64, 1.0, ZQTM_InvertAlpha, ZQIDF_RGB8, 175, 0},
        {"alpha ignored", ZQIDF_RGBA8, 64, 1.0, ZQTM_OpaqueSource, ZQIDF_RGBA8, 200, 255},
        {"alpha copied", ZQIDF_RGBA8, 64, 1.0, ZQTM_OpaqueSource | ZQTM_CopyWithAlpha, ZQIDF_RGBA8, 200, 64},
        {"alpha-first source", ZQIDF_ARGB8, 64, 1.0, 0, ZQIDF_RGB8, 125, 0},
        {"alpha raises target alpha", ZQIDF_RGBA8, 64, 1.0, 0, ZQIDF_RGBA8, 125, 64},
        {"into 16 bits", ZQIDF_RGB8, 255, 0.5, 0, ZQIDF_RGB16, 150, 0},
    };
    for (const Case& c : cases) {
        ZQImage source, target;
        ASSERT_TRUE(source.Create(1, 1, c.sourceFormat, true));
        ASSERT_TRUE(target.Create(1, 1, c.targetFormat, true));
        setPixel(source, 0, 0, ZQColor(200 << 8, 10 << 8, 20 << 8, c.sourceAlpha << 8));
        setPixel(target, 0, 0, ZQColor(100 << 8, 10 << 8, 20 << 8, 0));
        ASSERT_TRUE(target.Draw(&source, nullptr, 0.0, 0.0, 1.0, 1.0, c.opacity, itBilinear, c.mode, nullptr))
            << c.name;
        const ZQColor got = pixel(target, 0, 0);
        EXPECT_NEAR(got.c0 >> 8, c.expectRed, 1) << c.name;
        EXPECT_EQ(got.c1 >> 8, 10) << c.name;
        if (target.m_channels == 4) {
            EXPECT_NEAR(got.alpha >> 8, c.expectAlpha, 1) << c.name;
        }
    }
}

TEST(ZQImageDraw, PlacementAndPlainCopies)
{
    ZQImage source;
    ASSERT_TRUE(source.Create(4, 3, ZQIDF_RGB8, true));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            setPixel(source, x, y, ZQColor((10 * y + x) << 8, 0, 0));

    // Scale 1 at whole offsets copies and converts (8 to 16 bits) into the rectangle,
    // which is written back with the area drawn (clipped to the source's far edge).
    ZQImage wide;
    ASSERT_TRUE(wide.Create(8, 8, ZQIDF_RGB16, true));
    ZQRectT<int> rect(2, 3, 8, 8);
    ASSERT_TRUE(wide.Draw(&source, &rect, 1.0, 1.0, 1.0, 1.0, 1.0, itNearestNeighbour, 0, nullptr));
    EXPECT_EQ(rect, ZQRectT<int>(2, 3, 5, 5));
    EXPECT_EQ(pixel(wide, 2, 3).c0, 11 << 8);
    EXPECT_EQ(pixel(wide, 4, 4).c0, 23 << 8);
    EXPECT_EQ(pixel(wide, 5, 4).c0, 0);
    EXPECT_EQ(pixel(wide, 1, 3).c0, 0);

    // A negative source offset starts the drawing inside the rectangle.
    ZQImage shifted;
    ASSERT_TRUE(shifted.Create(6, 3, ZQIDF_RGB8, true));
    ZQRectT<int> drawn;
    ASSERT_TRUE(shifted.Draw(&source, &drawn, -2.0, 0.0, 1.0, 1.0, 0.999, itNearestNeighbour, 0, nullptr));
    EXPECT_EQ(drawn, ZQRectT<int>(2, 0, 6, 3));
    EXPECT_EQ(pixel(shifted, 1, 0).c0, 0);
    EXPECT_NEAR(pixel(shifted, 2, 1).c0 >> 8, 10, 1);

    // Fit centred: a 4 x 3 source in a 10 x 4 box is scaled by 4/3 to 5 x 4, centred.
    ZQImage box;
    ASSERT_TRUE(box.Create(10, 4, ZQIDF_RGB8, true));
    ZQRectT<int> fit;
    ASSERT_TRUE(box.Draw(&source, &fit, 0.0, 0.0, -3.0, -3.0, 1.0, itNearestNeighbour, 0, nullptr));
    EXPECT_EQ(fit, ZQRectT<int>(2, 0, 7, 4));

    EXPECT_FALSE(box.Draw(&source, nullptr, 0.0, 0.0, -1.0, 1.0, 1.0, itBilinear, 0, nullptr));
    EXPECT_FALSE(box.Draw(&box, nullptr, 0.0, 0.0, 1.0, 1.0, 1.0, itBilinear, 0, nullptr));
    EXPECT_FALSE(box.Draw(&source, nullptr, NAN, 0.0, 1.0, 1.0, 1.0, itBilinear, 0, nullptr));
}

// Halving against libvips' 2 x 2 shrink on a real photograph: vips rounds the mean where
// the halving truncates it, so samples differ by at most one.
TEST_F(ZQImageOnPhoto, HalvingMatchesVipsShrink)
{
    const std::string& in = rosePath;
    ASSERT_TRUE(testsupport::run("vips shrink '" + in + "' '" + dir.path("half.ppm") + "' 2 2"));
    Pnm ref;
    ASSERT_TRUE(testsupport::readPnm(testsupport::readFile(dir.path("half.ppm")), ref));

    ZQImage half;
    ASSERT_TRUE(half.FastDownSizeBy2(&source, false));
    EXPECT_EQ(half.m_format, ZQIDF_RGB8);
    EXPECT_LE(maxDifference(half, ref), 1);

    // In place, on one thread, gives the same pixels.
    ZQImage inPlace;
    ASSERT_TRUE(inPlace.CopyImage(&source, ZQIDF_None));
    inPlace.m_disableThreads = 1;
    ASSERT_TRUE(inPlace.FastDownSizeBy2(&inPlace, false));
    EXPECT_TRUE(inPlace.HasTheSameContent(&half));

    // Grey output: the mean of the block's three channels on the 16-bit scale, truncated,
    // against the exact mean that libvips computes in floating point.
    ZQImage grey;
    ASSERT_TRUE(grey.FastDownSizeBy2(&source, true));
    ASSERT_EQ(grey.m_format, ZQIDF_Gray16);
    const std::string v = dir.path("v");
    ASSERT_TRUE(testsupport::run("vips cast '" + in + "' " + v + "f.v float && vips shrink " + v + "f.v " + v +
                                 "s.v 2 2 && vips bandmean " + v + "s.v " + v + "m.v && vips linear " + v + "m.v " +
                                 v + "g.v 256 0 && vips csvsave " + v + "g.v " + v + "g.csv"));
    const std::vector<uint8_t> csv = testsupport::readFile(v + "g.csv");
    std::string text(csv.begin(), csv.end());
    const char* p = text.c_str();
    double worst = 0.0;
    int count = 0;
    for (int y = 0; y < grey.m_height; ++y) {
        for (int x = 0; x < grey.m_width; ++x) {
            char* end = nullptr;
            const double exact = std::strtod(p, &end);
            ASSERT_NE(end, p) << "csv ends early at " << x << "," << y;
            p = end;
            worst = std::max(worst, exact - pixel(grey, x, y).c0);
            EXPECT_GE(exact - pixel(grey, x, y).c0, 0.0) << x << "," << y;
            ++count;
        }
    }
    EXPECT_EQ(count, 35 * 23);
    EXPECT_LT(worst, 1.0);
}

// The averaging rules on small fixtures: truncated means, the last row repeated for an
// odd height, the last column from its two vertical samples, grey from every sample.
TEST(ZQImageHalve, AveragingRulesAndRefusals)
{
    ZQImage odd;
    ASSERT_TRUE(odd.Create(3, 3, ZQIDF_RGBA8, true));
    const int values[3][3] = {{1, 2, 10}, {4, 4, 21}, {100, 200, 50}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            setPixel(odd, x, y, ZQColor(values[y][x] << 8, 0, 0, 255 << 8));
    ZQImage half;
    ASSERT_TRUE(half.FastDownSizeBy2(&odd, false));
    ASSERT_EQ(half.m_width, 2);
    ASSERT_EQ(half.m_height, 2);
    EXPECT_EQ(pixel(half, 0, 0).c0 >> 8, 2);   // (1 + 2 + 4 + 4) / 4 = 2.75
    EXPECT_EQ(pixel(half, 1, 0).c0 >> 8, 15);  // (10 + 21) / 2
    EXPECT_EQ(pixel(half, 0, 1).c0 >> 8, 150); // row 2 twice
    EXPECT_EQ(pixel(half, 1, 1).c0 >> 8, 50);
    EXPECT_EQ(pixel(half, 0, 0).alpha >> 8, 255);

    ZQImage grey;
    ASSERT_TRUE(grey.FastDownSizeBy2(&odd, true));
    // (1+2+4+4 + 4*255) * 256 / 16 and the odd column (10+21 + 2*255) * 256 / 8.
    EXPECT_EQ(pixel(grey, 0, 0).c0, (11 + 4 * 255) * 256 / 16);
    EXPECT_EQ(pixel(grey, 1, 0).c0, (31 + 2 * 255) * 256 / 8);

    // An 8-bit grey source with grey output is scaled to 16 bits.
    ZQImage g8;
    ASSERT_TRUE(g8.Create(2, 2, ZQIDF_Gray8, true));
    for (int i = 0; i < 4; ++i)
        setPixel(g8, i % 2, i / 2, ZQColor(100 << 8, 100 << 8, 100 << 8));
    ASSERT_TRUE(grey.FastDownSizeBy2(&g8, true));
    EXPECT_EQ(pixel(grey, 0, 0).c0, 100 << 8);

    // Sizes: an odd size keeps the larger half.
    ZQImage big;
    ASSERT_TRUE(big.Create(101, 51, ZQIDF_RGB8, true));
    ASSERT_TRUE(half.FastDownSizeBy2(&big, true));
    EXPECT_EQ(half.m_width, 51);
    EXPECT_EQ(half.m_height, 26);
    EXPECT_EQ(half.m_format, ZQIDF_Gray16);

    // A target of the right size but another format is laid out again, not written in
    // the source's sample type over samples of another size.
    ZQImage wrong;
    ASSERT_TRUE(wrong.Create(2, 2, ZQIDF_RGB16, true));
    ASSERT_TRUE(wrong.FastDownSizeBy2(&odd, false));
    EXPECT_EQ(wrong.m_format, ZQIDF_RGBA8);
    EXPECT_EQ(pixel(wrong, 1, 1).c0 >> 8, 50);

    // Float sources are refused and an in-place refusal keeps the pixels.
    ZQImage floats;
    ASSERT_TRUE(floats.Create(4, 4, ZQIDF_RGBF, true));
    setPixel(floats, 3, 3, ZQColor(1234, 5, 6));
    EXPECT_FALSE(floats.FastDownSizeBy2(&floats, false));
    EXPECT_EQ(floats.m_width, 4);
    EXPECT_EQ(pixel(floats, 3, 3).c0, 1234);
    EXPECT_FALSE(half.FastDownSizeBy2(nullptr, false));
}

TEST(ZQImageSampler, SamplesEveryFormatWithTheKernel)
{
    const ZQInterpolatorBase& bilinear = ZQInterpolatorBase::GetInterpolator(itBilinear);
    struct Case {
        ZQI_DataFormat format;
        bool (ZQImage::*sample)(float, float, ZQColor*, ZQI_FillMarginsMode, const ZQInterpolatorBase&,
                                const ZQImage*) const;
    };
    const Case cases[] = {
        {ZQIDF_RGB8, &ZQImage::GetSmoothedT<ZQIDF_RGB8>},     {ZQIDF_RGBA8, &ZQImage::GetSmoothedT<ZQIDF_RGBA8>},
        {ZQIDF_Gray16, &ZQImage::GetSmoothedT<ZQIDF_Gray16>}, {ZQIDF_RGB16, &ZQImage::GetSmoothedT<ZQIDF_RGB16>},
        {ZQIDF_RGBA16, &ZQImage::GetSmoothedT<ZQIDF_RGBA16>},
    };
    for (const Case& c : cases) {
        ZQImage img;
        ASSERT_TRUE(img.Create(2, 2, c.format, true));
        const int v[4] = {0, 100, 50, 250};
        for (int i = 0; i < 4; ++i)
            setPixel(img, i % 2, i / 2, ZQColor(v[i] << 8, v[i] << 8, (255 - v[i]) << 8));
        ZQColor got;
        ASSERT_TRUE(img.LockData(ZQDataLock::Read, kTimeout));
        // At a pixel centre: that pixel; between the four: their mean.
        EXPECT_TRUE((img.*c.sample)(1.f, 0.f, &got, ZQIFMM_RepeatEdge, bilinear, nullptr));
        EXPECT_EQ(got.c0, 100 << 8) << c.format;
        (img.*c.sample)(0.5f, 0.5f, &got, ZQIFMM_RepeatEdge, bilinear, nullptr);
        EXPECT_EQ(got.c0, 100 * 256) << c.format;
        if (img.m_channels != 1) {
            EXPECT_EQ(got.c2, (255 - 100) * 256) << c.format;
        }
        // Outside: the edge repeats, or the fill colour takes the outside taps' share.
        (img.*c.sample)(-0.5f, 0.f, &got, ZQIFMM_RepeatEdge, bilinear, nullptr);
        EXPECT_EQ(got.c0, 0) << c.format;
        got = ZQColor(1000, 1000, 1000);
        (img.*c.sample)(1.5f, 1.f, &got, ZQIFMM_FillColor, bilinear, nullptr);
        EXPECT_EQ(got.c0, (250 * 256 + 1000) / 2) << c.format;
        got = ZQColor(7, 7, 7);
        EXPECT_FALSE((img.*c.sample)(NAN, 0.f, &got, ZQIFMM_RepeatEdge, bilinear, nullptr));
        EXPECT_EQ(got.c0, 7);
        img.UnlockData(ZQDataLock::Read);
    }
    // A sampler of another format refuses the image.
    ZQImage rgb16;
    ASSERT_TRUE(rgb16.Create(2, 2, ZQIDF_RGB16, true));
    ZQColor got;
    EXPECT_FALSE(rgb16.GetSmoothedT<ZQIDF_RGB8>(0.f, 0.f, &got, ZQIFMM_RepeatEdge, bilinear, nullptr));
}

} // namespace photo

namespace photo {

namespace {

// Vertical stripes one pixel wide in a three-pixel period (black, white, white) over a
// colour ramp: every point-sampling shrink by more than 2 shows beats of the stripes; an
// area shrink shows their mean.
void stripes(ZQImage& img, int width, int height)
{
    ASSERT_TRUE(img.Create(width, height, ZQIDF_RGB8, true));
    ASSERT_TRUE(img.LockData(ZQDataLock::Write, kTimeout));
    for (int y = 0; y < height; ++y) {
        uint8_t* p = img.PixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            const bool dark = x % 3 == 0;
            p[3 * x] = dark ? 0 : 255;
            p[3 * x + 1] = dark ? 0 : static_cast<uint8_t>(255 * y / (height - 1));
            p[3 * x + 2] = static_cast<uint8_t>(255 * x / (width - 1));
        }
    }
    img.UnlockData(ZQDataLock::Write);
}

// The area mean of the source under each destination pixel, in double precision and
// rounded: destination pixel (i, j) covers [i w / W, (i + 1) w / W) x [j h / H, ...).
Pnm areaMean(ZQImage& src, int width, int height)
{
    Pnm out;
    out.width = width;
    out.height = height;
    out.channels = 3;
    const double sx = static_cast<double>(src.m_width) / width, sy = static_cast<double>(src.m_height) / height;
    const auto cover = [](double a, double b, int j) { return std::max(0.0, std::min(b, j + 1.0) - std::max(a, 1.0 * j)); };
    src.LockData(ZQDataLock::Read, kTimeout);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            double sum[3] = {0, 0, 0};
            for (int y = static_cast<int>(j * sy); y < std::min(src.m_height, static_cast<int>(std::ceil((j + 1) * sy))); ++y) {
                const double wy = cover(j * sy, (j + 1) * sy, y);
                for (int x = static_cast<int>(i * sx); x < std::min(src.m_width, static_cast<int>(std::ceil((i + 1) * sx))); ++x) {
                    const double w = wy * cover(i * sx, (i + 1) * sx, x);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * src.PixelAddress(x, y)[c];
                }
            }
            for (int c = 0; c < 3; ++c)
                out.pixels.push_back(static_cast<uint8_t>(std::lround(sum[c] / (sx * sy))));
        }
    }
    src.UnlockData(ZQDataLock::Read);
    return out;
}

// A listener that asks to stop after a number of updates; safe from several threads.
class StopAfter : public ZQListener {
public:
    explicit StopAfter(int updates) : m_left(updates) {}
    bool UpdateProgress(double value, bool increment) override
    {
        double seen = m_progress.load();
        while (!m_progress.compare_exchange_weak(seen, increment ? seen + value : value)) {
        }
        if (m_left.fetch_sub(1) <= 0)
            m_stopped = true;
        return !m_stopped.load();
    }
    double GetProgress() const override { return m_progress.load(); }
    void Abort() override { m_stopped = true; }
    bool ReportProgress(double) override { return !m_stopped.load(); }

private:
    std::atomic<int> m_left;
    std::atomic<bool> m_stopped{false};
    std::atomic<double> m_progress{0.0};
};

} // namespace

// Shrinking by more than 2 averages by area with every kernel: against ImageMagick's box
// filter at a whole ratio and an independent area mean at any ratio, on stripes that any
// point sampling turns into beats.
TEST(ZQImageDraw, ShrinkingByMoreThanTwoAveragesByArea)
{
    if (!testsupport::haveTool("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    TempDir dir;
    ZQImage src;
    stripes(src, 600, 120);
    const std::string in = writePpm(src, dir.path("stripes.ppm"));
    struct Case {
        int width, height;
        bool wholeRatio;
    } cases[] = {{30, 6, true}, {200, 40, true}, {70, 14, false}, {257, 31, false}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Pnm mean = areaMean(src, c.width, c.height);
        const Pnm box = runPnm("convert '" + in + "' -filter box -resize " + size + "! -depth 8 ppm:-");
        for (InterpolationType kernel : {itBilinear, itBicubic, itNearestNeighbour, itGaussian4}) {
            SCOPED_TRACE(size + " kernel " + std::to_string(kernel));
            ZQImage drawn;
            ASSERT_TRUE(drawn.Create(c.width, c.height, ZQIDF_RGB8, true));
            ASSERT_TRUE(drawn.Draw(&src, nullptr, 0.0, 0.0, -1.0, -1.0, 1.0, kernel, 0, nullptr));
            EXPECT_LE(maxDifference(drawn, mean), 1);
            if (c.wholeRatio) {
                EXPECT_LE(maxDifference(drawn, box), 1);
            }
            // The stripes' red mean is 170 across the whole picture: no beats. A span of L
            // source pixels holds L / 3 dark ones, give or take two thirds of one.
            if (c.width <= 75) {
                for (int x = 0; x < c.width; ++x)
                    EXPECT_NEAR(pixel(drawn, x, c.height / 2).c0 >> 8, 170, 0.3 * c.width + 1) << x;
            }
        }
    }

    // A resize to a thumbnail size takes the same path.
    ZQImage thumb;
    ASSERT_TRUE(thumb.ResizeTo(&src, 60, 60, itNearestNeighbour, true, nullptr));
    ASSERT_EQ(thumb.m_width, 60);
    ASSERT_EQ(thumb.m_height, 12);
    EXPECT_LE(maxDifference(thumb, areaMean(src, 60, 12)), 1);
}

// The listener of a draw: every row reports its share, so a draw that runs to its end
// reports 1 in all; one that asks to stop ends the draw, which fails and leaves the rows
// it had not reached as they were. A stopped listener stops a plain copy before it starts.
TEST(ZQImageDraw, ListenerStopsTheDraw)
{
    ZQImage src;
    stripes(src, 400, 300);
    const ZQColor marker(0x1200, 0x3400, 0x5600);
    for (double zoom : {2.0, 0.5, 0.2, 0.7}) {
        SCOPED_TRACE(zoom);
        const int w = static_cast<int>(400 * zoom), h = static_cast<int>(300 * zoom);
        ZQImage whole, plain;
        ASSERT_TRUE(whole.Create(w, h, ZQIDF_RGB8, true));
        ASSERT_TRUE(plain.Create(w, h, ZQIDF_RGB8, true));
        StopAfter never(1 << 30);
        ASSERT_TRUE(whole.Draw(&src, nullptr, 0.0, 0.0, zoom, zoom, 1.0, itBilinear, 0, &never));
        ASSERT_TRUE(plain.Draw(&src, nullptr, 0.0, 0.0, zoom, zoom, 1.0, itBilinear, 0, nullptr));
        EXPECT_TRUE(whole.HasTheSameContent(&plain));
        EXPECT_NEAR(never.GetProgress(), 1.0, 1e-6);

        ZQImage stopped;
        ASSERT_TRUE(stopped.Create(w, h, ZQIDF_RGB8, true));
        ASSERT_TRUE(stopped.FillRectangle(ZQRectT<int>(0, 0, w, h), marker));
        StopAfter soon(5);
        EXPECT_FALSE(stopped.Draw(&src, nullptr, 0.0, 0.0, zoom, zoom, 1.0, itBilinear, 0, &soon));
        int untouched = 0;
        for (int y = 0; y < h; ++y)
            untouched += pixel(stopped, 0, y).c0 == marker.c0 && pixel(stopped, w - 1, y).c2 == marker.c2;
        EXPECT_GE(untouched, h / 2) << "rows after the stop are not drawn";
    }
    ZQImage copy;
    ASSERT_TRUE(copy.Create(400, 300, ZQIDF_RGB8, true));
    StopAfter stoppedAlready(0);
    stoppedAlready.Abort();
    EXPECT_FALSE(copy.Draw(&src, nullptr, 0.0, 0.0, 1.0, 1.0, 1.0, itBilinear, 0, &stoppedAlready));
}

} // namespace photo
