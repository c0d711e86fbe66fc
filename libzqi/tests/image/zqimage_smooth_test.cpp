#include "image/zqdrawtest.h"

#include <cmath>
#include <sstream>

// The tests sit in the helpers' namespace: in a unity batch their names reach no other file.
namespace drawtest {

namespace {

// Channel 0 of every pixel of a grey 16-bit image against a reference, within `tolerance`.
void expectNear(ZQImage& img, const std::vector<long>& reference, int tolerance)
{
    const std::vector<int> ours = channel0(img);
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_LE(std::abs(ours[i] - reference[i]), tolerance)
            << "pixel " << i % img.m_width << ',' << i / img.m_width << ": " << ours[i] << " vs " << reference[i];
}

// The intensity-weighted mean of `along` over one column (or row) of values.
double centroid(const std::vector<double>& weights)
{
    double sum = 0, moment = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        sum += weights[i];
        moment += weights[i] * static_cast<double>(i);
    }
    return sum > 0 ? moment / sum : -1;
}

} // namespace

TEST(ZQImageSmooth, SoftDotsMatchTheParaboloidComputedWithNumpy)
{
    struct Case {
        float cx, cy, diameter;
        int alpha;
    } cases[] = {
        {5.0f, 5.0f, 1.0f, 0xFF00},   // one opaque pixel only
        {7.3f, 4.6f, 5.0f, 0xFF00},   // a sub-pixel centre
        {0.5f, 11.2f, 6.0f, 0x8000},  // cut by the left and bottom edges
        {15.9f, -1.5f, 4.0f, 0xC000}, // centre off the image
        {8.0f, 6.0f, 0.0f, 0xFF00},   // a point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << ',' << c.cy << " d " << c.diameter);
        std::ostringstream args;
        args << "dot 16 12 " << c.cx << ' ' << c.cy << ' ' << c.diameter << ' ' << c.alpha;
        const std::vector<long> reference = numpyReference(args.str());
        if (reference.empty())
            GTEST_SKIP() << "python3 with numpy is not installed";
        ZQImage img;
        make(img, 16, 12, ZQIDF_Gray16);
        ZQColor color = kWhite;
        color.alpha = c.alpha;
        ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
        EXPECT_TRUE(img.SetSmoothed(c.cx, c.cy, c.diameter, &color, false));
        img.UnlockData(ZQDataLock::ReadWrite);
        // The same float arithmetic on both sides: exact.
        expectNear(img, reference, 0);
    }
}

TEST(ZQImageSmooth, SoftDotWithContrastDrawsWhiteOnBlack)
{
    ZQImage img;
    make(img, 8, 8, ZQIDF_RGB8);
    const ZQColor black(0, 0, 0);
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    EXPECT_TRUE(img.SetSmoothed(4.0f, 4.0f, 1.0f, &black, true));
    EXPECT_TRUE(img.SetSmoothed(-3.0f, 20.0f, 1.0f, &black, true)) << "off the image: nothing to read or draw";
    img.UnlockData(ZQDataLock::ReadWrite);
    EXPECT_EQ(pixel(img, 4, 4).c1, 0xFF00);
    EXPECT_EQ(drawn(img).size(), 1u);
}

TEST(ZQImageSmooth, SmoothLineFollowsImageMagicksAntialiasedLine)
{
    if (!haveMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    const int w = 48, h = 28;
    ZQImage img;
    make(img, w, h, ZQIDF_Gray16);
    ASSERT_TRUE(img.DrawSmoothLine(3.5, 5.2, 40.7, 20.9, 3.0, kWhite, false));
    // Both put pixel centres on whole coordinates.
    const std::vector<int> reference =
        magick(w, h, "-fill none -stroke white -strokewidth 3 -draw 'line 3.5,5.2 40.7,20.9'");
    ASSERT_FALSE(reference.empty());
    const std::vector<int> ours = channel0(img);
    // Away from the ends, each column's centre of intensity lies within a quarter pixel
    // of ImageMagick's, and ours covers no pixel beyond its stroke. (Ours is lighter: its
    // overlapping dots each carry a width-th of the alpha.)
    for (int x = 8; x <= 36; ++x) {
        std::vector<double> a(h), b(h);
        for (int y = 0; y < h; ++y) {
            a[static_cast<size_t>(y)] = ours[static_cast<size_t>(y * w + x)] / 65535.0;
            b[static_cast<size_t>(y)] = reference[static_cast<size_t>(y * w + x)] / 255.0;
            if (a[static_cast<size_t>(y)] > 0) {
                EXPECT_TRUE(b[static_cast<size_t>(y)] > 0) << x << ',' << y;
            }
        }
        EXPECT_NEAR(centroid(a), centroid(b), 0.25) << "column " << x;
    }
}

TEST(ZQImageSmooth, SmoothLineDotsShareTheAlpha)
{
    // Eleven dots of diameter 2 along row 2, each with half the alpha: a pixel on the line
    // is hit by its own dot at full strength and by its neighbours' at the rim.
    ZQImage img;
    make(img, 14, 5, ZQIDF_Gray16);
    ASSERT_TRUE(img.DrawSmoothLine(1, 2, 11, 2, 2.0, ZQColor(65535, 65535, 65535, 0xFF00), false));
    ZQImage ref;
    make(ref, 14, 5, ZQIDF_Gray16);
    const ZQColor half(65535, 65535, 65535, 0xFF00 / 2);
    ASSERT_TRUE(ref.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    for (int i = 0; i <= 10; ++i)
        ref.SetSmoothed(1.0f + i, 2.0f, 2.0f, &half, false);
    ref.UnlockData(ZQDataLock::ReadWrite);
    EXPECT_EQ(channel0(img), channel0(ref));
    EXPECT_EQ(pixel(img, 13, 2).c0, 0);
    EXPECT_GT(pixel(img, 11, 2).c0, 0);
}

TEST(ZQImageSmooth, ArrowShaftAndHead)
{
    ZQImage img;
    make(img, 120, 20, ZQIDF_Gray8);
    ASSERT_TRUE(img.DrawArrow(0, 10, 100, 10, 1, kWhite, false, 10, 5, 0, 0));
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(pixel(img, x, 10).c0, 0xFF00) << x;
    EXPECT_EQ(pixel(img, 100, 10).c0, 0) << "the shaft ends before the end point";
    // The head's sides leave the tip at (0, 10) and open by half a pixel per pixel.
    EXPECT_EQ(pixel(img, 8, 14).c0, 0xFF00);
    EXPECT_EQ(pixel(img, 8, 6).c0, 0xFF00);
    EXPECT_EQ(pixel(img, 4, 12).c0, 0xFF00);
    EXPECT_EQ(pixel(img, 12, 16).c0, 0) << "the head is ten pixels long";
    EXPECT_EQ(pixel(img, 9, 15).c0, 0) << "it opens to 4.5 pixels";

    ZQImage shortOne;
    make(shortOne, 40, 20, ZQIDF_Gray8);
    EXPECT_TRUE(shortOne.DrawArrow(0, 10, 20, 10, 1, kWhite, false, 10, 5, 6, 6));
    EXPECT_TRUE(drawn(shortOne).empty()) << "shorter than the gaps and the head";

    // With contrast, each dot is white over dark and black over bright pixels.
    ZQImage half;
    make(half, 40, 20, ZQIDF_Gray8);
    ASSERT_TRUE(half.FillRectangle({20, 0, 40, 20}, kWhite));
    ASSERT_TRUE(half.DrawSmoothLine(2, 10, 38, 10, 1, ZQColor(30000, 30000, 30000), true));
    EXPECT_EQ(pixel(half, 10, 10).c0, 0xFF00);
    EXPECT_EQ(pixel(half, 30, 10).c0, 0);
    EXPECT_FALSE(half.IsReadLocked() || half.IsWriteLocked());
}

TEST(ZQImageSmooth, GradientLineAndDottedLine)
{
    ZQImage img;
    make(img, 12, 3, ZQIDF_RGB16);
    const ZQColor red(65535, 0, 0);
    const ZQColor blue(0, 0, 65535);
    ASSERT_TRUE(img.DrawGradientLine(0, 1, 10, 1, 1.0, red, blue, 1.0));
    const ZQColor first = pixel(img, 0, 1);
    const ZQColor middle = pixel(img, 5, 1);
    const ZQColor last = pixel(img, 10, 1);
    EXPECT_EQ(std::tuple(first.c0, first.c1, first.c2), std::tuple(65535, 0, 0));
    EXPECT_EQ(std::tuple(middle.c0, middle.c1, middle.c2), std::tuple((512 * 65535) >> 10, 0, (512 * 65535) >> 10));
    EXPECT_EQ(std::tuple(last.c0, last.c1, last.c2), std::tuple(0, 0, 65535));

    // Length 10, spacing 3: dots at 0, 3.33 and 6.67, and 10 with the end.
    for (const bool includeEnd : {false, true}) {
        ZQImage dots;
        make(dots, 12, 1, ZQIDF_Gray8);
        ASSERT_TRUE(dots.DrawSmoothPoints(0, 0, 10, 0, kWhite, 1.0, 3.0, includeEnd));
        Points expect{{0, 0}, {3, 0}, {7, 0}};
        if (includeEnd)
            expect.insert({10, 0});
        EXPECT_EQ(drawn(dots), expect) << includeEnd;
    }
    ZQImage none;
    make(none, 12, 1, ZQIDF_Gray8);
    EXPECT_TRUE(none.DrawSmoothPoints(3, 0, 3, 0, kWhite, 1.0, 3.0, true));
    EXPECT_TRUE(none.DrawSmoothPoints(0, 0, 10, 0, kWhite, 0.0, 3.0, true));
    EXPECT_TRUE(drawn(none).empty());
}

TEST(ZQImageSmooth, CircleOutlineLiesOnImageMagicksCircle)
{
    ZQImage dot;
    make(dot, 21, 21, ZQIDF_Gray16);
    ASSERT_TRUE(dot.DrawCircle(10, 10, 0, kWhite));
    EXPECT_EQ(drawn(dot), (Points{{10, 10}}));

    if (!haveMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    for (const int r : {3, 7, 10, 13}) {
        SCOPED_TRACE(r);
        ZQImage img;
        make(img, 32, 32, ZQIDF_Gray16);
        ASSERT_TRUE(img.DrawCircle(15, 15, r, kWhite));
        std::ostringstream draw;
        draw << "+antialias -fill none -stroke white -strokewidth 1 -draw 'circle 15,15 " << 15 + r << ",15'";
        const Points theirs = pointsOf(magick(32, 32, draw.str()), 32, 128);
        ASSERT_FALSE(theirs.empty());
        // The strong pixels of ours lie on ImageMagick's circle or next to it, and every
        // one of its pixels has one of ours at most a pixel away.
        const Points ours = pointsOf(channel0(img), 32, 0x8000);
        const auto near = [](const Points& set, int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (set.count({x + dx, y + dy}) && std::abs(dx) + std::abs(dy) <= 1)
                        return true;
            return false;
        };
        for (const auto& [x, y] : ours)
            EXPECT_TRUE(near(theirs, x, y)) << x << ',' << y;
        for (const auto& [x, y] : theirs)
            EXPECT_TRUE(near(pointsOf(channel0(img), 32, 1), x, y)) << x << ',' << y;
    }
}

TEST(ZQImageSmooth, SmoothRingMatchesTheNumpyRing)
{
    struct Case {
        const char* name;
        double radius, scale, width;
        int alpha;
        double dash;
        int share, quadrants;
    } cases[] = {
        {"plain ring", 10.5, 1.0, 3.0, 0xFF00, 0, 0, 15},
        {"dashed by length", 11.0, 1.0, 2.0, 0xFF00, 4.0, 50, 15},
        {"dashed by period", 9.0, 1.0, 4.0, 0xC000, -20.0, 30, 15},
        {"squeezed, lower right quarter", 12.0, 0.6, 2.5, 0xFF00, 0, 0, 2},
        {"upper quarters", 8.0, 1.0, 2.0, 0x8000, 0, 0, 1 | 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream args;
        args << "ring 34 34 16 16 " << c.radius << ' ' << c.scale << ' ' << c.width << ' ' << c.alpha << ' '
             << c.dash << ' ' << c.share << ' ' << c.quadrants;
        const std::vector<long> reference = numpyReference(args.str());
        if (reference.empty())
            GTEST_SKIP() << "python3 with numpy is not installed";
        ZQImage img;
        make(img, 34, 34, ZQIDF_Gray16);
        ZQColor first = kWhite;
        first.alpha = c.alpha;
        ASSERT_TRUE(img.DrawSmoothCircle(16, 16, c.radius, c.scale, c.width, first, ZQColor(0, 0, 0, 0), c.dash,
                                         c.share, false, c.quadrants));
        expectNear(img, reference, 0);
    }

    ZQImage quarter;
    make(quarter, 34, 34, ZQIDF_Gray16);
    ASSERT_TRUE(quarter.DrawSmoothCircle(16, 16, 10, 1, 2, kWhite, kWhite, 0, 0, false, 2));
    for (const auto& [x, y] : drawn(quarter))
        EXPECT_TRUE(x >= 16 && y >= 16) << x << ',' << y;
    EXPECT_GT(pixel(quarter, 26, 16).c0, 0) << "axis pixels belong to the quarter";
    EXPECT_GT(pixel(quarter, 16, 26).c0, 0);
    EXPECT_TRUE(quarter.DrawSmoothCircle(16, 16, 10, 1, 0, kWhite, kWhite, 0, 0, false, 15)) << "width 0";
}

TEST(ZQImageSmooth, SmoothRingSitsWhereImageMagicksRingSits)
{
    if (!haveMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    ZQImage img;
    make(img, 48, 48, ZQIDF_Gray16);
    ASSERT_TRUE(img.DrawSmoothCircle(24, 24, 15.0, 1.0, 3.0, kWhite, kWhite, 0, 0, false, 15));
    const std::vector<int> reference =
        magick(48, 48, "-fill none -stroke white -strokewidth 3 -draw 'circle 24,24 39,24'");
    ASSERT_FALSE(reference.empty());
    const std::vector<int> ours = channel0(img);
    // Mean radius of the ring's intensity, in eight sectors: within a quarter pixel. (Its
    // opacity falls off linearly across the width, so it is lighter than a solid stroke.)
    for (int sector = 0; sector < 8; ++sector) {
        double sumA = 0, momentA = 0, sumB = 0, momentB = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                const double angle = std::atan2(y - 24.0, x - 24.0) + M_PI;
                if (static_cast<int>(angle / (M_PI / 4)) % 8 != sector)
                    continue;
                const double r = std::hypot(x - 24.0, y - 24.0);
                const double a = ours[static_cast<size_t>(y * 48 + x)] / 65535.0;
                const double b = reference[static_cast<size_t>(y * 48 + x)] / 255.0;
                sumA += a;
                momentA += a * r;
                sumB += b;
                momentB += b * r;
            }
        }
        ASSERT_GT(sumA, 0);
        ASSERT_GT(sumB, 0);
        EXPECT_NEAR(momentA / sumA, momentB / sumB, 0.25) << "sector " << sector;
    }
}

TEST(ZQImageSmooth, ChangeBrightnessBrightensAndDarkens)
{
    struct Case {
        int value, factor;
        bool darken;
        int expect;
    } cases[] = {
        {32768, 1536, true, 49152},  // 65535 - (32767 * 512) / 1024
        {32768, 512, true, 16384},   // (32768 * 512) >> 10
        {32768, 512, false, 16385},  // 65535 - (32767 * 1536) / 1024
        {32768, 1024, false, 32768}, // unchanged
        {32768, 1024, true, 32768},
        {32768, 2048, false, 65535}, // white
        {32768, 3000, false, 65535}, // beyond white is clipped
        {32768, 0, true, 0},
        {1000, -500, false, 0},      // below black is clipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " factor " << c.factor << (c.darken ? " darken" : ""));
        ZQImage img;
        make(img, 2, 1, ZQIDF_RGB16);
        put(img, 0, 0, ZQColor(c.value, c.value, c.value));
        ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
        EXPECT_TRUE(img.ChangeBrightness(0, 0, c.factor, true, c.darken));
        EXPECT_TRUE(img.ChangeBrightness(-1, 0, c.factor, true, c.darken));
        EXPECT_TRUE(img.ChangeBrightness(2, 0, c.factor, true, c.darken));
        img.UnlockData(ZQDataLock::ReadWrite);
        EXPECT_EQ(pixel(img, 0, 0).c0, c.expect);
        EXPECT_EQ(pixel(img, 1, 0).c0, 0);
    }
}

// Channels beyond white, as a float image holds them, come back into the scale toward
// the pixel's mean so that its hue stays; channels pushed below black end at 0 rather
// than wrapping round in the stored bits.
TEST(ZQImageSmooth, ChangeBrightnessClipsKeepingTheHue)
{
    struct Case {
        const char* name;
        ZQI_DataFormat format;
        ZQColor in;
        int factor;
        bool darken;
        ZQColor expect;
    } cases[] = {
        {"red beyond white", ZQIDF_RGBF, ZQColor(70000, -5, 100), 1024, true, ZQColor(65491, 2254, 2349)},
        {"brighter than white", ZQIDF_RGBF, ZQColor(40000, 20000, 10000), 3072, false, ZQColor(65535, 65535, 65535)},
        {"black made darker by brightening", ZQIDF_RGB8, ZQColor(0, 0, 0x8000), 512, false, ZQColor(0, 0, 0x4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage img;
        make(img, 1, 1, c.format);
        put(img, 0, 0, c.in);
        ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
        EXPECT_TRUE(img.ChangeBrightness(0, 0, c.factor, true, c.darken));
        img.UnlockData(ZQDataLock::ReadWrite);
        const ZQColor out = pixel(img, 0, 0);
        EXPECT_EQ(out.c0, c.expect.c0);
        EXPECT_EQ(out.c1, c.expect.c1);
        EXPECT_EQ(out.c2, c.expect.c2);
    }
}

TEST(ZQImageSmooth, LineBrightnessVisitsTheLinesPoints)
{
    for (const bool includeEnd : {false, true}) {
        SCOPED_TRACE(includeEnd);
        ZQImage changed;
        make(changed, 12, 8, ZQIDF_Gray16);
        ASSERT_TRUE(changed.FillRectangle({}, ZQColor(1000, 1000, 1000)));
        ASSERT_TRUE(changed.ChangeLineBrightness(9, 6, 1, 2, includeEnd, 2048, true));
        ZQImage line;
        make(line, 12, 8, ZQIDF_Gray16);
        ASSERT_TRUE(line.DrawLine(9, 6, 1, 2, includeEnd, kWhite, false));
        Points white;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                if (pixel(changed, x, y).c0 == 65535)
                    white.insert({x, y});
        EXPECT_EQ(white, drawn(line));
        EXPECT_FALSE(changed.IsReadLocked() || changed.IsWriteLocked());
    }
}

TEST(ZQImageSmooth, LinesMixedFromAnotherImage)
{
    ZQImage source;
    make(source, 8, 3, ZQIDF_RGBA8);
    for (int x = 0; x < 8; ++x)
        put(source, x, 0, ZQColor(0x1000 * (x + 1), 0x800 * x, 0x2000, 0x8000));

    struct Case {
        const char* name;
        int x1, x2, opacity;
        ZQTransparencyMode mode;
        int alpha; // the alpha the source pixel is blended with
    } cases[] = {
        {"copies pixels 0 to 4", 0, 4, 1024, ZQTM_OpaqueSource, 0xFF00},
        {"toward smaller x covers the same pixels", 4, 0, 1024, ZQTM_OpaqueSource, 0xFF00},
        {"source alpha", 0, 4, 1024, 0, 0x8000},
        {"inverted source alpha", 0, 4, 1024, ZQTM_InvertAlpha, 0x7F00},
        {"both bits: inverted, then opaque", 0, 4, 1024, ZQTM_InvertAlpha | ZQTM_OpaqueSource, 0xFF00},
        {"half opacity", 0, 4, 512, ZQTM_OpaqueSource, 0x7F80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage img;
        make(img, 8, 3, ZQIDF_RGB16);
        ASSERT_TRUE(img.DrawLineByMixingImages(c.x1, 1, c.x2, 1, false, c.opacity, &source, 0, -1, c.mode));
        const int a = c.alpha * 1024 / 65280;
        for (int x = 0; x < 8; ++x) {
            const ZQColor got = pixel(img, x, 1);
            const int expect = x <= 4 ? (c.alpha >= 0xFF00 ? 0x1000 * (x + 1) : (0x1000 * (x + 1) * a) >> 10) : 0;
            EXPECT_EQ(got.c0, expect) << x;
        }
        EXPECT_TRUE(drawn(img).size() <= 5u);
    }

    // Off the source, the colour is opaque black.
    ZQImage img;
    make(img, 8, 3, ZQIDF_RGB16);
    ASSERT_TRUE(img.FillRectangle({}, kWhite));
    ASSERT_TRUE(img.DrawLineByMixingImages(0, 2, 7, 2, false, 1024, &source, 4, 0, 0));
    EXPECT_EQ(pixel(img, 7, 2).c0, 0);
    EXPECT_FALSE(img.DrawLineByMixingImages(0, 2, 7, 2, false, 1024, nullptr, 0, 0, 0));
    EXPECT_FALSE(source.IsReadLocked() || img.IsWriteLocked());
}

TEST(ZQImageSmooth, ShadowDarkensABandAroundTheRectangle)
{
    ZQImage img;
    make(img, 20, 20, ZQIDF_Gray16);
    ASSERT_TRUE(img.FillRectangle({}, kWhite));
    EXPECT_TRUE(img.DrawShadow(5, 5, 14, 14, 0, 0, nullptr, 0, 0, 0));
    EXPECT_TRUE(img.DrawShadow(5, 5, 14, 14, 3, 1024, nullptr, 0, 0, 0)) << "strength 1024 changes nothing";
    EXPECT_EQ(drawn(img).size(), 400u);
    EXPECT_EQ(pointsOf(channel0(img), 20, 65535).size(), 400u);

    // Size 2, strength 0: ring 0 has weight 1024 (black), ring 1 weight 256 (factor 768).
    ASSERT_TRUE(img.DrawShadow(5, 5, 14, 14, 2, 0, nullptr, 0, 0, 0));
    const struct {
        int x, y, expect;
    } probes[] = {
        {8, 5, 0},      {8, 14, 0},     {5, 9, 0},      {14, 9, 0},     {5, 5, 0},      {14, 14, 0},
        {8, 4, 49151},  {8, 15, 49151}, {4, 9, 49151},  {15, 9, 49151}, {5, 4, 49151},  {4, 5, 49151},
        {4, 4, 59967},  {15, 15, 59967}, {8, 3, 65535}, {8, 8, 65535},  {3, 3, 65535},  {6, 6, 65535},
    };
    for (const auto& p : probes)
        EXPECT_EQ(pixel(img, p.x, p.y).c0, p.expect) << p.x << ',' << p.y;

    // A shadow drawn from an image takes the pixel at the offset, fading with the ring.
    ZQImage source;
    make(source, 20, 20, ZQIDF_RGB16);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            put(source, x, y, ZQColor(1000 * x + 10 * y, 0, 0));
    ZQImage target;
    ASSERT_TRUE(target.Create(20, 20, ZQIDF_RGB16, true)); // no buffer until the shadow locks it
    ASSERT_TRUE(target.DrawShadow(5, 5, 14, 14, 2, 0, &source, 0, 0, ZQTM_OpaqueSource));
    // dx = dy = 0 + 2 - 1 - 5 = -4.
    EXPECT_EQ(pixel(target, 8, 5).c0, 1000 * 4 + 10 * 1);
    EXPECT_EQ(pixel(target, 5, 9).c0, 1000 * 1 + 10 * 5);
    EXPECT_EQ(pixel(target, 8, 4).c0, ((1000 * 4 + 10 * 0) * 256) >> 10) << "ring 1, weight 256";
    EXPECT_EQ(pixel(target, 8, 8).c0, 0);
    EXPECT_FALSE(target.IsReadLocked() || target.IsWriteLocked() || source.IsReadLocked());
}

TEST(ZQImageSmooth, OvalMatchesImageMagicksEllipseAndFeathersItsEdge)
{
    ZQImage source;
    make(source, 41, 31, ZQIDF_Gray16);
    ASSERT_TRUE(source.FillRectangle({}, kWhite));
    ZQImage img;
    make(img, 50, 40, ZQIDF_Gray16);
    ASSERT_TRUE(img.DrawOval(3, 4, 0, &source, 0, 0, 0, false));
    if (haveMagick()) {
        // Centre (20, 15) of the source at (23, 19), half axes 20 and 15.
        const std::vector<int> reference =
            magick(50, 40, "+antialias -stroke none -fill white -draw 'ellipse 23,19 20,15 0,360'");
        ASSERT_FALSE(reference.empty());
        const Points theirs = pointsOf(reference, 50, 128);
        const Points ours = pointsOf(channel0(img), 50, 0x8000);
        // They differ only on the rim: a pixel in one set and not the other touches the
        // other's boundary.
        int differ = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 50; ++x) {
                if (ours.count({x, y}) == theirs.count({x, y}))
                    continue;
                ++differ;
                const bool in = theirs.count({x, y}) != 0;
                const bool rim = (theirs.count({x + 1, y}) != 0) != in || (theirs.count({x - 1, y}) != 0) != in ||
                                 (theirs.count({x, y + 1}) != 0) != in || (theirs.count({x, y - 1}) != 0) != in;
                EXPECT_TRUE(rim) << x << ',' << y;
            }
        }
        EXPECT_LT(differ, static_cast<int>(theirs.size() / 10));
    }

    // Feather 6: full inside R - 6, then falling steadily toward the rim.
    ZQImage soft;
    make(soft, 50, 40, ZQIDF_Gray16);
    ASSERT_TRUE(soft.DrawOval(3, 4, 6, &source, 0, 0, 0, false));
    EXPECT_EQ(pixel(soft, 23, 19).c0, 65535);
    EXPECT_EQ(pixel(soft, 23 + 13, 19).c0, 65535);
    int previous = 65535;
    for (int x = 23 + 15; x <= 23 + 20; ++x) {
        const int v = pixel(soft, x, 19).c0;
        EXPECT_LT(v, previous) << x;
        previous = v;
    }
    EXPECT_LT(pixel(soft, 23 + 19, 19).c0, 16384) << "little is left near the rim";
    EXPECT_EQ(pixel(soft, 23 + 21, 19).c0, 0);

    // The two-lobed shape stays inside the source's rectangle.
    ZQImage shaped;
    make(shaped, 50, 40, ZQIDF_Gray16);
    ASSERT_TRUE(shaped.DrawOval(3, 4, 4, &source, 0, 0, 0, true));
    EXPECT_FALSE(drawn(shaped).empty());
    for (const auto& [x, y] : drawn(shaped))
        EXPECT_TRUE(x >= 3 && x < 44 && y >= 4 && y < 35) << x << ',' << y;

    // A target that has not had its buffer yet gets it from the oval's lock.
    ZQImage fresh;
    ASSERT_TRUE(fresh.Create(50, 40, ZQIDF_Gray16, true));
    ASSERT_TRUE(fresh.DrawOval(3, 4, 0, &source, 0, 0, 0, false));
    EXPECT_EQ(pixel(fresh, 23, 19).c0, 65535);

    EXPECT_FALSE(img.DrawOval(0, 0, 0, nullptr, 0, 0, 0, false));
    EXPECT_FALSE(img.DrawOval(0, 0, 0, &img, 0, 0, 0, false)) << "an image is not its own source";
    ZQImage thin;
    make(thin, 40, 1, ZQIDF_Gray16);
    EXPECT_TRUE(img.DrawOval(0, 0, 0, &thin, 0, 0, 0, false)) << "a one-row source has no oval";
    EXPECT_FALSE(img.IsReadLocked() || img.IsWriteLocked() || source.IsReadLocked());
}

} // namespace drawtest
