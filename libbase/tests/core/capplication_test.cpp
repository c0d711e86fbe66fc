#include "core/capplication.h"
#include "core/capplicationremote.h"

#include "support/appfixture.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>

namespace {

std::string str(const CString& s)
{
    return s.toStdString();
}

} // namespace

TEST(Application, LifetimeOfTheProcessPointer)
{
    PrivateDataHome home;
    EXPECT_EQ(cApp(), nullptr);
    EXPECT_EQ(str(CApplication::translate("ALS_X")), "ALS_X");
    {
        CApplication app;
        EXPECT_EQ(cApp(), &app);
        EXPECT_EQ(CApplicationRemote::instance(), nullptr);
    }
    EXPECT_EQ(cApp(), nullptr);
    {
        CApplicationRemote app;
        EXPECT_EQ(CApplicationRemote::instance(), &app);
        app.deinit();
    }

    LogCapture log;
    auto first = std::make_unique<CApplication>();
    auto second = std::make_unique<CApplication>();
    EXPECT_EQ(cApp(), second.get());
    EXPECT_TRUE(log.contains("g_app == nullptr"));
    second.reset();
    first.reset();
    EXPECT_TRUE(log.contains("g_app == this"));
    EXPECT_EQ(cApp(), nullptr);
}

TEST(Application, CommonFolderBesideTheApplicationDataFolder)
{
    PrivateDataHome home;
    CApplication app;
    const std::string expected = home.folder().path() + "/Org/Common/";
    EXPECT_EQ(str(app.commonPath()), expected);
    EXPECT_EQ(str(defaultCommonPath()), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    app.setCommonPath(CString("/x/"));
    EXPECT_EQ(str(app.commonPath()), "/x/");
}

TEST(Application, ExecutablePathAndConstants)
{
    const CString first = CApplication::executableFilePath();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(std::filesystem::exists(str(first)));
    EXPECT_EQ(str(CApplication::executableFilePath()), str(first));
    EXPECT_EQ(str(CApplication::font()), "Roboto");
    EXPECT_EQ(str(CApplication::defaultLanguageId()), "default");
}

class ApplicationTranslations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = home.folder().makeFolder("translations");
        home.folder().write("translations/en.lng", "languageid=English\nALS_HELLO=Hello\n");
        home.folder().write("translations/de.LNG", "languageid=German\nALS_HELLO=Hallo\n");
        home.folder().write("translations/none.lng", "ALS_HELLO=?\n");
        home.folder().write("translations/notes.txt", "languageid=French\n");
    }

    PrivateDataHome home;
    std::string folder;
};

TEST_F(ApplicationTranslations, ListsTranslationFiles)
{
    CApplication app;
    EXPECT_EQ(app.findAllTranslations(), -3);
    EXPECT_EQ(app.setTranslationsFolderPath(CString(folder)), 0);
    ASSERT_EQ(app.translations().size(), 2u);
    bool sawEnglish = false;
    bool sawGerman = false;
    for (const CApplication::Translation& t : app.translations()) {
        if (str(t.name) == "English") {
            sawEnglish = true;
            EXPECT_EQ(str(t.id), "english");
            EXPECT_EQ(str(t.file), folder + "/en.lng");
        } else if (str(t.name) == "German") {
            sawGerman = true;
            EXPECT_EQ(str(t.id), "german");
            EXPECT_EQ(str(t.file), folder + "/de.LNG");
        }
    }
    EXPECT_TRUE(sawEnglish && sawGerman);

    // A folder without translation files leaves the list as it was.
    home.folder().makeFolder("empty");
    EXPECT_EQ(app.setTranslationsFolderPath(CString(home.folder().file("empty"))), -5);
    EXPECT_EQ(app.translations().size(), 2u);
    EXPECT_EQ(app.setTranslationsFolderPath(CString(home.folder().file("missing"))), -5);

    home.folder().write("unnamed/x.lng", "A=b\n");
    EXPECT_EQ(app.setTranslationsFolderPath(CString(home.folder().file("unnamed"))), -1);
    EXPECT_TRUE(app.translations().empty());
}

TEST_F(ApplicationTranslations, SwitchesLanguages)
{
    CApplication app;
    int changes = 0;
    auto connection = app.signalLanguageChanged().connect([&] { ++changes; });
    app.setTranslationsFolderPath(CString(folder));

    EXPECT_FALSE(app.setCurrentLanguage(CString()));
    EXPECT_TRUE(app.setCurrentLanguage(CString("eng")));
    EXPECT_EQ(str(app.currentLanguage()), "English");
    EXPECT_EQ(str(CApplication::translate("ALS_HELLO")), "Hello");
    EXPECT_EQ(str(CApplication::translate(CString("ALS_MISSING"))), "ALS_MISSING");
    EXPECT_EQ(changes, 1);

    EXPECT_TRUE(app.setCurrentLanguage(CString("GERMAN")));
    EXPECT_EQ(str(CApplication::translate("ALS_HELLO")), "Hallo");
    EXPECT_EQ(changes, 2);

    EXPECT_FALSE(app.setCurrentLanguage(CString("Deutsch")));
    EXPECT_EQ(changes, 2);

    // "default" follows the system's language when a translation has it, else English.
    const bool systemIsGerman = str(CApplication::systemLanguageName()) == "German";
    EXPECT_EQ(str(app.defaultLanguageName()), systemIsGerman ? "german" : "English");
    EXPECT_TRUE(app.setCurrentLanguage(CString("default")));
    EXPECT_EQ(str(app.currentLanguage()), systemIsGerman ? "German" : "English");
}

TEST_F(ApplicationTranslations, FailedLoadLeavesAliases)
{
    CApplication app;
    app.setTranslationsFolderPath(CString(folder));
    ASSERT_TRUE(app.setCurrentLanguage(CString("english")));
    // The file vanishes between listing and loading.
    std::filesystem::remove(folder + "/en.lng");
    EXPECT_FALSE(app.setCurrentLanguage(CString("english")));
    EXPECT_EQ(str(CApplication::translate("ALS_HELLO")), "ALS_HELLO");
    EXPECT_EQ(str(app.currentLanguage()), "");
}

TEST(Application, SettingsParameters)
{
    PrivateDataHome home;
    CApplication app;
    app.setSettingsParams(CString("QuorvanRemote"), CString("2.0"));
    EXPECT_EQ(str(app.settingsName()), "QuorvanRemote");
    EXPECT_EQ(str(app.settingsVer()), "2.0");
    app.setSettingsApplicationName(CString("Other"));
    app.setSettingsVer(CString("3"));
    EXPECT_EQ(str(app.settings().applicationName()), "Other");
    EXPECT_EQ(str(app.settings().settingsVersion()), "3");

    const std::string file = home.folder().file("settings.xml");
    EXPECT_FALSE(app.setSettingsFileName(CString(file)));
    EXPECT_EQ(str(app.settingsFileName()), file);
    app.settings().setValue("Key", ZQVariant(CString("v")));
    EXPECT_TRUE(app.settings().save());
    EXPECT_TRUE(app.setSettingsFileName(CString(file)));
    EXPECT_EQ(str(app.settings().value("Key", ZQVariant()).toString()), "v");
}
