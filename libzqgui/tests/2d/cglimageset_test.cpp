// Tiled images: how images are cut for a texture limit (on a recording context), and a
// 5000 x 3000 picture cut into tiles on a real context and drawn back whole.
#include "2d/cglimageset.h"
#include "common/cpixelbuffer.h"
#include "support/fakeproviders.h"
#include "support/ogl2backendfixture.h"

#include <gtest/gtest.h>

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
    EXPECT_FLOAT_EQ(second->texCoords()[1].x, 904.0f / 1024.0f);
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

} // namespace
