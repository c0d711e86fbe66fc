// How the main-window controller follows the current camera: the connections made when a
// session starts, progress of a counted shot or stack, the shot counter, card space, the
// busy indicator, the cog wheel while focus moves, video state, and the clean-up when the
// session closes.
#include "controllers/remote/ccntmainwindow_p.h"
#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/assertfunction.h"

#include "ccamera.h"
#include "csession.h"
#include "ccamerapropbase.h"
#include "ccameraproperties.h"
#include "cebdata.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logfunction.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntmainwindow";

// A progress percentage as published: a whole number in 0..100.
int clampPercent(double value)
{
    if (!(value > 0.0)) // also catches NaN
        return 0;
    return value >= 100.0 ? 100 : int(value);
}

} // namespace

void CCntMainWindowPrivate::sessionStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (const std::shared_ptr<CProgramCreator> creator = getCreator()) {
        const std::function<void(int)> begin = [this](int n) { beginStackShooting(n); };
        m_slotShotBegin = creator->signal_beginShooting().connect(begin);
        m_slotStackBegin = creator->signal_stackContinued().connect(begin);
        m_slotPreviewImage = creator->signal_previewImage().connect(std::function<void(CByteArray, CString)>(
            [this](CByteArray data, CString name) { previewImage(data, name); }));
        m_slotPreviewEnd = creator->signal_previewEnd().connect(std::function<void()>([this] { previewEnd(); }));
    }
    if (const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers()))
        if (const std::shared_ptr<CCntLiveView> liveView = set->liveView())
            m_slotAutofocusFinished =
                liveView->signal_AutofocusFinished().connect(std::function<void()>([this] { autofocusFinised(); }));
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo())
        m_slotNumShots = plan->signalNumShotsChanged.connect(std::function<void(int)>([this](int n) { numShotsChanged(n); }));
    if (const std::shared_ptr<CEbData> eb = getEbData())
        m_slotNumPhotos = eb->signalNumPhotosChanged().connect(std::function<void(int)>([this](int n) { numShotsChanged(n); }));

    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    m_slotVideoStarted = camera->signal_videoRecordingStarted().connect(std::function<void()>([this] { videoRecordingStarted(); }));
    m_slotVideoStopped = camera->signal_videoRecordingStopped().connect(std::function<void()>([this] { videoRecordingStopped(); }));
    const std::shared_ptr<CCameraProperties> properties = camera->properties();
    if (properties && properties->propertyByType(ptMlu)) {
        control(CCntMainWindow::ctMirrorLockup).enabled = true;
        cameraPropertyChanged(ptMlu);
    }
    m_slotDownloadProgress = camera->signalDownloadProgress().connect(std::function<void(int)>([this](int p) { progressChanged(p); }));
    m_slotDownloadComplete = camera->signalDownloadComplete().connect(std::function<void()>([this] { downloadComplete(); }));
    m_slotDefaultFocusDevice = camera->signalDefaultFDChnaged().connect(
        std::function<void(CFocusDevice::Role, std::shared_ptr<CFocusDevice>, std::shared_ptr<CFocusDevice>)>(
            [this](CFocusDevice::Role role, std::shared_ptr<CFocusDevice> device, std::shared_ptr<CFocusDevice> previous) {
                defaultFocusDeviceChanged(role, std::move(device), std::move(previous));
            }));
    m_slotStorageInfo = camera->signalStorageInfoChanged().connect(std::function<void()>([this] { storageInfoChanged(); }));
    storageInfoChanged();
    m_slotShowBusy = camera->signal_showBusyIndicator().connect(
        std::function<void(CString)>([this](CString text) { showBusyIndicator(text); }));
    m_slotHideBusy = camera->signal_hideBusyIndicator().connect(std::function<void()>([this] { hideBusyIndicator(); }));
    defaultFocusDeviceChanged(CFocusDevice::rlFocus, camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
    // One connection for the controller, replaced here: sessions that start again and again
    // do not pile up rebuilds.
    m_slotUnsupportedState = camera->signal_unsupportedCameraStateChanged().connect(
        std::function<void(bool)>([this](bool) { updateControlsState(); }));
    updateControlsState();

    if (CSettings(false).value("Preferences/General/StartLvOnStartup", ZQVariant(true)).toBool(false)) {
        control(CCntMainWindow::ctLiveView).enabled = false;
        queueControlStateChanged();
        m_coreQueue.invokeQueued(std::function<void()>([this] { deferredLiveViewStart(); }), 0);
    }
}

void CCntMainWindowPrivate::deferredLiveViewStart()
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner) {
        triggerAssertion("runner", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    std::lock_guard<CMutex> lock(runner->mutexProgramsToRun());
    const std::shared_ptr<CSession> session = getSession();
    if (!session) {
        triggerAssertion("session", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    // The user may have disconnected before this queued start ran: a closing session is
    // not given live view again.
    if (session->isStoppingSession() || !session->isStartedSession())
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!camera)
        return;
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program) {
        triggerAssertion("prg", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    program->setComment(CString("Activating live view on program session start"));
    if (camera->hasProperty(ptDof))
        program->setProperty(ptDof, 0);
    CProgramCreator::startLiveView(program);
    program->execAsync();
}

void CCntMainWindowPrivate::beginStackShooting(int numShots)
{
    // During a time-lapse series the bar is neither shown nor reset.
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    const std::shared_ptr<CCntTimeLapse> timeLapse = set ? set->timeLapse() : nullptr;
    const bool timeLapseWorking = timeLapse && timeLapse->working();
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (!m_stackShooting && !timeLapseWorking) {
        m_progressVisible = true;
        m_progressValue = 0;
        m_executionQueue.invokeQueued(m_signalSetProgressValue, 0);
        m_executionQueue.invokeQueued(m_signalShowProgress, true);
        m_numPhotosShot = 0;
    }
    m_stackShooting = true;
    const std::shared_ptr<CShoot> shoot = getShoot();
    m_numPhotosToShoot = (shoot ? shoot->numImages() : 0) * numShots;
}

void CCntMainWindowPrivate::publishProgress(int value)
{
    m_progressValue = std::clamp(value, 0, 100);
    m_executionQueue.invokeQueued(m_signalSetProgressValue, m_progressValue);
}

void CCntMainWindowPrivate::progressChanged(int percent)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (m_stackShooting) {
        // The images already downloaded plus the part of this one, over all images. A plan
        // of no images counts as one, so nothing is divided by zero.
        const float n = float(std::max(m_numPhotosToShoot, 1));
        const float done = float(m_numPhotosShot) / n;
        const float share = 100.0f / n / 100.0f;
        const float part = float(std::clamp(percent, 0, 100)) / 100.0f;
        const float v = float(double(done) + double(share) * double(part)) * 100.0f;
        // The last percent waits for the focus device to finish its move.
        publishProgress(v < 100.0f ? clampPercent(double(v)) : 99);
        return;
    }
    m_progressVisible = percent < 100;
    m_progressValue = std::clamp(percent, 0, 100);
    m_executionQueue.invokeQueued(m_signalShowProgress, m_progressVisible);
    m_executionQueue.invokeQueued(m_signalSetProgressValue, m_progressValue);
}

void CCntMainWindowPrivate::downloadComplete()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (m_stackShooting) {
        ++m_numPhotosShot;
        const int n = std::max(m_numPhotosToShoot, 1);
        if (m_numPhotosShot != n) {
            publishProgress(clampPercent(double(m_numPhotosShot) / double(n) * 100.0));
        } else {
            publishProgress(99);
            m_stackFinished = true;
            m_stackShooting = false;
        }
    } else {
        m_progressVisible = false;
        m_executionQueue.invokeQueued(m_signalShowProgress, false);
    }
    m_executionQueue.invokeQueued(m_signalShotFinished);
}

void CCntMainWindowPrivate::focusDeviceMoveFinished(std::shared_ptr<CFocusDevice> device)
{
    if (!device)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_executionQueue.invokeQueued(m_signalStopAmimCogWheel);
    if (m_stackFinished) {
        publishProgress(100);
        m_stackFinished = false;
    }
}

void CCntMainWindowPrivate::beginDeviceMove(std::shared_ptr<CFocusDevice> device, int, CFocusDevice::Direction direction)
{
    if (device)
        m_executionQueue.invokeQueued(m_signalStartAmimCogWheel, direction == CFocusDevice::dirToInfinity ? 1 : 0);
}

void CCntMainWindowPrivate::defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> device,
                                                      std::shared_ptr<CFocusDevice>)
{
    if (role != CFocusDevice::rlFocus)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_slotBeginMove.disconnect();
    m_slotMoveFinished.disconnect();
    if (!device)
        return;
    m_slotBeginMove = device->signalDriveStarted().connect(
        std::function<void(std::shared_ptr<CFocusDevice>, int, CFocusDevice::Direction)>(
            [this](std::shared_ptr<CFocusDevice> d, int steps, CFocusDevice::Direction dir) {
                beginDeviceMove(std::move(d), steps, dir);
            }));
    m_slotMoveFinished = device->signalMovementFinished().connect(std::function<void(std::shared_ptr<CFocusDevice>)>(
        [this](std::shared_ptr<CFocusDevice> d) { focusDeviceMoveFinished(std::move(d)); }));
}

void CCntMainWindowPrivate::numShotsChanged(int)
{
    const std::shared_ptr<CEbData> eb = getEbData();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    const int photos = eb ? eb->numPhotos() : 0;
    const int shots = plan ? plan->numShots() : 0;
    const CString k = shots >= 1 ? CString(shots) : CString("[?]");
    // The word follows the count of shots in all: "1 shot", "1x1 shot", "5 shots".
    const CString word = CApplication::translate(shots == 1 && photos <= 1 ? "CC_Shot" : "CC_Shots");
    const CString shotsText = photos >= 1 ? CString("%1x%2 %3").arg(k).arg(CString(photos)).arg(word)
                                          : CString("%1 %2").arg(k).arg(word);
    const CString counter = CString("%1: %2").arg(CApplication::translate("CC_Stack")).arg(shotsText);
    m_executionQueue.invokeQueued(m_signalNumShotsChanged, counter);
}

void CCntMainWindowPrivate::storageInfoChanged()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || !camera->memoryCardInformationAvailable())
        return;
    if (camera->memoryCardPresent()) {
        Logger() << QR_LOG_FUNCTION << "Flash card is present";
        const uint32_t id = camera->activeMemoryCardId();
        if (id == 0xFFFFFFFF)
            return;
        const uint64_t mib = camera->memoryCardFreeSpace(id) >> 20;
        const int m = mib > uint64_t(INT32_MAX) ? INT32_MAX : int(mib);
        m_executionQueue.invokeQueued(m_signalMemoryCardFreeSpaceChanged, m);
        if (m <= 49) {
            CMessageShower::showMessage(CString(),
                                        CApplication::translate("CC_Little_Space_On_Memory_Card_Warning").arg(CString(m)),
                                        CMessageShower::mtWarning);
        }
        return;
    }
    Logger() << QR_LOG_FUNCTION << "Flash card is not present";
    CSettings settings(false);
    int destination = settings.value("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0)).toInt32(false);
    if (destination == 0)
        destination = settings.value("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(0)).toInt32(false);
    if (destination != 0)
        CMessageShower::showBalloon(CString("CC_MISSINGFLASHCARD"), CMessageShower::mtInfo);
}

void CCntMainWindowPrivate::showBusyIndicator(CString text)
{
    m_executionQueue.invokeQueued(m_signalShowBusyIndicator, text);
}

void CCntMainWindowPrivate::hideBusyIndicator()
{
    m_executionQueue.invokeQueued(m_signalHideBusyIndicator);
}

void CCntMainWindowPrivate::previewImage(CByteArray data, CString name)
{
    m_executionQueue.invokeQueued(m_signalPreviewImage, data, name);
}

void CCntMainWindowPrivate::previewEnd()
{
    m_executionQueue.invokeQueued(m_signalPreviewFinished);
}

void CCntMainWindowPrivate::videoRecordingStarted()
{
    using C = CCntMainWindow;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    control(C::ctVideoRecording).pushed = true;
    for (C::ControlType id : {C::ctAutofocus, C::ctFastPreview, C::ctPreview, C::ctLiveView, C::ctTakeShot, C::ctStop,
                              C::ctTakeStack, C::ctTimeLapse})
        control(id).enabled = false;
    queueControlStateChanged();
}

void CCntMainWindowPrivate::videoRecordingStopped()
{
    updateControlsState();
    m_slotVideoProgramStarted.disconnect();
}

void CCntMainWindowPrivate::sessionClosing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_progressVisible = false;
    m_executionQueue.invokeQueued(m_signalShowProgress, false);
    m_executionQueue.invokeQueued(m_signalMemoryCardFreeSpaceChanged, -1);
    m_executionQueue.invokeQueued(m_signalHideBusyIndicator);
    updateControlsState();
    for (CSlot* slot : {&m_slotShotBegin, &m_slotStackBegin, &m_slotPreviewImage, &m_slotPreviewEnd,
                        &m_slotAutofocusFinished, &m_slotNumShots, &m_slotNumPhotos, &m_slotVideoStarted,
                        &m_slotVideoStopped, &m_slotDownloadProgress, &m_slotDownloadComplete,
                        &m_slotDefaultFocusDevice, &m_slotStorageInfo, &m_slotShowBusy, &m_slotHideBusy})
        slot->disconnect();
    m_focusModeId = -1;
}

void CCntMainWindowPrivate::stateChanged(CSession::enStates state, bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (state == CSession::stShooting) {
        if (on) {
            cancelAutofocusing();
        } else {
            m_progressVisible = false;
            m_executionQueue.invokeQueued(m_signalShowProgress, false);
            m_stackFinished = false;
            m_stackShooting = false;
        }
    } else if (state == CSession::stLiveView) {
        Logger() << QR_LOG_FUNCTION
                 << (on ? "Live view is ON" : "Live view is OFF");
        cancelAutofocusing();
        if (on)
            cameraPropertyChanged(ptFocusMode);
    }
    updateControlsState();
}

void CCntMainWindowPrivate::cameraPropertyChanged(enPropType type)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (type == ptExposureMode || type == ptLvExposureSimulation || type == ptMlu) {
        updateControlsState();
        return;
    }
    if (type != ptFocusMode)
        return;
    const std::shared_ptr<CCameraProperties> properties = camera->properties();
    const std::shared_ptr<CCameraPropBase> focusMode = properties ? properties->propertyByType(ptFocusMode) : nullptr;
    if (!focusMode)
        return;
    const int32_t value = int32_t(focusMode->currentItemId());
    if (value == m_focusModeId)
        return;
    m_focusModeId = value;
    updateControlsState();
    if (camera->focusDeviceIsCamera() && camera->lensInManualMode())
        CMessageShower::showBalloon(CString("CC_MF_mess"), CMessageShower::mtInfo);
}

void CCntMainWindowPrivate::programStarted()
{
    // The runner tells of a start while it holds its own lock, and the controls' state is
    // built under the control-state lock with the runner asked inside it: taking the
    // control-state lock here would take the two in the other order. The disabling goes to
    // the core's queue, the controls' own thread, on its next pass; a program that has ended
    // by then has had its controls rebuilt, and they stay as that left them.
    m_coreQueue.invokeQueued(std::function<void()>([this] {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        if (runnerIdle())
            return;
        disableProgramStarters();
        queueControlStateChanged();
    }), 0);
    m_executionQueue.invokeQueued(m_signalProgramStarted);
}

void CCntMainWindowPrivate::programFinished()
{
    updateControlsState();
    m_executionQueue.invokeQueued(m_signalProgramFinishedOrTerminated);
}

void CCntMainWindowPrivate::programTerminated()
{
    programFinished();
}
