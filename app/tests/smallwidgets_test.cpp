// The widget library's set-up and small widgets: the menu tool button, the link labels, the
// right-click enabler, the main-window lookup, the balloon and the long-text tooltip.
#include "balloonlabel.h"
#include "clinklabel.h"
#include "ctoolbutton.h"
#include "menutoolbutton.h"
#include "zqwidgets.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/steerfixture.h"

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

TEST(WidgetLibrarySetUp, FileNamesAndInit)
{
    EXPECT_EQ(zqwidgets::init(), 0);
    zqwidgets::setLogFileName(QStringLiteral("a.log"));
    zqwidgets::setPrevLogFileName(QStringLiteral("a.prev.log"));
    zqwidgets::setIniFileName(QStringLiteral("a.ini"));
    EXPECT_EQ(zqwidgets::g_logFileName, QStringLiteral("a.log"));
    EXPECT_EQ(zqwidgets::g_prevLogFileName, QStringLiteral("a.prev.log"));
    EXPECT_EQ(zqwidgets::g_iniFileName, QStringLiteral("a.ini"));
    zqwidgets::deinit();
}

TEST(WidgetLibrarySetUp, TooltipTableIsAsWideAsTheText)
{
    APP_TEST_NEEDS_DISPLAY();
    const QString text = QStringLiteral("/home/user/Pictures/Stacks/2026.03.05");
    const int width = QFontMetrics(QToolTip::font()).horizontalAdvance(text) + 20;
    const QString tip = zqwidgets::toolipForLongText(text);
    EXPECT_EQ(tip, QStringLiteral("<html>   <table width = \"%1\">       <tr>          <td width = \"%1\">             %2"
                                  "          </td>       </tr>   </table></html>")
                       .arg(QString::number(width), text));
    // A path is text, never markup, and a "%2" inside it is not taken for the marker.
    const QString odd = zqwidgets::toolipForLongText(QStringLiteral("<b>%2</b>"));
    EXPECT_TRUE(odd.contains(QStringLiteral("&lt;b&gt;%2&lt;/b&gt;"))) << odd.toStdString();
}

TEST(MenuToolButton, FirstActionStaysCurrentAndAChosenOneReplacesIt)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget window;
    auto* button = new MenuToolButton(&window);
    QAction first(QStringLiteral("First"));
    QAction second(QStringLiteral("Second"));
    button->addAction(&first);
    button->addAction(&first);
    button->addAction(&second);
    EXPECT_EQ(button->actions().size(), 2);
    EXPECT_EQ(button->menu()->actions().size(), 2);
    EXPECT_EQ(button->defaultAction(), &first);

    // Choosing from the menu makes the action the button's; the button part then triggers it.
    second.trigger();
    EXPECT_EQ(button->defaultAction(), &second);
    QSignalSpy triggered(&second, &QAction::triggered);
    ASSERT_TRUE(showAndWait(&window));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
    EXPECT_EQ(triggered.count(), 1);

    {
        QAction gone(QStringLiteral("Gone"));
        button->addAction(&gone);
    }
    ASSERT_EQ(button->actions().size(), 3);
    EXPECT_TRUE(button->actions().at(2).isNull());
    saveScreenshot(&window, QStringLiteral("menutoolbutton"));
}

TEST(LinkLabel, TextFollowsStateAndAClickCreatesTheFolder)
{
    APP_TEST_NEEDS_DISPLAY();
    TempDir dir;
    const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/a/b/stack");
    CLinkLabel label(nullptr);
    label.setFolder(QStringLiteral("stack <1>"), path);
    label.setNumImages(12);
    EXPECT_EQ(label.text(), QStringLiteral("<a href=\"foo\">stack &lt;1&gt;</a>: 12 CC_Images"));
    label.setEnabled(false);
    EXPECT_EQ(label.text(), QStringLiteral("stack <1>: 12 CC_Images "));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    label.setEnabled(true);
    EXPECT_TRUE(label.text().startsWith(QStringLiteral("<a href")));

    // Opening goes to the desktop's file browser, which the test machine does not have; the
    // folder is made before that.
    qputenv("BROWSER", "true");
    label.followLink(QString());
    EXPECT_TRUE(QDir(path).exists());

    MarkingTranslator marks;
    {
        ScopedTranslator installed(&marks);
        EXPECT_TRUE(label.text().endsWith(QStringLiteral("«CC_Images»"))) << label.text().toStdString();
        EXPECT_EQ(label.numImages(), 12);
        EXPECT_EQ(label.folderPath(), path);
    }
}

TEST(ClickableLink, ReleaseInsideEmitsAndOutsideDoesNot)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget window;
    auto* link = new CLink(&window);
    link->setText(QStringLiteral("click me"));
    link->resize(100, 20);
    ASSERT_TRUE(showAndWait(&window));
    QSignalSpy spy(link, qOverload<>(&CLink::linkActivated));
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_EQ(spy.count(), 1);
    QTest::mousePress(link, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseRelease(link, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_EQ(spy.count(), 1);
}

TEST(RightClickEnabler, RightPressClicksOnceAndLeftClickIsUnchanged)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Button"), &window);
    button->setCheckable(true);
    new CRightClickEnabler(button);
    ASSERT_TRUE(showAndWait(&window));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::RightButton);
    QTest::mouseRelease(button, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_FALSE(button->isChecked());
}

TEST(ParentMainWindow, FoundFromAnyDepthAndItself)
{
    APP_TEST_NEEDS_DISPLAY();
    QMainWindow main;
    auto* central = new QWidget(&main);
    main.setCentralWidget(central);
    auto* inner = new QWidget(central);
    EXPECT_EQ(parentMainWindow(inner), &main);
    EXPECT_EQ(parentMainWindow(&main), &main);
    QWidget alone;
    EXPECT_EQ(parentMainWindow(&alone), nullptr);
    EXPECT_EQ(parentMainWindow(nullptr), nullptr);
}

TEST(BalloonLabel, ShortTextKeepsItsLineAndLongTextWraps)
{
    APP_TEST_NEEDS_DISPLAY();
    BalloonLabel shortOne(QStringLiteral("Saved"));
    const QFontMetrics metrics(shortOne.font());
    const int natural = metrics.horizontalAdvance(QStringLiteral("Saved")) + shortOne.margin()
                        + 4 * metrics.horizontalAdvance(QLatin1Char('M')) + 6;
    EXPECT_EQ(shortOne.sizeHint().width(), std::max(natural, shortOne.minimumSizeHint().width()));

    BalloonLabel longOne(QString(QStringLiteral("The camera did not answer in time. ")).repeated(6));
    const QScreen* screen = longOne.screen();
    ASSERT_NE(screen, nullptr);
    // The library's density: the screen's width in points over its physical width in inches.
    const float dpi = screen->size().width() / (screen->physicalSize().width() / 25.4f);
    const float scale = dpi > 0 ? dpi / 96.0f : 1.0f;
    EXPECT_NEAR(longOne.sizeHint().width(), std::max(int(250 * scale), longOne.minimumSizeHint().width()), 1);
    EXPECT_TRUE(longOne.wordWrap());
    // The window draws a balloon at its size hint: every wrapped line fits in it.
    EXPECT_GE(longOne.sizeHint().height(), longOne.heightForWidth(longOne.sizeHint().width()));
    longOne.resize(longOne.sizeHint());
    saveScreenshot(&longOne, QStringLiteral("balloonlabel"));
}
