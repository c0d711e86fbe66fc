#include "controllers/remote/preferences/ccntprefimagesaving.h"

#include "controllers/ccontrollersbase.h"
#include "controllers/remote/preferences/cprefpage.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "cptpdatasets.h"
#include "utilities/ccorefiles.h"
#include "utilities/cnaming.h"

namespace {

constexpr const char* kSource = "src/controllers/remote/preferences/ccntprefimagesaving";

constexpr const char* kParentFolder = "Preferences/General/ParentFolder";
constexpr const char* kFileTemplate = "Preferences/General/FileNaming/Value";
constexpr const char* kFolderTemplate = "Preferences/General/FolderNaming/Value";
constexpr const char* kAutoCreateNewStack = "Preferences/General/AutoCreateNewStack";
constexpr const char* kGeoTaggingMode = "Preferences/ImageSaving/GeoTaggingMode";
constexpr const char* kGeoTaggingInterval = "Preferences/ImageSaving/GeoTaggingUpdateInterval";
// The spelling of the three destination keys is what stored files and the download logic use.
constexpr const char* kJpegDestination = "Preferences/ImageSaving/JpegImagesDestiantion";
constexpr const char* kRawDestination = "Preferences/ImageSaving/RawImagesDestiantion";
constexpr const char* kMovieDestination = "Preferences/ImageSaving/MoviesDestiantion";
constexpr const char* kFileCounter = "Preferences/General/FileNaming/CounterValue";
constexpr const char* kFolderCounter = "Preferences/General/FolderNaming/CounterValue";

constexpr const char* kDefaultFileTemplate = "img_[counter]";
constexpr const char* kDefaultFolderTemplate = "[year4].[month].[day]_[counter]";
constexpr int32_t kDefaultInterval = 10;
// Movies stay on the camera unless asked otherwise; JPEG and RAW files are downloaded.
constexpr int32_t kDefaultJpegDestination = 0;
constexpr int32_t kDefaultRawDestination = 0;
constexpr int32_t kDefaultMovieDestination = 2;

} // namespace

class CCntPrefImageSavingPrivate : public CPrefPagePrivate<CCntPrefImageSaving::ControlType>
{
public:
    using Type = CCntPrefImageSaving::ControlType;

    CSignal<Type, CString> m_signalSetText;
    CSignal<Type, int> m_signalSetNumber;

    void updateUI();
    void onAccept();
    void resetSettings();
    void stringChanged(Type type, const CString& text);
    void numberChanged(Type type, int number);
    std::shared_ptr<CCoreFiles> coreFiles() const
    {
        const std::shared_ptr<CControllersBase> set = controllers();
        return set ? set->coreFiles() : nullptr;
    }

private:
    void fillControls();
    void updateFileExample();
    void updateFolderExample();
    void showExample(CNaming::NamingTarget target, const CString& templateText, Type type);

    CString m_baseFolder;
    CString m_folderTemplate;
    CString m_fileTemplate;
};

void CCntPrefImageSavingPrivate::fillControls()
{
    clearControls();
    for (Type type : {CCntPrefImageSaving::ctJpegDestination, CCntPrefImageSaving::ctRawDestination,
                      CCntPrefImageSaving::ctMovieDestination})
        fillTranslatedCombo(type, {"CC_DownloadImage_Item1", "CC_DownloadImage_Item2", "CC_DownloadImage_Item0"});
    fillTranslatedCombo(CCntPrefImageSaving::ctGeoTaggingMode,
                        {"CC_Geotagging_Disable", "CC_Geotagging_Embed", "CC_Geotagging_XMP_Sidecar"});
    fillTranslatedCombo(CCntPrefImageSaving::ctAutoCreateNewStack, {"text_no", "text_yes"});
}

void CCntPrefImageSavingPrivate::updateUI()
{
    using namespace prefsettings;
    CSettings settings(false);
    fillControls();

    m_baseFolder = readText(settings, kParentFolder, CString());
    if (m_baseFolder.isEmpty()) {
        if (const std::shared_ptr<CCoreFiles> files = coreFiles())
            m_baseFolder = files->parentFolder();
    }
    m_signalSetText.invoke(CCntPrefImageSaving::ctParentFolder, m_baseFolder);

    m_fileTemplate = readText(settings, kFileTemplate, CString(kDefaultFileTemplate));
    m_signalSetText.invoke(CCntPrefImageSaving::ctFileNameTemplate, m_fileTemplate);
    updateFileExample();

    m_folderTemplate = readText(settings, kFolderTemplate, CString(kDefaultFolderTemplate));
    m_signalSetText.invoke(CCntPrefImageSaving::ctFolderNameTemplate, m_folderTemplate);
    updateFolderExample();

    setStoredChoice(CCntPrefImageSaving::ctAutoCreateNewStack, readBool(settings, kAutoCreateNewStack, true) ? 1 : 0, 1);
    setStoredChoice(CCntPrefImageSaving::ctGeoTaggingMode, readInt(settings, kGeoTaggingMode, 0), 0);
    // The interval is a number of the user's own; only a negative one is meaningless.
    const int32_t interval = readInt(settings, kGeoTaggingInterval, kDefaultInterval);
    setCurrentItem(CCntPrefImageSaving::ctGeoTaggingUpdateInterval, interval >= 0 ? interval : kDefaultInterval);
    m_signalSetNumber.invoke(CCntPrefImageSaving::ctGeoTaggingUpdateInterval,
                             int(currentItem(CCntPrefImageSaving::ctGeoTaggingUpdateInterval)));
    setStoredChoice(CCntPrefImageSaving::ctJpegDestination, readInt(settings, kJpegDestination, kDefaultJpegDestination),
                    kDefaultJpegDestination);
    setStoredChoice(CCntPrefImageSaving::ctRawDestination, readInt(settings, kRawDestination, kDefaultRawDestination),
                    kDefaultRawDestination);
    setStoredChoice(CCntPrefImageSaving::ctMovieDestination,
                    readInt(settings, kMovieDestination, kDefaultMovieDestination), kDefaultMovieDestination);

    for (int type = CCntPrefImageSaving::ctAutoCreateNewStack; type <= CCntPrefImageSaving::ctGeoTaggingMode; ++type)
        showCurrent(Type(type));
}

void CCntPrefImageSavingPrivate::showExample(CNaming::NamingTarget target, const CString& templateText, Type type)
{
    CNaming naming(target, templateText);
    ObjectInfo info;
    info.filename = CString("IMG_1045");
    const CString name = naming.nextName(info, true);
    m_signalSetText.invoke(type, CApplication::translate("ALS_EXAMPLE") + ": " + name);
}

void CCntPrefImageSavingPrivate::updateFileExample()
{
    showExample(CNaming::ntFile, m_fileTemplate, CCntPrefImageSaving::ctFileNameExample);
}

void CCntPrefImageSavingPrivate::updateFolderExample()
{
    showExample(CNaming::ntFolder, m_folderTemplate, CCntPrefImageSaving::ctFolderNameExample);
}

void CCntPrefImageSavingPrivate::stringChanged(Type type, const CString& text)
{
    switch (type) {
    case CCntPrefImageSaving::ctFolderNameTemplate:
        m_folderTemplate = text;
        updateFolderExample();
        break;
    case CCntPrefImageSaving::ctFileNameTemplate:
        m_fileTemplate = text;
        updateFileExample();
        break;
    case CCntPrefImageSaving::ctParentFolder:
        m_baseFolder = text;
        break;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        break;
    }
}

void CCntPrefImageSavingPrivate::numberChanged(Type type, int number)
{
    if (type != CCntPrefImageSaving::ctGeoTaggingUpdateInterval) {
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return;
    }
    setCurrentItem(type, number);
}

void CCntPrefImageSavingPrivate::onAccept()
{
    {
        CSettings settings(false);
        settings.setValue(kParentFolder, ZQVariant(m_baseFolder));
        settings.setValue(kJpegDestination, ZQVariant(int(currentItem(CCntPrefImageSaving::ctJpegDestination))));
        settings.setValue(kRawDestination, ZQVariant(int(currentItem(CCntPrefImageSaving::ctRawDestination))));
        settings.setValue(kMovieDestination, ZQVariant(int(currentItem(CCntPrefImageSaving::ctMovieDestination))));
        settings.setValue(kGeoTaggingMode, ZQVariant(int(currentItem(CCntPrefImageSaving::ctGeoTaggingMode))));
        // An empty template would give every file (or folder) the same name: the stored one stays.
        if (!m_fileTemplate.isEmpty())
            settings.setValue(kFileTemplate, ZQVariant(m_fileTemplate));
        if (!m_folderTemplate.isEmpty())
            settings.setValue(kFolderTemplate, ZQVariant(m_folderTemplate));
        settings.setValue(kAutoCreateNewStack, ZQVariant(currentItem(CCntPrefImageSaving::ctAutoCreateNewStack) != 0));
        settings.setValue(kGeoTaggingInterval,
                          ZQVariant(int(currentItem(CCntPrefImageSaving::ctGeoTaggingUpdateInterval))));
    }
    CCoreFiles::setTemplateFolderName(m_folderTemplate);
    CCoreFiles::setTemplateFileName(m_fileTemplate);
    if (const std::shared_ptr<CCoreFiles> files = coreFiles())
        files->setParentFolder(m_baseFolder);

    if (!m_fileTemplate.isEmpty() && CNaming(CNaming::ntFile, m_fileTemplate).canMatchPreviousNames())
        CMessageShower::showMessage(CString(), CApplication::translate("CC_Images_May_be_Overwritten").arg(m_fileTemplate),
                                    CMessageShower::mtWarning);
}

void CCntPrefImageSavingPrivate::resetSettings()
{
    setCurrentItem(CCntPrefImageSaving::ctAutoCreateNewStack, 1);
    if (const std::shared_ptr<CCoreFiles> files = coreFiles())
        m_baseFolder = files->originalParentFolder();
    m_folderTemplate = CString(kDefaultFolderTemplate);
    m_fileTemplate = CString(kDefaultFileTemplate);
    m_signalSetText.invoke(CCntPrefImageSaving::ctParentFolder, m_baseFolder);
    m_signalSetText.invoke(CCntPrefImageSaving::ctFileNameTemplate, m_fileTemplate);
    updateFileExample();
    m_signalSetText.invoke(CCntPrefImageSaving::ctFolderNameTemplate, m_folderTemplate);
    updateFolderExample();

    setCurrentItem(CCntPrefImageSaving::ctJpegDestination, kDefaultJpegDestination);
    setCurrentItem(CCntPrefImageSaving::ctRawDestination, kDefaultRawDestination);
    setCurrentItem(CCntPrefImageSaving::ctMovieDestination, kDefaultMovieDestination);
    setCurrentItem(CCntPrefImageSaving::ctGeoTaggingMode, 0);
    setCurrentItem(CCntPrefImageSaving::ctGeoTaggingUpdateInterval, kDefaultInterval);
    for (int type = CCntPrefImageSaving::ctAutoCreateNewStack; type <= CCntPrefImageSaving::ctGeoTaggingMode; ++type)
        showCurrent(Type(type));
    m_signalSetNumber.invoke(CCntPrefImageSaving::ctGeoTaggingUpdateInterval, int(kDefaultInterval));
}

CCntPrefImageSaving::CCntPrefImageSaving() : CController(std::make_shared<CCntPrefImageSavingPrivate>()) {}

CCntPrefImageSavingPrivate& CCntPrefImageSaving::p() const
{
    return *privateAs<CCntPrefImageSavingPrivate>();
}

void CCntPrefImageSaving::updateUI() { p().updateUI(); }
void CCntPrefImageSaving::onAccept() { p().onAccept(); }
void CCntPrefImageSaving::resetSettings() { p().resetSettings(); }
void CCntPrefImageSaving::setCurrentItem(ControlType type, int id) { p().setCurrentItem(type, id); }
void CCntPrefImageSaving::stringChanged(ControlType type, CString text) { p().stringChanged(type, text); }
void CCntPrefImageSaving::numberChanged(ControlType type, int number) { p().numberChanged(type, number); }

void CCntPrefImageSaving::resetCounters()
{
    CSettings settings(false);
    settings.setValue(kFileCounter, ZQVariant(0));
    settings.setValue(kFolderCounter, ZQVariant(0));
}

CString CCntPrefImageSaving::baseFolder() const
{
    const std::shared_ptr<CCoreFiles> files = p().coreFiles();
    return files ? files->parentFolder() : CString();
}

CString CCntPrefImageSaving::folderNameTemplate() const
{
    return p().coreFiles() ? CCoreFiles::templateFolderName() : CString();
}

CString CCntPrefImageSaving::fileNameTemplate() const
{
    return p().coreFiles() ? CCoreFiles::templateFileName() : CString();
}

std::vector<std::pair<CString, CString>> CCntPrefImageSaving::templatesWithDescription()
{
    return CNaming::templatesWithDescription();
}

CSignal<CCntPrefImageSaving::ControlType>& CCntPrefImageSaving::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntPrefImageSaving::ControlType, CString, int>& CCntPrefImageSaving::signalAddCBItem()
{
    return p().m_signalAddCBItem;
}
CSignal<CCntPrefImageSaving::ControlType, int>& CCntPrefImageSaving::signalSetCurrentItem()
{
    return p().m_signalSetCurrentItem;
}
CSignal<CCntPrefImageSaving::ControlType, CString>& CCntPrefImageSaving::signalSetText() { return p().m_signalSetText; }
CSignal<CCntPrefImageSaving::ControlType, int>& CCntPrefImageSaving::signalSetNumber() { return p().m_signalSetNumber; }
