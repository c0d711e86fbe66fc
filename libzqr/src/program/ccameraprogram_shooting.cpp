// The interpreter's shooting steps: single shots and bulb exposures, a shot through the
// shot object, continuous shooting, the Nikon host mode and video recording.
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "cshoot.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelistinfo.h"

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
} // namespace

CCameraProgram::StepResult CCameraProgram::stepShoot(CCameraProgramCommand& cmd, StepContext& c)
{
    return runShootStep(c.i, c.ms, c.cam, cmd);
}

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
                triggerAssertion("cmd.uParam1 == 1", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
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
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION,
                         kProgramFile, __LINE__);
        return true;
    }
    if (!m_bulbInProgress) {
        return true;
    }
    m_bulbElapsed += ms;
    if (m_bulbElapsed < m_bulbDuration && m_phase != Phase::WindingDown) {
        return false;
    }
    Logger() << "BULB shooting: image exposition complete, closing the shutter";
    // A termination request during a bulb exposure only cuts the exposure short.
    move(LifeEvent::CarryOn);
    cmd.err = cam->stopBulbCapture(CCallback<int>());
    cmd.waitEndRequest = false;
    m_bulbInProgress = false;
    return true;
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
    triggerAssertion("cmdTerminateShooting called with a camera that doesn't support termination", QR_ASSERT_FUNCTION,
                     kProgramFile, __LINE__);
    return StepResult::Next;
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
        triggerAssertion("cmdNikonSetHostMode called with a non-Nikon camera", QR_ASSERT_FUNCTION, kProgramFile,
                         __LINE__);
        terminateGracefully();
        return StepResult::returning(ZQ_ERR_STATE);
    }
    cmd.started = true;
    if (!c.cam->hasHostMode()) {
        triggerAssertion("cmdNikonSetHostMode called with a camera that can't be cast to CCameraPtpNikon",
                         QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        terminateGracefully();
        return StepResult::returning(ZQ_ERR_STATE);
    }
    cmd.waitEndRequest = true;
    cmd.err = ZQ_OK;
    if (c.cam->setHostMode(cmd.bParam) == ZQ_OK) {
        return StepResult::Wait;
    }
    cmd.waitEndRequest = false;
    triggerAssertion("cmdNikonSetHostMode: error calling setHostMode", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
    terminateGracefully();
    return StepResult::returning(ZQ_ERR_FAILED);
}

CCameraProgram::StepResult CCameraProgram::stepBeginContinuousShooting(CCameraProgramCommand& cmd, StepContext& c)
{
    return runBeginContinuousShooting(c.i, c.cam, cmd);
}

CCameraProgram::StepResult CCameraProgram::runBeginContinuousShooting(size_t i, const std::shared_ptr<CCamera>& cam,
                                                                      CCameraProgramCommand& cmd)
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
        triggerAssertion("Shooting mode property not found", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        return StepResult::Next;
    }
    bool ok = false;
    if (!cam->isNikon() && !cam->isCanon()) {
        m_waitingContinuousStart = true;
        return StepResult::returning(0);
    }
    if (cam->isCanon()) {
        Logger() << QR_LOG_FUNCTION << "Starting continuous shooting";
        const uint32_t id = cam->shootingModeId(CCamera::ContinuousLS);
        ok = cam->hasContinuousShootingControl() && id != 0xFFFFFFFFu && mode->setValue(id) == ZQ_OK &&
             cam->startContinuousShooting() == ZQ_OK;
    } else {
        std::shared_ptr<CCameraPropBase> burst = cam->property(ptBurstLength);
        if (!burst) {
            triggerAssertion("Shooting mode property not found", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
            return StepResult::Next;
        }
        const uint32_t id = cam->shootingModeId(CCamera::ShootingMode(cmd.uParam1));
        ok = id != 0xFFFFFFFFu && mode->canWrite() && mode->setValue(id) == ZQ_OK &&
             burst->setValue(cmd.uParam2) == ZQ_OK;
    }
    if (ok) {
        m_waitingContinuousStart = true;
        return StepResult::returning(0);
    }
    terminateGracefully();
    CMessageShower::showMessage(CApplication::translate("ALS_ERROR"),
                                CApplication::translate("CC_Continuous_Shooting_Impossible"),
                                CMessageShower::mtWarning);
    return StepResult::returning(ZQ_ERR_FAILED);
}

CCameraProgram::BurstShootingAvailability CCameraProgram::checkNikonBurstShotCount(size_t shotIndex, uint32_t shots)
{
    BurstShootingAvailability r;
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || !cam->hasBurstLimits()) {
        triggerAssertion("camera", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        return r;
    }
    Logger() << QR_LOG_FUNCTION << "Number of shots requested:" << shots;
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
                           QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        return BurstShootingAvailability();
    }
    CCameraProgramCommand& wait = m_commands[waits.front()];
    Logger() << QR_LOG_FUNCTION << "Adjusting the number of image files to expect from" << wait.iParam << "to" << ram;
    wait.iParam = int(ram);
    return r;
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
        Logger() << QR_LOG_FUNCTION << "Stopping continuous shooting";
        c.cam->stopContinuousShooting();
    }
    return StepResult::returning(0);
}

CCameraProgram::StepResult CCameraProgram::stepWaitForContinuousShootingStart(CCameraProgramCommand&, StepContext& c)
{
    Logger() << "CCameraProgram: cmdWaitForContinuousShootingStart";
    if (m_waitingContinuousStart) {
        return waitHere(c);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepVideo(CCameraProgramCommand& cmd, StepContext& c)
{
    return runVideoStep(c.i, c.cam, cmd);
}

CCameraProgram::StepResult CCameraProgram::runVideoStep(size_t i, const std::shared_ptr<CCamera>& cam,
                                                        CCameraProgramCommand& cmd)
{
    CCameraProgramCommand waitEnd;
    waitEnd.command = cmdWaitVideoRecordingEnd;
    auto waitForEnd = [&] {
        insertAfter(i, waitEnd);
        m_curInstruction = i + 1;
        return StepResult::returning(0);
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
