#include "ptp/nikon/cfocusdeviceptpnikon.h"

#include "ccameralv.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "cptp.h"
#include "ptp/ccameraptp.h"

#include <algorithm>
#include <mutex>

namespace {
const char* const kFile = "src/ptp/nikon/cfocusdeviceptpnikon";

struct ClearHolder
{
    CMutex mutex;
    CFocusDevicePTPNikon::ClearStoredFocusPoints clear;
};

ClearHolder& clearHolder()
{
    static ClearHolder holder;
    return holder;
}

// The camera's PTP live view while it runs, else null.
ICameraPtpLiveView* runningLiveView(const std::shared_ptr<CCamera>& camera, std::shared_ptr<CCameraLV>& keep)
{
    keep = camera ? camera->liveView() : nullptr;
    auto* lv = dynamic_cast<ICameraPtpLiveView*>(keep.get());
    return lv && keep->isStarted() ? lv : nullptr;
}
} // namespace

void CFocusDevicePTPNikon::setClearStoredFocusPoints(const ClearStoredFocusPoints& clear)
{
    ClearHolder& holder = clearHolder();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.clear = clear;
}

CFocusDevicePTPNikon::CFocusDevicePTPNikon()
{
    loadSettings();
}

CString CFocusDevicePTPNikon::name() const
{
    return CString("Nikon Camera");
}

void CFocusDevicePTPNikon::loadSettings()
{
    m_stepSize = CCameraPtp::setting("Preferences/General/StepSizeNikon", ZQVariant(15)).toInt32(true);
    m_safeStepSize = CCameraPtp::setting("Preferences/General/SafeStepSizeNikon", ZQVariant(75)).toInt32(true);
    m_safeStepEnabled = CCameraPtp::setting("Preferences/General/EnSafeStepSizeNikon", ZQVariant(false)).toBool();
}

std::shared_ptr<CFocusDevice> CFocusDevicePTPNikon::self()
{
    return std::static_pointer_cast<CFocusDevice>(shared_from_this_nothrow());
}

int CFocusDevicePTPNikon::driveLens(Direction direction, int steps)
{
    signalDriveStarted().invoke(self(), steps, direction);
    ++m_moveNumber;
    m_direction = direction;
    const long long units = (long long)(steps) * (long long)(m_stepSize);
    m_stepsTotal = units > 0 && units <= 0x7FFFFFFF ? int(units) : 0;
    m_stepsLeft = m_stepsTotal;
    m_stepsSinceReport = 0;
    m_driveError = 0;
    m_driving = true;
    if (setTaskFocusDrive()) {
        return 0;
    }
    finishDrive(m_driveError != 0 ? m_driveError : ZQ_ERR_ARGUMENT);
    return -1;
}

bool CFocusDevicePTPNikon::setTaskFocusDrive()
{
    if (m_stepsLeft < 1) {
        return false;
    }
    std::shared_ptr<CCamera> cam = camera();
    auto ptpCamera = std::dynamic_pointer_cast<CCameraPtp>(cam);
    std::shared_ptr<CPtp> device = ptpCamera ? ptpCamera->ptp() : nullptr;
    if (!device) {
        m_driveError = ZQ_ERR_PRECONDITION;
        return false;
    }
    FOCUS_DRIVE_DIRECTION direction = FOCUS_DRIVE_DIRECTION(1);
    if (m_direction == dirToInfinity) {
        direction = FOCUS_DRIVE_DIRECTION(2);
    } else if (m_direction != dirToCamera) {
        triggerAssertion_u("unknown direction", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    int chunk = m_stepsLeft;
    if (m_safeStepEnabled && m_safeStepSize > 0) {
        chunk = std::min(chunk, m_safeStepSize);
    }
    // One command carries a signed 16-bit amount: a longer move goes in several.
    chunk = std::min(chunk, kMaxChunk);
    m_stepsLeft -= chunk;
    const std::weak_ptr<bool> alive = m_alive;
    const uint32_t move = m_moveNumber;
    const CCallback<int> answered(std::function<void(int)>([this, alive, move](int result) {
        if (alive.lock() && move == m_moveNumber) {
            chunkAnswered(result);
        }
    }));
    const int rc = device->mfDrive(direction, int16_t(chunk), answered, nullptr);
    if (rc != 0) {
        m_driveError = rc;
        return false;
    }
    std::shared_ptr<CCameraLV> keep = cam->liveView();
    if (auto* lv = dynamic_cast<ICameraPtpLiveView*>(keep.get())) {
        lv->focusDriveStarted();
    }
    m_stepsSinceReport += chunk;
    if (m_stepSize > 0 && m_stepsSinceReport >= m_stepSize) {
        const int n = m_stepsSinceReport / m_stepSize / stepSize(ssSingle);
        signalLensDriven().invoke(self(), m_direction, n);
        m_stepsSinceReport -= n * m_stepSize;
    }
    const float left = float(m_stepsLeft - 1) / float(m_stepsTotal);
    const int percent = int(100.0f - left * 100.0f);
    signalMovementProgress().invoke(self(), std::clamp(percent, 0, 100));
    return true;
}

void CFocusDevicePTPNikon::chunkAnswered(int result)
{
    if (result != 0 && m_driving && m_driveError == 0) {
        Logger() << "CFocusDevicePTPNikon: the camera refused a lens drive:" << result;
        m_driveError = result;
    }
}

void CFocusDevicePTPNikon::finishDrive(int error)
{
    m_driving = false;
    m_stepsLeft = 0;
    if (error != 0) {
        m_driveError = error;
    }
    signalMovementFinished().invoke(self());
}

bool CFocusDevicePTPNikon::isBusy()
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CCameraLV> keep;
    ICameraPtpLiveView* lv = runningLiveView(cam, keep);
    if (!lv) {
        // Without live view the lens neither moves nor reports: a move in progress ends here,
        // with its error, so nothing goes on as if it had been focused.
        if (m_driving) {
            Logger() << "CFocusDevicePTPNikon: live view is not running; the lens drive ends";
            finishDrive(ZQ_ERR_STATE);
        }
        return false;
    }
    if (lv->focusDriving()) {
        return true;
    }
    if (m_driving && m_driveError != 0) {
        finishDrive(m_driveError);
        return false;
    }
    if (m_stepsLeft != 0) {
        if (setTaskFocusDrive()) {
            return true;
        }
        finishDrive(m_driveError != 0 ? m_driveError : ZQ_ERR_FAILED);
        return false;
    }
    m_driving = false;
    signalMovementFinished().invoke(self());
    return false;
}

void CFocusDevicePTPNikon::onPreferencesChanged()
{
    const int previous = m_stepSize;
    loadSettings();
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || previous == m_stepSize) {
        return;
    }
    ClearStoredFocusPoints clear;
    {
        ClearHolder& holder = clearHolder();
        std::lock_guard<CMutex> guard(holder.mutex);
        clear = holder.clear;
    }
    std::shared_ptr<CDeviceListInfo> node = cam->deviceListInfo();
    if (clear && node && clear(node)) {
        CMessageShower::showBalloon(CString("CC_RESETFOCUSPOINTS"), CMessageShower::mtWarning);
    }
}
