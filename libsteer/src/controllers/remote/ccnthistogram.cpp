#include "controllers/remote/ccnthistogram.h"

#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccnthistogram_p.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/assertfunction.h"
#include "core/csettings.h"
#include "zqhistogram.h"

namespace {

constexpr const char* kSource = "src/controllers/remote/ccnthistogram";
constexpr const char* kMonoKey = "MonoHistogram";

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntHistogram::CCntHistogram() : CController(std::make_shared<CCntHistogramPrivate>()) {}

CCntHistogram::~CCntHistogram() = default;

CCntHistogramPrivate& CCntHistogram::p() const
{
    return *privateAs<CCntHistogramPrivate>();
}

void CCntHistogram::setTargetImage(const ZQImageFile& image) { p().setTargetImage(image); }
ZQImageFile CCntHistogram::targetImage() const { return p().targetImage(); }
CMutex& CCntHistogram::mutexTargetImage() { return p().mutexTargetImage(); }
void CCntHistogram::setMonochrome(bool on) { p().monoChanged(on); }
void CCntHistogram::setDetectOverexposure(bool on) { p().setDetectOverexposure(on); }
void CCntHistogram::toggleDetectOverexposure() { p().toggleDetectOverexposure(); }
void CCntHistogram::reviewStarted() { p().startShowReview(); }
void CCntHistogram::reviewStopped() { p().stopShowFP(); }
void CCntHistogram::histogramCreated(const std::shared_ptr<ZQHistogram>& histogram) { p().histogramCreated(histogram); }
CSignal<>& CCntHistogram::signal_redraw() { return p().signal_redraw; }

void CCntHistogram::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntHistogram, CController>(
        engine, "CCntHistogram", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntHistogramPrivate::CCntHistogramPrivate()
{
    const bool mono = CSettings(false).value(kMonoKey, ZQVariant(false)).toBool(false);
    m_controlState[ctMonochrome].pushed = mono;
    // True draws one grey luminance curve, here as in the live view's overlay.
    m_drawer.setMonoMode(mono);
    m_slotDrawerRedraw = CSlot(m_drawer.signal_needRedraw().connect([this] { needRedraw(); }));
}

CCntHistogramPrivate::~CCntHistogramPrivate() = default;

void CCntHistogramPrivate::queueStateChanged()
{
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntHistogramPrivate::init()
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set)
        return;
    // The live view reports each frame's histogram and the start and end of a review; all
    // three arrive on the GUI thread, where the live view's frames are taken.
    if (const std::shared_ptr<CCntLiveView> liveView = set->liveView()) {
        m_slotHistogram = liveView->signal_histogramCreated().connect(std::function<void(std::shared_ptr<ZQHistogram>)>(
            [this](std::shared_ptr<ZQHistogram> histogram) { histogramCreated(histogram); }));
        m_slotReviewStarted = liveView->signal_reviewStarted().connect(std::function<void()>([this] { startShowReview(); }));
        m_slotReviewStopped = liveView->signal_reviewStopped().connect(std::function<void()>([this] { stopShowFP(); }));
    }
    if (const std::shared_ptr<CCntFocusBracketing> focus = set->focusBracketing())
        m_slotDetectFocus = focus->signal_focusDetectionStateChanged().connect(
            std::function<void(bool)>([this](bool on) { detectFocusStateChanged(on); }));
    queueStateChanged();
}

void CCntHistogramPrivate::deinit()
{
    m_slotHistogram.disconnect();
    m_slotReviewStarted.disconnect();
    m_slotReviewStopped.disconnect();
    m_slotDetectFocus.disconnect();
    setTargetImage(ZQImageFile());
}

void CCntHistogramPrivate::onUpdate(float ms)
{
    CControllerPrivate::onUpdate(ms);
    // A redraw request of the drawer reaches the panel through this controller's queue,
    // on the next tick.
    m_drawer.onUpdate(ms);
}

void CCntHistogramPrivate::setTargetImage(const ZQImageFile& image)
{
    m_drawer.setTargetImage(image);
}

ZQImageFile CCntHistogramPrivate::targetImage() const
{
    return m_drawer.targetImage();
}

void CCntHistogramPrivate::needRedraw()
{
    m_executionQueue.invokeQueued(signal_redraw);
}

void CCntHistogramPrivate::monoChanged(bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[ctMonochrome].pushed = on;
    CSettings(false).setValue(kMonoKey, ZQVariant(on));
    m_drawer.setMonoMode(on);
}

void CCntHistogramPrivate::histogramCreated(const std::shared_ptr<ZQHistogram>& histogram)
{
    // A frame's histogram reaches the panel at once, on the thread the frame is handed out
    // on: the live view hands it out before it asks for the frame's paint, and the panel's
    // repaint then joins that paint's composition of the window. Through the queues it came
    // a tick or two later, in a composition of its own.
    m_drawer.setHistogram(histogram, false);
    signal_redraw.invoke();
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (!m_controlState[ctMonochrome].enabled) {
        m_controlState[ctMonochrome].enabled = true;
        queueStateChanged();
    }
}

void CCntHistogramPrivate::startShowReview()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_review = true;
    if (!m_controlState[ctMonochrome].enabled) {
        m_controlState[ctMonochrome].enabled = true;
        queueStateChanged();
    }
}

void CCntHistogramPrivate::stopShowFP()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_review = false;
    m_drawer.setHistogram(nullptr);
    m_controlState[ctMonochrome].enabled = false;
    queueStateChanged();
}

void CCntHistogramPrivate::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::stLiveView || m_review)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_drawer.setHistogram(nullptr);
    m_controlState[ctMonochrome].enabled = on;
    queueStateChanged();
}

void CCntHistogramPrivate::sessionStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[ctMonochrome].enabled = true;
    m_controlState[ctOverexposure].enabled = true;
    queueStateChanged();
}

void CCntHistogramPrivate::sessionClosing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[ctMonochrome].enabled = false;
    m_controlState[ctOverexposure].enabled = false;
    m_drawer.setHistogram(nullptr);
    queueStateChanged();
}

void CCntHistogramPrivate::setDetectOverexposure(bool on)
{
    // The highlight belongs to the live view; without one the switch keeps its state.
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (const std::shared_ptr<CCntLiveView> liveView = set ? set->liveView() : nullptr) {
        liveView->setDetectOverexposure(on);
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[ctOverexposure].pushed = on;
    }
    queueStateChanged();
}

void CCntHistogramPrivate::toggleDetectOverexposure()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (m_controlState[ctOverexposure].enabled)
        setDetectOverexposure(!m_controlState[ctOverexposure].pushed);
}

void CCntHistogramPrivate::detectFocusStateChanged(bool on)
{
    if (on)
        setDetectOverexposure(false);
}
