#include "image/zqdrawtest.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

// The tests sit in the helpers' namespace: in a unity batch their names reach no other file.
namespace drawtest {

TEST(ZQImageLines, DrawLineAndDashedLineVisitTheStatedPoints)
{
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        bool includeEnd;
        int dash, gap; // 0, 0: a plain line
        Points expect;
    } cases[] = {
        {"end left out", 0, 0, 10, 0, false, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {"end included", 0, 0, 10, 0, true, 0, 0,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
        {"zero length draws nothing", 5, 5, 5, 5, true, 0, 0, {}},
        {"steps truncate", 0, 0, 3, 2, true, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 2}}},
        {"toward smaller x truncates toward zero", 3, 2, 0, 0, true, 0, 0, {{3, 2}, {2, 2}, {1, 1}, {0, 0}}},
        {"off the image is skipped", -2, 1, 2, 1, true, 0, 0, {{0, 1}, {1, 1}, {2, 1}}},
        {"dashes of two and gaps of two", 0, 0, 9, 0, true, 2, 2, {{0, 0}, {1, 0}, {4, 0}, {5, 0}, {8, 0}, {9, 0}}},
        {"a zero-length dashed line draws its point", 4, 4, 4, 4, true, 1, 3, {{4, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQImage img;
        make(img, 12, 6, ZQIDF_Gray8);
        if (c.dash == 0)
            EXPECT_TRUE(img.DrawLine(c.x1, c.y1, c.x2, c.y2, c.includeEnd, kWhite, false));
        else
            EXPECT_TRUE(img.DrawDashedLine(c.x1, c.y1, c.x2, c.y2, kWhite, c.dash, c.gap));
        EXPECT_EQ(drawn(img), c.expect);
        EXPECT_FALSE(img.IsReadLocked() || img.IsWriteLocked());
    }
}

TEST(ZQImageLines, DrawLineLiesOnTheLineImageMagickDraws)
{
    if (!haveMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    // ImageMagick's aliased line is four-connected and rounds; ours takes one pixel per
    // step of the longer axis and truncates, which puts a pixel up to one place off the
    // rounded one across the line. Every pixel of ours must be one of its pixels or next
    // to one.
    const int lines[][4] = {{3, 4, 30, 20}, {30, 2, 1, 22}, {5, 22, 9, 1}, {0, 12, 31, 12}, {2, 2, 21, 21}};
    for (const auto& l : lines) {
        SCOPED_TRACE(testing::Message() << l[0] << ',' << l[1] << " to " << l[2] << ',' << l[3]);
        ZQImage img;
        make(img, 32, 24, ZQIDF_Gray8);
        ASSERT_TRUE(img.DrawLine(l[0], l[1], l[2], l[3], true, kWhite, false));
        std::ostringstream draw;
        draw << "+antialias -fill none -stroke white -strokewidth 1 -draw 'line " << l[0] << ',' << l[1] << ' ' << l[2]
             << ',' << l[3] << "'";
        const std::vector<int> reference = magick(32, 24, draw.str());
        ASSERT_FALSE(reference.empty());
        const Points ours = drawn(img);
        const Points theirs = pointsOf(reference, 32, 128);
        EXPECT_EQ(static_cast<int>(ours.size()), std::max(std::abs(l[2] - l[0]), std::abs(l[3] - l[1])) + 1);
        for (const auto& [x, y] : ours) {
            EXPECT_TRUE(theirs.count({x, y}) || theirs.count({x + 1, y}) || theirs.count({x - 1, y}) ||
                        theirs.count({x, y + 1}) || theirs.count({x, y - 1}))
                << x << ',' << y;
        }
        EXPECT_TRUE(ours.count({l[0], l[1]}) && ours.count({l[2], l[3]})) << "both ends";
    }
}

TEST(ZQImageRectangles, OutlinesMatchImageMagickAndGrowOutward)
{
    ZQImage img;
    make(img, 32, 24, ZQIDF_Gray8);
    ASSERT_TRUE(img.DrawRectangle(2, 3, 12, 9, 1, kWhite, 0.0));
    if (haveMagick()) {
        const std::vector<int> reference =
            magick(32, 24, "+antialias -fill none -stroke white -strokewidth 1 -draw 'rectangle 2,3 12,9'");
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(drawn(img), pointsOf(reference, 32, 128));
    }

    // Width 2: the given outline and the one a pixel further out.
    ZQImage thick;
    make(thick, 32, 32, ZQIDF_Gray8);
    ASSERT_TRUE(thick.DrawRectangle(10, 10, 20, 20, 2, kWhite, 0.0));
    Points expect;
    for (int k = 0; k < 2; ++k) {
        for (int i = 10 - k; i <= 20 + k; ++i) {
            expect.insert({i, 10 - k});
            expect.insert({i, 20 + k});
            expect.insert({10 - k, i});
            expect.insert({20 + k, i});
        }
    }
    EXPECT_EQ(drawn(thick), expect);

    // At the image's edge the outline stops growing and is drawn again in place.
    ZQImage edge;
    make(edge, 8, 8, ZQIDF_Gray8);
    ASSERT_TRUE(edge.DrawRectangle(0, 0, 7, 7, 3, kWhite, 0.0));
    EXPECT_EQ(drawn(edge).size(), 28u);
    EXPECT_TRUE(edge.DrawRectangle(1, 1, 5, 5, 0, kWhite, 0.0)) << "width 0 draws nothing";
    EXPECT_EQ(drawn(edge).size(), 28u);
}

TEST(ZQImageRectangles, RotatedOutlineRunsThroughTheTurnedCorners)
{
    ZQImage img;
    make(img, 64, 64, ZQIDF_Gray16);
    // A square of side 20 about (32, 32) turned by 45 degrees has its corners on the axes
    // at a distance of 10 * sqrt(2).
    ASSERT_TRUE(img.DrawRectangle(22, 22, 42, 42, 1, kWhite, 45.0));
    const double d = 10 * std::sqrt(2.0);
    const int corners[4][2] = {{32, static_cast<int>(std::lround(32 - d))},
                               {32, static_cast<int>(std::lround(32 + d))},
                               {static_cast<int>(std::lround(32 - d)), 32},
                               {static_cast<int>(std::lround(32 + d)), 32}};
    for (const auto& c : corners)
        EXPECT_GT(pixel(img, c[0], c[1]).c0, 0) << c[0] << ',' << c[1];
    EXPECT_EQ(pixel(img, 32, 32).c0, 0);
    EXPECT_EQ(pixel(img, 22, 22).c0, 0) << "the unturned corner stays clear";
    // Every drawn pixel lies within a pixel of the turned square's outline |x| + |y| = d.
    for (const auto& p : drawn(img))
        EXPECT_LE(std::abs(std::abs(p.first - 32.0) + std::abs(p.second - 32.0) - d), 0.8)
            << p.first << ',' << p.second;
}

TEST(ZQImageGrid, LinesSitOnTheDividersWithATentProfile)
{
    ZQImage img;
    make(img, 400, 100, ZQIDF_Gray8);
    ASSERT_TRUE(img.DrawGrid(4, 4, kWhite, false));
    // lw 2: the first sub-line of each grid line has alpha 0, the second the full alpha.
    std::set<int> columns, rows;
    for (int x = 0; x < 400; ++x)
        if (pixel(img, x, 10).c0 != 0 && pixel(img, x, 11).c0 != 0)
            columns.insert(x);
    for (int y = 0; y < 100; ++y)
        if (pixel(img, 10, y).c0 != 0 && pixel(img, 11, y).c0 != 0)
            rows.insert(y);
    EXPECT_EQ(columns, (std::set<int>{1, 100, 200, 299, 399}));
    EXPECT_EQ(rows, (std::set<int>{1, 25, 50, 74, 99}));

    ZQImage wide;
    make(wide, 1200, 40, ZQIDF_Gray16);
    ASSERT_TRUE(wide.DrawGrid(1, 1, ZQColor(65535, 65535, 65535, 0xFF00), false));
    // lw 3, half 1: alphas 0, 2/3 and 0 of 0xFF00 across the line.
    EXPECT_EQ(pixel(wide, 0, 20).c0, 0);
    EXPECT_EQ(pixel(wide, 1, 20).c0, (65535 * (43520 * 1024 / 65280)) >> 10);
    EXPECT_EQ(pixel(wide, 2, 20).c0, 0);

    for (const auto& counts : {std::pair{0, 3}, std::pair{3, 0}, std::pair{2, -1}}) {
        SCOPED_TRACE(testing::Message() << counts.first << " x " << counts.second);
        ZQImage none;
        make(none, 40, 40, ZQIDF_Gray8);
        EXPECT_TRUE(none.DrawGrid(counts.first, counts.second, kWhite, false));
        EXPECT_TRUE(drawn(none).empty());
        EXPECT_FALSE(none.IsReadLocked() || none.IsWriteLocked());
    }
}

TEST(ZQImageFills, FillRectangleMatchesImageMagickAndKeepsTheExcludedPart)
{
    ZQImage img;
    make(img, 32, 24, ZQIDF_RGB8);
    ASSERT_TRUE(img.FillRectangle({4, 3, 20, 17}, kWhite, {8, 6, 12, 14}));
    ZQImage gray;
    make(gray, 32, 24, ZQIDF_Gray8);
    ASSERT_TRUE(gray.FillRectangle({4, 3, 20, 17}, kWhite, {8, 6, 12, 14}));
    EXPECT_EQ(drawn(img), drawn(gray));
    if (haveMagick()) {
        const std::vector<int> reference = magick(
            32, 24, "+antialias -stroke none -fill white -draw 'rectangle 4,3 19,16' -fill black -draw 'rectangle 8,6 11,13'");
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(drawn(img), pointsOf(reference, 32, 128));
    }

    ZQImage square;
    make(square, 12, 12, ZQIDF_Gray16);
    ASSERT_TRUE(square.FillRectangle({0, 0, 10, 10}, kWhite, {2, 2, 8, 8}));
    EXPECT_EQ(drawn(square).size(), 100u - 36u);
    EXPECT_EQ(pixel(square, 5, 5).c0, 0);

    // An empty rectangle is the whole image; a rectangle off the image fills nothing.
    ZQImage whole;
    make(whole, 7, 5, ZQIDF_RGBA16);
    ASSERT_TRUE(whole.FillRectangle({}, ZQColor(1000, 2000, 3000, 0x8000)));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(sample(whole, 6, 4, k), (std::array{1000, 2000, 3000, 0x8000}[k]));
    EXPECT_TRUE(whole.FillRectangle({10, 10, 20, 20}, kWhite));
    EXPECT_EQ(pixel(whole, 6, 4).c0, 1000);
    EXPECT_FALSE(whole.IsReadLocked() || whole.IsWriteLocked());
}

TEST(ZQImageFills, PaintRectangleBlendsOnWorkersAndSkipsTheExcludedPart)
{
    // Large enough to be split over the worker pool.
    ZQImage img;
    make(img, 900, 700, ZQIDF_RGB16);
    ASSERT_TRUE(img.FillRectangle({}, ZQColor(10000, 20000, 30000)));
    ASSERT_TRUE(img.PaintRectangle({-5, 10, 850, 690}, ZQColor(50000, 0, 30000, 0x4000), {100, 100, 200, 300}));
    const int a = 0x4000 * 1024 / 65280;
    const ZQColor blended((50000 * a + 10000 * (1024 - a)) >> 10, (20000 * (1024 - a)) >> 10, 30000);
    const struct {
        int x, y;
        bool painted;
    } probes[] = {{0, 10, true},     {849, 689, true},  {0, 9, false},    {850, 500, false},
                  {0, 690, false},   {100, 100, false}, {199, 299, false}, {99, 150, true},
                  {200, 150, true},  {150, 99, true},   {150, 300, true},  {450, 350, true}};
    for (const auto& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << ',' << p.y);
        const ZQColor c = pixel(img, p.x, p.y);
        EXPECT_EQ(c.c0, p.painted ? blended.c0 : 10000);
        EXPECT_EQ(c.c1, p.painted ? blended.c1 : 20000);
        EXPECT_EQ(c.c2, 30000);
    }
    EXPECT_FALSE(img.IsReadLocked() || img.IsWriteLocked());

    ZQImage untouched;
    make(untouched, 10, 10, ZQIDF_Gray8);
    EXPECT_TRUE(untouched.PaintRectangle({}, kWhite)) << "an empty rectangle paints nothing";
    EXPECT_TRUE(drawn(untouched).empty());
    EXPECT_TRUE(untouched.PaintRectangle({}, kWhite, {2, 2, 8, 8})) << "the excluding form takes the whole image";
    EXPECT_EQ(drawn(untouched).size(), 100u - 36u);
}

TEST(ZQImageFills, FillAlphaWritesTheAlphaSampleOfEveryFourChannelLayout)
{
    struct Case {
        ZQI_DataFormat format;
        int alphaAt;
        double expect;
    } cases[] = {
        {ZQIDF_RGBA8, 3, 0x80}, {ZQIDF_ARGB8, 0, 0x80}, {ZQIDF_RGBA16, 3, 0x8000},
        {ZQIDF_ARGB16, 0, 0x8000}, {ZQIDF_RGBAF, 3, 32768.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ZQImage img;
        make(img, 6, 4, c.format);
        ASSERT_TRUE(img.FillRectangle({}, ZQColor(0x1100, 0x2200, 0x3300, 0xFF00)));
        ASSERT_TRUE(img.FillAlpha({1, 1, 20, 3}, 0x8000));
        EXPECT_EQ(sample(img, 1, 1, c.alphaAt), c.expect);
        EXPECT_EQ(sample(img, 5, 2, c.alphaAt), c.expect);
        EXPECT_EQ(pixel(img, 0, 0).alpha, 0xFF00) << "outside the rectangle";
        EXPECT_EQ(pixel(img, 1, 3).alpha, 0xFF00);
        const ZQColor inside = pixel(img, 2, 2);
        EXPECT_EQ(inside.c0, 0x1100) << "the colour channels stay";
        EXPECT_EQ(inside.c1, 0x2200);
        EXPECT_EQ(inside.c2, 0x3300);
    }

    ZQImage rgb;
    make(rgb, 4, 4, ZQIDF_RGB8);
    EXPECT_FALSE(rgb.FillAlpha({0, 0, 4, 4}, 0x8000));
}

TEST(ZQImageFills, FillAlphaFromAMaskTakesTheMaskWhereItReaches)
{
    ZQImage mask;
    make(mask, 4, 3, ZQIDF_Gray16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            put(mask, x, y, ZQColor(0x1234 * (x + 1) + 0x100 * y, 0, 0));
    for (ZQI_DataFormat format : {ZQIDF_RGBA8, ZQIDF_ARGB16, ZQIDF_RGBAF}) {
        SCOPED_TRACE(format);
        ZQImage img;
        make(img, 6, 5, format);
        ASSERT_TRUE(img.FillAlpha({0, 0, 6, 5}, 0xFF00));
        ASSERT_TRUE(img.FillAlpha({0, 0, 6, 5}, mask));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const int m = x < 4 && y < 3 ? 0x1234 * (x + 1) + 0x100 * y : 0xFF00;
                EXPECT_EQ(pixel(img, x, y).alpha, format == ZQIDF_RGBA8 ? (m >> 8) << 8 : m) << x << ',' << y;
            }
        }
    }
    ZQImage img;
    make(img, 4, 3, ZQIDF_RGBA8);
    ASSERT_TRUE(img.FillAlpha({0, 0, 4, 3}, 0xFF00));
    ZQImage unbuffered; // gets its (cleared) buffer when the fill locks it
    ASSERT_TRUE(unbuffered.Create(4, 3, ZQIDF_Gray16, true));
    EXPECT_TRUE(img.FillAlpha({0, 0, 4, 3}, unbuffered));
    EXPECT_EQ(pixel(img, 3, 2).alpha, 0);
    ZQImage notGray16;
    make(notGray16, 4, 3, ZQIDF_Gray8);
    EXPECT_FALSE(img.FillAlpha({0, 0, 4, 3}, notGray16));
    ZQImage rgb;
    make(rgb, 4, 3, ZQIDF_RGB16);
    EXPECT_FALSE(rgb.FillAlpha({0, 0, 4, 3}, mask));
    EXPECT_FALSE(mask.IsReadLocked() || img.IsWriteLocked());
}

namespace {

// A grey 8-bit canvas for the flood fill: 255 is a wall, 0 free, 128 filled.
struct Canvas {
    explicit Canvas(ZQImage* image) : img(image) {}
    ZQImage* img;
    int fills = 0;
    std::vector<std::pair<int, int>> order;
};

bool canvasCallback(int x, int y, void* a, void*, bool ask)
{
    auto* c = static_cast<Canvas*>(a);
    uint8_t* p = c->img->PixelAddress(x, y);
    if (ask)
        return *p != 0;
    *p = 128;
    ++c->fills;
    c->order.push_back({x, y});
    return true;
}

} // namespace

TEST(ZQImageFills, FillAreaFloodsLikeImageMagick)
{
    // A maze with a diagonal gap that a four-neighbour fill must not pass.
    const char* rows[] = {
        "....#.......", //
        ".##.#.####..", //
        ".#..#....#..", //
        ".#.##.##.#..", //
        ".#....#..#..", //
        ".######.###.", //
        "......#.....", //
        "#####.######", //
        ".....#......", //
    };
    const int w = 12, h = 9;
    ZQImage img;
    make(img, w, h, ZQIDF_Gray8);
    std::vector<uint8_t> pgm;
    const std::string header = "P5\n12 9\n255\n";
    pgm.assign(header.begin(), header.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool wall = rows[y][x] == '#';
            if (wall)
                put(img, x, y, ZQColor(0xFF00, 0xFF00, 0xFF00));
            pgm.push_back(wall ? 255 : 0);
        }
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    Canvas canvas{&img};
    ZQRectT<int> area(0, 0, w, h);
    EXPECT_TRUE(FillArea(area, 2, 2, &canvas, nullptr, canvasCallback));
    img.UnlockData(ZQDataLock::ReadWrite);

    Points expect;
    if (haveMagick()) {
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::writeFile(dir.path("maze.pgm"), pgm));
        const std::string out = testsupport::output("convert '" + dir.path("maze.pgm") +
                                                    "' -fill gray50 -draw 'color 2,2 floodfill' -depth 8 pgm:-");
        testsupport::Pnm pnm;
        ASSERT_TRUE(testsupport::readPnm(std::vector<uint8_t>(out.begin(), out.end()), pnm));
        for (int i = 0; i < w * h; ++i)
            if (pnm.pixels[static_cast<size_t>(i)] != 0 && pnm.pixels[static_cast<size_t>(i)] != 255)
                expect.insert({i % w, i / w});
    }
    Points ours;
    for (const auto& p : drawn(img))
        if (pixel(img, p.first, p.second).c0 == 0x8000)
            ours.insert(p);
    EXPECT_EQ(static_cast<size_t>(canvas.fills), ours.size()) << "each pixel is filled once";
    if (!expect.empty()) {
        EXPECT_EQ(ours, expect);
    }
    EXPECT_TRUE(ours.count({5, 7}));
    EXPECT_FALSE(ours.count({4, 8}) || ours.count({6, 8})) << "the diagonal gaps are not crossed";
}

TEST(ZQImageFills, FillAreaOrderAndLimits)
{
    ZQImage img;
    make(img, 5, 5, ZQIDF_Gray8);
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    Canvas canvas{&img};
    ZQRectT<int> area(1, 1, 4, 4);
    EXPECT_TRUE(FillArea(area, 2, 2, &canvas, nullptr, canvasCallback));
    EXPECT_EQ(canvas.fills, 9);
    ASSERT_GE(canvas.order.size(), 2u);
    EXPECT_EQ(canvas.order[0], std::make_pair(2, 2)) << "the seed first";
    EXPECT_EQ(canvas.order[1], std::make_pair(2, 1)) << "its upper neighbour second";
    // Up, right, down, left from the seed; from a point reached moving up, left comes first.
    EXPECT_EQ(canvas.order[2], std::make_pair(1, 1));

    Canvas outside{&img};
    ZQRectT<int> small(0, 0, 2, 2);
    EXPECT_TRUE(FillArea(small, 4, 4, &outside, nullptr, canvasCallback));
    EXPECT_EQ(outside.fills, 0) << "a seed outside the area fills nothing";
    img.UnlockData(ZQDataLock::ReadWrite);

    // A callback that never reports a pixel as filled cannot run the stack past its end.
    struct Count {
        int fills = 0;
    } count;
    ZQRectT<int> line(0, 0, 3, 1);
    EXPECT_TRUE(FillArea(line, 0, 0, &count, nullptr, [](int, int, void* a, void*, bool ask) {
        if (!ask)
            ++static_cast<Count*>(a)->fills;
        return false;
    }));
    EXPECT_GT(count.fills, 0);
}

} // namespace drawtest
