// The main window's live-view switch, photo browser and full-screen switch, video recording
// and autofocus requests.
#include "controllers/remote/ccntmainwindow_p.h"

#include "cameramodel.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/assertfunction.h"
#include "cstackinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "core/logfunction.h"

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntmainwindow";

// Nikon bodies that cannot record video over Wi-Fi.
bool nikonWithoutWifiVideo(CameraModel model)
{
    switch (model) {
    case cmNikonD5200:
    case cmNikonD5300:
    case cmNikonD5500:
    case cmNikonD5600:
    case cmNikonD7100:
    case cmNikonD7200:
        return true;
    default:
        return false;
    }
}

} // namespace

void CCntMainWindowPrivate::toggleLiveViewState()
{
    if (const std::shared_ptr<CSession> session = getSession())
        setLiveViewState(!session->state(CSession::stLiveView), false);
}

void CCntMainWindowPrivate::setLiveViewState(bool on, bool force)
{
    const std::shared_ptr<CSession> session = getSession();
    if (session && session->state(CSession::stLiveView) == on)
        return;
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        // The switch stays disabled until the queued step has decided.
        control(CCntMainWindow::ctLiveView).enabled = false;
        queueControlStateChanged();
    }
    m_coreQueue.invokeQueued(std::function<void()>([this, on, force] { liveViewStep(on, force); }), 0);
}

void CCntMainWindowPrivate::liveViewStep(bool on, bool force)
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner) {
        updateControlsState();
        triggerAssertion_u("Runner is null", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CSession> session = getSession();
    if (!session) {
        updateControlsState();
        triggerAssertion_u("Session is null", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    std::lock_guard<CMutex> lock(runner->mutexProgramsToRun());
    if (!force && !canStartProgram()) {
        updateControlsState();
        triggerAssertion_u("Cannot start program", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program) {
        updateControlsState();
        triggerAssertion_u("Program is null", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCameraProperties> properties = camera->properties();
    if (properties && properties->propertyByType(ptDof))
        program->setProperty(ptDof, 0);
    const bool running = session->state(CSession::stLiveView);
    if (on && !running) {
        program->setComment(CString("starting live view"));
        CProgramCreator::startLiveView(program);
        program->execAsync();
    } else if (!on && running) {
        program->setComment(CString("stopping live view"));
        CProgramCreator::stopLiveView(program);
        program->execAsync();
    } else {
        updateControlsState();
    }
}

void CCntMainWindowPrivate::showPhotoBrowser()
{
    // The live-view window has no browser of its own yet: the view shows the browser in a
    // window of its own, on the next tick, so no window opens inside the caller's event.
    m_executionQueue.invokeQueued(m_signalShowPhotoBrowserWindow);
}

void CCntMainWindowPrivate::toggleFullScreen()
{
    m_signalToogleFullScreen.invoke();
}

bool CCntMainWindowPrivate::videoRecAvailable() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    return camera && camera->videoRecAvailable();
}

bool CCntMainWindowPrivate::videoRecInProgress() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    return camera && camera->isVideoRecInProgress();
}

void CCntMainWindowPrivate::toggleVideoRec()
{
    if (videoRecInProgress())
        stopVideoRec();
    else
        startVideoRec();
}

void CCntMainWindowPrivate::startVideoRec()
{
    if (!canStartProgram())
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!camera || !creator || !camera->videoRecAvailable())
        return;
    if (camera->isWireless()
        && ((camera->isCanon() && !CCameraPtpCanon::isNewCamera(camera->model()))
            || (camera->isNikon() && nikonWithoutWifiVideo(camera->model())))) {
        CMessageShower::showBalloon(CString("CC_Video_Recording_Not_Available_via_WiFi"), CMessageShower::mtInfo);
        return;
    }
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!(runner != nullptr)) {
        triggerAssertion("runner != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_slotVideoProgramStarted =
            runner->signalProgramStarted.connect(std::function<void()>([this] { programStartedVideoRecHandling(); }));
    }
    const std::shared_ptr<CCameraProgram> program = creator->createDefaultProgram();
    if (!(program != nullptr)) {
        triggerAssertion("prg != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    program->setRole(CCameraProgram::prVideoRecording);
    program->setComment(CString("Video recording program"));
    program->storeLVState();
    const std::shared_ptr<CCameraLV> lv = camera->liveView();
    if (lv && !lv->isStarted())
        CProgramCreator::startLiveView(program);
    program->startVideoRecording();
    program->downloadImages();
    program->storeImages();
    program->restoreLVState();
    program->execAsync();
}

void CCntMainWindowPrivate::stopVideoRec()
{
    if (!getCamera())
        return;
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner || !videoRecInProgress())
        return;
    const std::shared_ptr<CCameraProgram> program = runner->runningProgram();
    if (!(program && program->role() == CCameraProgram::prVideoRecording)) {
        triggerAssertion("prg && prg->role() == CCameraProgram::prVideoRecording",
                         QR_ASSERT_FUNCTION, kSource, __LINE__);
    }
    if (program)
        program->terminateGracefully();
}

void CCntMainWindowPrivate::programStartedVideoRecHandling()
{
    m_executionQueue.invokeQueued(m_signalHideBalloon);
}

bool CCntMainWindowPrivate::isAutofocusAvailable() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CSession> session = getSession();
    return camera && session && !camera->isVirtual() && camera->hasAutofocus() && session->state(CSession::stLiveView)
           && !session->state(CSession::stShooting) && !camera->lensInManualMode();
}

void CCntMainWindowPrivate::performAutofocus(bool andShoot)
{
    Logger() << QR_LOG_FUNCTION;
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner)
        return;
    if (runner->isRunningProgram()) {
        m_signalControlStateChanged.invoke();
        return;
    }
    bool waiting = false;
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        waiting = control(CCntMainWindow::ctAutofocus).pushed;
        if (waiting)
            control(CCntMainWindow::ctAutofocus).pushed = false;
    }
    if (waiting) {
        // A second request while waiting cancels the first.
        m_signalAFFinished.invoke();
        m_signalControlStateChanged.invoke();
        return;
    }
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!(camera && plan)) {
        triggerAssertion("camera && info", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (camera->focusDeviceIsCamera() && (plan->isStoredFarthest() || plan->isStoredNearest()))
        CMessageShower::showBalloon(CString("CC_RESETFOCUSPOINTS"), CMessageShower::mtWarning);
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        control(CCntMainWindow::ctAutofocus).pushed = true;
    }
    m_signalAFStarted.invoke(andShoot);
    m_signalControlStateChanged.invoke();
}

void CCntMainWindowPrivate::cancelAutofocusing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    control(CCntMainWindow::ctAutofocus).pushed = false;
    m_executionQueue.invokeQueued(m_signalAFFinished);
}

void CCntMainWindowPrivate::autofocusFinised()
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        control(CCntMainWindow::ctAutofocus).pushed = false;
    }
    queueControlStateChanged();
}
