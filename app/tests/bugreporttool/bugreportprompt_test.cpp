// The post-crash prompt: the previous log's normal-exit check and the question itself.
#include "bugreporttool/bugreportprompt.h"
#include "bugreporttool/bugreportwidget.h"

#include "ui_bugreportprompt.h"

#include "zqwidgets.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const char* const kMarker = "QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST";

// Answers the next prompt: ticks its check box when asked, then clicks Yes, No, or closes
// it with Escape.
void answerPrompt(QTimer* poll, bool* done, QDialogButtonBox::StandardButton click, bool tick)
{
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* prompt = qobject_cast<BugreportPrompt*>(QApplication::activeModalWidget());
        if (!prompt || *done || !prompt->isVisible())
            return;
        *done = true;
        saveScreenshot(prompt, QStringLiteral("bugreportprompt"));
        if (tick)
            QTest::mouseClick(prompt->form()->checkBox, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        if (click == QDialogButtonBox::NoButton)
            QTest::keyClick(prompt, Qt::Key_Escape);
        else
            QTest::mouseClick(prompt->form()->buttonBox->button(click), Qt::LeftButton);
    });
    poll->start();
}

} // namespace

TEST(NormalExitCheck, MarkerAnywhereInThePreviousLog)
{
    TempDir dir;
    BugreportPrompt::setNormalExitMarkerString(QString::fromLatin1(kMarker));
    struct Case
    {
        const char* name;
        const char* text;
        bool normal;
    };
    for (const Case& c : {Case{"marker last", "12: start\n3: QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST\n", true},
                          Case{"marker earlier", "1: QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST\n2: more\n3: more\n", true},
                          Case{"no marker", "1: start\n2: crashed\n", false}, Case{"empty", "", false},
                          Case{"other case", "1: quorvan_remote_normal_exit_magic_dust\n", false}}) {
        const std::string path = dir.write(c.name, c.text);
        EXPECT_EQ(BugreportPrompt::checkLogForNormalExit(QString::fromStdString(path)), c.normal) << c.name;
    }
    EXPECT_TRUE(BugreportPrompt::checkLogForNormalExit(QString::fromStdString(dir.file("missing.log"))));

    // Without a marker every line holds the empty text; an empty log has no line.
    BugreportPrompt::setNormalExitMarkerString(QString());
    EXPECT_TRUE(BugreportPrompt::checkLogForNormalExit(QString::fromStdString(dir.write("any", "x\n"))));
    EXPECT_FALSE(BugreportPrompt::checkLogForNormalExit(QString::fromStdString(dir.write("none", ""))));
    BugreportPrompt::setNormalExitMarkerString(QString::fromLatin1(kMarker));
}

TEST(NormalExitCheck, EmptyPathMeansThePreviousLogOfTheCommonFolder)
{
    PrivateSettings settings;
    BugreportPrompt::setNormalExitMarkerString(QString::fromLatin1(kMarker));
    zqwidgets::setPrevLogFileName(QStringLiteral("prev.log"));
    EXPECT_TRUE(BugreportPrompt::checkLogForNormalExit(QString()));
    settings.home().write("common/prev.log", "1: start\n2: crashed\n");
    EXPECT_FALSE(BugreportPrompt::checkLogForNormalExit(QString()));
    zqwidgets::setPrevLogFileName(QString());
}

TEST(BugreportPromptDialog, AnswersAndTheCheckBox)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        QDialogButtonBox::StandardButton click;
        bool tick;
        int result;
    };
    for (const Case& c : {Case{QDialogButtonBox::No, true, 0}, Case{QDialogButtonBox::NoButton, false, 0}}) {
        BugreportPrompt prompt(nullptr);
        EXPECT_EQ(prompt.objectName(), QStringLiteral("BugreportPrompt"));
        EXPECT_EQ(prompt.form()->label->textFormat(), Qt::RichText);
        QTimer poll;
        bool done = false;
        answerPrompt(&poll, &done, c.click, c.tick);
        EXPECT_EQ(prompt.exec(), c.result);
        EXPECT_EQ(prompt.dontShowAgain(), c.tick);
    }
}

TEST(BugreportPromptDialog, YesOpensTheReportWithThePreviousRunsLog)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    zqwidgets::setLogFileName(QStringLiteral("now.log"));
    zqwidgets::setPrevLogFileName(QStringLiteral("prev.log"));
    settings.home().write("common/now.log", "this run\n");
    settings.home().write("common/prev.log", "the run that crashed\n");
    QTimer poll;
    bool done = false;
    answerPrompt(&poll, &done, QDialogButtonBox::Yes, true);
    QString logSent;
    QTimer formPoll;
    QObject::connect(&formPoll, &QTimer::timeout, [&] {
        auto* form = qobject_cast<BugreportWidget*>(QApplication::activeModalWidget());
        if (!form || !form->isVisible())
            return;
        logSent = form->content().at(QStringLiteral("logfile"));
        form->reject();
    });
    formPoll.start(10);
    bool dontShow = false;
    EXPECT_EQ(BugreportPrompt::offerReport(nullptr, &dontShow), 1);
    EXPECT_TRUE(dontShow);
    EXPECT_EQ(logSent, QStringLiteral("the run that crashed\n"));
    zqwidgets::setLogFileName(QString());
    zqwidgets::setPrevLogFileName(QString());
}

TEST(BugreportPromptDialog, LanguageChangeKeepsTheCheckBox)
{
    APP_TEST_NEEDS_DISPLAY();
    BugreportPrompt prompt(nullptr);
    prompt.form()->checkBox->setChecked(true);
    ASSERT_TRUE(showAndWait(&prompt));
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_TRUE(rawKeys(&prompt).isEmpty()) << rawKeys(&prompt).join('\n').toStdString();
    EXPECT_TRUE(prompt.form()->checkBox->isChecked());
    EXPECT_TRUE(prompt.dontShowAgain());
    saveScreenshot(&prompt, QStringLiteral("bugreportprompt_marked"));
    prompt.hide();
}
