// The time-lapse window over the time-lapse controller with our PTP/IP test camera: values
// the controller holds fill the set-up page, Start (real X input) turns to the running page,
// Escape ends the series (the controller says so) as well as the window, a language change
// while a series runs keeps the running page, and the marked language shows no raw key.
#include "qt/ctimelapse.h"
#include "ui_ctimelapse.h"

#include "controllers/remote/ccnttimelapse.h"
#include "utilities/ctranslatorqt.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

class TimeLapseWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        parent = std::make_unique<QMainWindow>();
        window = new CTimeLapse(parent.get());
        window->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(bench->connectCamera());
        tl = bench->root->timeLapse();
        ASSERT_TRUE(tl);
        ui = window->form();
    }
    void TearDown() override
    {
        parent.reset();
        bench.reset();
    }
    // What the main window's command does, without the modal loop: the controller
    // publishes, then the window shows.
    void open()
    {
        tl->onShow();
        ASSERT_TRUE(showAndWait(window));
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<QMainWindow> parent;
    CTimeLapse* window = nullptr;
    std::shared_ptr<CCntTimeLapse> tl;
    Ui_CTimeLapse* ui = nullptr;
};

} // namespace

TEST_F(TimeLapseWindow, FillsFromTheControllerAndEscapeStopsTheSeries)
{
    tl->setInterval(30);
    tl->setDelay(600);
    tl->setNumberOfShots(12);
    open();
    ASSERT_TRUE(bench->waitFor([&] {
        return ui->m_sbInterval->value() == 30 && ui->m_sbDelay->value() == 600 && ui->m_sbNumShots->value() == 12
               && ui->m_lblTotalNumShots->text() == QStringLiteral("12");
    }));
    EXPECT_FALSE(ui->m_lblFbNumShots->isVisible());
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);
    saveScreenshot(window, QStringLiteral("timelapse_setup"));

    ASSERT_TRUE(xClick(ui->m_btStart, ui->m_btStart->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return tl->working() && ui->stackedWidget->currentIndex() == 1; }));
    EXPECT_TRUE(ui->m_btStop->isVisible());
    EXPECT_FALSE(ui->m_btStart->isVisible());
    ASSERT_TRUE(bench->waitFor([&] { return ui->m_lblTimeToNextShot->text().startsWith(QStringLiteral("00:09:")); }));
    saveScreenshot(window, QStringLiteral("timelapse_running"));

    // A language change while the series runs keeps the running page.
    {
        MarkedLanguage marked(bench->runtime->settings);
        ASSERT_TRUE(marked.ok());
        // The controller's texts come back over the form's placeholders.
        ASSERT_TRUE(bench->waitFor([&] {
            return ui->m_lblNumberShots->text() == QStringLiteral("0/12")
                   && ui->m_lblTotalNumShots->text() == QStringLiteral("12");
        }));
        EXPECT_EQ(ui->stackedWidget->currentIndex(), 1);
        EXPECT_TRUE(ui->m_btStop->isVisible());
        EXPECT_TRUE(rawKeys(window).isEmpty()) << rawKeys(window).join('\n').toStdString();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("«CC_TLS_Caption»"));
        EXPECT_EQ(ui->m_sbNumShots->value(), 12);
        saveScreenshot(window, QStringLiteral("timelapse_running_marked"));
    }
    EXPECT_TRUE(tl->working());

    // Escape: the series ends with the window.
    ASSERT_TRUE(xKeys(window, {QStringLiteral("Escape")}));
    ASSERT_TRUE(bench->waitFor([&] { return !window->isVisible(); }));
    EXPECT_FALSE(tl->working());
    EXPECT_EQ(tl->interval(), 30000);
}

TEST_F(TimeLapseWindow, MarkedLanguageOnTheSetUpPage)
{
    open();
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    QApplication::processEvents();
    EXPECT_TRUE(rawKeys(window).isEmpty()) << rawKeys(window).join('\n').toStdString();
    EXPECT_EQ(ui->label1->text(), QStringLiteral("«CC_TimeLapse_Interval»"));
    EXPECT_EQ(ui->m_cbEnableFocusBracketing->toolTip(), QStringLiteral("«CC_TLS_FocusBracketing_ToolTip»"));
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);
    saveScreenshot(window, QStringLiteral("timelapse_setup_marked"));
    // Close asks the controller, which closes the window on its next tick.
    ASSERT_TRUE(xClick(ui->m_btClose, ui->m_btClose->rect().center()));
    ASSERT_TRUE(bench->waitFor([&] { return !window->isVisible(); }));
}

// An interval shorter than a step needs is named before the start: the window shows the
// shortest interval in the user's language while the chosen one is too short, and hides it
// again for an interval the steps allow.
TEST_F(TimeLapseWindow, SaysTheShortestIntervalBeforeTheStart)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    ScopedTranslator installed(&translator);
    tl->setInterval(5);
    open();
    ASSERT_TRUE(bench->waitFor([&] { return ui->m_sbInterval->value() == 5; }));
    QApplication::processEvents();
    EXPECT_FALSE(ui->m_lblShortestInterval->isVisible());
    ui->m_sbInterval->setValue(0);
    ASSERT_TRUE(bench->waitFor([&] { return ui->m_lblShortestInterval->isVisible(); }));
    const QString text = ui->m_lblShortestInterval->text();
    const QString prefix = QStringLiteral("A step takes longer than the interval: the shortest interval is ");
    ASSERT_TRUE(text.startsWith(prefix) && text.endsWith(QStringLiteral(" s"))) << text.toStdString();
    EXPECT_GE(text.mid(prefix.size()).chopped(2).toInt(), 1) << text.toStdString();
    EXPECT_FALSE(tl->working());
    saveScreenshot(window, QStringLiteral("timelapse_shortest_interval"));
    ui->m_sbInterval->setValue(5);
    ASSERT_TRUE(bench->waitFor([&] { return !ui->m_lblShortestInterval->isVisible(); }));
}
