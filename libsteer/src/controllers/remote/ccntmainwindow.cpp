#include "controllers/remote/ccntmainwindow.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "ccameravirtual.h"
#include "ccamerapropbase.h"
#include "ccameraproperties.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntmainwindow_p.h"
#include "core/assertfunction.h"
#include "program/cprogramrunner.h"
#include "utilities/ccorefiles.h"

namespace {
constexpr const char* kSource = "src/controllers/remote/ccntmainwindow";
} // namespace

// ---------------------------------------------------------------------------------------
// Facade: every call goes to the private part.

CCntMainWindow::CCntMainWindow() : CController(std::make_shared<CCntMainWindowPrivate>()) {}

CCntMainWindow::~CCntMainWindow() = default;

void CCntMainWindow::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    CCntMainWindowPrivate::registerInScript(engine);
}

#define QR_FORWARD(call)                                                                                              \
    if (auto* d = privateAs<CCntMainWindowPrivate>())                                                                 \
    d->call

void CCntMainWindow::updateUI() { QR_FORWARD(updateControlsState()); }
void CCntMainWindow::showPhotoBrowser() { QR_FORWARD(showPhotoBrowser()); }
void CCntMainWindow::setLiveViewState(bool on) { QR_FORWARD(setLiveViewState(on, false)); }
void CCntMainWindow::toggleLiveViewState() { QR_FORWARD(toggleLiveViewState()); }
void CCntMainWindow::takePreview() { QR_FORWARD(takePreview()); }
void CCntMainWindow::takeFastPreview() { QR_FORWARD(takeFastPreview()); }
void CCntMainWindow::takeShot() { QR_FORWARD(takeShot()); }
void CCntMainWindow::takeStack() { QR_FORWARD(takeStack()); }
void CCntMainWindow::stopShooting() { QR_FORWARD(stopShooting()); }
void CCntMainWindow::pauseShooting() { QR_FORWARD(pauseShooting()); }
void CCntMainWindow::resumeShooting() { QR_FORWARD(resumeShooting()); }
void CCntMainWindow::toggleFullScreen() { QR_FORWARD(toggleFullScreen()); }
void CCntMainWindow::toggleVideoRec() { QR_FORWARD(toggleVideoRec()); }
void CCntMainWindow::startVideoRec() { QR_FORWARD(startVideoRec()); }
void CCntMainWindow::stopVideoRec() { QR_FORWARD(stopVideoRec()); }
void CCntMainWindow::performAutofocus() { QR_FORWARD(performAutofocus(false)); }
void CCntMainWindow::performAutofocusAndShoot() { QR_FORWARD(performAutofocus(true)); }
void CCntMainWindow::checkNumShots() { QR_FORWARD(checkNumShots()); }
void CCntMainWindow::openZendrel() const { QR_FORWARD(openZendrel()); }

#undef QR_FORWARD

bool CCntMainWindow::cameraConnected() const
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d && d->cameraConnected();
}

int CCntMainWindow::numPhotosToShoot() const
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d ? d->numPhotosToShoot() : 0;
}

int CCntMainWindow::numPhotosShot() const
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d ? d->numPhotosShot() : 0;
}

bool CCntMainWindow::newStack()
{
    auto* d = privateAs<CCntMainWindowPrivate>();
    return d && d->newStack();
}

bool CCntMainWindow::videoRecAvailable()
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d && d->videoRecAvailable();
}

CString CCntMainWindow::pathToStack(bool create, CString* folderName) const
{
    auto* d = privateAs<CCntMainWindowPrivate>();
    return d ? d->pathToStack(create, folderName) : CString();
}

int CCntMainWindow::numImagesInTheStackFolder() const
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d ? d->numImagesInTheStackFolder() : 0;
}

bool CCntMainWindow::isPromptToOpenStackInZendrelAllowed() const
{
    const auto* d = privateAs<CCntMainWindowPrivate>();
    return d && d->isPromptToOpenStackInZendrelAllowed();
}

CSignal<>& CCntMainWindow::signal_programStarted() { return privateAs<CCntMainWindowPrivate>()->m_signalProgramStarted; }
CSignal<>& CCntMainWindow::signal_programFinishedOrTerminated()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalProgramFinishedOrTerminated;
}
CSignal<bool>& CCntMainWindow::signal_showProgress() { return privateAs<CCntMainWindowPrivate>()->m_signalShowProgress; }
CSignal<int>& CCntMainWindow::signal_setProgressValue()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalSetProgressValue;
}
CSignal<int>& CCntMainWindow::signal_memoryCardFreeSpaceChanged()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalMemoryCardFreeSpaceChanged;
}
CSignal<CString>& CCntMainWindow::signal_showBusyIndicator()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalShowBusyIndicator;
}
CSignal<>& CCntMainWindow::signal_hideBusyIndicator()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalHideBusyIndicator;
}
CSignal<bool>& CCntMainWindow::signal_AFStarted() { return privateAs<CCntMainWindowPrivate>()->m_signalAFStarted; }
CSignal<>& CCntMainWindow::signal_AFFinished() { return privateAs<CCntMainWindowPrivate>()->m_signalAFFinished; }
CSignal<>& CCntMainWindow::signal_toogleFullScreen()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalToogleFullScreen;
}
CSignal<>& CCntMainWindow::signal_switchToFullScreenForBrowser()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalSwitchToFullScreenForBrowser;
}
CSignal<>& CCntMainWindow::signal_restoreScreenAfterBrowser()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalRestoreScreenAfterBrowser;
}
CSignal<int>& CCntMainWindow::signal_startAmimCogWheel()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalStartAmimCogWheel;
}
CSignal<>& CCntMainWindow::signal_stopAmimCogWheel()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalStopAmimCogWheel;
}
CSignal<CString>& CCntMainWindow::signal_numShotsChanged()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalNumShotsChanged;
}
CSignal<>& CCntMainWindow::signal_shotFinished() { return privateAs<CCntMainWindowPrivate>()->m_signalShotFinished; }
CSignal<>& CCntMainWindow::signal_stackPathChanged()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalStackPathChanged;
}
CSignal<>& CCntMainWindow::signal_numStackImagesChanged()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalNumStackImagesChanged;
}
CSignal<CByteArray, CString>& CCntMainWindow::signal_previewImage()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalPreviewImage;
}
CSignal<>& CCntMainWindow::signal_showPhotoBrowserWindow()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalShowPhotoBrowserWindow;
}
CSignal<>& CCntMainWindow::signal_previewFinished()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalPreviewFinished;
}
CSignal<>& CCntMainWindow::signal_finishedStackShooting()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalFinishedStackShooting;
}
CSignal<CString, CMessageShower::MessageType>& CCntMainWindow::signal_showBalloon()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalShowBalloon;
}
CSignal<>& CCntMainWindow::signal_hideBalloon() { return privateAs<CCntMainWindowPrivate>()->m_signalHideBalloon; }
CSignal<CMessageShower::Dialog>& CCntMainWindow::signal_showDialog()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalShowDialog;
}
CSignal<>& CCntMainWindow::signal_showTimeoutMessage()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalShowTimeoutMessage;
}
CSignal<CString, CString, CString, std::function<void(CString, bool)>>& CCntMainWindow::signal_getString()
{
    return privateAs<CCntMainWindowPrivate>()->m_signalGetString;
}

// ---------------------------------------------------------------------------------------
// Private part: lifecycle, relays and control states.

CCntMainWindowPrivate::~CCntMainWindowPrivate()
{
    // Connections first, those that other threads may use before all: nothing may reach a
    // half-destroyed controller. Calls still waiting in either queue go with the queues, unrun.
    for (CSlot* slot : {&m_slotBalloon, &m_slotDialog, &m_slotTimeout, &m_slotGetString, &m_slotBeginMove,
                        &m_slotMoveFinished})
        slot->disconnect();
    releaseCallbacks();
}

void CCntMainWindowPrivate::init()
{
    CMessageShower& broker = CMessageShower::instance();
    m_slotBalloon = broker.signalShowBalloon.connect(std::function<void(const CString&, CMessageShower::MessageType)>(
        [this](const CString& text, CMessageShower::MessageType type) { showBalloon(text, type); }));
    m_slotDialog = broker.signalShowDialog.connect(
        std::function<void(CMessageShower::Dialog)>([this](CMessageShower::Dialog dialog) { showDialog(dialog); }));
    m_slotTimeout = broker.signalShowTimeoutMessage.connect(std::function<void()>([this] { showTimeoutMessage(); }));
    m_slotGetString = broker.signalGetInputString.connect(
        std::function<void(CString, CString, CString, std::function<void(CString, bool)>)>(
            [this](CString caption, CString prompt, CString text, std::function<void(CString, bool)> answer) {
                m_executionQueue.invokeQueued(m_signalGetString, caption, prompt, text, answer);
            }));

    const std::shared_ptr<CControllersBase> set = controllers();
    const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
    if (files) {
        m_slotPathToStack = files->m_signalPathToStackChanged.connect(
            std::function<void(CString)>([this](CString path) { pathToStackChanged(path); }));
        m_slotNumImages = files->m_signalNumImagesChanged.connect(
            std::function<void(int)>([this](int count) { numStackPhotosChanged(count); }));
    }
}

void CCntMainWindowPrivate::deinit()
{
    m_slotBalloon.disconnect();
    m_slotDialog.disconnect();
    m_slotTimeout.disconnect();
    m_slotPathToStack.disconnect();
    m_slotNumImages.disconnect();
}

void CCntMainWindowPrivate::onUpdate(float ms)
{
    CControllerPrivate::onUpdate(ms);
}

void CCntMainWindowPrivate::onUpdateCore(float ms)
{
    CControllerPrivate::onUpdateCore(ms);
    m_coreQueue.processQueue();
}

void CCntMainWindowPrivate::showBalloon(const CString& text, CMessageShower::MessageType type)
{
    m_executionQueue.invokeQueued(m_signalShowBalloon, text, type);
}

void CCntMainWindowPrivate::showDialog(CMessageShower::Dialog dialog)
{
    m_executionQueue.invokeQueued(m_signalShowDialog, dialog);
}

void CCntMainWindowPrivate::showTimeoutMessage()
{
    m_executionQueue.invokeQueued(m_signalShowTimeoutMessage);
}

void CCntMainWindowPrivate::pathToStackChanged(CString)
{
    m_executionQueue.invokeQueued(m_signalStackPathChanged);
}

void CCntMainWindowPrivate::numStackPhotosChanged(int)
{
    m_executionQueue.invokeQueued(m_signalNumStackImagesChanged);
}

bool CCntMainWindowPrivate::controlEnabled(CCntMainWindow::ControlType id) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[int(id)].enabled;
}

bool CCntMainWindowPrivate::controlPushed(CCntMainWindow::ControlType id) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[int(id)].pushed;
}

void CCntMainWindowPrivate::updateControlsState()
{
    using C = CCntMainWindow;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState.clear();
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CSession> session = getSession();
    if (!camera || !session || camera->isInUnsupportedState()) {
        queueControlStateChanged();
        return;
    }
    const bool shooting = session->state(CSession::stShooting);
    const bool virtualCamera = camera->isVirtual();
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const CCameraProgram::ProgramRole role = runner ? runner->runningProgramRole() : CCameraProgram::prNone;
    const std::shared_ptr<CCameraLV> lv = virtualCamera ? nullptr : camera->liveView();
    // A command turns its press away while another program runs, queues or is held (the
    // live view's start goes on after the first pictures show, a preview after its image):
    // its control is offered only while the runner is idle. A program's start disables
    // them again, its end rebuilds them.
    const bool idle = runnerIdle();

    control(C::ctVideoRecording).enabled = camera->videoRecAvailable() && !shooting
                                           && (idle || role == CCameraProgram::prVideoRecording);
    control(C::ctVideoRecording).pushed = camera->isVideoRecInProgress();
    if (shooting) {
        control(C::ctStop).enabled = role != CCameraProgram::prContinuousShooting
                                     && role != CCameraProgram::prFpsMeasurement;
        if (!virtualCamera)
            control(C::ctLiveView).pushed = lv && lv->isAvailable() && lv->isStarted();
    } else {
        if (!virtualCamera) {
            control(C::ctFastPreview).enabled = idle;
            control(C::ctPreview).enabled = idle;
            control(C::ctAutofocus).enabled = isAutofocusAvailable() && idle;
            const bool switchable = lv && lv->isAvailable();
            control(C::ctLiveView).enabled = switchable && idle;
            control(C::ctLiveView).pushed = switchable && lv->isStarted();
            const std::shared_ptr<CCameraProperties> properties = camera->properties();
            const std::shared_ptr<CCameraPropBase> mirror =
                properties ? properties->propertyByType(ptMlu) : nullptr;
            control(C::ctMirrorLockup).pushed = mirror && mirror->currentItemId() != 0;
        }
        // A rail alone (its camera lost, or never chosen) shoots only through a shutter
        // release of its own; without one a shot or a stack would take no picture.
        const auto stand = virtualCamera ? std::dynamic_pointer_cast<CCameraVirtual>(camera) : nullptr;
        const bool canShoot = !virtualCamera || (stand && stand->hasShutterRelease());
        control(C::ctTakeShot).enabled = canShoot && idle;
        control(C::ctTakeStack).enabled = canShoot && idle;
        control(C::ctTimeLapse).enabled = canShoot;
        control(C::ctStop).enabled = false;
    }
    m_executionQueue.invokeQueued(m_signalShowProgress, m_progressVisible);
    m_executionQueue.invokeQueued(m_signalSetProgressValue, m_progressValue);
    queueControlStateChanged();
}

void CCntMainWindowPrivate::disableProgramStarters()
{
    using C = CCntMainWindow;
    for (C::ControlType id :
         {C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctAutofocus, C::ctTakeShot, C::ctTakeStack})
        control(id).enabled = false;
    // A held recording is stopped through its control.
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner || runner->runningProgramRole() != CCameraProgram::prVideoRecording)
        control(C::ctVideoRecording).enabled = false;
}

void CCntMainWindowPrivate::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    // The type only: scripts hold the controller but call none of its operations.
    controllerscript::registerType<CCntMainWindow, CController>(engine, "CCntMainWindow", "CController",
                                                                QR_ASSERT_FUNCTION, kSource);
}
