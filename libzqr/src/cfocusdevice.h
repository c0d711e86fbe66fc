#pragma once
// The abstract drive that moves the plane of focus in steps: a lens motor, a rail or a tube.

#include "callback/callback.h"
#include "core/zqerrors.h"
#include "core/zqvariant.h"
#include "server/cnetobject.h"
#include "text/cstring.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CCamera;

class CFocusDevice : public CNetObject
{
public:
    enum Role : uint32_t
    {
        rlNone = 0,
        rlFocus = 1,
    };
    enum Direction : uint32_t
    {
        dirToCamera = 0,
        dirToInfinity = 1,
    };
    enum Step : uint32_t
    {
        ssSingle = 0,
        ssMedium = 1,
        ssBig = 2,
        ssHuge = 3,
    };

    // Reads one setting: the key and the default answered when the key is absent.
    using SettingsReader = std::function<ZQVariant(const char* key, const ZQVariant& defaultValue)>;

    CFocusDevice();
    ~CFocusDevice() override;

    virtual int deviceType() const = 0;
    virtual CString name() const = 0;
    virtual double physicalStepSize() const;
    virtual void init();
    virtual void close();
    virtual int driveLens(Direction direction, int steps);
    virtual bool isBusy();
    virtual int shoot();
    // Whether the device can fire a camera's shutter (shoot() does something); a rail
    // alone takes no picture without one.
    virtual bool hasShutterRelease() const;
    virtual int setMovementSpeed(double speed);
    virtual double maxMovementSpeed() const;
    virtual double minMovementSpeed() const;
    // The movement speed in force, in metres per second; 0.0 when the device does not know it.
    virtual double movementSpeed() const;
    // The error that put the device out of service, 0 when none. A program waiting for the
    // device's move stops on it rather than going on at an unknown focus position.
    virtual int lastError() const;
    // The text key that tells the user of a device out of service with `error`: refused
    // (ZQ_ERR_FAILED), not answering (ZQ_ERR_TIMEOUT: its line is there, its controller
    // silent), or lost (anything else: its line failed, the device is gone). The key with
    // "_Stack" appended tells it of a stack that stopped.
    static const char* failureTextKey(int error);
    virtual void onPreferencesChanged();
    virtual void updateTime(float ms);

    void setCamera(const std::shared_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera() const;
    void setRole(const Role& role);
    Role role() const { return m_role; }

    // The number of steps of a step size, read from the settings at each call.
    static int stepSize(Step step);
    int driveLens(Direction direction, int count, Step step);

    // The settings store the step sizes come from; an empty reader restores the
    // application's settings.
    static void setSettingsReader(const SettingsReader& reader);
    // One setting, read through the reader above.
    static ZQVariant setting(const char* key, const ZQVariant& defaultValue);
    // A list setting (the enabled ports, for one), empty when absent. It is asked for with
    // no default: the ini file keeps no string lists, so a list default cannot be passed on.
    static CStringList settingList(const char* key);

    CSignal<std::shared_ptr<CFocusDevice>>& signalRoleChanged() { return m_signalRoleChanged; }
    CSignal<std::shared_ptr<CFocusDevice>, Direction, int>& signalLensDriven() { return m_signalLensDriven; }
    CSignal<std::shared_ptr<CFocusDevice>, int, Direction>& signalDriveStarted() { return m_signalDriveStarted; }
    CSignal<std::shared_ptr<CFocusDevice>>& signalMovementFinished() { return m_signalMovementFinished; }
    CSignal<std::shared_ptr<CFocusDevice>, int>& signalMovementProgress() { return m_signalMovementProgress; }
    // The device went out of service (lastError() became an error) or came back into it
    // (lastError() became 0 again), on the thread that changed it.
    CSignal<std::shared_ptr<CFocusDevice>>& signalServiceChanged() { return m_signalServiceChanged; }

protected:
    // The settling pause after a move: the first call after a move starts it, and the answer
    // is true until `pauseMs` milliseconds have passed since then.
    bool settling(uint32_t pauseMs);
    bool pausing() const { return m_pausing; }
    // The next call to settling() starts a new pause.
    void endSettling() { m_pausing = false; }
    // A role given while the device is being made: no one can be connected to its change yet,
    // and the device has no owner to hand to the signal.
    void setRoleWhileConstructing(Role role) { m_role = role; }

    std::chrono::steady_clock::time_point m_lastMovementTime;

private:
    CSignal<std::shared_ptr<CFocusDevice>> m_signalRoleChanged;
    CSignal<std::shared_ptr<CFocusDevice>, Direction, int> m_signalLensDriven;
    CSignal<std::shared_ptr<CFocusDevice>, int, Direction> m_signalDriveStarted;
    CSignal<std::shared_ptr<CFocusDevice>> m_signalMovementFinished;
    CSignal<std::shared_ptr<CFocusDevice>, int> m_signalMovementProgress;
    CSignal<std::shared_ptr<CFocusDevice>> m_signalServiceChanged;
    std::weak_ptr<CCamera> m_camera;
    Role m_role = rlNone;
    bool m_pausing = false;
    CSlot m_preferencesSlot;
};
