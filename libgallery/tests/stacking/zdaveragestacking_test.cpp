// Average stacking: the integer running mean, its result rectangle, a whole stackgen stack
// against the plain mean of its frames, and a stop during the merge.

#include "stacking/zdaveragestacking.h"

#include "../../../libzqi/tests/support/imagetools.h"
#include "support/stackgen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using gallerytest::StackgenStack;
using testsupport::fillSamples;
using testsupport::samplesOf;

// Merges one-pixel-high gray 16-bit layers through Stack, as the base would after warping.
std::vector<uint16_t> merged(const std::vector<std::vector<uint16_t>>& layers, int firstIndex = 0)
{
    ZD_AverageStacking engine(false);
    engine.SetStackSize(static_cast<int>(layers.size()) + firstIndex);
    for (size_t i = 0; i < layers.size(); ++i) {
        ZQImage layer;
        if (!fillSamples(layer, ZQIDF_Gray16, static_cast<int>(layers[i].size()), 1, layers[i]))
            return {};
        engine.m_layerIndex = i == 0 ? 0 : firstIndex + static_cast<int>(i);
        if (!engine.Stack(nullptr, &layer, ZQAlignmentParams(), nullptr, nullptr))
            return {};
    }
    return samplesOf<uint16_t>(engine.m_result);
}

TEST(ZD_AverageStacking, IntegerRunningMean)
{
    // Two layers: (B x 512 + A x 512) >> 10, the mean rounded down.
    EXPECT_EQ(merged({{1000, 7, 65535}, {2001, 8, 0}}), (std::vector<uint16_t>{1500, 7, 32767}));
    // Identical layers give the layer.
    EXPECT_EQ(merged({{1234, 60000}, {1234, 60000}, {1234, 60000}}), (std::vector<uint16_t>{1234, 60000}));
    // Three layers: 1024, 512 and 341 as weights.
    EXPECT_EQ(merged({{0}, {3000}, {6000}}), (std::vector<uint16_t>{((6000 * 341 + 1500 * 683) >> 10)}));
    // From index 1024 on a layer's weight is 0: it no longer changes the mean.
    EXPECT_EQ(merged({{5000}, {9000}}, 1023), (std::vector<uint16_t>{5000}));
    EXPECT_EQ(merged({{5000}, {9000}}, 1022), (std::vector<uint16_t>{(9000 * 1 + 5000 * 1023) >> 10}));
}

TEST(ZD_AverageStacking, ResultsCopyTheRequestedRectangle)
{
    ZD_AverageStacking engine(false);
    ZQImage target;
    ASSERT_TRUE(target.Create(3, 2, ZQIDF_Gray16, true));
    EXPECT_FALSE(engine.GetResults(&target, ZQRectT<int>(), nullptr, nullptr)) << "no layer yet";

    engine.SetStackSize(2);
    ZQImage layer;
    ASSERT_TRUE(fillSamples(layer, ZQIDF_Gray16, 3, 2, std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(engine.AddImage(&layer, nullptr));
    EXPECT_EQ(engine.m_result.m_width, 3);
    ASSERT_TRUE(engine.GetResults(&target, ZQRectT<int>(), nullptr, nullptr));
    EXPECT_EQ(samplesOf<uint16_t>(target), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6})) << "empty rectangle: all of it";

    ZQImage part;
    ASSERT_TRUE(part.Create(2, 1, ZQIDF_Gray16, true));
    ASSERT_TRUE(engine.GetResults(&part, ZQRectT<int>(1, 1, 9, 9), nullptr, nullptr));
    EXPECT_EQ(samplesOf<uint16_t>(part), (std::vector<uint16_t>{5, 6})) << "cut to the layer and the target";
}

TEST(ZD_AverageStacking, StackgenStackIsThePlainMeanOfItsFrames)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack("--width 400 --height 300 --frames 6 --breathing off", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    // The exact mean of the decoded frames, sample by sample, on the 8-bit scale.
    std::vector<double> mean;
    for (const auto& frame : stack->frames) {
        const std::vector<uint8_t> s = samplesOf<uint8_t>(*frame);
        mean.resize(s.size(), 0.0);
        for (size_t i = 0; i < s.size(); ++i)
            mean[i] += s[i] / static_cast<double>(n);
    }

    // The 8-bit frames as they are, and as 16-bit copies: the mean is kept in the first
    // layer's format, so 8-bit storage truncates after every layer and 16-bit storage
    // hardly at all.
    struct Case {
        ZQI_DataFormat format;
        double worst, lowestBias;
    };
    // Measured: 8-bit 3.0 levels at worst and 1.34 below the mean on average; 16-bit
    // 0.17 at worst and 0.005 below.
    const Case cases[] = {{ZQIDF_RGB8, 3.5, -1.6}, {ZQIDF_RGB16, 0.25, -0.02}};
    for (const Case& c : cases) {
        const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(ZDMT_Average);
        engine->SetStackSize(n);
        for (const auto& frame : stack->frames) {
            ZQImage layer;
            ASSERT_TRUE(layer.CopyImage(frame.get(), c.format));
            ASSERT_TRUE(engine->AddImage(&layer, nullptr));
        }
        ZQImage result;
        ASSERT_TRUE(result.Create(400, 300, ZQIDF_RGB16, true));
        ASSERT_TRUE(engine->GetResults(&result, ZQRectT<int>(), nullptr, nullptr));
        const std::vector<uint16_t> got = samplesOf<uint16_t>(result);
        ASSERT_EQ(got.size(), mean.size());
        double sum = 0, worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const double e = got[i] / 256.0 - mean[i];
            sum += e;
            worst = std::max(worst, std::abs(e));
        }
        const double bias = sum / static_cast<double>(got.size());
        EXPECT_LE(worst, c.worst) << c.format;
        EXPECT_GE(bias, c.lowestBias) << c.format;
        EXPECT_LE(bias, 0.0) << c.format << ": truncation only ever lowers it";
    }
}

TEST(ZD_AverageStacking, StopDuringTheMergeFailsTheLayer)
{
    ZD_AverageStacking engine(false);
    engine.SetStackSize(3);
    std::vector<uint16_t> samples(64 * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(i * 7);
    ZQImage layer;
    ASSERT_TRUE(fillSamples(layer, ZQIDF_RGB16, 64, 64 / 3, samples));
    ASSERT_TRUE(engine.AddImage(&layer, nullptr));
    // Cut short in its rows, the merge says so.
    gallerytest::StopAfter stop(3);
    engine.m_layerIndex = 1;
    EXPECT_FALSE(engine.Stack(nullptr, &layer, ZQAlignmentParams(), &stop, nullptr));
    // And so does the layer that the pipeline was merging.
    gallerytest::StopAfter later(30);
    EXPECT_FALSE(engine.AddImage(&layer, &later));
    EXPECT_EQ(engine.m_layersAdded, 1);
}

} // namespace
