#pragma once
// The controller behind the focus-bracketing tool: focus moved by hand in four step sizes,
// the near and far points of the stack stored, cleared and returned to, the number of shots
// or the interval between them, the stack's direction, the auto-distance mode (the interval
// from the depth-of-field step calculator), the depth-of-field preview, focus detection and
// burst bracketing. The plan itself is the current device's stack plan; this controller
// edits it and turns the camera's, the session's and the focus device's state into control
// states and queued signals. It also places the focus position on an indicator scale.

#include "cfocusdevice.h"
#include "controllers/ccontroller.h"

#include <cstdint>

class CCntFocusBracketingPrivate;

class CCntFocusBracketing : public CController
{
public:
    enum ControlType
    {
        ctHugeStepToCamera = 0,
        ctBigStepToCamera = 1,
        ctMediumStepToCamera = 2,
        ctSmallStepToCamera = 3,
        ctHugeStepToInfty = 4,
        ctBigStepToInfty = 5,
        ctMediumStepToInfty = 6,
        ctSmallStepToInfty = 7,
        ctSaveNear = 8,
        ctSaveFar = 9,
        ctGotoNear = 10,
        ctGotoFar = 11,
        ctAutoDistance = 12,
        ctNumShots = 13,
        ctInterval = 14,
        // 15 is not used.
        ctDof = 16,
        ctStackDirection = 17,
        ctDofPreview = 18,
        ctDetectFocus = 19,
        ctEnableBurstBracketing = 20,
        ctBurstBracketingSettings = 21,
        // Makes the camera's lens the focus device in place of a rail that went away.
        ctUseCameraLens = 22,
    };
    enum Direction
    {
        dirToCamera = 0,
        dirToInfinity = 1,
    };
    // Of a fixed type, so that a number that names no value, which the functions taking it
    // refuse, is still a valid one: without a fixed type, a number past the values
    // is undefined behaviour before any check can see it.
    enum StepSize : int
    {
        ssSmall = 0,
        ssMedium = 1,
        ssBig = 2,
        ssHuge = 3,
    };

    CCntFocusBracketing();
    ~CCntFocusBracketing() override;

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // Re-evaluates the control states and republishes them, the distance text, the number
    // of shots and the interval.
    void updateUI();
    void driveLens(Direction direction, StepSize step);
    void focusMovementButtonPressed(ControlType type);
    void setStackShootingDirection(Direction direction);
    Direction direction() const;
    // true stores the current focus position as the point, false clears it.
    void storeNearPoint(bool store);
    void storeFarPoint(bool store);
    bool nearPointStored() const;
    bool farPointStored() const;
    void moveToNearPoint();
    void moveToFarPoint();
    void setNumShots(int shots);
    void setInterval(int steps);
    // -1 without a plan.
    int numShots() const;
    int numSteps() const;
    void setAutoMode(bool on);
    bool autoMode() const;
    void setEnableDofPreview(bool on);
    bool dofPreview() const;
    void setDetectFocus(bool on);
    void toggleDetectFocus();
    bool focusHighlightActive() const;
    void setBurstBracketingEnabled(bool on);
    bool burstBracketingEnabled() const;
    // The running movement's progress in percent.
    uint8_t progress() const;
    bool currentFocusDeviceIsCamera() const;
    CString focusDeviceName() const;
    // The focus device (a rail) that went away without the user's choice and has no
    // successor yet: the panel says so, and nothing moves focus until the rail comes back
    // or the user picks the camera's lens (useCameraLens). Empty otherwise.
    CString lostFocusDeviceName() const;
    // The text key that tells of the focus device (a rail) being attached but out of service:
    // it refused a move, stopped answering, or its link was given up. Nothing moves focus
    // until it is picked again and answers. Empty while it serves, and for the camera's lens.
    CString focusDeviceFailureKey() const;
    void useCameraLens();
    // The distance between the points in focus steps, -1 when unknown; the steps from the
    // current position to the stored point; and both as the text the panel shows.
    int distance() const;
    int position() const;
    CString distancePositionStr() const;
    // Where the focus position lies on a scale whose `a` units span the near point (at a)
    // to the far point (at 0), with `b` units beyond each end; the largest float when
    // there is nothing to place.
    float calcFocusIndicatorPos(float a, float b);

    CSignal<bool>& signal_focusDeviceMovementStarted();
    CSignal<>& signal_focusDeviceMovementFinished();
    CSignal<int>& signal_focusDeviceMovementProgressChanged();
    CSignal<>& signal_focusDeviceChanged();
    CSignal<CString>& signal_distanceBetweenPointsChanged();
    CSignal<int>& signal_intervalChanged();
    CSignal<int>& signal_numShotsChnaged();
    CSignal<bool>& signal_focusDetectionStateChanged();
    CSignal<>& signal_directionChanged();
    CSignal<>& signal_openBurstBracketingSettings();
    CSignal<>& signal_openHyperfocalCalculator();
    CSignal<int, int>& signal_distanceBetweenPointsIntChanged();

private:
    CCntFocusBracketingPrivate& p() const;
};

CFocusDevice::Direction toFocusDeviceEnum(CCntFocusBracketing::Direction direction);
CCntFocusBracketing::Direction fromFocusDeviceEnum(CFocusDevice::Direction direction);
CFocusDevice::Step toFocusDeviceEnum(CCntFocusBracketing::StepSize step);
