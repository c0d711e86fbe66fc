// The dialog bases and the don't-ask-again question box.
#include "cdialog.h"
#include "zqmessagebox.h"

#include "ui_zqmessagebox.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Answers the next question box: ticks its check box when asked, then clicks the button
// or presses Escape (NoButton).
std::pair<QDialogButtonBox::StandardButton, bool> ask(QDialogButtonBox::StandardButton click, bool tick)
{
    QTimer poll;
    poll.setInterval(10);
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<ZQMessageBox*>(QApplication::activeModalWidget());
        if (!box || done || !box->isVisible())
            return;
        done = true;
        saveScreenshot(box, QStringLiteral("zqmessagebox"));
        if (tick)
            QTest::mouseClick(box->form()->checkBox, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        if (click == QDialogButtonBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->form()->buttonBox->button(click), Qt::LeftButton);
    });
    poll.start();
    return ZQMessageBox::question(QStringLiteral("CC_Open_Stack_In_Zendrel"),
                                  QDialogButtonBox::Yes | QDialogButtonBox::No, nullptr);
}

} // namespace

TEST(DialogBases, MissingParentIsReportedAndTheDialogStillWorks)
{
    APP_TEST_NEEDS_DISPLAY();
    CapturedLog log;
    {
        CDialog tool(nullptr);
        CModalDialog modal(nullptr);
        EXPECT_TRUE(tool.windowFlags() & Qt::Tool);
    }
    // Each constructor names itself (g++ and clang differ in the blank before '*').
    EXPECT_TRUE(log.contains("at CDialog::CDialog(QWidget"));
    EXPECT_TRUE(log.contains("at CModalDialog::CModalDialog(QWidget"));
    QWidget parent;
    CapturedLog quiet;
    CDialog tool(&parent);
    EXPECT_FALSE(quiet.contains("Assertion failed"));
}

TEST(DialogBases, ShowingAToolWindowAgainRaisesAndActivatesIt)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget main;
    main.resize(400, 300);
    ASSERT_TRUE(showAndWait(&main));
    CDialog tool(&main);
    tool.resize(200, 100);
    ASSERT_TRUE(showAndWait(&tool));
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 20000));
    tool.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&tool, 20000));
    saveScreenshot(&tool, QStringLiteral("cdialog"));
}

TEST(ZQMessageBox, QuestionReturnsTheButtonAndTheCheckBox)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        QDialogButtonBox::StandardButton click;
        bool tick;
    };
    for (const Case& c : {Case{QDialogButtonBox::No, true}, Case{QDialogButtonBox::Yes, false},
                          Case{QDialogButtonBox::NoButton, true}, Case{QDialogButtonBox::NoButton, false}}) {
        const auto [button, ticked] = ask(c.click, c.tick);
        EXPECT_EQ(button, c.click);
        EXPECT_EQ(ticked, c.tick);
    }
}

TEST(ZQMessageBox, FormAndUntranslatedText)
{
    APP_TEST_NEEDS_DISPLAY();
    ZQMessageBox box(nullptr);
    EXPECT_EQ(box.objectName(), QStringLiteral("ZQMessageBox"));
    EXPECT_EQ(box.size(), QSize(388, 161));
    EXPECT_TRUE(box.isModal());
    EXPECT_EQ(box.form()->label->text(), QStringLiteral("Some message to display"));
    EXPECT_EQ(box.form()->buttonBox->standardButtons(), QDialogButtonBox::Ok);
    box.setText(QStringLiteral("A text without a translation"));
    EXPECT_EQ(box.form()->label->text(), QStringLiteral("A text without a translation"));
    EXPECT_EQ(box.text(), QStringLiteral("A text without a translation"));
}

TEST(ZQMessageBox, LanguageChangeKeepsStateAndTranslatesEverything)
{
    APP_TEST_NEEDS_DISPLAY();
    ZQMessageBox box(nullptr);
    box.setText(QStringLiteral("CC_Open_Stack_In_Zendrel"));
    box.setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
    box.form()->checkBox->setChecked(true);
    ASSERT_TRUE(showAndWait(&box));
    EXPECT_FALSE(rawKeys(&box).isEmpty());
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_TRUE(rawKeys(&box).isEmpty()) << rawKeys(&box).join('\n').toStdString();
    EXPECT_EQ(box.form()->label->text(), QStringLiteral("«CC_Open_Stack_In_Zendrel»"));
    EXPECT_EQ(box.text(), QStringLiteral("CC_Open_Stack_In_Zendrel"));
    EXPECT_TRUE(box.dontAskAgainCheckboxSelected());
    saveScreenshot(&box, QStringLiteral("zqmessagebox_marked"));
    box.hide();
}
