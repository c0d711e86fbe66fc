#include "utilities/cnaming.h"

#include "core/csettings.h"
#include "cptpdatasets.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// 2026-03-05 07:08:09 UTC; the tests run with TZ=UTC.
constexpr time_t kFixedTime = 1772694489;

time_t fixedClock()
{
    return kFixedTime;
}

// localtime cannot break this down: the year does not fit.
time_t brokenClock()
{
    return static_cast<time_t>(LLONG_MAX);
}

ObjectInfo fromCamera(const char* name)
{
    ObjectInfo info;
    info.filename = CString(name);
    return info;
}

std::string next(CNaming& naming, const ObjectInfo& info = ObjectInfo(), bool preview = false)
{
    return naming.nextName(info, preview).toStdString();
}

int stored(const char* key)
{
    return CSettings(false).value(key, ZQVariant(0)).toInt32();
}

const char* const kFileCounter = "Preferences/General/FileNaming/CounterValue";
const char* const kStackCounter = "Preferences/General/FolderNaming/CounterValue";

class Naming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_tz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        CNaming::setTimeSource(&fixedClock);
    }
    void TearDown() override
    {
        CNaming::setTimeSource(nullptr);
        if (m_hadTz)
            ::setenv("TZ", m_tz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    PrivateSettings settings;
    bool m_hadTz = false;
    std::string m_tz;
};

} // namespace

TEST_F(Naming, TemplatesOnAFreshFileNaming)
{
    struct Case
    {
        const char* templ;
        const char* expected;
        int counterAfter;
    };
    const Case cases[] = {
        {"img_[counter]", "img_001", 1},
        {"[counter5]", "00001", 1},
        {"[counter:2]", "01", 1},
        {"[counter0]", "1", 1},
        {"[counter]_[counter]", "001_002", 2},
        {"[counter999999999999]", "0000000000000000000000000000000000000000000000000000000000000001", 1},
        // Without its closing bracket a counter token stays text, and so does the rest.
        {"img_[counter", "img_[counter", 0},
        {"[counter]_[counter", "001_[counter", 1},
        {"[foo]_[Counter]", "[foo]_[Counter]", 0},
        {"[year4].[month].[day]_[hour][minute][second]", "2026.03.05_070809", 0},
        {"[year2]", "26", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        CNaming naming(CNaming::ntFile, CString(c.templ));
        EXPECT_EQ(next(naming), c.expected) << c.templ;
        EXPECT_EQ(naming.counter(), c.counterAfter) << c.templ;
    }
}

TEST_F(Naming, CounterAdvancesResetsAndPrintsLongValuesWhole)
{
    CNaming naming(CNaming::ntFile, CString("img_[counter]"));
    EXPECT_EQ(next(naming), "img_001");
    EXPECT_EQ(next(naming), "img_002");
    naming.resetCounter(41);
    EXPECT_EQ(next(naming), "img_042");
    naming.resetCounter(1233);
    EXPECT_EQ(next(naming), "img_1234");

    // The same template keeps the counter; another one starts it again.
    naming.setTemplateName(CString("img_[counter]"));
    EXPECT_EQ(next(naming), "img_1235");
    naming.setTemplateName(CString("p[counter]"));
    EXPECT_EQ(next(naming), "p001");
}

TEST_F(Naming, MonthNameFollowsTheTimeLocale)
{
    const std::string previous = std::setlocale(LC_TIME, nullptr);
    struct Case
    {
        const char* locale;
        const char* expected;
    };
    const Case cases[] = {{"C", "March_03"}, {"de_DE.UTF-8", "M\xC3\xA4rz_03"}, {"fr_FR.UTF-8", "mars_03"}};
    int tried = 0;
    for (const Case& c : cases) {
        if (!std::setlocale(LC_TIME, c.locale))
            continue;
        ++tried;
        CNaming naming(CNaming::ntFile, CString("[MONTH]_[month]"));
        EXPECT_EQ(next(naming), c.expected) << c.locale;
    }
    std::setlocale(LC_TIME, previous.c_str());
    if (tried < 2)
        GTEST_SKIP() << "the German and French locales are not installed (locales-all)";
}

TEST_F(Naming, LocalTimeFailureIsAnErrorNotAName)
{
    CNaming naming(CNaming::ntFile, CString("[year4]_[counter]"));
    EXPECT_EQ(next(naming), "2026_001");
    CNaming::setTimeSource(&brokenClock);
    CapturedLog log;
    EXPECT_EQ(next(naming), "");
    EXPECT_TRUE(naming.lastNameFailed());
    EXPECT_TRUE(log.contains("locTime != nullptr"));
    EXPECT_EQ(naming.currentName().toStdString(), "2026_001");

    // Templates without date tokens never ask for the time.
    CNaming plain(CNaming::ntFile, CString("x[counter]"));
    EXPECT_EQ(next(plain), "x001");
    EXPECT_FALSE(plain.lastNameFailed());
}

TEST_F(Naming, FileCounterIsStoredUnlessPreview)
{
    CSettings(false).setValue(kFileCounter, ZQVariant(7));
    CNaming naming(CNaming::ntFile, CString("[file_counter]"));
    EXPECT_EQ(next(naming, ObjectInfo(), true), "008");
    EXPECT_EQ(stored(kFileCounter), 7);
    EXPECT_EQ(next(naming), "008");
    EXPECT_EQ(stored(kFileCounter), 8);

    // A folder naming prints the file counter without advancing it.
    CNaming folder(CNaming::ntFolder, CString("f[file_counter]"));
    EXPECT_EQ(next(folder), "f008");
    EXPECT_EQ(stored(kFileCounter), 8);
}

TEST_F(Naming, StackCounterAdvancesAfterEveryFolderName)
{
    CSettings(false).setValue(kStackCounter, ZQVariant(4));
    CNaming folder(CNaming::ntFolder, CString("S[stack_counter]"));
    EXPECT_EQ(next(folder), "S004");
    EXPECT_EQ(stored(kStackCounter), 5);
    CNaming file(CNaming::ntFile, CString("[stack_counter]"));
    EXPECT_EQ(next(file), "005");
    EXPECT_EQ(stored(kStackCounter), 5);

    CNaming dated(CNaming::ntFolder, CString("[year4]"));
    EXPECT_EQ(next(dated), "2026");
    EXPECT_EQ(stored(kStackCounter), 6);
    EXPECT_EQ(next(dated, ObjectInfo(), true), "2026");
    EXPECT_EQ(stored(kStackCounter), 6);
}

TEST_F(Naming, CameraNameIsOnePlainLiteralComponent)
{
    struct Case
    {
        const char* templ;
        const char* camera;
        const char* expected;
    };
    const Case cases[] = {
        {"[name_from_camera]", "IMG_1045", "IMG_1045"},
        {"[name_from_camera]", "", "img_001"},
        {"x[counter]_[name_from_camera]", "", "x001_"},
        {"[name_from_camera]", "../x", ".._x"},
        {"[name_from_camera]", "a/b", "a_b"},
        {"[name_from_camera]", "a\\b", "a_b"},
        {"[name_from_camera]", "..", "img_001"},
        {"[name_from_camera]", "a\x01" "b\x7f", "a_b_"},
        {"[name_from_camera]", "%1", "%1"},
        // Text from the camera is never read as a token.
        {"[name_from_camera]_[counter]", "[counter][year4]", "[counter][year4]_001"},
    };
    for (const Case& c : cases) {
        CNaming naming(CNaming::ntFile, CString(c.templ));
        EXPECT_EQ(next(naming, fromCamera(c.camera)), c.expected) << c.templ << " / " << c.camera;
    }
}

TEST_F(Naming, CurrentNameIsMadeOnce)
{
    CNaming naming(CNaming::ntFile, CString("t[counter]"));
    EXPECT_EQ(naming.currentName().toStdString(), "t001");
    EXPECT_EQ(naming.currentName().toStdString(), "t001");
    EXPECT_EQ(next(naming), "t002");
}

TEST_F(Naming, CanMatchPreviousNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"[year4][month][day]", true}, {"photo", true},          {"img_[counter]", false},
        {"[file_counter]", false},     {"[name_from_camera]", false}, {"[counter5]", true},
    };
    for (const auto& [templ, expected] : cases)
        EXPECT_EQ(CNaming(CNaming::ntFile, CString(templ)).canMatchPreviousNames(), expected) << templ;
}

TEST(NamingTokens, MenuListHasElevenTokensWithKeys)
{
    const auto list = CNaming::templatesWithDescription();
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list.front().first.toStdString(), "[year4]");
    EXPECT_EQ(list.front().second.toStdString(), "ALS_YEAR_4");
    EXPECT_EQ(list[3].first.toStdString(), "[MONTH]");
    EXPECT_EQ(list.back().first.toStdString(), "[file_counter]");
    EXPECT_EQ(list.back().second.toStdString(), "CC_File_Counter_Template_Description");
}
