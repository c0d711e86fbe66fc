// The continuous shooting panel with real X input: over our PTP/IP test camera (a Nikon body
// that reports no burst limit) the speed chosen in the box and the frames typed reach the
// controller, the number turns red above the camera's limit (pixels read back), a stored
// count the box cannot show is not written back, and the marked language shows no raw key
// and keeps the values; over a scripted Canon body the Shoot and Stop buttons start and end
// its burst.
#include "qt/tools/ccontinuousshooting.h"
#include "ui_ccontinuousshooting.h"

#include "controllers/remote/ccntcontinuousshooting_p.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"

#include "support/apptest.h"
#include "support/burstcamera.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

using C = CCntContinuousShooting;

// Pixels of the spin box whose red clearly outweighs green and blue: the text drawn red.
int redPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                ++count;
        }
    return count;
}

class ContinuousShootingPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        panel = std::make_unique<CContinuousShooting>();
        EXPECT_EQ(panel->form()->m_sbNumShots->value(), 2);
        panel->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(panel.get()));
        ASSERT_TRUE(bench->connectCamera());
        bench->root->continuousShooting()->updateUI();
        ui = panel->form();
        ASSERT_TRUE(bench->waitFor([&] {
            return ui->m_btnShoot->isEnabled() && ui->m_cbShootingMode->count() == 2 && ui->m_sbNumShots->isEnabled();
        }));
    }
    void TearDown() override
    {
        panel.reset();
        bench.reset();
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CContinuousShooting> panel;
    Ui_CContinuousShooting* ui = nullptr;
};

} // namespace

TEST_F(ContinuousShootingPanel, SpeedFramesAndTheRedAboveTheLimit)
{
    const std::shared_ptr<C> cs = bench->root->continuousShooting();
    saveScreenshot(panel.get(), QStringLiteral("continuousshooting_nikon"));
    // A count the box cannot show (a stored 1) shows as 2 and is not sent back as the
    // user's choice.
    CSettings(false).setValue("Preferences/General/ContinuousShootingFrames", ZQVariant(1));
    const int before = cs->numShots();
    panel->setNumShots(1);
    EXPECT_EQ(ui->m_sbNumShots->value(), before);
    ASSERT_TRUE(bench->waitFor([] { return true; }));
    QApplication::processEvents();
    EXPECT_EQ(cs->numShots(), before);
    EXPECT_EQ(CSettings(false).value("Preferences/General/ContinuousShootingFrames", ZQVariant(0)).toInt32(false), 1);
    EXPECT_FALSE(ui->m_btnStopShooting->isEnabled());

    // The speed goes back as the item's id.
    const int lowRow = CContinuousShooting::findItemById(ui->m_cbShootingMode, 1);
    const int highRow = CContinuousShooting::findItemById(ui->m_cbShootingMode, 2);
    ASSERT_GE(lowRow, 0);
    ASSERT_GE(highRow, 0);
    ASSERT_TRUE(xChooseComboItem(ui->m_cbShootingMode, ui->m_cbShootingMode->currentIndex() == highRow ? lowRow : highRow));
    const int chosen = ui->m_cbShootingMode->currentData().toInt();
    EXPECT_TRUE(bench->waitFor([&] { return cs->shootingMode() == chosen; }));

    // The camera can take 20 frames now: 21 typed shows red, 20 does not.
    auto& d = *std::dynamic_pointer_cast<CCntContinuousShootingPrivate>(cs->privatePart());
    d.m_maxNumShots = 20;
    panel->maxNumShotsChanged(20);
    struct Case
    {
        const char* typed;
        int frames;
        bool red;
    };
    for (const Case& c : {Case{"21", 21, true}, Case{"20", 20, false}, Case{"50", 50, true}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(xClick(ui->m_sbNumShots, QPoint(10, ui->m_sbNumShots->height() / 2)));
        ASSERT_TRUE(xKeys(ui->m_sbNumShots, {QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(xType(ui->m_sbNumShots, QString::fromLatin1(c.typed)));
        ASSERT_TRUE(bench->waitFor([&] { return cs->numShots() == c.frames; }));
        ASSERT_TRUE(bench->waitFor([&] { return (redPixels(ui->m_sbNumShots) > 0) == c.red; }, 5000))
            << redPixels(ui->m_sbNumShots) << " " << ui->m_sbNumShots->styleSheet().toStdString() << " value "
            << ui->m_sbNumShots->value() << " max "
            << cs->maxNumShots();
        if (c.red)
            saveScreenshot(panel.get(), QStringLiteral("continuousshooting_red"));
    }

    // Shoot: this camera reports no burst limit, so its burst is refused and the user told.
    // Other balloons may come meanwhile (the lens reported in manual focus is one), so the
    // refusal is looked for among them.
    std::vector<std::string> balloons;
    CSlot told = CMessageShower::instance().signalShowBalloon.connect(
        [&](const CString& text, CMessageShower::MessageType) { balloons.push_back(text.toStdString()); });
    ASSERT_TRUE(xClick(ui->m_btnShoot, ui->m_btnShoot->rect().center()));
    const std::string refused = CApplication::translate("CC_Burst_Too_Many_Frames").toStdString();
    EXPECT_TRUE(bench->waitFor([&] { return std::find(balloons.begin(), balloons.end(), refused) != balloons.end(); }))
        << ::testing::PrintToString(balloons);
}

TEST_F(ContinuousShootingPanel, MarkedLanguageShowsNoRawKeyAndKeepsTheValues)
{
    const std::shared_ptr<C> cs = bench->root->continuousShooting();
    cs->setNumShots(7);
    cs->updateUI();
    ASSERT_TRUE(bench->waitFor([&] { return ui->m_sbNumShots->value() == 7; }));
    const int speed = ui->m_cbShootingMode->currentData().toInt();
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    ASSERT_TRUE(bench->waitFor([&] {
        return ui->m_cbShootingMode->count() == 2 && ui->m_cbShootingMode->itemText(0).startsWith(QStringLiteral("«"));
    }));
    EXPECT_TRUE(rawKeys(panel.get()).isEmpty()) << rawKeys(panel.get()).join('\n').toStdString();
    EXPECT_TRUE(rawComboTexts({ui->m_cbShootingMode}).isEmpty());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("«CC_Continuous_Shooting»"));
    EXPECT_EQ(ui->m_btnShoot->text(), QStringLiteral("«CC_Shoot_Series»"));
    EXPECT_EQ(ui->m_cbShootingMode->currentData().toInt(), speed);
    EXPECT_EQ(ui->m_sbNumShots->value(), 7);
    EXPECT_EQ(cs->numShots(), 7);
    saveScreenshot(panel.get(), QStringLiteral("continuousshooting_marked"));
}

// A Canon body's burst: Shoot starts it, Stop (enabled once the camera reports the burst)
// ends it.
TEST(ContinuousShootingPanelCanon, ShootAndStop)
{
    APP_TEST_NEEDS_DISPLAY();
    qrtest::CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    qrtest::BurstNode node(root);
    CContinuousShooting panel;
    panel.setControllers(root);
    ASSERT_TRUE(showAndWait(&panel));
    node.start(false);
    Ui_CContinuousShooting* ui = panel.form();
    const auto tickUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            node.tick();
            QApplication::processEvents();
        }
        return done();
    };
    // A Canon burst has no frame count: the field is empty and disabled.
    ASSERT_TRUE(tickUntil([&] {
        return ui->m_btnShoot->isEnabled() && !ui->m_btnStopShooting->isEnabled() && !ui->m_sbNumShots->isEnabled();
    }));
    EXPECT_TRUE(ui->m_sbNumShots->text().isEmpty());
    ASSERT_TRUE(xClick(ui->m_btnShoot, ui->m_btnShoot->rect().center()));
    const auto& j = node.camera->journal;
    const auto has = [&](const char* what) { return std::find(j.begin(), j.end(), what) != j.end(); };
    ASSERT_TRUE(tickUntil([&] { return has("burst on"); }));
    node.camera->confirmStart();
    node.camera->setBursting(true);
    ASSERT_TRUE(tickUntil([&] { return ui->m_btnStopShooting->isEnabled(); }));
    EXPECT_FALSE(ui->m_btnShoot->isEnabled());
    saveScreenshot(&panel, QStringLiteral("continuousshooting_canon_burst"));
    ASSERT_TRUE(xClick(ui->m_btnStopShooting, ui->m_btnStopShooting->rect().center()));
    ASSERT_TRUE(tickUntil([&] { return has("burst off"); }));
    node.camera->setBursting(false);
    ASSERT_TRUE(tickUntil([&] { return !node.running() && ui->m_btnShoot->isEnabled(); }));
}
