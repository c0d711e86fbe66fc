// The interpreter's focus steps: lens and rail drives and their waits, the device a program
// must keep using, autofocus, and driving the focus back when a program ends.
#include "program/ccameraprogram.h"

#include "cstackinfo.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramsettings.h"

#include <cstdlib>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
} // namespace

bool CCameraProgram::focusDriveWaitExpired(float ms)
{
    const float limit =
        float(programsettings::value("Preferences/Internal/FocusDriveWaitLimit", ZQVariant(300000.0)).toDouble());
    if (m_focusWaitElapsed > limit) {
        return true;
    }
    m_focusWaitElapsed += ms > 0 ? ms : 0;
    return m_focusWaitElapsed > limit;
}

bool CCameraProgram::focusDeviceLost(const std::shared_ptr<CFocusDevice>& fd, size_t step,
                                     const std::shared_ptr<CCamera>& cam)
{
    if (!m_driveDeviceKnown) {
        // The first drive names the device that every later drive of the program must use.
        if (fd) {
            m_driveDeviceKnown = true;
            m_driveDevice = fd;
            m_driveDeviceName = fd->name();
        }
        return false;
    }
    if (fd && fd == m_driveDevice.lock() && fd->lastError() == ZQ_OK) {
        return false;
    }
    // The device went (a rail unplugged, say) and the camera's lens or nothing stands in its
    // place, or it is out of service: going on would focus with a device the user did not
    // choose, or at an unknown focus plane, and driving "back" would move the wrong one.
    Logger() << QR_LOG_FUNCTION << " The focus device" << m_driveDeviceName << "is gone or failed; now"
             << (fd ? fd->name() : CString("none"));
    m_focusSteps = 0;
    m_errorText = focusDeviceLostText(m_driveDeviceName, step, cam);
    return true;
}

CString CCameraProgram::focusDeviceLostText(const CString& device, size_t step, const std::shared_ptr<CCamera>& cam) const
{
    const std::shared_ptr<CDeviceListInfo> info = hub(cam);
    const std::shared_ptr<CStackInfo> stack = info ? info->stackInfo() : nullptr;
    // Which failure it was: refused, not answering, or gone (the link lost, the device removed).
    std::shared_ptr<CFocusDevice> failed = m_driveDevice.lock();
    if (!failed && cam) {
        failed = cam->defaultFocusDevice(CFocusDevice::rlFocus);
    }
    const CString key = CFocusDevice::failureTextKey(failed ? failed->lastError() : ZQ_ERR_NOT_CONNECTED);
    if (role() != prFocusStack || !stack) {
        return CApplication::translate(key).arg(device);
    }
    int taken = 0;
    for (size_t k = 0; k < step && k < m_commands.size(); ++k) {
        taken += m_commands[k].command == cmdShootSuper || m_commands[k].command == cmdShoot;
    }
    return CApplication::translate(key + CString("_Stack"))
        .arg(device)
        .arg(CString(taken))
        .arg(CString(stack->numShots()));
}

CCameraProgram::StepResult CCameraProgram::stepDriveLens(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdDriveLens";
    if (!cmd.started) {
        m_retryCount = 0;
    }
    cmd.started = true;
    std::shared_ptr<CFocusDevice> fd = c.cam->defaultFocusDevice(CFocusDevice::rlFocus);
    if (focusDeviceLost(fd, c.i, c.cam)) {
        return StepResult::Fail;
    }
    if (!fd) {
        return StepResult::Next;
    }
    const auto dir = CFocusDevice::Direction(cmd.uParam2);
    const auto size = CFocusDevice::Step(cmd.uParam1);
    if (fd->driveLens(dir, cmd.iParam, size) == ZQ_OK) {
        addFocusStep(CFocusDevice::stepSize(size) * cmd.iParam, dir);
        m_retryCount = 0;
        return StepResult::Next;
    }
    if (m_retryCount > kMaxBusyRetries - 1) {
        // Going on would take the rest of the program at the wrong focus plane.
        Logger() << QR_LOG_FUNCTION << " Try count exceeded";
        m_retryCount = 0;
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    Logger() << QR_LOG_FUNCTION << " Failed to drive lens, repeating";
    ++m_retryCount;
    return waitHere(c);
}

CCameraProgram::StepResult CCameraProgram::stepWaitFocusDrive(CCameraProgramCommand&, StepContext& c)
{
    Logger() << lmNoRepeat << "CCameraProgram: cmdWaitFocusDrive";
    std::shared_ptr<CFocusDevice> fd = c.cam->defaultFocusDevice(CFocusDevice::rlFocus);
    if (focusDeviceLost(fd, c.i, c.cam)) {
        return StepResult::Fail;
    }
    if (fd && fd->isBusy()) {
        if (!focusDriveWaitExpired(c.ms)) {
            return waitHere(c);
        }
        // A drive that never ends would hold the program at an unknown focus plane. Where
        // the focus is now is not known either, so no rollback drives it "back"; the
        // wind-down does not wait for the drive again (the count stays past the limit).
        Logger() << QR_LOG_FUNCTION << " The focus device is still busy after" << int(m_focusWaitElapsed) << "ms";
        m_focusSteps = 0;
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    m_focusWaitElapsed = 0;
    if (fd && fd->lastError() != ZQ_OK) {
        // The move's end is not known (a rail that stopped answering, say): shooting on
        // would take pictures at an unknown focus plane, perhaps while it still moves.
        Logger() << QR_LOG_FUNCTION << " The focus device failed, error " << fd->lastError();
        m_focusSteps = 0;
        m_errorText = focusDeviceLostText(fd->name(), c.i, c.cam);
        return StepResult::Fail;
    }
    m_curInstruction = 0;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepRollbackFocusSteps(CCameraProgramCommand&, StepContext& c)
{
    if (!runCmdRollbackFocusSteps(c.ms)) {
        return waitHere(c);
    }
    linkCamera(c.cam);
    return StepResult::Next;
}

bool CCameraProgram::runCmdRollbackFocusSteps(float ms)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || m_focusSteps == 0) {
        return true;
    }
    Logger() << QR_LOG_FUNCTION << "CCameraProgram: rollback focus steps";
    std::shared_ptr<CFocusDevice> fd = cam->defaultFocusDevice(CFocusDevice::rlFocus);
    if (!fd) {
        return true;
    }
    if (!m_rbProgram && fd->lastError() != ZQ_OK) {
        // A device out of service refuses every move: there is nothing to drive back.
        Logger() << QR_LOG_FUNCTION << "The focus device failed, no rollback";
        m_focusSteps = 0;
        return true;
    }
    if (!m_rbProgram) {
        Logger() << QR_LOG_FUNCTION << "Starting rollback";
        createRBProgram();
        if (!m_rbProgram) {
            m_focusSteps = 0;
            return true;
        }
    }
    if (m_rbProgram->isExecuted()) {
        m_rbProgram.reset();
        m_focusSteps = 0;
        Logger() << QR_LOG_FUNCTION << "Rollback completed";
        return true;
    }
    m_rbProgram->exec(ms);
    return false;
}

void CCameraProgram::createRBProgram()
{
    if (m_rbProgram) {
        triggerAssertion("m_rbProgram == nullptr", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
    }
    std::shared_ptr<CProgramCreator> builder = creator();
    if (!builder) {
        m_rbProgram.reset();
        return;
    }
    m_rbProgram = builder->createDefaultProgram();
    m_rbProgram->setComment(m_comment + " (focus rollback)");
    std::shared_ptr<CCamera> cam = camera();
    if (cam && cam->focusDeviceIsCamera()) {
        m_rbProgram->pause(500);
        CProgramCreator::startLiveView(m_rbProgram);
    }
    m_rbProgram->driveLens(CFocusDevice::ssSingle,
                           m_focusSteps < 0 ? CFocusDevice::dirToInfinity : CFocusDevice::dirToCamera,
                           std::abs(m_focusSteps));
    m_rbProgram->waitFocusDrive();
}

CCameraProgram::StepResult CCameraProgram::stepStartAutoFocus(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdStartAutoFocus";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (!cmd.started) {
        cmd.started = true;
        cmd.waitEndRequest = true;
        cmd.err = ZQ_OK;
        resumeAt(c);
        if (c.cam->startAutofocus() != ZQ_OK) {
            Logger() << "CCameraProgram: FAILED cmdStartAutoFocus";
            cmd.waitEndRequest = false;
            cmd.err = ZQ_ERR_FAILED;
            return StepResult::Fail;
        }
        return StepResult::Wait;
    }
    return completionTest(cmd);
}

CCameraProgram::StepResult CCameraProgram::stepWaitEndAutofocus(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdWaitEndAutofocus";
    if (c.cam->isAutofocus()) {
        return waitHere(c);
    }
    // Autofocus moved the lens away from the recorded points.
    if (std::shared_ptr<CDeviceListInfo> node = hub(c.cam)) {
        if (std::shared_ptr<CStackInfo> plan = node->stackInfo(); plan && c.cam->focusDeviceIsCamera()) {
            plan->clearPointInfo();
        }
    }
    return StepResult::Next;
}
