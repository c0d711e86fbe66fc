// The FreeType engine: advances and text sizes compared with HarfBuzz's shaping of the same
// font file without kerning, metrics, the fallback to character 255, glyph images, names,
// and the engine registry's sharing and resizing of engines.
#include "font/cfont.h"
#include "font/cfontprivate.h"
#include "font/database/cfontdatabase.h"
#include "font/engine/cfontengineglobal.h"
#include "font/engine/cfontenginefreetype.h"
#include "support/fonttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace {

class FontEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    static std::shared_ptr<CFontEngine> robotoEngine(float points)
    {
        auto style = std::make_shared<CFontStyle>();
        style->setName("Regular");
        style->setFileName(fonttest::kRobotoRegular);
        style->setFace(0);
        std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
        engine->setStyle(style);
        engine->setCharSize(points);
        return engine;
    }

    // HarfBuzz's x advances of the text in pixels at `ppem`, kerning off, in steps of
    // 1/`steps` pixel (1: whole pixels, each advance rounded as a hinted font rounds it).
    static std::vector<double> harfBuzzAdvances(const std::string& file, const std::string& text, int ppem,
                                                int steps)
    {
        const std::string output =
            fonttest::runCommand("hb-shape --features=-kern --no-glyph-names --font-size=" + std::to_string(ppem * steps)
                                 + " '" + file + "' '" + text + "' 2>/dev/null");
        std::vector<double> advances;
        const std::regex advance("\\+(-?[0-9]+)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), advance); it != std::sregex_iterator(); ++it)
            advances.push_back(std::stod((*it)[1]) / steps);
        return advances;
    }
};

TEST_F(FontEngine, AdvancesAndTextWidthMatchHarfBuzzWithinOnePixel)
{
    // 12 points at 96 dots per inch is an em of 16 pixels.
    const std::string text = "Quorvan Remote, 0123456789 (focus stack) WAVE!";
    std::shared_ptr<CFontEngine> engine = robotoEngine(12.0f);
    ASSERT_TRUE(engine->isLoaded());
    const std::vector<double> expected = harfBuzzAdvances(fonttest::kRobotoRegular, text, 16, 100);
    ASSERT_EQ(expected.size(), text.size()) << "hb-shape (libharfbuzz-bin) gave no advances";
    for (size_t i = 0; i < text.size(); ++i) {
        const CGlyph glyph = engine->glyphMetrics(uint32_t(text[i]));
        ASSERT_TRUE(glyph.valid) << text[i];
        EXPECT_NEAR(glyph.advanceX, expected[i], 1.0) << "character '" << text[i] << "'";
    }
    // The engine's advances are whole pixels: the text is as wide as HarfBuzz's advances
    // rounded one by one.
    double expectedWidth = 0;
    for (double advance : harfBuzzAdvances(fonttest::kRobotoRegular, text, 16, 1))
        expectedWidth += advance;
    CFont font("Roboto", "Regular", 12);
    ASSERT_TRUE(font.isValid());
    EXPECT_NEAR(font.textSize(text.c_str()).width(), expectedWidth, 1.0);
}

TEST_F(FontEngine, MetricsNamesAndGlyphImages)
{
    std::shared_ptr<CFontEngine> engine = robotoEngine(12.0f);
    EXPECT_EQ(engine->fontName(), CString("Roboto_Regular_12"));
    // Roboto's ascender and descender scaled to 16 pixels per em, whole pixels once hinted.
    EXPECT_NEAR(engine->baseLine(), 15.0, 1.0);
    EXPECT_NEAR(engine->descender(), 4.0, 1.0);
    EXPECT_FLOAT_EQ(engine->height(), engine->baseLine() + engine->descender());

    const CGlyph space = engine->glyphMetrics(' ');
    EXPECT_TRUE(space.valid);
    EXPECT_GT(space.advanceX, 0.0f);
    EXPECT_TRUE(space.image.isEmpty());

    const CGlyph h = engine->glyphMetrics('H');
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.image.bytesPerLine(), h.image.width());
    EXPECT_NEAR(-h.topOffset, 11.0, 1.0); // cap height of Roboto at 16 pixels per em
    EXPECT_GT(h.image.width(), 6);

    // A character the face lacks measures as character 255, and is then empty for drawing.
    const uint32_t cjk = 0x4E2D;
    const CGlyph ydiaeresis = engine->glyph(255);
    EXPECT_FLOAT_EQ(engine->glyph(cjk).advanceX, ydiaeresis.advanceX);
    std::shared_ptr<CFontEngine> fresh = robotoEngine(12.0f);
    EXPECT_FALSE(fresh->glyphMetrics(cjk).valid);
    EXPECT_FALSE(fresh->glyph(cjk).valid); // cached as empty

    // A new size renames the engine and measures anew; the file name stays the first one.
    engine->setCharSize(24.0f);
    EXPECT_EQ(engine->fontName(), CString("Roboto_Regular_24"));
    EXPECT_NEAR(engine->glyphMetrics('H').advanceX, 2 * h.advanceX, 1.0);
    engine->setFileName(fonttest::kDejaVuSans);
    EXPECT_EQ(engine->fileName(), CString(fonttest::kRobotoRegular));
    EXPECT_FALSE(engine->makeStyle(1));

    std::shared_ptr<CFontEngine> empty = CFontEngine::makeDefaultEngine();
    empty->setCharSize(12.0f);
    EXPECT_FALSE(empty->isLoaded());
    EXPECT_EQ(empty->height(), 0.0f);
    EXPECT_EQ(empty->baseLine(), 0.0f);
    EXPECT_EQ(empty->descender(), 0.0f);
}

TEST_F(FontEngine, FaceOutlivesNothingItReads)
{
    // The engine closes its face when it goes; a fresh engine over the same file after many
    // engines came and went still reads correct glyphs (AddressSanitizer watches the bytes).
    float advance = 0;
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<CFontEngine> engine = robotoEngine(10.0f + float(i % 3));
        const CGlyph glyph = engine->glyphMetrics('g');
        ASSERT_TRUE(glyph.valid);
        if (i % 3 == 0)
            advance = advance == 0 ? glyph.advanceX : advance;
        if (i % 3 == 0) {
            EXPECT_FLOAT_EQ(glyph.advanceX, advance);
        }
    }
}

TEST_F(FontEngine, RegistrySharesEnginesAndResizesASoleUserInPlace)
{
    CFontEngineGlobal* registry = CFontEngineGlobal::instance();
    auto countOf = [&](const std::shared_ptr<CFontEngine>& engine) {
        for (const auto& entry : registry->engineTable())
            for (const auto& record : entry.sizes)
                if (record.engine == engine)
                    return record.refCount;
        return 0;
    };
    std::shared_ptr<CFontEngine> a = registry->fontEngine("Roboto", "Bold", 31);
    std::shared_ptr<CFontEngine> b = registry->fontEngine("Roboto", "Bold", 31);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(countOf(a), 2);
    // Shared: a new size gives another engine and lowers the shared count.
    std::shared_ptr<CFontEngine> c = registry->setCharSizeIntoEngine(b, 33);
    EXPECT_NE(c, a);
    EXPECT_EQ(countOf(a), 1);
    EXPECT_EQ(c->fontName(), CString("Roboto_Bold_33"));
    // Sole user: the same engine comes back at the new size.
    EXPECT_EQ(registry->setCharSizeIntoEngine(c, 35), c);
    EXPECT_EQ(c->fontName(), CString("Roboto_Bold_35"));
    registry->releaseEngine(a);
    registry->releaseEngine(c);
    EXPECT_EQ(countOf(a), 0);
    EXPECT_EQ(countOf(c), 0);

    GuiTestLog log;
    EXPECT_FALSE(registry->fontEngine("No Such Family", "Regular", 12));
    EXPECT_TRUE(log.contains("Font family not loaded"));
}

TEST_F(FontEngine, FontHandlesShareTheirPrivatePartAndFallBackForCjk)
{
    CFont none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.height(), 0);
    EXPECT_TRUE(none.familyName().isEmpty());

    CFontDatabase::instance()->initSpecialFonts();
    CFont font("Regular", 12);
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), CString("Roboto"));
    CFont copy = font;
    copy.setHeight(20);
    EXPECT_EQ(font.height(), 20);
    font.privatePart()->setHeight(13.7f);
    EXPECT_EQ(copy.height(), 13);

    // The CJK character comes from the Noto CJK fallback, at the font's size: an em wide.
    font.setHeight(12);
    const CSizex<float> cjk = font.characterSize(0x4E2D);
    EXPECT_NEAR(cjk.width(), 16.0f, 0.5f);
    // Carriage returns are ignored; n lines measure n engine heights.
    EXPECT_EQ(font.textSize("ab\r\ncd"), font.textSize("ab\ncd"));
    EXPECT_EQ(font.textSize("ab\ncd").height(), 2 * font.textSize("").height());
}

} // namespace
