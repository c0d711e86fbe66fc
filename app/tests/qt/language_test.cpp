// Help pages by language: the lower-cased language id names the help folder when its main
// page is there (a folder without the page does not count), English otherwise; the folder
// path ends with a slash so a page name can be appended.
#include "qt/language.h"

#include "core/capplication.h"

#include "support/apptest.h"
#include "support/steerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Help pages beside the test program, as an installation has them beside the program;
// only what this made is removed again.
class InstalledHelp
{
public:
    InstalledHelp()
    {
        const QString folder = QDir::cleanPath(resourcesFolder());
        if (QFileInfo::exists(folder))
            return;
        const QString parent = QFileInfo(folder).path();
        m_made = QFileInfo::exists(parent) ? folder : parent;
        m_ok = QDir().mkpath(folder);
    }
    ~InstalledHelp()
    {
        if (!m_made.isEmpty())
            QDir(m_made).removeRecursively();
    }
    bool ok() const { return m_ok; }
    void addPage(const QString& relative)
    {
        const QString path = resourcesFolder() + QStringLiteral("help_black/") + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("<html><body>help</body></html>\n");
    }

private:
    QString m_made;
    bool m_ok = false;
};

} // namespace

TEST(HelpPages, LanguageFolderWithItsMainPageElseEnglish)
{
    if (!cApp()) {
        CapturedLog log;
        EXPECT_TRUE(helpLangForApplicationLang().isNull());
        EXPECT_TRUE(log.contains("helpLangForApplicationLang"));
    }
    PrivateSettings settings;
    InstalledHelp help;
    if (!help.ok())
        GTEST_SKIP() << "the share folder beside the test program cannot be made, or is there already";
    help.addPage(QStringLiteral("german/QuorvanRemote.html"));
    help.addPage(QStringLiteral("english/QuorvanRemote.html"));
    // A French folder without its main page.
    help.addPage(QStringLiteral("francais/network_manual.html"));
    settings.home().write("languages/de.lng", "languageid=German\n");
    settings.home().write("languages/fr.lng", "languageid=Francais\n");
    settings.home().write("languages/it.lng", "languageid=Italiano\n");
    ASSERT_EQ(cApp()->setTranslationsFolderPath(CString(settings.home().file("languages"))), 0);

    struct Case
    {
        const char* language;
        QString code;
    };
    const Case cases[] = {
        {"German", QStringLiteral("german")},
        {"Francais", QStringLiteral("english")},
        {"Italiano", QStringLiteral("english")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(cApp()->setCurrentLanguage(CString(c.language)));
        EXPECT_EQ(helpLangForApplicationLang(), c.code);
        const QString folder = helpRootFolderForCurrentLang();
        EXPECT_TRUE(folder.endsWith(QStringLiteral("/help_black/") + c.code + QLatin1Char('/'))) << folder.toStdString();
        EXPECT_EQ(QFileInfo(helpFileForCurrentLang()).canonicalFilePath(),
                  QFileInfo(folder + QStringLiteral("QuorvanRemote.html")).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(helpFileForCurrentLang()).isFile());
    }
}
