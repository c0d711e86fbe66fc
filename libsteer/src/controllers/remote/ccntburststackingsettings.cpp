#include "controllers/remote/ccntburststackingsettings.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntburststackingsettings_p.h"
#include "controllers/remote/ccntcontinuousshooting.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cptpdatasets.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "scheduler/casynctask.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntburststackingsettings";
constexpr const char* kAccuracyKey = "BurstFocusBracketing/FpsMeasurementAccuracy";
constexpr const char* kSpeedKey = "BurstFocusBracketing/ShootingSpeed";
// Indexed by the accuracy: frames of a Nikon burst, length of a Canon burst.
constexpr int measurementShotsNumber[] = {10, 20};
constexpr float measurementTime[] = {3000.0f, 7000.0f};
// The first beep comes when the camera has really begun shooting.
constexpr unsigned int kFirstBeepMs = 130;

constexpr uint16_t kCanonRaw = 0xB103;
constexpr uint16_t kUndefinedImage = 0x3800;
constexpr uint16_t kUndefined = 0x3000;
constexpr uint16_t kTiff = 0x380D;

using Bs = CCntBurstStackingSettings;

std::shared_ptr<CBurstStackingHelper> helper()
{
    return std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
}

// A stored index outside the two-entry tables would read past them: it loads as 0.
int clampedIndex(int value)
{
    return value == 1 ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntBurstStackingSettings::CCntBurstStackingSettings()
    : CController(std::make_shared<CCntBurstStackingSettingsPrivate>())
{
}

CCntBurstStackingSettings::~CCntBurstStackingSettings() = default;

CCntBurstStackingSettingsPrivate& CCntBurstStackingSettings::p() const
{
    return *privateAs<CCntBurstStackingSettingsPrivate>();
}

void CCntBurstStackingSettings::updateUI() { p().updateUI(); }
void CCntBurstStackingSettings::settingsAccepted() { p().settingsAccepted(); }
void CCntBurstStackingSettings::settingsRejected() { p().settingsRejected(); }

void CCntBurstStackingSettings::setCurrentItem(ControlType type, int id)
{
    p().setCurrentItem(type, id);
}

void CCntBurstStackingSettings::setValue(ControlType type, double value)
{
    p().setValue(type, value);
}

bool CCntBurstStackingSettings::focusDeviceWithBurstStackingSupportExists()
{
    const std::shared_ptr<CBurstStackingHelper> h = helper();
    return h && h->focusDeviceForStacking() != nullptr;
}

CCntBurstStackingSettings::ShootingSpeed CCntBurstStackingSettings::shootingSpeed() const { return p().shootingSpeed(); }
void CCntBurstStackingSettings::measureFps(bool check) { p().measureFps(check); }
void CCntBurstStackingSettings::checkFps() { p().checkFps(); }
void CCntBurstStackingSettings::stopNikonMeasurement() { p().stopNikonMeasurement(); }
bool CCntBurstStackingSettings::dialogCanBeClosed() const { return p().m_bDialogCanBeClosed; }

CSignal<Bs::ControlType, CString, int>& CCntBurstStackingSettings::signal_addCBItem() { return p().signal_addCBItem; }
CSignal<Bs::ControlType>& CCntBurstStackingSettings::signal_clearCB() { return p().signal_clearCB; }
CSignal<Bs::ControlType, int>& CCntBurstStackingSettings::signal_setCurrentItem() { return p().signal_setCurrentItem; }
CSignal<Bs::ControlType, double>& CCntBurstStackingSettings::signal_setValue() { return p().signal_setValue; }
CSignal<int, bool>& CCntBurstStackingSettings::signal_downloadProgressChanged() { return p().signal_downloadProgressChanged; }
CSignal<bool>& CCntBurstStackingSettings::signal_dialogCanBeClosed() { return p().signal_dialogCanBeClosed; }
CSignal<>& CCntBurstStackingSettings::signal_beep() { return p().signal_beep; }

void CCntBurstStackingSettings::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntBurstStackingSettings, CController>(
        engine, "CCntBurstStackingSettings", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntBurstStackingSettingsPrivate::CCntBurstStackingSettingsPrivate()
{
    CCntBurstStackingSettingsPrivate::sessionClosing();
    loadSettings();
}

CCntBurstStackingSettingsPrivate::~CCntBurstStackingSettingsPrivate() = default;

double CCntBurstStackingSettingsPrivate::fpsValue() const
{
    return controlState(Bs::ctFps).value.toDouble(false);
}

int CCntBurstStackingSettingsPrivate::accuracy() const
{
    return clampedIndex(controlState(Bs::ctFpsMeasurementAccuracy).currentItemId);
}

int CCntBurstStackingSettingsPrivate::speedItem() const
{
    return controlState(Bs::ctShootingSpeed).currentItemId;
}

void CCntBurstStackingSettingsPrivate::setCurrentItem(ControlType type, int id)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[type].currentItemId = id;
}

void CCntBurstStackingSettingsPrivate::setValue(ControlType type, double value)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[type].value = ZQVariant(value);
}

void CCntBurstStackingSettingsPrivate::setDialogCanBeClosed(bool closable)
{
    m_bDialogCanBeClosed = closable;
    m_executionQueue.invokeQueued(signal_dialogCanBeClosed, closable);
}

void CCntBurstStackingSettingsPrivate::loadSettings()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    CSettings settings(false);
    m_controlState[Bs::ctFpsMeasurementAccuracy].currentItemId =
        clampedIndex(settings.value(kAccuracyKey, ZQVariant(0)).toInt32(true));
    m_controlState[Bs::ctShootingSpeed].currentItemId = clampedIndex(settings.value(kSpeedKey, ZQVariant(0)).toInt32(true));
    const std::shared_ptr<CBurstStackingHelper> h = helper();
    m_controlState[Bs::ctFps].value = ZQVariant(h ? h->loadFpsForCurrentCamera() : 0.0);
}

void CCntBurstStackingSettingsPrivate::settingsAccepted()
{
    {
        CSettings settings(false);
        settings.setValue(kAccuracyKey, ZQVariant(int(controlState(Bs::ctFpsMeasurementAccuracy).currentItemId)));
        settings.setValue(kSpeedKey, ZQVariant(int(controlState(Bs::ctShootingSpeed).currentItemId)));
    }
    const std::shared_ptr<CBurstStackingHelper> h = helper();
    if (h && getCamera())
        h->saveFpsForCurrentCamera(fpsValue());
}

void CCntBurstStackingSettingsPrivate::settingsRejected()
{
    loadSettings();
    updateUI();
}

void CCntBurstStackingSettingsPrivate::updateUI()
{
    if (!helper())
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CCamera> camera = getCamera();
    const bool nikon = camera && camera->isNikon();
    const bool canon = camera && camera->isCanon();

    CController::ControlState& accuracyState = m_controlState[Bs::ctFpsMeasurementAccuracy];
    accuracyState.comboboxItems.clear();
    m_executionQueue.invokeQueued(signal_clearCB, Bs::ctFpsMeasurementAccuracy);
    static const char* const nikonKeys[] = {"CC_Low_Accuracy_Nikon", "CC_High_Accuracy_Nikon"};
    static const char* const canonKeys[] = {"CC_Low_Accuracy_Canon", "CC_High_Accuracy_Canon"};
    for (int id = 0; id < 2; ++id) {
        CString text = CApplication::translate(nikon ? nikonKeys[id] : canonKeys[id]);
        if (nikon)
            text = text.arg(CString::fromNumber(measurementShotsNumber[id]));
        accuracyState.comboboxItems.emplace_back(id, text);
        m_executionQueue.invokeQueued(signal_addCBItem, Bs::ctFpsMeasurementAccuracy, text, id);
    }
    m_executionQueue.invokeQueued(signal_setCurrentItem, Bs::ctFpsMeasurementAccuracy, accuracyState.currentItemId);

    CController::ControlState& speedState = m_controlState[Bs::ctShootingSpeed];
    speedState.enabled = nikon;
    speedState.comboboxItems.clear();
    m_executionQueue.invokeQueued(signal_clearCB, Bs::ctShootingSpeed);
    if (nikon) {
        static const char* const shootingMode[] = {"CC_Continuous_LS", "CC_Continuous_HS"};
        for (int id = 0; id < 2; ++id) {
            const CString text = CApplication::translate(shootingMode[id]);
            speedState.comboboxItems.emplace_back(id, text);
            m_executionQueue.invokeQueued(signal_addCBItem, Bs::ctShootingSpeed, text, id);
        }
        m_executionQueue.invokeQueued(signal_setCurrentItem, Bs::ctShootingSpeed, speedState.currentItemId);
    }

    // One decimal, cut toward zero: the rate shown is never above the one measured.
    m_executionQueue.invokeQueued(signal_setValue, Bs::ctFps, std::trunc(fpsValue() * 10.0) / 10.0);

    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const bool canMeasure = (canon || nikon) && !m_bFPSMeasurementInProgress && runner && !runner->isRunningProgram()
                            && !m_bFpsCheckInProgress;
    m_controlState[Bs::ctFps].enabled = camera != nullptr;
    accuracyState.enabled = camera != nullptr;
    m_controlState[Bs::ctMeasureFps].enabled = canMeasure;
    m_controlState[Bs::ctStopMeasurement].enabled = m_bFPSMeasurementInProgress && !m_bFpsCheckInProgress;
    m_controlState[Bs::ctStopMeasurement].visible = nikon;
    m_controlState[Bs::ctCheckFps].enabled = canMeasure;
    m_controlState[Bs::ctCheckFps].visible = nikon;
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

CCntBurstStackingSettings::ShootingSpeed CCntBurstStackingSettingsPrivate::shootingSpeed() const
{
    const int item = speedItem();
    if (item == 0)
        return Bs::ssLow;
    if (item != 1)
        triggerAssertion("m_controlState[CCntBurstStackingSettings::ctShootingSpeed].currentItemId >= 0 && "
                         "m_controlState[CCntBurstStackingSettings::ctShootingSpeed].currentItemId < 2",
                         QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
    return Bs::ssHigh;
}

void CCntBurstStackingSettingsPrivate::resetMeasurement()
{
    const bool wasRunning = m_bFPSMeasurementInProgress;
    m_bFPSMeasurementInProgress = false;
    m_elapsedMs = 0;
    m_measurement.reset();
    m_bStopRequested = false;
    m_bShootingStarted = false;
    if (!wasRunning)
        return;
    // However a Canon measurement ends, the dialog may be closed again; a Nikon dialog
    // waits for the end of its burst program.
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!m_bDialogCanBeClosed && (!camera || camera->isCanon()))
        setDialogCanBeClosed(true);
    updateUI();
}

void CCntBurstStackingSettingsPrivate::measureFps(bool check)
{
    resetMeasurement();
    const std::shared_ptr<CCamera> camera = getCamera();
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!camera || !set)
        return;
    if (camera->isCanon()) {
        if (const std::shared_ptr<CCameraPropBase> quality = camera->property(ptImageQuality)) {
            const CString name = quality->currentItemName().toLower();
            const bool raw = name.contains(CString("raw"));
            const bool jpeg = name.contains(CString("jpeg"));
            if (name.contains(CString("tiff"))) {
                m_imageKind = ikTiff;
            } else if (raw && jpeg) {
                m_imageKind = ikRawAndJpeg;
            } else if (raw) {
                m_imageKind = ikRaw;
            } else if (jpeg) {
                m_imageKind = ikJpeg;
            } else {
                m_imageKind = ikUnknown;
                triggerAssertion_u((CString("Unknown image format ") + name).toStdString().c_str(),
                                   QR_ASSERT_FUNCTION, kSource, __LINE__);
                return;
            }
        }
        const std::shared_ptr<CCntContinuousShooting> continuous = set->continuousShooting();
        if (!continuous)
            return;
        // The PTP body discards the burst's images while it is marked; another Canon camera
        // that offers the remote button is measured without the mark.
        const auto canon = std::dynamic_pointer_cast<CCameraPtpCanon>(camera);
        if (!canon && !camera->hasContinuousShootingControl()) {
            triggerAssertion("canonCamera.get()", QR_ASSERT_FUNCTION, kSource,
                             __LINE__);
            return;
        }
        m_bFPSMeasurementInProgress = true;
        if (canon)
            canon->setFpsMeasurementInProgress(true);
        // An open-ended continuous shot through the continuous-shooting tool, stopped by
        // the core tick after the measurement time.
        continuous->shoot();
        setDialogCanBeClosed(false);
        updateUI();
        return;
    }
    if (camera->isNikon()) {
        const std::shared_ptr<CProgramCreator> creator = getCreator();
        if (!creator)
            return;
        const int frames = measurementShotsNumber[accuracy()];
        m_measurement.setFrames(frames);
        m_expectedImages = frames;
        const CCamera::ShootingMode mode = shootingSpeed() == Bs::ssLow ? CCamera::ContinuousLS : CCamera::ContinuousHS;
        const CProgramCreator::NikonBurstShotStatus status =
            creator->takeNikonBurstShot(mode, unsigned(frames), true, std::shared_ptr<CCameraProgram>());
        if (status.status == CProgramCreator::NikonBurstShotStatus::nbsOk) {
            m_bFPSMeasurementInProgress = !check;
            m_bFpsCheckInProgress = check;
            m_receivedImages = 0;
            setDialogCanBeClosed(false);
        }
        updateUI();
    }
}

void CCntBurstStackingSettingsPrivate::onUpdateCore(float ms)
{
    if (m_bFpsCheckInProgress && m_bFPSMeasurementInProgress)
        triggerAssertion("!m_bFpsCheckInProgress || !m_bFPSMeasurementInProgress",
                         QR_ASSERT_FUNCTION, kSource, __LINE__);
    if (m_bFPSMeasurementInProgress) {
        const std::shared_ptr<CCamera> camera = getCamera();
        if (!camera || !camera->isCanon())
            return;
        m_elapsedMs += ms;
        if (!m_bStopRequested && m_elapsedMs > measurementTime[accuracy()]) {
            m_bStopRequested = true;
            const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
            if (const std::shared_ptr<CCntContinuousShooting> continuous = set ? set->continuousShooting() : nullptr)
                continuous->stopShooting();
        }
        return;
    }
    if (m_bFpsCheckInProgress && m_bShootingStarted) {
        const double fps = fpsValue();
        const double t = double(m_measurement.elapsedMs() - kFirstBeepMs);
        if (fps <= 0 || t >= m_measurement.frames() * 1000.0 / fps)
            m_bFpsCheckInProgress = false;
    }
}

void CCntBurstStackingSettingsPrivate::beep()
{
    signal_beep.invoke();
}

void CCntBurstStackingSettingsPrivate::continuousShootingStartConfirmed(int result)
{
    if (result != 0) {
        resetMeasurement();
        m_bFpsCheckInProgress = false;
    }
    m_bShootingStarted = true;
    if (!m_bFPSMeasurementInProgress && !m_bFpsCheckInProgress)
        return;
    m_measurement.markStart();
    if (!m_bFpsCheckInProgress)
        return;
    const double fps = fpsValue();
    if (fps <= 0)
        return;
    // The tasks run on threads of their own; once this controller is gone they do nothing.
    const CCallback<> beepCall(this, std::function<void()>([this] { beep(); }));
    CAsyncTaskScheduler::schedule(beepCall, kFirstBeepMs);
    CAsyncTaskScheduler::schedule(beepCall, unsigned(m_measurement.frames() * 1000.0 / fps));
}

void CCntBurstStackingSettingsPrivate::continuousShootingFinishConfirmed(int result)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (result == 0 && m_bFPSMeasurementInProgress && camera && camera->isCanon()) {
        m_measurement.canonFinishConfirmed();
        return;
    }
    resetMeasurement();
}

void CCntBurstStackingSettingsPrivate::continuousShootingInProgress(bool inProgress)
{
    if (inProgress)
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    if (m_bFPSMeasurementInProgress && camera && camera->isCanon()) {
        const std::shared_ptr<CCameraLV> liveView = camera->liveView();
        m_measurement.canonBurstEnded(liveView && liveView->isStarted());
        measurementFinished();
    }
    resetMeasurement();
    m_bFpsCheckInProgress = false;
}

void CCntBurstStackingSettingsPrivate::objectInfoReceived(const ObjectInfo& info)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (camera->isCanon()) {
        if (!m_bFPSMeasurementInProgress)
            return;
        const uint16_t format = info.objectFormat;
        const bool rawFormat = format == kCanonRaw || format == kUndefinedImage || format == kUndefined;
        switch (m_imageKind) {
        case ikRaw:
            if (rawFormat)
                m_measurement.addFrame();
            break;
        case ikJpeg:
        case ikRawAndJpeg:
            if (!rawFormat && format != kTiff)
                m_measurement.addFrame();
            break;
        case ikTiff:
            if (format == kTiff)
                m_measurement.addFrame();
            break;
        default:
            triggerAssertion_u("Unknown image quality!", QR_ASSERT_FUNCTION,
                               kSource, __LINE__);
            resetMeasurement();
            break;
        }
        return;
    }
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!camera->isNikon() || !runner || runner->runningProgramRole() != CCameraProgram::prFpsMeasurement)
        return;
    ++m_receivedImages;
    const int files = (camera->isDoubleImage() ? 2 : 1) * m_expectedImages;
    const int percent = files > 0 ? std::min(100, m_receivedImages * 100 / files) : 0;
    m_executionQueue.invokeQueued(signal_downloadProgressChanged, percent, true);
}

void CCntBurstStackingSettingsPrivate::stopNikonMeasurement()
{
    if (!m_bFPSMeasurementInProgress)
        return;
    m_measurement.nikonStopped();
    measurementFinished();
}

void CCntBurstStackingSettingsPrivate::measurementFinished()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (camera && camera->isCanon())
        setDialogCanBeClosed(true);
    const std::optional<double> measured = m_measurement.fps();
    if (!measured) {
        // A Stop before the camera confirmed the start, or within the camera's own delay
        // after it, gives no duration to divide by: the stored rate stays.
        Logger() << QR_LOG_FUNCTION << "Burst shooting speed measurement gave no duration; the rate is kept:"
                 << m_measurement.frames() << "images in" << m_measurement.durationMs() << "ms";
        resetMeasurement();
        return;
    }
    double fps = *measured;
    Logger() << QR_LOG_FUNCTION << "Burst shooting speed measurement complete. FPS measured:" << fps << "for"
             << m_measurement.frames() << "images in" << m_measurement.durationMs() << "ms";
    if (const std::shared_ptr<CBurstStackingHelper> h = helper()) {
        const double max = h->maxFpsForCurrentCamera();
        if (max != 0 && fps > max) {
            Logger() << QR_LOG_FUNCTION << "FPS measured is higher than max. possible for this camera, clamping to"
                     << max;
            fps = max;
        }
    }
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[Bs::ctFps].value = ZQVariant(fps);
    }
    resetMeasurement();
}

void CCntBurstStackingSettingsPrivate::checkFps()
{
    if (fpsValue() > 0) {
        measureFps(true);
        return;
    }
    CMessageShower::showMessage(CString(), CApplication::translate("CC_FPS_Check_Requires_FPS_Value"),
                                CMessageShower::mtInfo);
}

void CCntBurstStackingSettingsPrivate::sessionStarted()
{
    if (const std::shared_ptr<CCamera> camera = getCamera()) {
        m_slotStartConfirmed = camera->signal_continuousShootingStartConfirmed().connect(
            std::function<void(int)>([this](int result) { continuousShootingStartConfirmed(result); }));
        m_slotFinishConfirmed = camera->signal_continuousShootingFinishConfirmed().connect(
            std::function<void(int)>([this](int result) { continuousShootingFinishConfirmed(result); }));
        m_slotShootingInProgress = camera->signal_continuousShootingInProgress().connect(
            std::function<void(bool)>([this](bool on) { continuousShootingInProgress(on); }));
        m_slotObjectInfo = camera->signal_objectInfoReceived().connect(
            std::function<void(const ObjectInfo&)>([this](const ObjectInfo& info) { objectInfoReceived(info); }));
    }
    loadSettings();
    updateUI();
}

void CCntBurstStackingSettingsPrivate::sessionClosing()
{
    m_slotStartConfirmed.disconnect();
    m_slotFinishConfirmed.disconnect();
    m_slotShootingInProgress.disconnect();
    m_slotObjectInfo.disconnect();
    setDialogCanBeClosed(true);
    m_executionQueue.invokeQueued(signal_downloadProgressChanged, 0, false);
    m_bFpsCheckInProgress = false;
    m_bShootingStarted = false;
    resetMeasurement();
    updateUI();
}

void CCntBurstStackingSettingsPrivate::programStarted()
{
    updateUI();
}

void CCntBurstStackingSettingsPrivate::programFinished()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (camera->isNikon()) {
        if (m_bFPSMeasurementInProgress)
            resetMeasurement();
        m_bFpsCheckInProgress = false;
        m_executionQueue.invokeQueued(signal_downloadProgressChanged, 0, false);
        setDialogCanBeClosed(true);
    }
    updateUI();
}

void CCntBurstStackingSettingsPrivate::programTerminated()
{
    programFinished();
}
