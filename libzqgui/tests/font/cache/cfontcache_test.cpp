// The glyph cache and text drawing on the OpenGL 2 backend: glyphs of different fonts whose
// joined names read alike, an atlas name that some texture already holds, shelf packing
// into several atlases, and a line of Latin and CJK text drawn, read back and compared with
// HarfBuzz's own picture of the same text; coloured and translucent text over a background;
// drawing into a caller's batch, into an image and into a texture; the coverage picture
// drawn without OpenGL where drawText puts the glyphs.
#include "2d/cdraw2d.h"
#include "font/cache/cfontcache.h"
#include "font/cfont.h"
#include "font/database/cfontdatabase.h"
#include "font/engine/cfontengine.h"
#include "font/engine/cfontengineglobal.h"
#include "support/fonttestenv.h"
#include "support/fontdrawingbackend.h"
#include "support/textink.h"
#include "texturesystem/ctexturesystem.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const CColorf kWhite(1, 1, 1, 1);
const CColorf kBlack(0, 0, 0, 1);

class FontDrawing : public FontDrawingBackend
{
protected:
    std::vector<unsigned char> drawn(const std::function<void()>& draw)
    {
        gc->clear(kBlack);
        draw();
        return grabRgb();
    }
    int grayAt(const std::vector<unsigned char>& rgb, int x, int y) const
    {
        return rgb[(size_t(y) * targetWidth + x) * 3 + 1];
    }
};

TEST_F(FontDrawing, GlyphsWhoseJoinedNamesReadAlikeStayTwoGlyphs)
{
    // "Roboto_Regular_12" + "345" and "Roboto_Regular_123" + "45" are one text.
    CFontEngineGlobal* registry = CFontEngineGlobal::instance();
    std::shared_ptr<CFontEngine> small = registry->fontEngine("Roboto", "Regular", 12);
    std::shared_ptr<CFontEngine> large = registry->fontEngine("Roboto", "Regular", 123);
    ASSERT_TRUE(small && large);
    ASSERT_EQ(small->fontName() + CString(345), large->fontName() + CString(45));
    CFontCache& cache = gc->fontCache();
    const CFontCacheGlyph rcaron = cache.glyph(*gc, small, 345); // U+0159, small r with caron
    const CFontCacheGlyph hyphen = cache.glyph(*gc, large, 45);
    ASSERT_TRUE(rcaron.isValid() && hyphen.isValid());
    EXPECT_EQ(cache.numGlyphs(), 2u);
    EXPECT_NE(rcaron.texture(), hyphen.texture());
    EXPECT_LT(rcaron.rectInTexture().width(), 12);
    EXPECT_GE(hyphen.rectInTexture().width(), 30);
    // Asked again, each font gets its own glyph back.
    EXPECT_EQ(cache.glyph(*gc, small, 345).rectInTexture().width(), rcaron.rectInTexture().width());
    EXPECT_EQ(cache.glyph(*gc, large, 45).rectInTexture().width(), hyphen.rectInTexture().width());
    registry->releaseEngine(small);
    registry->releaseEngine(large);
}

TEST_F(FontDrawing, AtlasNameHeldByAnotherTextureGetsANewName)
{
    CTexture foreign(*gc);
    ASSERT_TRUE(foreign.create(CSizex<int>(4, 4), CTexture::tfRGBA, true));
    const uint32_t taken = CString("Roboto_Regular_14_0").hash();
    ASSERT_TRUE(gc->textureSystem().addTexture(taken, foreign));
    CFont font("Roboto", "Regular", 14);
    ASSERT_TRUE(font.isValid());
    std::shared_ptr<CFontEngine> engine = CFontEngineGlobal::instance()->fontEngine("Roboto", "Regular", 14);
    const CFontCacheGlyph a = gc->fontCache().glyph(*gc, engine, 'A');
    ASSERT_TRUE(a.isValid());
    EXPECT_NE(a.texture(), taken);
    EXPECT_EQ(CBatchRenderer::textureByHash(*gc, a.texture()).width(), CFontCache::kAtlasSide);
    EXPECT_EQ(foreign.width(), 4);
    CFontEngineGlobal::instance()->releaseEngine(engine);
}

TEST_F(FontDrawing, GlyphsFillRowsThenNewAtlasesAndASpaceTakesNoRoom)
{
    CFontEngineGlobal* registry = CFontEngineGlobal::instance();
    std::shared_ptr<CFontEngine> engine = registry->fontEngine("Roboto", "Regular", 100);
    ASSERT_TRUE(engine);
    CFontCache& cache = gc->fontCache();
    const CFontCacheGlyph space = cache.glyph(*gc, engine, ' ');
    EXPECT_TRUE(space.isValid());
    EXPECT_EQ(space.texture(), 0u);
    std::vector<CFontCacheGlyph> placed;
    for (uint32_t c = 'A'; c <= 'Z'; ++c)
        placed.push_back(cache.glyph(*gc, engine, c));
    for (uint32_t c = 'a'; c <= 'z'; ++c)
        placed.push_back(cache.glyph(*gc, engine, c));
    const CFontCache::FONT_TEXTURES* font = cache.fontTextures(engine->fontName());
    ASSERT_TRUE(font);
    ASSERT_GE(font->textures.size(), 2u);
    EXPECT_EQ(font->textures[1], (engine->fontName() + "_1").hash());
    for (size_t i = 0; i < placed.size(); ++i) {
        const CRectx<int> r = placed[i].rectInTexture();
        ASSERT_TRUE(placed[i].isValid()) << i;
        EXPECT_GE(r.left, 0);
        EXPECT_LT(r.right, CFontCache::kAtlasSide);
        EXPECT_LT(r.bottom, CFontCache::kAtlasSide);
        for (size_t j = 0; j < i; ++j) {
            const CRectx<int> o = placed[j].rectInTexture();
            const bool overlap = placed[i].texture() == placed[j].texture() && r.left < o.right && o.left < r.right
                                 && r.top < o.bottom && o.top < r.bottom;
            EXPECT_FALSE(overlap) << i << " overlaps " << j;
        }
    }
    // After a reset the next glyph starts the first atlas again.
    cache.onResetAllObjects();
    const CFontCacheGlyph again = cache.glyph(*gc, engine, 'Q');
    EXPECT_EQ(again.rectInTexture().left, 0);
    EXPECT_EQ(again.rectInTexture().top, 0);
    EXPECT_EQ(again.texture(), (engine->fontName() + "_0").hash());
    registry->releaseEngine(engine);
}

TEST_F(FontDrawing, LatinAndCjkLineMatchesHarfBuzzPicture)
{
    const std::string latin = "Focus 12";
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"; // three Han characters
    CFont font("Roboto", "Regular", 12);
    ASSERT_TRUE(font.isValid());
    const int x0 = 8;
    const int split = x0 + font.textSize(latin.c_str()).width();
    const std::vector<unsigned char> rgb =
        drawn([&] { EXPECT_TRUE(font.drawText(*gc, (latin + cjk).c_str(), float(x0), 8.0f, kWhite)); });
    saveShot("font_latin_cjk_line", rgb, targetWidth, targetHeight);
    auto ours = [&](int x, int y) { return grayAt(rgb, x, y); };

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto reference = [&](const char* file, const std::string& text, Ink* ink) {
        const std::string png = folder.path().toStdString() + "/ref.png";
        fonttest::runCommand("hb-view --features=-kern --font-size=16 --margin=0 --background=000000 "
                             "--foreground=FFFFFF -O png -o '"
                             + png + "' '" + file + "' '" + text + "'");
        QImage image(QString::fromStdString(png));
        ASSERT_FALSE(image.isNull()) << "hb-view (libharfbuzz-bin) drew nothing";
        image = image.convertToFormat(QImage::Format_Grayscale8);
        *ink = inkOf([&](int x, int y) { return int(image.pixelColor(x, y).red()); }, image.width(), image.height(),
                     0, image.width());
    };
    Ink wantLatin, wantCjk;
    reference(fonttest::kRobotoRegular, latin, &wantLatin);
    reference(fonttest::kNotoCjkRegular, cjk, &wantCjk);
    const Ink gotLatin = inkOf(ours, targetWidth, targetHeight, 0, split);
    const Ink gotCjk = inkOf(ours, targetWidth, targetHeight, split, targetWidth);
    // Hinted to whole pixels here, unhinted in HarfBuzz's picture: the boxes agree within
    // two pixels and the amounts of ink within a sixth.
    for (const auto& [got, want, name] : {std::tuple {gotLatin, wantLatin, "Latin"}, {gotCjk, wantCjk, "CJK"}}) {
        EXPECT_NEAR(got.width(), want.width(), 2) << name;
        EXPECT_NEAR(got.height(), want.height(), 2) << name;
        EXPECT_NEAR(got.mass, want.mass, want.mass / 6) << name;
    }
    // Both parts stand on one baseline: the Han characters reach at most a little below the
    // Latin letters, which have no descenders here.
    EXPECT_NEAR(gotCjk.bottom, gotLatin.bottom, 2);
}

// Text in any colour is that colour laid over what was there by the glyphs' coverage,
// which the same text drawn white on black shows: the atlases' texels read as white with
// the coverage as alpha, whatever bytes hold them.
TEST_F(FontDrawing, ColouredTextIsItsCoverageLaidOverTheBackground)
{
    CFont font("Roboto", "Regular", 12);
    ASSERT_TRUE(font.isValid());
    const CString text("Wg 3/40 \xE4\xB8\xAD");
    const std::vector<unsigned char> coverage = drawn([&] { EXPECT_TRUE(font.drawText(*gc, text, 6, 8, kWhite)); });
    ASSERT_GT(std::count_if(coverage.begin(), coverage.end(), [](unsigned char v) { return v > 0 && v < 255; }), 30)
        << "no edge pixels to tell the blend by";
    const struct
    {
        CColorf ink;
        CColorf ground;
        const char* name;
    } cases[] = {
        {CColorf(1, 0.5f, 0.25f, 1), kBlack, "font_orange_on_black"},
        {CColorf(0.2f, 0.9f, 0.4f, 0.6f), CColorf(0.3f, 0.1f, 0.7f, 1), "font_translucent_green_on_violet"},
        {kBlack, kWhite, "font_black_on_white"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gc->clear(c.ground);
        EXPECT_TRUE(font.drawText(*gc, text, 6, 8, c.ink));
        const std::vector<unsigned char> rgb = grabRgb();
        saveShot(c.name, rgb, targetWidth, targetHeight);
        ASSERT_EQ(rgb.size(), coverage.size());
        const float ink[3] = {c.ink.r, c.ink.g, c.ink.b};
        const float ground[3] = {c.ground.r, c.ground.g, c.ground.b};
        for (size_t i = 0; i < rgb.size(); ++i) {
            const float a = float(coverage[i - i % 3 + 1]) / 255.0f * c.ink.a;
            const float want = 255.0f * (ground[i % 3] * (1.0f - a) + ink[i % 3] * a);
            ASSERT_NEAR(float(rgb[i]), want, 2.5f) << "pixel " << i / 3 % targetWidth << "," << i / 3 / targetWidth;
        }
    }
}

TEST_F(FontDrawing, BatchImageAndTextureForms)
{
    CFont font("Roboto", "Regular", 12);
    const CString text("Stack 7 of 12");
    std::vector<unsigned char> direct = drawn([&] { EXPECT_TRUE(font.drawText(*gc, text, 20, 10, kWhite)); });
    EXPECT_EQ(drawn([&] { EXPECT_TRUE(font.drawTextFast(*gc, text, 20, 10, kWhite)); }), direct);
    EXPECT_FALSE(font.drawText(*gc, CString(), 20, 10, kWhite));
    EXPECT_FALSE(CFont().drawText(*gc, text, 20, 10, kWhite));
    EXPECT_TRUE(font.drawTextToBatch(*gc, text, 20, 10, kWhite, nullptr).empty());

    // The glyphs join what the caller's batch already holds, one sequence of six indices
    // per quad; drawn, the batch gives the direct picture plus the caller's rectangle.
    CBatchRenderer batch;
    CDraw2D::fillRect(*gc, CRectx<int>(0, 4, 0, 4), CColorf(1, 0, 0, 1), &batch);
    const size_t before = batch.numGeometry();
    const std::vector<CBatchRenderer::SEQUENCE> sequences = font.drawTextToBatch(*gc, text, 20, 10, kWhite, &batch);
    EXPECT_EQ(sequences.size(), 10u); // thirteen characters, three of them spaces
    for (const auto& sequence : sequences) {
        EXPECT_TRUE(sequence.isValid());
        EXPECT_EQ(sequence.count, 6u);
    }
    EXPECT_GT(batch.numGeometry(), before);
    const std::vector<unsigned char> batched = drawn([&] {
        gc->setBlendMode(CBlendMode());
        for (size_t i = 0; i < batch.numGeometry(); ++i) {
            uint32_t texture = 0;
            CGraphicContext::PrimitiveType type = CGraphicContext::ptTriangles;
            if (batch.geometryTypeByOrd(i, texture, type))
                batch.renderGeometryThrowPrimitivesArray(*gc, texture, type, true);
        }
    });
    EXPECT_EQ(batched[0], 255); // the caller's red rectangle
    for (int y = 8; y < targetHeight; ++y)
        for (int x = 8; x < targetWidth; ++x)
            ASSERT_NEAR(grayAt(batched, x, y), grayAt(direct, x, y), 2) << x << "," << y;

    // Into an image: the text's size, glyph pixels white with coverage as alpha, the rest
    // transparent. Into a texture: the same picture uploaded whole.
    const CPixelBuffer image = font.drawTextIntoImage(text);
    ASSERT_FALSE(image.isEmpty());
    EXPECT_EQ(image.size(), font.textSize(text));
    EXPECT_EQ(image.scanline(0)[3], 0);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += image.scanline(y)[x * 4 + 3] == 255;
    EXPECT_GT(opaque, 20);
    const CTexture texture = font.drawTextIntoTexture(*gc, text);
    ASSERT_TRUE(texture.isValid());
    EXPECT_EQ(texture.width(), image.width());
    EXPECT_FALSE(font.drawTextIntoTexture(*gc, CString()).isValid());
}

// The coverage picture is drawText's at (0, 0) without OpenGL: the same glyphs on the same
// pixels, whatever the height, the fallback fonts and the lines, within textSize's box (a
// glyph's ink may reach past its line's advance, and text drawn into a texture of that size
// loses it as this picture does).
TEST_F(FontDrawing, TheCoveragePictureIsWhereDrawTextPutsTheGlyphs)
{
    const struct
    {
        const char* text;
        int height;
    } cases[] = {
        {" Camera not connected ", 18},
        {"Wg 3/40 \xE4\xB8\xAD", 12},
        {"Ay\nj|", 15},
        {" Live view is off ", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CFont font("Roboto", "Regular", c.height);
        const CString text(c.text);
        const CPixelBuffer coverage = font.drawTextCoverage(text);
        ASSERT_FALSE(coverage.isEmpty());
        ASSERT_EQ(coverage.size(), font.textSize(text));
        ASSERT_LE(coverage.width(), targetWidth);
        ASSERT_LE(coverage.height(), targetHeight);
        const std::vector<unsigned char> rgb = drawn([&] { EXPECT_TRUE(font.drawText(*gc, text, 0, 0, kWhite)); });
        int inked = 0;
        for (int y = 0; y < coverage.height(); ++y)
            for (int x = 0; x < coverage.width(); ++x) {
                const int want = coverage.scanline(y)[x];
                inked += want > 0;
                ASSERT_NEAR(grayAt(rgb, x, y), want, 2) << "pixel " << x << "," << y;
            }
        EXPECT_GT(inked, 20);
    }
    EXPECT_TRUE(CFont("Roboto", "Regular", 12).drawTextCoverage(CString()).isEmpty());
    EXPECT_TRUE(CFont().drawTextCoverage(CString("A")).isEmpty());
}

TEST_F(FontDrawing, TextDrawnAgainAfterTheCacheIsEmptiedLooksTheSame)
{
    const CString text("Focus bracketing 3 of 40");
    auto font = std::make_unique<CFont>("Roboto", "Regular", 12);
    const std::vector<unsigned char> first = drawn([&] { EXPECT_TRUE(font->drawText(*gc, text, 4, 8, kWhite)); });
    // The atlases go with the cache, and a new font makes its engine anew.
    font.reset();
    gc->fontCache().onResetAllObjects();
    font = std::make_unique<CFont>("Roboto", "Regular", 12);
    const std::vector<unsigned char> again = drawn([&] { EXPECT_TRUE(font->drawText(*gc, text, 4, 8, kWhite)); });
    EXPECT_EQ(again, first);
}

} // namespace
