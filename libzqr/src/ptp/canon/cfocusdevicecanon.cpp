#include "ptp/canon/cfocusdevicecanon.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "ptp/ccameraptp.h"
#include "thread/cmutex.h"

#include <mutex>

namespace {
const char* const kFile = "src/ptp/canon/cfocusdevicecanon";

// Used only for the timing line of the log.
std::chrono::steady_clock::time_point& lastRequest()
{
    static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

struct HookHolder
{
    CMutex mutex;
    std::function<void(const std::shared_ptr<CCamera>&)> hook;
};

HookHolder& hookHolder()
{
    static HookHolder holder;
    return holder;
}
} // namespace

void CFocusDeviceCanon::setStepSizeChangedHook(const std::function<void(const std::shared_ptr<CCamera>&)>& hook)
{
    std::lock_guard<CMutex> guard(hookHolder().mutex);
    hookHolder().hook = hook;
}

CFocusDeviceCanon::CFocusDeviceCanon()
{
    setRoleWhileConstructing(rlFocus);
    loadSettings();
}

CFocusDeviceCanon::~CFocusDeviceCanon() = default;

std::shared_ptr<CFocusDevice> CFocusDeviceCanon::self()
{
    return std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
}

void CFocusDeviceCanon::loadSettings()
{
    m_stepSize = CCameraPtp::setting("Preferences/General/StepSize", ZQVariant(1)).toInt32();
}

int CFocusDeviceCanon::driveLens(Direction direction, int steps)
{
    if (m_stepsLeft != 0) {
        triggerAssertion("!m_stepsLeft", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
    }
    signalDriveStarted().invoke(self(), steps, direction);
    m_direction = direction;
    m_stepsLeft = steps;
    m_totalSteps = steps;
    m_stepPause = CCameraPtp::setting("Preferences/General/FocusStepPause", ZQVariant(uint64_t(200))).toUInt64();
    m_attempts = CCameraPtp::setting("Preferences/General/FocusStepAttempts", ZQVariant(kDefaultAttempts)).toInt32();
    if (m_attempts < 1) {
        m_attempts = kDefaultAttempts;
    }
    m_refusedInARow = 0;
    m_lastError = 0;
    if (setTaskFocusDrive()) {
        return ZQ_OK;
    }
    // Nothing moved: the move is over, and no later poll resends a refused step.
    m_stepsLeft = 0;
    signalMovementFinished().invoke(self());
    return -1;
}

bool CFocusDeviceCanon::setTaskFocusDrive()
{
    std::shared_ptr<CCameraPtp> cam = std::dynamic_pointer_cast<CCameraPtp>(camera());
    if (m_stepsLeft <= 0 || !cam) {
        return false;
    }
    FOCUS_DRIVE_DIRECTION code = FOCUS_DRIVE_NEAR;
    if (m_direction == dirToInfinity) {
        code = FOCUS_DRIVE_FAR;
    } else if (m_direction != dirToCamera) {
        triggerAssertion_u("unknown direction", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    const auto now = std::chrono::steady_clock::now();
    Logger() << QR_LOG_FUNCTION << "Elapsed: "
             << int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRequest()).count()) << " ms";
    lastRequest() = now;
    std::shared_ptr<CPtp> device = cam->ptp();
    if (!device) {
        m_waitingForAnswer = false;
        return false;
    }
    const int rc = device->mfDrive(code, int16_t(m_stepSize + 1), CCallback<int>(this, &CFocusDeviceCanon::focusDriven),
                                   nullptr);
    m_waitingForAnswer = rc == ZQ_OK;
    return m_waitingForAnswer;
}

void CFocusDeviceCanon::focusDriven(int err)
{
    m_lastMovementTime = std::chrono::steady_clock::now();
    m_waitingForAnswer = false;
    if (err != 0) {
        Logger() << QR_LOG_FUNCTION << ": error moving focus, err = " << err;
        // Each answer already carries the command queue's own retries: a camera that keeps
        // refusing the step does not answer the move, which ends with only the steps done.
        if (++m_refusedInARow >= m_attempts && m_stepsLeft > 0) {
            Logger() << QR_LOG_FUNCTION << ": the camera refused" << m_refusedInARow
                     << "steps in a row; the move ends with" << (m_totalSteps - m_stepsLeft) << "of" << m_totalSteps
                     << "steps done";
            m_stepsLeft = 0;
            m_lastError = ZQ_ERR_TIMEOUT;
        }
        return;
    }
    m_refusedInARow = 0;
    if (m_totalSteps > 0) {
        const float left = float(m_stepsLeft - 1) / float(m_totalSteps);
        signalMovementProgress().invoke(self(), int(100.0f - left * 100.0f));
    }
    signalLensDriven().invoke(self(), m_direction, 1);
    if (m_stepsLeft > 0) {
        --m_stepsLeft;
    }
}

int CFocusDeviceCanon::lastError() const
{
    return m_lastError;
}

bool CFocusDeviceCanon::isBusy()
{
    if (!camera()) {
        return false;
    }
    if (m_waitingForAnswer) {
        return true;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                             - m_lastMovementTime);
    if (uint64_t(since.count()) < m_stepPause) {
        return true;
    }
    if (m_stepsLeft != 0) {
        if (setTaskFocusDrive()) {
            return true;
        }
        // The device refused the step: the move ends here, with only the answered steps
        // reported as driven, so a caller that drives back never overshoots.
        m_stepsLeft = 0;
    }
    signalMovementFinished().invoke(self());
    return false;
}

void CFocusDeviceCanon::onPreferencesChanged()
{
    const int32_t before = m_stepSize;
    loadSettings();
    if (before == m_stepSize) {
        return;
    }
    std::function<void(const std::shared_ptr<CCamera>&)> hook;
    {
        std::lock_guard<CMutex> guard(hookHolder().mutex);
        hook = hookHolder().hook;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (hook && cam) {
        hook(cam);
    }
}
