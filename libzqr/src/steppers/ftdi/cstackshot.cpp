#include "steppers/ftdi/cstackshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "ccamera.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "steppers/ftdi/cstackshottransport.h"

namespace {
const char* const kFile = "src/steppers/ftdi/cstackshot";

constexpr unsigned int kCmdMove = 0x1000;
constexpr unsigned int kCmdShutter = 0x1004;
constexpr unsigned int kCmdStatus = 0x1005;
constexpr unsigned int kCmdSpeed = 0x108B;
constexpr unsigned int kCmdAcceleration = 0x108C;
constexpr unsigned int kCmdClose3x = 0x110E;

void appendFloat(CByteArray& bytes, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint8_t le[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    bytes.append(le, sizeof(le));
}

CByteArray bytesOf(std::initializer_list<uint8_t> list)
{
    return CByteArray(list.begin(), list.size());
}
} // namespace

CStackShot::CStackShot(const std::shared_ptr<CStepperTransport>& transport, const CString& name)
    : m_transport(std::dynamic_pointer_cast<CStackShotTransport>(transport)), m_name(name)
{
    m_stepSize = 1.0f;
    m_pause = 0;
    m_invert = false;
    m_is3x = name.toLower().contains(CString("3x"));
    if (!m_transport.expired()) {
        m_worker = std::make_unique<CRailWorker>("StackShot");
    }
    loadSettings();
}

CStackShot::~CStackShot()
{
    // The worker ends first: its jobs use this object.
    m_stopping = true;
    m_worker.reset();
}

std::shared_ptr<CFocusDevice> CStackShot::self()
{
    return std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
}

CString CStackShot::name() const
{
    return m_name.isEmpty() ? CString("StackShot") : m_name;
}

void CStackShot::loadSettings()
{
    m_stepSize = float(setting("Preferences/StackShot/StepSize", 100.0).toDouble());
    m_stepType = int8_t(setting("Preferences/StackShot/StepType", 0).toInt32());
    m_invert = setting("Preferences/StackShot/Invert", false).toBool();
    m_pause = setting("Preferences/StackShot/Pause", 0u).toUInt32() * 1000u;
}

int CStackShot::distanceUnit() const
{
    if (m_stepType >= 0 && m_stepType <= 2) {
        return 2 - m_stepType;
    }
    triggerAssertion_u("Unknown units", QR_ASSERT_FUNCTION, kFile, 498);
    return 1;
}

double CStackShot::physicalStepSize() const
{
    switch (distanceUnit()) {
    case 2:
        return double(m_stepSize) * 5e-07;
    case 0:
        // One inch per unit of the step size.
        return double(m_stepSize) * 2.54e-02;
    default:
        return double(m_stepSize) * 0.001;
    }
}

CByteArray CStackShot::moveData(Direction direction, int steps) const
{
    const int unit = distanceUnit();
    float distance = float(steps) * m_stepSize;
    if (unit == 0) {
        distance *= 1000.0f;
    }
    const bool towardsCamera = direction == dirToCamera;
    CByteArray data = bytesOf({uint8_t(towardsCamera != m_invert ? 1 : 0), uint8_t(unit), 0});
    appendFloat(data, std::fabs(distance));
    return data;
}

bool CStackShot::canCarry(int steps) const
{
    // The distance travels as a single-precision float, which holds whole numbers exactly
    // only up to 2^24: beyond that the controller would be sent another distance.
    double distance = double(steps) * double(m_stepSize);
    if (distanceUnit() == 0) {
        distance *= 1000.0;
    }
    return std::isfinite(distance) && std::fabs(distance) <= kMaxMoveUnits;
}

void CStackShot::enqueue(std::function<void(CStackShotTransport&, const std::shared_ptr<CFocusDevice>&)> job)
{
    if (m_worker) {
        m_worker->enqueue<CStackShotTransport>(m_transport, this, std::move(job));
    }
}

void CStackShot::init()
{
    // A rail that failed or was closed starts again: a move's end left unseen is dropped
    // with the error, and a lost link gets another chance to resynchronise.
    processResults();
    m_stopping = false;
    m_moving = false;
    setError(0);
    enqueue([](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) { transport.resetLink(rail); });
    setAccelerationTime(0.01f);
}

bool CStackShot::setAccelerationTime(float seconds)
{
    if (m_transport.expired()) {
        triggerAssertion("transport.get()", QR_ASSERT_FUNCTION, kFile, 475);
        return false;
    }
    CByteArray data;
    appendFloat(data, std::clamp(seconds, 0.01f, 10.0f));
    enqueue([data](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        const auto r = transport.sendCommand(rail, kCmdAcceleration, 1, data, 0);
        if (!r.ok || r.status != 2) {
            Logger() << QR_LOG_FUNCTION << ": the controller refused the time";
        }
    });
    return true;
}

int CStackShot::setMovementSpeed(double speed)
{
    if (m_transport.expired()) {
        triggerAssertion("transport.get()", QR_ASSERT_FUNCTION, kFile, 263);
        return ZQ_ERR_STATE;
    }
    if (speed < minMovementSpeed()) {
        speed = 0.0001;
    } else if (speed > maxMovementSpeed()) {
        speed = 0.00495;
    }
    CByteArray data = bytesOf({1});
    appendFloat(data, float(speed * 1000.0));
    // The result is the controller's answer: a speed it refused must not pass for set. The
    // exchange runs on the rail's worker like every other; the caller waits for it, bounded.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    enqueue([data, answer](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        const auto r = transport.sendCommand(rail, kCmdSpeed, 1, data, 0);
        if (!r.ok || r.status != 2) {
            Logger() << QR_LOG_FUNCTION << ": the controller refused the speed";
        }
        answer->set_value(r.ok && r.status == 2 ? ZQ_OK : ZQ_ERR_FAILED);
    });
    if (result.wait_for(std::chrono::milliseconds(kSpeedTimeoutMs)) != std::future_status::ready) {
        Logger() << QR_LOG_FUNCTION << ": the controller did not answer in time";
        return ZQ_ERR_TIMEOUT;
    }
    int rc = ZQ_ERR_FAILED;
    try {
        rc = result.get();
    } catch (const std::future_error&) {
        // The exchange was dropped unrun (the transport went): nothing was set.
        rc = ZQ_ERR_FAILED;
    }
    if (rc == ZQ_OK) {
        m_speed = speed;
    }
    return rc;
}

int CStackShot::shoot()
{
    if (m_transport.expired()) {
        triggerAssertion("transport.get()", QR_ASSERT_FUNCTION, kFile, 244);
        return ZQ_ERR_STATE;
    }
    processResults();
    if (lastError() != 0) {
        return lastError();
    }
    CByteArray data = bytesOf({1, 0});
    appendFloat(data, 0.3f);
    appendFloat(data, 1.0f);
    enqueue([data](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        if (!transport.sendCommand(rail, kCmdShutter, 1, data, 0).ok) {
            Logger() << QR_LOG_FUNCTION << ": the controller did not release the shutter";
        }
    });
    return ZQ_OK;
}

int CStackShot::driveLens(Direction direction, int steps)
{
    if (m_transport.expired()) {
        triggerAssertion("transport.get()", QR_ASSERT_FUNCTION,
                         kFile, 370);
        return ZQ_ERR_STATE;
    }
    processResults();
    if (lastError() != 0) {
        return lastError();
    }
    if (m_moving) {
        return ZQ_ERR_BUSY;
    }
    const std::shared_ptr<CFocusDevice> me = self();
    signalDriveStarted().invoke(me, steps, direction);
    if (!canCarry(steps)) {
        Logger() << QR_LOG_FUNCTION
                 << ": a move of" << steps << "steps is beyond what the controller can be sent";
        signalMovementFinished().invoke(me);
        return ZQ_ERR_ARGUMENT;
    }
    const CByteArray data = moveData(direction, steps);
    m_moving = true;
    enqueue([this, data](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        runMove(transport, rail, data);
    });
    signalLensDriven().invoke(me, direction, steps);
    signalMovementProgress().invoke(me, 100);
    return ZQ_OK;
}

void CStackShot::runMove(CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail,
                         const CByteArray& data)
{
    auto report = [this](int error) { m_results.invokeQueued([this, error] { moveEnded(error); }); };
    const auto firstStatus = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstStatusAfterMoveMs);
    const auto moved = transport.sendCommand(rail, kCmdMove, 1, data, 0);
    if (!moved.ok || moved.status != 2) {
        if (moved.outcome == railexchange::Outcome::Answered) {
            Logger() << QR_LOG_FUNCTION << ": the controller refused the move, status" << int(moved.status);
        } else {
            Logger() << QR_LOG_FUNCTION << ": the move was not answered:" << railexchange::nameOf(moved.outcome);
        }
        report(railError(moved.outcome));
        return;
    }
    // The move command returns at once; the status word says when the rail has arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMoveTimeoutMs);
    int failures = 0;
    std::this_thread::sleep_until(firstStatus);
    while (!m_stopping) {
        const auto r = transport.sendCommand(rail, kCmdStatus, 0, CByteArray(), 4);
        if (r.ok && r.status == 2 && r.data.getSize() == 4) {
            failures = 0;
            const auto* w = static_cast<const uint8_t*>(r.data.getData());
            if ((w[0] & 0x03) == 0) {
                report(0);
                return;
            }
        } else if (railexchange::linkLost(r.outcome) || ++failures >= kMaxStatusFailures) {
            Logger() << QR_LOG_FUNCTION << ": failed to read the status:" << railexchange::nameOf(r.outcome);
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

void CStackShot::moveEnded(int error)
{
    m_moving = false;
    if (error != 0) {
        // A rail whose state is unknown must not go on: its moves are refused from here on,
        // which ends the program that drives it.
        Logger() << "CStackShot: the rail" << name() << "failed, error" << error;
        setError(error);
        signalMovementFinished().invoke(self());
    }
}

bool CStackShot::isBusy()
{
    processResults();
    if (m_moving) {
        return true;
    }
    // The settling pause lets the rail come to rest before a shot: only while shooting.
    if (lastError() == 0 && m_pause > 0 && shooting() && settling(m_pause)) {
        return true;
    }
    signalMovementFinished().invoke(self());
    return false;
}

void CStackShot::updateTime(float)
{
    processResults();
}

bool CStackShot::shooting() const
{
    const std::shared_ptr<CCamera> cam = camera();
    const std::shared_ptr<CDeviceListInfo> hub = cam ? cam->deviceListInfo() : nullptr;
    const std::shared_ptr<CSession> session = hub ? hub->session() : nullptr;
    return session && session->state(CSession::stShooting);
}

void CStackShot::onPreferencesChanged()
{
    const float stepSize = float(setting("Preferences/StackShot/StepSize", 100.0).toDouble());
    const int8_t stepType = int8_t(setting("Preferences/StackShot/StepType", 0).toInt32());
    const bool invert = setting("Preferences/StackShot/Invert", false).toBool();
    const std::shared_ptr<CCamera> cam = camera();
    if (cam && (stepSize != m_stepSize || stepType != m_stepType || invert != m_invert)) {
        // Stored focus points were counted in the old step: they no longer name the same places.
        const std::shared_ptr<CDeviceListInfo> hub = cam->deviceListInfo();
        const std::shared_ptr<CStackInfo> plan = hub ? hub->stackInfo() : nullptr;
        if (plan && (plan->isStoredFarthest() || plan->isStoredNearest())) {
            plan->clearPointInfo();
            CMessageShower::showBalloon(CString("CC_RESETFOCUSPOINTS"), CMessageShower::mtWarning);
        }
    }
    loadSettings();
}

void CStackShot::close()
{
    if (m_transport.expired()) {
        triggerAssertion("transport.get()", QR_ASSERT_FUNCTION, kFile, 332);
        return;
    }
    // A move still polling ends here; the last exchanges run before the chip goes away.
    m_stopping = true;
    const bool is3x = m_is3x;
    enqueue([is3x](CStackShotTransport& transport, const std::shared_ptr<CFocusDevice>& rail) {
        if (is3x) {
            transport.sendCommand(rail, kCmdClose3x, 1, bytesOf({0}), 0);
        }
        transport.close(rail);
    });
    if (!m_worker->drain(kCloseTimeoutMs)) {
        Logger() << QR_LOG_FUNCTION << ": the controller did not answer in time";
    }
    CFocusDevice::close();
}
