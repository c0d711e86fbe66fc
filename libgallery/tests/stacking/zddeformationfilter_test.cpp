// The per-layer alignment of a stack: pictures that ImageMagick shifts, turns, scales and
// darkens by known amounts, a focus stack with breathing, the result cache, the HDR variant
// and the ways a detection fails.

#include "stacking/zddeformationfilter.h"
#include "stacking/zqimagepyramid.h"

#include "support/magick.h"
#include "support/scratch.h"
#include "support/stackgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;
constexpr int kWidth = 320;
constexpr int kHeight = 208;

using gallerytest::convertToImage;
using gallerytest::run;
using gallerytest::Scratch;

// The rose photograph at our size, optionally moved by ImageMagick's scale-rotate-
// translate distortion "cx,cy scale angle tx,ty" (pixel centres at +0.5, angle clockwise)
// and then multiplied by a brightness factor.
bool rose(const Scratch& dir, ZQI_DataFormat format, const std::string& srt, double gain, ZQImage& image)
{
    std::string args = "rose: -resize " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "!";
    if (!srt.empty())
        args += " -virtual-pixel edge -distort SRT '" + srt + "'";
    if (gain != 1.0)
        args += " -evaluate multiply " + std::to_string(gain);
    return convertToImage(dir, args, kWidth, kHeight, format, image);
}

// ImageMagick's "cx,cy scale angle tx,ty" about the picture's centre.
struct Move {
    float scale = 1.f, angle = 0.f, dx = 0.f, dy = 0.f;

    std::string srt() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "%g,%g %g %g %g,%g", kWidth / 2.0, kHeight / 2.0, scale, angle,
                      kWidth / 2.0 + dx, kHeight / 2.0 + dy);
        return text;
    }
    // Our form: pixel i is centred on i, and a clockwise angle on screen is a negative
    // rotation.
    ZQAlignmentParams params() const
    {
        const float cx = kWidth / 2.f - 0.5f, cy = kHeight / 2.f - 0.5f;
        return ZQAlignmentParams{cx, cy, cx + dx, cy + dy, -angle, scale, scale, 1.f};
    }
};

// The largest distance between where two transforms put the points of a picture's inner
// part (a tenth of the size off each edge).
double worstDistance(const ZQAlignmentParams& got, const ZQAlignmentParams& expected, int width, int height)
{
    const ZQAlignment a(got), b(expected);
    double worst = 0.0;
    for (int y = height / 10; y <= height * 9 / 10; y += 8)
        for (int x = width / 10; x <= width * 9 / 10; x += 8)
            worst = std::max<double>(worst, std::hypot(a.MapX(x, y) - b.MapX(x, y), a.MapY(x, y) - b.MapY(x, y)));
    return worst;
}

// Keeps every progress report; refuses all after the first `allowed` when that is set.
class Recorder : public ZQListener {
public:
    explicit Recorder(int allowed = -1) : m_allowed(allowed) {}
    bool UpdateProgress(double value, bool) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_values.push_back(value);
        return m_allowed < 0 || static_cast<int>(m_values.size()) <= m_allowed;
    }
    double GetProgress() const override { return 0.0; }
    void Abort() override {}
    bool ReportProgress(double) override { return true; }
    std::vector<double> values()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_values;
    int m_allowed;
};

// The limits the stacking session gives when its caller sets none: 3 % shift each way,
// no rotation, 5 % scale, brightness measured.
constexpr ZDDeformation kSessionLimits{3.0, 3.0, 0.0, 5.0, 1.0};
constexpr ZDDeformation kWideLimits{5.0, 5.0, 2.0, 3.0, 1.0};

bool sameParams(const ZQAlignmentParams& a, const ZQAlignmentParams& b)
{
    return a.centerX == b.centerX && a.centerY == b.centerY && a.targetX == b.targetX && a.targetY == b.targetY &&
           a.rotation == b.rotation && a.scaleX == b.scaleX && a.scaleY == b.scaleY && a.brightness == b.brightness;
}

// Every test starts from an empty process-wide cache, so that no result of another test
// stands in for a search.
class DeformationFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(ZD_DeformationFilter::DeformationCacheMutex);
        ZD_DeformationFilter::DeformationCache.clear();
    }
    static size_t cacheSize()
    {
        std::lock_guard<std::mutex> guard(ZD_DeformationFilter::DeformationCacheMutex);
        return ZD_DeformationFilter::DeformationCache.size();
    }
    void SkipWithoutConvert()
    {
        if (!run("command -v convert"))
            GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
};

// The refinement's test on generated focus stacks takes half of the filter's tests' time
// (a minute on two busy cores): a test run of its own.
class DeformationFilterRefinement : public DeformationFilter {
};

} // namespace

// Layers moved against the first by known transforms are recovered, whether each is
// aligned against the first layer or against its predecessor with the results chained.
// The search resolves every dimension to 0.2 pixel at the image edge: a pure shift lands
// within a quarter pixel; with rotation and scale in the search the small errors of each
// dimension add up towards the corners (0.6 pixel), and chaining adds the error of the
// previous layer's transform as well. The brightness of a darkened layer is the
// reference's mean over the layer's, and the valid rectangle is what every layer covers.
// The layers are one-channel 16-bit pictures, the working images the stacking engine
// hands the filter.
TEST_F(DeformationFilter, RecoversImageMagickTransformsLayerByLayer)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    struct Layer {
        Move move;
        double gain;
        double tolerance;
    };
    const Layer layers[] = {
        {{}, 1.0, 0.0},
        {{1.f, 0.f, 3.3f, -2.1f}, 1.0, 0.25},
        {{1.012f, 0.8f, -1.7f, 2.6f}, 1.0, 0.6},
        {{1.f, 0.f, -2.4f, -1.2f}, 0.85, 0.25},
    };
    Scratch dir;
    std::vector<ZQImage> images(std::size(layers));
    for (size_t i = 0; i < std::size(layers); ++i)
        ASSERT_TRUE(rose(dir, ZQIDF_Gray16, i == 0 ? "" : layers[i].move.srt(), layers[i].gain, images[i]));

    for (bool absolute : {true, false}) {
        SCOPED_TRACE(absolute ? "against the first layer" : "chained");
        ZD_DeformationFilter filter;
        filter.SetDeformationLimits(kWideLimits);
        filter.SetAlignmentParams(0, 0, false);
        filter.m_absoluteReference = absolute;
        for (size_t i = 0; i < images.size(); ++i)
            ASSERT_TRUE(filter.DetectDeformation(&images[i], false, i + 1 == images.size(), nullptr));
        ASSERT_EQ(filter.m_layerParams.size(), images.size());
        EXPECT_TRUE(filter.m_refPyramid == nullptr && filter.m_curPyramid == nullptr);

        const ZQAlignmentParams first = filter.GetDeformation(0);
        EXPECT_TRUE(sameParams(first, ZQAlignmentParams{160.f, 104.f, 160.f, 104.f, 0.f, 1.f, 1.f, 1.f}));
        for (size_t i = 1; i < images.size(); ++i) {
            SCOPED_TRACE(i);
            const ZQAlignmentParams got = filter.GetDeformation(static_cast<int>(i));
            const double chainSlack = absolute || i == 1 ? 0.0 : layers[i - 1].tolerance;
            EXPECT_LE(worstDistance(got, layers[i].move.params(), kWidth, kHeight),
                      layers[i].tolerance + chainSlack)
                << "shift " << got.targetX - got.centerX << ", " << got.targetY - got.centerY << " rotation "
                << got.rotation << " scale " << got.scaleX;
            EXPECT_NEAR(got.brightness, 1.0 / layers[i].gain, 0.01);
        }
        // Only the darkened layer deviates by 0.15 or more.
        EXPECT_NEAR(filter.m_maxBrightnessDeviation, 1.0 / 0.85 - 1.0, 0.01);
        // The scale went from 1 to 1.012 and back to 1: the middle layer turned back.
        EXPECT_TRUE(filter.m_abnormalMagnification);
        // Every layer covers the valid rectangle: its corners land inside each layer
        // (within the search's error), and it keeps most of the picture.
        const ZQRectT<int> valid = filter.m_validRect;
        EXPECT_GE(valid.Width() * valid.Height(), kWidth * kHeight * 9 / 10);
        for (const Layer& layer : layers) {
            const ZQAlignment map(layer.move.params());
            for (int x : {valid.left, valid.right})
                for (int y : {valid.top, valid.bottom}) {
                    EXPECT_GE(map.MapX(x, y), -1.f) << x << ", " << y;
                    EXPECT_GE(map.MapY(x, y), -1.f) << x << ", " << y;
                    EXPECT_LE(map.MapX(x, y), kWidth + 1.f) << x << ", " << y;
                    EXPECT_LE(map.MapY(x, y), kHeight + 1.f) << x << ", " << y;
                }
        }
    }
}

// A focus stack with breathing (each frame magnified a little more than the one before,
// and shifted by up to half a pixel) made by the stack generator: every frame's geometry
// is recovered against the first, although the frames are sharp in different places.
// With the session's ranges (3 % shift, 5 % scale) the search's last grid steps are a
// quarter pixel each way and 0.0021 in scale, 0.42 pixel at the corners of the inner
// area; the differing blur of the frames can move the best candidate by a step in each
// dimension, so the bound is that sum, 1.1 pixel (1.01 seen). The magnification grows
// steadily, so it is never abnormal, and every frame's brightness is the first one's.
TEST_F(DeformationFilter, RecoversTheBreathingOfAFocusStack)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    const std::string generator = "/work/shared/bench/stackgen/stackgen.py";
    if (!run("test -f " + generator + " && /usr/bin/python3 -c 'import numpy, scipy, PIL'"))
        GTEST_SKIP() << "the stack generator or its Python modules are missing";
    constexpr int kFrames = 4, kW = 400, kH = 300;
    Scratch dir;
    ASSERT_TRUE(run("/usr/bin/python3 " + generator + " --out " + dir.path("stack") + " --breathing on --width " +
                    std::to_string(kW) + " --height " + std::to_string(kH) + " --frames " +
                    std::to_string(kFrames) + " --no-tiff"));
    std::vector<ZQAlignmentParams> expected;
    ASSERT_TRUE(gallerytest::breathingOf(dir.path("stack"), kW, kH, &expected)) << "meta.json is missing or changed its layout";
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));

    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(kSessionLimits);
    filter.SetAlignmentParams(0, 0, false);
    for (int k = 0; k < kFrames; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "stack/jpg/frame_%03d.jpg", k);
        ZQImage frame;
        ASSERT_TRUE(convertToImage(dir, dir.path(name), kW, kH, ZQIDF_Gray16, frame));
        ASSERT_TRUE(filter.DetectDeformation(&frame, false, k + 1 == kFrames, nullptr));
    }
    for (int k = 1; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const ZQAlignmentParams got = filter.GetDeformation(k);
        EXPECT_LE(worstDistance(got, expected[static_cast<size_t>(k)], kW, kH), 1.1)
            << "scale " << got.scaleX << " shift " << got.targetX - got.centerX << ", " << got.targetY - got.centerY;
        EXPECT_NEAR(got.brightness, 1.0, 0.01);
    }
    EXPECT_FALSE(filter.m_abnormalMagnification);
    EXPECT_EQ(filter.m_maxBrightnessDeviation, 0.f);
    for (int k = 2; k < kFrames; ++k)
        EXPECT_GE(filter.GetDeformation(k).scaleX, filter.GetDeformation(k - 1).scaleX) << k;
}

// Larger stacks as the stacking engine sees them: each frame halved to its grey working
// image, searched with the session's limits and then refined below the search's step. The
// transforms, taken to full size as the engine takes them, put every point of the inner
// area within a tenth of a pixel of the generator's geometry, against the first frame and
// chained alike, with breathing and without, although the first and last frames are sharp
// in opposite places. The search alone is far off. Measured at worst (against the first
// frame, chained): with breathing, refined 0.055, 0.059, the search alone 1.04, 1.68 pixel;
// without, refined 0.050, 0.062, the search alone 1.58, 0.83; on the 15 frames of 2000 x
// 1500, refined 0.060, 0.045 and 0.052, 0.051 against 1.50, 1.22 and 1.66, 0.52. Unweighted
// samples (see the refinement) leave 0.40 pixel on the still stack against its first frame.
TEST_F(DeformationFilterRefinement, RefinementRecoversFocusStackGeometryWithinATenthOfAPixel)
{
    for (const char* breathing : {"on", "off"}) {
        SCOPED_TRACE(std::string("breathing ") + breathing);
        std::string why;
        const gallerytest::StackgenStack* stack = gallerytest::stackgenStack(
            std::string("--width 800 --height 600 --frames 8 --breathing ") + breathing, &why);
        if (!stack)
            GTEST_SKIP() << why;
        const int n = static_cast<int>(stack->frames.size());
        const int w = stack->frames[0]->m_width, h = stack->frames[0]->m_height;
        std::vector<ZQAlignmentParams> expected;
        ASSERT_TRUE(gallerytest::breathingOf(*stack, &expected)) << "meta.json is missing or changed its layout";
        std::vector<ZQImage> working(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            ASSERT_TRUE(
                working[static_cast<size_t>(k)].FastDownSizeBy2(stack->frames[static_cast<size_t>(k)].get(), true));

        for (bool absolute : {true, false}) {
            double worst[2] = {0, 0};
            for (bool refine : {false, true}) {
                ZD_DeformationFilter filter;
                filter.SetDeformationLimits(kSessionLimits);
                filter.SetAlignmentParams(0, 0, false);
                filter.m_absoluteReference = absolute;
                filter.m_refineAlignment = refine;
                for (int k = 0; k < n; ++k)
                    ASSERT_TRUE(
                        filter.DetectDeformation(&working[static_cast<size_t>(k)], false, k + 1 == n, nullptr));
                for (int k = 1; k < n; ++k) {
                    const ZQAlignmentParams got = filter.GetDeformation(k).Resampled(2.f);
                    worst[refine] =
                        std::max(worst[refine], worstDistance(got, expected[static_cast<size_t>(k)], w, h));
                }
            }
            SCOPED_TRACE(absolute ? "against the first frame" : "chained");
            EXPECT_LE(worst[1], 0.1);
            EXPECT_LT(worst[1], worst[0]);
        }
    }
}

// A magnification that turns back by more than 0.005 against the mean of its neighbours
// is abnormal; a smaller wobble or a steady sequence is not.
TEST_F(DeformationFilter, FlagsAMagnificationThatTurnsBack)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    struct Case {
        float scales[3];
        bool abnormal;
    };
    const Case cases[] = {
        {{1.f, 1.010f, 1.004f}, true},  // 0.008 off the mean
        {{1.f, 1.004f, 1.002f}, false}, // 0.003
        {{1.f, 1.003f, 1.006f}, false}, // steady
        {{1.f, 0.99f, 0.996f}, true},   // backwards the other way, 0.008
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scales[1]) + " " + std::to_string(c.scales[2]));
        ZD_DeformationFilter filter;
        filter.SetDeformationLimits(kSessionLimits);
        filter.SetAlignmentParams(0, 0, false);
        for (float scale : c.scales) {
            ZQImage layer;
            ASSERT_TRUE(rose(dir, ZQIDF_Gray16, scale == 1.f ? "" : Move{scale}.srt(), 1.0, layer));
            ASSERT_TRUE(filter.DetectDeformation(&layer, false, false, nullptr));
        }
        EXPECT_EQ(filter.m_abnormalMagnification, c.abnormal)
            << "found scales " << filter.GetDeformation(1).scaleX << ", " << filter.GetDeformation(2).scaleX;
    }
}

// The largest brightness deviation is reported only from 0.15 up: layers 1.1, 1.2 and
// 1.1 times darker than the first leave 0 after the first of them and 0.2 after the
// others. Without brightness in the limits every layer has brightness 1.
TEST_F(DeformationFilter, ReportsOnlyLargeBrightnessDeviations)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    const double factors[] = {1.0, 1.1, 1.2, 1.1};
    std::vector<ZQImage> layers(std::size(factors));
    for (size_t i = 0; i < layers.size(); ++i)
        ASSERT_TRUE(rose(dir, ZQIDF_Gray16, "", 1.0 / factors[i], layers[i]));
    const double reported[] = {0.0, 0.0, 0.2, 0.2};
    for (bool measured : {true, false}) {
        SCOPED_TRACE(measured ? "brightness measured" : "brightness not measured");
        ZD_DeformationFilter filter;
        filter.SetDeformationLimits(ZDDeformation{1.0, 1.0, 0.0, 0.0, measured ? 1.0 : 0.0});
        filter.SetAlignmentParams(0, 0, false);
        for (size_t i = 0; i < layers.size(); ++i) {
            ASSERT_TRUE(filter.DetectDeformation(&layers[i], false, false, nullptr));
            EXPECT_NEAR(filter.GetDeformation(static_cast<int>(i)).brightness, measured ? factors[i] : 1.0, 0.005)
                << i;
            EXPECT_NEAR(filter.m_maxBrightnessDeviation, measured ? reported[i] : 0.0, 0.005) << i;
        }
    }
}

// With all five limits 0 the filter aligns nothing: every layer gets the identity about
// (0, 0), one progress step each, no pyramid is built and no rectangle is tracked. A
// listener that stops the work fails the layer without an entry.
TEST_F(DeformationFilter, WithoutLimitsEveryLayerKeepsTheIdentity)
{
    ZQImage layer;
    ASSERT_TRUE(layer.Create(64, 48, ZQIDF_RGB16, true));
    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(ZDDeformation{});
    Recorder recorder;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(filter.DetectDeformation(&layer, i == 1, i == 2, &recorder));
    EXPECT_EQ(recorder.values(), (std::vector<double>{1.0, 1.0, 1.0}));
    ASSERT_EQ(filter.m_layerParams.size(), 3u);
    for (int i = -1; i < 4; ++i)
        EXPECT_TRUE(sameParams(filter.GetDeformation(i), ZQAlignmentParams{0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(filter.m_refPyramid, nullptr);
    EXPECT_TRUE(filter.m_validRect == ZQRectT<int>(0, 0, 0, 0));

    Recorder stopper(0);
    EXPECT_FALSE(filter.DetectDeformation(&layer, false, false, &stopper));
    EXPECT_EQ(filter.m_layerParams.size(), 3u);
}

// A stop at the first layer's progress report, or during the search of a later layer,
// fails that layer and appends nothing; the layers before keep their entries. A stopped
// first layer is no reference for the next one. A layer whose pyramid cannot be built
// fails the same way.
TEST_F(DeformationFilter, AStoppedDetectionAppendsNothing)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    ZQImage first, moved;
    ASSERT_TRUE(rose(dir, ZQIDF_Gray16, "", 1.0, first));
    ASSERT_TRUE(rose(dir, ZQIDF_Gray16, Move{1.f, 0.f, 2.f, 1.f}.srt(), 1.0, moved));

    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(kSessionLimits);
    Recorder stopAtOnce(0);
    EXPECT_FALSE(filter.DetectDeformation(&first, false, false, &stopAtOnce));
    EXPECT_TRUE(filter.m_layerParams.empty());

    ASSERT_TRUE(filter.DetectDeformation(&first, false, false, nullptr));
    Recorder stopInSearch(1);
    EXPECT_FALSE(filter.DetectDeformation(&moved, false, false, &stopInSearch));
    EXPECT_GE(stopInSearch.values().size(), 2u);
    EXPECT_EQ(filter.m_layerParams.size(), 1u);
    EXPECT_TRUE(sameParams(filter.GetDeformation(1), ZQAlignmentParams{0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(cacheSize(), 0u);
    // The filter goes on with the next call.
    EXPECT_TRUE(filter.DetectDeformation(&moved, false, false, nullptr));
    EXPECT_LE(worstDistance(filter.GetDeformation(1), Move{1.f, 0.f, 2.f, 1.f}.params(), kWidth, kHeight), 0.25);

    // A layer without pixels has no pyramid: it fails, first or later, and leaves no entry.
    ZQImage nothing;
    EXPECT_FALSE(filter.DetectDeformation(&nothing, false, false, nullptr));
    EXPECT_EQ(filter.m_layerParams.size(), 2u);
    ZD_DeformationFilter fresh;
    fresh.SetDeformationLimits(kSessionLimits);
    EXPECT_FALSE(fresh.DetectDeformation(&nothing, false, false, nullptr));
    EXPECT_EQ(fresh.m_refPyramid, nullptr);
    EXPECT_TRUE(fresh.m_layerParams.empty());
}

// With the cache on, the same layers after the same history repeat no search: each
// cached layer reports one whole progress step and gets the stored transform. A chained
// stack whose later layer is new after cached ones is still aligned against its true
// predecessor, exactly as without the cache.
TEST_F(DeformationFilter, TheCacheRepeatsNoSearchAndKeepsChainsRight)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    const Move moves[] = {{}, {1.f, 0.f, 3.f, -2.f}, {1.f, 0.f, 4.5f, -1.f}, {1.f, 0.f, 6.f, 1.5f}};
    std::vector<ZQImage> images(std::size(moves));
    for (size_t i = 0; i < std::size(moves); ++i)
        ASSERT_TRUE(rose(dir, ZQIDF_Gray16, i == 0 ? "" : moves[i].srt(), 1.0, images[i]));

    const auto detect = [&](std::initializer_list<int> order, bool useCache, Recorder* recorder) {
        ZD_DeformationFilter filter;
        filter.SetDeformationLimits(kSessionLimits);
        filter.SetAlignmentParams(0, 0, useCache);
        filter.m_absoluteReference = false;
        std::vector<ZQAlignmentParams> found;
        for (int i : order) {
            EXPECT_TRUE(filter.DetectDeformation(&images[static_cast<size_t>(i)], false, false, recorder));
            found.push_back(filter.m_current);
        }
        return found;
    };
    const std::vector<ZQAlignmentParams> searched = detect({0, 1, 2}, true, nullptr);
    EXPECT_EQ(cacheSize(), 2u);

    Recorder recorder;
    const std::vector<ZQAlignmentParams> again = detect({0, 1, 2}, true, &recorder);
    EXPECT_EQ(cacheSize(), 2u);
    EXPECT_EQ(recorder.values(), (std::vector<double>{1.0, 1.0, 1.0}));
    for (size_t i = 0; i < searched.size(); ++i)
        EXPECT_TRUE(sameParams(searched[i], again[i])) << i;

    // Layer 3 follows the cached layers 0 and 1: it must be compared with layer 1, not
    // with the first layer.
    const std::vector<ZQAlignmentParams> withNew = detect({0, 1, 3}, true, nullptr);
    const std::vector<ZQAlignmentParams> uncached = detect({0, 1, 3}, false, nullptr);
    EXPECT_TRUE(sameParams(withNew[2], uncached[2]));
    EXPECT_LE(worstDistance(withNew[2], moves[3].params(), kWidth, kHeight), 0.5);
}

// HDR layers differ in exposure: the search runs on local-contrast maps, with scale and
// brightness left out of it for good, and the brightness is the median mid-tone ratio of
// the reference to the layer. The first HDR layer has brightness 1 and becomes the
// reference for those ratios.
TEST_F(DeformationFilter, AlignsDifferentExposuresInHdrMode)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    ZQImage normal, darker;
    ASSERT_TRUE(rose(dir, ZQIDF_Gray16, "", 1.0, normal));
    const Move move{1.f, 0.f, 2.6f, -1.4f};
    ASSERT_TRUE(rose(dir, ZQIDF_Gray16, move.srt(), 0.5, darker));

    ZD_DeformationFilter filter;
    filter.SetDeformationLimits(kSessionLimits);
    filter.SetAlignmentParams(0, 0, false);
    ASSERT_TRUE(filter.DetectDeformation(&normal, true, false, nullptr));
    EXPECT_EQ(filter.GetDeformation(0).brightness, 1.f);
    EXPECT_EQ(filter.m_limits.maxScale, 0.0);
    EXPECT_EQ(filter.m_limits.brightness, 0.0);
    EXPECT_EQ(filter.m_hdrReference.m_width, kWidth);

    ASSERT_TRUE(filter.DetectDeformation(&darker, true, true, nullptr));
    const ZQAlignmentParams got = filter.GetDeformation(1);
    EXPECT_LE(worstDistance(got, move.params(), kWidth, kHeight), 0.5)
        << "shift " << got.targetX - got.centerX << ", " << got.targetY - got.centerY;
    EXPECT_EQ(got.scaleX, 1.f);
    EXPECT_NEAR(got.brightness, 2.0, 0.02);
}

// The local-contrast map: r = (b - s) 32768 / (b + 256) with b the upper-envelope blur of
// the source s (radius in percent of the larger side), kept to 65535 and otherwise
// wrapped to 16 bits. A flat image has no contrast. The map can be made in place. Only
// one channel of 16-bit samples has a map.
TEST_F(DeformationFilter, LocalContrastMap)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    ZQImage picture, flat, colour;
    ASSERT_TRUE(rose(dir, ZQIDF_Gray16, "", 1.0, picture));
    ASSERT_TRUE(flat.Create(40, 30, ZQIDF_Gray16, true));
    ASSERT_TRUE(colour.Create(40, 30, ZQIDF_RGB16, true));
    ASSERT_TRUE(flat.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    for (int y = 0; y < 30; ++y)
        std::fill_n(reinterpret_cast<uint16_t*>(flat.PixelAddress(0, y)), 40, uint16_t{1000});
    flat.UnlockData(ZQDataLock::ReadWrite);

    const auto expectMap = [](const ZQImage& source, float radius) {
        ZQImage map, blurred;
        ASSERT_TRUE(ZD_DeformationFilter::FindHDRTexture(&source, &map, radius));
        ASSERT_TRUE(blurred.Blur(&source, radius, ZQIBM_TwoDirAveragingUpper, nullptr, -1, 0.f, nullptr));
        ASSERT_TRUE(map.LockData(ZQDataLock::Read, kLockTimeout));
        ASSERT_TRUE(blurred.LockData(ZQDataLock::Read, kLockTimeout));
        auto& src = const_cast<ZQImage&>(source);
        ASSERT_TRUE(src.LockData(ZQDataLock::Read, kLockTimeout));
        int mismatches = 0;
        for (int y = 0; y < source.m_height; ++y)
            for (int x = 0; x < source.m_width; ++x) {
                const int b = reinterpret_cast<const uint16_t*>(blurred.PixelAddress(0, y))[x];
                const int s = reinterpret_cast<const uint16_t*>(source.PixelAddress(0, y))[x];
                const int r = (b - s) * 32768 / (b + 256);
                const int expected = r >= 65535 ? 65535 : (r & 0xFFFF);
                mismatches += reinterpret_cast<const uint16_t*>(map.PixelAddress(0, y))[x] != expected;
            }
        EXPECT_EQ(mismatches, 0);
        src.UnlockData(ZQDataLock::Read);
        blurred.UnlockData(ZQDataLock::Read);
        map.UnlockData(ZQDataLock::Read);
    };
    expectMap(picture, 1.f);
    expectMap(picture, 3.f);
    expectMap(flat, 1.f);

    ZQImage flatMap, inPlace;
    ASSERT_TRUE(ZD_DeformationFilter::FindHDRTexture(&flat, &flatMap, 1.f));
    ASSERT_TRUE(flatMap.LockData(ZQDataLock::Read, kLockTimeout));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(flatMap.PixelAddress(0, y))[x], 0) << x << ", " << y;
    flatMap.UnlockData(ZQDataLock::Read);
    ZQImage pictureMap;
    ASSERT_TRUE(ZD_DeformationFilter::FindHDRTexture(&picture, &pictureMap, 1.f));
    ASSERT_TRUE(inPlace.CopyImage(&picture, picture.m_format));
    ASSERT_TRUE(ZD_DeformationFilter::FindHDRTexture(&inPlace, &inPlace, 1.f));
    EXPECT_TRUE(inPlace.HasTheSameContent(&pictureMap));

    ZQImage out;
    EXPECT_FALSE(ZD_DeformationFilter::FindHDRTexture(&colour, &out, 1.f));
}

// The brightness measure: the mean sample on the 16-bit scale over the given area (the
// inner four fifths for an empty one), clipped to the image; 1 when nothing is read.
TEST_F(DeformationFilter, MeasuresBrightness)
{
    ZQImage grey8, rgb16, floats, empty;
    ASSERT_TRUE(grey8.Create(50, 40, ZQIDF_Gray8, true));
    ASSERT_TRUE(rgb16.Create(50, 40, ZQIDF_RGB16, true));
    ASSERT_TRUE(floats.Create(50, 40, ZQIDF_GrayF, true));
    // Grey: 100 in the left half, 200 in the right. Colour: channels 1000, 2000, 6000
    // left of column 10, 0 elsewhere.
    ASSERT_TRUE(grey8.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    ASSERT_TRUE(rgb16.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            *grey8.PixelAddress(x, y) = x < 25 ? 100 : 200;
            auto* p = reinterpret_cast<uint16_t*>(rgb16.PixelAddress(x, y));
            if (x < 10) {
                p[0] = 1000;
                p[1] = 2000;
                p[2] = 6000;
            }
        }
    rgb16.UnlockData(ZQDataLock::ReadWrite);
    grey8.UnlockData(ZQDataLock::ReadWrite);

    struct Case {
        const char* name;
        ZQImage* image;
        ZQRectT<int> rect;
        float expected;
    };
    const Case cases[] = {
        {"grey left half", &grey8, {0, 0, 25, 40}, 25600.f},
        {"grey, area reaching out of the image", &grey8, {20, -5, 60, 45}, (5 * 25600.f + 25 * 51200.f) / 30},
        {"grey, inner area", &grey8, {}, (20 * 25600.f + 20 * 51200.f) / 40},
        {"colour, left columns", &rgb16, {0, 10, 10, 20}, 3000.f},
        {"colour, inner area", &rgb16, {}, 3000.f * 5 / 40},
        {"area outside the image", &grey8, {60, 0, 70, 10}, 1.f},
        {"float samples", &floats, {}, 1.f},
        {"empty image", &empty, {}, 1.f},
    };
    ZD_DeformationFilter filter;
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(filter.CalculateTotalBrigtness(c.image, c.rect), c.expected) << c.name;
}

// The filter's two warps: in place, and into a new target of the source's size, format
// and colour space, whose margins are black when the edge is repeated.
TEST_F(DeformationFilter, WarpsInPlaceAndIntoATarget)
{
    SkipWithoutConvert();
    if (IsSkipped())
        return;
    Scratch dir;
    ZQImage source;
    ASSERT_TRUE(rose(dir, ZQIDF_RGB16, "", 1.0, source));
    source.m_colorSpace = ZQICS_RGB;
    const ZQAlignmentParams shift{160.f, 104.f, 150.f, 104.f, 0.f, 1.f, 1.f, 1.f}; // 10 pixels left

    ZD_DeformationFilter filter;
    ZQImage expected;
    ASSERT_TRUE(expected.Create(&source, source.m_format));
    ASSERT_TRUE(expected.ApplyDeformation(&source, nullptr, shift, ZQIFMM_FillColor, nullptr, itBicubic,
                                          ZQTM_OpaqueSource, nullptr));
    ZQImage inPlace;
    ASSERT_TRUE(inPlace.CopyImage(&source, source.m_format));
    ASSERT_TRUE(filter.ApplyDeformation(&inPlace, shift, nullptr));
    EXPECT_TRUE(inPlace.HasTheSameContent(&expected));

    for (ZQI_FillMarginsMode mode : {ZQIFMM_FillColor, ZQIFMM_RepeatEdge}) {
        ZQImage target;
        ASSERT_TRUE(filter.ApplyDeformation(&source, &target, shift, mode, nullptr));
        EXPECT_EQ(target.m_width, kWidth);
        EXPECT_EQ(target.m_format, ZQIDF_RGB16);
        EXPECT_EQ(target.m_colorSpace, ZQICS_RGB);
        // Reference column x shows source column x - 10: the first ten are margin.
        ASSERT_TRUE(target.LockData(ZQDataLock::Read, kLockTimeout));
        for (int y = 0; y < kHeight; y += 13)
            for (int x : {0, 5, 9}) {
                const auto* p = reinterpret_cast<const uint16_t*>(target.PixelAddress(x, y));
                EXPECT_EQ(p[0] + p[1] + p[2], 0) << mode << " at " << x << ", " << y;
            }
        target.UnlockData(ZQDataLock::Read);
    }
    ZQImage none;
    EXPECT_FALSE(filter.ApplyDeformation(nullptr, &none, shift, ZQIFMM_FillColor, nullptr));
}
