#pragma once
// The private part of CCntDofCalculator. It runs on the GUI thread only (views, the core
// tick's hooks), so it takes no lock of its own; every signal reaches views through the
// execution queue.

#include "cfocusdevice.h"
#include "controllers/ccontroller.h"

#include <cstdint>
#include <utility>
#include <vector>

class CCntDofCalculatorPrivate : public CControllerPrivate
{
public:
    CCntDofCalculatorPrivate();
    ~CCntDofCalculatorPrivate() override;

    void sessionStarted() override;
    void sessionClosing() override;
    void cameraPropertyChanged(enPropType type) override;

    // The step for `fNumber` at `focalMm` with `factor`, scaled for the camera's vendor:
    // a Canon lens moves `canonStepSetting` (1: fine) units per step, a Nikon lens
    // `nikonStepSetting` units; 0 when the focal length or the aperture is 0.
    enum class Vendor { Canon, Nikon, Other };
    static double stepFor(double fNumber, double focalMm, double factor, Vendor vendor, int canonStepSetting,
                          double nikonStepSetting);
    // The shutter-speed id for the fast preview that reveals a Canon body's focal length,
    // from the list's (seconds, id) items in their order: the first speed no longer than
    // 1/125 s, else the last one no longer than 2 s; -1 (the camera's own speed) when none
    // qualifies. Bulb and unknown items (0 s or less) are never chosen.
    static int64_t previewShutterId(const std::vector<std::pair<float, uint32_t>>& items);

    bool needRereadFocalLength() const;
    void calcStepSize();
    void updateFocalLen();
    void updateAperture();
    void rereadFocalLen();
    void setFocalLen(double value);
    void setAperture(double value);
    void setCorrFactor(double value);
    void reset();
    bool userSetParameters() const;
    void defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                   std::shared_ptr<CFocusDevice> oldDevice);

    double m_aperture = 0;
    double m_focalLen = 0;
    double m_corrFactor = 1.0;
    double m_stepSize = 0;
    CSignal<double> m_corrFactorChanged;
    CSignal<double> m_stepSizeChanged;
    CSignal<double> m_apertureChanged;
    CSignal<double> m_focalLenChanged;
    CSlot m_slotDefaultDevice;
};
