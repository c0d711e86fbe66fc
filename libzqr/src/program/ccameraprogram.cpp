#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "cshoot.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"

#include <algorithm>
#include <mutex>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";

uint32_t programSerialNumber()
{
    static CMutex mutex;
    static uint32_t counter = 0;
    std::lock_guard<CMutex> guard(mutex);
    return ++counter;
}

// The camera model reaches programs through these hooks, installed when the library loads.
struct HooksInstaller
{
    HooksInstaller()
    {
        CCamera::ProgramHooks hooks;
        hooks.requestComplete = [](const std::shared_ptr<CCameraProgram>& program, int code) {
            program->onRequestComplete(code);
            program->wakeRunner();
        };
        hooks.downloadFailed = [](const std::shared_ptr<CCameraProgram>& program, int code) {
            program->onDownloadFailed(code);
            program->wakeRunner();
        };
        hooks.detachAndTerminate = [](const std::shared_ptr<CCameraProgram>& program) {
            program->setCamera(nullptr);
            program->terminateGracefully();
        };
        hooks.role = [](const std::shared_ptr<CCameraProgram>& program) { return int(program->role()); };
        CCamera::setProgramHooks(hooks);
    }
};
const HooksInstaller kHooksInstaller;
} // namespace

float CCameraProgram::m_fWaitImageTimeLimit = 0.0f;
float CCameraProgram::m_fWaitImageExtension = 1.0f;

CCameraProgram::CCameraProgram()
{
    init();
}

CCameraProgram::~CCameraProgram() = default;

void CCameraProgram::init()
{
    m_serial = programSerialNumber();
    m_comment = CString("program #%1").arg(CString(m_serial));
    m_role = prNone;
    m_propStack.clear();
    m_phase = Phase::NotStarted;
    m_outcome = Outcome::Ok;
    m_curInstruction = 0;
    m_lvWasStarted = false;
    m_lvStateStored = false;
    m_pausedBeforeNotify = false;
    m_retryCount = 0;
    m_bWaitingForImages = false;
    m_continueRequested = false;
    m_focusSteps = 0;
    m_pauseElapsed = 0;
    m_bulbElapsed = 0;
    m_bulbDuration = 0;
    m_bulbInProgress = false;
    m_waitingContinuousStart = false;
    m_exposureBracketing = true;
    m_stoppedShotDownloads.reset();
    m_windDownWaitSince.reset();
    m_rbProgram.reset();
    m_lvRestoreProgram.reset();
    m_waitImageElapsed = 0;
    m_focusWaitElapsed = 0;
    m_lastImageCount = 0;
    m_downloadError = ZQ_OK;
}

void CCameraProgram::append(const CCameraProgramCommand& cmd)
{
    m_commands.push_back(cmd);
}

void CCameraProgram::insertAfter(size_t index, const CCameraProgramCommand& cmd)
{
    if (index + 1 >= m_commands.size()) {
        m_commands.push_back(cmd);
    } else {
        m_commands.insert(m_commands.begin() + ptrdiff_t(index + 1), cmd);
    }
}

namespace {
CCameraProgram::CCameraProgramCommand step(CCameraProgram::Commands code)
{
    CCameraProgram::CCameraProgramCommand cmd;
    cmd.command = code;
    return cmd;
}
} // namespace

void CCameraProgram::pause(int ms)
{
    CCameraProgramCommand cmd = step(cmdPause);
    cmd.iParam = ms;
    append(cmd);
}

void CCameraProgram::pushState(unsigned state)
{
    CCameraProgramCommand cmd = step(cmdPushState);
    cmd.uParam1 = state;
    append(cmd);
}

void CCameraProgram::popState()
{
    append(step(cmdPopState));
}

void CCameraProgram::setState(unsigned state, bool on)
{
    CCameraProgramCommand cmd = step(cmdSetState);
    cmd.uParam1 = state;
    cmd.bParam = on;
    append(cmd);
}

void CCameraProgram::startLiveView()
{
    append(step(cmdStartLV));
}

void CCameraProgram::stopLiveView()
{
    append(step(cmdStopLV));
}

void CCameraProgram::storeLVState()
{
    append(step(cmdStoreLVState));
}

void CCameraProgram::restoreLVState()
{
    append(step(cmdRestoreLVState));
}

void CCameraProgram::setProperty(enPropType type, unsigned value)
{
    CCameraProgramCommand cmd = step(cmdSetProperty);
    cmd.propType = type;
    cmd.uParam1 = value;
    append(cmd);
}

void CCameraProgram::pushProperty(enPropType type)
{
    CCameraProgramCommand cmd = step(cmdPushProperty);
    cmd.propType = type;
    append(cmd);
}

void CCameraProgram::popProperty(enPropType type)
{
    CCameraProgramCommand cmd = step(cmdPopProperty);
    cmd.propType = type;
    append(cmd);
}

void CCameraProgram::setBestImageQuality()
{
    append(step(cmdSetBestImageQuality));
}

void CCameraProgram::setFreeImageQuality()
{
    append(step(cmdSetFreeImageQuality));
}

void CCameraProgram::shoot(unsigned count)
{
    CCameraProgramCommand cmd = step(cmdShoot);
    cmd.uParam1 = count;
    append(cmd);
}

void CCameraProgram::shootSuper()
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        triggerAssertion_u("Camera is null - cannot check for Canon and set single-shot mode",
                           QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
        append(step(cmdShootSuper));
        return;
    }
    // A body whose drive mode cannot be changed (no id for single shooting) shoots in its
    // own: setting a value it has not would fail the shot.
    const uint32_t single = cam->isCanon() ? cam->shootingModeId(CCamera::SingleShot) : 0xFFFFFFFFu;
    const bool wrap = single != 0xFFFFFFFFu;
    if (wrap) {
        pushProperty(ptShootingMode);
        setProperty(ptShootingMode, single);
    }
    append(step(cmdShootSuper));
    if (wrap && cam->isCanon()) {
        popProperty(ptShootingMode);
    }
}

void CCameraProgram::waitImage(int count)
{
    CCameraProgramCommand cmd = step(cmdWaitImage);
    cmd.iParam = count;
    append(cmd);
}

void CCameraProgram::downloadImages()
{
    append(step(cmdDownloadImage));
}

void CCameraProgram::setDownloadFlags(CCamera::DownloadFlags flags)
{
    CCameraProgramCommand cmd = step(cmdSetDownloadFlags);
    cmd.iParam = int(flags);
    append(cmd);
}

void CCameraProgram::notifyAboutImages(const CCallback<ImageData&, CString>& cb)
{
    if (cb.isEmpty()) {
        triggerAssertion("callback", QR_ASSERT_FUNCTION,
                         kProgramFile, __LINE__);
    }
    CCameraProgramCommand cmd = step(cmdSendNotifyImages);
    cmd.imagesCallback = cb;
    append(cmd);
}

void CCameraProgram::clearDownloadedImages()
{
    append(step(cmdClearDownloadedImages));
}

void CCameraProgram::driveLens(CFocusDevice::Step stepSize, CFocusDevice::Direction dir, int count)
{
    CCameraProgramCommand cmd = step(cmdDriveLens);
    cmd.uParam1 = stepSize;
    cmd.uParam2 = dir;
    cmd.iParam = count;
    append(cmd);
}

void CCameraProgram::driveLensAndWait(CFocusDevice::Step stepSize, CFocusDevice::Direction dir, int count)
{
    driveLens(stepSize, dir, count);
    waitFocusDrive();
}

void CCameraProgram::waitFocusDrive()
{
    append(step(cmdWaitFocusDrive));
}

void CCameraProgram::rollbackFocusSteps()
{
    append(step(cmdRollbackFocusSteps));
}

void CCameraProgram::pauseBeforeNotify()
{
    append(step(cmdPauseBeforeNotify));
}

void CCameraProgram::startAutofocus()
{
    append(step(cmdStartAutoFocus));
}

void CCameraProgram::waitAutofocusEnd()
{
    append(step(cmdWaitEndAutofocus));
}

void CCameraProgram::invoke(CCallback<> cb)
{
    CCameraProgramCommand cmd = step(cmdInvoke);
    cmd.callback = std::move(cb);
    append(cmd);
}

void CCameraProgram::setZoom(int zoom)
{
    CCameraProgramCommand cmd = step(cmdSetZoom);
    cmd.iParam = zoom;
    append(cmd);
}

void CCameraProgram::setZoomPosition(const CPointx<int>& pos, const CSizex<int>& frame)
{
    CCameraProgramCommand cmd = step(cmdSetZoomPosition);
    cmd.zoomPosition = pos;
    cmd.frameSize = frame;
    append(cmd);
}

void CCameraProgram::zoomPosMove(const CPointx<float>& pos)
{
    CCameraProgramCommand cmd = step(cmdZoomPosMove);
    cmd.zoomMove = pos;
    append(cmd);
}

void CCameraProgram::setHostMode(bool on, bool skipWhileLiveView)
{
    CCameraProgramCommand cmd = step(cmdNikonSetHostMode);
    cmd.bParam = on;
    cmd.iParam = skipWhileLiveView ? 1 : 0;
    append(cmd);
}

void CCameraProgram::beginContinuousShooting(CCamera::ShootingMode mode, int count)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!(count > 0 || !cam || cam->isCanon())) {
        triggerAssertion("numShots > 0 || !cam || cam->isCanon()",
                         QR_ASSERT_FUNCTION, kProgramFile,
                         __LINE__);
    }
    CCameraProgramCommand cmd = step(cmdBeginContinuousShooting);
    cmd.uParam1 = mode;
    cmd.uParam2 = uint32_t(count);
    append(cmd);
}

void CCameraProgram::waitForContinuousShootingStartConfirmation()
{
    append(step(cmdWaitForContinuousShootingStart));
}

void CCameraProgram::endContinuousShooting()
{
    append(step(cmdEndContinuousShooting));
}

void CCameraProgram::storeImages()
{
    append(step(cmdStoreImages));
}

void CCameraProgram::startVideoRecording()
{
    append(step(cmdStartVideoRecording));
}

void CCameraProgram::loop(const std::function<bool(std::shared_ptr<CCamera>)>& cond, size_t index)
{
    CCameraProgramCommand cmd = step(cmdDoWhileLoop);
    cmd.loopCondition = cond;
    cmd.loopIndex = index;
    append(cmd);
}

void CCameraProgram::setCamera(const std::shared_ptr<CCamera>& cam)
{
    m_camera = cam;
    if (!cam) {
        return;
    }
    m_slotContinuousStart = cam->signal_continuousShootingStartConfirmed().connect(
        this, &CCameraProgram::continuousShootingStartConfirmed);
    if (m_fWaitImageTimeLimit == 0.0f) {
        m_fWaitImageTimeLimit =
            float(programsettings::value("Preferences/Internal/ImageDownload/Timeout", ZQVariant(45000.0)).toDouble());
    }
    // The longer limit of Wi-Fi cameras belongs to this program, not to every later one.
    m_viaPtpIp = cam->usesPtpIpTransport();
}

void CCameraProgram::continuousShootingStartConfirmed(int)
{
    m_waitingContinuousStart = false;
}

std::shared_ptr<CCamera> CCameraProgram::camera() const
{
    return m_camera.lock();
}

void CCameraProgram::setComment(const CString& comment)
{
    m_comment = comment;
}

CString CCameraProgram::comment() const
{
    return m_comment;
}

void CCameraProgram::setRole(ProgramRole role)
{
    m_role = role;
}

std::shared_ptr<CDeviceListInfo> CCameraProgram::hub(const std::shared_ptr<CCamera>& cam) const
{
    return cam ? cam->deviceListInfo() : nullptr;
}

bool CCameraProgram::isContinuousRole(ProgramRole role)
{
    return role == prContinuousShooting || role == prFpsMeasurement || role == prBurstStack;
}

CCameraProgram::ProgramRole CCameraProgram::role() const
{
    if (m_role != prNone) {
        return m_role;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || m_curInstruction >= m_commands.size() || m_commands[m_curInstruction].command != cmdShootSuper) {
        return prNone;
    }
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
    std::shared_ptr<CCameraProgram> inner = shot ? shot->shootProgram() : nullptr;
    if (!inner || inner.get() == this) {
        return prNone;
    }
    return inner->role();
}

int CCameraProgram::execAsync()
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        return ZQ_ERR_PRECONDITION;
    }
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr;
    if (!runner) {
        return ZQ_ERR_PRECONDITION;
    }
    return runner->runProgram(shared_from_this_nothrow()) ? ZQ_OK : ZQ_ERR_FAILED;
}

void CCameraProgram::stopForUnsavedPicture()
{
    if (m_phase == Phase::Done || m_commands.empty()) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "stopping" << m_comment << "before its next shot or focus move";
    m_focusSteps = 0;
    move(LifeEvent::Unsaved);
}

void CCameraProgram::move(LifeEvent event)
{
    using P = Phase;
    const bool live = m_phase == P::NotStarted || m_phase == P::Running || m_phase == P::Paused;
    switch (event) {
    case LifeEvent::Start:
        if (m_phase == P::NotStarted) {
            m_phase = P::Running;
        }
        break;
    case LifeEvent::Pause:
        // A program that winds down finishes its wind-down; a hold would only leave it half
        // put back.
        if (m_phase == P::NotStarted || m_phase == P::Running) {
            m_phase = P::Paused;
        }
        break;
    case LifeEvent::Resume:
        if (m_phase == P::Paused) {
            m_phase = P::Running;
        }
        break;
    case LifeEvent::Unsaved:
        // Whatever failed before, the unsaved picture is what the user must learn of.
        m_outcome = Outcome::UnsavedPicture;
        [[fallthrough]];
    case LifeEvent::Fail:
        if (m_outcome == Outcome::Ok) {
            m_outcome = Outcome::Failed;
        }
        [[fallthrough]];
    case LifeEvent::Stop:
        // The program winds down on its next passes, restoring what it pushed; it never
        // starts again from its first step.
        if (live) {
            m_phase = P::WindingDown;
            Logger() << QR_LOG_FUNCTION << lmNoSpace << ": terminating program: " << m_comment;
        }
        break;
    case LifeEvent::CarryOn:
        // Only a stop the user asked for: a failed program always winds down.
        if (m_phase == P::WindingDown && m_outcome == Outcome::Ok) {
            m_phase = P::Running;
        }
        break;
    case LifeEvent::Finish:
        m_phase = P::Done;
        break;
    }
}

void CCameraProgram::clear()
{
    m_commands.clear();
    m_finishedCallbacks.clear();
    m_endedCallbacks.clear();
    init();
}

bool CCameraProgram::isEmpty() const
{
    return m_commands.empty();
}

ptrdiff_t CCameraProgram::lastCommandIndex() const
{
    return ptrdiff_t(m_commands.size()) - 1;
}

bool CCameraProgram::isExecuted() const
{
    return m_phase == Phase::Done;
}

bool CCameraProgram::isExecuting() const
{
    return m_phase != Phase::NotStarted && m_phase != Phase::Done;
}

float CCameraProgram::msUntilNextStep() const
{
    if (m_phase == Phase::Done || m_phase == Phase::Paused || m_phase == Phase::WindingDown ||
        m_curInstruction >= m_commands.size()) {
        return kNoStepDue;
    }
    const CCameraProgramCommand& cmd = m_commands[m_curInstruction];
    switch (cmd.command) {
    case cmdPause:
        // A pause counts from the pass that began it; a zero pause only yields to the next
        // quantum.
        if (cmd.started && cmd.iParam > 0) {
            return std::max(0.0f, float(cmd.iParam) - m_pauseElapsed);
        }
        return kNoStepDue;
    case cmdWaitFocusDrive:
        return 0.0f;
    case cmdShootSuper: {
        // The shot's own program runs inside this step, so its due time is the step's.
        std::shared_ptr<CDeviceListInfo> info = hub(camera());
        std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
        std::shared_ptr<CCameraProgram> inner = shot && shot->isShooting() ? shot->shootProgram() : nullptr;
        return inner && inner.get() != this ? inner->msUntilNextStep() : kNoStepDue;
    }
    default:
        return kNoStepDue;
    }
}

void CCameraProgram::wakeRunner() const
{
    std::shared_ptr<CDeviceListInfo> info = hub(camera());
    if (std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr) {
        runner->wake();
    }
}

bool CCameraProgram::isPaused() const
{
    return m_phase == Phase::Paused;
}

void CCameraProgram::pauseExecution()
{
    move(LifeEvent::Pause);
}

void CCameraProgram::resumeExecution()
{
    move(LifeEvent::Resume);
}

void CCameraProgram::terminateGracefully()
{
    move(LifeEvent::Stop);
}

bool CCameraProgram::terminationRequested() const
{
    return m_phase == Phase::WindingDown;
}

void CCameraProgram::continueProgram()
{
    m_continueRequested = true;
}

void CCameraProgram::cancelWaitingForImages()
{
    for (CCameraProgramCommand& cmd : m_commands) {
        if (cmd.command == cmdWaitImage) {
            cmd.iParam = 0;
        }
    }
}

void CCameraProgram::setEnableExposureBracketing(bool enable)
{
    m_exposureBracketing = enable;
}

bool CCameraProgram::exposureBracketingEnabled() const
{
    return m_exposureBracketing;
}

void CCameraProgram::addFinishedCallback(const CCallback<>& cb)
{
    m_finishedCallbacks.push_back(cb);
}

void CCameraProgram::addEndedCallback(const CCallback<>& cb)
{
    if (m_endedCallbacks.empty()) {
        // Finished and failed programs reach them through the finished callbacks; a stopped
        // one when it has wound down.
        m_finishedCallbacks.push_back(CCallback<>(this, &CCameraProgram::runEndedCallbacks));
    }
    m_endedCallbacks.push_back(cb);
}

void CCameraProgram::runEndedCallbacks()
{
    // Each runs once, however the program got to its end.
    const std::vector<CCallback<>> callbacks = std::move(m_endedCallbacks);
    m_endedCallbacks.clear();
    for (const CCallback<>& cb : callbacks) {
        cb.invoke();
    }
}

int CCameraProgram::addFocusStep(int steps, CFocusDevice::Direction dir)
{
    const int signedSteps = dir == CFocusDevice::dirToInfinity ? steps : -steps;
    m_focusSteps += signedSteps;
    return signedSteps;
}

bool CCameraProgram::waitEndRequest() const
{
    return camera() && m_curInstruction < m_commands.size() && m_commands[m_curInstruction].waitEndRequest;
}

std::shared_ptr<CProgramCreator> CCameraProgram::creator()
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kProgramFile,
                         __LINE__);
        return nullptr;
    }
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    if (!info) {
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION, kProgramFile,
                         __LINE__);
        return nullptr;
    }
    return info->creator();
}

float CCameraProgram::waitImageTimeLimit()
{
    return m_fWaitImageTimeLimit;
}

void CCameraProgram::setWaitImageTimeLimit(float ms)
{
    m_fWaitImageTimeLimit = ms;
    m_fWaitImageExtension = 1.0f;
}

float CCameraProgram::effectiveWaitImageTimeLimit() const
{
    float limit = m_fWaitImageTimeLimit;
    if (m_viaPtpIp && limit < kPtpIpWaitImageTimeLimit) {
        limit = kPtpIpWaitImageTimeLimit;
    }
    return limit * m_fWaitImageExtension;
}

void CCameraProgram::extendTimeout()
{
    // Every limit doubles from what it is for its own camera; the setting itself is left
    // alone, so that no extension compounds into the stored value for later runs.
    m_fWaitImageExtension *= 2.0f;
    Logger() << QR_LOG_FUNCTION << "wait-image limits extended by"
             << m_fWaitImageExtension;
}

void CCameraProgram::showCameraErrorMessage()
{
    CMessageShower::showMessage(CApplication::translate("CC_CAMERA_ERROR"),
                                CApplication::translate("CC_CAMERA_ERROR_DETECTED") + " " +
                                    CApplication::translate("CC_REPORT_BUG") + " " +
                                    CApplication::translate("CC_RESTART_CAMERA"),
                                CMessageShower::mtError);
}
