// The general page: its entry lists and the language list, what a stored (or damaged) file
// shows, the transparency's range, the language switch on accept, and the keys accept,
// restore-defaults and show-all-prompts write as Python reads them back.
#include "controllers/remote/preferences/ccntprefgeneral.h"

#include "common/ccolor.h"
#include "core/capplication.h"
#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <fstream>

using Page = CCntPrefGeneral;

namespace {

const char* const kBlue = "0;0;1;1";

class GeneralPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The page's view selects what the controller tells it, as a combo box does.
        echo = page.signalSetCurrentItem().connect([this](Page::ControlType t, int id) {
            if (t == Page::ctLanguage && id >= 0)
                page.setCurrentItem(t, id);
        });
        view.watchNumber(page.signalNumericValueChanged(), "numeric");
    }

    // Two translations whose names sort the other way round than their files are listed.
    void addTranslations()
    {
        const std::string folder = settings.home().makeFolder("translations");
        settings.home().write("translations/a.lng", "languageid=Zulu\nALS_HELLO=Sawubona\n");
        settings.home().write("translations/b.lng", "languageid=Basque\nALS_HELLO=Kaixo\n");
        ASSERT_EQ(cApp()->setTranslationsFolderPath(CString(folder)), 0);
        ASSERT_EQ(cApp()->translations().size(), 2u);
    }
    // The position in translations() of the language named `name`.
    int indexOf(const char* name) const
    {
        const std::vector<CApplication::Translation>& all = cApp()->translations();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].name == CString(name))
                return int(i);
        return -1;
    }
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }

    PrivateSettings settings;
    Page page;
    qrtest::PageView<Page> view{page};
    CSlot echo;
};

TEST_F(GeneralPage, ListsTheOsDefaultFirstThenLanguagesByNameAndSelectsTheStoredOne)
{
    addTranslations();
    CSettings(false).setValue("Language", ZQVariant(CString("zulu")));
    page.updateUI();
    const int zulu = indexOf("Zulu");
    const int basque = indexOf("Basque");
    EXPECT_EQ(page.comboboxItems(Page::ctLanguage),
              (std::vector<CController::ComboboxItem>{
                  {2, CString("CC_LANG_OS_DEFAULT")}, {basque, CString("Basque")}, {zulu, CString("Zulu")}}));
    EXPECT_EQ(page.controlState(Page::ctLanguage).currentItemId, zulu);

    // Letter case counts: "ZULU" is no stored language, nothing is selected.
    CSettings(false).setValue("Language", ZQVariant(CString("ZULU")));
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctLanguage).currentItemId, -1);
    page.onAccept();
    EXPECT_EQ(stored().at("Language"), "text:ZULU");
}

TEST_F(GeneralPage, WithoutTranslationsOnlyTheOsDefaultIsListed)
{
    page.updateUI();
    EXPECT_EQ(page.comboboxItems(Page::ctLanguage), (std::vector<CController::ComboboxItem>{{0, CString("CC_LANG_OS_DEFAULT")}}));
    // The stored "default" (or a missing key) selects it.
    EXPECT_EQ(page.controlState(Page::ctLanguage).currentItemId, 0);
}

TEST_F(GeneralPage, AcceptSwitchesTheLanguageOnlyWhenItChanged)
{
    addTranslations();
    int changes = 0;
    CSlot counter = cApp()->signalLanguageChanged().connect([&changes]() { ++changes; });
    page.updateUI();
    page.onAccept();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(stored().count("Language"), 0u);

    page.setCurrentItem(Page::ctLanguage, indexOf("Basque"));
    page.onAccept();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored().at("Language"), "text:basque");
    EXPECT_EQ(cApp()->currentLanguage(), CString("Basque"));

    // An index beyond the list or below -1 leaves the language alone.
    for (int index : {3, -7}) {
        page.setCurrentItem(Page::ctLanguage, index);
        page.onAccept();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored().at("Language"), "text:basque");
}

TEST_F(GeneralPage, ListsEntriesWithTheirUnits)
{
    page.updateUI();
    const std::vector<CController::ComboboxItem>& pauses = page.comboboxItems(Page::ctPreviewPause);
    ASSERT_EQ(pauses.size(), 11u);
    EXPECT_EQ(pauses.back(), CController::ComboboxItem(99, CString("99 CC_second_s")));
    EXPECT_EQ(page.comboboxItems(Page::ctReviewTime).front(), CController::ComboboxItem(0, CString("ALS_DISABLED")));
    EXPECT_EQ(page.comboboxItems(Page::ctBackColor).front(), CController::ComboboxItem(18, CString("18 %")));
    EXPECT_EQ(page.comboboxItems(Page::ctLiveViewDisplay).back(), CController::ComboboxItem(1, CString("CC_LiveView_item2")));
    EXPECT_EQ(page.comboboxItems(Page::ctDFColor).size(), 12u);
    EXPECT_EQ(page.comboboxItems(Page::ctDFColor)[8].text, CColorf::blue().toString());
    EXPECT_TRUE(page.comboboxItems(Page::ctHistoTransparency).empty());
    EXPECT_EQ(view.count("clear 0"), 0u);
    EXPECT_EQ(view.count("clear 15"), 1u);
}

TEST_F(GeneralPage, AcceptWritesEveryKeyWithItsSpellingAndType)
{
    {
        CSettings store(false);
        store.setValue("Preferences/General/PreviewPause", ZQVariant(7));
        store.setValue("Preferences/General/DFColor", ZQVariant(CString("1;0;1;1")));
        store.setValue("Preferences/General/FlipVertically", ZQVariant(true));
    }
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctPreviewPause).currentItemId, 7);
    EXPECT_EQ(page.controlState(Page::ctDFColor).currentItemId, 10);
    page.setCurrentItem(Page::ctGrid, 3);
    EXPECT_TRUE(page.setCurrentNumericValue(Page::ctHistoTransparency, 100));
    page.onAccept();
    const std::map<std::string, std::string> expected = {
        {"Preferences/General/HistoTransparency", "int:100"},
        {"Preferences/General/PreviewPause", "int:7"},
        {"Preferences/General/ReviewTime", "int:4"},
        {"Preferences/General/LiveViewDisplay", "int:1"},
        {"Preferences/General/LiveViewRotation", "int:1"},
        {"Preferences/General/FlipHorizontally", "int:0"},
        {"Preferences/General/FlipVertically", "int:1"},
        {"Preferences/General/BackColor", "int:18"},
        {"Preferences/General/DFSensitivity", "int:1"},
        {"Preferences/General/DFColor", "text:1;0;1;1"},
        {"Preferences/General/Grid", "int:3"},
        {"Preferences/General/LiveViewAveraging", "int:0"},
        {"Preferences/General/StartLvOnStartup", "int:1"},
        {"Preferences/General/Orientation", "int:1"},
        {"Preferences/General/LvBrightnessBoost", "int:0"},
    };
    EXPECT_EQ(stored(), expected);
}

TEST_F(GeneralPage, TransparencyOutsideItsRangeIsRefusedWithTheNearestLimitShown)
{
    page.updateUI();
    view.lines.clear();
    EXPECT_FALSE(page.setCurrentNumericValue(Page::ctHistoTransparency, 150));
    EXPECT_FALSE(page.setCurrentNumericValue(Page::ctHistoTransparency, -3));
    EXPECT_EQ(view.lines, (std::vector<std::string>{"numeric 0 100", "numeric 0 0"}));
    EXPECT_EQ(page.controlState(Page::ctHistoTransparency).currentItemId, 90);
    EXPECT_TRUE(page.setCurrentNumericValue(Page::ctGrid, 2));
    EXPECT_EQ(page.controlState(Page::ctGrid).currentItemId, 2);
}

TEST_F(GeneralPage, DamagedFileLoadsWithDefaultsAndIsMendedWhereThePageMustStoreAValue)
{
    std::ofstream(qrtest::settingsFilePath()) << "[Preferences]\n"
                                                 "General\\HistoTransparency=250\n"
                                                 "General\\PreviewPause=30\n"
                                                 "General\\ReviewTime=soon\n"
                                                 "General\\LiveViewDisplay=3\n"
                                                 "General\\FlipHorizontally=maybe\n"
                                                 "General\\DFColor=0.3;0.3;0.3;1\n"
                                                 "General\\Grid=-2\n";
    page.updateUI();
    EXPECT_EQ(page.controlState(Page::ctHistoTransparency).currentItemId, 100);
    EXPECT_EQ(page.controlState(Page::ctPreviewPause).currentItemId, 5);
    EXPECT_EQ(page.controlState(Page::ctReviewTime).currentItemId, 4);
    EXPECT_EQ(page.controlState(Page::ctFlipHorizontally).currentItemId, 0);
    EXPECT_EQ(page.controlState(Page::ctDFColor).currentItemId, 8);
    EXPECT_EQ(page.controlState(Page::ctGrid).currentItemId, 0);
    // The retired display mode is replaced at once, even if the dialog is cancelled.
    EXPECT_EQ(stored().at("Preferences/General/LiveViewDisplay"), "int:1");

    // An empty colour is stored as blue at once.
    CSettings(false).setValue("Preferences/General/DFColor", ZQVariant(CString()));
    page.updateUI();
    EXPECT_EQ(stored().at("Preferences/General/DFColor"), std::string("text:") + kBlue);
}

TEST_F(GeneralPage, RestoreDefaultsWritesNothingUntilAcceptedAndShowAllPromptsWritesAtOnce)
{
    addTranslations();
    {
        CSettings store(false);
        store.setValue("Language", ZQVariant(CString("zulu")));
        store.setValue("Preferences/General/BackColor", ZQVariant(50));
        store.setValue("Preferences/General/HistoTransparency", ZQVariant(40));
    }
    page.updateUI();
    const std::map<std::string, std::string> before = stored();
    page.resetSettings();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(view.count("numeric 0 90"), 1u);
    EXPECT_EQ(view.lines.back(), "current 15 0");

    page.onAccept();
    std::map<std::string, std::string> keys = stored();
    EXPECT_EQ(keys.at("Preferences/General/BackColor"), "int:18");
    EXPECT_EQ(keys.at("Preferences/General/HistoTransparency"), "int:90");
    EXPECT_EQ(keys.at("Preferences/General/DFColor"), std::string("text:") + kBlue);
    EXPECT_EQ(keys.at("Language"), "text:default");

    page.showAllPrompts();
    keys = stored();
    EXPECT_EQ(keys.at("General/PromptOpenInZendrel"), "bool:true");
    EXPECT_EQ(keys.at("Preferences/General/AutoBugReport"), "bool:false");
}

} // namespace
