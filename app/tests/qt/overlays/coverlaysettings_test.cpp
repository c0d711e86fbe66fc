// The overlay settings panel over the live-view controller of the root set: the stored
// position and transparency show on the sliders once the queued notifications arrive;
// slider steps and the box, moved with real X input, reach the controller and its settings
// and come back unchanged (the echo ends); "Last" sends nothing; two panels both follow the
// controller; a set without a live-view controller gives a closed, unbound panel.
#include "qt/overlays/coverlaysettings.h"
#include "ui_coverlaysettings.h"

#include "controllers/remote/liveview/ccntliveview.h"
#include "core/csettings.h"

#include "qt/tools/toolcombos.h"
#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/xinput.h"

#include <gtest/gtest.h>

namespace {

using Lv = CCntLiveView;

class OverlayPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        bench = std::make_unique<PanelBench>();
        ASSERT_EQ(bench->failure(), "");
        liveView = bench->root->liveView();
        ASSERT_TRUE(liveView);
        bench->startTicking();
    }
    void TearDown() override
    {
        panels.clear();
        bench.reset();
    }

    COverlaySettings* makePanel()
    {
        panels.push_back(std::make_unique<COverlaySettings>(nullptr, bench->root));
        return panels.back().get();
    }

    // Waits until the panel shows the controller's items and state.
    bool settled(COverlaySettings* panel, int position, int transparency)
    {
        Ui_COverlaySettings* ui = panel->form();
        return bench->waitFor([&] {
            return ui->cbSource->count() >= 2 && ui->position->value() == position
                   && ui->transparency->value() == transparency;
        });
    }

    float storedPosition() const { return float(CSettings(false).value("Settings/Interface/OverlayPosition", ZQVariant()).toDouble()); }

    std::unique_ptr<PanelBench> bench;
    std::shared_ptr<CCntLiveView> liveView;
    std::vector<std::unique_ptr<COverlaySettings>> panels;
};

} // namespace

TEST_F(OverlayPanel, TheStoredStateShowsAndChangesComeBackUnchanged)
{
    COverlaySettings* panel = makePanel();
    Ui_COverlaySettings* ui = panel->form();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Overlays"));
    ASSERT_TRUE(showAndWait(panel));
    // The defaults: position -1.0, transparency 0.3, the overlay off, "Last" current.
    ASSERT_TRUE(settled(panel, -100, 30)) << ui->position->value() << " " << ui->transparency->value();
    EXPECT_FALSE(ui->enableOverlay->isChecked());
    EXPECT_EQ(ui->cbSource->currentData().toInt(), int(Lv::oitLast));
    saveScreenshot(panel, QStringLiteral("overlaysettings_defaults"));

    int states = 0;
    CSlot counting = liveView->signalControlStateChanged().connect([&] { ++states; });
    // Ticking the box sends the switch once; the controller's answer ticks it again, which
    // sends nothing more.
    ASSERT_TRUE(xClick(ui->enableOverlay, QPoint(8, ui->enableOverlay->height() / 2)));
    ASSERT_TRUE(bench->waitFor([&] { return liveView->controlState(Lv::ctOverlayEnabled).pushed; }));
    EXPECT_TRUE(ui->enableOverlay->isChecked());
    EXPECT_EQ(states, 1);

    // One step of the slider by key from each start: the stored fraction is the step's, and
    // the slider stays where the user put it.
    struct Step
    {
        int from;
        const char* key;
        int to;
    };
    const Step steps[] = {{0, "Right", 1}, {28, "Right", 29}, {-99, "Left", -100}, {100, "Left", 99}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.from);
        liveView->setOverlayPosition(float(s.from) / 100.0f);
        ASSERT_EQ(ui->position->value(), s.from);
        ui->position->setFocus();
        ASSERT_TRUE(bench->waitFor([&] { return ui->position->hasFocus(); }));
        states = 0;
        ASSERT_TRUE(xKeys(ui->position, {QString::fromLatin1(s.key)}));
        ASSERT_TRUE(bench->waitFor([&] { return states > 0; }));
        EXPECT_EQ(ui->position->value(), s.to);
        EXPECT_FLOAT_EQ(storedPosition(), float(s.to) / 100.0f);
        EXPECT_EQ(states, 1);
    }
    // The transparency the same way.
    ui->transparency->setFocus();
    ASSERT_TRUE(bench->waitFor([&] { return ui->transparency->hasFocus(); }));
    ASSERT_TRUE(xKeys(ui->transparency, {QStringLiteral("Right")}));
    ASSERT_TRUE(bench->waitFor([&] { return ui->transparency->value() == 31; }));
    EXPECT_FLOAT_EQ(liveView->controlState(Lv::ctOverlayTransparency).value.toDouble(), double(0.31f));

    // "Last" sends nothing.
    states = 0;
    ASSERT_TRUE(xChooseComboItem(ui->cbSource, comboRowOfId(ui->cbSource, Lv::oitLast)));
    for (int i = 0; i < 5; ++i)
        bench->runtime->core->onUpdate();
    EXPECT_EQ(states, 0);
    saveScreenshot(panel, QStringLiteral("overlaysettings_changed"));
}

TEST_F(OverlayPanel, TwoPanelsFollowTheControllerAndAMissingOneLeavesThePanelUnbound)
{
    COverlaySettings* first = makePanel();
    COverlaySettings* second = makePanel();
    ASSERT_TRUE(settled(first, -100, 30));
    ASSERT_TRUE(settled(second, -100, 30));
    liveView->setOverlayTransparent(0.55f);
    EXPECT_EQ(first->form()->transparency->value(), 55);
    EXPECT_EQ(second->form()->transparency->value(), 55);
    liveView->setEnableOverlays(true);
    EXPECT_TRUE(first->form()->enableOverlay->isChecked());
    EXPECT_TRUE(second->form()->enableOverlay->isChecked());

    // Clear, add and select for other controls change nothing.
    const int count = first->form()->cbSource->count();
    first->clearItems(Lv::ctOverlayPosition);
    first->addItem(Lv::ctOverlayTransparency, CString("x"), 7);
    first->selectItem(Lv::ctOverlayEnabled, 1);
    EXPECT_EQ(first->form()->cbSource->count(), count);

    // No live-view controller: no binding, and a panel that does nothing.
    COverlaySettings unbound(nullptr, std::shared_ptr<CControllersRemote>());
    unbound.form()->position->setValue(40);
    EXPECT_FLOAT_EQ(liveView->controlState(Lv::ctOverlayPosition).value.toDouble(), -1.0);
}
