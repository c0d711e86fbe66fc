#pragma once
// The focus device of a rail driven by a Trinamic motion-control module over TMCL. Its
// exchanges with the module run on a worker of its own; the core tick only queues commands
// and reads the cached motion state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "callback/cexecutionqueue.h"
#include "steppers/crailworker.h"
#include "steppers/csteppertransport.h"
#include "steppers/transport/ctrinamictransport.h"

class CTrinamic : public CFocusDeviceStepper
{
public:
    enum TrinamicType : int32_t
    {
        ttCom = 0,
        ttFtdi = 1,
    };

    // Failed speed queries in a row after which a move counts as failed.
    static constexpr int kMaxStatusFailures = 3;
    // The longest a move may take before the rail reports an error.
    static constexpr int kMoveTimeoutMs = 120000;
    // The pause between two speed queries of a move.
    static constexpr int kPollIntervalMs = 20;
    // The first speed query of a move goes out no sooner than this after the move was sent:
    // the module has always first been asked then, and a speed read before its motor has
    // started would take a move that has not begun for one that stopped short.
    static constexpr int kFirstStatusAfterMoveMs = 50;
    // How long close() waits for the exchange that is running.
    static constexpr int kCloseTimeoutMs = 5000;

    CTrinamic(const std::shared_ptr<CStepperTransport>& transport, const CString& portName, TrinamicType kind);
    ~CTrinamic() override;

    uint32_t objectType() const override { return 3; }
    int deviceType() const override { return 2; }
    CString name() const override;
    void init() override;
    void close() override;
    int driveLens(Direction direction, int steps) override;
    bool isBusy() override;
    void onPreferencesChanged() override;
    void updateTime(float ms) override;

    int realDriveLens(Direction direction, int steps);
    void loadSettings();
    // Queues the axis parameters of the settings for the module; false without a transport.
    bool applyDeviceSettings();

    // Blocking TMCL exchanges: only on the rail's worker (or a test's own thread).
    CTrinamicTransport::Response sendCommand(TrinamicCommand command, uint8_t type, const ZQVariant& value,
                                             uint8_t motor, uint8_t address);
    bool setAxisParam(uint8_t param, uint32_t value);
    bool readAxisParam(uint8_t param, uint32_t& value);
    bool resetAxisParam(uint8_t param);

    // The microsteps the module was last told to be at, counted from where it was found.
    int64_t commandedPosition() const { return m_commanded; }
    // The relative move (microsteps) that `steps` in `direction` makes from here; 0 when
    // the move command cannot carry it.
    int32_t moveValue(Direction direction, int steps) const;
    // The same, false when the move is beyond the command's 32-bit value.
    bool moveValueFits(Direction direction, int steps, int32_t& value) const;
    TrinamicType kind() const { return m_trinamicDeviceType; }

private:
    // Microsteps of one step of the settings, signed by the inversion; 0 for an invalid kind.
    double microstepsPerStep() const;
    bool applyDeviceSettingsNow(uint8_t accel, uint8_t torque, bool limitSwitches);
    // Reads axis parameter 0 (target position) or 1 (actual position) into `value` when the
    // module answers and accepts. On the worker.
    CTrinamicTransport::Response readPosition(uint8_t param, int32_t& value);
    void enqueue(std::function<void()> job);
    void runMove(int32_t value, Direction direction, int steps);
    void moveAccepted(Direction direction, int steps);
    void moveEnded(int error);
    bool shooting() const;
    std::shared_ptr<CFocusDevice> self();

    std::weak_ptr<CTrinamicTransport> m_transport;
    CString m_portName;
    int32_t m_stepType = 0;
    uint8_t m_accel = 0;
    uint8_t m_torque = 0;
    bool m_enableLimitSwitches = false;
    TrinamicType m_trinamicDeviceType;

    // Positions in exact step counts: a move is the difference of two rounded targets, so
    // any moves that add up to zero steps bring the module back to exactly where it was.
    int64_t m_anchor = 0;       // microsteps where the current scale took effect
    int64_t m_stepCount = 0;    // steps moved since then
    double m_scale = 0.0;       // microsteps per step in force
    int64_t m_commanded = 0;

    std::unique_ptr<CRailWorker> m_worker;
};
