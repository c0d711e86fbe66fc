// The Canon page: its computed entry lists, defaults, the keys accept writes as Python reads
// them, a damaged file, and restore-defaults and cancel leaving the file alone.
#include "controllers/remote/preferences/ccntprefcanon.h"

#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <fstream>

using Page = CCntPrefCanon;

namespace {

class CanonPage : public ::testing::Test
{
protected:
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }
    std::vector<int> ids(Page::ControlType type) const { return qrtest::comboIds(page, type); }

    PrivateSettings settings;
    Page page;
    qrtest::PageView<Page> view{page};
};

const std::map<std::string, std::string> kDefaultsStored = {
    {"Preferences/General/StepSize", "int:1"},
    {"Preferences/General/FocusStepPause", "int:200"},
    {"Preferences/General/AutoFocusPause", "int:3"},
    {"Preferences/Canon/MirrorLockUpPause", "int:1000"},
    {"Preferences/Canon/LvKeepLCDOn", "int:0"},
};

TEST_F(CanonPage, ListsItsPausesAndShowsEachDefaultRightAfterItsList)
{
    page.updateUI();
    EXPECT_EQ(ids(Page::ctFocusStepPause), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 140, 160, 180,
                                                             200, 300, 400, 500, 600, 700, 800, 900, 1000}));
    EXPECT_EQ(page.comboboxItems(Page::ctFocusStepPause).front().text, CString("10 CC_msecond"));
    EXPECT_EQ(ids(Page::ctAutoFocusPause).size(), 10u);
    const std::vector<CController::ComboboxItem>& mirror = page.comboboxItems(Page::ctMirrorLockUpPause);
    ASSERT_EQ(mirror.size(), 9u);
    EXPECT_EQ(mirror[0], CController::ComboboxItem(500, CString("500 CC_msecond")));
    EXPECT_EQ(mirror[1], CController::ComboboxItem(1000, CString("1 CC_second_s")));
    EXPECT_EQ(mirror[7], CController::ComboboxItem(15000, CString("15 CC_second_s")));
    EXPECT_EQ(page.comboboxItems(Page::ctStepSize)[1].text, CString("ALS_LARGE"));
    // The current entries come after all lists are filled, in control order.
    const std::vector<std::string> tail(view.lines.end() - 5, view.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"current 0 1", "current 1 200", "current 2 3", "current 3 1000",
                                              "current 4 0"}));
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

TEST_F(CanonPage, AcceptWritesTheChosenValues)
{
    CSettings(false).setValue("Preferences/General/FocusStepPause", ZQVariant(90));
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctFocusStepPause).currentItemId, 90);
    page.setCurrentItem(Page::ctMirrorLockUpPause, 20000);
    page.setCurrentItem(Page::ctLvKeepLCDOn, 1);
    page.onAccept();
    std::map<std::string, std::string> expected = kDefaultsStored;
    expected["Preferences/General/FocusStepPause"] = "int:90";
    expected["Preferences/Canon/MirrorLockUpPause"] = "int:20000";
    expected["Preferences/Canon/LvKeepLCDOn"] = "int:1";
    EXPECT_EQ(stored(), expected);
}

TEST_F(CanonPage, DamagedFileLoadsWithDefaults)
{
    std::ofstream(qrtest::settingsFilePath()) << "[Preferences]\n"
                                                 "General\\StepSize=7\n"
                                                 "General\\FocusStepPause=250\n"
                                                 "General\\AutoFocusPause=three\n"
                                                 "Canon\\MirrorLockUpPause=\n"
                                                 "Canon\\LvKeepLCDOn=2\n";
    page.updateUI();
    for (const auto& [type, value] : std::vector<std::pair<Page::ControlType, int>>{
             {Page::ctStepSize, 1}, {Page::ctFocusStepPause, 200}, {Page::ctAutoFocusPause, 3},
             {Page::ctMirrorLockUpPause, 1000}, {Page::ctLvKeepLCDOn, 0}})
        EXPECT_EQ(page.controlState(type).currentItemId, value) << type;
}

TEST_F(CanonPage, RestoreDefaultsWritesNothingUntilAccepted)
{
    CSettings(false).setValue("Preferences/General/StepSize", ZQVariant(0));
    page.updateUI();
    const std::map<std::string, std::string> before = stored();
    view.lines.clear();
    page.resetSettings();
    EXPECT_EQ(view.lines, (std::vector<std::string>{"current 0 1", "current 1 200", "current 2 3", "current 3 1000",
                                                    "current 4 0"}));
    EXPECT_EQ(stored(), before);
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

} // namespace
