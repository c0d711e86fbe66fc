#pragma once
// The private part of CCntFocusBracketing. Its control-state mutex guards the control
// states, the session flags, the moving device and the progress; the plan, the camera and
// the burst-stacking helper are called while it is held. The plan emits its signals under
// its own lock, on whichever thread changed it, and a focus device reports its movement on
// the thread that drives it: those signals only queue their handling here, and the handlers
// run on the GUI thread, so the two locks are always taken in one order (this controller's,
// then the plan's).

#include "cfocusdevice.h"
#include "controllers/ccontroller.h"
#include "controllers/remote/ccntfocusbracketing.h"

#include <functional>
#include <memory>

class CCntFocusBracketingPrivate : public CControllerPrivate
{
public:
    using C = CCntFocusBracketing;

    CCntFocusBracketingPrivate();
    ~CCntFocusBracketingPrivate() override;

    void onPreferencesChanged() override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void cameraPropertyChanged(enPropType type) override;

    void checkLockControls();
    void checkAutoModeAvailability();
    float calcFocusIndicatorPos(float a, float b);
    float calcFocusPositionFromFormula(float a, float b);

    void updateUI();
    void driveLens(CFocusDevice::Direction direction, CFocusDevice::Step step);
    void setStackShootingDirection(CFocusDevice::Direction direction);
    CFocusDevice::Direction direction() const;
    void storeNearestPt(bool store);
    void storeFarthestPt(bool store);
    bool nearPointStored() const;
    bool farPointStored() const;
    void moveToNearestPoint();
    void moveToFarthestPoint();
    void setNumShots(int shots);
    void setInterval(int steps);
    int numShots() const;
    int numSteps() const;
    void setAutoMode(bool on);
    bool autoMode() const;
    void setEnableDofPreview(bool on);
    bool dofPreviewEnabled() const;
    void setDetectFocus(bool on);
    void toggleDetectFocus();
    bool focusHighlightActive() const;
    void setBurstBracketingEnabled(bool on);
    bool burstBracketingEnabled() const;
    uint8_t progress() const;
    bool currentFocusDeviceIsCamera() const;
    CString focusDeviceName() const;
    CString lostFocusDeviceName() const;
    CString focusDeviceFailureKey() const;
    void useCameraLens();
    int distance() const;
    int position() const;
    CString distancePositionStr() const;

    // Slots of the plan, the burst-stacking helper, the histogram controller, the camera
    // and the focus device (run on the GUI thread).
    void pointsChanged();
    void distanceChanged(int distance, int position);
    void intervalUpdate(int steps);
    void shotCountUpdate(int shots);
    void autoDistanceModeChanged(bool on);
    void directionChanged();
    void burstBracketingEnabledStateChanged(bool on);
    void detectOverexposureChanged();
    void videoRecordingStarted();
    void videoRecordingStopped();
    void defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                   std::shared_ptr<CFocusDevice> oldDevice);
    void beginDeviceMove(std::shared_ptr<CFocusDevice> device, int steps, CFocusDevice::Direction direction);
    void deviceMovingFinished(std::shared_ptr<CFocusDevice> device);
    void progressChanged(std::shared_ptr<CFocusDevice> device, int percent);
    void deviceServiceChanged(std::shared_ptr<CFocusDevice> device);

    CSignal<bool> signal_focusDeviceMovementStarted;
    CSignal<> signal_focusDeviceMovementFinished;
    CSignal<int> signal_focusDeviceMovementProgressChanged;
    CSignal<> signal_focusDeviceChanged;
    CSignal<CString> signal_distanceBetweenPointsChanged;
    CSignal<int> signal_intervalChanged;
    CSignal<int> signal_numShotsChnaged;
    CSignal<bool> signal_focusDetectionStateChanged;
    CSignal<> signal_directionChanged;
    CSignal<> signal_openBurstBracketingSettings;
    CSignal<> signal_openHyperfocalCalculator;
    CSignal<int, int> signal_distanceBetweenPointsIntChanged;

private:
    // A slot that queues `method` with the signal's arguments: it runs on the GUI thread, on
    // this controller's queue, whichever thread emitted; nothing once the controller is gone.
    template <class... Args>
    std::function<void(Args...)> queued(void (CCntFocusBracketingPrivate::*method)(Args...));
    void queueStateChanged();
    bool programBlocksPoints() const;
    // The default focus device when it is a rail out of service; empty otherwise.
    std::shared_ptr<CFocusDevice> railOutOfService() const;
    // Whether the device is the one whose movement is reported (an empty device matches
    // when no movement is under way).
    bool isMovingDevice(const std::shared_ptr<CFocusDevice>& device) const;

    std::weak_ptr<CFocusDevice> m_movingDevice;
    bool m_inSessionChange = false;
    bool m_shooting = false;
    int m_progress = 0;
    bool m_videoRecording = false;
    // Connections to the plan, the helper, the histogram controller and the camera's video
    // signals, replaced at every session start.
    CSlotHolder m_sessionSlots;
    CSlot m_slotDefaultFDChanged;
    CSlot m_slotBeginMove;
    CSlot m_slotMovingFinished;
    CSlot m_slotMoveProgress;
    CSlot m_slotServiceChanged;
};
