#pragma once
// The private part of CCntAdvancedSettings.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntadvancedsettings.h"

class CCameraPropBase;

class CCntAdvancedSettingsPrivate : public CControllerPrivate
{
public:
    using ControlType = CCntAdvancedSettings::ControlType;

    CCntAdvancedSettingsPrivate() = default;
    ~CCntAdvancedSettingsPrivate() override;

    void onUpdate(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void cameraPropertyChanged(enPropType type) override;

    static enPropType propTypeByControlType(ControlType type);
    static ControlType controlTypeByPropType(enPropType type);

    void updateUI();
    void setCameraProperty(ControlType type, unsigned int valueId);
    bool exposureSimulationEnabled() const;
    void enableExposureSimulation(bool on);
    void updateProperty(const std::shared_ptr<CCameraPropBase>& prop, ControlType type);
    void videoRecordingStarted();
    void videoRecordingStopped();

    CSignal<ControlType, CString, int> m_signalAddCBItem;
    CSignal<ControlType> m_signalClearCB;
    CSignal<ControlType, int> m_signalSetCurrentItem;

    bool m_deliveringNotifications = false;
    bool m_bulkRefresh = false;

private:
    void queueStateChanged();
    void rereadAll();
    void disableAll();

    CSlot m_slotVideoStarted;
    CSlot m_slotVideoStopped;
};
