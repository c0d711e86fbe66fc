// The font database over fontconfig: the installed fonts compared with fc-list under the
// same private configuration, announcing and opening families, the faces of a collection
// file, the fallback families, and a font file that is not there.
#include "font/database/cfontdatabase.h"
#include "font/engine/cfontengine.h"
#include "support/fonttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utility>

namespace {

class FontDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(FontDatabase, InstalledFontsAreTheFamiliesAndFilesFcListGives)
{
    const std::string listing = fonttest::runCommand("fc-list : family file");
    ASSERT_FALSE(listing.empty()) << "fc-list gave nothing";
    // "file: family[,other names]" per face; a face's first family name is its family.
    std::set<std::pair<std::string, std::string>> expected;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        const std::string file = line.substr(0, colon == std::string::npos ? line.size() - 1 : colon);
        std::string family = colon == std::string::npos ? std::string() : line.substr(colon + 2);
        family = family.substr(0, family.find(','));
        expected.insert({family, file});
    }
    std::set<std::pair<std::string, std::string>> got;
    for (const auto& [family, files] : CFontDatabase::instance()->installedFonts())
        for (const CString& file : files)
            got.insert({family.toStdString(), file.toStdString()});
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(got.count({"Roboto", fonttest::kRobotoRegular}));
    EXPECT_TRUE(got.count({"Noto Sans CJK JP", fonttest::kNotoCjkRegular}));
}

TEST_F(FontDatabase, AnnouncedFamilyOpensOnRequestWithTheStylesOfItsFiles)
{
    CFontDatabase db;
    // The family name is read from the file when none is given; a second registration of
    // the same file keeps one entry.
    ASSERT_TRUE(db.makeFamily(fonttest::kDejaVuSans, CString()));
    ASSERT_TRUE(db.makeFamily(fonttest::kDejaVuSans, CString()));
    EXPECT_FALSE(db.family("DejaVu Sans", false));
    std::shared_ptr<CFontFamily> family = db.family("DejaVu", true);
    ASSERT_TRUE(family);
    EXPECT_EQ(family->family(), CString("DejaVu Sans"));
    ASSERT_EQ(family->numStyles(), 1u);
    EXPECT_EQ(family->styleByOrd(0)->name(), CString("Book"));
    EXPECT_EQ(family->styleByOrd(0)->fileName(), CString(fonttest::kDejaVuSans));
    EXPECT_EQ(family->styleByOrd(0)->family(), family);
    EXPECT_FALSE(family->styleByOrd(1));
    // Opened now: found without create, and a later file of the family adds its styles at once.
    EXPECT_EQ(db.family("DejaVu Sans", false), family);
    ASSERT_TRUE(db.makeFamily("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", CString()));
    EXPECT_EQ(family->numStyles(), 2u);
    EXPECT_TRUE(family->styleByName("Bold")->bold());
}

TEST_F(FontDatabase, CollectionFileGivesOneStylePerDistinctFace)
{
    std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
    engine->setFileName(fonttest::kNotoCjkRegular);
    const int faces = engine->numFaces();
    EXPECT_GT(faces, 1);
    std::set<std::string> familyNames;
    for (int i = 0; i < faces; ++i) {
        std::shared_ptr<CFontEngine> face = CFontEngine::makeDefaultEngine();
        face->setFileName(fonttest::kNotoCjkRegular);
        std::shared_ptr<CFontStyle> style = face->makeStyle(i);
        ASSERT_TRUE(style) << "face " << i;
        EXPECT_EQ(style->face(), i);
        EXPECT_EQ(style->name(), CString("Regular"));
        familyNames.insert(face->familyName().toStdString());
    }
    // Every face of the collection is its own family (JP, KR, SC, TC, HK and the Mono ones).
    EXPECT_EQ(int(familyNames.size()), faces);
    EXPECT_TRUE(familyNames.count("Noto Sans CJK TC"));
    EXPECT_FALSE(engine->makeStyle(faces));

    CFontDatabase db;
    ASSERT_TRUE(db.initDbWithFamily("Noto Sans CJK TC"));
    std::shared_ptr<CFontFamily> family = db.family("Noto Sans CJK TC", true);
    ASSERT_TRUE(family);
    // The faces of one file are all Regular and neither bold nor italic: equal styles are
    // kept once, so the family has the Regular and the Bold collection's style.
    ASSERT_EQ(family->numStyles(), 2u);
    EXPECT_EQ(family->styleByName("Regular")->fileName().toStdString(), fonttest::kNotoCjkRegular);
    EXPECT_TRUE(family->styleByName("Bold")->bold());
}

TEST_F(FontDatabase, FallbackFamiliesAreTheNotoCjkAndDejaVuFonts)
{
    CFontDatabase db;
    EXPECT_FALSE(db.isTryInitForFamily("Heiti TC"));
    GuiTestLog log;
    db.initSpecialFonts();
    EXPECT_EQ(db.specialFonts(), (std::vector<CString> {"Noto Sans CJK TC", "DejaVu Sans"}));
    EXPECT_TRUE(db.isTryInitForFamily("Heiti TC"));
    EXPECT_TRUE(db.isTryInitForFamily("Apple LiGothic"));
    EXPECT_FALSE(db.isTryInitForFamily("Roboto"));
    EXPECT_FALSE(log.contains("No font found for language"));
    db.initSpecialFonts();
    EXPECT_EQ(db.specialFonts().size(), 2u);
}

TEST_F(FontDatabase, MissingFontFileIsReportedByNameAndNotRegistered)
{
    GuiTestLog log;
    const std::string missing = "/nonexistent/fonts/Missing-Regular.ttf";
    std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
    engine->setFileName(missing.c_str());
    EXPECT_TRUE(engine->familyName().isEmpty());
    EXPECT_FALSE(engine->isLoaded());
    EXPECT_TRUE(log.contains("Failed to load file" + missing));

    CFontDatabase db;
    EXPECT_FALSE(db.makeFamily(missing.c_str(), CString()));
    EXPECT_FALSE(db.family("Missing", true));
}

} // namespace
