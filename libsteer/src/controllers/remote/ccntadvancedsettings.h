#pragma once
// The controller behind the advanced camera-settings panel: white balance and its colour
// temperature, flash mode and flash compensation as combo boxes, and the live-view
// exposure simulation as a switch.

#include "controllers/ccontroller.h"

class CCntAdvancedSettingsPrivate;

class CCntAdvancedSettings : public CController
{
public:
    enum ControlType
    {
        ctWbColorTemp = 0,
        ctFlashCompensation = 1,
        ctFlashMode = 2,
        ctWhiteBalance = 3,
        ctLvExposureSimulation = 4,
        ctNumControls = 5,
    };

    CCntAdvancedSettings();
    ~CCntAdvancedSettings() override;

    // Reads the five properties again: after a language change, or when a view binds.
    void updateUI();
    void setCameraProperty(ControlType type, unsigned int valueId);
    void enableExposureSimulation(bool on);

    CSignal<ControlType, CString, int>& signalAddCBItem();
    CSignal<ControlType>& signalClearCB();
    CSignal<ControlType, int>& signalSetCurrentItem();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

private:
    CCntAdvancedSettingsPrivate& p() const;
};
