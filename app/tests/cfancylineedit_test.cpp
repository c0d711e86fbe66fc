// Line edits with icon buttons: the filter field's clear button fading with typed text,
// clicks and menus on the buttons, and the margins the buttons reserve.
#include "cfancylineedit.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class FancyLineEdit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        filter = new CFilterLineEdit(window.get());
        layout->addWidget(filter);
        window->resize(300, 60);
    }
    std::unique_ptr<QWidget> window;
    CFilterLineEdit* filter = nullptr;
};

QPixmap solid(int w, int h, const QColor& color)
{
    QPixmap pixmap(w, h);
    pixmap.fill(color);
    return pixmap;
}

} // namespace

TEST_F(FancyLineEdit, ClearButtonFadesWithTypedText)
{
    ASSERT_TRUE(showAndWait(window.get()));
    CIconButton* clear = filter->button(CFancyLineEdit::Right);
    EXPECT_TRUE(filter->isButtonVisible(CFancyLineEdit::Right));
    EXPECT_TRUE(clear->hasAutoHide());
    EXPECT_EQ(clear->iconOpacity(), 0.0f);

    filter->setFocus();
    ASSERT_TRUE(xType(filter, QStringLiteral("a")));
    ASSERT_TRUE(waitUntil([&] { return filter->text() == QStringLiteral("a"); }));
    ASSERT_TRUE(waitUntil([&] { return clear->iconOpacity() == 1.0f; }));

    // Further characters start no animation: an opacity set by hand stays.
    clear->setIconOpacity(0.5f);
    ASSERT_TRUE(xType(filter, QStringLiteral("b")));
    ASSERT_TRUE(waitUntil([&] { return filter->text() == QStringLiteral("ab"); }));
    QTest::qWait(300);
    EXPECT_EQ(clear->iconOpacity(), 0.5f);

    ASSERT_TRUE(xKeys(filter, {QStringLiteral("BackSpace"), QStringLiteral("BackSpace")}));
    ASSERT_TRUE(waitUntil([&] { return filter->text().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return clear->iconOpacity() == 0.0f; }));
}

TEST_F(FancyLineEdit, ClearButtonEmptiesTheFieldAndReportsInOrder)
{
    ASSERT_TRUE(showAndWait(window.get()));
    std::vector<std::string> order;
    QObject::connect(filter, &CFancyLineEdit::buttonClicked, [&](CFancyLineEdit::Side side) {
        order.push_back(side == CFancyLineEdit::Right ? "buttonClicked(Right)" : "buttonClicked(Left)");
    });
    QObject::connect(filter, &CFancyLineEdit::rightButtonClicked, [&] { order.push_back("rightButtonClicked"); });
    QObject::connect(filter, &CFilterLineEdit::filterChanged,
                     [&](const QString& text) { order.push_back("filterChanged(" + text.toStdString() + ")"); });
    filter->setText(QStringLiteral("needle"));
    filter->setText(QStringLiteral("needle"));
    ASSERT_EQ(order, std::vector<std::string>{"filterChanged(needle)"});
    order.clear();
    ASSERT_TRUE(waitUntil([&] { return filter->button(CFancyLineEdit::Right)->iconOpacity() == 1.0f; }));
    saveScreenshot(window.get(), QStringLiteral("filterlineedit"));

    CIconButton* clear = filter->button(CFancyLineEdit::Right);
    ASSERT_TRUE(xClick(clear, QPoint(clear->width() / 2, clear->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return filter->text().isEmpty(); }));
    // The edit clears itself on rightButtonClicked before later listeners hear of it.
    EXPECT_EQ(order, (std::vector<std::string>{"buttonClicked(Right)", "filterChanged()", "rightButtonClicked"}));
}

TEST_F(FancyLineEdit, ButtonWithAMenuOpensItInsteadOfReporting)
{
    ASSERT_TRUE(showAndWait(window.get()));
    QMenu menu;
    menu.addAction(QStringLiteral("Exact"));
    filter->setButtonPixmap(CFancyLineEdit::Left, solid(12, 12, Qt::darkBlue));
    filter->setButtonVisible(CFancyLineEdit::Left, true);
    filter->setButtonMenu(CFancyLineEdit::Left, &menu);
    QSignalSpy clicks(filter, &CFancyLineEdit::buttonClicked);
    bool menuShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuShown = popup == &menu;
            popup->close();
        }
    });
    poll.start(10);
    CIconButton* button = filter->button(CFancyLineEdit::Left);
    ASSERT_TRUE(xClick(button, QPoint(button->width() / 2, button->height() / 2)));
    ASSERT_TRUE(waitUntil([&] { return menuShown; }));
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(FancyLineEdit, MarginsAndButtonPlaces)
{
    CFancyLineEdit edit(nullptr);
    EXPECT_EQ(edit.textMargins(), QMargins(0, 0, 0, 0));
    edit.setButtonPixmap(CFancyLineEdit::Left, solid(10, 10, Qt::red));
    EXPECT_EQ(edit.textMargins().left(), 0);
    edit.setButtonVisible(CFancyLineEdit::Left, true);
    EXPECT_EQ(edit.textMargins(), QMargins(18, 0, 0, 0));
    edit.resize(200, 30);
    ASSERT_TRUE(showAndWait(&edit));
    EXPECT_EQ(edit.button(CFancyLineEdit::Left)->geometry(), QRect(0, 0, 22, 30));

    // Right to left: the Left side is drawn at the right end and reserves its margin there.
    CFancyLineEdit rtl(nullptr);
    rtl.setLayoutDirection(Qt::RightToLeft);
    rtl.setButtonPixmap(CFancyLineEdit::Left, solid(10, 10, Qt::red));
    rtl.setButtonVisible(CFancyLineEdit::Left, true);
    EXPECT_EQ(rtl.textMargins(), QMargins(0, 0, 18, 0));
    rtl.resize(200, 30);
    ASSERT_TRUE(showAndWait(&rtl));
    EXPECT_EQ(rtl.button(CFancyLineEdit::Left)->geometry(), QRect(200 - 18 - 4, 0, 22, 30));

    edit.setMenuTabFocusTrigger(CFancyLineEdit::Left, true);
    EXPECT_EQ(edit.button(CFancyLineEdit::Left)->focusPolicy(), Qt::TabFocus);
    edit.setAutoHideButton(CFancyLineEdit::Left, true);
    EXPECT_EQ(edit.button(CFancyLineEdit::Left)->iconOpacity(), 0.0f);
    edit.setAutoHideButton(CFancyLineEdit::Left, false);
    EXPECT_EQ(edit.button(CFancyLineEdit::Left)->iconOpacity(), 1.0f);
}

TEST_F(FancyLineEdit, IconIsDrawnCentredAndFadesOnlyWithAutoHide)
{
    CIconButton button(nullptr);
    button.resize(21, 21);
    button.setPixmap(solid(5, 5, QColor(200, 30, 30)));
    button.setIconOpacity(0.0f);
    const QImage opaque = button.grab().toImage();
    // (21 - 1) / 2 - (5 - 1) / 2 = 8: the pixmap covers 8..12 both ways.
    EXPECT_EQ(QColor(opaque.pixel(8, 8)), QColor(200, 30, 30));
    EXPECT_EQ(QColor(opaque.pixel(12, 12)), QColor(200, 30, 30));
    EXPECT_NE(QColor(opaque.pixel(13, 13)), QColor(200, 30, 30));
    button.setAutoHide(true);
    const QImage faded = button.grab().toImage();
    EXPECT_NE(QColor(faded.pixel(10, 10)), QColor(200, 30, 30));
}

TEST_F(FancyLineEdit, LanguageChangeKeepsTheTextAndTranslatesThePlaceholder)
{
    ASSERT_TRUE(showAndWait(window.get()));
    filter->setText(QStringLiteral("kept"));
    EXPECT_EQ(filter->placeholderText(), QStringLiteral("Filter"));
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_EQ(filter->placeholderText(), QStringLiteral("«Filter»"));
    EXPECT_EQ(filter->button(CFancyLineEdit::Right)->toolTip(), QStringLiteral("«Clear text»"));
    EXPECT_EQ(filter->text(), QStringLiteral("kept"));
    EXPECT_TRUE(rawKeys(window.get()).isEmpty()) << rawKeys(window.get()).join('\n').toStdString();
}

TEST_F(FancyLineEdit, TabFocusOnAMenuButtonOpensTheMenuAndReturnsTheFocus)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Regular expression"));
    filter->setButtonPixmap(CFancyLineEdit::Left, solid(12, 12, Qt::darkGreen));
    filter->setButtonVisible(CFancyLineEdit::Left, true);
    filter->setButtonMenu(CFancyLineEdit::Left, &menu);
    filter->setMenuTabFocusTrigger(CFancyLineEdit::Left, true);
    EXPECT_TRUE(filter->hasMenuTabFocusTrigger(CFancyLineEdit::Left));
    ASSERT_TRUE(showAndWait(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 20000));
    bool menuShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuShown = popup == &menu;
            popup->close();
        }
    });
    poll.start(10);
    filter->button(CFancyLineEdit::Left)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return menuShown; }));
    // The line edit is the window's focus again; whether the window itself is still the
    // active one is up to the other windows on the shared display.
    EXPECT_TRUE(waitUntil([&] { return window->focusWidget() == filter; })) << (window->focusWidget()
        ? window->focusWidget()->metaObject()->className() : "no focus widget");
}
