// The pyramid and depth-map-pyramid methods: the band records of one layer, equal band
// energies, the two vector forms of the combination, the views before the result is
// complete, stops and refusals, and whole stacks from the stackgen generator scored
// against their known truth.

#include "stacking/zdpyramidstacking.h"
#include "stacking/zdstacking.h"
#include "stacking/zdstackingsession.h"
#include "stacking/zqprogress.h"
#include "zqvector.h"

#include "support/stackgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

constexpr double kLockTimeout = 360000.0;
constexpr int kWidth = 96;
constexpr int kHeight = 64;

using gallerytest::StackgenStack;

// Colour texture at several scales, so that every pyramid level has bands to combine.
std::unique_ptr<ZQImage> texture(ZQI_DataFormat format, int seed)
{
    auto image = std::make_unique<ZQImage>();
    if (!image->Create(kWidth, kHeight, format, true) || !image->LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return nullptr;
    uint32_t noise = 12345u + static_cast<uint32_t>(seed) * 7919u;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int v[3] = {(x * 900 + y * 300) % 65536, ((x / 8 + y / 8) % 2) * 40000 + 12000,
                              static_cast<int>(noise >> 16)};
            for (int c = 0; c < image->m_channels; ++c) {
                if (image->m_bytesPerSample == 1)
                    image->PixelAddress(x, y)[c] = static_cast<uint8_t>(v[c % 3] >> 8);
                else
                    reinterpret_cast<uint16_t*>(image->PixelAddress(x, y))[c] = static_cast<uint16_t>(v[c % 3]);
            }
        }
    image->UnlockData(ZQDataLock::ReadWrite);
    return image;
}

// An engine of n layers positioned before the layer `index`, with the curve its base
// builds in the layer pipeline.
void position(ZD_PyramidStacking& engine, int n, int index)
{
    engine.SetStackSize(n);
    engine.m_layerIndex = index;
    engine.m_layersAdded = index;
    if (!engine.m_smoothingCurve.IsReady()) {
        const double e = static_cast<double>(engine.GetSmoothingGammaFactor() * static_cast<float>(11 - 4));
        engine.m_smoothingCurve.Init([e](double x) { return std::pow(x, e); });
    }
}

// The band-pass levels of image as the methods make them.
bool bands(const ZQImage& image, ZQImagePyramid& pyramid, int levels)
{
    return pyramid.CreatePyramid(&image, false, 2.f, 0, levels, itGaussian4, nullptr, nullptr) &&
           pyramid.CalculateDifferencialLayers(itGaussian4, nullptr);
}

// Stops at its first report.
class Stopper : public ZQProgress {
public:
    bool ReportProgress(double) override { return false; }
};

float at(ZQImage& image, int x, int y, int c)
{
    return reinterpret_cast<const float*>(image.PixelAddress(x, y))[c];
}

} // namespace

// The engines of methods 15, 22 and 23 and what they ask of the layer pipeline in each
// pass.
TEST(ZD_PyramidStacking, EnginesAndTheirNeeds)
{
    struct Case {
        ZDMethodType method;
        const std::type_info* type;
        bool hdr, onePass;
        float gamma;
        bool deformedFirst, opacityFirst, deformedSecond, opacitySecond;
    };
    const Case cases[] = {
        {ZDMT_Pyramid, &typeid(ZD_PyramidStacking), false, true, 1.f, true, false, true, false},
        {ZDMT_PyramidHDR, &typeid(ZD_PyramidStacking), true, true, 1.f, true, false, true, false},
        {ZDMT_DepthMapPyramid, &typeid(ZD_DepthMapPyramidStacking), false, false, 0.f, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method);
        const std::shared_ptr<ZD_Stacking> engine = ZD_Stacking::CreateInstance(c.method);
        ASSERT_TRUE(engine);
        const ZD_Stacking& made = *engine;
        EXPECT_EQ(typeid(made), *c.type);
        EXPECT_EQ(engine->m_hdr, c.hdr);
        EXPECT_EQ(engine->OnePassMethod(), c.onePass);
        EXPECT_EQ(engine->GetSmoothingGammaFactor(), c.gamma);
        engine->SetStackSize(3);
        EXPECT_EQ(engine->RequiresDeformedSource(), c.deformedFirst);
        EXPECT_EQ(engine->RequiresOpacityMap(), c.opacityFirst);
        engine->m_layersAdded = 3;
        EXPECT_EQ(engine->RequiresDeformedSource(), c.deformedSecond);
        EXPECT_EQ(engine->RequiresOpacityMap(), c.opacitySecond);
    }
}

// After the first layer every band pixel holds the layer's band with weight 1 and its
// energy, the coarsest level a third of the layer (three layers); after two more copies
// of the same layer every band has weight 3 (equal energies weigh 1 each) and the depth
// map names the last layer.
TEST(ZD_PyramidStacking, FirstLayerAndEqualEnergies)
{
    auto image = texture(ZQIDF_RGB16, 1);
    ASSERT_TRUE(image);
    ZD_PyramidStacking engine(false);
    ZQAlignmentParams identity;
    for (int i = 0; i < 3; ++i) {
        position(engine, 3, i);
        ASSERT_TRUE(engine.Stack(nullptr, image.get(), identity, nullptr, nullptr)) << "layer " << i;
        if (i != 0 && i != 2)
            continue;
        const float copies = static_cast<float>(i + 1);
        ZQImagePyramid expected;
        const int levels = engine.m_resultPyramid.GetLayerCount();
        ASSERT_GE(levels, 3);
        ASSERT_TRUE(bands(*image, expected, levels));
        for (int k = 0; k < levels; ++k) {
            SCOPED_TRACE(::testing::Message() << "layer " << i << ", level " << k);
            ZQImage& r = *engine.m_resultPyramid.GetLayer(k);
            ZQImage& e = *engine.m_energyPyramid.GetLayer(k);
            ZQImage& s = *expected.GetLayer(k);
            ASSERT_EQ(r.m_width, s.m_width);
            ASSERT_TRUE(r.LockData(ZQDataLock::Read, kLockTimeout));
            ASSERT_TRUE(s.LockData(ZQDataLock::Read, kLockTimeout));
            ASSERT_TRUE(e.LockData(ZQDataLock::Read, kLockTimeout));
            int wrong = 0;
            for (int y = 0; y < r.m_height; ++y)
                for (int x = 0; x < r.m_width; ++x) {
                    const auto* p = reinterpret_cast<const uint16_t*>(s.PixelAddress(x, y));
                    if (k == levels - 1) {
                        float sum[3] = {0.f, 0.f, 0.f};
                        for (int n = 0; n < i + 1; ++n)
                            for (int c = 0; c < 3; ++c)
                                sum[c] += static_cast<float>(p[c]) / 3.f;
                        for (int c = 0; c < 3; ++c)
                            wrong += at(r, x, y, c) != sum[c];
                        continue;
                    }
                    float energy = 0.f;
                    for (int c = 0; c < 3; ++c) {
                        const float band = static_cast<float>(p[c]) - 32768.f;
                        energy += std::fabs(band);
                        wrong += std::fabs(at(r, x, y, c) - copies * band) > 1e-3f * std::fabs(band) + 1e-3f;
                    }
                    wrong += at(r, x, y, 3) != copies;
                    wrong += at(e, x, y, 0) != energy * 0.3333f;
                }
            EXPECT_EQ(wrong, 0);
            e.UnlockData(ZQDataLock::Read);
            s.UnlockData(ZQDataLock::Read);
            r.UnlockData(ZQDataLock::Read);
        }
    }
    // Ties go to the later layer: the depth map (at level 1's size) names layer 2.
    ZQImage& depth = engine.best_plane;
    ASSERT_EQ(depth.m_width, engine.m_resultPyramid.GetLayer(1)->m_width);
    ASSERT_TRUE(depth.LockData(ZQDataLock::Read, kLockTimeout));
    int other = 0;
    for (int y = 0; y < depth.m_height; ++y)
        for (int x = 0; x < depth.m_width; ++x)
            other += *reinterpret_cast<const uint16_t*>(depth.PixelAddress(x, y)) != 65535;
    depth.UnlockData(ZQDataLock::Read);
    EXPECT_EQ(other, 0);
}

// The SSE2 and the portable forms of the combination give the same bits, layer by layer.
TEST(ZD_PyramidStacking, VectorFormsAgree)
{
#if !ZQ_HAVE_SSE2
    GTEST_SKIP() << "no SSE2 form on this processor";
#else
    ZD_PyramidStacking sse(false), portable(false);
    for (ZD_PyramidStacking* e : {&sse, &portable}) {
        position(*e, 3, 0);
        ASSERT_TRUE(e->m_resultPyramid.CreatePyramid(ZQIDF_RGBAF, kWidth, kHeight, 2.f, 16, 0, true));
        ASSERT_TRUE(e->m_energyPyramid.CreatePyramid(ZQIDF_GrayF, kWidth, kHeight, 2.f, 0,
                                                     e->m_resultPyramid.GetLayerCount(), false));
        ASSERT_TRUE(e->best_plane.Create(e->m_resultPyramid.GetLayer(1), ZQIDF_Gray16));
        ASSERT_TRUE(e->best_plane.AllocatePixelData());
    }
    for (int i = 0; i < 3; ++i) {
        auto image = texture(ZQIDF_RGB16, i + 3);
        ZQImagePyramid source;
        ASSERT_TRUE(bands(*image, source, sse.m_resultPyramid.GetLayerCount()));
        position(sse, 3, i);
        position(portable, 3, i);
        ASSERT_TRUE((sse.Combine<ZQVector4F_SSE2, uint16_t>(&source, 0, nullptr, nullptr)));
        ASSERT_TRUE((portable.Combine<ZQVector<4, float>, uint16_t>(&source, 0, nullptr, nullptr)));
    }
    for (int k = 0; k < sse.m_resultPyramid.GetLayerCount(); ++k) {
        ZQImage& a = *sse.m_resultPyramid.GetLayer(k);
        ZQImage& b = *portable.m_resultPyramid.GetLayer(k);
        ASSERT_TRUE(a.LockData(ZQDataLock::Read, kLockTimeout));
        ASSERT_TRUE(b.LockData(ZQDataLock::Read, kLockTimeout));
        int rows = 0;
        for (int y = 0; y < a.m_height; ++y)
            rows += std::memcmp(a.PixelAddress(0, y), b.PixelAddress(0, y), static_cast<size_t>(a.m_width) * 16) != 0;
        b.UnlockData(ZQDataLock::Read);
        a.UnlockData(ZQDataLock::Read);
        EXPECT_EQ(rows, 0) << "level " << k;
    }
#endif
}

// What each method shows before its result is complete, and the result of a stack of
// one 8-bit layer repeated: exactly the layer (the band split drops a bit, which must not
// take a step off a restored 8-bit sample).
TEST(ZD_PyramidStacking, ViewsAndRepeatedLayer)
{
    auto image = texture(ZQIDF_RGB8, 2);
    ZQImage target;
    ASSERT_TRUE(target.Create(kWidth, kHeight, ZQIDF_RGB8, true));

    ZD_PyramidStacking pyramid(false);
    pyramid.SetStackSize(3);
    EXPECT_FALSE(pyramid.GetResults(&target, ZQRectT<int>(), nullptr, nullptr)); // nothing added yet
    ASSERT_TRUE(pyramid.AddImage(image.get(), nullptr));
    EXPECT_TRUE(pyramid.GetResults(&target, ZQRectT<int>(), nullptr, nullptr)); // the energy view
    ASSERT_TRUE(pyramid.AddImage(image.get(), nullptr));
    ASSERT_TRUE(pyramid.AddImage(image.get(), nullptr));
    ASSERT_TRUE(pyramid.GetResults(&target, ZQRectT<int>(), nullptr, nullptr));

    ZD_DepthMapPyramidStacking depthPyramid(false);
    depthPyramid.SetStackSize(3);
    ZQImage second;
    ASSERT_TRUE(second.Create(kWidth, kHeight, ZQIDF_RGB8, true));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(depthPyramid.AddImage(image.get(), nullptr)) << "layer " << i;
        // The depth map after the first pass, the detail view during the second.
        EXPECT_TRUE(depthPyramid.GetResults(&second, ZQRectT<int>(), nullptr, nullptr)) << "layer " << i;
    }

    for (ZQImage* result : {&target, &second}) {
        SCOPED_TRACE(result == &target ? "pyramid" : "depth-map pyramid");
        ASSERT_TRUE(result->LockData(ZQDataLock::Read, kLockTimeout));
        ASSERT_TRUE(image->LockData(ZQDataLock::Read, kLockTimeout));
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth * 3; ++x)
                worst = std::max(worst, std::abs(result->PixelAddress(0, y)[x] - image->PixelAddress(0, y)[x]));
        image->UnlockData(ZQDataLock::Read);
        result->UnlockData(ZQDataLock::Read);
        EXPECT_EQ(worst, 0);
    }
}

// Stops and refusals, each reported in the return value: a listener that stops either
// method, a source of one channel or too small for two levels (pyramid), and float
// layers (depth-map pyramid, whose collapse restores 16-bit levels only).
TEST(ZD_PyramidStacking, StopsAndRefusals)
{
    ZQAlignmentParams identity;
    auto colour = texture(ZQIDF_RGB16, 4);
    {
        ZD_PyramidStacking engine(false);
        position(engine, 2, 0);
        Stopper stop;
        EXPECT_FALSE(engine.Stack(nullptr, colour.get(), identity, &stop, nullptr));
    }
    {
        auto grey = std::make_unique<ZQImage>();
        ASSERT_TRUE(grey->Create(kWidth, kHeight, ZQIDF_Gray16, true));
        ZQImage tiny;
        ASSERT_TRUE(tiny.Create(20, 20, ZQIDF_RGB16, true));
        for (ZQImage* source : {grey.get(), &tiny}) {
            ZD_PyramidStacking engine(false);
            position(engine, 2, 0);
            EXPECT_FALSE(engine.Stack(nullptr, source, identity, nullptr, nullptr));
        }
    }
    {
        ZD_DepthMapPyramidStacking engine(false);
        engine.SetStackSize(2);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(engine.AddImage(colour.get(), nullptr));
        Stopper stop;
        EXPECT_FALSE(engine.AddImage(colour.get(), &stop));
    }
    {
        ZQImage floats;
        ASSERT_TRUE(floats.CopyImage(colour.get(), ZQIDF_RGBF));
        ZD_DepthMapPyramidStacking engine(false);
        engine.SetStackSize(2);
        engine.m_layersAdded = 2; // the second pass
        engine.m_workingRect = ZQRectT<int>(0, 0, kWidth, kHeight);
        ASSERT_TRUE(engine.best_plane.Create(kWidth, kHeight, ZQIDF_Gray16, true));
        EXPECT_FALSE(engine.Stack_SecondPass(&floats, identity, nullptr, nullptr));
        EXPECT_EQ(engine.m_resultPyramid.GetLayerCount(), 0);
    }
}

// A stackgen stack merged through the session by each method and scored against the
// known truth, and against enfuse in focus-stack mode on the same frames. The frames are
// registered (no breathing), so that the scores compare the merges alone. Measured: depth
// map 35.0 dB, depth-map pyramid 34.9 dB, enfuse 33.7 dB, pyramid 31.1 dB. The pyramid
// method's per-pixel band energies let defocused layers into the finest bands; other
// smoothing settings do not lift it above 31 dB, while the same pyramid with every band
// taken from the layer nearest the true depth scores as the depth map does. Plain mean
// and best frame are far below.
TEST(ZD_PyramidStacking, StackgenStackAgainstDepthMap)
{
    std::string why;
    const StackgenStack* stack = gallerytest::stackgenStack("--width 400 --height 300 --frames 6 --breathing off", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    double psnr[3] = {};
    const ZDMethodType methods[3] = {ZDMT_DepthMap, ZDMT_Pyramid, ZDMT_DepthMapPyramid};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(::testing::Message() << "method " << methods[m]);
        ZDParams params = gallerytest::realStackParams(n, methods[m]);
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        for (const auto& frame : stack->frames)
            ASSERT_TRUE(session.AddImage(frame.get()));
        ASSERT_FALSE(session.IsSecondPassRequired());
        ZQImage result;
        ASSERT_TRUE(result.Create(stack->truth.m_width, stack->truth.m_height, ZQIDF_RGB8, true));
        ASSERT_TRUE(session.GetResults(&result, ZQRectT<int>()));
        psnr[m] = gallerytest::psnrAgainstTruth(*stack, result);
        ASSERT_FALSE(std::isnan(psnr[m]));
        RecordProperty("psnr_method_" + std::to_string(methods[m]), std::to_string(psnr[m]));
    }
    EXPECT_GE(psnr[0], 33.0);
    EXPECT_GE(psnr[2], psnr[0] - 0.5);
    EXPECT_GE(psnr[1], psnr[0] - 5.0);
    EXPECT_GE(psnr[1], 29.0);

    const double enfuse = gallerytest::enfusePsnr(*stack, &why);
    if (std::isnan(enfuse))
        GTEST_SKIP() << why;
    RecordProperty("psnr_enfuse", std::to_string(enfuse));
    EXPECT_GE(psnr[0], enfuse);
    EXPECT_GE(psnr[2], enfuse);
    // The band-energy rule holds the pyramid method below enfuse (by 2.6 dB here).
    EXPECT_GE(psnr[1], enfuse - 3.0);
}
