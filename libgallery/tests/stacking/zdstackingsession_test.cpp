// The stacking session: every method run end to end through it, with the session's own
// second pass and with the caller's, its progress, a stop in the middle of a stack, and
// the calls it refuses.

#include "stacking/zddustfilter.h"
#include "stacking/zdstacking.h"
#include "stacking/zdstackingsession.h"
#include "zqimagefile.h"

#include "../../../libzqi/tests/support/imagetools.h"
#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "io/cfilesystemengine.h"
#include "support/scratch.h"
#include "support/stackgen.h"
#include "qrtestpaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

namespace {

using testsupport::samplesOf;

constexpr double kLockTimeout = 360000.0;
constexpr int kWidth = 320;
constexpr int kHeight = 224;

// A layer of a small stack: a fine pattern that is sharp in the band of columns that
// belongs to this layer and flattened to its mean elsewhere, so that every layer has
// something the others lack. The checks are 4 pixels, so that the halved working image
// still shows them.
std::unique_ptr<ZQImage> layer(int index, int count)
{
    auto image = std::make_unique<ZQImage>();
    if (!image->Create(kWidth, kHeight, ZQIDF_RGB8, true) || !image->LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return nullptr;
    const int band = kWidth / count;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = image->PixelAddress(x, y);
            const bool sharp = x / band == index;
            const int pattern = ((x / 4 + y / 4) % 2) ? 200 : 40;
            p[0] = static_cast<uint8_t>(sharp ? pattern : 120);
            p[1] = static_cast<uint8_t>(sharp ? pattern / 2 + 60 : 120);
            p[2] = static_cast<uint8_t>(60 + (x + y) % 64);
        }
    image->UnlockData(ZQDataLock::ReadWrite);
    return image;
}

std::vector<std::unique_ptr<ZQImage>> stack(int count)
{
    std::vector<std::unique_ptr<ZQImage>> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(layer(i, count));
    return layers;
}

// The caller's side of the progress: the largest value seen and how many reports came.
// Reports may come from worker threads.
struct Progress {
    std::atomic<double> largest{0.0};
    std::atomic<int> reports{0};
    double stopAt = 2.0; // refuse once this is reached

    static bool callback(double progress, void* user)
    {
        auto* self = static_cast<Progress*>(user);
        self->reports.fetch_add(1);
        double seen = self->largest.load();
        while (progress > seen && !self->largest.compare_exchange_weak(seen, progress)) {
        }
        return progress < self->stopAt;
    }
};

ZDParams paramsFor(ZDMethodType method, int layers, bool keep, Progress* progress)
{
    ZDParams p;
    // Without a progress record the session reports to nobody.
    p.progressCallback = progress ? &Progress::callback : nullptr;
    p.userData = progress;
    p.layerCount = layers;
    // Opacity radii of 2 % and 8 % of the larger side: the smallest picture whose
    // sharpness a radius of 5 (0.25 %) could see would make the test slow.
    p.radius = 40;
    p.smoothing = 5;
    p.feathering = 0;
    p.keepLayersInMemory = keep ? 1 : 0;
    p.method = method;
    return p;
}

// Whether the pixels of result in the band of layer i are those of layer i (within 1).
bool bandFrom(ZQImage& result, ZQImage& source, int band, int count)
{
    if (!result.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!source.LockData(ZQDataLock::Read, kLockTimeout)) {
        result.UnlockData(ZQDataLock::Read);
        return false;
    }
    const int width = kWidth / count;
    int off = 0;
    // The transitions between bands are soft: only the middle half of the band counts.
    for (int y = kHeight / 4; y < kHeight * 3 / 4; ++y)
        for (int x = band * width + width / 4; x < band * width + width * 3 / 4; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(result.PixelAddress(x, y)[c] - source.PixelAddress(x, y)[c]) > 1)
                    ++off;
    source.UnlockData(ZQDataLock::Read);
    result.UnlockData(ZQDataLock::Read);
    return off == 0;
}

} // namespace

// Each method through the session: with layer copies kept (the session runs the second
// pass of a two-pass method itself) and without (the caller adds every layer again). The
// result is final after the last layer of the last pass, the overall progress then
// reaches 1, and a two-pass method asks for its second pass only when no copies were kept.
TEST(ZD_Session, EveryMethodEndToEnd)
{
    constexpr int kLayers = 4;
    struct Case {
        ZDMethodType method;
        bool twoPass;
        bool bands; // the result takes each band from its sharp layer
    };
    const Case cases[] = {{ZDMT_DepthMap, true, true},          {ZDMT_DepthMapHDR, true, true},
                          {ZDMT_DepthMapPyramid, true, true},   {ZDMT_Pyramid, false, true},
                          {ZDMT_PyramidHDR, false, true},       {ZDMT_Weighted, false, false},
                          {ZDMT_WeightedHDR, false, false},     {ZDMT_Average, false, false}};
    auto layers = stack(kLayers);
    for (const Case& c : cases) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "method " << c.method << (keep ? ", layers kept" : ", fed twice"));
            Progress progress;
            ZDParams params = paramsFor(c.method, kLayers, keep, &progress);
            ZD_Session session;
            ASSERT_TRUE(session.Create(&params));
            for (auto& l : layers)
                ASSERT_TRUE(session.AddImage(l.get()));
            EXPECT_EQ(session.IsSecondPassRequired(), c.twoPass && !keep);
            if (session.IsSecondPassRequired()) {
                for (auto& l : layers)
                    ASSERT_TRUE(session.AddImage(l.get()));
            }
            EXPECT_DOUBLE_EQ(progress.largest.load(), 1.0);
            EXPECT_FALSE(session.IsAborted());

            ZQImage result;
            ASSERT_TRUE(result.Create(kWidth, kHeight, ZQIDF_RGB8, true));
            ASSERT_TRUE(session.GetResults(&result, ZQRectT<int>()));
            for (int i = 0; c.bands && i < kLayers; ++i)
                EXPECT_TRUE(bandFrom(result, *layers[static_cast<size_t>(i)], i, kLayers)) << "band " << i;
            ASSERT_NE(session.GetDepthMap(), nullptr);
            if (c.bands) {
                EXPECT_EQ(session.GetDepthMap()->m_width, kWidth);
            }
        }
    }
}

// A reverse second pass run by the session itself takes the kept layers from the last
// to the first, as a caller must feed them, and gives the caller-fed result.
TEST(ZD_Session, ReverseSecondPassOfKeptLayers)
{
    constexpr int kLayers = 4;
    auto layers = stack(kLayers);
    for (const ZDMethodType method : {ZDMT_DepthMap, ZDMT_DepthMapPyramid}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        ZQImage results[2];
        for (const bool keep : {true, false}) {
            ZDParams params = paramsFor(method, kLayers, keep, nullptr);
                params.reverseSecondPass = 1;
            ZD_Session session;
            ASSERT_TRUE(session.Create(&params));
            for (auto& l : layers)
                ASSERT_TRUE(session.AddImage(l.get()));
            if (session.IsSecondPassRequired()) {
                for (int i = kLayers - 1; i >= 0; --i)
                    ASSERT_TRUE(session.AddImage(layers[static_cast<size_t>(i)].get()));
            }
            ZQImage& result = results[keep ? 0 : 1];
            ASSERT_TRUE(result.Create(kWidth, kHeight, ZQIDF_RGB8, true));
            ASSERT_TRUE(session.GetResults(&result, ZQRectT<int>()));
            for (int i = 0; i < kLayers; ++i)
                EXPECT_TRUE(bandFrom(result, *layers[static_cast<size_t>(i)], i, kLayers)) << "band " << i;
        }
        ASSERT_TRUE(results[0].LockData(ZQDataLock::Read, kLockTimeout));
        ASSERT_TRUE(results[1].LockData(ZQDataLock::Read, kLockTimeout));
        int rows = 0;
        for (int y = 0; y < kHeight; ++y)
            rows += std::memcmp(results[0].PixelAddress(0, y), results[1].PixelAddress(0, y), kWidth * 3) != 0;
        results[1].UnlockData(ZQDataLock::Read);
        results[0].UnlockData(ZQDataLock::Read);
        EXPECT_EQ(rows, 0);
    }
}

// A callback that refuses stops the layer being added, and every later layer is refused
// at once; what was merged before can still be read. RequestAbort from the caller does
// the same before the first layer.
TEST(ZD_Session, StopMidwayEndsTheStack)
{
    constexpr int kLayers = 4;
    auto layers = stack(kLayers);
    for (const ZDMethodType method : {ZDMT_DepthMap, ZDMT_DepthMapPyramid, ZDMT_Pyramid}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        Progress progress;
        progress.stopAt = 0.3;
        ZDParams params = paramsFor(method, kLayers, true, &progress);
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        int accepted = 0;
        for (auto& l : layers) {
            if (!session.AddImage(l.get()))
                break;
            ++accepted;
        }
        EXPECT_LT(accepted, kLayers);
        EXPECT_TRUE(session.IsAborted());
        EXPECT_FALSE(session.AddImage(layers.back().get()));
        EXPECT_LT(progress.largest.load(), 1.0);
        ZQImage result;
        ASSERT_TRUE(result.Create(kWidth, kHeight, ZQIDF_RGB8, true));
        if (accepted > 0) {
            EXPECT_TRUE(session.GetResults(&result, ZQRectT<int>()));
        }

        Progress quiet;
        ZDParams again = paramsFor(method, kLayers, true, &quiet);
        ZD_Session aborted;
        ASSERT_TRUE(aborted.Create(&again));
        aborted.RequestAbort();
        EXPECT_FALSE(aborted.AddImage(layers[0].get()));
        EXPECT_TRUE(aborted.IsAborted());
    }
}

// What the session refuses: a method without an engine, calls before Create, an empty
// layer, a layer of another size, and a target with no size; the panorama-only calls
// outside a panorama. With a dust map and no layer yet, the result is the prepared map.
TEST(ZD_Session, RefusalsAndDustPreview)
{
    auto layers = stack(2);
    ZDParams none = paramsFor(static_cast<ZDMethodType>(7), 2, false, nullptr);
    ZD_Session noEngine;
    EXPECT_FALSE(noEngine.Create(&none));
    EXPECT_FALSE(noEngine.AddImage(layers[0].get()));
    EXPECT_FALSE(noEngine.SetAlignmentParams(3, 1000, false));
    EXPECT_FALSE(noEngine.SetDetectionRect(ZQRectT<double>(0.1, 0.1, 0.9, 0.9)));
    EXPECT_EQ(noEngine.GetDepthMap(), nullptr);
    EXPECT_EQ(noEngine.GetCurrentLayerInfo(), nullptr);
    EXPECT_FALSE(noEngine.IsSecondPassRequired());

    ZD_Session uncreated;
    EXPECT_FALSE(uncreated.AddImage(layers[0].get()));
    EXPECT_FALSE(uncreated.Create(nullptr));

    ZDParams params = paramsFor(ZDMT_DepthMap, 2, false, nullptr);
    ZD_Session session;
    ASSERT_TRUE(session.Create(&params));
    EXPECT_FALSE(session.AddPanoImage(layers[0].get(), false, 0, 0));
    int w = 0, h = 0;
    EXPECT_FALSE(session.GetPanoramaSize(false, &w, &h));

    // A dust map is previewed before the first layer, at the target's origin.
    ZQImage dust;
    ASSERT_TRUE(dust.Create(kWidth, kHeight, ZQIDF_RGB8, true));
    ASSERT_TRUE(dust.FillRectangle(ZQRectT<int>(0, 0, kWidth, kHeight), ZQColor(0xFF00, 0xFF00, 0xFF00)));
    ASSERT_TRUE(dust.FillRectangle(ZQRectT<int>(40, 30, 44, 34), ZQColor(0, 0, 0)));
    session.SetDustMap(&dust);
    ASSERT_FALSE(session.m_dustFilter->m_dustMap.IsEmpty());
    ZQImage preview;
    ASSERT_TRUE(preview.Create(kWidth, kHeight, ZQIDF_Gray16, true));
    EXPECT_TRUE(session.GetResults(&preview, ZQRectT<int>()));
    ZQImage& map = session.m_dustFilter->m_dustMap;
    ASSERT_TRUE(map.LockData(ZQDataLock::Read, kLockTimeout));
    ASSERT_TRUE(preview.LockData(ZQDataLock::Read, kLockTimeout));
    EXPECT_EQ(*reinterpret_cast<const uint16_t*>(preview.PixelAddress(42, 32)),
              *reinterpret_cast<const uint16_t*>(map.PixelAddress(42, 32)));
    EXPECT_EQ(*reinterpret_cast<const uint16_t*>(preview.PixelAddress(5, 5)),
              *reinterpret_cast<const uint16_t*>(map.PixelAddress(5, 5)));
    preview.UnlockData(ZQDataLock::Read);
    map.UnlockData(ZQDataLock::Read);

    ZQImage empty;
    EXPECT_FALSE(session.AddImage(&empty));
    EXPECT_FALSE(session.AddImage(nullptr));
    ASSERT_TRUE(session.AddImage(layers[0].get()));
    ZQImage other;
    ASSERT_TRUE(other.Create(kWidth / 2, kHeight, ZQIDF_RGB8, true));
    EXPECT_FALSE(session.AddImage(&other));
    ZQImage noSize;
    EXPECT_FALSE(session.GetResults(&noSize, ZQRectT<int>()));
    EXPECT_FALSE(session.GetResults(nullptr, ZQRectT<int>()));
}

// Layers handed over are kept for the second pass as they are, not copied, and give the
// result of layers the session copies; a layer under a dust map is still copied, so the
// caller's pixels stay as they were.
TEST(ZD_Session, HandedOverLayersAreKeptWithoutACopy)
{
    constexpr int kLayers = 4;
    auto layers = stack(kLayers);
    ZQImage results[2];
    for (const bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "handed over" : "copied");
        ZDParams params = paramsFor(ZDMT_DepthMap, kLayers, true, nullptr);
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        std::vector<std::shared_ptr<ZQImage>> owned;
        for (auto& l : layers) {
            if (!handOver) {
                ASSERT_TRUE(session.AddImage(l.get()));
                continue;
            }
            owned.push_back(std::make_shared<ZQImage>());
            ASSERT_TRUE(owned.back()->CopyImage(l.get(), l->m_format));
            ASSERT_TRUE(session.AddOwnedImage(owned.back()));
            // Held by the session until the second pass, which the last layer runs.
            EXPECT_EQ(owned.back().use_count(), owned.size() < static_cast<size_t>(kLayers) ? 2 : 1);
        }
        ASSERT_TRUE(session.IsFinished());
        ASSERT_TRUE(results[handOver].Create(kWidth, kHeight, ZQIDF_RGB8, true));
        ASSERT_TRUE(session.GetResults(&results[handOver], ZQRectT<int>()));
    }
    EXPECT_TRUE(samplesOf<uint8_t>(results[0]) == samplesOf<uint8_t>(results[1]));

    ZQImage dust;
    ASSERT_TRUE(dust.Create(kWidth, kHeight, ZQIDF_RGB8, true));
    ASSERT_TRUE(dust.FillRectangle(ZQRectT<int>(0, 0, kWidth, kHeight), ZQColor(0xFF00, 0xFF00, 0xFF00)));
    ASSERT_TRUE(dust.FillRectangle(ZQRectT<int>(40, 30, 44, 34), ZQColor(0, 0, 0)));
    ZDParams params = paramsFor(ZDMT_DepthMap, kLayers, true, nullptr);
    ZD_Session session;
    ASSERT_TRUE(session.Create(&params));
    session.SetDustMap(&dust);
    auto first = std::make_shared<ZQImage>();
    ASSERT_TRUE(first->CopyImage(layers[0].get(), layers[0]->m_format));
    ASSERT_TRUE(session.AddOwnedImage(first));
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_TRUE(samplesOf<uint8_t>(*first) == samplesOf<uint8_t>(*layers[0]));
}

// The synthetic benchmark runs every engine it is given and refuses a method without one.
TEST(ZD_Session, RunBenchmark)
{
    for (const ZDMethodType method : {ZDMT_DepthMap, ZDMT_Pyramid, ZDMT_DepthMapPyramid})
        EXPECT_GE(ZD_Session::RunBenchmark(3, method, 96, 64, ZQIDF_RGB8, nullptr, nullptr), 0.0) << method;
    EXPECT_THROW(ZD_Session::RunBenchmark(3, static_cast<ZDMethodType>(7), 96, 64, ZQIDF_RGB8, nullptr, nullptr),
                 std::runtime_error);
}

// A panorama through the session: two tiles of one picture, side by side with 20 %
// overlap, added with AddImage (grid places) and with AddPanoImage (given positions). The
// session hands the tiles and the result to the panorama engine and answers the stacking
// queries with nothing.
TEST(ZD_Session, PanoramaTiles)
{
    auto picture = layer(1, 3);
    ASSERT_TRUE(picture);
    constexpr int kTile = kWidth * 5 / 9; // two tiles with 20 % overlap cover the picture
    const int secondLeft = kWidth - kTile;
    ZQImage tiles[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(tiles[i].Create(kTile, kHeight, ZQIDF_RGB8, true));
        ASSERT_TRUE(tiles[i].CopyRect(picture.get(), 0, 0, ZQRectT<int>(i * secondLeft, 0, i * secondLeft + kTile, kHeight),
                                      false, false, true));
    }
    for (const bool positioned : {false, true}) {
        SCOPED_TRACE(positioned ? "given positions" : "grid places");
        ZDParams params = paramsFor(ZDMT_Panorama, 2, false, nullptr);
        params.gridRows = 1;
        params.gridColumns = 2;
        params.overlapX = (2 * kTile - kWidth) * 100 / kTile;
        params.deformation.maxShiftX = 2.0;
        params.deformation.maxShiftY = 2.0;
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        EXPECT_TRUE(session.SetAlignmentParams(3, 4000, false));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(positioned ? session.AddPanoImage(&tiles[i], true, i * secondLeft, 0)
                                   : session.AddImage(&tiles[i]));
        int w = 0, h = 0;
        ASSERT_TRUE(session.GetPanoramaSize(false, &w, &h));
        EXPECT_NEAR(w, kWidth, 2);
        EXPECT_NEAR(h, kHeight, 2);
        ZQImage result;
        ASSERT_TRUE(session.GetResults(&result, ZQRectT<int>()));
        EXPECT_NEAR(result.m_width, kWidth, 2);
        const ZQRectT<int> valid = session.GetValidRect();
        EXPECT_TRUE(valid.left == 0 && valid.top == 0 && valid.right == 0 && valid.bottom == 0);
        EXPECT_FALSE(session.IsSecondPassRequired());
        EXPECT_EQ(session.GetDepthMap(), nullptr);
        EXPECT_FALSE(session.SetDetectionRect(ZQRectT<double>(0.0, 0.0, 1.0, 1.0)));
    }
}

// The result written to a file: complete and readable, an existing file replaced only
// when the caller says so, and nothing left beside the target by a refused or failed
// write.
TEST(ZD_Session, SaveResultsNeverOverwritesUnasked)
{
    namespace fs = std::filesystem;
    gallerytest::Scratch dir;
    auto layers = stack(2);
    ZDParams params = paramsFor(ZDMT_DepthMap, 2, true, nullptr);
    ZD_Session session;
    ASSERT_TRUE(session.Create(&params));
    EXPECT_FALSE(session.SaveResults(dir.path("early.png"), ZQIDF_RGB8, false)); // nothing merged yet
    for (auto& l : layers)
        ASSERT_TRUE(session.AddImage(l.get()));

    const std::string out = dir.path("out.png");
    ASSERT_TRUE(session.SaveResults(out, ZQIDF_RGB8, false));
    ZQImage expected;
    ASSERT_TRUE(expected.Create(kWidth, kHeight, ZQIDF_RGB8, true));
    ASSERT_TRUE(session.GetResults(&expected, ZQRectT<int>()));
    const auto readBack = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::vector<char> bytes = readBack(out);
    ZQImageFile file;
    ASSERT_EQ(file.load(CByteArray(bytes.data(), bytes.size()), ZQImageFile::ffPng, CImageLoader::lfNone, nullptr),
              ZQ_OK);
    ZQImage& loaded = *file.zqImage();
    ASSERT_EQ(loaded.m_width, kWidth);
    ASSERT_TRUE(loaded.LockData(ZQDataLock::Read, kLockTimeout));
    ASSERT_TRUE(expected.LockData(ZQDataLock::Read, kLockTimeout));
    int rows = 0;
    for (int y = 0; y < kHeight; ++y)
        rows += std::memcmp(loaded.PixelAddress(0, y), expected.PixelAddress(0, y), kWidth * 3) != 0;
    expected.UnlockData(ZQDataLock::Read);
    loaded.UnlockData(ZQDataLock::Read);
    EXPECT_EQ(rows, 0);

    // A file of the name stays as it was unless overwriting is asked for.
    const std::string taken = dir.path("taken.png");
    std::ofstream(taken) << "keep";
    EXPECT_FALSE(session.SaveResults(taken, ZQIDF_RGB8, false));
    EXPECT_EQ(readBack(taken), std::vector<char>({'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(session.SaveResults(taken, ZQIDF_RGB16, true));
    EXPECT_EQ(readBack(taken).size() > 4 && readBack(taken)[1] == 'P', true);

    // Names it cannot write.
    EXPECT_FALSE(session.SaveResults(dir.path("result.txt"), ZQIDF_RGB8, false));
    EXPECT_FALSE(session.SaveResults(dir.path("missing/out.png"), ZQIDF_RGB8, false));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"out.png", "taken.png"}));
}

// A focus stack with breathing (each frame magnified 0.1 to 0.3 % more than the one before
// and shifted by up to half a pixel) merged through the session by the depth map, the way
// a user runs it, against hugin-tools' align_image_stack + enfuse in focus-stack mode on
// the same frames. The session refines each layer's alignment below the search's step; the
// search alone leaves layers up to a pixel apart at the edges, and every edge they share
// blurs. Measured: refined 36.65 dB, search alone 28.68 dB, the pipeline 33.03 dB; the
// pyramid methods on the refined layers 32.4 dB (pyramid) and above the pipeline (depth-map
// pyramid). A suite of its own: on two busy cores its merges take half of a test run's five
// minutes, and with the session's other tests they came near that limit.
TEST(ZD_SessionAgainstPipeline, BreathingStackBeatsAlignAndFusePipeline)
{
    std::string why;
    const gallerytest::StackgenStack* stack =
        gallerytest::stackgenStack("--width 800 --height 600 --frames 8 --breathing on", &why);
    if (!stack)
        GTEST_SKIP() << why;
    if (!gallerytest::run("command -v align_image_stack >/dev/null && command -v enfuse >/dev/null"))
        GTEST_SKIP() << "align_image_stack or enfuse is missing (Debian packages hugin-tools, enfuse)";
    const int n = static_cast<int>(stack->frames.size());
    // The depth map with the search alone and refined, and the pyramid method refined.
    struct Run
    {
        const char* name;
        ZDMethodType method;
        bool refine;
        double psnr;
    };
    Run runs[] = { { "depth map, search alone", ZDMT_DepthMap, false, 0 },
                   { "depth map, refined", ZDMT_DepthMap, true, 0 },
                   { "pyramid, refined", ZDMT_Pyramid, true, 0 },
                   { "depth-map pyramid, refined", ZDMT_DepthMapPyramid, true, 0 } };
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        ZDParams params = gallerytest::realStackParams(n, r.method);
        params.deformation = ZDDeformation{2.0, 2.0, 0.0, 5.0, 0.0};
        params.absoluteReference = 1;
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        EXPECT_TRUE(session.m_stacking->m_deformationFilter.m_refineAlignment) << "the session refines by default";
        session.m_stacking->m_deformationFilter.m_refineAlignment = r.refine;
        for (const auto& frame : stack->frames)
            ASSERT_TRUE(session.AddImage(frame.get()));
        ZQImage result;
        ASSERT_TRUE(result.Create(stack->truth.m_width, stack->truth.m_height, ZQIDF_RGB16, true));
        ASSERT_TRUE(session.GetResults(&result, ZQRectT<int>()));
        r.psnr = gallerytest::psnrAgainstTruth(*stack, result);
        ASSERT_FALSE(std::isnan(r.psnr));
    }

    gallerytest::Scratch scratch;
    ASSERT_TRUE(gallerytest::run("align_image_stack -m --use-given-order -a '" + scratch.path("al_") + "' '" +
                                 stack->dir + "'/jpg/*.jpg"));
    ASSERT_TRUE(gallerytest::run("enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask "
                                 "--contrast-window-size=9 --output='" + scratch.path("enfuse.tif") + "' '" +
                                 scratch.path("al_") + "'*.tif"));
    ZQImage fused;
    ASSERT_TRUE(gallerytest::readImage(scratch.path("enfuse.tif"), fused, true, false));
    const double pipeline = gallerytest::psnrAgainstTruth(*stack, fused);
    RecordProperty("psnr_search_alone", std::to_string(runs[0].psnr));
    RecordProperty("psnr_refined", std::to_string(runs[1].psnr));
    RecordProperty("psnr_pyramid_refined", std::to_string(runs[2].psnr));
    RecordProperty("psnr_depthmap_pyramid_refined", std::to_string(runs[3].psnr));
    RecordProperty("psnr_pipeline", std::to_string(pipeline));
    EXPECT_GE(runs[1].psnr, pipeline);
    EXPECT_GE(runs[1].psnr, runs[0].psnr + 1.0);
    EXPECT_GE(runs[3].psnr, pipeline);
    // The pyramid method picks each band coefficient by its own energy alone, which takes
    // the sharpest layer in only a third of the pixels; on registered layers it stays
    // 0.6-0.7 dB below the pipeline (32.4 against 33.0 dB here). Misregistered layers
    // would cost it several dB.
    EXPECT_GE(runs[2].psnr, pipeline - 1.0);
}

// The transform of each layer is found on the halved working image, whose pixel i averages
// the full-size pixels 2i and 2i + 1 and so sits at 2i + 0.5 in the layer. On a stack whose
// frames are all sharp (nothing but geometry tells them apart) and magnified by 1 to 1.2 %
// a frame, the transform the session applies to the full-size layer puts the centre of the
// picture where the generator put it, within 0.006 pixel each way. Taken to full size by
// doubling alone it lands half a pixel's share of the magnification off, 0.011 to 0.023
// pixel on layers magnified by 2 to 4.5 %. Measured: within 0.0024.
TEST(ZD_Session, LayersLineUpWithTheGeometryOfASharpStack)
{
    std::string why;
    const gallerytest::StackgenStack* stack = gallerytest::stackgenStack(
        "--width 800 --height 600 --frames 5 --breathing on --max-blur 0 --mag-min 1 --mag-max 1.2", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    const int w = stack->frames[0]->m_width, h = stack->frames[0]->m_height;
    std::vector<ZQAlignmentParams> expected;
    ASSERT_TRUE(gallerytest::breathingOf(*stack, &expected)) << "meta.json is missing or changed its layout";
    ZDParams params = gallerytest::realStackParams(n, ZDMT_DepthMap);
    params.deformation = ZDDeformation{2.0, 2.0, 0.0, 5.0, 0.0};
    params.absoluteReference = 1;
    ZD_Session session;
    ASSERT_TRUE(session.Create(&params));
    int checked = 0;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(session.AddImage(stack->frames[static_cast<size_t>(k)].get()));
        const std::unique_ptr<ZDLayerInfo> info(session.GetCurrentLayerInfo());
        ASSERT_TRUE(info);
        const ZQAlignmentParams& truth = expected[static_cast<size_t>(k)];
        if (truth.scaleX < 1.02f)
            continue;
        const ZQAlignment got(info->params), want(truth);
        const float x = (w - 1) / 2.f, y = (h - 1) / 2.f;
        EXPECT_NEAR(got.MapX(x, y), want.MapX(x, y), 0.006);
        EXPECT_NEAR(got.MapY(x, y), want.MapY(x, y), 0.006);
        ++checked;
    }
    EXPECT_GE(checked, 2) << "the stack has too few frames magnified by 2 % or more";
}

// A breathing stack merged by the depth map with the photo browser's parameters: every
// layer but the first is warped by a fraction of a pixel, and the three-lobe Lanczos
// kernel keeps the finest detail that the cubic kernel (the default) softens. With either
// kernel the warped layers keep the fractions of a step their kernel gives them up to the
// merge: most samples of the 16-bit result are not whole 8-bit steps (seen: 97 % of them;
// 30 %, the blends alone, when the layers were warped into 8 bits). The 8-bit result is the
// 16-bit one rounded to the nearest step, never cut down. Measured: 37.82 dB against 36.65
// dB with the cubic kernel.
TEST(ZD_Session, BreathingStackKeepsFineDetailAndRoundsItsResult)
{
    std::string why;
    const gallerytest::StackgenStack* stack =
        gallerytest::stackgenStack("--width 800 --height 600 --frames 8 --breathing on", &why);
    if (!stack)
        GTEST_SKIP() << why;
    const int n = static_cast<int>(stack->frames.size());
    struct Run {
        const char* name;
        InterpolationType kernel;
        double psnr;
    };
    Run runs[] = {{"cubic kernel", itBicubic, 0}, {"Lanczos kernel", itLanczos3, 0}};
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        ZDParams params = gallerytest::realStackParams(n, ZDMT_DepthMap);
        params.interpolation = r.kernel;
        params.deformation = ZDDeformation{2.0, 2.0, 0.0, 5.0, 0.0};
        params.absoluteReference = 1;
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        for (const auto& frame : stack->frames)
            ASSERT_TRUE(session.AddImage(frame.get()));
        ZQImage wide, narrow;
        ASSERT_TRUE(wide.Create(stack->truth.m_width, stack->truth.m_height, ZQIDF_RGB16, true));
        ASSERT_TRUE(narrow.Create(stack->truth.m_width, stack->truth.m_height, ZQIDF_RGB8, true));
        ASSERT_TRUE(session.GetResults(&wide, ZQRectT<int>()));
        ASSERT_TRUE(session.GetResults(&narrow, ZQRectT<int>()));
        r.psnr = gallerytest::psnrAgainstTruth(*stack, narrow);
        ASSERT_FALSE(std::isnan(r.psnr));
        ASSERT_TRUE(wide.LockData(ZQDataLock::Read, 60.0));
        ASSERT_TRUE(narrow.LockData(ZQDataLock::Read, 60.0));
        int worst = 0;
        int64_t fractional = 0;
        for (int y = 0; y < wide.m_height; ++y) {
            const auto* w16 = reinterpret_cast<const uint16_t*>(wide.PixelAddress(0, y));
            const uint8_t* w8 = narrow.PixelAddress(0, y);
            for (int i = 0; i < wide.m_width * 3; ++i) {
                if (w8[i] != 255)
                    worst = std::max(worst, std::abs(int(w8[i]) * 256 - int(w16[i])));
                fractional += w16[i] % 256 != 0 ? 1 : 0;
            }
        }
        wide.UnlockData(ZQDataLock::Read);
        narrow.UnlockData(ZQDataLock::Read);
        EXPECT_LE(worst, 128) << "an 8-bit sample is its 16-bit one rounded";
        EXPECT_GE(double(fractional) / (double(wide.m_width) * wide.m_height * 3), 0.8)
            << "the warped layers reached the merge rounded to 8-bit steps";
    }
    RecordProperty("psnr_cubic", std::to_string(runs[0].psnr));
    RecordProperty("psnr_lanczos", std::to_string(runs[1].psnr));
    EXPECT_GE(runs[1].psnr, runs[0].psnr + 0.5);
}

// Only a finished stack is written: after a stop, after a refused layer, and after the
// first pass of a two-pass method that kept no copies, SaveResults refuses and leaves
// nothing behind; the same stack carried to its end is written.
TEST(ZD_Session, SaveResultsOnlyForAFinishedStack)
{
    namespace fs = std::filesystem;
    constexpr int kLayers = 3;
    auto layers = stack(kLayers);
    ZQImage otherSize;
    ASSERT_TRUE(otherSize.Create(kWidth / 2, kHeight, ZQIDF_RGB8, true));
    enum class Ending { Finished, Stopped, Refused, FirstPassOnly, LayerShort };
    struct Case {
        const char* name;
        ZDMethodType method;
        bool keep;
        Ending ending;
    } cases[] = {
        {"depth map, copies kept", ZDMT_DepthMap, true, Ending::Finished},
        {"depth map, both passes by the caller", ZDMT_DepthMap, false, Ending::Finished},
        {"weighted", ZDMT_Weighted, false, Ending::Finished},
        {"stopped after the first layer", ZDMT_DepthMap, true, Ending::Stopped},
        {"a layer of another size refused", ZDMT_DepthMap, true, Ending::Refused},
        {"first pass only", ZDMT_DepthMap, false, Ending::FirstPassOnly},
        {"one layer short", ZDMT_Weighted, false, Ending::LayerShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gallerytest::Scratch dir;
        ZDParams params = paramsFor(c.method, kLayers, c.keep, nullptr);
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        for (int i = 0; i < kLayers; ++i) {
            if (c.ending == Ending::LayerShort && i == kLayers - 1)
                break;
            if (c.ending == Ending::Stopped && i == 1)
                session.RequestAbort();
            if (c.ending == Ending::Refused && i == 1) {
                EXPECT_FALSE(session.AddImage(&otherSize));
                continue;
            }
            const bool added = session.AddImage(layers[static_cast<size_t>(i)].get());
            EXPECT_EQ(added, c.ending != Ending::Stopped || i == 0) << "layer " << i;
        }
        if (session.IsSecondPassRequired() && c.ending != Ending::FirstPassOnly) {
            for (auto& l : layers)
                session.AddImage(l.get());
        }
        const bool finished = c.ending == Ending::Finished;
        EXPECT_EQ(session.IsFinished(), finished);
        const std::string out = dir.path("result.png");
        EXPECT_EQ(session.SaveResults(out, ZQIDF_RGB8, true), finished);
        EXPECT_EQ(fs::exists(out), finished);
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path("")))
            ++files;
        EXPECT_EQ(files, finished ? 1u : 0u) << "no temporary file left beside the target";
    }
}

// A save killed while it wrote leaves its temporary file beside the target; the next save
// to that target removes it. A temporary file of a process that still runs may be in use
// and stays, and so do files that only look alike. So it is for a short target name and for
// one as long as the file system takes: its temporary names give up the end of the name, as
// much as the tails of a process id of that length need, so the save succeeds.
TEST(ZD_Session, SaveResultsRemovesTemporariesOfAKilledRun)
{
    namespace fs = std::filesystem;
    // The process id of a process that has ended and been reaped.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());

    for (const bool atTheLimit : {false, true}) {
        SCOPED_TRACE(atTheLimit ? "a name at the limit" : "a short name");
        gallerytest::Scratch dir;
        auto layers = stack(2);
        ZDParams params = paramsFor(ZDMT_Weighted, 2, false, nullptr);
        ZD_Session session;
        ASSERT_TRUE(session.Create(&params));
        for (auto& l : layers)
            ASSERT_TRUE(session.AddImage(l.get()));

        const size_t limit = CFileSystemEngine::nameLimit(CString(dir.path("")));
        const std::string target = atTheLimit ? std::string(limit - 4, 'r') + ".png" : "result.png";
        // What a process's temporary names start with: "<that>.<pid>.XXXXXX.XXXXXX" fits.
        const auto base = [&](const std::string& pid) {
            return target.substr(0, std::min(target.size(), limit - pid.size() - 15));
        };
        const std::vector<std::string> stale = {base(dead) + "." + dead + ".a1B2c3",
                                                base(dead) + "." + dead + ".a1B2c3.Zz9Yy8"};
        const std::vector<std::string> kept = {base(alive) + "." + alive + ".a1B2c3", base(dead) + ".a1B2c3",
                                               base(dead) + "." + dead + ".notes", "other.png." + dead + ".a1B2c3"};
        for (const std::string& name : stale)
            std::ofstream(dir.path(name)).flush();
        for (const std::string& name : kept)
            std::ofstream(dir.path(name)) << "x";

        ASSERT_TRUE(session.SaveResults(dir.path(target), ZQIDF_RGB8, true));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path("")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = kept;
        expected.push_back(target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

// A real focus stack loaded frame by frame from its files: one frame cut at half its bytes
// stops the stack with "frame N is damaged" there, later frames are refused and no result
// is written. So it is for JPEG frames and for TIFF frames of separate planes (read through
// libtiff's RGBA interface), with their directory first (the cut takes pixel data) or last
// as ImageMagick writes it (the cut takes the directory). The intact JPEG files stack to
// the end, as good as the same frames decoded by ImageMagick.
TEST(ZD_Session, DamagedFrameStopsTheStack)
{
    namespace fs = std::filesystem;
    std::string why;
    const gallerytest::StackgenStack* made =
        gallerytest::stackgenStack("--width 480 --height 360 --frames 5 --breathing off", &why);
    if (!made)
        GTEST_SKIP() << why;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(made->dir + "/jpg"))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const int n = static_cast<int>(files.size());
    ASSERT_EQ(n, 5);
    const auto paramsOf = [n] { return gallerytest::realStackParams(n, ZDMT_DepthMap); };

    ZDParams params = paramsOf();
    ZD_Session whole;
    ASSERT_TRUE(whole.Create(&params));
    for (const std::string& f : files)
        ASSERT_TRUE(whole.AddImageFile(f)) << f;
    EXPECT_TRUE(whole.IsFinished());
    EXPECT_EQ(whole.GetLastError(), "");
    ZQImage result;
    ASSERT_TRUE(result.Create(made->truth.m_width, made->truth.m_height, ZQIDF_RGB8, true));
    ASSERT_TRUE(whole.GetResults(&result, ZQRectT<int>()));
    ZDParams decodedParams = paramsOf();
    ZD_Session decoded;
    ASSERT_TRUE(decoded.Create(&decodedParams));
    for (const auto& frame : made->frames)
        ASSERT_TRUE(decoded.AddImage(frame.get()));
    ZQImage reference;
    ASSERT_TRUE(reference.Create(made->truth.m_width, made->truth.m_height, ZQIDF_RGB8, true));
    ASSERT_TRUE(decoded.GetResults(&reference, ZQRectT<int>()));
    EXPECT_NEAR(gallerytest::psnrAgainstTruth(*made, result), gallerytest::psnrAgainstTruth(*made, reference), 0.5);

    struct Format {
        const char* name;
        const char* extension;
        bool directoryFirst;
    };
    const Format formats[] = {
        {"JPEG", ".jpg", false},
        {"TIFF of separate planes, directory first", ".tif", true},
        {"TIFF of separate planes, directory last", ".tif", false},
    };
    const std::string mover = testpaths::sourceDir() + "/libzqi/tests/data/tiff_directory_first.py";
    constexpr int kCut = 2;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        gallerytest::Scratch dir;
        std::vector<std::string> copies;
        for (int i = 0; i < n; ++i) {
            std::string source = files[static_cast<size_t>(i)];
            if (std::string(format.extension) == ".tif") {
                const std::string planes = dir.path("planes_" + std::to_string(i) + ".tif");
                ASSERT_TRUE(gallerytest::run("convert '" + source + "' -depth 8 -interlace plane '" + planes + "'"));
                source = planes;
                if (format.directoryFirst) {
                    source = dir.path("first_" + std::to_string(i) + ".tif");
                    ASSERT_TRUE(gallerytest::run("python3 '" + mover + "' '" + planes + "' '" + source + "'"));
                }
            }
            std::ifstream in(source, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (i == kCut)
                bytes.resize(bytes.size() / 2);
            copies.push_back(dir.path("frame_" + std::to_string(i) + format.extension));
            std::ofstream(copies.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ZDParams cutParams = paramsOf();
        ZD_Session session;
        ASSERT_TRUE(session.Create(&cutParams));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(session.AddImageFile(copies[static_cast<size_t>(i)]), i < kCut) << "frame " << i + 1;
        EXPECT_EQ(session.GetLastError(), "frame " + std::to_string(kCut + 1) + " is damaged");
        EXPECT_FALSE(session.IsFinished());
        EXPECT_FALSE(session.SaveResults(dir.path("result.png"), ZQIDF_RGB8, true));
        EXPECT_FALSE(fs::exists(dir.path("result.png")));
    }
    gallerytest::Scratch dir;
    ZDParams missingParams = paramsOf();
    ZD_Session missing;
    ASSERT_TRUE(missing.Create(&missingParams));
    EXPECT_FALSE(missing.AddImageFile(dir.path("no-such-frame.jpg")));
    EXPECT_EQ(missing.GetLastError(), "frame 1 could not be read");
}
