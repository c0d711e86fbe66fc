#pragma once
// The focus bracketing panel: drives focus toward the camera or toward infinity in three
// step sizes (and a huge one by shortcut), stores, clears and returns to the stack's near
// and far points, sets the number of shots, the interval or the automatic interval and the
// direction, opens the depth-of-field calculator, and switches depth-of-field preview,
// focus highlighting and burst bracketing. It mirrors the focus-bracketing controller and
// forwards every action to it.

#include "callback/callback.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "text/cstring.h"

#include <QProgressBar>
#include <QWidget>

#include <memory>

class CCntBurstStackingSettings;
class CCntDofCalculator;
class CControllersRemote;
class QMenu;
class Ui_CFocusBracketing;

// The slim bar of a running focus movement: the base class's width, 5 pixels high.
class CFSProgress : public QProgressBar
{
public:
    explicit CFSProgress(QWidget* parent = nullptr) : QProgressBar(parent) {}
    QSize sizeHint() const override;
};

class CFocusBracketing : public QWidget
{
public:
    explicit CFocusBracketing(QWidget* parent = nullptr);
    ~CFocusBracketing() override;

    // Requests the panel cannot serve itself; the main window shows those windows.
    CSignal<> m_signalOpenBurstBracketingSettings;
    CSignal<> m_signalOpenHyperfocalCalculator;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void setNearestPt();
    void clearNearestPt();
    void setFarthestPt();
    void clearFarthestPt();
    void focusMovementButtonPressed();
    void enableDetectFocus(bool on);
    void showDOF();
    void setShotCount(int n);
    void setInterval(int n);
    void directionChanged(int index);
    void moveToNearest();
    void moveToFar();
    void setAutoDistanceMode(bool on);
    void setDofPreviewMode(bool on);
    void enableBurstBracketing(bool on);
    void openBurstBracketingSettings();

    void focusDeviceBeginMove(bool towardCamera);
    void focusDeviceProgressChanged(int percent);
    void controlStateChanged();
    void focusDeviceChanged();
    void distanceChanged(CString text);
    void intervalUpdate(int n);
    void shotCountUpdate(int n);

    void onDriveLensHugeToCamera();
    void onDriveLensHugeToInfty();

    Ui_CFocusBracketing* form() const { return m_ui; }
    QMenu* nearPointMenu() const { return m_nearPointMenu; }
    QMenu* farPointMenu() const { return m_farPointMenu; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void registerShortcuts();
    void updateTooltips();
    void showFocusDeviceName();
    // Says, above the step buttons, that the rail went away, with the choice of the lens, or
    // that the rail attached is out of service (refused, not answering, its link lost).
    void showRailLost();
    void indicateNearestPt(bool stored);
    void indicateFarthestPt(bool stored);
    void driveLens(CCntFocusBracketing::Direction direction, CCntFocusBracketing::StepSize stepSize);
    // Puts the direction combo on the plan's direction without sending it back.
    void showDirection();

    Ui_CFocusBracketing* m_ui;
    std::weak_ptr<CCntFocusBracketing> m_controller;
    std::weak_ptr<CCntDofCalculator> m_dofCalculator;
    std::weak_ptr<CCntBurstStackingSettings> m_burstSettings;
    QMenu* m_nearPointMenu;
    QMenu* m_farPointMenu;
    bool m_updatingUi = false;
    CSlot m_slotMoveStarted;
    CSlot m_slotProgress;
    CSlot m_slotControlState;
    CSlot m_slotDeviceChanged;
    CSlot m_slotDistance;
    CSlot m_slotInterval;
    CSlot m_slotShots;
    CSlot m_slotDirection;
};
