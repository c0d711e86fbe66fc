// The longer steps of the interpreter: shots and bulb exposures, waiting for images,
// continuous shooting, video, the property stack and request completions.
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "cshoot.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "devicelist/cdevicelistinfo.h"

#include <algorithm>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
const char* const kExecSignature = "int CCameraProgram::exec(float)";
// The camera needs this long for dark-frame noise reduction after a long exposure.
constexpr float kLongExposureNrMs = 35000.0f;
} // namespace

CCameraProgram::StepResult CCameraProgram::runShootStep(size_t i, float ms, const std::shared_ptr<CCamera>& cam,
                                                        CCameraProgramCommand& cmd)
{
    m_waitImageElapsed = 0;
    if (m_bulbInProgress) {
        if (!runCmdBulbShooting(ms, cmd)) {
            Logger() << lmNoRepeat << "BULB shooting: exposing the image for" << m_bulbDuration / 1000.0f;
            return StepResult::Wait;
        }
    }
    Logger() << lmNoRepeat << "CCameraProgram: cmdShoot";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        if (cmd.waitEndRequest) {
            m_curInstruction = i;
            return StepResult::Wait;
        }
        return cmd.err != ZQ_OK ? StepResult::Fail : StepResult::Next;
    }
    cmd.started = true;
    m_curInstruction = i;

    bool toCard = false;
    const bool vendorBulb = cam->isCanon() || cam->isNikon();
    if (cam->isNikon()) {
        if (!isContinuousRole(m_role)) {
            if (cmd.uParam1 != 1) {
                triggerAssertion("cmd.uParam1 == 1", kExecSignature, kProgramFile, __LINE__);
            }
            if (std::shared_ptr<CCameraPropBase> burst = cam->property(ptBurstLength)) {
                burst->setValue(1);
            }
        } else {
            const BurstShootingAvailability r = checkNikonBurstShotCount(i, cmd.uParam1);
            toCard = r.enoughSpaceOnCard && !r.fitsInRamBuffer;
        }
    }
    if (vendorBulb && cam->bulbCaptureAvailable() && cam->isBulbExposureDurationSet()) {
        m_bulbDuration = float(cam->bulbExposureDuration() * 1000.0);
        // Timed only from the camera's confirmation that the shutter opened.
        m_bulbElapsed = -1e20f;
        m_bulbInProgress = true;
        cmd.err = ZQ_OK;
        if (cam->startBulbCapture() != ZQ_OK) {
            m_bulbInProgress = false;
            cmd.err = ZQ_ERR_FAILED;
            return StepResult::Fail;
        }
        return StepResult::Wait;
    }
    cmd.waitEndRequest = true;
    cmd.err = ZQ_OK;
    const int result = cam->shoot(toCard);
    if (result == ZQ_OK) {
        m_bWaitingForImages = cmd.err == ZQ_OK;
        return issued(cmd);
    }
    if (cmd.waitEndRequest) {
        // Refused at once: no completion will come.
        cmd.waitEndRequest = false;
        cmd.err = result;
        return StepResult::Fail;
    }
    return StepResult::Wait;
}

bool CCameraProgram::runCmdBulbShooting(float ms, CCameraProgramCommand& cmd)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        triggerAssertion("camera.get()", "bool CCameraProgram::runCmdBulbShooting(float, CCameraProgram::CCameraProgramCommand &)",
                         kProgramFile, __LINE__);
        return true;
    }
    if (!m_bulbInProgress) {
        return true;
    }
    m_bulbElapsed += ms;
    if (m_bulbElapsed < m_bulbDuration && !m_terminateGracefully) {
        return false;
    }
    Logger() << "BULB shooting: image exposition complete, closing the shutter";
    // A termination request during a bulb exposure only cuts the exposure short.
    if (!m_failed) {
        m_terminateGracefully = false;
    }
    cmd.err = cam->stopBulbCapture(CCallback<int>());
    cmd.waitEndRequest = false;
    m_bulbInProgress = false;
    return true;
}

int CCameraProgram::runCmdWaitImage(float ms, const CCameraProgramCommand& cmd)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        m_waitImageElapsed = 0;
        return 0;
    }
    const int multiplier = cam->isDoubleImage() ? 2 : 1;
    const int expected = multiplier * cmd.iParam;
    const int have = cam->numImages();
    Logger() << lmNoRepeat
             << "int CCameraProgram::runCmdWaitImage(float, const CCameraProgram::CCameraProgramCommand &)"
             << "Num images to wait =" << expected << ", received so far =" << have
             << ", image count multiplier (depending on the image format setting):" << multiplier;
    if (expected < 1) {
        return 0;
    }
    if (have >= expected) {
        m_waitImageElapsed = 0;
        Logger() << "CCameraProgram: runCmdWaitImage - waiting finished";
        return 0;
    }
    if (have == m_lastImageCount) {
        m_waitImageElapsed += ms;
    } else {
        m_waitImageElapsed = 0;
    }
    m_lastImageCount = have;
    float limit = effectiveWaitImageTimeLimit() + 1000.0f * std::max(0.0f, cam->currentExposureTime());
    if (std::shared_ptr<CCameraPropBase> nr = cam->property(ptLongExposureNr); nr && nr->currentItemId() != 0) {
        limit += kLongExposureNrMs;
    }
    if (isContinuousRole(role())) {
        return 1;
    }
    if (m_waitImageElapsed > limit) {
        m_waitImageElapsed = 0;
        m_paused = true;
        CMessageShower::showTimeoutMessage();
    }
    return 1;
}

CCameraProgram::BurstShootingAvailability CCameraProgram::checkNikonBurstShotCount(size_t shotIndex, uint32_t shots)
{
    const char* const signature = "const CCameraProgram::BurstShootingAvailability "
                                  "CCameraProgram::checkNikonBurstShotCount(const size_t, const uint32_t)";
    BurstShootingAvailability r;
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || !cam->hasBurstLimits()) {
        triggerAssertion("camera", signature, kProgramFile, __LINE__);
        return r;
    }
    Logger() << signature << "Number of shots requested:" << shots;
    const uint32_t card = cam->maxNumShotsFlash();
    const uint32_t ram = cam->maxNumShotsRAM();
    const bool toCard = cam->savingToFlashRequested() && cam->canSaveToFlash();
    r.enoughSpaceOnCard = card >= shots;
    r.fitsInRamBuffer = ram >= shots && !toCard;
    if (toCard) {
        if (card < shots) {
            CMessageShower::showMessage(CApplication::translate("ALS_ERROR"),
                                        CApplication::translate("CC_Not_Enough_Free_Space_On_Card"),
                                        CMessageShower::mtWarning);
        }
        return r;
    }
    if (r.fitsInRamBuffer || (r.enoughSpaceOnCard && cam->canSaveToFlash())) {
        return r;
    }
    CMessageShower::showBalloon(CApplication::translate("CC_Continuous_Shooting_Too_many_Shots")
                                    .arg(CString(shots))
                                    .arg(CString(ram)),
                                CMessageShower::mtWarning);
    std::vector<size_t> waits;
    for (size_t k = shotIndex; k < m_commands.size(); ++k) {
        if (m_commands[k].command == cmdWaitImage) {
            waits.push_back(k);
        }
    }
    if (waits.size() != 1) {
        triggerAssertion_x("waitImageCommand.size() == 1",
                           CString("There are ") + CString(uint64_t(waits.size()), 0) +
                               " cmdWaitImage commands found instead of expected 1 in the current program " +
                               m_comment,
                           signature, kProgramFile, __LINE__);
        return BurstShootingAvailability();
    }
    CCameraProgramCommand& wait = m_commands[waits.front()];
    Logger() << signature << "Adjusting the number of image files to expect from" << wait.iParam << "to" << ram;
    wait.iParam = int(ram);
    return r;
}

CCameraProgram::StepResult CCameraProgram::runBeginContinuousShooting(size_t i, const std::shared_ptr<CCamera>& cam,
                                                                      CCameraProgramCommand& cmd, int& ret)
{
    Logger() << "CCameraProgram: cmdBeginContinuousShooting";
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    if (cmd.started) {
        return completionTest(cmd);
    }
    cmd.started = true;
    m_curInstruction = i;
    std::shared_ptr<CCameraPropBase> mode = cam->property(ptShootingMode);
    if (!mode) {
        triggerAssertion("Shooting mode property not found", kExecSignature, kProgramFile, __LINE__);
        return StepResult::Next;
    }
    bool ok = false;
    if (!cam->isNikon() && !cam->isCanon()) {
        m_waitingContinuousStart = true;
        ret = 0;
        return StepResult::Return;
    }
    if (cam->isCanon()) {
        Logger() << kExecSignature << "Starting continuous shooting";
        const uint32_t id = cam->shootingModeId(CCamera::ContinuousLS);
        ok = cam->hasContinuousShootingControl() && id != 0xFFFFFFFFu && mode->setValue(id) == ZQ_OK &&
             cam->startContinuousShooting() == ZQ_OK;
    } else {
        std::shared_ptr<CCameraPropBase> burst = cam->property(ptBurstLength);
        if (!burst) {
            triggerAssertion("Shooting mode property not found", kExecSignature, kProgramFile, __LINE__);
            return StepResult::Next;
        }
        const uint32_t id = cam->shootingModeId(CCamera::ShootingMode(cmd.uParam1));
        ok = id != 0xFFFFFFFFu && mode->canWrite() && mode->setValue(id) == ZQ_OK &&
             burst->setValue(cmd.uParam2) == ZQ_OK;
    }
    if (ok) {
        m_waitingContinuousStart = true;
        ret = 0;
        return StepResult::Return;
    }
    terminateGracefully();
    CMessageShower::showMessage(CApplication::translate("ALS_ERROR"),
                                CApplication::translate("CC_Continuous_Shooting_Impossible"),
                                CMessageShower::mtWarning);
    ret = ZQ_ERR_FAILED;
    return StepResult::Return;
}

CCameraProgram::StepResult CCameraProgram::runVideoStep(size_t i, const std::shared_ptr<CCamera>& cam,
                                                        CCameraProgramCommand& cmd, int& ret)
{
    CCameraProgramCommand waitEnd;
    waitEnd.command = cmdWaitVideoRecordingEnd;
    auto waitForEnd = [&] {
        insertAfter(i, waitEnd);
        m_curInstruction = i + 1;
        ret = 0;
        return StepResult::Return;
    };
    switch (cmd.command) {
    case cmdStartVideoRecording:
        m_curInstruction = i;
        if (!checkRunnedInstruction(cmd)) {
            return StepResult::Fail;
        }
        if (!cmd.started) {
            cmd.started = true;
            cmd.err = cam->startVideoRecording();
            if (cmd.err != ZQ_OK) {
                return StepResult::Next;
            }
            cmd.waitEndRequest = true;
            return StepResult::Wait;
        }
        if (cmd.err != ZQ_OK) {
            return StepResult::Next;
        }
        if (cmd.waitEndRequest || !cam->isVideoRecInProgress()) {
            return StepResult::Wait;
        }
        return waitForEnd();

    case cmdWaitVideoRecordingEnd:
        if (cam->isVideoRecInProgress()) {
            m_curInstruction = i;
            return StepResult::Wait;
        }
        return StepResult::Next;

    default: // cmdStopVideoRecording
        if (!cmd.started) {
            cmd.started = true;
            cmd.waitEndRequest = true;
            cmd.err = ZQ_OK;
            m_curInstruction = i;
            if (cam->stopVideoRecording() == ZQ_OK) {
                return StepResult::Wait;
            }
            cmd.waitEndRequest = false;
            Logger() << "camera->stopVideoRecording() - error stopping video recording";
            return waitForEnd();
        }
        if (cmd.waitEndRequest) {
            m_curInstruction = i;
            return StepResult::Wait;
        }
        if (cmd.err != ZQ_OK) {
            Logger() << "cmdStopVideoRecording - error stopping video recording:" << lmHex << uint32_t(cmd.err);
            cmd.err = ZQ_OK;
            return waitForEnd();
        }
        return StepResult::Next;
    }
}

void CCameraProgram::onRequestComplete(int code)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || m_curInstruction >= m_commands.size()) {
        return;
    }
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    if (!info) {
        return;
    }
    CCameraProgramCommand& cmd = m_commands[m_curInstruction];
    if (cmd.command == cmdShoot && m_bulbInProgress) {
        m_bulbElapsed = 0;
    }
    if (cmd.command == cmdShootSuper) {
        std::shared_ptr<CShoot> shot = info->shoot();
        std::shared_ptr<CCameraProgram> inner = shot ? shot->shootProgram() : nullptr;
        if (inner && inner.get() != this && inner->isExecuting()) {
            inner->onRequestComplete(code);
            return;
        }
    }
    if (code != ZQ_OK) {
        Logger() << "void CCameraProgram::onRequestComplete(int)" << "instruction index" << m_curInstruction
                 << ", command " << uint32_t(cmd.command) << ", code"
                 << CString("%1 (%2)").arg(CString(uint64_t(int64_t(code)), 0, 16).substr(2)).arg(CString(code));
    }
    cmd.err = code;
    cmd.waitEndRequest = false;
    if (cmd.command == cmdShoot && code != ZQ_OK && !m_bulbInProgress) {
        // The shot was not taken: no image is on its way, and a wind-down must not wait for one.
        m_bWaitingForImages = false;
    }
    if (cmd.command == cmdShoot && code == ZQ_OK && !m_terminateGracefully) {
        m_bWaitingForImages = true;
        Logger() << "void CCameraProgram::onRequestComplete(int)"
                 << "shoot instruction completed successfully, setting m_bWaitingForImages flag";
    }
}

void CCameraProgram::onDownloadFailed(int code)
{
    if (code == ZQ_OK) {
        return;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (cam && m_curInstruction < m_commands.size() && m_commands[m_curInstruction].command == cmdShootSuper) {
        std::shared_ptr<CDeviceListInfo> info = hub(cam);
        std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
        std::shared_ptr<CCameraProgram> inner = shot ? shot->shootProgram() : nullptr;
        if (inner && inner.get() != this && inner->isExecuting()) {
            inner->onDownloadFailed(code);
            return;
        }
    }
    Logger() << "void CCameraProgram::onDownloadFailed(int)" << "instruction index" << m_curInstruction
             << ", a download failed with code" << code << "; the next image wait reports it";
    // The step under way (a property write, a shot) keeps waiting for its own completion.
    if (m_downloadError == ZQ_OK) {
        m_downloadError = code;
    }
}

void CCameraProgram::runCmdPushProperty(const CCameraProgramCommand& cmd)
{
    Logger() << "void CCameraProgram::runCmdPushProperty(const CCameraProgram::CCameraProgramCommand &)"
             << ", propType = " << uint32_t(cmd.propType);
    std::shared_ptr<CCamera> cam = camera();
    const uint32_t value = cam ? cam->currentPropertyValueId(cmd.propType) : 0;
    m_propStack.push_back({cmd.propType, value});
}

bool CCameraProgram::runCmdPopProperty(CCameraProgramCommand& cmd)
{
    const char* const signature = "bool CCameraProgram::runCmdPopProperty(CCameraProgram::CCameraProgramCommand &)";
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || !cam->properties() || (cmd.propType != ptNumProperties && !cam->hasProperty(cmd.propType))) {
        cmd.started = true;
        cmd.waitEndRequest = false;
        if (!m_propStack.empty()) {
            m_propStack.pop_back();
        }
        return true;
    }
    if (m_propStack.empty()) {
        triggerAssertion("!m_propStack.empty()", signature, kProgramFile, __LINE__);
        return false;
    }
    const PROPVAL top = m_propStack.back();
    if (top.prop == ptShootingMode) {
        // A failure to restore the shooting mode does not fail the step.
        cmd.err = ZQ_OK;
    }
    if (!checkRunnedInstruction(cmd)) {
        return true;
    }
    if (cmd.started) {
        cmd.started = false;
        if (cmd.waitEndRequest) {
            return false;
        }
        if (cmd.err == ZQ_OK) {
            m_propStack.pop_back();
        }
        return true;
    }
    Logger() << signature << ", propId = " << uint32_t(top.prop);
    if (cmd.propType != ptNumProperties && cmd.propType != top.prop) {
        triggerAssertion("cmd.propType == ptNumProperties || propVal.prop == cmd.propType", signature, kProgramFile,
                         __LINE__);
    }
    const enPropType kind = cmd.propType != ptNumProperties ? cmd.propType : top.prop;
    std::shared_ptr<CCameraPropBase> prop = cam->property(kind);
    if (prop && prop->currentItemId() != top.value) {
        cmd.started = true;
        cmd.waitEndRequest = true;
        cmd.err = ZQ_OK;
        if (prop->setValue(top.value) != ZQ_OK) {
            cmd.waitEndRequest = false;
            cmd.err = top.prop == ptShootingMode ? ZQ_OK : ZQ_ERR_FAILED;
        }
        return true;
    }
    cmd.waitEndRequest = false;
    m_propStack.pop_back();
    cmd.started = true;
    return true;
}
