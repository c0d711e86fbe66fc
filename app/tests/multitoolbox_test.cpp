// The collapsible tool box: title bars that fold their panels, driven by real clicks, and
// bars that follow their panels whoever shows or hides them.
#include "multitoolbox.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The pixels of the bar's triangle square: how many are the open triangle's dark grey and
// how many the closed triangle's grey, the colours the two pictures were drawn with.
std::pair<int, int> trianglePixels(TitleButton* bar)
{
    const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int side = 16;
    const QRect square(side / 2, (bar->height() - side) / 2, side, side);
    int open = 0;
    int closed = 0;
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            open += p == qRgb(64, 64, 64) ? 1 : 0;
            closed += p == qRgb(128, 128, 128) ? 1 : 0;
        }
    }
    return {open, closed};
}

QWidget* panel(const QString& title)
{
    auto* widget = new QWidget;
    widget->setWindowTitle(title);
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(new QLabel(QStringLiteral("contents")));
    widget->setMinimumHeight(60);
    return widget;
}

class MultiToolBoxPanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        box = std::make_unique<MultiToolBox>();
        box->resize(300, 500);
    }
    std::unique_ptr<MultiToolBox> box;
};

} // namespace

TEST_F(MultiToolBoxPanels, ClickingABarFoldsAndUnfoldsItsPanel)
{
    QWidget* camera = panel(QStringLiteral("Camera settings"));
    QWidget* histogram = panel(QStringLiteral("Histogram"));
    box->addWidget(camera, true);
    box->addWidget(histogram, false);
    box->addWidget(histogram, true);
    ASSERT_EQ(box->widgets().size(), 2);
    ASSERT_TRUE(showAndWait(box.get()));

    TitleButton* bar = box->titleButton(histogram);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isChecked());
    EXPECT_FALSE(histogram->isVisible());
    const auto [openBefore, closedBefore] = trianglePixels(bar);
    EXPECT_EQ(openBefore, 0);
    EXPECT_GT(closedBefore, 10);
    saveScreenshot(box.get(), QStringLiteral("multitoolbox_closed"));

    ASSERT_TRUE(xClick(bar, QPoint(bar->width() / 2, bar->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return histogram->isVisible(); }));
    EXPECT_TRUE(bar->isChecked());
    ASSERT_TRUE(waitUntil([&] { return trianglePixels(bar).first > 10; }));
    EXPECT_EQ(trianglePixels(bar).second, 0);
    saveScreenshot(box.get(), QStringLiteral("multitoolbox_open"));

    ASSERT_TRUE(xClick(bar, QPoint(bar->width() / 2, bar->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return !histogram->isVisible(); }));
    EXPECT_FALSE(bar->isChecked());
}

TEST_F(MultiToolBoxPanels, BarsFollowPanelsShownHiddenAndRenamedElsewhere)
{
    QWidget* focus = panel(QStringLiteral("Focus bracketing"));
    box->addWidget(focus, true);
    ASSERT_TRUE(showAndWait(box.get()));
    TitleButton* bar = box->titleButton(focus);
    EXPECT_TRUE(bar->isChecked());
    focus->hide();
    EXPECT_FALSE(bar->isChecked());
    focus->show();
    EXPECT_TRUE(bar->isChecked());
    focus->setWindowTitle(QStringLiteral("Focus stacking"));
    EXPECT_EQ(bar->text(), QStringLiteral("Focus stacking"));
    // A bar never shows the open state over a hidden panel, even when told to.
    focus->hide();
    bar->setChecked(true);
    bar->repaint();
    EXPECT_FALSE(bar->isChecked());
}

TEST_F(MultiToolBoxPanels, PanelsStackInOrderWithTheFreeSpaceBelow)
{
    QList<QWidget*> panels;
    for (const char* title : {"One", "Two", "Three"}) {
        panels.append(panel(QString::fromLatin1(title)));
        box->addWidget(panels.last(), true);
    }
    ASSERT_TRUE(showAndWait(box.get()));
    int lastBottom = -1;
    for (QWidget* p : panels) {
        TitleButton* bar = box->titleButton(p);
        EXPECT_GT(bar->y(), lastBottom);
        EXPECT_GT(p->y(), bar->y());
        lastBottom = p->geometry().bottom();
    }
    EXPECT_LT(lastBottom, box->height() - 50);
}

TEST_F(MultiToolBoxPanels, LongTitleWrapsIntoATallerBar)
{
    QWidget* shortOne = panel(QStringLiteral("Short"));
    QWidget* longOne = panel(QStringLiteral("A title far too long to stand on one line of a narrow tool box"));
    box->addWidget(shortOne, true);
    box->addWidget(longOne, true);
    box->resize(160, 500);
    ASSERT_TRUE(showAndWait(box.get()));
    const int line = box->fontMetrics().height();
    TitleButton* shortBar = box->titleButton(shortOne);
    TitleButton* longBar = box->titleButton(longOne);
    ASSERT_TRUE(waitUntil([&] { return longBar->height() >= shortBar->height() + line; }));
    EXPECT_GE(longBar->sizeHint().height(), 2 * line);
    // Once laid out at its width, the bar is no taller than its wrapped lines need.
    ASSERT_TRUE(waitUntil([&] { return longBar->height() <= 6 * line; }));
    saveScreenshot(box.get(), QStringLiteral("multitoolbox_wrapped"));
}

TEST_F(MultiToolBoxPanels, LanguageChangeKeepsOpenPanels)
{
    QWidget* a = panel(QStringLiteral("CC_Panel_A"));
    QWidget* b = panel(QStringLiteral("CC_Panel_B"));
    box->addWidget(a, true);
    box->addWidget(b, false);
    ASSERT_TRUE(showAndWait(box.get()));
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    // The panels set their own titles when the language changes; the bars take them over.
    a->setWindowTitle(QStringLiteral("«CC_Panel_A»"));
    b->setWindowTitle(QStringLiteral("«CC_Panel_B»"));
    EXPECT_TRUE(rawKeys(box.get()).isEmpty()) << rawKeys(box.get()).join('\n').toStdString();
    EXPECT_TRUE(box->titleButton(a)->isChecked());
    EXPECT_FALSE(box->titleButton(b)->isChecked());
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
}

TEST_F(MultiToolBoxPanels, AnotherBoxGoingAwayLeavesTheTriangles)
{
    {
        MultiToolBox other;
        other.addWidget(panel(QStringLiteral("Elsewhere")), true);
    }
    QWidget* later = panel(QStringLiteral("Added later"));
    box->addWidget(later, false);
    EXPECT_TRUE(box->titleButton(later)->hasTriangles());
}
