// The live-view controller's reference-image overlay: the four control states of the overlay
// settings panel with their settings, the image-source combo, and the picker that turns the
// window's photo browser into a chooser of one picture.
#include "controllers/remote/liveview/ccntliveview.h"

#include "cbrowsermain.h"
#include "common/cpixelbuffer.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview_p.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "controllers/remote/liveview/cpbd_overlay.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "cphotobrowser.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"
#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"
#include "zqimagefile.h"

#include <cmath>
#include <unistd.h>

namespace {

constexpr const char* kEnabledKey = "Settings/Interface/OverlayEnabled";
constexpr const char* kPositionKey = "Settings/Interface/OverlayPosition";
constexpr const char* kTransparencyKey = "Settings/Interface/OverlayTransparency";
constexpr const char* kImageTypeKey = "Settings/Interface/OverlayImageType";
constexpr const char* kImageNameKey = "Settings/Interface/OverlayImageName";
constexpr const char* kCopyName = "/overlay_img.jpg";

CString overlayCopyPath()
{
    const CApplication* app = cApp();
    return (app ? app->commonPath() : CString()) + CString(kCopyName);
}

std::vector<CController::ComboboxItem> baseItems()
{
    return {CController::ComboboxItem(CCntLiveView::oitLast, CString("Last")),
            CController::ComboboxItem(CCntLiveView::oitSelectImage, CString("Select image..."))};
}

// Writes the picture next to its final name and renames it into place, so that the copy is
// never seen half written.
void saveCopy(const ZQImageFile& image, const CString& path)
{
    std::string pattern = std::string(path.data()) + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        Logger() << "overlay copy: no temporary file beside" << path;
        return;
    }
    close(fd);
    const CString temporary(pattern.c_str());
    CFile file(temporary);
    if (image.save(temporary, ZQImageFile::ffJpeg, nullptr) != 0 || !file.rename(path))
        file.remove();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

void CCntLiveView::setEnableOverlays(bool on) { p().setEnableOverlays(on); }
void CCntLiveView::setOverlayPosition(float position) { p().setOverlayPosition(position); }
void CCntLiveView::setOverlayTransparent(float opacity) { p().setOverlayTransparent(opacity); }
void CCntLiveView::setOverlayImageType(OverlayImageType type) { p().setOverlayImageType(type); }
bool CCntLiveView::setOverlayImageFile(const CString& path) { return p().setOverlayImageFile(path); }
void CCntLiveView::updateUi() { p().updateUI(); }

CCntLiveView::OverlayImageType CCntLiveView::uint32ToOverlayImageType(unsigned int value)
{
    return value == oitLast ? oitLast : value == oitSelectImage ? oitSelectImage : oitNone;
}

CSignal<CCntLiveView::ControlType, CString, int>& CCntLiveView::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<CCntLiveView::ControlType>& CCntLiveView::signalClearCB() { return p().m_signalClearCB; }
CSignal<CCntLiveView::ControlType, int>& CCntLiveView::signalSetCurrentCBItem() { return p().m_signalSetCurrentCBItem; }

// ---------------------------------------------------------------------------------------
// Control states and settings

void CCntLiveViewPrivate::overlayInitControls()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const auto reset = [this](CCntLiveView::ControlType id) -> CController::ControlState& {
        CController::ControlState& state = m_controlState[int(id)];
        state = CController::ControlState();
        state.visible = true;
        return state;
    };
    reset(CCntLiveView::ctOverlayEnabled).enabled = true;
    reset(CCntLiveView::ctOverlayPosition).value = ZQVariant(-1.0f);
    CController::ControlState& type = reset(CCntLiveView::ctOverlayImageType);
    type.comboboxItems = baseItems();
    type.currentItemId = CCntLiveView::oitLast;
    reset(CCntLiveView::ctOverlayTransparency).value = ZQVariant(0.3f);
}

void CCntLiveViewPrivate::overlayLoadSettings()
{
    CSettings settings(false);
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const bool on = settings.value(kEnabledKey, ZQVariant(false)).toBool(false);
    m_controlState[CCntLiveView::ctOverlayEnabled].pushed = on;
    for (const int id : {CCntLiveView::ctOverlayPosition, CCntLiveView::ctOverlayImageType, CCntLiveView::ctOverlayTransparency})
        m_controlState[id].enabled = on;
    m_controlState[CCntLiveView::ctOverlayPosition].value = settings.value(kPositionKey, ZQVariant(-1.0f));
    m_controlState[CCntLiveView::ctOverlayTransparency].value = settings.value(kTransparencyKey, ZQVariant(0.3f));
    CController::ControlState& type = m_controlState[CCntLiveView::ctOverlayImageType];
    type.currentItemId = settings.value(kImageTypeKey, ZQVariant(int32_t(CCntLiveView::oitLast))).toInt32(false);
    if (type.currentItemId == CCntLiveView::oitImageFile) {
        type.comboboxItems = baseItems();
        type.comboboxItems.emplace_back(CCntLiveView::oitImageFile, settings.value(kImageNameKey, ZQVariant(CString())).toString());
    }
}

void CCntLiveViewPrivate::updateUI()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    for (const CCntLiveView::ControlType id : {CCntLiveView::ctOverlayEnabled, CCntLiveView::ctOverlayPosition,
                                               CCntLiveView::ctOverlayImageType, CCntLiveView::ctOverlayTransparency}) {
        const CController::ControlState& state = m_controlState[int(id)];
        if (state.comboboxItems.empty())
            continue;
        m_executionQueue.invokeQueued(m_signalClearCB, id);
        for (const CController::ComboboxItem& item : state.comboboxItems)
            m_executionQueue.invokeQueued(m_signalAddCBItem, id, item.text, int(item.id));
        m_executionQueue.invokeQueued(m_signalSetCurrentCBItem, id, int(state.currentItemId));
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntLiveViewPrivate::refreshImageTypeCombo()
{
    std::vector<CController::ComboboxItem> items;
    int current = -1;
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        const CController::ControlState& state = m_controlState[CCntLiveView::ctOverlayImageType];
        items = state.comboboxItems;
        current = state.currentItemId;
    }
    m_signalClearCB.invoke(CCntLiveView::ctOverlayImageType);
    for (const CController::ComboboxItem& item : items)
        m_signalAddCBItem.invoke(CCntLiveView::ctOverlayImageType, item.text, int(item.id));
    m_signalSetCurrentCBItem.invoke(CCntLiveView::ctOverlayImageType, current);
}

void CCntLiveViewPrivate::setEnableOverlays(bool on)
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[CCntLiveView::ctOverlayEnabled].pushed = on;
        for (const int id : {CCntLiveView::ctOverlayPosition, CCntLiveView::ctOverlayImageType, CCntLiveView::ctOverlayTransparency})
            m_controlState[id].enabled = on;
    }
    CSettings(false).setValue(kEnabledKey, ZQVariant(on));
    m_signalControlStateChanged.invoke();
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->onOverlaysEnableChanged();
}

void CCntLiveViewPrivate::setOverlayPosition(float position)
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[CCntLiveView::ctOverlayPosition].value = ZQVariant(position);
    }
    CSettings(false).setValue(kPositionKey, ZQVariant(position));
    m_signalControlStateChanged.invoke();
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->onOverlayPositionChanged();
}

void CCntLiveViewPrivate::setOverlayTransparent(float opacity)
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[CCntLiveView::ctOverlayTransparency].value = ZQVariant(opacity);
    }
    CSettings(false).setValue(kTransparencyKey, ZQVariant(opacity));
    m_signalControlStateChanged.invoke();
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->onOverlayImageTransparentChanged();
}

void CCntLiveViewPrivate::setOverlayImageType(CCntLiveView::OverlayImageType type)
{
    switch (type) {
    case CCntLiveView::oitLast: {
        {
            std::lock_guard<CMutex> lock(m_controlStateMutex);
            CController::ControlState& state = m_controlState[CCntLiveView::ctOverlayImageType];
            state.currentItemId = CCntLiveView::oitLast;
            state.comboboxItems = baseItems();
        }
        if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
            w->onOverlayImageTypeChanged(CCntLiveView::oitLast, ZQImageFile());
        CFile(overlayCopyPath()).remove();
        // The picked picture is gone with its copy: a restart must not name it again.
        CSettings(false).setValue(kImageTypeKey, ZQVariant(int32_t(CCntLiveView::oitLast)));
        refreshImageTypeCombo();
        break;
    }
    case CCntLiveView::oitImageFile:
        {
            std::lock_guard<CMutex> lock(m_controlStateMutex);
            m_controlState[CCntLiveView::ctOverlayImageType].currentItemId = CCntLiveView::oitImageFile;
        }
        m_signalSetCurrentCBItem.invoke(CCntLiveView::ctOverlayImageType, int(CCntLiveView::oitImageFile));
        refreshImageTypeCombo();
        break;
    case CCntLiveView::oitSelectImage:
        openOverlayPicker();
        break;
    default:
        refreshImageTypeCombo();
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Applying a picture

void CCntLiveViewPrivate::updateOverlayImageFile(const ZQImageFile& image, const CString& name)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->onOverlayImageTypeChanged(CCntLiveView::oitSelectImage, image);
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr)
        window->signal_restoreScreenAfterBrowser().invoke();
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        CController::ControlState& state = m_controlState[CCntLiveView::ctOverlayImageType];
        state.comboboxItems = baseItems();
        state.comboboxItems.emplace_back(CCntLiveView::oitImageFile, name);
        state.currentItemId = CCntLiveView::oitImageFile;
    }
    {
        CSettings settings(false);
        settings.setValue(kImageTypeKey, ZQVariant(int32_t(CCntLiveView::oitImageFile)));
        settings.setValue(kImageNameKey, ZQVariant(name));
    }
    const CString path = overlayCopyPath();
    Logger() << path;
    saveCopy(image, path);
    refreshImageTypeCombo();
}

bool CCntLiveViewPrivate::setOverlayImageFile(const CString& path)
{
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return false;
    const ZQImageFile image = CPB_DataSourceAbstract::loadImageFromData(file, 0, CImageLoader::lfFast, nullptr);
    file.close();
    if (!image.isCreated())
        return false;
    const CString name = CFileInfo(path).baseName();
    const std::weak_ptr<CControllerPrivate> self = shared_from_this_nothrow();
    m_executionQueue.invokeQueued([self, image, name] {
        if (const auto d = std::dynamic_pointer_cast<CCntLiveViewPrivate>(self.lock()))
            d->updateOverlayImageFile(image, name);
    });
    // The file is the picture: it is selected, and no picker is opened over it.
    setOverlayImageType(CCntLiveView::oitImageFile);
    return true;
}

// ---------------------------------------------------------------------------------------
// The picker

void CCntLiveViewPrivate::openOverlayPicker()
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set || !m_browser)
        return;
    const std::shared_ptr<CPhotoBrowser> browser = m_browser->photoBrowser();
    if (!browser)
        return;
    m_savedDelegate = browser->m_delegate;
    auto picker = std::make_shared<CPBD_Overlay>(std::dynamic_pointer_cast<CCntLiveViewPrivate>(shared_from_this_nothrow()));
    const std::weak_ptr<CControllerPrivate> self = shared_from_this_nothrow();
    picker->m_onItemPicked = [self](const std::shared_ptr<CPB_DS_Item>& item) {
        const std::shared_ptr<CPB_DS_LoaderAbstract> loader = item ? item->loader() : nullptr;
        if (!loader)
            return;
        const CString name = item->name();
        CPB_DS_LoaderAbstract::LoadParams params;
        params.sampleSize = 0;
        // Runs on the loader's thread: it only hands the picture to the GUI tick.
        params.callbackImageInfo = CCallback<CPixelBuffer, CPB_DS_LoaderAbstract::BaseImageInfo>(
            [self, name](CPixelBuffer pixels, CPB_DS_LoaderAbstract::BaseImageInfo) {
                const auto d = std::dynamic_pointer_cast<CCntLiveViewPrivate>(self.lock());
                if (!d)
                    return;
                d->executionQueue().invokeQueued([self, pixels, name] {
                    if (const auto owner = std::dynamic_pointer_cast<CCntLiveViewPrivate>(self.lock()))
                        owner->updateOverlayImageFile(pixels.convertToGlFormat().toZqImage(), name);
                });
            });
        loader->loadImageForItem(item, params);
    };
    browser->setDelegate(picker);
    m_browser->show();
    if (const std::shared_ptr<CCntMainWindow> window = set->mainWindow())
        window->signal_switchToFullScreenForBrowser().invoke();
}

void CCntLiveViewPrivate::overlayPickerClosing()
{
    if (const std::shared_ptr<CPhotoBrowser> browser = m_browser ? m_browser->photoBrowser() : nullptr)
        browser->setDelegate(m_savedDelegate);
    m_savedDelegate.reset();
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr)
        window->signal_restoreScreenAfterBrowser().invoke();
}
