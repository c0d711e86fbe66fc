// The alignment search and its transform records, on pictures that ImageMagick shifts,
// turns and scales by a known amount.

#include "stacking/zqalignmentdetector.h"
#include "stacking/zqimagepyramid.h"
#include "stacking/zqprogress.h"

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;
constexpr int kWidth = 320;
constexpr int kHeight = 208;

using gallerytest::run;
using gallerytest::Scratch;

// Raw rows as ImageMagick writes them ("gray:" 16-bit little-endian or "rgb:" 8-bit).
bool loadRaw(const std::string& path, ZQI_DataFormat format, ZQImage& image)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!image.Create(kWidth, kHeight, format, true))
        return false;
    const size_t row = static_cast<size_t>(kWidth) * image.m_pixelSize;
    if (bytes.size() != row * kHeight || !image.LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(bytes.data() + row * y, row, image.PixelAddress(0, y));
    image.UnlockData(ZQDataLock::ReadWrite);
    return true;
}

// The rose photograph at our size, optionally moved by ImageMagick's scale-rotate-
// translate distortion "cx,cy scale angle tx,ty" (pixel centres at +0.5, angle clockwise)
// and then blurred by a Gaussian of blur pixels, as a layer focused elsewhere.
bool makePicture(const Scratch& dir, ZQI_DataFormat format, const std::string& srt, ZQImage& image, float blur = 0.f)
{
    const std::string file = dir.path("picture.raw");
    const std::string kind = format == ZQIDF_Gray16 ? " -colorspace gray -depth 16 -endian LSB gray:" : " -depth 8 rgb:";
    const std::string distort = srt.empty() ? "" : " -virtual-pixel edge -distort SRT '" + srt + "'";
    const std::string soften = blur > 0.f ? " -blur 0x" + std::to_string(blur) : "";
    return run("convert rose: -resize " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "!" + distort +
               soften + kind + file) &&
           loadRaw(file, format, image);
}

// Stops at its first report.
class Stopper : public ZQProgress {
public:
    bool ReportProgress(double) override { return false; }
};

ZQAlignmentParams params(float cx, float cy, float tx, float ty, float rotation, float scale, float brightness = 1.f)
{
    ZQAlignmentParams p;
    p.centerX = cx;
    p.centerY = cy;
    p.targetX = tx;
    p.targetY = ty;
    p.rotation = rotation;
    p.scaleX = p.scaleY = scale;
    p.brightness = brightness;
    return p;
}

// The largest distance between where two transforms put the points of the picture's
// inner part (a tenth of the size off each edge).
double worstDistance(const ZQAlignment& got, const ZQAlignment& expected)
{
    double worst = 0.0;
    for (int y = kHeight / 10; y <= kHeight * 9 / 10; y += 8)
        for (int x = kWidth / 10; x <= kWidth * 9 / 10; x += 8)
            worst = std::max<double>(worst, std::hypot(got.MapX(x, y) - expected.MapX(x, y),
                                                       got.MapY(x, y) - expected.MapY(x, y)));
    return worst;
}

} // namespace

// Known transforms are recovered from the picture. The grid resolves every dimension to
// 0.2 pixel at the image edge: a shift search lands within a quarter pixel everywhere; a
// search of all four dimensions, whose small errors add up towards the corners, within
// 0.6 pixel. Shifts go through the 16-bit grey fast path and through the sampler of
// 8-bit colour pictures.
TEST(ZQAlignmentDetector, RecoversImageMagickTransforms)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        float cx, cy, scale, angle, tx, ty; // ImageMagick's arguments
        bool shiftOnly;
        double tolerance;
    };
    const Case cases[] = {
        {"shift, grey", ZQIDF_Gray16, 160.5f, 104.5f, 1.f, 0.f, 163.8f, 102.4f, true, 0.25},
        {"shift, colour", ZQIDF_RGB8, 160.5f, 104.5f, 1.f, 0.f, 163.8f, 102.4f, true, 0.25},
        {"large shift, colour", ZQIDF_RGB8, 160.5f, 104.5f, 1.f, 0.f, 152.3f, 111.6f, true, 0.25},
        {"turn and scale about the centre, grey", ZQIDF_Gray16, 160.5f, 104.5f, 1.012f, 0.8f, 158.1f, 105.9f, false, 0.6},
        {"turn about a corner, grey", ZQIDF_Gray16, 20.5f, 30.5f, 0.99f, -0.6f, 22.f, 29.f, false, 0.6},
    };
    Scratch dir;
    ZQImage references[2];
    ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, "", references[0]));
    ASSERT_TRUE(makePicture(dir, ZQIDF_RGB8, "", references[1]));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage moved;
        char srt[200];
        std::snprintf(srt, sizeof srt, "%g,%g %g %g %g,%g", c.cx, c.cy, c.scale, c.angle, c.tx, c.ty);
        ASSERT_TRUE(makePicture(dir, c.format, srt, moved));
        // Our pixel i is centred on i; a clockwise angle on screen is a negative rotation.
        const ZQAlignment expected(params(c.cx - 0.5f, c.cy - 0.5f, c.tx - 0.5f, c.ty - 0.5f, -c.angle, c.scale));

        ZQAlignmentParams found;
        ZQAlignmentDetector detector;
        ASSERT_TRUE(detector.Align(&moved, &references[c.format == ZQIDF_Gray16 ? 0 : 1], 5.f, 5.f,
                                   c.shiftOnly ? 0.f : 2.f, c.shiftOnly ? 0.f : 3.f, 1.f, 3, 6000, ZQRectT<int>(),
                                   &found, false, nullptr, nullptr));
        const double worst = worstDistance(ZQAlignment(found), expected);
        EXPECT_LE(worst, c.tolerance) << "found shift " << found.targetX - found.centerX << ", "
                                      << found.targetY - found.centerY << " rotation " << found.rotation << " scale "
                                      << found.scaleX;
    }
}

// Coarse to fine on pyramids: the wide ranges are searched on the small levels, where a
// grid step covers more of the picture, and refined level by level.
TEST(ZQAlignmentDetector, AlignsPyramidsCoarseToFine)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Scratch dir;
    ZQImage reference, moved;
    ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, "", reference));
    ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, "160.5,104.5 1.012 0.8 155.1,107.9", moved));
    const ZQAlignment expected(params(160.f, 104.f, 154.6f, 107.4f, -0.8f, 1.012f));
    ZQImagePyramid referenceLevels, movedLevels;
    ASSERT_TRUE(referenceLevels.CreatePyramid(&reference, false, 2.f, 32, 0, itBilinear, nullptr, nullptr));
    ASSERT_TRUE(movedLevels.CreatePyramid(&moved, false, 2.f, 0, referenceLevels.GetLayerCount(), itBilinear, nullptr,
                                          nullptr));
    ASSERT_EQ(referenceLevels.GetLayerCount(), 3); // 320, 160 and 80 pixels wide; 40 x 26 is below 32
    ASSERT_EQ(movedLevels.GetLayerCount(), 3);
    EXPECT_EQ(referenceLevels.GetLayer(2)->m_width, 80);
    EXPECT_EQ(referenceLevels.GetLayer(3), nullptr);

    ZQAlignmentDetector detector;
    ZQProgress progress;
    ZQAlignmentParams found;
    ASSERT_TRUE(detector.Align(&movedLevels, &referenceLevels, 5.f, 5.f, 2.f, 3.f, 1.f, 3, 6000, ZQRectT<int>(), &found,
                               false, nullptr, &progress));
    EXPECT_NEAR(progress.GetProgress(), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(found.centerX, 160.f);
    const double worst = worstDistance(ZQAlignment(found), expected);
    EXPECT_LE(worst, 0.6) << "found shift " << found.targetX - found.centerX << ", " << found.targetY - found.centerY
                          << " rotation " << found.rotation << " scale " << found.scaleX;

    // Only the levels both pyramids have are searched; a stop at the start of a level
    // fails the search and leaves the result alone.
    ZQImagePyramid shallow;
    ASSERT_TRUE(shallow.CreatePyramid(&moved, false, 2.f, 0, 1, itBilinear, nullptr, nullptr));
    ZQProgress counted;
    counted.m_total = 1000;
    ASSERT_TRUE(detector.Align(&shallow, &referenceLevels, 1.f, 1.f, 0.f, 0.f, 1.f, 3, 2000, ZQRectT<int>(), &found,
                               false, nullptr, &counted));
    EXPECT_EQ(counted.m_done.load(), 1000u);
    Stopper stop;
    ZQAlignmentParams untouched = params(1, 2, 3, 4, 5, 6);
    EXPECT_FALSE(detector.Align(&movedLevels, &referenceLevels, 5.f, 5.f, 2.f, 3.f, 1.f, 3, 2000, ZQRectT<int>(),
                                &untouched, false, nullptr, &stop));
    EXPECT_EQ(untouched.targetX, 3.f);
}

// Searches that cannot or need not run, and what they leave in the result.
TEST(ZQAlignmentDetector, StartTransformsRefusalsAndStop)
{
    ZQImage a, b, rgb;
    ASSERT_TRUE(a.Create(64, 48, ZQIDF_Gray16, true));
    ASSERT_TRUE(b.Create(64, 48, ZQIDF_Gray16, true));
    ASSERT_TRUE(rgb.Create(64, 48, ZQIDF_RGB16, true));
    ZQImage floats;
    ASSERT_TRUE(floats.Create(64, 48, ZQIDF_GrayF, true));
    ZQAlignmentDetector detector;

    // No range, or no steps: one candidate, no scoring, the start transform.
    const ZQAlignmentParams initial = params(10.f, 12.f, 13.f, 11.f, 0.5f, 1.01f, 0.9f);
    struct Case {
        const char* name;
        float shift, rotation, scale;
        int maxSteps;
        const ZQAlignmentParams* initial;
    };
    const Case cases[] = {
        {"no ranges", 0.f, 0.f, 0.f, 3, nullptr},
        {"no steps", 5.f, 2.f, 3.f, 0, nullptr},
        {"no ranges, initial transform", 0.f, 0.f, 0.f, 3, &initial},
        {"range below one base step", 0.2f / 64 * 100 * 0.9f, 0.f, 0.f, 3, &initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQProgress progress;
        ZQAlignmentParams start = c.initial ? *c.initial : ZQAlignmentParams();
        ZQAlignmentParams result = params(1, 2, 3, 4, 5, 6);
        ASSERT_TRUE(detector.Align(&a, &b, c.shift, c.shift, c.rotation, c.scale, 1.f, c.maxSteps, 1000,
                                   ZQRectT<int>(), &result, false, c.initial ? &start : nullptr, &progress));
        const ZQAlignmentParams expected = c.initial ? *c.initial : params(32.f, 24.f, 32.f, 24.f, 0.f, 1.f);
        EXPECT_EQ(std::vector<float>(&result.centerX, &result.centerX + 8),
                  std::vector<float>(&expected.centerX, &expected.centerX + 8));
        EXPECT_EQ(progress.GetProgress(), 0.0);
    }

    // Missing images, differing formats and formats without a sampler are refused, and
    // the result stays as it was.
    const ZQAlignmentParams untouched = params(1, 2, 3, 4, 5, 6);
    for (const auto& [image, reference] : {std::pair<ZQImage*, ZQImage*>{nullptr, &b}, {&a, nullptr}, {&rgb, &b},
                                           {&floats, &floats}}) {
        ZQAlignmentParams result = untouched;
        EXPECT_FALSE(detector.Align(image, reference, 5.f, 5.f, 1.f, 1.f, 1.f, 3, 1000, ZQRectT<int>(), &result, false,
                                    nullptr, nullptr));
        EXPECT_EQ(result.targetX, untouched.targetX);
    }

    // A stopped search says so instead of handing back a half-scored transform.
    Stopper stop;
    ZQAlignmentParams result;
    EXPECT_FALSE(detector.Align(&a, &b, 5.f, 5.f, 1.f, 1.f, 1.f, 3, 1000, ZQRectT<int>(), &result, false, nullptr,
                                &stop));
}

// The refinement after the search: a picture turned, scaled and shifted by less than the
// search's steps, sharp or blurred as a layer focused elsewhere, is fitted within a few
// hundredths of a pixel where the search alone is a few tenths off; a dimension without a
// range keeps the searched value. What the fit cannot improve or would move too far is
// kept as given: identical pictures, a flat picture, a start far from the truth, colour
// pictures. A stop in the fit says so.
TEST(ZQAlignmentDetector, RefinementFitsBelowTheSearchStep)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Scratch dir;
    ZQImage reference;
    ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, "", reference));
    const float cx = kWidth / 2.f, cy = kHeight / 2.f;
    struct Case {
        const char* name;
        float scale, angle, dx, dy, blur;
        bool scaleSearched;
        double tolerance;
    };
    const Case cases[] = {
        {"turned, scaled and shifted", 1.0064f, 0.23f, 0.37f, -0.61f, 0.f, true, 0.05},
        {"the same, blurred", 1.0064f, 0.23f, 0.37f, -0.61f, 1.5f, true, 0.1},
        {"shifted, scale not searched", 1.f, 0.f, -1.13f, 0.71f, 0.8f, false, 0.05},
    };
    ZQAlignmentDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char srt[200];
        std::snprintf(srt, sizeof srt, "%g,%g %g %g %g,%g", cx + 0.5, cy + 0.5, c.scale, c.angle, cx + 0.5 + c.dx,
                      cy + 0.5 + c.dy);
        ZQImage moved;
        ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, srt, moved, c.blur));
        const ZQAlignment expected(params(cx, cy, cx + c.dx, cy + c.dy, -c.angle, c.scale));
        const float scaleRange = c.scaleSearched ? 3.f : 0.f;
        ZQAlignmentParams found;
        ASSERT_TRUE(detector.Align(&moved, &reference, 5.f, 5.f, 2.f, scaleRange, 1.f, 3, 6000, ZQRectT<int>(), &found,
                                   false, nullptr, nullptr));
        const double searched = worstDistance(ZQAlignment(found), expected);
        const ZQAlignmentParams grid = found;
        const float ranges[4] = {0.05f, 0.05f, scaleRange / 100.f, 2.f};
        ASSERT_TRUE(detector.Refine(&moved, &reference, ranges, params(cx, cy, cx, cy, 0.f, 1.f), ZQRectT<int>(),
                                    &found, nullptr));
        const double refined = worstDistance(ZQAlignment(found), expected);
        EXPECT_LE(refined, c.tolerance) << "searched " << searched;
        EXPECT_LT(refined, searched);
        if (!c.scaleSearched) {
            EXPECT_EQ(found.scaleX, grid.scaleX);
        }
        EXPECT_EQ(found.centerX, grid.centerX);
        EXPECT_EQ(found.brightness, grid.brightness);

        // From four pixels off the fit would move further than a search's error can be.
        ZQAlignmentParams far = grid;
        far.targetX += 4.f;
        const ZQAlignmentParams farGiven = far;
        ASSERT_TRUE(detector.Refine(&moved, &reference, ranges, params(cx, cy, cx, cy, 0.f, 1.f), ZQRectT<int>(),
                                    &far, nullptr));
        EXPECT_EQ(std::vector<float>(&far.centerX, &far.centerX + 8),
                  std::vector<float>(&farGiven.centerX, &farGiven.centerX + 8));
    }

    const float ranges[4] = {0.05f, 0.05f, 0.03f, 2.f};
    const ZQAlignmentParams start = params(cx, cy, cx, cy, 0.f, 1.f);
    ZQImage flat, colour;
    ASSERT_TRUE(flat.Create(kWidth, kHeight, ZQIDF_Gray16, true));
    ASSERT_TRUE(flat.FillRectangle(ZQRectT<int>(0, 0, kWidth, kHeight), ZQColor(30000, 30000, 30000)));
    ASSERT_TRUE(makePicture(dir, ZQIDF_RGB8, "", colour));
    const struct {
        const char* name;
        const ZQImage* image;
        const ZQImage* reference;
    } kept[] = {{"identical", &reference, &reference}, {"flat", &flat, &flat}, {"colour", &colour, &colour}};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.name);
        ZQAlignmentParams found = start;
        ASSERT_TRUE(detector.Refine(k.image, k.reference, ranges, start, ZQRectT<int>(), &found, nullptr));
        EXPECT_NEAR(found.targetX, start.targetX, 1e-3);
        EXPECT_NEAR(found.targetY, start.targetY, 1e-3);
        EXPECT_NEAR(found.scaleX, 1.f, 1e-6);
        EXPECT_NEAR(found.rotation, 0.f, 1e-4);
    }

    ZQImage moved;
    ASSERT_TRUE(makePicture(dir, ZQIDF_Gray16, "160.5,104.5 1.004 0 160.8,104.2", moved));
    Stopper stop;
    ZQAlignmentParams found = start;
    EXPECT_FALSE(detector.Refine(&moved, &reference, ranges, start, ZQRectT<int>(), &found, &stop));
}

// How a batch picks its candidate: the smallest score among candidates that have samples,
// the earliest of equal ones; a rectangle past the reference is cut to it.
TEST(ZQAlignmentDetector, BatchChoosesAmongSampledCandidates)
{
    ZQImage image;
    ASSERT_TRUE(image.Create(50, 40, ZQIDF_Gray16, true));
    ASSERT_TRUE(image.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            reinterpret_cast<uint16_t*>(image.PixelAddress(0, y))[x] = static_cast<uint16_t>((x * 1300 + y * 700) % 60000);
    image.UnlockData(ZQDataLock::ReadWrite);

    const ZQAlignmentParams outside = params(25, 20, 25 + 1000, 20, 0, 1);
    const ZQAlignmentParams identity = params(25, 20, 25, 20, 0, 1);
    const ZQAlignmentParams shifted = params(25, 20, 27, 20, 0, 1);
    struct Case {
        const char* name;
        std::vector<ZQAlignmentParams> candidates;
        ZQRectT<int> rect;
        int best;
    };
    const Case cases[] = {
        {"unsampled candidate never wins", {outside, shifted, identity}, ZQRectT<int>(), 2},
        {"earlier of equal scores", {shifted, identity, identity}, ZQRectT<int>(), 1},
        {"nothing sampled: the first", {outside, outside}, ZQRectT<int>(), 0},
        {"rectangle past the reference", {shifted, identity}, ZQRectT<int>(-30, -30, 90, 80), 1},
        {"rectangle inside", {shifted, identity}, ZQRectT<int>(10, 5, 30, 25), 1},
    };
    ZQAlignmentDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int stopped = -1;
        const ZQAlignmentParams* best =
            detector.CalculateDifference_Batch(&image, &image, 1.f, c.candidates.data(),
                                               static_cast<int>(c.candidates.size()), 500, c.rect, false, 0.f, &stopped,
                                               nullptr);
        EXPECT_EQ(best - c.candidates.data(), c.best);
        EXPECT_EQ(stopped, 0);
    }
}

// Patch differences: rectangles are cut to their images and to each other, a brightness
// ratio scales the first patch, and an empty overlap counts as no difference.
TEST(ZQAlignmentDetector, PatchDifferences)
{
    ZQImage a, b, rgb;
    ASSERT_TRUE(a.Create(30, 20, ZQIDF_Gray16, true));
    ASSERT_TRUE(b.Create(30, 20, ZQIDF_Gray16, true));
    ASSERT_TRUE(rgb.Create(30, 20, ZQIDF_RGB16, true));
    for (ZQImage* image : {&a, &b}) {
        ASSERT_TRUE(image->LockData(ZQDataLock::ReadWrite, kLockTimeout));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                reinterpret_cast<uint16_t*>(image->PixelAddress(0, y))[x] =
                    static_cast<uint16_t>(image == &a ? 1000 : (x < 10 ? 1000 : 1300));
        image->UnlockData(ZQDataLock::ReadWrite);
    }
    struct Case {
        const char* name;
        ZQRectT<int> rectA, rectB;
        float ratio;
        int expected;
    };
    const Case cases[] = {
        {"equal patches", ZQRectT<int>(0, 0, 10, 10), ZQRectT<int>(0, 0, 10, 10), 1.f, 0},
        // 100 pixels 300 apart: sqrt(100 * 300^2) * 100 / 100 = 3000
        {"brighter patch", ZQRectT<int>(0, 0, 10, 10), ZQRectT<int>(15, 5, 25, 15), 1.f, 3000},
        // the ratio as 1331 / 1024 brings 1000 to 1299, one short: sqrt(100) * 100 / 100
        {"brightness ratio", ZQRectT<int>(0, 0, 10, 10), ZQRectT<int>(15, 5, 25, 15), 1.3f, 10},
        // cut to the image: 5 x 10 pixels of b remain, sqrt(50 * 300^2) * 100 / 50
        {"cut at the edge", ZQRectT<int>(0, 0, 10, 10), ZQRectT<int>(25, 5, 35, 15), 1.f, 4242},
        {"no overlap", ZQRectT<int>(0, 0, 10, 10), ZQRectT<int>(40, 5, 50, 15), 1.f, 0},
    };
    ZQAlignmentDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detector.GetPatchDifference(&a, &b, c.rectA, c.rectB, c.ratio), c.expected);
    }
    EXPECT_EQ(detector.GetPatchDifference(&rgb, &b, ZQRectT<int>(0, 0, 5, 5), ZQRectT<int>(0, 0, 5, 5), 1.f), 65535);
}

TEST(ZQAlignment, ComposesAndMapsBoxes)
{
    // Add composes the second transform after the first, for points anywhere.
    ZQAlignmentParams p = params(30, 40, 35, 38, 10, 1.1f, 0.8f);
    const ZQAlignmentParams q = params(50, 20, 52, 25, -4, 0.95f, 0.5f);
    const ZQAlignment first(p), second(q);
    ZQAlignmentParams withBrightness = p;
    ASSERT_TRUE(p.Add(q, false));
    ASSERT_TRUE(withBrightness.Add(q, true));
    EXPECT_FLOAT_EQ(p.brightness, 0.8f);
    EXPECT_FLOAT_EQ(withBrightness.brightness, 0.4f);
    EXPECT_FLOAT_EQ(p.centerX, 30.f);
    const ZQAlignment both(p);
    for (const auto& [x, y] : {std::pair{0.f, 0.f}, {100.f, 7.f}, {-20.f, 60.f}, {30.f, 40.f}}) {
        const float mx = first.MapX(x, y), my = first.MapY(x, y);
        EXPECT_NEAR(both.MapX(x, y), second.MapX(mx, my), 1e-3);
        EXPECT_NEAR(both.MapY(x, y), second.MapY(mx, my), 1e-3);
    }

    // A scale of 0 has no quotient.
    const ZQAlignment flat(params(0, 0, 0, 0, 30, 0));
    EXPECT_EQ(flat.sinDivScaleX, 1000000.f);
    EXPECT_EQ(flat.cosDivScaleY, 1000000.f);

    // Boxes: the backward map undoes the forward one; a quarter turn of a 2:1 box leaves
    // room for a 2:1 box of half the size; the identity keeps the box.
    const ZQAlignment turn(params(100, 50, 100, 50, 90, 1));
    float l, t, r, b;
    ASSERT_TRUE(turn.TransformBox(0, 0, 200, 100, &l, &t, &r, &b, true, false));
    EXPECT_NEAR(l, 50, 1e-3);
    EXPECT_NEAR(r, 150, 1e-3);
    EXPECT_NEAR(t, -50, 1e-3);
    EXPECT_NEAR(b, 150, 1e-3);
    ASSERT_TRUE(turn.TransformBox(0, 0, 200, 100, &l, &t, &r, &b, true, true));
    EXPECT_NEAR(r - l, 100, 1e-2);
    EXPECT_NEAR(b - t, 50, 1e-2);
    EXPECT_NEAR((l + r) / 2, 100, 1e-3);
    const ZQAlignment some(params(30, 40, 35, 38, 10, 1.1f));
    const float px = some.MapX(12, 70), py = some.MapY(12, 70);
    ASSERT_TRUE(some.TransformBox(px, py, px, py, &l, &t, &r, &b, false, false));
    EXPECT_NEAR(l, 12, 1e-3);
    EXPECT_NEAR(t, 70, 1e-3);
    ASSERT_TRUE(ZQAlignment().TransformBox(5, 6, 25, 16, &l, &t, &r, &b, true, true));
    EXPECT_NEAR(l, 5, 1e-4);
    EXPECT_NEAR(b, 16, 1e-4);
}
