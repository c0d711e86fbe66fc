// The busy window: application-modal over the other windows, an endless bar under its text
// shown as plain text, and Escape does not close it while other keys still reach it.
#include "qt/cqtprogressdialog.h"

#include "support/apptest.h"
#include "support/xinput.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace {

// Counts the key presses that reach a widget.
class KeyCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys << static_cast<QKeyEvent*>(event)->key();
        return false;
    }
    QList<int> keys;
};

} // namespace

TEST(BusyDialog, BlocksTheOtherWindowsAndIgnoresEscape)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget main;
    main.resize(500, 400);
    ASSERT_TRUE(showAndWait(&main));
    CQtProgressDialog busy(&main);
    busy.setLabelText(QStringLiteral("Saving <b>stack</b>"));
    busy.setFixedSize(busy.sizeHint());
    ASSERT_TRUE(showAndWait(&busy));
    EXPECT_EQ(busy.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), &busy);
    const QList<QLabel*> labels = busy.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Saving <b>stack</b>"));
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    const QProgressBar* bar = busy.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    saveScreenshot(&busy, QStringLiteral("cqtprogressdialog"));

    // Escape, then a key that closes nothing: once the second has arrived, the first has
    // been handled, and the window is still there.
    KeyCounter counter;
    busy.installEventFilter(&counter);
    ASSERT_TRUE(xKeys(&busy, {QStringLiteral("Escape"), QStringLiteral("a")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.keys.contains(Qt::Key_A); }, 30000));
    EXPECT_TRUE(counter.keys.contains(Qt::Key_Escape));
    EXPECT_TRUE(busy.isVisible());
    busy.close();
    EXPECT_FALSE(busy.isVisible());
}
