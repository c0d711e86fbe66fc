#pragma once
// The focus-stack plan of one device node: near and far points kept as focus-step offsets
// from the current focus position, the interval between shots, the number of shots and the
// direction, following every move that the current focus device reports.

#include "callback/callback.h"
#include "cfocusdevice.h"
#include "thread/cmutex.h"

#include <memory>
#include <vector>

class CDeviceListInfo;

class CStackInfo : public CCallableObject<CDummy>
{
public:
    // No distance: the largest signed 32-bit value.
    static constexpr int INVALID_DISTANCE = 2147483647;

    explicit CStackInfo(const std::shared_ptr<CDeviceListInfo>& info);
    virtual ~CStackInfo();

    void loadSettings();
    std::shared_ptr<CDeviceListInfo> deviceListInfo() const;
    void lock();
    void unlock();

    void sessionStarted();
    void sessionClosing();
    void defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                   std::shared_ptr<CFocusDevice> oldDevice);
    void focusDriven(std::shared_ptr<CFocusDevice> device, CFocusDevice::Direction direction, int steps);

    void storeNearestPoint();
    void storeFarPoint();
    void clearNearestPoint();
    void clearFarthestPoint();
    void clearPointInfo();
    bool isStoredNearest() const;
    bool isStoredFarthest() const;
    bool somePointSet() const;
    bool bothPointsSet() const;
    int numStepsToNearest() const;
    int numStepsToFarthest() const;
    int currentFocusPosition();

    void calcDistance();
    int distanceBeetwenPoints() const;
    int distanceBeetwenShots() const;
    int numSteps() const;
    void setNumSteps(int steps, bool recalc);
    int numShots() const;
    void setNumShots(int shots, bool recalc);
    void recalcNumShots();
    void recalcNumSteps();

    // Where the shots of a stack lie, in steps from its first position along its direction:
    // `shots` positions `interval` apart where that ends exactly at `span`, else the span
    // shared out as evenly as whole steps allow, so that no shot lies past its end and the
    // last one lies on it. A span of INVALID_DISTANCE (no stored point) has no end: the
    // shots lie `interval` apart.
    static std::vector<int> shotOffsets(int span, int shots, int interval);
    // The positions of this plan's shots, as above.
    std::vector<int> shotOffsets() const;
    // Whether the plan asks for more shots than its span has steps to set them apart.
    bool moreShotsThanSteps() const;

    CFocusDevice::Direction direction() const;
    void setDirection(CFocusDevice::Direction direction);
    bool autoDistanceMode() const;
    void setAutoDistanceMode(bool on);
    bool isAvailStackShooting() const;

    // Starts a program that drives the focus by `offset` steps (positive towards the
    // camera): 0 when started or when nothing was to be done, -1 when no program ran.
    int moveTo(int offset);
    int moveToNearest();
    int moveToFar();
    void endFocusMoving();
    bool focusMoving() const;

    CSignal<>& signal_directionChanged() { return m_signalDirectionChanged; }

    CSignal<int> signalNumShotsChanged;
    CSignal<> signalPointsChanged;
    CSignal<int> signalNumStepsChanged;
    CSignal<int, int> signalDistanceChanged;
    CSignal<bool> signalAutoDistanceModeChanged;

private:
    void clearOnePoint(bool nearest);
    int positionLocked() const;
    int computeDistance() const;
    bool shootingFlagSet() const;
    bool focusStackRunning() const;

    CSlot m_slotSessionStarted;
    CSlot m_slotSessionClosing;
    CSlot m_slotDefaultFocusDevice;
    CSlot m_slotFocusDriven;
    mutable CMutex m_mutex;
    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    int m_numSteps = 0;
    int m_autoNumSteps = 0;
    CFocusDevice::Direction m_direction = CFocusDevice::dirToInfinity;
    int m_numShots = 0;
    bool m_autoDistanceMode = true;
    bool m_nearestStored = false;
    int m_nearestPos = 0;
    bool m_farthestStored = false;
    int m_farthestPos = 0;
    int m_distance = INVALID_DISTANCE;
    bool m_focusMoving = false;
    CSignal<> m_signalDirectionChanged;
};
