// Weighted stacking: the weights of sharper and less sharp layers, the depth-map records it
// keeps, SSE2 against the portable vector, results and stops, and a whole stackgen stack
// against its truth.

#include "stacking/zdweightedstacking.h"

#include "../../../libzqi/tests/support/imagetools.h"
#include "support/stackgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using gallerytest::StackgenStack;
using testsupport::fillSamples;
using testsupport::samplesOf;

// An engine that reads opacity maps at the layers' own size, with the default curve
// exponent 7.
void prepare(ZD_WeightedStacking& engine, int layers)
{
    engine.SetStackSize(layers);
    engine.m_scale = 1.f;
    engine.m_smoothingCurve.Init([](double x) { return std::pow(x, 7.0); });
}

// Stacks gray layers of one row with their opacity rows through Stack, as the base would.
bool stackRows(ZD_WeightedStacking& engine, const std::vector<std::vector<uint16_t>>& colours,
               const std::vector<std::vector<uint16_t>>& opacities)
{
    for (size_t i = 0; i < colours.size(); ++i) {
        ZQImage layer, opacity;
        const int w = static_cast<int>(colours[i].size());
        if (!fillSamples(layer, ZQIDF_Gray16, w, 1, colours[i]) ||
            !fillSamples(opacity, ZQIDF_Gray16, w, 1, opacities[i]))
            return false;
        engine.m_layerIndex = static_cast<int>(i);
        if (!engine.Stack(&opacity, &layer, ZQAlignmentParams(), nullptr, nullptr))
            return false;
        engine.m_layersAdded = static_cast<int>(i) + 1;
    }
    return true;
}

std::vector<uint16_t> resultOf(ZD_WeightedStacking& engine, int w)
{
    ZQImage target;
    if (!target.Create(w, 1, ZQIDF_Gray16, true) || !engine.GetResults(&target, ZQRectT<int>(), nullptr, nullptr))
        return {};
    return samplesOf<uint16_t>(target);
}

TEST(ZD_WeightedStacking, SharperLayersWeighMore)
{
    // Per pixel: the first layer alone; equal opacities; no opacity anywhere; the second
    // layer half as sharp (weight 0.5^7 = 1/128); the second layer twice as sharp.
    ZD_WeightedStacking engine(false);
    prepare(engine, 2);
    ASSERT_TRUE(stackRows(engine, {{10000, 10000, 10000, 10000}}, {{400, 400, 0, 800}}));
    EXPECT_EQ(resultOf(engine, 4), (std::vector<uint16_t>{10000, 10000, 10000, 10000})) << "first layer alone";

    ZD_WeightedStacking two(false);
    prepare(two, 2);
    ASSERT_TRUE(stackRows(two, {{10000, 10000, 10000, 10000}, {30000, 30000, 30000, 30000}},
                          {{400, 0, 800, 400}, {400, 0, 400, 800}}));
    // The curve is a table read between entries 499 and 500, so the weight is 1/128 only
    // to about 0.7 %.
    const double q = 1.0 / 128;
    const std::vector<uint16_t> got = resultOf(two, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], 20000);
    EXPECT_EQ(got[1], 20000);
    EXPECT_NEAR(got[2], (10000 + 30000 * q) / (1 + q), 2);
    EXPECT_NEAR(got[3], (10000 * q + 30000) / (1 + q), 2);
    EXPECT_EQ(samplesOf<uint16_t>(two.best_plane), (std::vector<uint16_t>{65535, 65535, 0, 65535}))
        << "ties go to the later layer";
    EXPECT_EQ(samplesOf<uint16_t>(two.best_plane_opacity), (std::vector<uint16_t>{400, 0, 800, 800}));
    EXPECT_EQ(samplesOf<uint16_t>(two.threshold_opacity), (std::vector<uint16_t>{400, 0, 600, 600}));
    std::vector<float> sums(16);
    ASSERT_TRUE(two.pixel_sum.LockData(ZQDataLock::Read, 360000.0));
    std::memcpy(sums.data(), two.pixel_sum.PixelAddress(0, 0), sums.size() * sizeof(float));
    two.pixel_sum.UnlockData(ZQDataLock::Read);
    for (int x = 0; x < 4; ++x)
        EXPECT_GE(sums[static_cast<size_t>(4 * x + 3)], 1.f) << "every weight sum is at least 1";
}

TEST(ZD_WeightedStacking, PortableVectorGivesTheSSE2Sums)
{
    const int w = 37, h = 5;
    std::vector<std::vector<uint16_t>> colours(3), opacities(3);
    uint32_t seed = 99;
    for (int layer = 0; layer < 3; ++layer)
        for (int i = 0; i < w * h * 3; ++i) {
            seed = seed * 1664525u + 1013904223u;
            colours[static_cast<size_t>(layer)].push_back(static_cast<uint16_t>(seed >> 16));
            if (i < w * h)
                opacities[static_cast<size_t>(layer)].push_back(static_cast<uint16_t>((seed >> 8) & 0xFFF));
        }
    std::vector<float> sums[2];
    for (int form = 0; form < 2; ++form) {
        ZD_WeightedStacking engine(false);
        prepare(engine, 3);
        for (int layer = 0; layer < 3; ++layer) {
            ZQImage source, opacity;
            ASSERT_TRUE(fillSamples(source, ZQIDF_RGB16, w, h, colours[static_cast<size_t>(layer)]));
            ASSERT_TRUE(fillSamples(opacity, ZQIDF_Gray16, w, h, opacities[static_cast<size_t>(layer)]));
            engine.m_layerIndex = layer;
            ZQAlignmentParams shifted;
            shifted.targetX = 0.75f; // resampled opacity
            const bool ok =
                form == 0 ? engine.Stack_SSE<ZQVector<4, float>>(&opacity, &source, shifted, nullptr, nullptr)
                          : engine.Stack_SSE<ZQVector4F_SSE2>(&opacity, &source, shifted, nullptr, nullptr);
            ASSERT_TRUE(ok);
        }
        ASSERT_TRUE(engine.pixel_sum.LockData(ZQDataLock::Read, 360000.0));
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const float*>(engine.pixel_sum.PixelAddress(0, y));
            sums[form].insert(sums[form].end(), row, row + 4 * w);
        }
        engine.pixel_sum.UnlockData(ZQDataLock::Read);
    }
    ASSERT_EQ(sums[0].size(), sums[1].size());
    EXPECT_EQ(std::memcmp(sums[0].data(), sums[1].data(), sums[0].size() * sizeof(float)), 0);
}

TEST(ZD_WeightedStacking, ResultsBeforeAnyLayerAndStops)
{
    ZD_WeightedStacking engine(false);
    ZQImage target;
    ASSERT_TRUE(target.Create(64, 40, ZQIDF_RGB16, true));
    EXPECT_FALSE(engine.GetResults(&target, ZQRectT<int>(), nullptr, nullptr)) << "no layer yet";

    engine.SetStackSize(2);
    std::vector<uint16_t> samples(64 * 40 * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
    ZQImage layer;
    ASSERT_TRUE(fillSamples(layer, ZQIDF_RGB16, 64, 40, samples));
    ASSERT_TRUE(engine.AddImage(&layer, nullptr));
    EXPECT_EQ(engine.best_plane.m_width, 64) << "the depth-map images are at full size";
    ASSERT_TRUE(engine.GetResults(&target, ZQRectT<int>(), nullptr, nullptr));
    const std::vector<uint16_t> got = samplesOf<uint16_t>(target);
    ASSERT_EQ(got.size(), samples.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], samples[i], 1) << i;

    gallerytest::StopAfter stopResults(5);
    EXPECT_FALSE(engine.GetResults(&target, ZQRectT<int>(), &stopResults, nullptr));
    gallerytest::StopAfter stopLayer(30);
    EXPECT_FALSE(engine.AddImage(&layer, &stopLayer));
    EXPECT_EQ(engine.m_layersAdded, 1);
}

TEST(ZD_WeightedStacking, StackgenStackAgainstItsTruth)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack("--width 400 --height 300 --frames 6 --breathing off", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(ZDMT_Weighted);
    engine->SetStackSize(static_cast<int>(stack->frames.size()));
    engine->SetStackingParams(5, 5, 0, false);
    for (const auto& frame : stack->frames)
        ASSERT_TRUE(engine->AddImage(frame.get(), nullptr));
    ZQImage result;
    ASSERT_TRUE(result.Create(400, 300, ZQIDF_RGB16, true));
    ASSERT_TRUE(engine->GetResults(&result, ZQRectT<int>(), nullptr, nullptr));
    // Measured: 33.74 dB (the oracle merge 35.23, enfuse 33.44, the plain mean 20.19).
    EXPECT_GE(gallerytest::psnrAgainstTruth(*stack, result), 33.0);
    EXPECT_EQ(engine->best_plane.m_width, 400) << "post-processed at full size";
}

} // namespace
