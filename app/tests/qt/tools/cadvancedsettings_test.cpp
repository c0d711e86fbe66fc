// The advanced settings panel over the advanced-settings controller with our PTP/IP test
// camera (a Nikon body on loopback): flash mode and white balance chosen with real X input
// reach the camera, the white-balance box is disabled until the camera has reported the new
// value, the marked language shows no raw key and keeps every selection, and the panel
// starts disabled and ignores the exposure simulation's notifications.
#include "qt/tools/cadvancedsettings.h"
#include "ui_cadvancedsettings.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using As = CCntAdvancedSettings;

std::vector<QComboBox*> combosOf(CAdvancedSettings& panel)
{
    Ui_CAdvancedSettings* ui = panel.form();
    return {ui->m_cbFlashComp, ui->m_cbFlashMode, ui->m_cbWhiteBalance, ui->m_cbColorTemp};
}

class AdvancedSettingsPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        panel = std::make_unique<CAdvancedSettings>();
        ASSERT_EQ(bench->failure(), "");
        // Before it is bound every box is disabled, every caption enabled.
        Ui_CAdvancedSettings* ui = panel->form();
        for (QComboBox* box : combosOf(*panel))
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        for (QLabel* label : {ui->m_lblFlashComp, ui->m_lblFlashMode, ui->m_lblWhiteBalance, ui->m_lblColorTemp})
            EXPECT_TRUE(label->isEnabled()) << label->objectName().toStdString();

        panel->setControllers(bench->root);
        bench->startTicking();
        ASSERT_TRUE(showAndWait(panel.get()));
        ASSERT_TRUE(bench->connectCamera());
        // The main window asks for the items when it binds its controllers.
        bench->root->advancedSettings()->updateUI();
        ASSERT_TRUE(bench->waitFor([&] {
            return ui->m_cbFlashMode->isEnabled() && ui->m_cbFlashMode->count() == 3 && ui->m_cbWhiteBalance->isEnabled()
                   && ui->m_cbWhiteBalance->count() > 1;
        }));
    }
    void TearDown() override
    {
        panel.reset();
        bench.reset();
    }

    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<CAdvancedSettings> panel;
};

} // namespace

TEST_F(AdvancedSettingsPanel, ChoicesReachTheCamera)
{
    Ui_CAdvancedSettings* ui = panel->form();
    saveScreenshot(panel.get(), QStringLiteral("advancedsettings_connected"));

    // The flash mode's item is sent by its id, whatever its row.
    const int flashRow = CAdvancedSettings::findItemById(ui->m_cbFlashMode, 3);
    ASSERT_GE(flashRow, 0);
    ASSERT_NE(ui->m_cbFlashMode->currentIndex(), flashRow);
    ASSERT_TRUE(xChooseComboItem(ui->m_cbFlashMode, flashRow));
    EXPECT_TRUE(bench->waitFor([&] {
        return bench->camera.propertyValue(0x500C) == 3 && ui->m_cbFlashMode->isEnabled()
               && ui->m_cbFlashMode->currentData().toInt() == 3;
    }));

    // The white balance: the box is disabled while the camera takes the value, and enabled
    // again on it.
    bool sawDisabled = false;
    CSlot watching = bench->root->advancedSettings()->signalControlStateChanged().connect(
        [&] { sawDisabled = sawDisabled || !ui->m_cbWhiteBalance->isEnabled(); });
    const int wbRow = CAdvancedSettings::findItemById(ui->m_cbWhiteBalance, 6);
    ASSERT_GE(wbRow, 0) << "the camera offers white balance 6";
    ASSERT_NE(ui->m_cbWhiteBalance->currentIndex(), wbRow);
    ASSERT_TRUE(xChooseComboItem(ui->m_cbWhiteBalance, wbRow));
    EXPECT_TRUE(bench->waitFor([&] {
        return bench->camera.whiteBalance() == 6 && ui->m_cbWhiteBalance->isEnabled()
               && ui->m_cbWhiteBalance->currentData().toInt() == 6;
    }));
    EXPECT_TRUE(sawDisabled);
    EXPECT_EQ(bench->camera.propertyValue(0x500C), 3u);

    // The exposure simulation has no box here: its notifications change nothing.
    const std::vector<int> ids = currentIds(combosOf(*panel));
    std::vector<int> counts;
    for (QComboBox* box : combosOf(*panel))
        counts.push_back(box->count());
    panel->clearCB(As::ctLvExposureSimulation);
    panel->addCBItem(As::ctLvExposureSimulation, CString("On"), 1);
    panel->setCurrentItem(As::ctLvExposureSimulation, 1);
    EXPECT_EQ(currentIds(combosOf(*panel)), ids);
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(combosOf(*panel)[i]->count(), counts[i]);
    saveScreenshot(panel.get(), QStringLiteral("advancedsettings_chosen"));
}

TEST_F(AdvancedSettingsPanel, MarkedLanguageShowsNoRawKeyAndKeepsEverySelection)
{
    const std::vector<QComboBox*> boxes = combosOf(*panel);
    const std::vector<int> before = currentIds(boxes);
    const uint32_t flash = bench->camera.propertyValue(0x500C);
    const int whiteBalance = bench->camera.whiteBalance();
    int clears = 0;
    CSlot counting = bench->root->advancedSettings()->signalClearCB().connect([&](As::ControlType) { ++clears; });
    MarkedLanguage marked(bench->runtime->settings);
    ASSERT_TRUE(marked.ok());
    ASSERT_TRUE(bench->waitFor([&] { return clears >= 4 && currentIds(boxes) == before; }));
    EXPECT_TRUE(rawKeys(panel.get()).isEmpty()) << rawKeys(panel.get()).join('\n').toStdString();
    EXPECT_TRUE(rawComboTexts(boxes).isEmpty()) << rawComboTexts(boxes).join('\n').toStdString();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("«CC_AdvancedSettings_Title»"));
    EXPECT_EQ(panel->form()->m_lblFlashMode->text(), QStringLiteral("«CC_FlashMode_Caption»"));
    EXPECT_EQ(panel->form()->m_cbWhiteBalance->toolTip(), QStringLiteral("«CC_WhiteBalance_ToolTip»"));
    EXPECT_TRUE(panel->form()->m_cbFlashMode->isEnabled());
    EXPECT_EQ(bench->camera.propertyValue(0x500C), flash);
    EXPECT_EQ(bench->camera.whiteBalance(), whiteBalance);
    saveScreenshot(panel.get(), QStringLiteral("advancedsettings_marked"));
}
