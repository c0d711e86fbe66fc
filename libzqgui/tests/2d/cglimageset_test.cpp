// Tiled images: how images are cut for a texture limit (on a recording context), a
// 5000 x 3000 picture cut into tiles on a real context and drawn back whole, and a picture
// of random pixels drawn 1:1 in tiles, pixel for pixel as ImageMagick gives it and mirrors it.
#include "2d/cglimageset.h"
#include "common/cpixelbuffer.h"
#include "support/fakeproviders.h"
#include "support/guitestlog.h"
#include "support/ogl2backendfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

CPixelBuffer blankImage(int width, int height)
{
    CPixelBuffer image;
    image.create(width, height, 24, 3);
    return image;
}

class ImageSetCut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        provider = std::make_shared<FakeGcProvider>(&calls);
        gc = CGraphicContext(provider);
    }
    FakeCalls calls;
    std::shared_ptr<FakeGcProvider> provider;
    CGraphicContext gc;
};

TEST_F(ImageSetCut, TilesForTheLimit)
{
    struct Case
    {
        int contextMax, setMax, width, height;
        std::vector<CRectx<int>> rects;
    };
    const Case cases[] = {
        {4096, -1, 3000, 2000, {CRectx<int>(0, 3000, 0, 2000)}},
        {4096, -1, 5000, 3000, {CRectx<int>(0, 4096, 0, 4096), CRectx<int>(4095, 5119, 0, 4096)}},
        {4096, -1, 4096, 100, {CRectx<int>(0, 4096, 0, 128)}},
        {4096, 1024, 2000, 2000,
         {CRectx<int>(0, 1024, 0, 1024), CRectx<int>(1023, 2047, 0, 1024), CRectx<int>(0, 1024, 1023, 2047),
          CRectx<int>(1023, 2047, 1023, 2047)}},
        {0, -1, 100, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        provider->maxTexture = c.contextMax;
        CGlImageSet set;
        set.setMaxTextureSize(c.setMax);
        set.setImage(gc, blankImage(c.width, c.height));
        ASSERT_EQ(set.numTiles(), int(c.rects.size()));
        for (int i = 0; i < set.numTiles(); ++i) {
            const CRectx<int>& r = set.tileByOrd(i)->tileRect();
            EXPECT_EQ(r.left, c.rects[size_t(i)].left);
            EXPECT_EQ(r.right, c.rects[size_t(i)].right);
            EXPECT_EQ(r.top, c.rects[size_t(i)].top);
            EXPECT_EQ(r.bottom, c.rects[size_t(i)].bottom);
        }
        EXPECT_EQ(set.size(), c.rects.empty() ? CSizex<int>(0, 0) : CSizex<int>(c.width, c.height));
    }
}

TEST_F(ImageSetCut, CoordinatesFlipsAndHandOver)
{
    provider->maxTexture = 4096;
    CGlImageSet set;
    set.setImage(gc, blankImage(5000, 3000));
    ASSERT_EQ(set.numTiles(), 2);
    const auto first = set.tileByOrd(0);
    EXPECT_FLOAT_EQ(first->positions()[3].x, 4096.0f);
    EXPECT_FLOAT_EQ(first->positions()[3].y, 3000.0f);
    EXPECT_FLOAT_EQ(first->texCoords()[3].y, 3000.0f / 4096.0f);
    const auto second = set.tileByOrd(1);
    EXPECT_FLOAT_EQ(second->positions()[0].x, 4095.0f);
    EXPECT_FLOAT_EQ(second->positions()[1].x, 5000.0f);
    // The quad shows the 905 columns 4095..4999, the texture holds them from its first
    // texel on: u covers 905 of its 1024 texels (904 would stretch 904 texels over 905 pixels).
    EXPECT_FLOAT_EQ(second->texCoords()[1].x, 905.0f / 1024.0f);
    EXPECT_EQ(set.tileByOrd(-1), nullptr);
    EXPECT_EQ(set.tileByOrd(2), nullptr);

    set.setImage(gc, CPixelBuffer());
    EXPECT_EQ(set.numTiles(), 2) << "an empty image keeps the tiles";

    struct Flip
    {
        bool h, v;
        float tl[2], br[2];
    };
    for (const Flip f : {Flip {false, true, {0, 1}, {1, 0}}, Flip {true, false, {1, 0}, {0, 1}},
                         Flip {true, true, {1, 1}, {0, 0}}}) {
        CGlImageSet one;
        one.setFlipHorizontally(f.h);
        one.setFlipVertically(f.v);
        one.setImage(gc, blankImage(30, 20));
        ASSERT_EQ(one.numTiles(), 1);
        EXPECT_FLOAT_EQ(one.tileByOrd(0)->texCoords()[0].x, f.tl[0]);
        EXPECT_FLOAT_EQ(one.tileByOrd(0)->texCoords()[0].y, f.tl[1]);
        EXPECT_FLOAT_EQ(one.tileByOrd(0)->texCoords()[3].x, f.br[0]);
        EXPECT_FLOAT_EQ(one.tileByOrd(0)->texCoords()[3].y, f.br[1]);
    }

    CGlImageSet target;
    set.moveTo(target);
    EXPECT_EQ(set.numTiles(), 0);
    EXPECT_EQ(set.size(), CSizex<int>(0, 0));
    EXPECT_EQ(target.numTiles(), 2);
    EXPECT_EQ(target.size(), CSizex<int>(5000, 3000));
}

// Every tile's texture coordinates address exactly the texels its quad shows: the quad's
// width in pixels is u times the texture's width, and the quad starts (unflipped) at the
// tile rectangle's first column, or ends at its mirror when flipped.
TEST_F(ImageSetCut, TexCoordsCoverExactlyTheTexelsShown)
{
    struct Case
    {
        int limit, width, height;
    };
    provider->maxTexture = 4096;
    for (const Case c : {Case {4096, 5000, 3000}, Case {256, 600, 300}, Case {1024, 2000, 2000}, Case {256, 513, 257},
                         Case {64, 130, 65}}) {
        for (int flips = 0; flips < 4; ++flips) {
            const bool flipH = flips & 1, flipV = flips & 2;
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " limit "
                         + std::to_string(c.limit) + " flips " + std::to_string(flips));
            CGlImageSet set;
            set.setMaxTextureSize(c.limit);
            set.setFlipHorizontally(flipH);
            set.setFlipVertically(flipV);
            set.setImage(gc, blankImage(c.width, c.height));
            ASSERT_GT(set.numTiles(), 1);
            for (int i = 0; i < set.numTiles(); ++i) {
                const auto tile = set.tileByOrd(i);
                const auto& pos = tile->positions();
                const auto& tex = tile->texCoords();
                const CRectx<int>& rect = tile->tileRect();
                const float shownW = pos[1].x - pos[0].x, shownH = pos[2].y - pos[0].y;
                EXPECT_FLOAT_EQ(std::abs(tex[1].x - tex[0].x) * float(rect.width()), shownW) << "tile " << i;
                EXPECT_FLOAT_EQ(std::abs(tex[2].y - tex[0].y) * float(rect.height()), shownH) << "tile " << i;
                EXPECT_FLOAT_EQ(flipH ? float(c.width) - pos[1].x : pos[0].x, float(rect.left)) << "tile " << i;
                EXPECT_FLOAT_EQ(flipV ? float(c.height) - pos[2].y : pos[0].y, float(rect.top)) << "tile " << i;
            }
        }
    }
}

// A tile limit no larger than the overlap: tiles overlap by one pixel less, and the cut
// ends (it used to start each tile where the last one did, for ever).
TEST_F(ImageSetCut, ALimitNoLargerThanTheOverlapStillEnds)
{
    provider->maxTexture = 4096;
    struct Case
    {
        int limit, overlap, side, tiles;
    };
    for (const Case c : {Case {1, 1, 3, 9}, Case {2, 2, 5, 16}, Case {2, 5, 4, 9}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + " overlap " + std::to_string(c.overlap));
        GuiTestLog log;
        CGlImageSet set;
        set.setMaxTextureSize(c.limit);
        set.setNumInterpolatePoints(c.overlap);
        set.setImage(gc, blankImage(c.side, c.side));
        EXPECT_EQ(set.numTiles(), c.tiles);
        EXPECT_EQ(set.size(), CSizex<int>(c.side, c.side));
        // Together the tiles still cover every pixel.
        std::vector<int> covered(size_t(c.side) * c.side, 0);
        for (int i = 0; i < set.numTiles(); ++i) {
            const auto& pos = set.tileByOrd(i)->positions();
            for (int y = int(pos[0].y); y < int(pos[2].y); ++y)
                for (int x = int(pos[0].x); x < int(pos[1].x); ++x)
                    covered[size_t(y) * c.side + x] = 1;
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), c.side * c.side);
    }
}

// A frame of the size already shown is cut again when the set's limit changed.
TEST_F(ImageSetCut, AChangedLimitCutsTheNextFrameAgain)
{
    provider->maxTexture = 4096;
    CGlImageSet set;
    set.setImage(gc, blankImage(600, 300));
    EXPECT_EQ(set.numTiles(), 1);
    set.setMaxTextureSize(256);
    set.setImage(gc, blankImage(600, 300));
    EXPECT_EQ(set.numTiles(), 6);
    set.setMaxTextureSize(-1);
    set.setImage(gc, blankImage(600, 300));
    EXPECT_EQ(set.numTiles(), 1);
    provider->maxTexture = 256; // the context's own limit shrinks
    set.setImage(gc, blankImage(600, 300));
    EXPECT_EQ(set.numTiles(), 6);
}

class ImageSetDraw : public Ogl2Backend
{
};

// A gradient picture: red grows to the right, green downwards, blue marks a mirrored copy.
CPixelBuffer gradient(int width, int height)
{
    CPixelBuffer image;
    image.create(width, height, 24, 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.scanline(y);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = uint8_t(x * 255 / (width - 1));
            row[x * 3 + 1] = uint8_t(y * 255 / (height - 1));
            row[x * 3 + 2] = 0;
        }
    }
    return image;
}

TEST_F(ImageSetDraw, ALargeImageInTilesIsDrawnBackWhole)
{
    const int W = 5000, H = 3000;
    const CPixelBuffer image = gradient(W, H);
    for (bool flipH : {false, true}) {
        SCOPED_TRACE(flipH ? "mirrored" : "upright");
        CGlImageSet set;
        set.setMaxTextureSize(2048);
        set.setFlipHorizontally(flipH);
        set.setImage(*gc, image);
        ASSERT_EQ(set.numTiles(), 6);
        for (int i = 0; i < set.numTiles(); ++i) {
            EXPECT_LE(set.tileByOrd(i)->texture().width(), 2048);
            EXPECT_TRUE(set.tileByOrd(i)->texture().isValid());
        }
        gc->clear(CColorf(0, 0, 1, 1));
        // The whole picture in the window's width: 5000 image pixels onto 64.
        const float scale = float(kSide) / float(W);
        gc->setMatrixModelView(CMatrix4f::makeScale(scale, scale, 1.0f));
        gc->setStandardProgram(CGraphicContext::spTexture);
        set.draw(*gc, CColorf(1, 1, 1, 1));
        gc->setMatrixModelView(CMatrix4f::identity());
        const int shownHeight = int(H * scale); // 38 rows
        int wrong = 0;
        for (int y = 1; y < shownHeight - 1; ++y) {
            for (int x = 1; x < kSide - 1; ++x) {
                const Rgba p = pixelAtTop(x, y);
                const float fx = (x + 0.5f) / kSide;
                const int wantR = int(255 * (flipH ? 1.0f - fx : fx));
                const int wantG = int(255 * (y + 0.5f) / (H * scale));
                if (std::abs(p.r - wantR) > 12 || std::abs(p.g - wantG) > 12 || p.b > 12)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(near(pixelAtTop(32, shownHeight + 2), {0, 0, 255, 255})) << "below the picture";
    }
}

// W x H random RGB pixels made by ImageMagick, with its -flop (mirror left-right) and -flip
// (upside down) applied when asked: the pictures a mirrored set must show.
bool magickNoise(int width, int height, bool flop, bool flip, std::vector<unsigned char>* rgb, std::string* why)
{
    const char* convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert)) {
        *why = "ImageMagick (package imagemagick) is not installed";
        return false;
    }
    const std::string command = std::string(convert) + " -seed 47 -size " + std::to_string(width) + "x"
                                + std::to_string(height) + " xc: +noise Random" + (flop ? " -flop" : "")
                                + (flip ? " -flip" : "") + " -depth 8 rgb:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *why = "cannot run " + command;
        return false;
    }
    rgb->assign(size_t(width) * height * 3, 0);
    const size_t got = fread(rgb->data(), 1, rgb->size(), pipe);
    const int status = pclose(pipe);
    if (got != rgb->size() || status != 0) {
        *why = command + " gave " + std::to_string(got) + " bytes, status " + std::to_string(status);
        return false;
    }
    return true;
}

// Random pixels, the highest frequency a picture has, drawn 1:1 through tiles of 256
// (3 x 2 tiles with overlaps) and through one texture (limit 1024), unflipped and mirrored
// each way: every pixel exactly as ImageMagick has it, the last row and column included.
TEST_F(ImageSetDraw, TilesDrawRandomPixelsOneToOneExactly)
{
    const int W = 600, H = 300;
    const int targetW = 608, targetH = 304; // a margin that must stay clear
    std::string why;
    std::vector<unsigned char> source;
    if (!magickNoise(W, H, false, false, &source, &why))
        GTEST_SKIP() << why;
    CPixelBuffer image;
    ASSERT_TRUE(image.create(W, H, 24, 3));
    for (int y = 0; y < H; ++y)
        std::copy_n(source.data() + size_t(y) * W * 3, W * 3, image.scanline(y));
    resizeTarget(targetW, targetH);

    for (int limit : {256, 1024}) {
        for (int flips = 0; flips < 4; ++flips) {
            const bool flipH = flips & 1, flipV = flips & 2;
            SCOPED_TRACE("limit " + std::to_string(limit) + (flipH ? " mirrored" : "") + (flipV ? " upside down" : ""));
            std::vector<unsigned char> want;
            ASSERT_TRUE(magickNoise(W, H, flipH, flipV, &want, &why)) << why;
            CGlImageSet set;
            set.setMaxTextureSize(limit);
            set.setFlipHorizontally(flipH);
            set.setFlipVertically(flipV);
            set.setImage(*gc, image);
            ASSERT_EQ(set.numTiles(), limit == 256 ? 6 : 1);
            gc->clear(CColorf(0, 0, 0, 1));
            gc->setStandardProgram(CGraphicContext::spTexture);
            set.draw(*gc, CColorf(1, 1, 1, 1));
            const auto got = grabRgb();
            saveShot("imageset-" + std::to_string(limit) + "-flips" + std::to_string(flips), got, targetW, targetH);
            int wrong = 0, worst = 0, margin = 0;
            for (int y = 0; y < targetH; ++y) {
                for (int x = 0; x < targetW; ++x) {
                    const unsigned char* p = &got[(size_t(y) * targetW + x) * 3];
                    if (x >= W || y >= H) {
                        margin += (p[0] | p[1] | p[2]) != 0;
                        continue;
                    }
                    const unsigned char* q = &want[(size_t(y) * W + x) * 3];
                    int diff = 0;
                    for (int c = 0; c < 3; ++c)
                        diff = std::max(diff, std::abs(int(p[c]) - int(q[c])));
                    wrong += diff != 0;
                    worst = std::max(worst, diff);
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels off (exact match expected), worst by " << worst;
            EXPECT_EQ(margin, 0) << "pixels drawn outside the picture";
        }
    }
}

} // namespace
