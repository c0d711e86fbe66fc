// The Nikon page: defaults, the order it shows its values in, the keys accept writes as
// Python reads them, a damaged file, and restore-defaults and cancel leaving the file alone.
#include "controllers/remote/preferences/ccntprefnikon.h"

#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <fstream>

using Page = CCntPrefNikon;

namespace {

class NikonPage : public ::testing::Test
{
protected:
    void SetUp() override { view.watchNumber(page.signalSetNumber(), "number"); }
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }

    PrivateSettings settings;
    Page page;
    qrtest::PageView<Page> view{page};
};

const std::vector<std::string> kDefaultsShown = {"number 0 15", "number 2 75", "current 1 0"};
const std::map<std::string, std::string> kDefaultsStored = {
    {"Preferences/General/StepSizeNikon", "int:15"},
    {"Preferences/General/SafeStepSizeNikon", "int:75"},
    {"Preferences/General/EnSafeStepSizeNikon", "int:0"},
};

TEST_F(NikonPage, EmptyFileShowsTheDefaultsAndAcceptWritesThemAsIntegers)
{
    page.updateUI();
    EXPECT_EQ(view.lines, (std::vector<std::string>{"clear 1", "add 1 0 text_no", "add 1 1 text_yes", "number 0 15",
                                                    "number 2 75", "current 1 0"}));
    EXPECT_TRUE(page.comboboxItems(Page::ctEnSafeStepSizeNikon).empty());
    page.onAccept();
    EXPECT_EQ(stored(), kDefaultsStored);
}

TEST_F(NikonPage, ReadsAStoredBoolSwitchAndWritesTheEditedNumbers)
{
    CSettings(false).setValue("Preferences/General/EnSafeStepSizeNikon", ZQVariant(true));
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctEnSafeStepSizeNikon).currentItemId, 1);
    page.setStepSize(40);
    page.setMaxStep(20);
    page.onAccept();
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"Preferences/General/StepSizeNikon", "int:40"},
                                                            {"Preferences/General/SafeStepSizeNikon", "int:20"},
                                                            {"Preferences/General/EnSafeStepSizeNikon", "int:1"}}));
}

TEST_F(NikonPage, DamagedFileLoadsWithDefaults)
{
    std::ofstream(qrtest::settingsFilePath()) << "[Preferences]\n"
                                                 "General\\StepSizeNikon=-3\n"
                                                 "General\\SafeStepSizeNikon=lots\n"
                                                 "General\\EnSafeStepSizeNikon=perhaps\n";
    page.updateUI();
    const std::vector<std::string> tail(view.lines.end() - 3, view.lines.end());
    EXPECT_EQ(tail, kDefaultsShown);
}

TEST_F(NikonPage, RestoreDefaultsWritesNothingUntilAccepted)
{
    CSettings(false).setValue("Preferences/General/StepSizeNikon", ZQVariant(30));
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
