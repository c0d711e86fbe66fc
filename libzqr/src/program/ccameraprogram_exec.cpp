// The interpreter of camera programs: one pass runs the steps that complete at once and
// returns at the first one that has to wait. The dispatch table, the checks every step
// shares, and the steps of the program's own flow (states, pauses, calls, loops).
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "devicelist/cdevicelistinfo.h"

#include <iterator>
#include <optional>
#include <utility>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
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
    if (m_phase == Phase::Done) {
        // An ended program stays ended: it neither runs its steps again nor winds down twice
        // (clear() makes it a new program).
        return 0;
    }
    if (m_commands.empty()) {
        move(LifeEvent::Finish);
        return 0;
    }
    if (m_curInstruction == 0 && !m_commands[0].started) {
        Logger() << QR_LOG_FUNCTION << lmNoSpace << ": begin running program '" << m_comment << "', serial = "
                 << m_serial;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        Logger() << QR_LOG_FUNCTION << "error, camera == NULL";
        move(LifeEvent::Finish);
        m_curInstruction = 0;
        return 0;
    }
    linkCamera(cam);
    if (m_curInstruction < m_commands.size() && m_commands[m_curInstruction].waitEndRequest) {
        Logger() << lmNoRepeat << "Program" << m_comment << "is waiting on instruction"
                 << uint32_t(m_commands[m_curInstruction].command);
        return 0;
    }
    if (storesAwaited(ms, cam)) {
        return 0;
    }
    if (m_phase == Phase::WindingDown) {
        if (const std::optional<int> ended = handleTermination(ms, cam)) {
            return *ended;
        }
    }
    // Bounds the steps that run again because their request completed at once.
    int again = 0;
    for (size_t i = m_curInstruction; i < m_commands.size(); ++i) {
        move(LifeEvent::Start);
        if (m_phase == Phase::Paused) {
            return 0;
        }
        if (m_commands[i].command > cmdDoWhileLoop) {
            continue;
        }
        if (storesAwaited(0.0f, cam)) {
            // A step of this pass handed a picture on: the rest waits for its answer.
            m_curInstruction = i;
            return 0;
        }
        const StepResult result = runStep(i, ms, cam);
        switch (result.action) {
        case StepResult::Next:
            if (m_outcome != Outcome::Ok) {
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
            return result.passResult;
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

void CCameraProgram::finish(const std::shared_ptr<CCamera>& cam)
{
    m_curInstruction = 0;
    move(LifeEvent::Finish);
    cam->setProgram(std::weak_ptr<CCameraProgram>());
    Logger() << QR_LOG_FUNCTION << lmNoSpace << ": finishing executing program '" << m_comment << "', serial = "
             << m_serial;
    invokeFinishedCallbacks();
    if (!m_propStack.empty()) {
        triggerAssertion("m_propStack.empty()", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
    }
}

void CCameraProgram::invokeFinishedCallbacks()
{
    const std::vector<CCallback<>> callbacks = m_finishedCallbacks;
    for (const CCallback<>& cb : callbacks) {
        cb.invoke();
    }
}

bool CCameraProgram::storesAwaited(float ms, const std::shared_ptr<CCamera>& cam) const
{
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
    return shot && shot->awaitingStores(ms);
}

void CCameraProgram::fail()
{
    move(LifeEvent::Fail);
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
                               QR_ASSERT_FUNCTION,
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
                         QR_ASSERT_FUNCTION,
                         kProgramFile, __LINE__);
        showCameraErrorMessage();
    }
    fail();
    return false;
}

CCameraProgram::StepResult CCameraProgram::runStep(size_t i, float ms, const std::shared_ptr<CCamera>& cam)
{
    CCameraProgramCommand& cmd = m_commands[i];
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    std::shared_ptr<CSession> session = info ? info->session() : nullptr;
    std::shared_ptr<CCameraLV> lv = cam->liveView();
    StepContext c{i, ms, cam, std::move(info), std::move(session), std::move(lv)};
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

CCameraProgram::StepResult CCameraProgram::stepNone(CCameraProgramCommand&, StepContext&)
{
    triggerAssertion("false", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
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
        triggerAssertion("m_aStates is empty", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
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

CCameraProgram::StepResult CCameraProgram::stepInvoke(CCameraProgramCommand& cmd, StepContext&)
{
    cmd.callback.invoke();
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepDoWhileLoop(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.loopIndex >= c.i) {
        triggerAssertion("m_curInstruction > cmd.loopIndex", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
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
    return StepResult::returning(0);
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
        Logger() << QR_LOG_FUNCTION << "instruction index" << m_curInstruction
                 << ", command " << uint32_t(cmd.command) << ", code"
                 << CString("%1 (%2)").arg(CString(uint64_t(int64_t(code)), 0, 16).substr(2)).arg(CString(code));
    }
    cmd.err = code;
    cmd.waitEndRequest = false;
    if (cmd.command == cmdShoot && code != ZQ_OK && !m_bulbInProgress) {
        // The shot was not taken: no image is on its way, and a wind-down must not wait for one.
        m_bWaitingForImages = false;
    }
    if (cmd.command == cmdShoot && code == ZQ_OK && m_phase != Phase::WindingDown) {
        m_bWaitingForImages = true;
        Logger() << QR_LOG_FUNCTION
                 << "shoot instruction completed successfully, setting m_bWaitingForImages flag";
    }
}
