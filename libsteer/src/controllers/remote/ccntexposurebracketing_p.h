#pragma once
// The private part of CCntExposureBracketing. Its control-state mutex guards the control
// states. The bracketing data emits its signals while it holds its own lock and this
// controller calls it while holding its own: both run on the GUI thread only, where the two
// recursive locks cannot wait on each other.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntexposurebracketing.h"

class CCntExposureBracketingPrivate : public CControllerPrivate
{
public:
    using C = CCntExposureBracketing;

    CCntExposureBracketingPrivate() = default;
    ~CCntExposureBracketingPrivate() override;

    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;

    void updateUI();
    void setNumShots(int itemId);
    void setStepSize(int ordinal);
    void setBracketingMode(int mode);
    bool isEbAvailable() const;
    CString bracketingInfo() const;
    void sendCurrentState();

    void fillNumShotsSelector();
    void fillModeSelector();
    void fillStepSizeSelector();
    void setInfoButtonBlinking(bool blinking);

    void onCameraModeChanged() { updateUI(); }
    void onNumPhotosChanged(int) { updateUI(); }
    void onBracketingDataChanged() { updateUI(); }
    void onStepChanged() { fillStepSizeSelector(); }
    void onDuplicatesChanged(bool duplicates) { setInfoButtonBlinking(duplicates); }

    CSignal<C::ControlType, CString, int> m_signalAddCBItem;
    CSignal<C::ControlType> m_signalClearCB;
    CSignal<C::ControlType, int> m_signalSetCurrentItem;
    CSignal<bool> m_signalWarning;

private:
    void queueStateChanged();
    void queueClear(C::ControlType type);
    void disconnectData();

    bool m_virtualCamera = false;
    CSlot m_slotRunner;
    CSlot m_slotCameraMode;
    CSlot m_slotNumPhotos;
    CSlot m_slotPlan;
    CSlot m_slotStep;
    CSlot m_slotDuplicates;
};
