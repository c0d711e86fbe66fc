#pragma once
// The focus device of a StackShot rail. Its exchanges with the controller run on a worker
// of its own; the core tick only queues commands and reads the cached motion state.

#include <atomic>
#include <memory>
#include <thread>

#include "callback/cexecutionqueue.h"
#include "steppers/crailworker.h"
#include "steppers/csteppertransport.h"

class CStackShotTransport;

class CStackShot : public CFocusDeviceStepper
{
public:
    // Failed status queries in a row after which a move counts as failed.
    static constexpr int kMaxStatusFailures = 3;
    // The longest a move may take before the rail reports an error.
    static constexpr int kMoveTimeoutMs = 120000;
    // The pause between two status queries of a move.
    static constexpr int kPollIntervalMs = 20;
    // The first status query of a move goes out no sooner than this after the move was
    // sent: the controller has always first been asked then, and a status word read before
    // its motor has started could report a move that has not begun as ended.
    static constexpr int kFirstStatusAfterMoveMs = 50;
    // How long close() waits for the controller's last exchanges.
    static constexpr int kCloseTimeoutMs = 5000;
    // How long setMovementSpeed waits for the controller's answer (an exchange still
    // running on the worker comes first).
    static constexpr int kSpeedTimeoutMs = 5000;
    // The largest distance a move command carries exactly, in the controller's unit.
    static constexpr double kMaxMoveUnits = 16777216.0;

    CStackShot(const std::shared_ptr<CStepperTransport>& transport, const CString& name);
    ~CStackShot() override;

    uint32_t objectType() const override { return 2; }
    int deviceType() const override { return 1; }
    CString name() const override;
    double physicalStepSize() const override;
    void init() override;
    void close() override;
    int driveLens(Direction direction, int steps) override;
    bool isBusy() override;
    int shoot() override;
    bool hasShutterRelease() const override { return true; }
    int setMovementSpeed(double speed) override;
    double maxMovementSpeed() const override { return 0.00495; }
    double minMovementSpeed() const override { return 0.0001; }
    double movementSpeed() const override { return m_speed; }
    void onPreferencesChanged() override;
    void updateTime(float ms) override;

    void loadSettings();
    // The controller's distance unit code: 2 rail steps, 1 millimetres, 0 inches.
    int distanceUnit() const;
    bool setAccelerationTime(float seconds);

    // The data of the move command for a number of steps (exposed for tests).
    CByteArray moveData(Direction direction, int steps) const;
    // Whether the move command carries the distance of `steps` exactly.
    bool canCarry(int steps) const;

private:
    void enqueue(std::function<void(CStackShotTransport&, const std::shared_ptr<CFocusDevice>&)> job);
    void runMove(CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& self, const CByteArray& data);
    void moveEnded(int error);
    std::shared_ptr<CFocusDevice> self();
    // Whether the rail's camera is shooting (the session's shooting state).
    bool shooting() const;

    std::weak_ptr<CStackShotTransport> m_transport;
    CString m_name;
    bool m_is3x = false;
    int8_t m_stepType = 0;
    double m_speed = 0.0;

    std::unique_ptr<CRailWorker> m_worker;
};
