#pragma once
// The controller behind the burst-stacking settings dialog: the burst rate used for the
// current camera model, how precisely it is measured, the Nikon continuous-shooting speed,
// the measurement of the camera's real rate with a test burst and, on a Nikon body, a check
// of a rate by ear with two beeps that should frame the burst.

#include "controllers/ccontroller.h"

class CCntBurstStackingSettingsPrivate;

class CCntBurstStackingSettings : public CController
{
public:
    enum ControlType
    {
        ctFps = 0,
        ctFpsMeasurementAccuracy = 1,
        ctShootingSpeed = 2,
        ctMeasureFps = 3,
        ctStopMeasurement = 4,
        ctCheckFps = 5,
    };
    enum ShootingSpeed
    {
        ssLow = 0,
        ssHigh = 1,
    };

    CCntBurstStackingSettings();
    ~CCntBurstStackingSettings() override;

    void updateUI();
    void settingsAccepted();
    void settingsRejected();
    void setCurrentItem(ControlType type, int id);
    void setValue(ControlType type, double value);
    bool focusDeviceWithBurstStackingSupportExists();
    ShootingSpeed shootingSpeed() const;
    void measureFps(bool check);
    void checkFps();
    void stopNikonMeasurement();
    bool dialogCanBeClosed() const;

    CSignal<ControlType, CString, int>& signal_addCBItem();
    CSignal<ControlType>& signal_clearCB();
    CSignal<ControlType, int>& signal_setCurrentItem();
    CSignal<ControlType, double>& signal_setValue();
    // Percentage of the measurement burst's images received; whether the progress shows.
    CSignal<int, bool>& signal_downloadProgressChanged();
    CSignal<bool>& signal_dialogCanBeClosed();
    // Emitted directly on a thread of its own: the slot must be callable from any thread.
    CSignal<>& signal_beep();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntBurstStackingSettingsPrivate& p() const;
};
