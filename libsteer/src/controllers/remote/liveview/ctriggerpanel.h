#pragma once
// The part the two event-trigger panels share: a picture-in-picture widget with a threshold
// slider, an on/off switch and its label. The switch state and the threshold are recorded
// under a lock by any thread and shown by the children on the GUI tick; the slider's
// changes come back as signal_thresholdChanged on the GUI thread.

#include "callback/callback.h"
#include "common/cguiclassfabric.h"
#include "thread/cmutex.h"
#include "widgets/cpip.h"

#include <memory>

class CSlider;
class CSwitchBase;

class CTriggerPanel : public CCallableObject<CPip>
{
public:
    CTriggerPanel();
    ~CTriggerPanel() override;

    // Any thread.
    void setDetectionEnabled(bool on);
    bool detectionEnabled() const;
    // Recorded only: the slider moves to it (clamped) on the next tick and reports back.
    void setThreshold(int threshold);
    int threshold() const;

    CSignal<int>& signal_thresholdChanged() { return m_signalThresholdChanged; }

protected:
    // Registers the panel class T under `name` with the GUI class factory.
    template <class T>
    static void registerPanel(const char* name)
    {
        CGuiClassFabric::instance()->registerNewWidgetClass(name, [] {
            auto panel = std::make_shared<T>();
            panel->init();
            return std::shared_ptr<CWidget>(panel);
        });
    }
    // Binds the children "slider", "switch" and "switchLabel" of the description; reports a
    // missing label as `function`.
    void bindControls(const char* function, const char* source);
    // Applies a recorded switch state and threshold to the children (GUI tick).
    void applyControls();
    // The panel's frame, then a line around `child` inside the panel's own rectangle.
    void drawFrameAround(CPaintEvent* event, const std::shared_ptr<CWidget>& child);

    // Guards the switch state and threshold, and what a subclass records with them.
    mutable CMutex m_stateMutex;
    CSlotHolder m_slots;

private:
    std::weak_ptr<CSwitchBase> m_switch;
    std::weak_ptr<CSlider> m_slider;
    bool m_detectionEnabled = false;
    bool m_detectionEnabledChanged = false;
    int m_threshold = 0;
    bool m_thresholdChanged = false;
    CSignal<int> m_signalThresholdChanged;
};
