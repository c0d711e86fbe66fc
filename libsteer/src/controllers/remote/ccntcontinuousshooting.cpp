#include "controllers/remote/ccntcontinuousshooting.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntcontinuousshooting_p.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "ptp/nikon/ccameraptpnikon.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntcontinuousshooting";
constexpr const char* kFramesKey = "Preferences/General/ContinuousShootingFrames";
constexpr const char* kSpeedKey = "Preferences/General/ContinuousShootingSpeed";

using C = CCntContinuousShooting;

struct ShootingMode
{
    CString key;
    int id;
};

// The Nikon D5000 and D5100 always burst at high speed.
bool fixedHighSpeed(CameraModel model)
{
    return int(model) == 5 || int(model) == 6;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntContinuousShooting::CCntContinuousShooting() : CController(std::make_shared<CCntContinuousShootingPrivate>()) {}

CCntContinuousShooting::~CCntContinuousShooting() = default;

CCntContinuousShootingPrivate& CCntContinuousShooting::p() const
{
    return *privateAs<CCntContinuousShootingPrivate>();
}

void CCntContinuousShooting::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntContinuousShooting, CController>(
        engine, "CCntContinuousShooting", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

void CCntContinuousShooting::setNumShots(int n) { p().setNumShots(n); }
void CCntContinuousShooting::setShootingMode(int id) { p().setShootingMode(id); }
int CCntContinuousShooting::numShots() const { return p().m_numShots; }
int CCntContinuousShooting::shootingMode() const { return p().m_shootingMode; }
void CCntContinuousShooting::shoot() { p().shoot(); }
void CCntContinuousShooting::stopShooting() { p().stopShooting(); }

bool CCntContinuousShooting::isCanonCamera() const
{
    const std::shared_ptr<CCamera> camera = p().getCamera();
    return camera && camera->isCanon();
}

bool CCntContinuousShooting::isCameraPresent() const { return p().getCamera() != nullptr; }
unsigned int CCntContinuousShooting::maxNumShots() const { return p().m_maxNumShots; }
void CCntContinuousShooting::updateUI() { p().updateControls(); }

CSignal<C::ControlType, CString, int>& CCntContinuousShooting::signalAddCBItem() { return p().m_signalAddCBItem; }
CSignal<C::ControlType>& CCntContinuousShooting::signalClearCB() { return p().m_signalClearCB; }
CSignal<C::ControlType, int>& CCntContinuousShooting::signalSetCurrentItem() { return p().m_signalSetCurrentItem; }
CSignal<int>& CCntContinuousShooting::signalSetNumShots() { return p().m_signalSetNumShots; }
CSignal<unsigned int>& CCntContinuousShooting::signalMaxNumShotsChanged() { return p().m_signalMaxNumShotsChanged; }

// ---------------------------------------------------------------------------------------
// Private part

CCntContinuousShootingPrivate::CCntContinuousShootingPrivate()
{
    CSettings settings(false);
    // A stored count outside what a burst can take (a Nikon body refuses fewer than two) is
    // used as the nearest count it can take; the file keeps what it holds until the user
    // sets a number.
    m_numShots = std::clamp(settings.value(kFramesKey, ZQVariant(3)).toInt32(false), C::kMinShots, C::kMaxShots);
    const int speed = settings.value(kSpeedKey, ZQVariant(int(CCamera::ContinuousLS))).toInt32(false);
    m_shootingMode = speed == int(CCamera::ContinuousHS) ? int(CCamera::ContinuousHS) : int(CCamera::ContinuousLS);
    updateControls();
}

CCntContinuousShootingPrivate::~CCntContinuousShootingPrivate()
{
    m_slotInProgress.disconnect();
    m_slotUnsupported.disconnect();
    releaseCallbacks();
}

void CCntContinuousShootingPrivate::updateControls()
{
    // The runner is asked before the control states are locked: the runner announces a
    // program's start under its own lock, and that announcement comes here.
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CSession> session = getSession();
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CCameraProgram> running =
        runner && runner->isRunningProgram() ? runner->runningProgram() : nullptr;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState.clear();
    const bool usable = camera && !camera->isInUnsupportedState() && session && !session->state(CSession::stShooting)
                        && !(running && running->role() == CCameraProgram::prVideoRecording);
    if (usable) {
        if (camera->isNikon()) {
            m_controlState[C::ctShoot].enabled = true;
            m_controlState[C::ctNumShots].enabled = true;
            fillControls();
        } else if (camera->isCanon() && camera->hasSmartAutofocus()) {
            const bool inProgress = camera->continuousShootingInProgress();
            m_controlState[C::ctShoot].enabled = !inProgress;
            m_controlState[C::ctStopShooting].enabled = inProgress;
            fillControls();
        }
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntContinuousShootingPrivate::fillControls()
{
    static const std::vector<ShootingMode> shootingModes = {
        {CString("CC_Continuous_LS"), int(CCamera::ContinuousLS)},
        {CString("CC_Continuous_HS"), int(CCamera::ContinuousHS)},
    };
    CController::ControlState& mode = m_controlState[C::ctShootingMode];
    mode.comboboxItems.clear();
    m_executionQueue.invokeQueued(m_signalClearCB, C::ctShootingMode);
    for (const ShootingMode& entry : shootingModes) {
        const CString text = CApplication::translate(entry.key);
        mode.comboboxItems.emplace_back(entry.id, text);
        m_executionQueue.invokeQueued(m_signalAddCBItem, C::ctShootingMode, text, entry.id);
    }
    m_controlState[C::ctNumShots].value = ZQVariant(m_numShots);
    m_executionQueue.invokeQueued(m_signalSetNumShots, m_numShots);
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (camera->isNikon() && !fixedHighSpeed(camera->model())) {
        m_controlState[C::ctShootingMode].enabled = true;
    } else {
        m_controlState[C::ctShootingMode].enabled = false;
        setShootingMode(camera->isNikon() ? int(CCamera::ContinuousHS) : int(CCamera::ContinuousLS));
    }
    m_controlState[C::ctShootingMode].currentItemId = m_shootingMode;
    m_executionQueue.invokeQueued(m_signalSetCurrentItem, C::ctShootingMode, m_shootingMode);
    m_executionQueue.invokeQueued(m_signalMaxNumShotsChanged, m_maxNumShots);
}

void CCntContinuousShootingPrivate::setNumShots(int n)
{
    if (n < C::kMinShots || n > C::kMaxShots) {
        triggerAssertion("numShots >= 2 && numShots <= 100", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return;
    }
    m_numShots = n;
    CSettings(false).setValue(kFramesKey, ZQVariant(n));
}

void CCntContinuousShootingPrivate::setShootingMode(int id)
{
    if (id < int(CCamera::ContinuousLS) || id > int(CCamera::ContinuousHS)) {
        triggerAssertion("id >= CCamera::ContinuousLS && id <= CCamera::ContinuousHS",
                         QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_shootingMode = id;
    m_controlState[C::ctShootingMode].currentItemId = id;
    CSettings(false).setValue(kSpeedKey, ZQVariant(id));
}

void CCntContinuousShootingPrivate::refuse(const char* key)
{
    CMessageShower::showBalloon(CApplication::translate(key), CMessageShower::mtWarning);
}

void CCntContinuousShootingPrivate::shoot()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    if (camera->isNikon())
        shootNikon();
    else if (camera->isCanon())
        shootCanon();
}

void CCntContinuousShootingPrivate::shootNikon()
{
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!creator)
        return;
    const CProgramCreator::NikonBurstShotStatus status =
        creator->takeNikonBurstShot(CCamera::ShootingMode(m_shootingMode), unsigned(m_numShots), false,
                                    std::shared_ptr<CCameraProgram>());
    // A burst the camera cannot take is told, not dropped in silence.
    switch (status.status) {
    case CProgramCreator::NikonBurstShotStatus::nbsOk: return;
    case CProgramCreator::NikonBurstShotStatus::nbsTooManyShots: refuse("CC_Burst_Too_Many_Frames"); return;
    case CProgramCreator::NikonBurstShotStatus::nbsInvalidRequest: refuse("CC_Burst_Not_Possible"); return;
    case CProgramCreator::NikonBurstShotStatus::nbsStartFailed: refuse("CC_Burst_Not_Started"); return;
    }
}

void CCntContinuousShootingPrivate::buildCanonBurst(const std::shared_ptr<CCameraProgram>& program)
{
    program->setRole(CCameraProgram::prContinuousShooting);
    program->setComment(CString("Continuous shot (Canon)"));
    program->pushState(CSession::stShooting);
    program->setState(CSession::stShooting, true);
    program->pushProperty(ptShootingMode);
    // A Canon burst always uses the low-speed mode and has no frame count.
    program->beginContinuousShooting(CCamera::ContinuousLS, -1);
    program->waitForContinuousShootingStartConfirmation();
    program->downloadImages();
    const size_t whileShooting = size_t(program->lastCommandIndex());
    program->storeImages();
    const std::weak_ptr<CCameraProgram> weak = program;
    program->loop(
        [weak](std::shared_ptr<CCamera>) {
            const std::shared_ptr<CCameraProgram> self = weak.lock();
            return self && !self->terminationRequested();
        },
        whileShooting);
    program->endContinuousShooting();
    program->downloadImages();
    const size_t afterStop = size_t(program->lastCommandIndex());
    program->storeImages();
    program->loop([](std::shared_ptr<CCamera> camera) { return camera && camera->continuousShootingInProgress(); },
                  afterStop);
    program->popProperty(ptShootingMode);
    program->popState();
}

void CCntContinuousShootingPrivate::shootCanon()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const auto canon = std::dynamic_pointer_cast<CCameraPtpCanon>(camera);
    // Any Canon camera that offers the remote shutter button takes the burst; mirror lock-up
    // is a property of the PTP body.
    if (!canon && !camera->hasContinuousShootingControl()) {
        triggerAssertion("canonCamera.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (canon && canon->mluIsOn()) {
        const std::shared_ptr<CCameraLV> lv = camera->liveView();
        if (!lv || !lv->isStarted()) {
            CMessageShower::showBalloon(CString("CC_Cant_Shoot_Continuously_Without_LV"), CMessageShower::mtInfo);
            return;
        }
    }
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program) {
        triggerAssertion("prg.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    buildCanonBurst(program);
    program->execAsync();
}

void CCntContinuousShootingPrivate::stopShooting()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || !camera->isCanon()
        || (!std::dynamic_pointer_cast<CCameraPtpCanon>(camera) && !camera->hasContinuousShootingControl()))
        return;
    Logger() << QR_LOG_FUNCTION << "Stopping continuous shooting";
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr;
    if (running && running->role() == CCameraProgram::prContinuousShooting)
        running->terminateGracefully();
}

void CCntContinuousShootingPrivate::continuousShootingInProgress(bool on)
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        const std::shared_ptr<CCamera> camera = getCamera();
        if (camera && camera->isNikon()) {
            m_controlState[C::ctShoot].enabled = !on;
            m_controlState[C::ctNumShots].enabled = !on;
        } else if (camera && camera->isCanon() && camera->hasSmartAutofocus()) {
            m_controlState[C::ctShoot].enabled = !on;
            m_controlState[C::ctStopShooting].enabled = on;
        }
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntContinuousShootingPrivate::cameraPropertyChanged(enPropType type)
{
    if (type != ptRamBufferCapacity && type != ptFlashCardCapacity && type != ptBurstShotsCountLimit)
        return;
    const auto nikon = std::dynamic_pointer_cast<CCameraPtpNikon>(getCamera());
    if (!nikon)
        return;
    m_maxNumShots = nikon->maxBurstShotsPossible();
    m_executionQueue.invokeQueued(m_signalMaxNumShotsChanged, m_maxNumShots);
}

void CCntContinuousShootingPrivate::sessionStarted()
{
    if (const std::shared_ptr<CCamera> camera = getCamera()) {
        m_slotInProgress = camera->signal_continuousShootingInProgress().connect(
            std::function<void(bool)>([this](bool on) { continuousShootingInProgress(on); }));
        m_slotUnsupported = camera->signal_unsupportedCameraStateChanged().connect(
            std::function<void(bool)>([this](bool) { updateControls(); }));
    }
    updateControls();
}

void CCntContinuousShootingPrivate::sessionClosing()
{
    m_slotInProgress.disconnect();
    m_slotUnsupported.disconnect();
    updateControls();
}

void CCntContinuousShootingPrivate::stateChanged(CSession::enStates state, bool)
{
    if (state == CSession::stShooting && getSession())
        updateControls();
}

void CCntContinuousShootingPrivate::programStarted() { updateControls(); }
void CCntContinuousShootingPrivate::programFinished() { updateControls(); }
void CCntContinuousShootingPrivate::programTerminated() { updateControls(); }
