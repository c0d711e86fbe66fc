// The stacking engine base: which engine each method gets, the layer order of both
// passes, the refusals of the layer pipeline, the texture measure, the histogram and
// contrast stretch, feathering, layer information, the memory estimate and the utilities.

#include "stacking/zdaveragestacking.h"
#include "stacking/zddepthmapstacking.h"
#include "stacking/zdstacking.h"
#include "stacking/zdweightedstacking.h"
#include "stacking/zqprogress.h"

#include "../../../libzqi/tests/support/imagetools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

namespace {

using testsupport::fillSamples;
using testsupport::samplesOf;

// A method that merges nothing and records the layer index of every Stack call; what it
// needs and whether Stack succeeds are set by the test.
class RecordingStacking : public ZD_Stacking {
public:
    RecordingStacking() : ZD_Stacking(false) {}
    bool RequiresDeformedSource() override { return deformed; }
    bool RequiresOpacityMap() override { return opacity; }
    bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams&, ZQListener*,
               ZQThreadingContext*) override
    {
        indexes.push_back(m_layerIndex);
        sawOpacity.push_back(opacityMap && !opacityMap->IsEmpty());
        sourceWidth = source ? source->m_width : 0;
        return stackSucceeds;
    }
    bool GetResults(ZQImage*, ZQRectT<int>, ZQListener*, ZQThreadingContext*) override { return true; }
    bool OnePassMethod() const override { return false; }

    bool deformed = false;
    bool opacity = false;
    bool stackSucceeds = true;
    std::vector<int> indexes;
    std::vector<bool> sawOpacity;
    int sourceWidth = 0;
};

// A gray 16-bit image with a fixed pattern of detail.
bool patterned(ZQImage& image, ZQI_DataFormat format, int w, int h)
{
    const int channels = ZQI_Channels(format);
    std::vector<uint16_t> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                s.push_back(static_cast<uint16_t>(((x * 7 + y * 13 + c * 5) % 17) * 3000 + ((x / 4 + y / 4) % 2) * 10000));
    if (ZQI_BytesPerSample(format) == 2)
        return fillSamples(image, format, w, h, s);
    std::vector<uint8_t> s8;
    for (uint16_t v : s)
        s8.push_back(static_cast<uint8_t>(v >> 8));
    return fillSamples(image, format, w, h, s8);
}

TEST(ZD_Stacking, CreateInstanceGivesEachMethodItsEngine)
{
    struct Case {
        ZDMethodType method;
        const std::type_info* type;
        bool hdr;
        bool onePass;
    };
    const Case cases[] = {
        {ZDMT_Weighted, &typeid(ZD_WeightedStacking), false, true},
        {ZDMT_WeightedHDR, &typeid(ZD_WeightedStacking), true, true},
        {ZDMT_Average, &typeid(ZD_AverageStacking), false, true},
        {ZDMT_DepthMap, &typeid(ZD_DepthMapStacking), false, false},
        {ZDMT_DepthMapHDR, &typeid(ZD_DepthMapStacking), true, false},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(c.method);
        ASSERT_TRUE(engine) << c.method;
        const ZD_Stacking& made = *engine;
        EXPECT_EQ(typeid(made), *c.type) << c.method;
        EXPECT_EQ(engine->m_hdr, c.hdr) << c.method;
        EXPECT_EQ(engine->OnePassMethod(), c.onePass) << c.method;
        EXPECT_EQ(engine->m_radius, 8);
        EXPECT_EQ(engine->m_smoothing, 4);
        EXPECT_EQ(engine->m_feathering, 3);
        EXPECT_EQ(engine->m_scale, 0.5f);
    }
    for (int method : {1, 12, static_cast<int>(ZDMT_Panorama), 24, -1})
        EXPECT_FALSE(ZD_Stacking::CreateInstance(static_cast<ZDMethodType>(method))) << method;
}

TEST(ZD_Stacking, LayerOrderOfBothPassesAndWhatEachPassBuilds)
{
    for (bool reverse : {false, true}) {
        RecordingStacking engine;
        engine.SetStackSize(4);
        engine.SetStackingParams(8, 4, 3, reverse);
        ZQImage layer;
        ASSERT_TRUE(patterned(layer, ZQIDF_RGB8, 40, 30));
        for (int i = 0; i < 8; ++i) {
            // The depth-map family's pattern: opacity maps in the first pass, warped layers
            // in the second.
            engine.opacity = i < 4;
            engine.deformed = i >= 4;
            ASSERT_TRUE(engine.AddImage(&layer, nullptr)) << i;
        }
        const std::vector<int> expected =
            reverse ? std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0} : std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3};
        EXPECT_EQ(engine.indexes, expected) << "reverse " << reverse;
        EXPECT_EQ(engine.sawOpacity, (std::vector<bool>{true, true, true, true, true, true, true, true}))
            << "the last first-pass map stays";
        EXPECT_EQ(engine.m_layersAdded, 8);
        EXPECT_EQ(engine.sourceWidth, 40);
        EXPECT_EQ(engine.opacitymap.m_width, 20) << "opacity maps are at the working scale";
        EXPECT_EQ(engine.opacitymap.m_format, ZQIDF_Gray16);
        EXPECT_EQ(engine.m_workingRect, ZQRectT<int>(0, 0, 40, 30));
    }
}

TEST(ZD_Stacking, AddImageRefusesWhatItCannotMerge)
{
    ZQImage layer;
    ASSERT_TRUE(patterned(layer, ZQIDF_RGB8, 40, 30));
    ZQImage other;
    ASSERT_TRUE(patterned(other, ZQIDF_RGB8, 41, 30));
    ZQImage empty;

    RecordingStacking unsized;
    EXPECT_FALSE(unsized.AddImage(&layer, nullptr)) << "no stack size";
    EXPECT_TRUE(unsized.indexes.empty());

    RecordingStacking engine;
    engine.SetStackSize(3);
    EXPECT_FALSE(engine.AddImage(nullptr, nullptr));
    EXPECT_FALSE(engine.AddImage(&empty, nullptr));
    ASSERT_TRUE(engine.AddImage(&layer, nullptr));
    EXPECT_FALSE(engine.AddImage(&other, nullptr)) << "a layer of another size";
    EXPECT_EQ(engine.m_layersAdded, 1);
    EXPECT_EQ(engine.indexes.size(), 1u) << "nothing of the refused layer was merged";

    engine.stackSucceeds = false;
    EXPECT_FALSE(engine.AddImage(&layer, nullptr)) << "a failed merge fails the layer";
    EXPECT_EQ(engine.m_layersAdded, 1);

    // A stopped listener stops the layer at its first report, in whatever step.
    for (bool deformed : {false, true}) {
        RecordingStacking stopped;
        stopped.SetStackSize(3);
        stopped.deformed = deformed;
        ZQProgress listener;
        listener.Abort();
        EXPECT_FALSE(stopped.AddImage(&layer, &listener)) << "deformed " << deformed;
        EXPECT_EQ(stopped.m_layersAdded, 0);
    }
}

TEST(ZD_Stacking, EveryLayerIsOneStepOfTheCallersProgress)
{
    // The sub-steps of a layer (alignment, warp, merge) add up to one step of the caller's
    // listener in every pass of every method.
    ZQImage layer;
    ASSERT_TRUE(patterned(layer, ZQIDF_RGB8, 48, 36));
    for (ZDMethodType method : {ZDMT_Average, ZDMT_Weighted, ZDMT_DepthMap}) {
        const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(method);
        engine->SetStackSize(3);
        ZQProgress caller;
        const int layers = engine->OnePassMethod() ? 3 : 6;
        for (int i = 0; i < layers; ++i) {
            ASSERT_TRUE(engine->AddImage(&layer, &caller)) << method << " layer " << i;
            EXPECT_NEAR(caller.GetProgress(), i + 1.0, 1e-3) << method << " layer " << i;
        }
    }
}

TEST(ZD_Stacking, VariantFlagReachesTheAlignment)
{
    // With alignment limits set, the variant aligns local-contrast maps and keeps the first
    // layer it sees as its brightness reference; the plain engine keeps none.
    ZQImage layer;
    ASSERT_TRUE(patterned(layer, ZQIDF_RGB8, 64, 48));
    for (ZDMethodType method : {ZDMT_DepthMap, ZDMT_DepthMapHDR, ZDMT_Weighted, ZDMT_WeightedHDR}) {
        const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(method);
        engine->SetStackSize(2);
        ZDDeformation limits;
        limits.maxShiftX = 5;
        limits.maxShiftY = 5;
        engine->m_deformationFilter.SetDeformationLimits(limits);
        ASSERT_TRUE(engine->AddImage(&layer, nullptr)) << method;
        ASSERT_TRUE(engine->AddImage(&layer, nullptr)) << method;
        EXPECT_EQ(engine->m_deformationFilter.m_hdrReference.IsEmpty(), !engine->m_hdr) << method;
        std::unique_ptr<ZDLayerInfo> second(engine->GetLayerInfo(1));
        ASSERT_TRUE(second) << method;
        EXPECT_NEAR(second->params.targetX - second->params.centerX, 0.f, 0.5f) << method << ": the same picture";
    }
}

TEST(ZD_Stacking, FindTextureAmplifiesDetailInTheDark)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> gray, blurred; // one pixel, channels as given
        int channels;
        uint16_t expected;
    };
    const Case cases[] = {
        {"black, difference 100", {100}, {0}, 1, 1100},
        {"white, difference 100", {65435}, {65535}, 1, 100},
        {"no difference", {30000}, {30000}, 1, 0},
        // D = 300, M = 3 x 20100 = 60300: 300 x 110 / (60300 x 100 / 65535 + 10) = 33000 / 102.
        {"three channels summed", {20000, 20100, 20000}, {20100, 20000, 20100}, 3, 323},
        {"saturates", {65535}, {0}, 1, 65535},
    };
    ZD_DepthMapStacking engine(false);
    for (const Case& c : cases) {
        const ZQI_DataFormat f = c.channels == 3 ? ZQIDF_RGB16 : ZQIDF_Gray16;
        ZQImage gray, blurred, out;
        ASSERT_TRUE(fillSamples(gray, f, 1, 1, c.gray));
        ASSERT_TRUE(fillSamples(blurred, f, 1, 1, c.blurred));
        ASSERT_TRUE(out.Create(1, 1, ZQIDF_Gray16, true));
        ASSERT_TRUE(engine.FindTexture(&gray, &blurred, &out)) << c.name;
        EXPECT_EQ(samplesOf<uint16_t>(out), std::vector<uint16_t>{c.expected}) << c.name;
        if (c.channels == 1) {
            // The output may be the blurred image itself.
            ASSERT_TRUE(engine.FindTexture(&gray, &blurred, &blurred)) << c.name;
            EXPECT_EQ(samplesOf<uint16_t>(blurred), std::vector<uint16_t>{c.expected}) << c.name;
        }
    }

    ZQImage a, b, wide, rgb, out;
    ASSERT_TRUE(patterned(a, ZQIDF_Gray16, 8, 6));
    ASSERT_TRUE(patterned(b, ZQIDF_Gray16, 8, 6));
    ASSERT_TRUE(patterned(wide, ZQIDF_Gray16, 9, 6));
    ASSERT_TRUE(patterned(rgb, ZQIDF_RGB16, 8, 6));
    ASSERT_TRUE(out.Create(8, 6, ZQIDF_Gray16, true));
    EXPECT_FALSE(engine.FindTexture(&a, &wide, &out)) << "sizes differ";
    EXPECT_FALSE(engine.FindTexture(&a, &rgb, &out)) << "channel counts differ";
    EXPECT_FALSE(engine.FindTexture(&a, &b, &rgb)) << "output not one channel";
    EXPECT_FALSE(engine.FindTexture(&a, &b, &a)) << "output is the image read";
    EXPECT_FALSE(engine.CreateOpacityMap(&out, &rgb, 0.8, 0)) << "working image not gray";
    ASSERT_TRUE(engine.CreateOpacityMap(&out, &a, 0.8, 0));
    EXPECT_EQ(out.m_format, ZQIDF_Gray16);
    EXPECT_EQ(out.m_width, 8);
}

TEST(ZD_Stacking, FeatheringPullsDepthsTowardsTheLayerPositions)
{
    struct Case {
        int layers, feathering;
        uint16_t in, expected;
    };
    // Expected values from the table and the integer steps worked out by hand (and in
    // single precision with numpy for the powers).
    const Case cases[] = {
        {3, 10, 100, 95},      // linear table: only the truncations move it
        {3, 0, 8000, 719},     // e = 4.33: pulled hard onto position 0
        {3, 3, 8000, 1487},    // e = 3.33
        {3, 0, 24000, 31696},  // above the midpoint: pulled up to 32767
        {3, 0, 32767, 32767},  // on a position: stays
        {3, 3, 0, 0},
        {3, 0, 65535, 65534},  // the last position of three is 65534
        {5, 3, 60000, 63333},
        {1, 3, 1000, 0},       // one layer: everything near 0 goes to 0
    };
    for (const Case& c : cases) {
        ZD_DepthMapStacking engine(false);
        engine.SetStackSize(c.layers);
        engine.SetStackingParams(8, 4, c.feathering, false);
        ASSERT_TRUE(fillSamples(engine.best_plane, ZQIDF_Gray16, 1, 1, std::vector<uint16_t>{c.in}));
        ASSERT_TRUE(engine.ApplyFeathering(nullptr, nullptr));
        EXPECT_EQ(samplesOf<uint16_t>(engine.best_plane), std::vector<uint16_t>{c.expected})
            << c.layers << " layers, feathering " << c.feathering << ", value " << c.in;
    }

    // Far above 10 the exponent turns negative: every value is pushed to the edge of its
    // band (position 0, 32767 or 65534, plus or minus 16383), and one pushed below 0 stops
    // there instead of wrapping.
    ZD_DepthMapStacking engine(false);
    engine.SetStackSize(3);
    engine.SetStackingParams(8, 4, 40, false);
    ASSERT_TRUE(fillSamples(engine.best_plane, ZQIDF_Gray16, 3, 1, std::vector<uint16_t>{1, 65533, 40000}));
    ASSERT_TRUE(engine.ApplyFeathering(nullptr, nullptr));
    EXPECT_EQ(samplesOf<uint16_t>(engine.best_plane), (std::vector<uint16_t>{0, 65534 - 16383, 32767 + 16383}));
}

TEST(ZD_Stacking, HistogramAndContrastStretchOfThePostProcessing)
{
    // 100 samples: 0..99 x 600, so the 5 % tails end in bins 0..4 and 94..99 of 64 each.
    std::vector<uint16_t> samples;
    for (int i = 0; i < 100; ++i)
        samples.push_back(static_cast<uint16_t>(i * 600));
    ZQImage image;
    ASSERT_TRUE(fillSamples(image, ZQIDF_Gray16, 10, 10, samples));
    ZQWordHistogram<10> histogram;
    ASSERT_TRUE(GetGrayHistogram(&image, &histogram, nullptr));
    EXPECT_EQ(histogram.total, 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(histogram.bins[static_cast<size_t>(i * 600 / 64)], 1u) << i;
    ZQImage rgb;
    ASSERT_TRUE(patterned(rgb, ZQIDF_RGB16, 4, 4));
    EXPECT_FALSE(GetGrayHistogram(&rgb, &histogram, nullptr));

    // After the last layer of the first pass: best_plane_opacity becomes |best - mean|,
    // stretched between the 5 % limits with a square root, and best_plane is smoothed.
    ZD_DepthMapStacking engine(false);
    engine.SetStackSize(2);
    engine.m_layerIndex = 1;
    engine.m_layersAdded = 1;
    engine.m_workingRect = ZQRectT<int>(0, 0, 10, 10);
    std::vector<uint16_t> mean(100, 1000);
    std::vector<uint16_t> plane(100, 65535);
    std::vector<uint16_t> best;
    for (int i = 0; i < 100; ++i)
        best.push_back(static_cast<uint16_t>(1000 + i * 600));
    ASSERT_TRUE(fillSamples(engine.best_plane, ZQIDF_Gray16, 10, 10, plane));
    ASSERT_TRUE(fillSamples(engine.best_plane_opacity, ZQIDF_Gray16, 10, 10, best));
    ASSERT_TRUE(fillSamples(engine.threshold_opacity, ZQIDF_Gray16, 10, 10, mean));
    ASSERT_TRUE(engine.PostProcessIfLastLayer());
    const std::vector<uint16_t> stretched = samplesOf<uint16_t>(engine.best_plane_opacity);
    // lo = 64 x (4 x 600 / 64) = 2368, hi = 64 x (95 x 600 / 64) = 56960.
    const double lo = 2368, range = 56960 - 2368;
    for (int i : {0, 10, 50, 90, 99}) {
        const double expected = 65535 * std::sqrt(std::clamp((i * 600 - lo) / range, 0.0, 1.0));
        EXPECT_NEAR(stretched[static_cast<size_t>(i)], expected, 70) << i;
    }
    for (uint16_t v : samplesOf<uint16_t>(engine.best_plane))
        EXPECT_EQ(v, 65535) << "an even depth map stays even";
}

TEST(ZD_Stacking, LayerInfoAndMemoryEstimate)
{
    ZD_DepthMapStacking engine(false);
    engine.SetStackSize(5);
    EXPECT_EQ(engine.GetLayerInfo(0), nullptr) << "no layer detected yet";
    ZQImage layer;
    ASSERT_TRUE(patterned(layer, ZQIDF_RGB8, 40, 30));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(engine.AddImage(&layer, nullptr));
    for (int i : {0, 2, 4}) {
        std::unique_ptr<ZDLayerInfo> info(engine.GetLayerInfo(i));
        ASSERT_TRUE(info) << i;
        EXPECT_EQ(info->depthPosition, i * 65535 / 4) << i;
        EXPECT_EQ(info->params.scaleX, 1.f);
    }
    std::unique_ptr<ZDLayerInfo> last(engine.GetLayerInfo(4));
    EXPECT_EQ(last->depthPosition, 65535) << "while its plane code is 4 x 16383 = 65532";

    struct Case {
        int w, h, bits;
        ZDMethodType method;
        int layers;
        bool keep;
        int expected;
    };
    const Case cases[] = {
        {6000, 4000, 16, ZDMT_DepthMap, 50, true, 7689},
        {6000, 4000, 16, ZDMT_DepthMap, 50, false, 823},
        {6000, 4000, 8, ZDMT_DepthMapHDR, 10, true, 640 + 686},
        {6000, 4000, 8, ZDMT_Weighted, 10, true, 778},
        {6000, 4000, 16, ZDMT_WeightedHDR, 10, true, 1075},
        {6000, 4000, 8, ZDMT_Pyramid, 10, true, 801},
        {6000, 4000, 16, ZDMT_PyramidHDR, 10, true, 1144},
        {6000, 4000, 16, ZDMT_DepthMapPyramid, 1, false, 823},
        {6000, 4000, 16, ZDMT_Average, 10, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZD_Stacking::EstimateMemoryRequirementsInMB(c.w, c.h, c.bits, c.method, c.layers, c.keep), c.expected)
            << c.method << " " << c.bits << " bits";
}

TEST(ZD_Stacking, NoiseLevelAndLayerMask)
{
    ZD_DepthMapStacking engine(false);
    std::vector<uint16_t> samples;
    for (int i = 0; i < 100; ++i)
        samples.push_back(static_cast<uint16_t>(i * 10));
    ZQImage image;
    ASSERT_TRUE(fillSamples(image, ZQIDF_Gray16, 10, 10, samples));
    EXPECT_EQ(engine.DetectNoiseLevel(&image, 0.0), 0);
    EXPECT_EQ(engine.DetectNoiseLevel(&image, 0.25), 240);
    EXPECT_EQ(engine.DetectNoiseLevel(&image, 1.0), 990);

    // Three layers: positions 0, 32767 and 65534; the mask of layer 1.
    engine.SetStackSize(3);
    const std::vector<uint16_t> depth = {0, 16383, 32766, 32767, 40000, 65534, 65535};
    ASSERT_TRUE(fillSamples(engine.best_plane, ZQIDF_Gray16, 7, 1, depth));
    ZQImage mask;
    ASSERT_TRUE(mask.Create(7, 1, ZQIDF_Gray16, true));
    engine.m_layerIndex = 1;
    engine.m_layersAdded = 1;
    ASSERT_TRUE(engine.CreateLayerMask(&mask));
    EXPECT_EQ(samplesOf<uint16_t>(mask), std::vector<uint16_t>(7, 0)) << "first pass not complete";
    engine.m_layersAdded = 3;
    ASSERT_TRUE(engine.CreateLayerMask(&mask));
    // Below its position a linear fade; its band up to the next position; nothing above.
    const uint16_t fadeHalf = static_cast<uint16_t>(0xFF00 - (16384LL * 0xFF00) / 32767);
    const uint16_t fadeEdge = static_cast<uint16_t>(0xFF00 - (1LL * 0xFF00) / 32767);
    EXPECT_EQ(samplesOf<uint16_t>(mask),
              (std::vector<uint16_t>{0, fadeHalf, fadeEdge, 0xFF00, 0xFF00, 0, 0}));
    engine.m_layerIndex = 2;
    ASSERT_TRUE(engine.CreateLayerMask(&mask));
    EXPECT_EQ(samplesOf<uint16_t>(mask).back(), 0xFF00) << "the last layer owns everything above it";
}

} // namespace
