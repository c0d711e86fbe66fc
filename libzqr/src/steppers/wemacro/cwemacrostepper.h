#pragma once
// The focus device of a WeMacro rail. Its commands and the wait for each move's finished
// notification run on a worker of its own; the core tick only queues commands and reads the
// cached motion state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "callback/cexecutionqueue.h"
#include "steppers/crailworker.h"
#include "steppers/csteppertransport.h"
#include "steppers/transport/cwemacrotransport.h"

class CWemacroStepper : public CFocusDeviceStepper
{
public:
    enum StepUnit
    {
        unit_mm = 0,
        unit_um = 1,
    };

    static constexpr double kUnitsPerMillimetre = 6400.0;
    static constexpr double kUnitsPerMicrometre = 6.4;
    // How long the rail takes per unit of the step size, in each configuration.
    static constexpr double kMsPerMillimetre = 281.25;
    static constexpr double kMsPerMicrometre = 4.7263403;
    static constexpr uint64_t kExtraMs = 10;
    // The most device units one command carries.
    static constexpr int64_t kMaxUnitsPerMove = 0x7FFFFFFF;
    // Failed reads of the port in a row after which the rail counts as gone.
    static constexpr int kMaxReadFailures = 3;
    // Time beyond the expected duration after which a missing notification is an error.
    static constexpr int kDefaultNotificationGraceMs = 3000;
    // How long close() waits for the rail's last exchanges.
    static constexpr int kCloseTimeoutMs = 5000;

    CWemacroStepper(const std::shared_ptr<CWemacroTransport>& transport, const CString& portName);
    ~CWemacroStepper() override;

    int deviceType() const override { return 5; }
    CString name() const override;
    void init() override;
    void close() override;
    int driveLens(Direction direction, int steps) override;
    bool isBusy() override;
    int shoot() override;
    bool hasShutterRelease() const override { return true; }
    void onPreferencesChanged() override;
    void updateTime(float ms) override;

    // Reads the settings and queues the unit configuration; false without a transport.
    bool updateSettingsAndWriteConfiguration();

    // The time a move of `deviceUnits` takes in the given configuration, from the device
    // units actually sent (so a fraction of a millimetre is not truncated to nothing).
    static uint64_t expectedMovementDurationMs(uint64_t deviceUnits, StepUnit unit);

    const CString& portName() const { return m_portName; }
    StepUnit stepUnit() const { return m_stepUnit; }
    float stepSize() const { return m_stepSize; }
    uint64_t expectedDuration() const { return m_expectedDuration; }
    void setNotificationGraceMs(int ms) { m_graceMs = ms; }

private:
    using Job = std::function<void(CWemacroTransport&, const std::shared_ptr<CFocusDevice>&)>;
    void loadSettings();
    void enqueue(Job job);
    void runMove(CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail,
                 CWemacroTransport::WemacroCommand command, uint32_t units, uint64_t expectedMs);
    void moveEnded(int error, std::chrono::steady_clock::time_point at);
    void commandFailed(const char* what, const char* function);
    std::shared_ptr<CFocusDevice> self();

    std::weak_ptr<CWemacroTransport> m_transport;
    CString m_portName;
    StepUnit m_stepUnit = unit_um;
    std::chrono::steady_clock::time_point m_moveStart;
    uint64_t m_expectedDuration = 0;

    // Core tick state, updated only from m_results.
    // The rail's place in steps since the step size last changed, and the device units sent
    // for it: each move sends the difference of the rounded places, so moves and their
    // rollbacks cancel exactly.
    int64_t m_stepPosition = 0;
    int m_pendingMoves = 0;
    bool m_finishedUnreported = false;
    std::chrono::steady_clock::time_point m_settleUntil;

    std::atomic<int> m_graceMs{kDefaultNotificationGraceMs};
    // Set by the worker when a command or a move failed.
    std::atomic<bool> m_broken{false};
    std::unique_ptr<CRailWorker> m_worker;
};
