// The translator adapter installed into Qt: QCoreApplication::translate answers from the
// application's translations, whatever the context, and a key without a translation comes
// back as itself.
#include "utilities/ctranslatorqt.h"

#include "core/capplication.h"

#include "support/steerfixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

TEST(TranslatorAdapter, QtTranslationsAnswerFromOurTranslator)
{
    PrivateSettings settings;
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "libsteer_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    CTranslatorQt translator;
    // Nothing loaded yet.
    EXPECT_TRUE(translator.isEmpty());
    settings.home().write("languages/en.lng",
                          "languageid=English\nCC_Download_Zendrel=Get Zendrel\nCC_Umlaut=Gr\xc3\xbc\xc3\x9f" "e\n");
    ASSERT_EQ(cApp()->setTranslationsFolderPath(CString(settings.home().file("languages"))), 0);
    ASSERT_TRUE(cApp()->setCurrentLanguage(CString("English")));
    EXPECT_FALSE(translator.isEmpty());
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    struct Case
    {
        const char* context;
        const char* key;
        QString expected;
    };
    const Case cases[] = {
        {"QObject", "CC_Download_Zendrel", QStringLiteral("Get Zendrel")},
        {"CMainWindow", "CC_Download_Zendrel", QStringLiteral("Get Zendrel")},
        {"QObject", "CC_Umlaut", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e")},
        {"QObject", "CC_Zendrel_Not_Found", QStringLiteral("CC_Zendrel_Not_Found")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.key), c.expected) << c.context << " " << c.key;
    // The adapter keeps no copy: a change of language shows at once.
    settings.home().write("languages/de.lng", "languageid=German\nCC_Download_Zendrel=Zendrel holen\n");
    ASSERT_EQ(cApp()->setTranslationsFolderPath(CString(settings.home().file("languages"))), 0);
    ASSERT_TRUE(cApp()->setCurrentLanguage(CString("German")));
    EXPECT_EQ(QCoreApplication::translate("QObject", "CC_Download_Zendrel"), QStringLiteral("Zendrel holen"));
    QCoreApplication::removeTranslator(&translator);
}
