#include "controllers/remote/liveview/ctriggerpanel.h"

#include "2d/cdraw2d.h"
#include "core/logger.h"
#include "render/cgraphiccontext.h"
#include "widgets/cslider.h"
#include "widgets/cswitch.h"

namespace {
const CColorf kFrameLine(32.0f / 255.0f, 30.0f / 255.0f, 30.0f / 255.0f, 1.0f);
} // namespace

CTriggerPanel::CTriggerPanel()
{
    setVisible(false);
}

CTriggerPanel::~CTriggerPanel()
{
    releaseCallbacks();
}

void CTriggerPanel::setDetectionEnabled(bool on)
{
    std::lock_guard<CMutex> lock(m_stateMutex);
    m_detectionEnabled = on;
    m_detectionEnabledChanged = true;
}

bool CTriggerPanel::detectionEnabled() const
{
    std::lock_guard<CMutex> lock(m_stateMutex);
    return m_detectionEnabled;
}

void CTriggerPanel::setThreshold(int threshold)
{
    std::lock_guard<CMutex> lock(m_stateMutex);
    m_threshold = threshold;
    m_thresholdChanged = true;
}

int CTriggerPanel::threshold() const
{
    std::lock_guard<CMutex> lock(m_stateMutex);
    return m_threshold;
}

void CTriggerPanel::bindControls(const char* function, const char* source)
{
    if (const auto slider = std::dynamic_pointer_cast<CSlider>(widgetByName("slider"))) {
        m_slider = slider;
        m_slots += slider->signal_curValueChanged().connect(
            std::function<void(std::shared_ptr<CSlider>, int)>([this](std::shared_ptr<CSlider>, int value) {
                {
                    std::lock_guard<CMutex> lock(m_stateMutex);
                    m_threshold = value;
                }
                m_signalThresholdChanged.invoke(value);
            }));
    }
    if (const auto sw = std::dynamic_pointer_cast<CSwitchBase>(widgetByName("switch"))) {
        m_switch = sw;
        // A switch starts on; it shows the panel's recorded state (off until told otherwise)
        // from the first frame, not only after the first change, and before its signal is
        // connected, so that this does not count as a change.
        sw->setOn(detectionEnabled(), false);
        m_slots += sw->signal_stateChanged().connect(std::function<void(bool)>([this](bool on) { setDetectionEnabled(on); }));
    }
    const std::shared_ptr<CWidget> label = widgetByName("switchLabel");
    if (!label) {
        triggerAssertion("switchLabel.get()", function, source, __LINE__);
        return;
    }
    // The label never shrinks below its text, also after a language change.
    label->setMinimumSize(label->preferredSize());
    const std::weak_ptr<CWidget> weakLabel = label;
    m_slots += label->signalPreferredSizeChanged().connect(std::function<void(CGuiSize)>([weakLabel](CGuiSize size) {
        if (const std::shared_ptr<CWidget> l = weakLabel.lock())
            l->setMinimumSize(size);
    }));
}

void CTriggerPanel::applyControls()
{
    bool moveSlider = false;
    int threshold = 0;
    {
        std::lock_guard<CMutex> lock(m_stateMutex);
        if (m_detectionEnabledChanged) {
            if (const std::shared_ptr<CSwitchBase> sw = m_switch.lock())
                sw->setOn(m_detectionEnabled, true);
            m_detectionEnabledChanged = false;
        }
        moveSlider = m_thresholdChanged;
        threshold = m_threshold;
        m_thresholdChanged = false;
    }
    // The slider reports its change to the controller, which takes its own locks: the
    // panel's lock is released first.
    if (moveSlider)
        if (const std::shared_ptr<CSlider> slider = m_slider.lock())
            slider->setValue(threshold);
}

void CTriggerPanel::drawFrameAround(CPaintEvent* event, const std::shared_ptr<CWidget>& child)
{
    CWidget::onDraw(event);
    CGraphicContext& gc = event->gc();
    CGuiRect own(size());
    toScreen(own);
    gc.setClipRect(CRectx<int>(own.left(), own.right(), own.top(), own.bottom()));
    if (child) {
        const CGuiRect g = child->geometry();
        const float l = float(g.left()), t = float(g.top()), r = float(g.right()), b = float(g.bottom());
        CDraw2D::line(gc, l - 1, t - 1, r + 1, t - 1, kFrameLine);
        CDraw2D::line(gc, l - 1, t, l - 1, b + 1, kFrameLine);
        CDraw2D::line(gc, l - 1, b + 1, r + 1, b + 1, kFrameLine);
        CDraw2D::line(gc, r + 1, t - 1, r + 1, b + 1, kFrameLine);
    }
    gc.resetClipRect();
}
