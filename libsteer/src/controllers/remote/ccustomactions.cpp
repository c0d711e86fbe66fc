#include "controllers/remote/ccustomactions.h"

#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/assertfunction.h"
#include "core/csettings.h"

#include <iterator>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccustomactions";

constexpr const char* kActionAliases[] = {
    "ALS_ZOOM",
    "CC_Fullscreen",
    "ALS_PREVIEW",
    "CC_GetImage_Caption",
    "CC_StartStack_Caption",
    "CC_AF_Caption",
    "CC_Toggle_Live_View",
    "CC_DetectFocus_Caption",
    "CC_Highlight_Overexposure",
    "CC_Scan_BarCode",
    "CC_Start_Stop_Video_Recording",
    "CC_Show_Photo_Browser",
    "CC_AF_And_Shoot",
};

struct GestureRow
{
    CCustomActions::ControllerType view;
    CCustomActions::UserAction gesture;
    const char* key;
    int defaultAction;
};

const GestureRow kGestures[] = {
    {CCustomActions::ctLiveView, CCustomActions::uaTap, "Preferences/UserDefines/LiveViewTap", CCustomActions::atZoom},
    {CCustomActions::ctLiveView, CCustomActions::uaThreeFingerTap, "Preferences/UserDefines/LiveViewTap3Fingers",
     CCustomActions::atShowPhotoBrowser},
    {CCustomActions::ctLiveView, CCustomActions::uaLongTap, "Preferences/UserDefines/LiveViewLongTap",
     CCustomActions::atAutofocus},
    {CCustomActions::ctMainWindow, CCustomActions::uaTap, "Preferences/UserDefines/YTTap", CCustomActions::atFullscreen},
    {CCustomActions::ctMainWindow, CCustomActions::uaLongTap, "Preferences/UserDefines/YTLongTap",
     CCustomActions::atFastPreview},
};

} // namespace

void CCustomActions::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    m_controllers = controllers;
}

void CCustomActions::performAction(ActionType type)
{
    const std::shared_ptr<CControllersRemote> set = m_controllers.lock();
    if (!set)
        return;
    const std::shared_ptr<CController> mainWindow = set->controller(CControllersRemote::ctMainWindow);
    const std::shared_ptr<CController> focusBracketing = set->controller(CControllersRemote::ctFocusBracketing);
    const std::shared_ptr<CController> histogram = set->controller(CControllersRemote::ctHistogram);
    const std::shared_ptr<CController> liveView = set->controller(CControllersRemote::ctLiveView);
    if (!mainWindow || !focusBracketing || !histogram || !liveView || int(type) < 0 || int(type) > atAfAndShoot)
        return;
    const auto window = std::dynamic_pointer_cast<CCntMainWindow>(mainWindow);
    switch (type) {
    case atScanBarCode:
        m_signalScanBarCode.invoke();
        break;
    case atFullscreen:
        if (window)
            window->toggleFullScreen();
        break;
    case atFastPreview:
        if (window)
            window->takeFastPreview();
        break;
    case atTakeShot:
        if (window)
            window->takeShot();
        break;
    case atTakeStack:
        if (window)
            window->takeStack();
        break;
    case atToggleLiveView:
        if (window)
            window->toggleLiveViewState();
        break;
    case atToggleVideoRecording:
        if (window)
            window->toggleVideoRec();
        break;
    case atShowPhotoBrowser:
        if (window)
            window->showPhotoBrowser();
        break;
    case atDetectFocus:
        if (const auto focus = std::dynamic_pointer_cast<CCntFocusBracketing>(focusBracketing))
            focus->toggleDetectFocus();
        break;
    case atZoom:
        if (const auto lv = std::dynamic_pointer_cast<CCntLiveView>(liveView))
            lv->zoomLV();
        break;
    case atAutofocus:
        if (const auto lv = std::dynamic_pointer_cast<CCntLiveView>(liveView))
            lv->startAutofocusing();
        break;
    case atAfAndShoot:
        if (const auto lv = std::dynamic_pointer_cast<CCntLiveView>(liveView))
            lv->afAndShoot();
        break;
    case atHighlightOverexposure:
        if (const auto h = std::dynamic_pointer_cast<CCntHistogram>(histogram))
            h->toggleDetectOverexposure();
        break;
    }
}

void CCustomActions::performAction(ControllerType view, UserAction gesture)
{
    if (gestureKey(view, gesture).isEmpty())
        return;
    performAction(ActionType(configuredAction(view, gesture)));
}

CString CCustomActions::gestureKey(ControllerType view, UserAction gesture, int* defaultAction)
{
    for (const GestureRow& row : kGestures) {
        if (row.view == view && row.gesture == gesture) {
            if (defaultAction)
                *defaultAction = row.defaultAction;
            return CString(row.key);
        }
    }
    return CString();
}

int CCustomActions::configuredAction(ControllerType view, UserAction gesture)
{
    int defaultAction = -1;
    const CString key = gestureKey(view, gesture, &defaultAction);
    if (key.isEmpty())
        return -1;
    return CSettings(false).value(key.data(), ZQVariant(defaultAction)).toInt32(false);
}

CString CCustomActions::actionNameAlias(ActionType type)
{
    if (int(type) < 0 || size_t(type) >= std::size(kActionAliases))
        return CString();
    return CString(kActionAliases[type]);
}

void CCustomActions::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    // A script can hold the mapper the root set hands out, but calls nothing on it.
    controllerscript::registerType<CCustomActions, CCustomActions>(engine, "CCustomActions", nullptr,
                                                                   QR_ASSERT_FUNCTION, kSource);
}
