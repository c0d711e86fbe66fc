#pragma once
// The controller behind the camera-settings panel: the camera-selection button with the
// camera's name, the battery indicator and six combo boxes (exposure mode, shutter speed,
// aperture, ISO, exposure compensation, image quality) kept in step with the camera.

#include "controllers/ccontroller.h"

class CCntCameraSettingsPrivate;

class CCntCameraSettings : public CController
{
public:
    enum ControlType
    {
        ctCameraSelection = 0,
        ctBattery = 1,
        ctExposureMode = 2,
        ctShutterSpeed = 3,
        ctAperture = 4,
        ctIso = 5,
        ctExposureCompensation = 6,
        ctImageQuality = 7,
        ctNumControls = 8,
    };

    CCntCameraSettings();
    ~CCntCameraSettings() override;

    // The user picked the value `valueId` in a combo box.
    void setCameraProperty(ControlType type, unsigned int valueId);
    // Sends everything again: on binding and after a language change.
    void updateUI();

    CSignal<CString>& signalSetCameraName();
    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentCBItem();
    // The battery level in per cent, -1 when there is none.
    CSignal<int>& signalBateryValChanged();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntCameraSettingsPrivate& p() const;
};
