// Depth-map stacking: the first pass's records, the plane-weighted merge, the results
// before and after the second pass, stops, and whole stacks from the stackgen generator
// scored against their known truth and depth.

#include "stacking/zddepthmapstacking.h"
#include "stacking/zqprogress.h"

#include "../../../libzqi/tests/support/imagetools.h"
#include "support/scratch.h"
#include "support/stackgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using gallerytest::StackgenStack;
using gallerytest::StopAfter;
using testsupport::fillSamples;
using testsupport::samplesOf;

const char* const kSmallStack = "--width 400 --height 300 --frames 6 --breathing off";

// Runs both passes of the method over the stack's frames with the browser's parameters.
bool runDepthMap(const StackgenStack& stack, ZD_DepthMapStacking& engine, bool reverse, ZQListener* listener)
{
    const int n = static_cast<int>(stack.frames.size());
    engine.SetStackSize(n);
    engine.SetStackingParams(5, 5, 0, reverse);
    for (int i = 0; i < n; ++i)
        if (!engine.AddImage(stack.frames[static_cast<size_t>(i)].get(), listener))
            return false;
    for (int i = 0; i < n; ++i)
        if (!engine.AddImage(stack.frames[static_cast<size_t>(reverse ? n - 1 - i : i)].get(), listener))
            return false;
    return true;
}

// Mean error of the depth map against the truth in layer steps, and the share of pixels
// within one step, over the image less a 5 % border.
void depthError(ZQImage& depth, ZQImage& truth, int layers, double* mean, double* withinOne)
{
    const std::vector<uint16_t> d = samplesOf<uint16_t>(depth);
    const std::vector<uint16_t> t = samplesOf<uint16_t>(truth);
    const int w = truth.m_width, h = truth.m_height;
    const double step = 65535 / (layers - 1);
    double sum = 0;
    int within = 0, count = 0;
    for (int y = h / 20; y < h - h / 20; ++y)
        for (int x = w / 20; x < w - w / 20; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double e = std::abs(static_cast<double>(d[i]) - t[i]) / step;
            sum += e;
            within += e <= 1.0;
            ++count;
        }
    *mean = sum / count;
    *withinOne = static_cast<double>(within) / count;
}

TEST(ZD_DepthMapStacking, FirstPassRecordsTheSharpestLayer)
{
    // Two layers' opacity at four pixels; the second ties at pixel 2 and wins at pixel 3.
    const std::vector<std::vector<uint16_t>> opacity = {{500, 300, 200, 0}, {100, 300, 100, 50}};
    ZD_DepthMapStacking engine(false);
    engine.SetStackSize(2);
    ZQAlignmentParams identity;
    for (int i = 0; i < 2; ++i) {
        ZQImage map;
        ASSERT_TRUE(fillSamples(map, ZQIDF_Gray16, 4, 1, opacity[static_cast<size_t>(i)]));
        engine.m_layerIndex = i;
        ASSERT_TRUE(engine.Stack(&map, nullptr, identity, nullptr, nullptr));
        engine.m_layersAdded = i + 1;
    }
    EXPECT_EQ(samplesOf<uint16_t>(engine.best_plane), (std::vector<uint16_t>{0, 65535, 0, 65535}))
        << "ties go to the later layer";
    EXPECT_EQ(samplesOf<uint16_t>(engine.best_plane_opacity), (std::vector<uint16_t>{500, 300, 200, 50}));
    EXPECT_EQ(samplesOf<uint16_t>(engine.threshold_opacity), (std::vector<uint16_t>{300, 300, 150, 25}));

    // A shifted layer reads its map at the mapped position, clamped short of the last
    // column: here every pixel maps 2.5 columns right.
    ZD_DepthMapStacking shifted(false);
    shifted.SetStackSize(1);
    ZQImage map;
    ASSERT_TRUE(fillSamples(map, ZQIDF_Gray16, 6, 1, std::vector<uint16_t>{0, 256, 512, 768, 1024, 1280}));
    ASSERT_TRUE(fillSamples(shifted.best_plane, ZQIDF_Gray16, 6, 1, std::vector<uint16_t>(6, 0)));
    ASSERT_TRUE(shifted.best_plane_opacity.Create(6, 1, ZQIDF_Gray16, true));
    ASSERT_TRUE(shifted.threshold_opacity.Create(6, 1, ZQIDF_Gray16, true));
    ZQAlignmentParams shift;
    shift.targetX = 5.f; // full resolution: 2.5 working pixels
    ASSERT_TRUE(shifted.Stack(&map, nullptr, shift, nullptr, nullptr));
    // x + 2.5: 640, 896, 1152, then 3.999 x 256 = 1023 for every position from 5 on.
    EXPECT_EQ(samplesOf<uint16_t>(shifted.best_plane_opacity),
              (std::vector<uint16_t>{640, 896, 1152, 1023, 1023, 1023}));
}

TEST(ZD_DepthMapStacking, MergeWeighsEachLayerByItsDistanceFromTheDepth)
{
    // Three layers (plane step 32767) of flat colours merged under a depth map.
    const std::vector<uint16_t> depth = {0, 32767, 65534, 16384, 49151, 8192};
    const uint16_t colour[3] = {1000, 30000, 60000};
    struct Case {
        bool reverse;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        // On a code one layer alone. Between codes k and k + 1 layer k + 1 blends in by the
        // distance from code k: (16384 - 32767) x 1024 / 32767 + 1024 = 513 at 16384, 257 at
        // 8192.
        {false, {1000, 30000, 60000, (1000 * 511 + 30000 * 513) >> 10, (30000 * 511 + 60000 * 513) >> 10,
                 (1000 * 767 + 30000 * 257) >> 10}},
        // Reversed, layer k blends in by the distance from code k + 1: 512 at 16384 and
        // 49151, 768 at 8192.
        {true, {1000, 30000, 60000, (30000 * 512 + 1000 * 512) >> 10, (60000 * 512 + 30000 * 512) >> 10,
                (30000 * 256 + 1000 * 768) >> 10}},
    };
    for (const Case& c : cases) {
        ZD_DepthMapStacking engine(false);
        engine.SetStackSize(3);
        engine.SetStackingParams(8, 4, 3, c.reverse);
        engine.m_layersAdded = 3;
        engine.m_workingRect = ZQRectT<int>(0, 0, 6, 1);
        ASSERT_TRUE(fillSamples(engine.best_plane, ZQIDF_Gray16, 6, 1, depth));
        for (int k = 0; k < 3; ++k) {
            const int i = c.reverse ? 2 - k : k;
            ZQImage layer;
            ASSERT_TRUE(fillSamples(layer, ZQIDF_Gray16, 6, 1, std::vector<uint16_t>(6, colour[i])));
            engine.m_layerIndex = i;
            ASSERT_TRUE(engine.Stack(nullptr, &layer, ZQAlignmentParams(), nullptr, nullptr));
            ++engine.m_layersAdded;
        }
        EXPECT_EQ(samplesOf<uint16_t>(engine.best_plane_result), c.expected) << "reverse " << c.reverse;
    }

    // One layer: its step is 65535 and it fills every pixel.
    ZD_DepthMapStacking single(false);
    single.SetStackSize(1);
    single.m_layersAdded = 1;
    single.m_workingRect = ZQRectT<int>(0, 0, 3, 1);
    ASSERT_TRUE(fillSamples(single.best_plane, ZQIDF_Gray16, 3, 1, std::vector<uint16_t>{0, 30000, 65535}));
    ZQImage layer;
    ASSERT_TRUE(fillSamples(layer, ZQIDF_RGB8, 3, 1, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(single.Stack(nullptr, &layer, ZQAlignmentParams(), nullptr, nullptr));
    EXPECT_EQ(single.best_plane_result.m_format, ZQIDF_RGB16);
    EXPECT_EQ(samplesOf<uint16_t>(single.best_plane_result),
              (std::vector<uint16_t>{256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2304}));
}

TEST(ZD_DepthMapStacking, StackgenStackAgainstTruthAndDepth)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack(kSmallStack, &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    ZD_DepthMapStacking engine(false);
    engine.SetStackSize(n);
    engine.SetStackingParams(5, 5, 0, false);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(engine.AddImage(stack->frames[static_cast<size_t>(i)].get(), nullptr));

    // After the first pass the result is a view of the depth map, at the target's size.
    ZQImage preview;
    ASSERT_TRUE(preview.Create(200, 150, ZQIDF_Gray16, true));
    ASSERT_TRUE(engine.GetResults(&preview, ZQRectT<int>(), nullptr, nullptr));
    EXPECT_EQ(engine.best_plane.m_width, 400) << "the depth map is at full size after the first pass";
    EXPECT_TRUE(engine.best_plane_result.IsEmpty());

    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(engine.AddImage(stack->frames[static_cast<size_t>(i)].get(), nullptr));
    ZQImage result;
    ASSERT_TRUE(result.Create(400, 300, ZQIDF_RGB16, true));
    ZQProgress progress;
    ASSERT_TRUE(engine.GetResults(&result, ZQRectT<int>(), &progress, nullptr));
    EXPECT_DOUBLE_EQ(progress.GetProgress(), 1.0);

    // Measured: 35.06 dB (the oracle merge of these frames scores 35.23, enfuse 33.44, the
    // best single frame 21.9); depth 0.31 steps off on average, 95 % within one step.
    const double psnr = gallerytest::psnrAgainstTruth(*stack, result);
    EXPECT_GE(psnr, 34.0);
    double mean = 0, withinOne = 0;
    depthError(engine.best_plane, const_cast<ZQImage&>(stack->depth), n, &mean, &withinOne);
    EXPECT_LE(mean, 0.45);
    EXPECT_GE(withinOne, 0.90);

    // The reverse second pass gives the same picture within the rounding of its blends.
    ZD_DepthMapStacking reversed(false);
    ASSERT_TRUE(runDepthMap(*stack, reversed, true, nullptr));
    ZQImage other;
    ASSERT_TRUE(other.Create(400, 300, ZQIDF_RGB16, true));
    ASSERT_TRUE(reversed.GetResults(&other, ZQRectT<int>(), nullptr, nullptr));
    EXPECT_GE(gallerytest::psnrAgainstTruth(*stack, other), psnr - 0.1);

    // enfuse in focus-stack mode on the same frames, when it is installed.
    if (!gallerytest::run("command -v enfuse"))
        return;
    gallerytest::Scratch scratch;
    ASSERT_TRUE(gallerytest::run("enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask "
                                 "--contrast-window-size=9 --output='" + scratch.path("enfuse.tif") + "' '" +
                                 stack->dir + "'/jpg/*.jpg"));
    ZQImage fused;
    ASSERT_TRUE(gallerytest::readImage(scratch.path("enfuse.tif"), fused, true, false));
    EXPECT_GE(psnr, gallerytest::psnrAgainstTruth(*stack, fused));
}

TEST(ZD_DepthMapStacking, StopsInEitherPassSayTheyStopped)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack(kSmallStack, &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    for (int layersBefore : {2, n + 2}) {
        ZD_DepthMapStacking engine(false);
        engine.SetStackSize(n);
        for (int i = 0; i < layersBefore; ++i)
            ASSERT_TRUE(engine.AddImage(stack->frames[static_cast<size_t>(i % n)].get(), nullptr));
        StopAfter stop(20); // within the layer's rows
        EXPECT_FALSE(engine.AddImage(stack->frames[static_cast<size_t>(layersBefore % n)].get(), &stop))
            << "stopped after " << layersBefore << " layers";
        EXPECT_EQ(engine.m_layersAdded, layersBefore);
        EXPECT_FALSE(engine.AddImage(stack->frames[0].get(), &stop)) << "a stopped listener stays stopped";
    }
}

TEST(ZD_DepthMapStacking, BreathingStackIsWarpedIntoTheReferenceGeometry)
{
    // Each frame is magnified 0.1 to 0.3 % more than the one before and shifted by up to
    // half a pixel; the truth is in frame 0's geometry.
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack("--width 400 --height 300 --frames 6 --breathing on", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    double psnr[2] = {0, 0};
    for (int aligned = 0; aligned < 2; ++aligned) {
        ZD_DepthMapStacking engine(false);
        engine.SetStackSize(n);
        engine.SetStackingParams(5, 5, 0, false);
        if (aligned) {
            ZDDeformation limits;
            limits.maxShiftX = 2;
            limits.maxShiftY = 2;
            limits.maxScale = 3;
            engine.m_deformationFilter.SetDeformationLimits(limits);
            engine.m_deformationFilter.m_absoluteReference = false;
        }
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(engine.AddImage(stack->frames[static_cast<size_t>(i)].get(), nullptr));
        if (aligned) {
            // The magnification grows from layer to layer, as the frames' does.
            std::unique_ptr<ZDLayerInfo> first(engine.GetLayerInfo(0));
            std::unique_ptr<ZDLayerInfo> last(engine.GetLayerInfo(n - 1));
            ASSERT_TRUE(first && last);
            EXPECT_EQ(first->params.scaleX, 1.f);
            EXPECT_GT(last->params.scaleX, 1.005f);
            // The working image's centre, its pixel 100, averages the full-size pixels 200
            // and 201: it sits at 200.5 on the full-size layer.
            EXPECT_EQ(first->params.centerX, 200.5f) << "centre on the full-size layer";
        }
        ZQImage result;
        ASSERT_TRUE(result.Create(400, 300, ZQIDF_RGB16, true));
        ASSERT_TRUE(engine.GetResults(&result, ZQRectT<int>(), nullptr, nullptr));
        psnr[aligned] = gallerytest::psnrAgainstTruth(*stack, result);
    }
    // Measured: 24.80 dB unaligned, 29.43 aligned (the oracle merge 34.67). What is left to
    // the oracle is the alignment's precision (the layers' transforms come out in steps of
    // 0.5 pixel and 0.25 % scale), not the warp.
    EXPECT_GE(psnr[1], 28.0);
    EXPECT_GE(psnr[1], psnr[0] + 3.0);
}

// The second pass warps each layer only over the bands where the depth map takes it: the
// result, in either order, is the very one a whole warp of every layer gives.
TEST(ZD_DepthMapStacking, WarpOfTheMergedBandsGivesTheWholeWarpsResult)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack("--width 400 --height 300 --frames 6 --breathing on", &why);
    if (!stack)
        GTEST_SKIP() << why;
    struct WholeWarp : ZD_DepthMapStacking {
        WholeWarp() : ZD_DepthMapStacking(false) {}
        bool WarpAreas(std::vector<ZQRectT<int>>*) override { return false; }
    };
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse second pass" : "forward second pass");
        ZD_DepthMapStacking banded(false);
        WholeWarp whole;
        ZQImage results[2];
        ZD_DepthMapStacking* engines[2] = {&banded, &whole};
        for (int e = 0; e < 2; ++e) {
            ZDDeformation limits;
            limits.maxShiftX = 2;
            limits.maxShiftY = 2;
            limits.maxScale = 3;
            engines[e]->m_deformationFilter.SetDeformationLimits(limits);
            ASSERT_TRUE(runDepthMap(*stack, *engines[e], reverse, nullptr));
            ASSERT_TRUE(results[e].Create(400, 300, ZQIDF_RGB8, true));
            ASSERT_TRUE(engines[e]->GetResults(&results[e], ZQRectT<int>(), nullptr, nullptr));
        }
        // Some layer was really warped, and the bands skip part of some layer.
        std::unique_ptr<ZDLayerInfo> last(banded.GetLayerInfo(static_cast<int>(stack->frames.size()) - 1));
        ASSERT_TRUE(last);
        EXPECT_GT(last->params.scaleX, 1.005f);
        std::vector<ZQRectT<int>> areas;
        ASSERT_TRUE(banded.WarpAreas(&areas));
        int64_t warped = 0;
        for (const ZQRectT<int>& a : areas)
            warped += static_cast<int64_t>(a.Width()) * a.Height();
        EXPECT_LT(warped, 400 * 300);
        EXPECT_TRUE(samplesOf<uint8_t>(results[0]) == samplesOf<uint8_t>(results[1]));
    }
}

} // namespace
