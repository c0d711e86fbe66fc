// Panorama merging: tiles cut from one picture with known overlaps and misplacements are
// put back together and compared with the picture; the canvas layout, the feathered seams,
// the result area and the ways a tile is refused.

#include "stacking/zdpanorama.h"

#include "zqlistener.h"

#include "support/magick.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;
// Black tile pixels are written with their third channel at 256, so that they count as
// content: one 8-bit step off the picture.
constexpr int kBlackStep = 256;

using gallerytest::convertToImage;
using gallerytest::run;
using gallerytest::Scratch;

ZDParams gridParams(int rows, int columns, int overlapX, int overlapY)
{
    ZDParams p;
    p.method = ZDMT_Panorama;
    p.gridRows = rows;
    p.gridColumns = columns;
    p.overlapX = overlapX;
    p.overlapY = overlapY;
    return p;
}

ZQColor pixel(const ZQImage& image, int x, int y)
{
    auto& img = const_cast<ZQImage&>(image);
    ZQColor c;
    if (img.LockData(ZQDataLock::Read, kLockTimeout)) {
        img.GetByFormat<ZQIDF_None>(x, y, &c);
        img.UnlockData(ZQDataLock::Read);
    }
    return c;
}

bool fill(ZQImage& image, int width, int height, ZQI_DataFormat format, ZQColor colour)
{
    return image.Create(width, height, format, true) &&
           image.PaintRectangle(ZQRectT<int>(0, 0, width, height), colour);
}

// Cuts the rectangle (x, y, width, height) out of source.
bool cut(const ZQImage& source, int x, int y, int width, int height, ZQImage& tile)
{
    return tile.Create(width, height, source.m_format, true) &&
           tile.CopyRect(&source, 0, 0, x, y, width, height, false, true, true);
}

// Counts the pixels of result that differ from source at (x + dx, y + dy) by more than
// tolerance in a channel, over the result pixels for which covered(x + dx, y + dy) holds.
template <typename Covered>
int mismatches(const ZQImage& result, const ZQImage& source, int dx, int dy, int tolerance, Covered covered)
{
    auto& r = const_cast<ZQImage&>(result);
    auto& s = const_cast<ZQImage&>(source);
    if (!r.LockData(ZQDataLock::Read, kLockTimeout))
        return -1;
    if (!s.LockData(ZQDataLock::Read, kLockTimeout)) {
        r.UnlockData(ZQDataLock::Read);
        return -1;
    }
    int bad = 0;
    for (int y = 0; y < result.m_height; ++y)
        for (int x = 0; x < result.m_width; ++x) {
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= source.m_width || sy >= source.m_height || !covered(sx, sy)) {
                ++bad;
                continue;
            }
            ZQColor a, b;
            result.GetByFormat<ZQIDF_None>(x, y, &a);
            source.GetByFormat<ZQIDF_None>(sx, sy, &b);
            if (std::abs(a.c0 - b.c0) > tolerance || std::abs(a.c1 - b.c1) > tolerance ||
                std::abs(a.c2 - b.c2) > tolerance)
                ++bad;
        }
    s.UnlockData(ZQDataLock::Read);
    r.UnlockData(ZQDataLock::Read);
    return bad;
}

// Stops at the first report.
class Stopper : public ZQListener {
public:
    bool UpdateProgress(double, bool) override { return false; }
    double GetProgress() const override { return 0.0; }
    void Abort() override {}
    bool ReportProgress(double) override { return false; }
};

} // namespace

// A 2 x 2 grid with 20 % overlap, cut from the rose photograph with each tile a few pixels
// away from its nominal place: the shift search finds each misplacement against the tiles
// already on the canvas, and the cropped panorama is the photograph again, pixel for
// pixel (the tiles agree where they overlap, so the feathered blend changes nothing). The
// trimmed result is the bounding box of the tiles; the cropped one holds no empty pixel.
TEST(ZDPanorama, ReassemblesAGridOfMisplacedTiles)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    constexpr int kW = 200, kH = 150;
    Scratch dir;
    ZQImage source;
    ASSERT_TRUE(convertToImage(dir, "rose: -resize 380x290!", 380, 290, ZQIDF_RGB16, source));
    // Nominal corners (0, 0), (160, 0), (0, 120), (160, 120) in the photograph, moved.
    const int corners[4][2] = {{4, 5}, {167, 2}, {2, 128}, {163, 123}};

    for (int feather : {0, 50}) {
        SCOPED_TRACE(feather);
        ZDParams params = gridParams(2, 2, 20, 20);
        params.deformation = ZDDeformation{5.0, 5.0, 2.0, 3.0, 1.0};
        params.featherWidth = feather;
        ZD_Panorama pano;
        ASSERT_TRUE(pano.Create(&params));
        EXPECT_EQ(params.deformation.maxRotation, 0.0);
        EXPECT_EQ(params.deformation.maxScale, 0.0);
        EXPECT_EQ(params.deformation.brightness, 0.0);
        for (const auto& corner : corners) {
            ZQImage tile;
            ASSERT_TRUE(cut(source, corner[0], corner[1], kW, kH, tile));
            ASSERT_TRUE(pano.AddPanoImage(&tile, false, 0, 0, nullptr));
        }
        EXPECT_EQ(pano.m_layerCount, 4);
        // Canvas: 160 + 200 + 80 wide, 120 + 150 + 60 high; the first tile at (40, 30).
        EXPECT_EQ(pano.m_output.m_width, 440);
        EXPECT_EQ(pano.m_output.m_height, 330);
        EXPECT_EQ(pano.m_tileX[0][0], 40);
        EXPECT_EQ(pano.m_tileY[0][0], 30);
        // Each tile was written where its cut puts it relative to the first.
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(pano.m_tileX[i / 2][i % 2], 40 + corners[i][0] - corners[0][0]) << i;
            EXPECT_EQ(pano.m_tileY[i / 2][i % 2], 30 + corners[i][1] - corners[0][1]) << i;
        }
        const auto covered = [&](int x, int y) {
            for (const auto& c : corners)
                if (x >= c[0] && x < c[0] + kW && y >= c[1] && y < c[1] + kH)
                    return true;
            return false;
        };

        int width = 0, height = 0;
        ASSERT_TRUE(pano.GetPanoramaSize(false, &width, &height));
        EXPECT_EQ(width, 167 + kW - 2);
        EXPECT_EQ(height, 128 + kH - 2);
        ZQImage trimmed;
        ASSERT_TRUE(pano.GetResults(&trimmed));
        ASSERT_EQ(trimmed.m_width, width);
        // Canvas (X, Y) shows photograph (X - 40 + 4, Y - 30 + 5); the trimmed area starts
        // at the leftmost and topmost tile corners.
        const int dx = pano.m_crop[0] - 40 + 4, dy = pano.m_crop[1] - 30 + 5;
        EXPECT_EQ(dx, 2);
        EXPECT_EQ(dy, 2);
        // The corners that no tile covers stay empty in the trimmed result.
        int uncovered = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                uncovered += !covered(x + dx, y + dy);
        EXPECT_EQ(mismatches(trimmed, source, dx, dy, kBlackStep, covered), uncovered);

        ASSERT_TRUE(pano.GetPanoramaSize(true, &width, &height));
        ZQImage cropped;
        ASSERT_TRUE(pano.GetResults(&cropped));
        // At most the 359 x 268 that all tiles cover, and most of it.
        EXPECT_LE(width, 359);
        EXPECT_LE(height, 268);
        EXPECT_GE(width * height, 359 * 268 * 3 / 4);
        EXPECT_EQ(mismatches(cropped, source, pano.m_crop[0] - 36, pano.m_crop[1] - 25, kBlackStep, covered), 0);
    }
}

// Tiles at positions the caller gives, relative to the panorama rectangle, without any
// search: they land exactly there, the canvas is the rectangle plus the margin, and the
// result is the picture they were cut from.
TEST(ZDPanorama, PlacesTilesAtGivenPositions)
{
    if (!run("command -v convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Scratch dir;
    ZQImage source;
    ASSERT_TRUE(convertToImage(dir, "rose: -resize 300x200!", 300, 200, ZQIDF_RGB8, source));
    ZDParams params = gridParams(2, 3, 0, 0);
    params.panoramaRect.left = 10;
    params.panoramaRect.top = 20;
    params.panoramaRect.right = 310;
    params.panoramaRect.bottom = 220;
    params.featherWidth = 30;
    ZD_Panorama pano;
    ASSERT_TRUE(pano.Create(&params));
    // Six 120 x 110 tiles covering the picture, overlapping by 30 and 20 pixels.
    for (int y : {0, 90})
        for (int x : {0, 90, 180}) {
            ZQImage tile;
            ASSERT_TRUE(cut(source, x, y, 120, 110, tile));
            ASSERT_TRUE(pano.AddPanoImage(&tile, true, x + 10, y + 20, nullptr));
            EXPECT_EQ(pano.m_posX, x + 24);
            EXPECT_EQ(pano.m_posY, y + 22);
        }
    // 0.2 of the tile's width and height on each side of the 300 x 200 rectangle.
    EXPECT_EQ(pano.m_output.m_width, 48 + 300);
    EXPECT_EQ(pano.m_output.m_height, 44 + 200);
    ZQImage result;
    ASSERT_TRUE(pano.GetPanoramaSize(true, nullptr, nullptr));
    ASSERT_TRUE(pano.GetResults(&result));
    EXPECT_EQ(result.m_width, 300);
    EXPECT_EQ(result.m_height, 200);
    EXPECT_EQ(mismatches(result, source, 0, 0, kBlackStep, [](int, int) { return true; }), 0);
}

// The layout of a 1 x 3 grid of 1000 x 800 tiles with 20 % overlap: a 3000 x 1120 canvas,
// the first tile at (200, 160), each next one 800 pixels on. A position given once stays
// in use, and the margin is added to it again for every later tile.
TEST(ZDPanorama, GridLayoutAndStoredPositions)
{
    ZDParams params = gridParams(1, 3, 20, 0);
    ZD_Panorama pano;
    ASSERT_TRUE(pano.Create(&params));
    ZQImage tile;
    ASSERT_TRUE(fill(tile, 1000, 800, ZQIDF_RGB8, ZQColor(30000, 20000, 10000)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pano.AddPanoImage(&tile, false, 0, 0, nullptr));
    EXPECT_EQ(pano.m_output.m_width, 3000);
    EXPECT_EQ(pano.m_output.m_height, 1120);
    EXPECT_EQ(pano.m_tileX[0][0], 200);
    EXPECT_EQ(pano.m_tileX[0][1], 1000);
    EXPECT_EQ(pano.m_tileX[0][2], 1800);
    EXPECT_EQ(pano.m_tileY[0][2], 160);
    int width = 0, height = 0;
    ASSERT_TRUE(pano.GetPanoramaSize(false, &width, &height));
    EXPECT_EQ(width, 2600);
    EXPECT_EQ(height, 800);

    ZDParams positioned = gridParams(1, 2, 0, 0);
    ZD_Panorama moved;
    ASSERT_TRUE(moved.Create(&positioned));
    ZQImage small;
    ASSERT_TRUE(fill(small, 100, 50, ZQIDF_RGB8, ZQColor(30000, 20000, 10000)));
    ASSERT_TRUE(moved.AddPanoImage(&small, true, 5, 7, nullptr));
    EXPECT_EQ(moved.m_posX, 25);
    EXPECT_EQ(moved.m_posY, 17);
    ASSERT_TRUE(moved.AddPanoImage(&small, false, 0, 0, nullptr));
    EXPECT_EQ(moved.m_posX, 45);
    EXPECT_EQ(moved.m_posY, 27);
}

// What a tile does to the canvas under it: with no feather it overwrites; with a feather
// it fades from the content already there to its own over the feather width, starting at
// the midpoint between that content and the tile's edge. A near-black tile pixel is kept
// as content (third channel 256); near-white canvas counts as empty and is overwritten
// unblended.
TEST(ZDPanorama, SeamsAndContent)
{
    const ZQColor grey(20000, 20000, 20000), light(40000, 40000, 40000);
    struct Case {
        const char* name;
        int feather;
        ZQColor second;
        bool ramp; // the overlap fades from the first tile's value to the second's
    };
    const Case cases[] = {
        {"no feather", 0, light, false},
        {"feathered", 100, light, true},
        {"near-black tile", 0, ZQColor(100, 200, 50), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZDParams params = gridParams(1, 2, 50, 0);
        params.featherWidth = c.feather;
        ZD_Panorama pano;
        ASSERT_TRUE(pano.Create(&params));
        ZQImage first, second;
        ASSERT_TRUE(fill(first, 200, 40, ZQIDF_RGB16, grey));
        ASSERT_TRUE(fill(second, 200, 40, ZQIDF_RGB16, c.second));
        ASSERT_TRUE(pano.AddPanoImage(&first, false, 0, 0, nullptr));
        ASSERT_TRUE(pano.AddPanoImage(&second, false, 0, 0, nullptr));
        // First tile at x 40 to 239, second at 140 to 339; row 20 is inside both.
        const int row = 28;
        if (c.second.c0 < 256) {
            const ZQColor p = pixel(pano.m_output, 200, row);
            EXPECT_EQ(p.c0, 100);
            EXPECT_EQ(p.c1, 200);
            EXPECT_EQ(p.c2, 256);
            continue;
        }
        // The second tile's centre is (240, 20): the first tile's content ends at 239, so
        // the left seam is at (239 - 100 + 240) / 2 = 189.
        if (!c.ramp) {
            for (int x = 140; x < 340; x += 10)
                EXPECT_EQ(pixel(pano.m_output, x, row).c0, 40000) << x;
            continue;
        }
        for (int x = 140; x <= 189; x += 7)
            EXPECT_EQ(pixel(pano.m_output, x, row).c0, 20000) << x;
        int previous = 20000;
        for (int x = 190; x < 240; ++x) {
            const int v = pixel(pano.m_output, x, row).c0;
            EXPECT_GE(v, previous) << x;
            previous = v;
        }
        EXPECT_GT(pixel(pano.m_output, 200, row).c0, 20000);
        EXPECT_LT(pixel(pano.m_output, 200, row).c0, 40000);
        EXPECT_EQ(pixel(pano.m_output, 250, row).c0, 40000);
    }

    // A near-white first tile leaves the canvas empty for the second, which therefore
    // overwrites it even with a feather; the cropping treats near-white as empty too.
    ZDParams params = gridParams(1, 2, 50, 0);
    params.featherWidth = 100;
    ZD_Panorama pano;
    ASSERT_TRUE(pano.Create(&params));
    ZQImage white, second;
    ASSERT_TRUE(fill(white, 200, 40, ZQIDF_RGB16, ZQColor(65300, 65300, 65300)));
    ASSERT_TRUE(fill(second, 200, 40, ZQIDF_RGB16, light));
    ASSERT_TRUE(pano.AddPanoImage(&white, false, 0, 0, nullptr));
    int width = 0, height = 0;
    ASSERT_TRUE(pano.GetPanoramaSize(false, &width, &height));
    EXPECT_LE(width * height, 0);
    ASSERT_TRUE(pano.AddPanoImage(&second, false, 0, 0, nullptr));
    EXPECT_EQ(pixel(pano.m_output, 150, 20).c0, 40000);
    ASSERT_TRUE(pano.GetPanoramaSize(false, &width, &height));
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 40);
}

// The result area: trimming drops empty border rows and columns only; cropping also cuts
// into the content until no border pixel is empty.
TEST(ZDPanorama, TrimsAndCropsTheResultArea)
{
    ZDParams params = gridParams(1, 1, 0, 0);
    ZD_Panorama pano;
    ASSERT_TRUE(pano.Create(&params));
    ASSERT_TRUE(pano.m_output.Create(60, 40, ZQIDF_RGB16, true));
    // Content from (10, 5) to (49, 34), with its top-right corner (40..49, 5..9) empty.
    const ZQColor content(30000, 30000, 30000);
    ASSERT_TRUE(pano.m_output.PaintRectangle(ZQRectT<int>(10, 5, 50, 35), content));
    ASSERT_TRUE(pano.m_output.PaintRectangle(ZQRectT<int>(40, 5, 50, 10), ZQColor(0, 0, 0)));
    int width = 0, height = 0;
    ASSERT_TRUE(pano.GetPanoramaSize(false, &width, &height));
    EXPECT_EQ(pano.m_crop[0], 10);
    EXPECT_EQ(pano.m_crop[1], 5);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    ASSERT_TRUE(pano.GetPanoramaSize(true, &width, &height));
    ZQImage result;
    ASSERT_TRUE(pano.GetResults(&result));
    ASSERT_EQ(result.m_width, width);
    ASSERT_GT(width * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(pixel(result, x, y).c0, 30000) << x << ", " << y;
    // The notch is cut away at the cost of fewer pixels one way or the other.
    EXPECT_TRUE((width == 40 && height == 25) || (width == 30 && height == 30)) << width << " x " << height;

    // A result image of its own size keeps it; what the area does not fill is grey 128.
    ZQImage larger;
    ASSERT_TRUE(larger.Create(width + 5, height, ZQIDF_RGB16, true));
    ASSERT_TRUE(pano.GetResults(&larger));
    EXPECT_EQ(pixel(larger, width + 2, 0).c0, 128);
}

// The walk to the first pixel with content, in each direction, and off the image.
TEST(ZDPanorama, FindsTheFirstPixelWithContent)
{
    ZQImage image;
    ASSERT_TRUE(image.Create(20, 10, ZQIDF_RGB8, true));
    ASSERT_TRUE(image.PaintRectangle(ZQRectT<int>(12, 0, 20, 10), ZQColor(30000, 0, 0)));
    struct Case {
        int x, y, dx, dy;
        bool found;
        int endX, endY;
    };
    const Case cases[] = {
        {0, 3, 1, 0, true, 12, 3},     {15, 3, 1, 0, true, 15, 3},  {11, 3, -1, 0, false, -1, 3},
        {5, 2, 0, 1, false, 5, 10},    {13, 9, 0, -1, true, 13, 9}, {25, 3, -1, 0, false, 25, 3},
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(FindFirstPixel(&image, &x, &y, c.dx, c.dy), c.found) << c.x << ", " << c.y;
        EXPECT_EQ(x, c.endX);
        EXPECT_EQ(y, c.endY);
    }
}

// Tiles that cannot be placed or merged are refused and not counted; so is a merge that
// a listener stopped. Without any tile there is no result.
TEST(ZDPanorama, RefusesWhatItCannotPlace)
{
    ZQImage tile;
    ASSERT_TRUE(fill(tile, 40, 30, ZQIDF_RGB8, ZQColor(30000, 20000, 10000)));
    ZQRectT<int> rect(1, 2, 3, 4);

    ZD_Panorama empty;
    ASSERT_TRUE(empty.Create(nullptr));
    EXPECT_FALSE(empty.AddPanoImage(&tile, false, 0, 0, nullptr));
    EXPECT_FALSE(empty.GetPanoramaSize(false, nullptr, nullptr));
    ZQImage result;
    EXPECT_FALSE(empty.GetResults(&result));
    EXPECT_FALSE(empty.GetValidRect(rect));
    EXPECT_TRUE(rect == ZQRectT<int>(1, 2, 3, 4));

    struct Case {
        const char* name;
        ZDParams params;
    };
    ZDParams otherMethod = gridParams(1, 2, 10, 10);
    otherMethod.method = ZDMT_DepthMap;
    const Case cases[] = {
        {"another method", otherMethod},
        {"no columns", gridParams(1, 0, 10, 10)},
        {"no rows", gridParams(0, 2, 10, 10)},
    };
    for (const Case& c : cases) {
        ZDParams params = c.params;
        ZD_Panorama pano;
        ASSERT_TRUE(pano.Create(&params));
        EXPECT_FALSE(pano.AddPanoImage(&tile, false, 0, 0, nullptr)) << c.name;
        EXPECT_EQ(pano.m_layerCount, 0) << c.name;
    }

    // A grid wider than the tile tables: the 31st column has no place.
    ZDParams wide = gridParams(1, 31, 0, 0);
    ZD_Panorama pano;
    ASSERT_TRUE(pano.Create(&wide));
    ZQImage small;
    ASSERT_TRUE(fill(small, 4, 3, ZQIDF_RGB8, ZQColor(30000, 20000, 10000)));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(pano.AddPanoImage(&small, false, 0, 0, nullptr)) << i;
    EXPECT_FALSE(pano.AddPanoImage(&small, false, 0, 0, nullptr));
    EXPECT_EQ(pano.m_layerCount, 30);

    ZDParams params = gridParams(1, 2, 10, 10);
    ZD_Panorama stopped;
    ASSERT_TRUE(stopped.Create(&params));
    Stopper stop;
    EXPECT_FALSE(stopped.AddPanoImage(&tile, false, 0, 0, &stop));
    EXPECT_EQ(stopped.m_layerCount, 0);
}
