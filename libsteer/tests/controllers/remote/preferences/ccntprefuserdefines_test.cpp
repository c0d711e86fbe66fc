// The gesture settings: the actions offered per view, defaults shared with the gesture
// actions, the keys accept writes as Python reads them, a damaged file, and
// restore-defaults and cancel leaving the file alone.
#include "controllers/remote/preferences/ccntprefuserdefines.h"

#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <fstream>

using Page = CCntPrefUserDefines;

namespace {

class GesturePage : public ::testing::Test
{
protected:
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }
    std::vector<int> ids(Page::ControlType type) const { return qrtest::comboIds(page, type); }
    std::vector<std::string> lastShown() const { return {view.lines.end() - 5, view.lines.end()}; }

    PrivateSettings settings;
    Page page;
    qrtest::PageView<Page> view{page};
};

const std::vector<std::string> kDefaultsShown = {"current 0 1", "current 1 2", "current 2 0", "current 3 11",
                                                 "current 4 5"};
const std::map<std::string, std::string> kDefaultsStored = {
    {"Preferences/UserDefines/YTTap", "int:1"},
    {"Preferences/UserDefines/YTLongTap", "int:2"},
    {"Preferences/UserDefines/LiveViewTap", "int:0"},
    {"Preferences/UserDefines/LiveViewTap3Fingers", "int:11"},
    {"Preferences/UserDefines/LiveViewLongTap", "int:5"},
};

TEST_F(GesturePage, OffersEachViewItsActionsOnceAndShowsTheDefaults)
{
    page.updateUI();
    page.updateUI();
    EXPECT_EQ(ids(Page::ctYtTap), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 10}));
    EXPECT_EQ(ids(Page::ctYtLongTap), ids(Page::ctYtTap));
    EXPECT_EQ(ids(Page::ctLiveViewTap3Fingers), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}));
    EXPECT_EQ(page.comboboxItems(Page::ctLiveViewTap).front().text, CString("ALS_ZOOM"));
    EXPECT_EQ(view.count("add 2 "), 22u);
    EXPECT_EQ(lastShown(), kDefaultsShown);

    // Accept writes the values and shows them once more.
    view.lines.clear();
    page.onAccept();
    EXPECT_EQ(view.lines, kDefaultsShown);
    EXPECT_EQ(stored(), kDefaultsStored);
}

TEST_F(GesturePage, AcceptWritesTheChosenActions)
{
    page.updateUI();
    page.setCurrentItem(Page::ctYtTap, 10);
    page.setCurrentItem(Page::ctLiveViewTap3Fingers, 12);
    page.onAccept();
    std::map<std::string, std::string> expected = kDefaultsStored;
    expected["Preferences/UserDefines/YTTap"] = "int:10";
    expected["Preferences/UserDefines/LiveViewTap3Fingers"] = "int:12";
    EXPECT_EQ(stored(), expected);
    Page again;
    again.updateUI();
    EXPECT_EQ(again.controlState(Page::ctLiveViewTap3Fingers).currentItemId, 12);
}

TEST_F(GesturePage, DamagedFileLoadsWithDefaults)
{
    std::ofstream(qrtest::settingsFilePath()) << "[Preferences]\n"
                                                 "UserDefines\\YTTap=0\n"
                                                 "UserDefines\\YTLongTap=zoom\n"
                                                 "UserDefines\\LiveViewTap=-1\n"
                                                 "UserDefines\\LiveViewTap3Fingers=9\n"
                                                 "UserDefines\\LiveViewLongTap=4294967296\n";
    page.updateUI();
    EXPECT_EQ(lastShown(), kDefaultsShown);
}

TEST_F(GesturePage, RestoreDefaultsWritesNothingUntilAccepted)
{
    CSettings(false).setValue("Preferences/UserDefines/LiveViewTap", ZQVariant(6));
    page.updateUI();
    const std::map<std::string, std::string> before = stored();
    view.lines.clear();
    page.resetSettings();
    EXPECT_EQ(view.lines, kDefaultsShown);
    EXPECT_EQ(stored(), before);
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

} // namespace
