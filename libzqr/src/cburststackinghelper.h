#pragma once
// Burst stacking: the camera fires one continuous burst while a rail moves focus at a
// constant speed. The helper keeps the depth of field and the camera's burst rate and
// derives the interval between shots, the rail speed and whether the rail can reach it.

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "cfocusdevice.h"

#include <memory>

class CCamera;
class CDeviceListInfo;
class CStackInfo;

class CBurstStackingHelper : public ICamBurstStackingHelper
{
public:
    enum BurstBracketingLimitations : int32_t
    {
        bblNoLimitations = 0,
        bblRequiredSpeedTooLow = 1,
        bblRequiredSpeedTooHigh = 2,
        bblRequiredSpeedUnknown = 3,
        bblNotAvailable = 4,
    };

    // Marks an unknown depth of field, rate, step size or speed.
    static constexpr double invalidValue = 0.0;

    CBurstStackingHelper();
    ~CBurstStackingHelper() override;

    void setBurstStackingEnabled(bool enabled);
    bool burstBracketingEnabled() const;
    bool burstBracketingAvailable() const;
    BurstBracketingLimitations bracketingLimitations() const;
    std::shared_ptr<CFocusDevice> focusDeviceForStacking() const;
    std::shared_ptr<CFocusDevice> currentFocusDevice() const;
    double physicalFocusStepSize() const;

    void storeDof(double dof);
    double dof() const { return m_dof; }
    double dofInFocusSteps() const;
    double movementSpeedForCurrentStack() const;
    void updateNumShotsConsideringMaxMovementSpeed();
    void updateIntervalbetweenShots();

    double maxFpsForCurrentCamera() const;
    double currentFps() const { return m_currentFps; }
    double loadFpsForCurrentCamera() const;
    void saveFpsForCurrentCamera(double fps);

    void camSkeletonInited(int error);
    // Follows the device list's current node (empty when none is selected): its session's
    // start and stop link and unlink the camera and its stack plan.
    void setCurrentDevice(const std::shared_ptr<CDeviceListInfo>& node);
    void sessionStarted();
    void sessionClosing();
    void defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                   std::shared_ptr<CFocusDevice> oldDevice);
    void autoIntervalModeEnabled(bool);

    CSignal<bool> signal_burstBracketingEnabledStateChanged;

private:
    void emitState();
    double dofInSteps(const char* function) const;

    CSlot m_slotSessionStarted;
    CSlot m_slotSessionClosing;
    CSlot m_slotCamSkeletonInited;
    CSlot m_slotPreferencesChanged;
    CSlot m_slotCurrentCameraChanged;
    CSlot m_slotDefaultFocusDeviceChanged;
    CSlot m_slotAutoDistanceModeChanged;
    double m_dof = 0.0;
    double m_currentFps = 0.0;
    bool m_burstStackingEnabled = false;
    std::weak_ptr<CStackInfo> m_stackInfo;
    std::weak_ptr<CCamera> m_camera;
    std::weak_ptr<CDeviceListInfo> m_currentNode;
};
