#include "controllers/remote/liveview/ccntliveview.h"

#include "cbrowsermain.h"
#include "cliveviewunpacker.h"
#include "common/ccolor.h"
#include "common/cguicreator.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview_p.h"
#include "controllers/remote/liveview/ccntliveviewdrawer.h"
#include "controllers/remote/liveview/caudiotriggerui.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "controllers/remote/liveview/cmotiondetectionui.h"
#include "controllers/remote/liveview/cwidgetballoon.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "events/cguievent.h"
#include "io/cresourcereader.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "common/ctapindicator.h"
#include "widgets/cpip.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"
#include "zqimagefile.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "src/controllers/remote/liveview/ccntliveview";
constexpr const char* kXmlFolder = "#/src/xml/";

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntLiveView::CCntLiveView() : CController(std::make_shared<CCntLiveViewPrivate>()) {}

CCntLiveView::~CCntLiveView() = default;

CCntLiveViewPrivate& CCntLiveView::p() const
{
    return *privateAs<CCntLiveViewPrivate>();
}

void CCntLiveView::setDisplayWindow(const std::shared_ptr<CDisplayWindow>& window) { p().setDisplayWindow(window); }
std::shared_ptr<CDisplayWindow> CCntLiveView::displayWindow() const { return p().displayWindow(); }
const std::shared_ptr<CWindowManager>& CCntLiveView::wndManager() const { return p().m_wndManager; }
void CCntLiveView::onSurfaceSizeChanged(const CSizex<int>& size) { p().surfaceSizeChanged(size); }
void CCntLiveView::onRedraw() { p().redraw(); }
bool CCntLiveView::restingPicture(RestingPicture& picture) { return p().restingPicture(picture); }
void CCntLiveView::onBeforeRedraw()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = p().widget())
        w->takeNextFrame();
}
void CCntLiveView::onResetAllObjects() { p().m_resetPending = true; }
void CCntLiveView::needRedraw() { p().needRedraw(); }
void CCntLiveView::stop() { p().stop(); }
void CCntLiveView::setWidget(const std::shared_ptr<CCntLiveViewWidget>& widget) { p().setWidget(widget); }
std::shared_ptr<CCntLiveViewWidget> CCntLiveView::widget() const { return p().widget(); }

void CCntLiveView::onSystemEvent_doTouchEvent(CTouchEvent* event)
{
    if (p().m_wndManager)
        p().m_wndManager->doTouchEvent(event);
}

void CCntLiveView::onSystemEvent_doMouseEvent(CMouseEvent* event)
{
    if (p().m_wndManager)
        p().m_wndManager->doMouseEvent(event);
}

void CCntLiveView::setCursor(Cursor cursor)
{
    p().m_signalCursorChanged.invoke(cursor);
}

void CCntLiveView::setDetectOverexposure(bool on)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->setDetectOverexposure(on);
}

bool CCntLiveView::overExposureDetectionEnabled() const
{
    const std::shared_ptr<CCntLiveViewWidget> w = widget();
    return w && w->enableDetectOverexposure();
}

void CCntLiveView::enableHistogramOverlay(bool on)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget()) {
        if (on)
            w->showOverlayHistogram();
        else
            w->hideOverlayHistogram();
    }
}

bool CCntLiveView::isEnableHistogramOverlay() const
{
    return CSettings(false).value("Preferences/General/ShowOverlayHistogram", ZQVariant(false)).toBool(false);
}

void CCntLiveView::showBalloon(const ZQImageFile& image)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        if (const std::shared_ptr<CWidgetBalloon> balloon = w->widgetBalloon())
            balloon->showWithImage(image);
}

void CCntLiveView::hideBalloon()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        if (const std::shared_ptr<CWidgetBalloon> balloon = w->widgetBalloon())
            balloon->hide();
}

void CCntLiveView::setImageUnpackerDisabled(bool disabled)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->setImageUnpackerDisabled(disabled);
}

bool CCntLiveView::imageUnpackerEnabled() const
{
    const std::shared_ptr<CCntLiveViewWidget> w = widget();
    return w && w->imageUnpackerEnabled();
}

void CCntLiveView::setEnableImageUnpackedSignal(bool on)
{
    if (on && !imageUnpackerEnabled())
        triggerAssertion_x("imageUnpackerEnabled()",
                           "Calling setEnableImageUnpackedSignal(true), but image unpacker is disabled",
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->setEnableImageUnpackedSignal(on);
}

void CCntLiveView::showPhotoBrowser()
{
    if (p().m_browser)
        p().m_browser->show();
}

std::shared_ptr<CBrowserMain> CCntLiveView::photoBrowser() const
{
    return p().m_browser;
}

void CCntLiveView::zoomLV()
{
    const std::shared_ptr<CCntLiveViewWidget> w = widget();
    if (w && w->reviewType() == 0)
        w->zoomLV(w->lastMousePos(), CCntLiveViewWidget::zdIn, true);
}

void CCntLiveView::startAutofocusing()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->startAutofocus(p().getCamera(), w->lastMousePos());
}

void CCntLiveView::afAndShoot()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->afAndShoot(p().getCamera(), w->lastMousePos());
}

std::shared_ptr<CMotionDetectionUI> CCntLiveView::motionDetectionUI() const
{
    return p().m_motionDetectionUI.lock();
}

std::shared_ptr<CAudioTriggerUI> CCntLiveView::audioTriggerUI() const
{
    return p().m_audioTriggerUI.lock();
}

CSizex<int> CCntLiveView::histogramOverlaySize(const CSizex<int>& surface)
{
    const int w = surface.width();
    const int h = surface.height();
    if (w <= 0 || h <= 0)
        return CSizex<int>(256, 128);
    const int w0 = std::min(w / 3, 256);
    const int h0 = w0 / 2;
    if (h / 3 >= h0)
        return CSizex<int>(w0, h0);
    return CSizex<int>(2 * (h / 3), h / 3);
}

CSignal<>& CCntLiveView::signal_AutofocusStarted() { return p().m_signalAutofocusStarted; }
CSignal<>& CCntLiveView::signal_AutofocusFinished() { return p().m_signalAutofocusFinished; }
CSignal<ZQImageFile, unsigned short>& CCntLiveView::signal_imageUnpacked() { return p().m_signalImageUnpacked; }
CSignal<>& CCntLiveView::signal_overExposureChanged() { return p().m_signalOverExposureChanged; }
CSignal<>& CCntLiveView::signal_reviewStarted() { return p().m_signalReviewStarted; }
CSignal<>& CCntLiveView::signal_reviewStopped() { return p().m_signalReviewStopped; }
CSignal<std::shared_ptr<ZQHistogram>>& CCntLiveView::signal_histogramCreated() { return p().m_signalHistogramCreated; }
CSignal<>& CCntLiveView::signal_NeedRedraw() { return p().m_signalNeedRedraw; }
CSignal<CCntLiveView::Cursor>& CCntLiveView::signal_CursorChanged() { return p().m_signalCursorChanged; }

void CCntLiveView::registerInScriptEngine(const std::shared_ptr<CScriptEngine>&) {}

// ---------------------------------------------------------------------------------------
// Private part

CCntLiveViewPrivate::CCntLiveViewPrivate() = default;

CCntLiveViewPrivate::~CCntLiveViewPrivate() = default;

void CCntLiveViewPrivate::init()
{
    CControllerPrivate::init();
    CCntLiveViewWidget::registerInFabric();
    CMotionDetectionUI::registerInFabric();
    CAudioTriggerUI::registerInFabric();
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set)
        return;
    if (const std::shared_ptr<CCntMainWindow> window = set->mainWindow()) {
        // The main window queues both on its own execution queue: they arrive on the GUI
        // thread.
        m_slotShowProgress = window->signal_showProgress().connect(std::function<void(bool)>([this](bool show) {
            if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
                w->showProgress(show);
        }));
        m_slotProgressValue = window->signal_setProgressValue().connect(std::function<void(int)>([this](int value) {
            if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
                w->progressValueChanged(value);
        }));
        m_slotAfStarted = window->signal_AFStarted().connect(std::function<void(bool)>([this](bool andShoot) {
            if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
                w->beginAutofocusing(andShoot);
        }));
        m_slotAfFinished = window->signal_AFFinished().connect(std::function<void()>([this] {
            if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
                w->cancelAutofocusing();
        }));
    }
    if (const std::shared_ptr<CCntFocusBracketing> focus = set->focusBracketing())
        m_slotDetectFocus = focus->signal_focusDetectionStateChanged().connect(std::function<void(bool)>([this](bool on) {
            if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
                w->setDetectFocus(on);
        }));
    overlayInitControls();
    overlayLoadSettings();
}

void CCntLiveViewPrivate::onUpdate(float ms)
{
    CControllerPrivate::onUpdate(ms);
}

void CCntLiveViewPrivate::setDisplayWindow(const std::shared_ptr<CDisplayWindow>& window)
{
    m_displayWindow = window;
    if (!window)
        return;
    m_slotSurfaceSize = window->signalSurfaceSizeChanged().connect(
        std::function<void(CSizex<int>)>([this](CSizex<int> size) { surfaceSizeChanged(size); }));
    CCntLiveViewDrawer::loadResources();
    initWndManager();
}

void CCntLiveViewPrivate::initWndManager()
{
    const std::shared_ptr<CDisplayWindow> window = m_displayWindow.lock();
    if (!window)
        return;
    CWindowManager::registerAllWidgets();
    m_wndManager = std::make_shared<CWindowManager>();
    m_wndManager->setDisplayWindow(window);
    m_desktop = m_wndManager->createDesktop();
    m_desktop->tapIndicator()->setTexture("tapindicator");
    // A widget asks for a redraw on the decoder thread too: the request only goes into the
    // queue, whose own lock makes that safe. The window manager counts its requests before
    // it tells this controller or the host, so a paint by either covers them for both.
    m_redrawRequests.share(m_wndManager->redrawLedger());
    m_slotRedraw = m_wndManager->signal_needRedraw().connect(
        std::function<void()>([this] { queueRedrawCheck(m_redrawRequests.queueCheck()); }));
    if (const std::shared_ptr<CCntLiveViewWidget> w = createLvWidget())
        m_desktop->addWidget(w);
    createAdditionalInterface();
    m_wndManager->setDesktopCurrent(m_desktop);
    CPrefChangedEvent event;
    m_wndManager->doEvent(&event);
}

std::shared_ptr<CCntLiveViewWidget> CCntLiveViewPrivate::createLvWidget()
{
    CGuiCreator::setPathToXml(kXmlFolder);
    const CString path = CString(kXmlFolder) + CString("liveview.xml");
    CResourceReader reader;
    reader.setFileName(path);
    if (!reader.open(CIODevice::ReadOnly))
        return nullptr;
    const std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromIODevice(reader, nullptr, path);
    reader.close();
    const auto w = std::dynamic_pointer_cast<CCntLiveViewWidget>(root);
    if (!w)
        return nullptr;
    m_widget = w;
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set)
        return w;
    w->setController(set->controllerAs<CCntLiveView>(CControllersRemote::ctLiveView));
    m_widgetSlots = CSlotHolder();
    m_widgetSlots += w->signal_autofocusStarted().connect(std::function<void()>([this] { m_signalAutofocusStarted.invoke(); }));
    m_widgetSlots += w->signal_autofocusFinished().connect(std::function<void()>([this] { m_signalAutofocusFinished.invoke(); }));
    m_widgetSlots += w->signal_histogramCreated().connect(std::function<void(std::shared_ptr<ZQHistogram>)>(
        [this](std::shared_ptr<ZQHistogram> histogram) { m_signalHistogramCreated.invoke(histogram); }));
    m_widgetSlots += w->signal_overexposureChanged().connect(std::function<void()>([this] { m_signalOverExposureChanged.invoke(); }));
    m_widgetSlots += w->signal_imageUnpacked().connect(std::function<void(ZQImageFile, unsigned short)>(
        [this](ZQImageFile image, unsigned short angle) { m_signalImageUnpacked.invoke(image, angle); }));
    m_widgetSlots += w->signal_reviewStarted().connect(std::function<void()>([this] { m_signalReviewStarted.invoke(); }));
    m_widgetSlots += w->signal_reviewStopped().connect(std::function<void()>([this] { m_signalReviewStopped.invoke(); }));
    return w;
}

void CCntLiveViewPrivate::createAdditionalInterface()
{
    const std::shared_ptr<CDisplayWindow> window = m_displayWindow.lock();
    const std::shared_ptr<CCntLiveViewWidget> w = m_widget.lock();
    if (!window || !w || !m_desktop)
        return;
    // The histogram overlay: 2:1 within a third of the window, shown once histograms come.
    const CSizex<int> size = CCntLiveView::histogramOverlaySize(window->size());
    auto overlay = std::make_shared<CHistogramWidget>();
    overlay->init();
    overlay->setName("Histogram");
    overlay->setGeometry(CGuiRect(50, 50, 50 + size.width(), 50 + size.height(), 1.0f));
    m_desktop->addPIP(overlay);
    overlay->setMinimumSize(CGuiSize(float(size.width()), float(size.height()), 1.0f));
    overlay->setSettingsKeyName("Settings/Interface/HistogramOverlayPosition", "Settings/Interface/HistogramOverlaySize");
    overlay->setVisible(false);
    w->setHistogramWidget(overlay);
    // The event triggers' panels. Each description is opened on its own, so one that cannot
    // be read drops only its own panel.
    CMotionDetectionUI::registerInFabric();
    CAudioTriggerUI::registerInFabric();
    if (const auto motion = std::dynamic_pointer_cast<CMotionDetectionUI>(createPanel("motiondetection.xml"))) {
        m_desktop->addPIP(motion);
        m_motionDetectionUI = motion;
    }
    if (const auto audio = std::dynamic_pointer_cast<CAudioTriggerUI>(createPanel("audiotrigger.xml"))) {
        m_desktop->addPIP(audio);
        m_audioTriggerUI = audio;
    }
    initBrowser();
}

std::shared_ptr<CWidget> CCntLiveViewPrivate::createPanel(const char* file)
{
    const CString path = CString(kXmlFolder) + CString(file);
    CResourceReader reader;
    reader.setFileName(path);
    if (!reader.open(CIODevice::ReadOnly)) {
        Logger() << "CCntLiveViewPrivate: cannot open" << path;
        return nullptr;
    }
    std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromIODevice(reader, nullptr, path);
    reader.close();
    return root;
}

void CCntLiveViewPrivate::initBrowser()
{
    m_browser = std::make_shared<CBrowserMain>();
    CBrowserMain::init();
    m_browser->setWindowManager(m_wndManager);
}

void CCntLiveViewPrivate::surfaceSizeChanged(CSizex<int> size)
{
    Logger() << QR_LOG_FUNCTION
             << CString("{%1, %2}").arg(CString::fromNumber(size.width())).arg(CString::fromNumber(size.height()));
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->setGeometry(CGuiRect(CGuiSize(float(size.width()), float(size.height()), w->screenDensity())));
}

void CCntLiveViewPrivate::redraw()
{
    const std::shared_ptr<CDisplayWindow> window = m_displayWindow.lock();
    if (!window)
        return;
    CGraphicContext& gc = window->gc();
    // What was asked for until now is drawn by this paint; a request made from here on (a
    // decoder's next frame) still asks for its own.
    m_redrawRequests.paintBegins();
    if (m_resetPending) {
        m_resetPending = false;
        if (m_wndManager)
            m_wndManager->resetAllObjects();
        gc.destroyData();
    }
    CCntLiveViewDrawer::preDraw(gc);
    if (m_wndManager)
        m_wndManager->onRender();
}

bool CCntLiveViewPrivate::restingPicture(CCntLiveView::RestingPicture& picture)
{
    // Only the live view's own desktop with nothing over its widget: a panel, the histogram
    // overlay or the photo browser need the full drawing.
    const std::shared_ptr<CCntLiveViewWidget> w = widget();
    if (!w || !m_wndManager || !m_desktop || m_wndManager->desktop() != m_desktop || m_desktop->numWidgets() != 1
        || m_desktop->widgetByOrd(0) != w || !w->isVisible())
        return false;
    for (std::size_t i = 0; i < m_desktop->numPIPs(); ++i) {
        const std::shared_ptr<CWidget> pip = m_desktop->pipByOrd(i);
        if (pip && pip->isVisible())
            return false;
    }
    if (m_desktop->tapIndicator()->isVisible() || !w->restingPicture(picture))
        return false;
    m_redrawRequests.paintBegins();
    return true;
}

void CCntLiveViewPrivate::needRedraw()
{
    // The host may paint before the queue runs (it hears the window manager itself): the
    // request is passed on only when no paint has drawn it meanwhile, or the window would be
    // drawn twice for one change. A request made (by a decoder's thread) while the queued
    // check runs queues a check of its own.
    queueRedrawCheck(m_redrawRequests.ask());
}

void CCntLiveViewPrivate::queueRedrawCheck(bool queueCheck)
{
    if (queueCheck)
        m_executionQueue.invokeQueued([this] {
            if (m_redrawRequests.takeCheck())
                m_signalNeedRedraw.invoke();
        });
}

void CCntLiveViewPrivate::stop()
{
    m_desktop.reset();
    m_wndManager.reset();
    setDisplayWindow(nullptr);
}

void CCntLiveViewPrivate::onPreferencesChanged()
{
    if (m_wndManager) {
        CPrefChangedEvent prefs;
        m_wndManager->doEvent(&prefs);
        if (CApplication* app = cApp()) {
            const CString language = app->currentLanguage();
            if (language != m_language) {
                m_language = language;
                CLanguageChangedEvent changed;
                m_wndManager->doEvent(&changed);
            }
        }
    }
    applySettings();
}

void CCntLiveViewPrivate::applySettings()
{
    const std::shared_ptr<CSession> session = getSession();
    const std::shared_ptr<CLiveViewUnpacker> unpacker = session ? session->lvUnpacker() : nullptr;
    if (!unpacker)
        return;
    const CString text = CSettings(false).value("Preferences/General/DFColor", ZQVariant(CString())).toString();
    const CColorf colour = text.isEmpty() ? CColorf(0.0f, 0.0f, 1.0f, 1.0f) : CColorf::fromString(text);
    const auto channel = [](float v) { return static_cast<unsigned char>(int(v * 255.0 + 0.5)); };
    unpacker->setFocusHighlightColor(channel(colour.r), channel(colour.g), channel(colour.b));
}

void CCntLiveViewPrivate::sessionStarted()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->sessionStarted();
    applySettings();
}

void CCntLiveViewPrivate::sessionClosing()
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->sessionStopped();
}

void CCntLiveViewPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (const std::shared_ptr<CCntLiveViewWidget> w = widget())
        w->stateChanged(state, on);
}
