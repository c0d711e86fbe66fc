#include "steppers/wemacro/cwemacrostepper.h"

#include <cmath>

#include "ccamera.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "steppers/transport/cwemacroframe.h"

namespace {
const char* const kFile = "src/steppers/wemacro/cwemacrostepper";

// Positions beyond this many device units are refused before any rounding can go wrong.
constexpr double kLargestPlace = 1e15;
} // namespace

CWemacroStepper::CWemacroStepper(const std::shared_ptr<CWemacroTransport>& transport, const CString& portName)
    : m_transport(transport), m_portName(portName), m_moveStart(std::chrono::steady_clock::now())
{
    m_stepSize = 100.0f;
    m_pause = 0;
    m_invert = false;
    if (transport) {
        m_worker = std::make_unique<CRailWorker>("WeMacro");
    }
}

CWemacroStepper::~CWemacroStepper()
{
    // The worker ends first: its jobs use this object.
    m_stopping = true;
    m_worker.reset();
}

std::shared_ptr<CFocusDevice> CWemacroStepper::self()
{
    return std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
}

CString CWemacroStepper::name() const
{
    if (m_portName.isEmpty()) {
        return CString("Wemacro");
    }
    return CString("Wemacro (") + m_portName + CString(")");
}

void CWemacroStepper::loadSettings()
{
    m_stepSize = float(setting("Preferences/Wemacro/StepSize", 100.0).toDouble());
    m_stepUnit = setting("Preferences/Wemacro/StepType", 0).toInt32() == 0 ? unit_um : unit_mm;
    m_invert = setting("Preferences/Wemacro/Invert", false).toBool();
    m_pause = setting("Preferences/Wemacro/Pause", 0u).toUInt32() * 1000u;
}

uint64_t CWemacroStepper::expectedMovementDurationMs(uint64_t deviceUnits, StepUnit unit)
{
    const double msPerUnit =
        unit == unit_um ? kMsPerMicrometre / kUnitsPerMicrometre : kMsPerMillimetre / kUnitsPerMillimetre;
    return uint64_t(std::ceil(double(deviceUnits) * msPerUnit)) + kExtraMs;
}

void CWemacroStepper::enqueue(Job job)
{
    if (!m_worker) {
        return;
    }
    // After a failure the rail's state is unknown: nothing queued behind it reaches the rail.
    m_worker->enqueue<CWemacroTransport>(
        m_transport, this, [this, job = std::move(job)](CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
            if (!m_broken) {
                job(transport, rail);
            }
        });
}

void CWemacroStepper::init()
{
    updateSettingsAndWriteConfiguration();
}

bool CWemacroStepper::updateSettingsAndWriteConfiguration()
{
    loadSettings();
    if (m_transport.expired() || !m_worker) {
        triggerAssertion("transport", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return false;
    }
    const uint8_t unitByte = m_stepUnit == unit_mm ? 0xFF : 0x00;
    enqueue([this, unitByte](CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        if (!transport.sendCommand(rail, CWemacroTransport::WriteConfiguration, 0, unitByte)) {
            m_broken = true;
            m_results.invokeQueued([this] {
                commandFailed("transport->sendCommand(shared_from_this_concrete, CWemacroTransport::WriteConfiguration, "
                              "0, m_stepUnit == unit_mm ? 0xFF : 0x00)",
                              QR_ASSERT_FUNCTION);
            });
        }
    });
    return true;
}

int CWemacroStepper::driveLens(Direction direction, int steps)
{
    const std::shared_ptr<CFocusDevice> me = self();
    signalDriveStarted().invoke(me, steps, direction);
    if (m_transport.expired() || !m_worker) {
        return ZQ_ERR_FAILED;
    }
    processResults();
    if (lastError() != 0) {
        return lastError();
    }
    // Each move sends the difference between the rounded device places before and after it,
    // so that no rounding is lost between a move and the moves that undo it.
    const double unitsPerStep =
        double(m_stepSize) * (m_stepUnit == unit_um ? kUnitsPerMicrometre : kUnitsPerMillimetre);
    const int64_t target = m_stepPosition + (direction == dirToInfinity ? int64_t(steps) : -int64_t(steps));
    const double from = double(m_stepPosition) * unitsPerStep;
    const double to = double(target) * unitsPerStep;
    const int64_t delta = (std::isfinite(to) && std::fabs(to) < kLargestPlace && std::fabs(from) < kLargestPlace)
                              ? std::llround(to) - std::llround(from)
                              : kMaxUnitsPerMove + 1;
    if (delta > kMaxUnitsPerMove || delta < -kMaxUnitsPerMove) {
        Logger() << QR_LOG_FUNCTION << ": a move of" << steps << "steps is beyond what the rail can be sent";
        signalMovementFinished().invoke(me);
        return ZQ_ERR_ARGUMENT;
    }
    m_stepPosition = target;
    const uint32_t units = uint32_t(delta < 0 ? -delta : delta);
    // Towards infinity is the rail's forward unless the rail is mounted the other way round.
    const bool forward = (delta > 0) != m_invert;
    const auto command = forward ? CWemacroTransport::MoveForward : CWemacroTransport::MoveBackward;
    const uint64_t moveMs = expectedMovementDurationMs(units, m_stepUnit);
    m_moving = true;
    m_expectedDuration = moveMs + m_pause;
    m_moveStart = std::chrono::steady_clock::now();
    if (units > 0) {
        ++m_pendingMoves;
        enqueue([this, command, units, moveMs](CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
            runMove(transport, rail, command, units, moveMs);
        });
    } else {
        // Nothing to send: the rail stays where it is and no notification will come.
        m_finishedUnreported = true;
    }
    signalLensDriven().invoke(me, direction, steps);
    signalMovementProgress().invoke(me, 100);
    return ZQ_OK;
}

void CWemacroStepper::runMove(CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail,
                              CWemacroTransport::WemacroCommand command, uint32_t units, uint64_t expectedMs)
{
    auto report = [this](int error) {
        if (error != 0) {
            m_broken = true;
        }
        const auto at = std::chrono::steady_clock::now();
        m_results.invokeQueued([this, error, at] { moveEnded(error, at); });
    };
    if (m_stopping) {
        report(ZQ_ERR_STATE);
        return;
    }
    if (!transport.sendCommand(rail, command, units)) {
        Logger() << QR_LOG_FUNCTION << ": the move could not be written";
        report(ZQ_ERR_FAILED);
        return;
    }
    const wemacro::Notification wanted = command == CWemacroTransport::MoveForward
                                             ? wemacro::Notification::ForwardFinished
                                             : wemacro::Notification::BackwardFinished;
    // The rail says when it has arrived; a notification that never comes is an error after
    // the expected time and a grace, never the end of the move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(expectedMs) +
                          std::chrono::milliseconds(expectedMs / 2 + uint64_t(m_graceMs.load()));
    wemacro::NotificationScanner scanner;
    int failures = 0;
    while (!m_stopping) {
        bool failed = false;
        const CByteArray got = transport.readData(rail, 3, &failed);
        if (failed) {
            if (++failures >= kMaxReadFailures) {
                Logger() << QR_LOG_FUNCTION << ": the rail's port failed";
                report(ZQ_ERR_NOT_CONNECTED);
                return;
            }
        } else {
            failures = 0;
        }
        // Only the bytes that arrived count; a notification may come in pieces.
        const auto* bytes = static_cast<const uint8_t*>(got.getData());
        size_t offset = 0;
        while (bytes && offset < got.getSize()) {
            size_t used = 0;
            const wemacro::Notification seen = scanner.feed(bytes + offset, got.getSize() - offset, used);
            offset += used;
            if (seen == wanted) {
                report(0);
                return;
            }
            if (seen != wemacro::Notification::None) {
                Logger() << QR_LOG_FUNCTION << ": a notification for the other direction, ignored";
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Logger() << QR_LOG_FUNCTION << ": the rail did not report the end of the move in time";
            report(ZQ_ERR_TIMEOUT);
            return;
        }
    }
    report(ZQ_ERR_STATE);
}

void CWemacroStepper::moveEnded(int error, std::chrono::steady_clock::time_point at)
{
    if (m_pendingMoves > 0) {
        --m_pendingMoves;
    }
    if (error != 0) {
        // A rail whose place is unknown must not go on: its moves are refused from here on,
        // which ends the program that drives it.
        Logger() << "CWemacroStepper: the rail" << name() << "failed, error" << error;
        if (lastError() == 0) {
            setError(error);
            m_moving = false;
            m_finishedUnreported = false;
            signalMovementFinished().invoke(self());
        }
        return;
    }
    if (m_pendingMoves == 0) {
        m_settleUntil = at + std::chrono::milliseconds(m_pause);
        m_finishedUnreported = true;
    }
}

void CWemacroStepper::commandFailed(const char* what, const char* function)
{
    // A command that did not reach the rail leaves it in error, like a failed move.
    triggerAssertion(what, function, kFile, __LINE__);
    if (lastError() == 0) {
        setError(ZQ_ERR_FAILED);
    }
}

bool CWemacroStepper::isBusy()
{
    processResults();
    if (lastError() != 0) {
        return false;
    }
    if (m_pendingMoves > 0 || std::chrono::steady_clock::now() < m_settleUntil) {
        return true;
    }
    if (m_finishedUnreported) {
        m_finishedUnreported = false;
        m_moving = false;
        Logger() << QR_LOG_FUNCTION << m_moving;
        signalMovementFinished().invoke(self());
    }
    return false;
}

int CWemacroStepper::shoot()
{
    if (m_transport.expired() || !m_worker) {
        triggerAssertion("transport", QR_ASSERT_FUNCTION, kFile, __LINE__);
        // The rail's own code for a shot without a transport (callers tell it from a
        // shutter command that could not be written, -1).
        return ZQ_ERR_PTP_FFF0;
    }
    processResults();
    if (lastError() != 0) {
        return lastError();
    }
    enqueue([this](CWemacroTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        if (!m_stopping && !transport.sendCommand(rail, CWemacroTransport::Shutter)) {
            m_broken = true;
            m_results.invokeQueued([this] {
                commandFailed("transport->sendCommand(shared_from_this_concrete, CWemacroTransport::Shutter)",
                              QR_ASSERT_FUNCTION);
            });
        }
    });
    return ZQ_OK;
}

void CWemacroStepper::updateTime(float)
{
    processResults();
}

void CWemacroStepper::onPreferencesChanged()
{
    const float previousSize = m_stepSize;
    const StepUnit previousUnit = m_stepUnit;
    updateSettingsAndWriteConfiguration();
    if (previousSize == m_stepSize && previousUnit == m_stepUnit) {
        return;
    }
    // The places so far were counted in the old step: the rounding starts again from here.
    m_stepPosition = 0;
    const std::shared_ptr<CCamera> cam = camera();
    const std::shared_ptr<CDeviceListInfo> node = cam ? cam->deviceListInfo() : nullptr;
    const std::shared_ptr<CStackInfo> plan = node ? node->stackInfo() : nullptr;
    if (plan && (plan->isStoredFarthest() || plan->isStoredNearest())) {
        plan->clearPointInfo();
        CMessageShower::showBalloon(CString("CC_RESETFOCUSPOINTS"), CMessageShower::mtWarning);
    }
}

void CWemacroStepper::close()
{
    if (!m_worker) {
        CFocusDevice::close();
        return;
    }
    // A move still waiting for its notification ends here; its last read ends within the
    // port's time-out.
    m_stopping = true;
    if (!m_worker->drain(kCloseTimeoutMs)) {
        Logger() << QR_LOG_FUNCTION << ": the rail's last exchange did not end in time";
    }
    CFocusDevice::close();
}
