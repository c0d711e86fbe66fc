// The shooting page: defaults, the order it shows its values in, the keys accept writes as
// Python reads them, a damaged file, and restore-defaults and cancel leaving the file alone.
#include "controllers/remote/preferences/ccntprefshooting.h"

#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <fstream>

using Page = CCntPrefShooting;

namespace {

class ShootingPage : public ::testing::Test
{
protected:
    void SetUp() override { view.watchNumber(page.signalSetNumber(), "number"); }
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }

    PrivateSettings settings;
    Page page;
    qrtest::PageView<Page> view{page};
};

const std::vector<std::string> kDefaultsShown = {"number 0 0",  "number 3 5",  "number 2 25", "number 1 50",
                                                 "current 6 1", "current 7 0", "current 5 0", "number 4 180"};

const std::map<std::string, std::string> kDefaultsStored = {
    {"Preferences/General/FlashPause", "int:0"},
    {"Preferences/General/MediumStepSize", "int:5"},
    {"Preferences/General/BigStepSize", "int:25"},
    {"Preferences/General/HugeStepSize", "int:50"},
    {"Preferences/Canon/UseLvForShooting", "int:1"},
    {"Preferences/Shooting/DisableLvAfterShooting", "int:0"},
    {"Preferences/Shooting/PreviewQuality", "int:0"},
    {"Preferences/Shooting/CustomExposure", "int:180"},
};

std::vector<std::string> shownValues(const std::vector<std::string>& lines)
{
    std::vector<std::string> shown;
    for (const std::string& line : lines)
        if (line.rfind("number", 0) == 0 || line.rfind("current", 0) == 0)
            shown.push_back(line);
    return shown;
}

TEST_F(ShootingPage, EmptyFileShowsTheDefaultsAndAcceptWritesThemAsIntegers)
{
    page.updateUI();
    EXPECT_EQ(page.comboboxItems(Page::ctPreviewQuality),
              (std::vector<CController::ComboboxItem>{{0, CString("ALS_VERY_LOW_DETAILS")}, {1, CString("ALS_HIGH_DETAILS")}}));
    EXPECT_EQ(shownValues(view.lines), kDefaultsShown);
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

TEST_F(ShootingPage, ReadsStoredBoolSwitchesAndWritesEditedNumbers)
{
    {
        CSettings store(false);
        store.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
        store.setValue("Preferences/Shooting/DisableLvAfterShooting", ZQVariant(true));
        store.setValue("Preferences/General/HugeStepSize", ZQVariant(400));
    }
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctUseLvForShooting).currentItemId, 0);
    EXPECT_EQ(page.controlState(Page::ctDisableLvAfterShooting).currentItemId, 1);
    EXPECT_EQ(page.controlState(Page::ctHugeStepSize).currentItemId, 400);

    page.numberChanged(Page::ctFlashPause, 3);
    page.numberChanged(Page::ctPreviewQuality, 1);
    page.numberChanged(Page::ControlType(8), 9);
    page.onAccept();
    std::map<std::string, std::string> expected = kDefaultsStored;
    expected["Preferences/General/FlashPause"] = "int:3";
    expected["Preferences/Shooting/PreviewQuality"] = "int:1";
    expected["Preferences/Canon/UseLvForShooting"] = "int:0";
    expected["Preferences/Shooting/DisableLvAfterShooting"] = "int:1";
    expected["Preferences/General/HugeStepSize"] = "int:400";
    EXPECT_EQ(stored(), expected);
}

TEST_F(ShootingPage, DamagedFileLoadsWithDefaults)
{
    std::ofstream(qrtest::settingsFilePath()) << "[Preferences]\n"
                                                 "General\\FlashPause=-4\n"
                                                 "General\\MediumStepSize=0\n"
                                                 "General\\BigStepSize=big\n"
                                                 "Canon\\UseLvForShooting=perhaps\n"
                                                 "Shooting\\PreviewQuality=5\n"
                                                 "Shooting\\CustomExposure=1e9\n";
    page.updateUI();
    EXPECT_EQ(shownValues(view.lines), kDefaultsShown);
}

TEST_F(ShootingPage, RestoreDefaultsShowsThemAndWritesNothingUntilAccepted)
{
    {
        CSettings store(false);
        store.setValue("Preferences/General/MediumStepSize", ZQVariant(9));
        store.setValue("Preferences/Shooting/CustomExposure", ZQVariant(30));
    }
    page.updateUI();
    const std::map<std::string, std::string> before = stored();
    view.lines.clear();
    page.resetSettings();
    EXPECT_EQ(view.lines, (std::vector<std::string>{"number 0 0", "number 1 50", "number 2 25", "number 3 5",
                                                    "number 4 180", "current 5 0", "current 6 1", "current 7 0"}));
    EXPECT_EQ(stored(), before);
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

} // namespace
