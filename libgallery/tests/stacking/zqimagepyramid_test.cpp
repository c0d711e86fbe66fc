// Image pyramids: how many levels the stop rules give, band-pass differencing and its
// collapse back into the picture, the weighted collapse, and the view of a difference.

#include "stacking/zqimagepyramid.h"

#include "../../../libzqi/tests/support/imagetools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using testsupport::fillSamples;
using testsupport::samplesOf;

// A picture with detail at every scale: smooth gradients, a sharp edge and fixed noise.
std::vector<uint16_t> picture(int w, int h, int channels)
{
    std::vector<uint16_t> s;
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                seed = seed * 1664525u + 1013904223u;
                const double v = 20000 + 12000 * std::sin(x * 0.11 + ch) * std::cos(y * 0.07) +
                                 (x > w / 2 ? 15000 : 0) + static_cast<int>(seed >> 24) * 30;
                s.push_back(static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)));
            }
    return s;
}

std::vector<std::pair<int, int>> sizes(const ZQImagePyramid& p)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < p.GetLayerCount(); ++i)
        out.emplace_back(p.GetLayer(i)->m_width, p.GetLayer(i)->m_height);
    return out;
}

TEST(ZQImagePyramid, StopRulesOfBothForms)
{
    struct Case {
        const char* name;
        int w, h;
        float scale;
        int minSize, levelLimit;
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"down to one pixel", 20, 12, 2.f, 0, 0, {{20, 12}, {10, 6}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}},
        {"minimum size", 20, 12, 2.f, 3, 0, {{20, 12}, {10, 6}, {5, 3}}},
        {"minimum size exactly met", 20, 12, 2.f, 6, 0, {{20, 12}, {10, 6}}},
        {"level limit", 20, 12, 2.f, 0, 2, {{20, 12}, {10, 6}}},
        {"limit before minimum", 20, 12, 2.f, 3, 1, {{20, 12}}},
        {"scale 3", 20, 12, 3.f, 0, 0, {{20, 12}, {7, 4}, {3, 2}, {1, 1}}},
        {"one pixel source", 1, 1, 2.f, 0, 0, {{1, 1}}},
    };
    for (const Case& c : cases) {
        ZQImagePyramid empty;
        ASSERT_TRUE(empty.CreatePyramid(ZQIDF_RGB16, c.w, c.h, c.scale, c.minSize, c.levelLimit, true)) << c.name;
        EXPECT_EQ(sizes(empty), c.expected) << c.name;
        for (int i = 0; i < empty.GetLayerCount(); ++i)
            EXPECT_EQ(empty.GetLayer(i)->m_differential, i + 1 < empty.GetLayerCount()) << c.name << " level " << i;

        ZQImage source;
        ASSERT_TRUE(fillSamples(source, ZQIDF_RGB16, c.w, c.h, picture(c.w, c.h, 3)));
        ZQImagePyramid built;
        ASSERT_TRUE(built.CreatePyramid(&source, false, c.scale, c.minSize, c.levelLimit, itBicubic, nullptr, nullptr))
            << c.name;
        EXPECT_EQ(sizes(built), c.expected) << c.name;
    }

    // Many levels at a small scale stop at 32.
    ZQImagePyramid deep;
    ASSERT_TRUE(deep.CreatePyramid(ZQIDF_Gray16, 64, 64, 1.01f, 0, 0, false));
    EXPECT_EQ(deep.GetLayerCount(), 32);
    EXPECT_FALSE(deep.GetLayer(0)->m_differential);
    EXPECT_EQ(deep.GetLayer(32), nullptr);
    EXPECT_EQ(deep.GetLayer(-1), nullptr);

    // A bad size or scale leaves no levels behind.
    const std::pair<std::pair<int, int>, float> bad[] = {{{0, 10}, 2.f}, {{10, -1}, 2.f}, {{10, 10}, 1.f},
                                                         {{10, 10}, NAN}};
    for (const auto& [size, scale] : bad) {
        EXPECT_FALSE(deep.CreatePyramid(ZQIDF_RGB16, size.first, size.second, scale, 0, 0, true));
        EXPECT_EQ(deep.GetLayerCount(), 0);
        ASSERT_TRUE(deep.CreatePyramid(ZQIDF_Gray16, 8, 8, 2.f, 0, 0, false));
    }
}

TEST(ZQImagePyramid, DifferenceAndCollapseGiveThePictureBack)
{
    constexpr int w = 53, h = 37;
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        InterpolationType kernel;
    };
    const Case cases[] = {
        {"grey, bilinear", ZQIDF_Gray16, itBilinear},
        {"colour, bilinear", ZQIDF_RGB16, itBilinear},
        {"colour, Gaussian", ZQIDF_RGB16, itGaussian4},
        {"colour with alpha, bicubic", ZQIDF_RGBA16, itBicubic},
    };
    for (const Case& c : cases) {
        const int channels = ZQI_Channels(c.format);
        const std::vector<uint16_t> original = picture(w, h, channels);
        ZQImage source;
        ASSERT_TRUE(fillSamples(source, c.format, w, h, original));
        ZQImagePyramid p;
        ASSERT_TRUE(p.CreatePyramid(&source, false, 2.f, 4, 0, c.kernel, nullptr, nullptr)) << c.name;
        const int levels = p.GetLayerCount();
        ASSERT_EQ(levels, 4) << c.name; // 53x37, 27x19, 14x10, 7x5
        const std::vector<uint16_t> coarsest = samplesOf<uint16_t>(*p.GetLayer(levels - 1));

        ASSERT_TRUE(p.CalculateDifferencialLayers(c.kernel, nullptr)) << c.name;
        for (int i = 0; i < levels; ++i)
            EXPECT_EQ(p.GetLayer(i)->m_differential, i + 1 < levels) << c.name;
        // Level 0 now holds a difference around 32768, not the picture.
        const std::vector<uint16_t> band = samplesOf<uint16_t>(*p.GetLayer(0));
        EXPECT_NE(band, original) << c.name;
        EXPECT_EQ(samplesOf<uint16_t>(*p.GetLayer(levels - 1)), coarsest) << c.name;

        ASSERT_TRUE(p.CollapsePyramid(c.kernel, false, nullptr)) << c.name;
        for (int i = 0; i < levels; ++i)
            EXPECT_FALSE(p.GetLayer(i)->m_differential) << c.name;
        // Halving the difference drops at most one step per level, and what a level loses
        // reaches the finer ones through the resize; the Catmull-Rom lobes can add a step.
        const int tolerance = c.kernel == itBicubic ? 2 * (levels - 1) : levels - 1;
        const std::vector<uint16_t> back = samplesOf<uint16_t>(*p.GetLayer(0));
        ASSERT_EQ(back.size(), original.size());
        int worst = 0;
        for (size_t i = 0; i < back.size(); ++i) {
            if (channels == 4 && i % 4 == 3)
                EXPECT_EQ(back[i], original[i]) << c.name << " alpha is not differenced";
            else
                worst = std::max(worst, std::abs(int(back[i]) - int(original[i])));
        }
        EXPECT_LE(worst, tolerance) << c.name;
    }
}

TEST(ZQImagePyramid, FloatLevelsDifferenceExactly)
{
    constexpr int w = 30, h = 22;
    const std::vector<uint16_t> original = picture(w, h, 3);
    ZQImage source;
    ASSERT_TRUE(fillSamples(source, ZQIDF_RGB16, w, h, original));
    ZQImagePyramid p;
    ASSERT_TRUE(p.CreatePyramid(&source, true, 2.f, 0, 3, itBilinear, nullptr, nullptr));
    ASSERT_EQ(p.GetLayer(0)->m_format, ZQIDF_RGBF);
    ZQImage up;
    ASSERT_TRUE(up.ResizeTo(p.GetLayer(1), w, h, itBilinear, false, nullptr));
    const std::vector<float> upsized = samplesOf<float>(up);
    ASSERT_TRUE(p.CalculateDifferencialLayers(itBilinear, nullptr));
    const std::vector<float> band = samplesOf<float>(*p.GetLayer(0));
    for (size_t i = 0; i < band.size(); ++i)
        ASSERT_FLOAT_EQ(band[i], (original[i] - upsized[i]) * 0.5f + 32768.f) << i;
    // The plain collapse takes 16-bit levels only.
    EXPECT_FALSE(p.CollapsePyramid(itBilinear, false, nullptr));
}

// Two levels laid out by hand: a 4 x 2 differential level over a 2 x 1 level of 1000.
template <typename T>
void twoLevels(ZQImagePyramid& p, ZQI_DataFormat format, const std::vector<T>& level0, T coarse)
{
    ASSERT_TRUE(p.CreatePyramid(format, 4, 2, 2.f, 0, 2, true));
    ASSERT_EQ(p.GetLayerCount(), 2);
    ASSERT_TRUE(fillSamples(*p.GetLayer(0), format, 4, 2, level0));
    ASSERT_TRUE(fillSamples(*p.GetLayer(1), format, 2, 1,
                     std::vector<T>(static_cast<size_t>(2 * ZQI_Channels(format)), coarse)));
}

TEST(ZQImagePyramid, CollapseArithmeticAndSampleSizes)
{
    // Plain: upsized + 2 (stored - 32768), clamped.
    {
        ZQImagePyramid p;
        const std::vector<uint16_t> stored = {32773, 32768, 0, 65535, 32000, 33000, 32768, 32769};
        twoLevels<uint16_t>(p, ZQIDF_Gray16, stored, 1000);
        ASSERT_TRUE(p.CollapsePyramid(itBilinear, false, nullptr));
        EXPECT_EQ(samplesOf<uint16_t>(*p.GetLayer(0)),
                  (std::vector<uint16_t>{1010, 1000, 0, 65535, 0, 1464, 1000, 1002}));
        EXPECT_FALSE(p.GetLayer(0)->m_differential);
    }
    // Weighted: stored * 2 / max(weight, 1e-7) + upsized, weight cleared, level 0 rounded
    // to whole steps: a value a hair below a step is that step, not the one below.
    {
        ZQImagePyramid p;
        std::vector<float> stored(4 * 2 * 4, 0.f);
        const float pixels[][4] = {{10.f, -4.f, 0.25f, 4.f}, {1.f, 1.f, -1.f, 0.f}, {-600.f, 3.f, 2.7f, 1.f},
                                   {-0.0001f, 0.3f, 0.2f, 1.f}};
        for (int i = 0; i < 4; ++i)
            std::copy(pixels[i], pixels[i] + 4, stored.begin() + 4 * i);
        twoLevels<float>(p, ZQIDF_RGBAF, stored, 1000.f);
        ASSERT_TRUE(p.CollapsePyramid(itBilinear, true, nullptr));
        const std::vector<float> out = samplesOf<float>(*p.GetLayer(0));
        const float expected[][4] = {{1005.f, 998.f, 1000.f, 0.f},
                                     {65535.f, 65535.f, 0.f, 0.f},
                                     {0.f, 1006.f, 1005.f, 0.f},
                                     {1000.f, 1001.f, 1000.f, 0.f}};
        for (int i = 0; i < 4; ++i)
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(out[static_cast<size_t>(4 * i + ch)], expected[i][ch]) << i << "," << ch;
    }
    // A level of the wrong sample size or channel count stops the collapse with false.
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        bool weighted;
    };
    const Case wrong[] = {
        {"weighted over 16-bit levels", ZQIDF_RGBA16, true},
        {"weighted without a weight channel", ZQIDF_RGBF, true},
        {"plain over float levels", ZQIDF_RGBF, false},
        {"plain over 8-bit levels", ZQIDF_RGB8, false},
    };
    for (const Case& c : wrong) {
        ZQImagePyramid p;
        ASSERT_TRUE(p.CreatePyramid(c.format, 8, 8, 2.f, 0, 0, true));
        EXPECT_FALSE(p.CollapsePyramid(itBilinear, c.weighted, nullptr)) << c.name;
    }
    // Eight-bit levels cannot hold a difference either.
    ZQImagePyramid bytes;
    ASSERT_TRUE(bytes.CreatePyramid(ZQIDF_RGB8, 8, 8, 2.f, 0, 0, false));
    EXPECT_FALSE(bytes.CalculateDifferencialLayers(itBilinear, nullptr));
}

// Halving a 16-bit difference drops its lowest bit. An odd difference is stored rounded
// up, so that the collapse gives a sample back or one step above it, never one below: the
// samples of an 8-bit picture are multiples of 256, and one step below them would lose a
// whole level when the picture is written back to 8 bits.
TEST(ZQImagePyramid, BandsNeverRestoreASampleBelowItsValue)
{
    // Hand-laid levels over a constant coarser level: what is stored, what comes back.
    struct Laid {
        uint16_t coarse;
        std::vector<uint16_t> level, stored, restored;
    };
    const Laid laid[] = {
        {1000,
         {1000, 1001, 999, 1003, 997, 65535, 0, 1256},
         {32768, 32769, 32768, 32770, 32767, 65036, 32268, 32896},
         {1000, 1002, 1000, 1004, 998, 65535, 0, 1256}},
        // The largest difference is stored one short instead of wrapping round to 0.
        {0,
         {65535, 65534, 1, 0, 2, 3, 255, 256},
         {65535, 65535, 32769, 32768, 32769, 32770, 32896, 32896},
         {65534, 65534, 2, 0, 2, 4, 256, 256}},
    };
    for (const Laid& c : laid) {
        SCOPED_TRACE(::testing::Message() << "over " << c.coarse);
        ZQImagePyramid p;
        twoLevels<uint16_t>(p, ZQIDF_Gray16, c.level, c.coarse);
        ASSERT_TRUE(p.CalculateDifferencialLayers(itBilinear, nullptr));
        EXPECT_EQ(samplesOf<uint16_t>(*p.GetLayer(0)), c.stored);
        ASSERT_TRUE(p.CollapsePyramid(itBilinear, false, nullptr));
        EXPECT_EQ(samplesOf<uint16_t>(*p.GetLayer(0)), c.restored);
    }

    // An 8-bit picture through four levels with the kernels of positive weights: every
    // sample comes back at or above its value, by less than a step per level, so its high
    // byte is the picture's.
    constexpr int w = 53, h = 37;
    for (InterpolationType kernel : {itBilinear, itGaussian4}) {
        SCOPED_TRACE(::testing::Message() << "kernel " << kernel);
        std::vector<uint16_t> original = picture(w, h, 3);
        for (uint16_t& v : original)
            v &= 0xFF00;
        ZQImage source;
        ASSERT_TRUE(fillSamples(source, ZQIDF_RGB16, w, h, original));
        ZQImagePyramid p;
        ASSERT_TRUE(p.CreatePyramid(&source, false, 2.f, 4, 0, kernel, nullptr, nullptr));
        ASSERT_EQ(p.GetLayerCount(), 4);
        ASSERT_TRUE(p.CalculateDifferencialLayers(kernel, nullptr));
        ASSERT_TRUE(p.CollapsePyramid(kernel, false, nullptr));
        const std::vector<uint16_t> back = samplesOf<uint16_t>(*p.GetLayer(0));
        ASSERT_EQ(back.size(), original.size());
        int below = 0, otherByte = 0, worst = 0;
        for (size_t i = 0; i < back.size(); ++i) {
            below += back[i] < original[i];
            otherByte += (back[i] >> 8) != (original[i] >> 8);
            worst = std::max(worst, back[i] - original[i]);
        }
        EXPECT_EQ(below, 0);
        EXPECT_EQ(otherByte, 0);
        EXPECT_LE(worst, 3);
    }
}

TEST(ZQImagePyramid, RebuildingReusesTheLevels)
{
    constexpr int w = 24, h = 16;
    ZQImage first, second;
    ASSERT_TRUE(fillSamples(first, ZQIDF_RGB16, w, h, picture(w, h, 3)));
    std::vector<uint16_t> other = picture(w, h, 3);
    for (uint16_t& v : other)
        v = static_cast<uint16_t>(65535 - v);
    ASSERT_TRUE(fillSamples(second, ZQIDF_RGB16, w, h, other));

    ZQImagePyramid p;
    ASSERT_TRUE(p.CreatePyramid(&first, false, 2.f, 0, 0, itBilinear, nullptr, nullptr));
    std::vector<const ZQImage*> objects;
    for (int i = 0; i < p.GetLayerCount(); ++i)
        objects.push_back(p.GetLayer(i));
    ASSERT_TRUE(p.CalculateDifferencialLayers(itBilinear, nullptr));
    ASSERT_TRUE(p.CreatePyramid(&second, false, 2.f, 0, 0, itBilinear, nullptr, nullptr));

    ZQImagePyramid fresh;
    ASSERT_TRUE(fresh.CreatePyramid(&second, false, 2.f, 0, 0, itBilinear, nullptr, nullptr));
    ASSERT_EQ(p.GetLayerCount(), fresh.GetLayerCount());
    for (int i = 0; i < p.GetLayerCount(); ++i) {
        EXPECT_EQ(p.GetLayer(i), objects[static_cast<size_t>(i)]) << "level " << i;
        EXPECT_FALSE(p.GetLayer(i)->m_differential);
        EXPECT_EQ(samplesOf<uint16_t>(*p.GetLayer(i)), samplesOf<uint16_t>(*fresh.GetLayer(i))) << "level " << i;
    }
}

TEST(ZQImagePyramid, DrawsTheDifferenceAsGrey)
{
    // Green channel of a 4 x 3 level: 32768 + 100 (x - 1) + 1000 y.
    std::vector<uint16_t> level;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            level.insert(level.end(), {7, static_cast<uint16_t>(32768 + 100 * (x - 1) + 1000 * y), 9});
    ZQImage source;
    ASSERT_TRUE(fillSamples(source, ZQIDF_RGB16, 4, 3, level));

    struct Case {
        const char* name;
        ZQRectT<int> rect;
        int gain;
        int width, height; // the part of the 5 x 5 target drawn
    };
    const Case cases[] = {
        {"whole level", {0, 0, 4, 3}, 3, 4, 3},
        {"offset part", {1, 1, 3, 3}, 2, 2, 2},
        {"rectangle beyond the level", {2, -4, 90, 90}, 40, 2, 3},
    };
    for (const Case& c : cases) {
        ZQImage target;
        ASSERT_TRUE(fillSamples(target, ZQIDF_Gray16, 5, 5, std::vector<uint16_t>(25, 4444)));
        ASSERT_TRUE(ZQImagePyramid::DrawDifferencialImage(&source, &target, c.gain, c.rect, nullptr)) << c.name;
        const std::vector<uint16_t> out = samplesOf<uint16_t>(target);
        const int left = std::max(c.rect.left, 0), top = std::max(c.rect.top, 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                int expected = 4444;
                if (x < c.width && y < c.height) {
                    const int g = 100 * (left + x - 1) + 1000 * (top + y);
                    expected = std::min(std::abs(g) * c.gain, 65535);
                }
                EXPECT_EQ(out[static_cast<size_t>(y * 5 + x)], expected) << c.name << " at " << x << "," << y;
            }
    }
    ZQImage empty;
    EXPECT_FALSE(ZQImagePyramid::DrawDifferencialImage(&source, &empty, 1, {0, 0, 4, 3}, nullptr));
    EXPECT_FALSE(ZQImagePyramid::DrawDifferencialImage(&source, &source, 1, {0, 0, 4, 3}, nullptr));
}

} // namespace
