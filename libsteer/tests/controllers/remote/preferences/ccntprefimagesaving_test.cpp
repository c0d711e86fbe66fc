// The image-saving page: what it shows from the settings (and from a damaged file), the live
// name examples, what accept stores as Qt and Python read it back, and what cancel and
// restore-defaults leave alone.
#include "controllers/remote/preferences/ccntprefimagesaving.h"

#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "utilities/ccorefiles.h"
#include "utilities/cnaming.h"

#include "support/cntcorefixture.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using Page = CCntPrefImageSaving;

namespace {

time_t g_now = 0;
time_t fixedClock()
{
    return g_now;
}

// The image-saving page's view: texts and the interval number too.
struct ViewLog : qrtest::PageView<Page>
{
    explicit ViewLog(Page& page) : PageView(page)
    {
        watchText(page.signalSetText());
        watchNumber(page.signalSetNumber(), "number");
    }
};

// The pending values of a page that found none of its keys.
void expectDefaultChoices(const Page& page)
{
    const std::vector<std::pair<Page::ControlType, int>> defaults = {
        {Page::ctAutoCreateNewStack, 1}, {Page::ctJpegDestination, 0}, {Page::ctRawDestination, 0},
        {Page::ctMovieDestination, 2},   {Page::ctGeoTaggingMode, 0},  {Page::ctGeoTaggingUpdateInterval, 10}};
    for (const auto& [type, value] : defaults)
        EXPECT_EQ(page.controlState(type).currentItemId, value) << type;
}

class ImageSavingPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        g_now = ::time(nullptr);
        CNaming::setTimeSource(&fixedClock);
        dialogSlot = CMessageShower::instance().signalShowDialog.connect(
            [this](CMessageShower::Dialog dialog) { dialogs.push_back(dialog); });
    }
    void TearDown() override { CNaming::setTimeSource(nullptr); }

    void writeIni(const std::string& body) const
    {
        std::ofstream(qrtest::settingsFilePath()) << body;
    }
    std::map<std::string, std::string> stored() const { return qrtest::iniAsPython(qrtest::settingsFilePath()); }

    PrivateSettings settings;
    Page page;
    ViewLog view{page};
    std::vector<CMessageShower::Dialog> dialogs;
    CSlot dialogSlot;
};

TEST_F(ImageSavingPage, ShowsDefaultsForAnEmptyFileAndFillsEachComboOnceEvenWhenUpdatedTwice)
{
    page.updateUI();
    page.updateUI();
    EXPECT_EQ(view.count("clear 9"), 2u);
    EXPECT_EQ(page.comboboxItems(Page::ctJpegDestination),
              (std::vector<CController::ComboboxItem>{{0, CString("CC_DownloadImage_Item1")},
                                                      {1, CString("CC_DownloadImage_Item2")},
                                                      {2, CString("CC_DownloadImage_Item0")}}));
    EXPECT_EQ(page.comboboxItems(Page::ctAutoCreateNewStack).size(), 2u);
    EXPECT_EQ(page.comboboxItems(Page::ctGeoTaggingMode).back().text, CString("CC_Geotagging_XMP_Sidecar"));
    expectDefaultChoices(page);
    EXPECT_EQ(view.texts[Page::ctFileNameTemplate], "img_[counter]");
    EXPECT_EQ(view.texts[Page::ctFolderNameTemplate], "[year4].[month].[day]_[counter]");
    // Without a controller set an empty stored folder stays empty.
    EXPECT_EQ(view.texts[Page::ctParentFolder], "");
    // The current choices come last, for 8 to 12 in rising order.
    const std::vector<std::string> tail(view.lines.end() - 5, view.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"current 8 1", "current 9 0", "current 10 0", "current 11 2", "current 12 0"}));
}

TEST_F(ImageSavingPage, ExamplesExpandTodaysDateAsTheSystemGivesItAndLeaveTheCountersAlone)
{
    {
        CSettings store(false);
        store.setValue("Preferences/General/FolderNaming/CounterValue", ZQVariant(7));
        store.setValue("Preferences/General/FileNaming/CounterValue", ZQVariant(41));
    }
    page.updateUI();
    const std::string day = qrtest::dateOf(g_now, "%Y.%m.%d");
    const std::string folderExample = view.texts[Page::ctFolderNameExample];
    EXPECT_EQ(folderExample.rfind("ALS_EXAMPLE: " + day + "_", 0), 0u) << folderExample;
    EXPECT_EQ(view.texts[Page::ctFileNameExample].rfind("ALS_EXAMPLE: img_", 0), 0u);

    // Editing the file template redraws its example only; the parent folder redraws nothing.
    view.lines.clear();
    page.stringChanged(Page::ctFileNameTemplate, CString("[year4].[month].[day]-[name_from_camera]"));
    EXPECT_EQ(view.lines, (std::vector<std::string>{"text 4"}));
    EXPECT_EQ(view.texts[Page::ctFileNameExample], "ALS_EXAMPLE: " + day + "-IMG_1045");
    view.lines.clear();
    page.stringChanged(Page::ctParentFolder, CString("/elsewhere"));
    EXPECT_TRUE(view.lines.empty());

    const std::map<std::string, std::string> keys = stored();
    EXPECT_EQ(keys.at("Preferences/General/FolderNaming/CounterValue"), "int:7");
    EXPECT_EQ(keys.at("Preferences/General/FileNaming/CounterValue"), "int:41");
}

TEST_F(ImageSavingPage, AcceptWritesEveryKeyWithItsSpellingAndType)
{
    page.updateUI();
    page.stringChanged(Page::ctParentFolder, CString("/data/stacks"));
    page.stringChanged(Page::ctFileNameTemplate, CString("shot_[file_counter]"));
    page.stringChanged(Page::ctFolderNameTemplate, CString("[year4]_[counter]"));
    page.setCurrentItem(Page::ctAutoCreateNewStack, 0);
    page.setCurrentItem(Page::ctJpegDestination, 1);
    page.setCurrentItem(Page::ctRawDestination, 2);
    page.setCurrentItem(Page::ctMovieDestination, 0);
    page.setCurrentItem(Page::ctGeoTaggingMode, 2);
    page.numberChanged(Page::ctGeoTaggingUpdateInterval, 30);
    page.onAccept();

    const std::map<std::string, std::string> expected = {
        {"Preferences/General/ParentFolder", "text:/data/stacks"},
        {"Preferences/General/FileNaming/Value", "text:shot_[file_counter]"},
        {"Preferences/General/FolderNaming/Value", "text:[year4]_[counter]"},
        {"Preferences/General/AutoCreateNewStack", "bool:false"},
        {"Preferences/ImageSaving/JpegImagesDestiantion", "int:1"},
        {"Preferences/ImageSaving/RawImagesDestiantion", "int:2"},
        {"Preferences/ImageSaving/MoviesDestiantion", "int:0"},
        {"Preferences/ImageSaving/GeoTaggingMode", "int:2"},
        {"Preferences/ImageSaving/GeoTaggingUpdateInterval", "int:30"},
    };
    EXPECT_EQ(stored(), expected);
    // A template with a counter needs no warning.
    EXPECT_TRUE(dialogs.empty());

    // Qt reads the same values back into a fresh page.
    Page again;
    ViewLog againView(again);
    again.updateUI();
    EXPECT_EQ(again.controlState(Page::ctAutoCreateNewStack).currentItemId, 0);
    EXPECT_EQ(again.controlState(Page::ctRawDestination).currentItemId, 2);
    EXPECT_EQ(again.controlState(Page::ctGeoTaggingUpdateInterval).currentItemId, 30);
    EXPECT_EQ(againView.texts[Page::ctFileNameTemplate], "shot_[file_counter]");
}

TEST_F(ImageSavingPage, EmptyTemplatesAreRefusedAndTemplatesThatRepeatNamesWarn)
{
    {
        CSettings store(false);
        store.setValue("Preferences/General/FileNaming/Value", ZQVariant(CString("keep_[counter]")));
    }
    page.updateUI();
    page.stringChanged(Page::ctFileNameTemplate, CString());
    page.stringChanged(Page::ctFolderNameTemplate, CString());
    page.onAccept();
    std::map<std::string, std::string> keys = stored();
    EXPECT_EQ(keys.at("Preferences/General/FileNaming/Value"), "text:keep_[counter]");
    EXPECT_EQ(keys.count("Preferences/General/FolderNaming/Value"), 0u);
    EXPECT_TRUE(dialogs.empty());

    page.stringChanged(Page::ctFileNameTemplate, CString("[year4]-[month]"));
    page.onAccept();
    EXPECT_EQ(stored().at("Preferences/General/FileNaming/Value"), "text:[year4]-[month]");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].type, CMessageShower::mtWarning);
    EXPECT_TRUE(dialogs[0].title.isEmpty());
    EXPECT_EQ(dialogs[0].text.toStdString().rfind("CC_Images_May_be_Overwritten", 0), 0u);
}

TEST_F(ImageSavingPage, DamagedFileLoadsWithDefaults)
{
    writeIni("[Preferences]\n"
             "General\\AutoCreateNewStack=perhaps\n"
             "ImageSaving\\JpegImagesDestiantion=7\n"
             "ImageSaving\\RawImagesDestiantion=-1\n"
             "ImageSaving\\MoviesDestiantion=movie\n"
             "ImageSaving\\GeoTaggingMode=99999999999999999999\n"
             "ImageSaving\\GeoTaggingUpdateInterval=-5\n"
             "General\\FileNaming\\Value=a, b\n");
    page.updateUI();
    expectDefaultChoices(page);
    // A list (an unquoted comma) is no template.
    EXPECT_EQ(view.texts[Page::ctFileNameTemplate], "img_[counter]");
}

TEST_F(ImageSavingPage, CancelWritesNothingAndRestoreDefaultsOnlyTakesEffectOnAccept)
{
    {
        CSettings store(false);
        store.setValue("Preferences/ImageSaving/MoviesDestiantion", ZQVariant(0));
        store.setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(1));
        store.setValue("Preferences/General/AutoCreateNewStack", ZQVariant(false));
    }
    const std::map<std::string, std::string> before = stored();
    page.updateUI();
    page.setCurrentItem(Page::ctJpegDestination, 2);
    page.resetSettings();
    // The dialog is cancelled: nothing is called, the file stays as it was.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(view.lines.back(), "number 13 10");
    EXPECT_EQ(page.controlState(Page::ctAutoCreateNewStack).currentItemId, 1);

    page.updateUI();
    page.resetSettings();
    page.onAccept();
    const std::map<std::string, std::string> keys = stored();
    EXPECT_EQ(keys.at("Preferences/ImageSaving/MoviesDestiantion"), "int:2");
    EXPECT_EQ(keys.at("Preferences/ImageSaving/GeoTaggingMode"), "int:0");
    EXPECT_EQ(keys.at("Preferences/General/AutoCreateNewStack"), "bool:true");
    EXPECT_EQ(keys.at("Preferences/General/FolderNaming/Value"), "text:[year4].[month].[day]_[counter]");
}

TEST_F(ImageSavingPage, ResetCountersStoresZerosAtOnceAndOtherControlsTakeNoTextOrNumber)
{
    {
        CSettings store(false);
        store.setValue("Preferences/General/FolderNaming/CounterValue", ZQVariant(7));
        store.setValue("Preferences/General/FileNaming/CounterValue", ZQVariant(41));
    }
    page.updateUI();
    page.resetCounters();
    std::map<std::string, std::string> keys = stored();
    EXPECT_EQ(keys.at("Preferences/General/FolderNaming/CounterValue"), "int:0");
    EXPECT_EQ(keys.at("Preferences/General/FileNaming/CounterValue"), "int:0");

    CapturedLog log;
    page.numberChanged(Page::ctJpegDestination, 5);
    page.stringChanged(Page::ctFileNameExample, CString("x"));
    EXPECT_EQ(page.controlState(Page::ctJpegDestination).currentItemId, 0);
    EXPECT_TRUE(log.contains("numberChanged"));
    EXPECT_TRUE(log.contains("stringChanged"));
    EXPECT_FALSE(page.templatesWithDescription().empty());
}

TEST(ImageSavingPageInRootSet, UsesTheSetsStackFolderServiceForTheParentFolder)
{
    qrtest::CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<Page> page = root->prefImageSaving();
    ASSERT_TRUE(page);
    ViewLog view(*page);
    const std::shared_ptr<CCoreFiles> files = root->coreFiles();
    ASSERT_TRUE(files);
    const std::string original = files->originalParentFolder().toStdString();

    // An empty stored folder reads as missing: the service's folder is shown.
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString()));
    page->updateUI();
    EXPECT_EQ(view.texts[Page::ctParentFolder], files->parentFolder().toStdString());

    const std::string chosen = runtime.settings.home().makeFolder("chosen");
    page->stringChanged(Page::ctParentFolder, CString(chosen));
    page->onAccept();
    EXPECT_EQ(page->baseFolder().toStdString(), chosen);
    EXPECT_EQ(page->fileNameTemplate(), CString("img_[counter]"));
    EXPECT_EQ(page->folderNameTemplate(), CString("[year4].[month].[day]_[counter]"));

    page->resetSettings();
    EXPECT_EQ(view.texts[Page::ctParentFolder], original);
    // The stored folder stays until the next accept.
    EXPECT_EQ(page->baseFolder().toStdString(), chosen);
}

} // namespace
