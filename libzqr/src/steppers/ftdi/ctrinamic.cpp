#include "steppers/ftdi/ctrinamic.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "ccamera.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"

namespace {
const char* const kFile = "src/steppers/ftdi/ctrinamic";

// Microsteps per degree of motor rotation, and the scale of the current parameter, by kind.
constexpr float kMicrostepsPerDegreeCom = 142.22223f;
constexpr float kMicrostepsPerDegreeFtdi = 35.555557f;
constexpr uint32_t kCurrentScaleCom = 239;
constexpr uint32_t kCurrentScaleFtdi = 1500;

struct Settings
{
    int32_t stepType = 0;
    float stepSize = 100.0f;
    bool invert = false;
    uint32_t pause = 0;
    uint8_t accel = 100;
    uint8_t torque = 50;
    bool limitSwitches = true;
};

Settings readSettings()
{
    Settings s;
    s.stepType = CFocusDevice::setting("Preferences/Trinamic/StepType", 0).toInt32();
    s.stepSize = float(CFocusDevice::setting("Preferences/Trinamic/StepSize", 100.0).toDouble());
    s.invert = CFocusDevice::setting("Preferences/Trinamic/Invert", false).toBool();
    s.pause = CFocusDevice::setting("Preferences/Trinamic/Pause", 0u).toUInt32() * 1000u;
    s.accel = uint8_t(CFocusDevice::setting("Preferences/Trinamic/MaxAccel", 100u).toUInt32());
    s.torque = uint8_t(CFocusDevice::setting("Preferences/Trinamic/MaxTorque", 50u).toUInt32());
    // Limit switches are on unless the user turned them off: a rail that runs past its end
    // can break the setup.
    s.limitSwitches = CFocusDevice::setting("Preferences/Trinamic/EnableLimitSwitches", true).toBool();
    return s;
}
} // namespace

CTrinamic::CTrinamic(const std::shared_ptr<CStepperTransport>& transport, const CString& portName, TrinamicType kind)
    : m_transport(std::dynamic_pointer_cast<CTrinamicTransport>(transport)), m_portName(portName),
      m_trinamicDeviceType(kind)
{
    m_stepSize = 100.0f;
    m_pause = 0;
    m_invert = false;
    if (!m_transport.expired()) {
        m_worker = std::make_unique<CRailWorker>("Trinamic");
    }
}

CTrinamic::~CTrinamic()
{
    // The worker ends first: its jobs use this object.
    m_stopping = true;
    m_worker.reset();
}

std::shared_ptr<CFocusDevice> CTrinamic::self()
{
    return std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
}

CString CTrinamic::name() const
{
    return m_portName.isEmpty() ? CString("Trinamic") : CString("Trinamic (%1)").arg(m_portName);
}

void CTrinamic::init()
{
    // A rail that failed or was closed starts again: a move's end left unseen is dropped
    // with the error, and a lost link gets another chance to resynchronise.
    processResults();
    m_stopping = false;
    m_moving = false;
    setError(0);
    enqueue([this] {
        if (std::shared_ptr<CTrinamicTransport> transport = m_transport.lock()) {
            transport->resetLink(std::shared_ptr<CFocusDevice>(std::shared_ptr<void>(), this));
        }
    });
    loadSettings();
}

double CTrinamic::microstepsPerStep() const
{
    float perStep = m_stepSize;
    if (m_stepType == 1) {
        if (m_trinamicDeviceType == ttCom) {
            perStep *= kMicrostepsPerDegreeCom;
        } else if (m_trinamicDeviceType == ttFtdi) {
            perStep *= kMicrostepsPerDegreeFtdi;
        } else {
            return 0.0;
        }
    }
    return m_invert ? -double(perStep) : double(perStep);
}

void CTrinamic::loadSettings()
{
    const Settings s = readSettings();
    m_stepType = s.stepType;
    m_stepSize = s.stepSize;
    m_invert = s.invert;
    m_pause = s.pause;
    // A new step length starts counting from where the module was last sent.
    const double scale = microstepsPerStep();
    if (scale != m_scale) {
        m_anchor = m_commanded;
        m_stepCount = 0;
        m_scale = scale;
    }
    const bool changed = s.accel != m_accel || s.torque != m_torque || s.limitSwitches != m_enableLimitSwitches;
    m_accel = s.accel;
    m_torque = s.torque;
    m_enableLimitSwitches = s.limitSwitches;
    if (changed) {
        applyDeviceSettings();
    }
}

void CTrinamic::enqueue(std::function<void()> job)
{
    if (!m_worker) {
        return;
    }
    // The job holds the rail while it runs: dropping the transport during an exchange may
    // drop every other owner, and the job must not go on with a freed rail. Should the job be
    // the last owner, the rail goes at its very end, on the worker, which then ends safely.
    std::weak_ptr<CFocusDevice> weak = self();
    m_worker->enqueue([this, weak, job = std::move(job)] {
        const std::shared_ptr<CFocusDevice> keep = weak.lock();
        if (keep && !m_stopping) {
            job();
        }
    });
}

bool CTrinamic::applyDeviceSettings()
{
    if (m_transport.expired() || !m_worker) {
        return false;
    }
    const uint8_t accel = m_accel;
    const uint8_t torque = m_torque;
    const bool limits = m_enableLimitSwitches;
    enqueue([this, accel, torque, limits] {
        if (!applyDeviceSettingsNow(accel, torque, limits)) {
            Logger() << QR_LOG_FUNCTION << ": the module did not take the axis parameters";
        }
    });
    return true;
}

bool CTrinamic::applyDeviceSettingsNow(uint8_t accel, uint8_t torque, bool limitSwitches)
{
    if (accel > 100) {
        triggerAssertion("m_accel <= 100", QR_ASSERT_FUNCTION, kFile, 240);
    }
    const uint32_t disable = limitSwitches ? 0u : 1u;
    const uint32_t scale = m_trinamicDeviceType == ttFtdi ? kCurrentScaleFtdi : kCurrentScaleCom;
    return setAxisParam(12, disable) && setAxisParam(13, disable) && resetAxisParam(5) &&
           setAxisParam(5, uint32_t(accel) * 2047u / 100u) && resetAxisParam(6) &&
           setAxisParam(6, uint32_t(torque) * scale / 100u);
}

CTrinamicTransport::Response CTrinamic::sendCommand(TrinamicCommand command, uint8_t type, const ZQVariant& value,
                                                    uint8_t motor, uint8_t address)
{
    std::shared_ptr<CTrinamicTransport> transport = m_transport.lock();
    if (!transport) {
        return CTrinamicTransport::Response();
    }
    // The transport finds the link by the rail's address; no ownership goes with it.
    const std::shared_ptr<CFocusDevice> key(std::shared_ptr<void>(), this);
    return transport->sendCommand(key, command, type, value, motor, address);
}

bool CTrinamic::setAxisParam(uint8_t param, uint32_t value)
{
    const auto r = sendCommand(tcSetAxisParameter, param, ZQVariant(value), CTrinamicTransport::kMotor,
                               CTrinamicTransport::kModuleAddress);
    if (!r.ok) {
        Logger() << QR_LOG_FUNCTION << "Error setting axis value, err = "
                 << int(r.status);
        return false;
    }
    return true;
}

bool CTrinamic::readAxisParam(uint8_t param, uint32_t& value)
{
    const auto r = sendCommand(tcGetAxisParameter, param, ZQVariant(0), CTrinamicTransport::kMotor,
                               CTrinamicTransport::kModuleAddress);
    if (!r.ok) {
        Logger() << QR_LOG_FUNCTION << "Error reading axis value, err = "
                 << int(r.status);
        return false;
    }
    value = uint32_t(r.value);
    return true;
}

bool CTrinamic::resetAxisParam(uint8_t param)
{
    const auto r = sendCommand(tcRestoreAxisParameter, param, ZQVariant(0), CTrinamicTransport::kMotor,
                               CTrinamicTransport::kModuleAddress);
    if (!r.ok) {
        Logger() << QR_LOG_FUNCTION << "Error resetting Trinamic axis value";
        return false;
    }
    return true;
}

int32_t CTrinamic::moveValue(Direction direction, int steps) const
{
    int32_t value = 0;
    return moveValueFits(direction, steps, value) ? value : 0;
}

bool CTrinamic::moveValueFits(Direction direction, int steps, int32_t& value) const
{
    const int64_t delta = direction == dirToCamera ? -int64_t(steps) : int64_t(steps);
    // Half away from zero, so that a move and the same move back are equal and opposite.
    const double fromPlace = double(m_stepCount) * m_scale;
    const double toPlace = double(m_stepCount + delta) * m_scale;
    constexpr double kLimit = 4.0e18;
    if (!std::isfinite(fromPlace) || !std::isfinite(toPlace) || std::fabs(fromPlace) > kLimit ||
        std::fabs(toPlace) > kLimit) {
        return false;
    }
    const int64_t moved = std::llround(toPlace) - std::llround(fromPlace);
    if (moved > std::numeric_limits<int32_t>::max() || moved < std::numeric_limits<int32_t>::min()) {
        return false;
    }
    value = int32_t(moved);
    return true;
}

int CTrinamic::driveLens(Direction direction, int steps)
{
    return realDriveLens(direction, steps);
}

int CTrinamic::realDriveLens(Direction direction, int steps)
{
    processResults();
    if (m_moving) {
        return ZQ_ERR_BUSY;
    }
    const std::shared_ptr<CFocusDevice> me = self();
    signalDriveStarted().invoke(me, steps, direction);
    if (m_transport.expired() || !m_worker) {
        signalMovementFinished().invoke(me);
        return ZQ_ERR_FAILED;
    }
    if (lastError() != 0) {
        signalMovementFinished().invoke(me);
        return lastError();
    }
    if (m_stepType == 1 && m_trinamicDeviceType != ttCom && m_trinamicDeviceType != ttFtdi) {
        triggerAssertion_u(CString("Invalid m_trinamicDeviceType value ") + CString::fromNumber(int(m_trinamicDeviceType)),
                           QR_ASSERT_FUNCTION, kFile, 330);
        return ZQ_ERR_PRECONDITION;
    }
    int32_t value = 0;
    if (!moveValueFits(direction, steps, value)) {
        // Sent anyway it would be cut to another distance, and the count would lie.
        Logger() << QR_LOG_FUNCTION << ": a move of" << steps << "steps is beyond what the module can be sent";
        signalMovementFinished().invoke(me);
        return ZQ_ERR_ARGUMENT;
    }
    m_stepCount += direction == dirToCamera ? -int64_t(steps) : int64_t(steps);
    m_commanded = m_anchor + std::llround(double(m_stepCount) * m_scale);
    m_moving = true;
    endSettling();
    enqueue([this, value, direction, steps] { runMove(value, direction, steps); });
    return ZQ_OK;
}

void CTrinamic::runMove(int32_t value, Direction direction, int steps)
{
    auto report = [this](int error) { m_results.invokeQueued([this, error] { moveEnded(error); }); };
    const auto firstStatus = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstStatusAfterMoveMs);
    const auto moved = sendCommand(tcMoveToPosition, 1, ZQVariant(uint32_t(value)), CTrinamicTransport::kMotor,
                                   CTrinamicTransport::kModuleAddress);
    if (!moved.ok) {
        if (moved.outcome == railexchange::Outcome::Answered) {
            Logger() << QR_LOG_FUNCTION << ": the module refused the move, status" << int(moved.status);
        } else {
            Logger() << QR_LOG_FUNCTION << ": the move was not answered:" << railexchange::nameOf(moved.outcome);
        }
        report(railError(moved.outcome));
        return;
    }
    m_results.invokeQueued([this, direction, steps] { moveAccepted(direction, steps); });
    // The move command returns at once; the motor's actual speed says when it has stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMoveTimeoutMs);
    int failures = 0;
    std::this_thread::sleep_until(firstStatus);
    while (!m_stopping) {
        const auto r = sendCommand(tcGetAxisParameter, 3, ZQVariant(0), CTrinamicTransport::kMotor,
                                   CTrinamicTransport::kModuleAddress);
        if (r.ok && r.value != 0) {
            failures = 0;
        } else if (r.ok) {
            // The motor stands: arrived only when it stands at its target. A limit switch
            // (or a stall) stops it short, and then the rail is not where the program
            // believes it to be.
            int32_t target = 0;
            int32_t actual = 0;
            CTrinamicTransport::Response read = readPosition(0, target);
            if (read.ok) {
                read = readPosition(1, actual);
            }
            if (read.ok) {
                if (target == actual) {
                    report(0);
                    return;
                }
                Logger() << QR_LOG_FUNCTION << ": the motor stopped at" << actual
                         << "short of its target" << target << "(limit switch)";
                report(ZQ_ERR_FAILED);
                return;
            }
            if (railexchange::linkLost(read.outcome) || ++failures >= kMaxStatusFailures) {
                Logger() << QR_LOG_FUNCTION << ": failed to read the motor's position:" << railexchange::nameOf(read.outcome);
                report(railError(read.outcome));
                return;
            }
        } else if (railexchange::linkLost(r.outcome) || ++failures >= kMaxStatusFailures) {
            Logger() << QR_LOG_FUNCTION << ": failed to read the motor's speed:" << railexchange::nameOf(r.outcome);
            report(railError(r.outcome));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Logger() << QR_LOG_FUNCTION << ": the move did not end in time";
            report(ZQ_ERR_TIMEOUT);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
    report(ZQ_ERR_STATE);
}

CTrinamicTransport::Response CTrinamic::readPosition(uint8_t param, int32_t& value)
{
    const auto r = sendCommand(tcGetAxisParameter, param, ZQVariant(0), CTrinamicTransport::kMotor,
                               CTrinamicTransport::kModuleAddress);
    if (r.ok) {
        value = int32_t(r.value);
    }
    return r;
}

void CTrinamic::moveAccepted(Direction direction, int steps)
{
    const std::shared_ptr<CFocusDevice> me = self();
    signalLensDriven().invoke(me, direction, steps);
    signalMovementProgress().invoke(me, 100);
}

void CTrinamic::moveEnded(int error)
{
    m_moving = false;
    if (error != 0) {
        // A rail whose position or state is unknown must not go on: its moves are refused
        // from here on, which ends the program that drives it.
        Logger() << "CTrinamic: the rail" << name() << "failed, error" << error;
        setError(error);
        signalMovementFinished().invoke(self());
    }
}

bool CTrinamic::shooting() const
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CDeviceListInfo> hub = cam ? cam->deviceListInfo() : nullptr;
    std::shared_ptr<CSession> session = hub ? hub->session() : nullptr;
    return session && session->state(CSession::stShooting);
}

bool CTrinamic::isBusy()
{
    processResults();
    if (m_moving) {
        return true;
    }
    if (lastError() == 0 && shooting()) {
        if (!pausing()) {
            m_pause = CFocusDevice::setting("Preferences/Trinamic/Pause", 0u).toUInt32() * 1000u;
        }
        if (settling(m_pause)) {
            return true;
        }
    }
    signalMovementFinished().invoke(self());
    return false;
}

void CTrinamic::updateTime(float)
{
    processResults();
}

void CTrinamic::onPreferencesChanged()
{
    const Settings s = readSettings();
    const bool differs = s.stepType != m_stepType || s.stepSize != m_stepSize || s.invert != m_invert ||
                         s.pause != m_pause || s.accel != m_accel || s.torque != m_torque ||
                         s.limitSwitches != m_enableLimitSwitches;
    std::shared_ptr<CCamera> cam = camera();
    if (cam && differs) {
        std::shared_ptr<CDeviceListInfo> hub = cam->deviceListInfo();
        std::shared_ptr<CStackInfo> plan = hub ? hub->stackInfo() : nullptr;
        if (plan && (plan->isStoredFarthest() || plan->isStoredNearest())) {
            plan->clearPointInfo();
            CMessageShower::showBalloon(CString("CC_RESETFOCUSPOINTS"), CMessageShower::mtWarning);
        }
    }
    loadSettings();
}

void CTrinamic::close()
{
    // A move still polling ends here; close returns once the running exchange is over.
    m_stopping = true;
    if (m_worker && !m_worker->drain(kCloseTimeoutMs)) {
        Logger() << QR_LOG_FUNCTION << ": the module did not answer in time";
    }
    CFocusDevice::close();
}
