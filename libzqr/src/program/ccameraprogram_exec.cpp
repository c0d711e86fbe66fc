// The interpreter of camera programs: one pass runs the steps that complete at once and
// returns at the first one that has to wait.
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramsettings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
const char* const kExecSignature = "int CCameraProgram::exec(float)";
// The camera could not save the downloaded image.
constexpr int kErrSaveImage = -8;
// A camera that answers busy at once is asked again at most this often within one pass.
constexpr int kMaxAgainPerPass = 64;
} // namespace

void CCameraProgram::linkCamera(const std::shared_ptr<CCamera>& cam)
{
    if (cam) {
        cam->setProgram(weak_from_this());
    }
}

int CCameraProgram::exec(float ms)
{
    if (m_commands.empty()) {
        m_bExecuted = true;
        return 0;
    }
    if (m_curInstruction == 0 && !m_commands[0].started) {
        Logger() << kExecSignature << lmNoSpace << ": begin running program '" << m_comment << "', serial = "
                 << m_serial;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        Logger() << kExecSignature << "error, camera == NULL";
        m_bExecuted = true;
        m_curInstruction = 0;
        return 0;
    }
    linkCamera(cam);
    if (m_curInstruction < m_commands.size() && m_commands[m_curInstruction].waitEndRequest) {
        Logger() << lmNoRepeat << "Program" << m_comment << "is waiting on instruction"
                 << uint32_t(m_commands[m_curInstruction].command);
        return 0;
    }
    if (m_terminateGracefully) {
        int ret = 0;
        if (!handleTermination(ms, cam, ret)) {
            return ret;
        }
    }
    // Bounds the steps that run again because their request completed at once.
    int again = 0;
    for (size_t i = m_curInstruction; i < m_commands.size(); ++i) {
        m_started = true;
        if (m_paused) {
            return 0;
        }
        if (m_commands[i].command > cmdDoWhileLoop) {
            continue;
        }
        int ret = 0;
        switch (runStep(i, ms, cam, ret)) {
        case StepResult::Next:
            if (m_failed) {
                // The step ended the program (a picture it stored could not be saved): the
                // next step may be a shot or a focus move, which must not run.
                m_curInstruction = i;
                return -1;
            }
            break;
        case StepResult::Wait:
            return 0;
        case StepResult::Fail:
            m_curInstruction = i;
            fail();
            return -1;
        case StepResult::Return:
            return ret;
        case StepResult::Again:
            if (++again > kMaxAgainPerPass) {
                m_curInstruction = i;
                return 0;
            }
            --i;
            break;
        }
        // A loop step moves the resume point itself and waits; nothing else moves i.
    }
    finish(cam);
    return 0;
}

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

void CCameraProgram::finish(const std::shared_ptr<CCamera>& cam)
{
    m_curInstruction = 0;
    m_bExecuted = true;
    cam->setProgram(std::weak_ptr<CCameraProgram>());
    Logger() << kExecSignature << lmNoSpace << ": finishing executing program '" << m_comment << "', serial = "
             << m_serial;
    invokeFinishedCallbacks();
    if (!m_propStack.empty()) {
        triggerAssertion("m_propStack.empty()", kExecSignature, kProgramFile, __LINE__);
    }
}

void CCameraProgram::invokeFinishedCallbacks()
{
    const std::vector<CCallback<>> callbacks = m_finishedCallbacks;
    for (const CCallback<>& cb : callbacks) {
        cb.invoke();
    }
}

void CCameraProgram::fail()
{
    // The program winds down on its next passes, restoring what it pushed; it never starts
    // again from its first step.
    m_failed = true;
    m_terminateGracefully = true;
}

CCameraProgram::StepResult CCameraProgram::completionTest(const CCameraProgramCommand& cmd) const
{
    if (cmd.waitEndRequest) {
        return StepResult::Wait;
    }
    return cmd.err != ZQ_OK ? StepResult::Fail : StepResult::Next;
}

bool CCameraProgram::checkRunnedInstruction(CCameraProgramCommand& cmd)
{
    if (!cmd.started) {
        m_retryCount = 0;
        return true;
    }
    if (cmd.err == ZQ_OK) {
        return true;
    }
    if (cmd.err == ZQ_ERR_BUSY) {
        const int before = m_retryCount++;
        if (before >= kMaxBusyRetries) {
            m_retryCount = 0;
            fail();
            showCameraErrorMessage();
            triggerAssertion_u(CString("Failed to execute command - retry count exceeded, cmd = %1, err= %2")
                                   .arg(CString(uint32_t(cmd.command)))
                                   .arg(CString(cmd.err)),
                               "bool CCameraProgram::checkRunnedInstruction(CCameraProgram::CCameraProgramCommand &)",
                               kProgramFile, __LINE__);
            return false;
        }
        cmd.started = false;
        cmd.err = ZQ_OK;
        return true;
    }
    Logger() << lmNoSpace << "failed to execute command " << uint32_t(cmd.command) << " with error " << lmHex
             << uint32_t(cmd.err);
    if (cmd.err != ZQ_ERR_PTP_FFF0) {
        triggerAssertion("failed to execute command",
                         "bool CCameraProgram::checkRunnedInstruction(CCameraProgram::CCameraProgramCommand &)",
                         kProgramFile, __LINE__);
        showCameraErrorMessage();
    }
    fail();
    return false;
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
    Logger() << kExecSignature << " The focus device" << m_driveDeviceName << "is gone or failed; now"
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

CCameraProgram::StepResult CCameraProgram::runStep(size_t i, float ms, const std::shared_ptr<CCamera>& cam, int& ret)
{
    CCameraProgramCommand& cmd = m_commands[i];
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    std::shared_ptr<CSession> session = info ? info->session() : nullptr;
    std::shared_ptr<CCameraLV> lv = cam->liveView();
    StepContext c{i, ms, cam, std::move(info), std::move(session), std::move(lv), ret};
    const StepHandler handler = stepHandler(cmd.command);
    return handler ? (this->*handler)(cmd, c) : StepResult::Next;
}

CCameraProgram::StepHandler CCameraProgram::stepHandler(Commands command)
{
    struct Entry
    {
        Commands command;
        StepHandler handler;
    };
    // One entry per command, in the order of the command ids.
    static constexpr Entry kTable[] = {
        {cmdNone, &CCameraProgram::stepNone},
        {cmdPushState, &CCameraProgram::stepPushState},
        {cmdPopState, &CCameraProgram::stepPopState},
        {cmdSetState, &CCameraProgram::stepSetState},
        {cmdStartLV, &CCameraProgram::stepLiveView},
        {cmdStopLV, &CCameraProgram::stepLiveView},
        {cmdStoreLVState, &CCameraProgram::stepStoreLVState},
        {cmdRestoreLVState, &CCameraProgram::stepRestoreLVState},
        {cmdSetProperty, &CCameraProgram::stepSetProperty},
        {cmdPushProperty, &CCameraProgram::stepPushProperty},
        {cmdPopProperty, &CCameraProgram::stepPopProperty},
        {cmdSetBestImageQuality, &CCameraProgram::stepImageQuality},
        {cmdSetFreeImageQuality, &CCameraProgram::stepImageQuality},
        {cmdShoot, &CCameraProgram::stepShoot},
        {cmdShootSuper, &CCameraProgram::stepShootSuper},
        {cmdTerminateShooting, &CCameraProgram::stepTerminateShooting},
        {cmdWaitImage, &CCameraProgram::stepWaitImage},
        {cmdDownloadImage, &CCameraProgram::stepDownloadImage},
        {cmdSetDownloadFlags, &CCameraProgram::stepSetDownloadFlags},
        {cmdSendNotifyImages, &CCameraProgram::stepSendNotifyImages},
        {cmdClearDownloadedImages, &CCameraProgram::stepClearDownloadedImages},
        {cmdDriveLens, &CCameraProgram::stepDriveLens},
        {cmdWaitFocusDrive, &CCameraProgram::stepWaitFocusDrive},
        {cmdRollbackFocusSteps, &CCameraProgram::stepRollbackFocusSteps},
        {cmdPause, &CCameraProgram::stepPause},
        {cmdPauseBeforeNotify, &CCameraProgram::stepPauseBeforeNotify},
        {cmdStartAutoFocus, &CCameraProgram::stepStartAutoFocus},
        {cmdWaitEndAutofocus, &CCameraProgram::stepWaitEndAutofocus},
        {cmdInvoke, &CCameraProgram::stepInvoke},
        {cmdSetZoom, &CCameraProgram::stepZoom},
        {cmdSetZoomPosition, &CCameraProgram::stepZoom},
        {cmdZoomPosMove, &CCameraProgram::stepZoom},
        {cmdNikonSetHostMode, &CCameraProgram::stepNikonSetHostMode},
        {cmdBeginContinuousShooting, &CCameraProgram::stepBeginContinuousShooting},
        {cmdEndContinuousShooting, &CCameraProgram::stepEndContinuousShooting},
        {cmdWaitForContinuousShootingStart, &CCameraProgram::stepWaitForContinuousShootingStart},
        {cmdStoreImages, &CCameraProgram::stepStoreImages},
        {cmdStartVideoRecording, &CCameraProgram::stepVideo},
        {cmdWaitVideoRecordingEnd, &CCameraProgram::stepVideo},
        {cmdStopVideoRecording, &CCameraProgram::stepVideo},
        {cmdDoWhileLoop, &CCameraProgram::stepDoWhileLoop},
    };
    static_assert(std::size(kTable) == size_t(cmdDoWhileLoop) + 1, "one handler per command");
    static_assert(
        [] {
            for (size_t k = 0; k < std::size(kTable); ++k) {
                if (size_t(kTable[k].command) != k) {
                    return false;
                }
            }
            return true;
        }(),
        "the handlers are listed in the order of the command ids");
    return size_t(command) < std::size(kTable) ? kTable[command].handler : nullptr;
}

void CCameraProgram::resumeAt(const StepContext& c)
{
    m_curInstruction = c.i;
}

CCameraProgram::StepResult CCameraProgram::waitHere(const StepContext& c)
{
    resumeAt(c);
    return StepResult::Wait;
}

template <class Call>
CCameraProgram::StepResult CCameraProgram::request(CCameraProgramCommand& cmd, const StepContext& c, Call&& call)
{
    cmd.started = true;
    cmd.waitEndRequest = true;
    cmd.err = ZQ_OK;
    resumeAt(c);
    call();
    return issued(cmd);
}

CCameraProgram::StepResult CCameraProgram::stepNone(CCameraProgramCommand&, StepContext&)
{
    triggerAssertion("false", kExecSignature, kProgramFile, __LINE__);
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPushState(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdPushState";
    m_aStates.push_back({cmd.uParam1, c.session ? c.session->state(CSession::enStates(cmd.uParam1)) : false});
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPopState(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdPopState";
    if (m_aStates.empty()) {
        triggerAssertion("m_aStates is empty", kExecSignature, kProgramFile, __LINE__);
        return StepResult::Next;
    }
    if (c.session) {
        c.session->setState(CSession::enStates(m_aStates.back().state), m_aStates.back().value);
    }
    m_aStates.pop_back();
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSetState(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdSetState";
    if (c.session) {
        c.session->setState(CSession::enStates(cmd.uParam1), cmd.bParam);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepLiveView(CCameraProgramCommand& cmd, StepContext& c)
{
    const bool start = cmd.command == cmdStartLV;
    Logger() << (start ? "CCameraProgram: cmdStartLV" : "CCameraProgram: cmdStopLV");
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    if (!c.lv) {
        return StepResult::Next;
    }
    return request(cmd, c, [&] { start ? runCmdStartLiveView() : runCmdStopLiveView(); });
}

CCameraProgram::StepResult CCameraProgram::stepStoreLVState(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdStoreLVState";
    m_lvWasStarted = c.lv && c.lv->isStarted();
    m_lvStateStored = true;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepRestoreLVState(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdRestoreLVState";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (!cmd.started) {
        if (!c.lv) {
            m_lvStateStored = false;
            return StepResult::Next;
        }
        return request(cmd, c, [&] { m_lvWasStarted ? runCmdStartLiveView() : runCmdStopLiveView(); });
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    m_lvStateStored = false;
    return cmd.err != ZQ_OK ? StepResult::Fail : StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSetProperty(CCameraProgramCommand& cmd, StepContext& c)
{
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (!cmd.started) {
        cmd.started = true;
        Logger() << "CCameraProgram: cmdSetProperty, propType = " << uint32_t(cmd.propType) << ", value ="
                 << cmd.uParam1;
        std::shared_ptr<CCameraPropBase> prop = c.cam->property(cmd.propType);
        if (prop && prop->currentItemId() != cmd.uParam1) {
            cmd.err = ZQ_OK;
            cmd.waitEndRequest = true;
            resumeAt(c);
            if (prop->setValue(cmd.uParam1) != ZQ_OK) {
                cmd.waitEndRequest = false;
                Logger() << "Property not allowed for setting";
                return StepResult::Next;
            }
            return issued(cmd);
        }
        return StepResult::Next;
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion_u(CString("failed to set camera property %1 to %2")
                               .arg(CString(uint32_t(cmd.propType)))
                               .arg(CString(cmd.uParam1)),
                           kExecSignature, kProgramFile, __LINE__);
        m_curInstruction = c.i;
        fail();
        c.ret = cmd.err;
        return StepResult::Return;
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPushProperty(CCameraProgramCommand& cmd, StepContext&)
{
    runCmdPushProperty(cmd);
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPopProperty(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdPopProperty";
    resumeAt(c);
    if (!runCmdPopProperty(cmd)) {
        return cmd.waitEndRequest ? StepResult::Wait : StepResult::Fail;
    }
    return completionTest(cmd);
}

CCameraProgram::StepResult CCameraProgram::stepImageQuality(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.started) {
        return StepResult::Next;
    }
    cmd.started = true;
    const bool best = cmd.command == cmdSetBestImageQuality;
    const uint32_t id = best ? c.cam->bestJpegImageQualityId() : c.cam->freeImageQualityId();
    if (id == 0xFFFFFFFFu) {
        Logger() << kExecSignature << (best ? "Best quality not found" : "Free quality not found");
        return StepResult::Next;
    }
    Logger() << kExecSignature << (best ? " best quality found, id =  " : " free quality found, id =  ") << id;
    CCameraProgramCommand set;
    set.command = cmdSetProperty;
    set.propType = ptImageQuality;
    set.uParam1 = id;
    // The insertion moves the steps: `cmd` is not used after it.
    insertAfter(c.i, set);
    return waitHere(c);
}

CCameraProgram::StepResult CCameraProgram::stepShoot(CCameraProgramCommand& cmd, StepContext& c)
{
    return runShootStep(c.i, c.ms, c.cam, cmd);
}

CCameraProgram::StepResult CCameraProgram::stepShootSuper(CCameraProgramCommand&, StepContext& c)
{
    std::shared_ptr<CShoot> shot = c.info ? c.info->shoot() : nullptr;
    if (!shot) {
        return StepResult::Next;
    }
    if (!shot->isShooting()) {
        Logger() << "CCameraProgram: cmdShootSuper";
        resumeAt(c);
        shot->shoot();
        // A shot whose requests all completed at once has already run to its end.
        if (shot->isShooting() && shot->shootProgram()->isExecuted()) {
            shot->onUpdate(0);
        }
    } else {
        shot->onUpdate(c.ms);
    }
    if (shot->isShooting()) {
        return waitHere(c);
    }
    Logger() << "CCameraProgram: cmdShootSuper finished";
    linkCamera(c.cam);
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepTerminateShooting(CCameraProgramCommand& cmd, StepContext& c)
{
    resumeAt(c);
    Logger() << "CCameraProgram: cmdTerminateShooting";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    cmd.started = true;
    if (c.cam->canTerminateShooting()) {
        return request(cmd, c, [&] {
            const int issued = c.cam->terminateShooting();
            if (issued != ZQ_OK) {
                cmd.waitEndRequest = false;
                cmd.err = issued;
            }
        });
    }
    triggerAssertion("cmdTerminateShooting called with a camera that doesn't support termination", kExecSignature,
                     kProgramFile, __LINE__);
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepWaitImage(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.err == ZQ_OK && m_downloadError != ZQ_OK) {
        // A download the camera started by itself failed earlier: its image will not come.
        cmd.err = m_downloadError;
        m_downloadError = ZQ_OK;
    }
    if (cmd.err != ZQ_OK) {
        // A download failed or was dropped: the step ends now with its error instead of
        // waiting for an image that will not come.
        const int err = cmd.err;
        cmd.err = ZQ_OK;
        m_bWaitingForImages = false;
        m_waitImageElapsed = 0;
        Logger() << kExecSignature << " A download failed, error " << err;
        m_curInstruction = c.i;
        if (err == ZQ_ERR_OPEN_FILE || err == kErrSaveImage) {
            if (m_errorText.isEmpty()) {
                m_errorText = CString("CC_Error_Saving_Image");
            }
            terminateGracefully();
            c.ret = 0;
            return StepResult::Return;
        }
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    if (runCmdWaitImage(c.ms, cmd) == 1) {
        return waitHere(c);
    }
    m_bWaitingForImages = false;
    m_curInstruction = 0;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepDownloadImage(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.err == ZQ_ERR_OPEN_FILE || cmd.err == kErrSaveImage) {
        cmd.err = ZQ_OK;
        if (m_errorText.isEmpty()) {
            m_errorText = CString("CC_Error_Saving_Image");
        }
        terminateGracefully();
        c.ret = 0;
        return StepResult::Return;
    }
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    Logger() << "CCameraProgram: cmdDownloadImage. m_bExecuted = " << m_bExecuted;
    if (!cmd.started) {
        if (c.cam->numImages() != 0) {
            cmd.started = true;
            cmd.waitEndRequest = true;
            resumeAt(c);
            const int result = c.cam->downloadImage(0);
            if (result != ZQ_OK) {
                cmd.waitEndRequest = false;
                cmd.err = result;
                return StepResult::Wait;
            }
            return issued(cmd);
        }
        m_curInstruction = 0;
        return StepResult::Next;
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion("cmd.err == ZQ_OK", kExecSignature, kProgramFile, __LINE__);
    }
    cmd.started = false;
    if (c.cam->numImages() != 0) {
        resumeAt(c);
        c.ret = 0;
        return StepResult::Return;
    }
    Logger() << "CCameraProgram: cmdDownloadImage. m_bExecuted = " << m_bExecuted;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSetDownloadFlags(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdSetDownloadFlags. Value = " << cmd.iParam;
    c.cam->setDownloadFlags(CCamera::DownloadFlags(cmd.iParam));
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSendNotifyImages(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdSendNotifyImages";
    const int count = c.cam->numDownloadedImages();
    if (cmd.imagesCallback.isEmpty() || count <= 0) {
        return StepResult::Next;
    }
    for (int p = 0; p < count; ++p) {
        CCamera::IMAGE image;
        if (!c.cam->downloadedImageByOrd(size_t(p), image)) {
            triggerAssertion("false", kExecSignature, kProgramFile, __LINE__);
            return StepResult::Fail;
        }
        cmd.imagesCallback.invoke(image.data, image.extension);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepClearDownloadedImages(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdClearDownloadedImages";
    c.cam->clearDownloadedImages();
    m_bWaitingForImages = false;
    cmd.started = true;
    return StepResult::Next;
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
        Logger() << kExecSignature << " Try count exceeded";
        m_retryCount = 0;
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    Logger() << kExecSignature << " Failed to drive lens, repeating";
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
        Logger() << kExecSignature << " The focus device is still busy after" << int(m_focusWaitElapsed) << "ms";
        m_focusSteps = 0;
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    m_focusWaitElapsed = 0;
    if (fd && fd->lastError() != ZQ_OK) {
        // The move's end is not known (a rail that stopped answering, say): shooting on
        // would take pictures at an unknown focus plane, perhaps while it still moves.
        Logger() << kExecSignature << " The focus device failed, error " << fd->lastError();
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

CCameraProgram::StepResult CCameraProgram::stepPause(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << lmNoRepeat << "CCameraProgram: cmdPause";
    if (!cmd.started) {
        cmd.started = true;
        m_pauseElapsed = 0;
        return waitHere(c);
    }
    m_pauseElapsed += c.ms;
    if (float(cmd.iParam) > m_pauseElapsed) {
        return waitHere(c);
    }
    m_pauseElapsed = 0;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepPauseBeforeNotify(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdPauseBeforeNotify";
    if (!m_pausedBeforeNotify) {
        m_pausedBeforeNotify = true;
        m_continueRequested = false;
        return waitHere(c);
    }
    if (!m_continueRequested) {
        return waitHere(c);
    }
    m_pausedBeforeNotify = false;
    m_curInstruction = 0;
    m_continueRequested = false;
    return StepResult::Next;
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

CCameraProgram::StepResult CCameraProgram::stepInvoke(CCameraProgramCommand& cmd, StepContext&)
{
    cmd.callback.invoke();
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepZoom(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << (cmd.command == cmdSetZoom           ? "CCameraProgram: cmdSetZoom"
                 : cmd.command == cmdSetZoomPosition ? "CCameraProgram: cmdSetZoomPosition"
                                                     : "CCameraProgram: cmdZoomPosMove");
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    if (!c.lv) {
        cmd.started = true;
        return StepResult::Next;
    }
    return request(cmd, c, [&] {
        if (cmd.command == cmdSetZoom) {
            c.lv->setZoom(cmd.iParam);
        } else if (cmd.command == cmdSetZoomPosition) {
            c.lv->setPosition(cmd.zoomPosition, cmd.frameSize);
        } else {
            c.lv->setPosition(cmd.zoomMove);
        }
    });
}

CCameraProgram::StepResult CCameraProgram::stepNikonSetHostMode(CCameraProgramCommand& cmd, StepContext& c)
{
    resumeAt(c);
    Logger() << "CCameraProgram: cmdNikonSetHostMode";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.iParam > 0 && c.lv && c.lv->isStarted()) {
        cmd.started = true;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    if (!c.cam->isNikon()) {
        triggerAssertion("cmdNikonSetHostMode called with a non-Nikon camera", kExecSignature, kProgramFile,
                         __LINE__);
        terminateGracefully();
        c.ret = ZQ_ERR_STATE;
        return StepResult::Return;
    }
    cmd.started = true;
    if (!c.cam->hasHostMode()) {
        triggerAssertion("cmdNikonSetHostMode called with a camera that can't be cast to CCameraPtpNikon",
                         kExecSignature, kProgramFile, __LINE__);
        terminateGracefully();
        c.ret = ZQ_ERR_STATE;
        return StepResult::Return;
    }
    cmd.waitEndRequest = true;
    cmd.err = ZQ_OK;
    if (c.cam->setHostMode(cmd.bParam) == ZQ_OK) {
        return StepResult::Wait;
    }
    cmd.waitEndRequest = false;
    triggerAssertion("cmdNikonSetHostMode: error calling setHostMode", kExecSignature, kProgramFile, __LINE__);
    terminateGracefully();
    c.ret = ZQ_ERR_FAILED;
    return StepResult::Return;
}

CCameraProgram::StepResult CCameraProgram::stepBeginContinuousShooting(CCameraProgramCommand& cmd, StepContext& c)
{
    return runBeginContinuousShooting(c.i, c.cam, cmd, c.ret);
}

CCameraProgram::StepResult CCameraProgram::stepEndContinuousShooting(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdEndContinuousShooting";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    resumeAt(c);
    cmd.started = true;
    if (c.cam->hasContinuousShootingControl()) {
        Logger() << kExecSignature << "Stopping continuous shooting";
        c.cam->stopContinuousShooting();
    }
    c.ret = 0;
    return StepResult::Return;
}

CCameraProgram::StepResult CCameraProgram::stepWaitForContinuousShootingStart(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdWaitForContinuousShootingStart";
    if (m_waitingContinuousStart) {
        return waitHere(c);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepStoreImages(CCameraProgramCommand& cmd, StepContext& c)
{
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    Logger() << "CCameraProgram: cmdStoreImages";
    if (!cmd.started) {
        std::shared_ptr<CShoot> shot = c.info ? c.info->shoot() : nullptr;
        if (!shot) {
            // Without a shot object nothing can store the images: the step fails
            // instead of running again on every pass.
            cmd.err = ZQ_ERR_FAILED;
            return StepResult::Fail;
        }
        cmd.started = true;
        resumeAt(c);
        shot->storeImages();
        c.ret = 0;
        return StepResult::Return;
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion("!cmd.err", kExecSignature, kProgramFile, __LINE__);
    }
    cmd.started = false;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepVideo(CCameraProgramCommand& cmd, StepContext& c)
{
    return runVideoStep(c.i, c.cam, cmd, c.ret);
}

CCameraProgram::StepResult CCameraProgram::stepDoWhileLoop(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.loopIndex >= c.i) {
        triggerAssertion("m_curInstruction > cmd.loopIndex", kExecSignature, kProgramFile, __LINE__);
        return StepResult::Next;
    }
    Logger() << "CCameraProgram: cmdDoWhileLoop";
    if (!cmd.loopCondition || !cmd.loopCondition(c.cam)) {
        Logger() << "CCameraProgram: breaking the loop";
        return StepResult::Next;
    }
    for (size_t k = cmd.loopIndex; k < c.i; ++k) {
        m_commands[k].started = false;
        m_commands[k].waitEndRequest = false;
        m_commands[k].err = ZQ_OK;
    }
    m_curInstruction = cmd.loopIndex;
    Logger() << "CCameraProgram: looping to command"
             << CString("#%1 (%2)").arg(CString(uint64_t(cmd.loopIndex), 0)).arg(
                    CString(uint32_t(m_commands[cmd.loopIndex].command)));
    c.ret = 0;
    return StepResult::Return;
}
