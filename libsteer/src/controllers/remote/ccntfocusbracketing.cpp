#include "controllers/remote/ccntfocusbracketing.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/remote/ccntdofcalculator.h"
#include "controllers/remote/ccntfocusbracketing_p.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cstackinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntfocusbracketing";
// The histogram controller's overexposure highlight.
constexpr int kOverexposureControl = 1;

using C = CCntFocusBracketing;

std::shared_ptr<CBurstStackingHelper> burstHelper()
{
    return std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
}

const char* stepWord(CFocusDevice::Step step)
{
    switch (step) {
    case CFocusDevice::ssSingle: return "small";
    case CFocusDevice::ssMedium: return "medium";
    case CFocusDevice::ssBig: return "big";
    case CFocusDevice::ssHuge: return "huge";
    }
    return "unknown step";
}

const char* directionWords(CFocusDevice::Direction direction)
{
    switch (direction) {
    case CFocusDevice::dirToCamera: return "to camera";
    case CFocusDevice::dirToInfinity: return "to infinity";
    }
    return "unknown direction";
}

} // namespace

CFocusDevice::Direction toFocusDeviceEnum(CCntFocusBracketing::Direction direction)
{
    return direction == C::dirToCamera ? CFocusDevice::dirToCamera : CFocusDevice::dirToInfinity;
}

CCntFocusBracketing::Direction fromFocusDeviceEnum(CFocusDevice::Direction direction)
{
    return direction == CFocusDevice::dirToCamera ? C::dirToCamera : C::dirToInfinity;
}

CFocusDevice::Step toFocusDeviceEnum(CCntFocusBracketing::StepSize step)
{
    switch (step) {
    case C::ssSmall: return CFocusDevice::ssSingle;
    case C::ssMedium: return CFocusDevice::ssMedium;
    case C::ssBig: return CFocusDevice::ssBig;
    case C::ssHuge: return CFocusDevice::ssHuge;
    }
    triggerAssertion_u("Invalid step size value", QR_ASSERT_FUNCTION,
                       kSource, __LINE__);
    return CFocusDevice::ssSingle;
}

// ---------------------------------------------------------------------------------------
// Facade

CCntFocusBracketing::CCntFocusBracketing() : CController(std::make_shared<CCntFocusBracketingPrivate>()) {}

CCntFocusBracketing::~CCntFocusBracketing() = default;

CCntFocusBracketingPrivate& CCntFocusBracketing::p() const
{
    return *privateAs<CCntFocusBracketingPrivate>();
}

void CCntFocusBracketing::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    controllerscript::registerType<CCntFocusBracketing, CController>(
        engine, "CCntFocusBracketing", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

void CCntFocusBracketing::updateUI() { p().updateUI(); }

void CCntFocusBracketing::driveLens(Direction direction, StepSize step)
{
    p().driveLens(toFocusDeviceEnum(direction), toFocusDeviceEnum(step));
}

void CCntFocusBracketing::focusMovementButtonPressed(ControlType type)
{
    switch (type) {
    case ctBigStepToCamera: driveLens(dirToCamera, ssBig); return;
    case ctMediumStepToCamera: driveLens(dirToCamera, ssMedium); return;
    case ctSmallStepToCamera: driveLens(dirToCamera, ssSmall); return;
    case ctBigStepToInfty: driveLens(dirToInfinity, ssBig); return;
    case ctMediumStepToInfty: driveLens(dirToInfinity, ssMedium); return;
    case ctSmallStepToInfty: driveLens(dirToInfinity, ssSmall); return;
    default: break;
    }
    triggerAssertion_u("buttonType doesn't match any of the focus buttons",
                       QR_ASSERT_FUNCTION, kSource,
                       __LINE__);
}

void CCntFocusBracketing::setStackShootingDirection(Direction direction)
{
    p().setStackShootingDirection(toFocusDeviceEnum(direction));
}

CCntFocusBracketing::Direction CCntFocusBracketing::direction() const { return fromFocusDeviceEnum(p().direction()); }
void CCntFocusBracketing::storeNearPoint(bool store) { p().storeNearestPt(store); }
void CCntFocusBracketing::storeFarPoint(bool store) { p().storeFarthestPt(store); }
bool CCntFocusBracketing::nearPointStored() const { return p().nearPointStored(); }
bool CCntFocusBracketing::farPointStored() const { return p().farPointStored(); }
void CCntFocusBracketing::moveToNearPoint() { p().moveToNearestPoint(); }
void CCntFocusBracketing::moveToFarPoint() { p().moveToFarthestPoint(); }
void CCntFocusBracketing::setNumShots(int shots) { p().setNumShots(shots); }
void CCntFocusBracketing::setInterval(int steps) { p().setInterval(steps); }
int CCntFocusBracketing::numShots() const { return p().numShots(); }
int CCntFocusBracketing::numSteps() const { return p().numSteps(); }
void CCntFocusBracketing::setAutoMode(bool on) { p().setAutoMode(on); }
bool CCntFocusBracketing::autoMode() const { return p().autoMode(); }
void CCntFocusBracketing::setEnableDofPreview(bool on) { p().setEnableDofPreview(on); }
bool CCntFocusBracketing::dofPreview() const { return p().dofPreviewEnabled(); }
void CCntFocusBracketing::setDetectFocus(bool on) { p().setDetectFocus(on); }
void CCntFocusBracketing::toggleDetectFocus() { p().toggleDetectFocus(); }
bool CCntFocusBracketing::focusHighlightActive() const { return p().focusHighlightActive(); }
void CCntFocusBracketing::setBurstBracketingEnabled(bool on) { p().setBurstBracketingEnabled(on); }
bool CCntFocusBracketing::burstBracketingEnabled() const { return p().burstBracketingEnabled(); }
uint8_t CCntFocusBracketing::progress() const { return p().progress(); }
bool CCntFocusBracketing::currentFocusDeviceIsCamera() const { return p().currentFocusDeviceIsCamera(); }
CString CCntFocusBracketing::focusDeviceName() const { return p().focusDeviceName(); }
CString CCntFocusBracketing::lostFocusDeviceName() const { return p().lostFocusDeviceName(); }
CString CCntFocusBracketing::focusDeviceFailureKey() const { return p().focusDeviceFailureKey(); }
void CCntFocusBracketing::useCameraLens() { p().useCameraLens(); }
int CCntFocusBracketing::distance() const { return p().distance(); }
int CCntFocusBracketing::position() const { return p().position(); }
CString CCntFocusBracketing::distancePositionStr() const { return p().distancePositionStr(); }
float CCntFocusBracketing::calcFocusIndicatorPos(float a, float b) { return p().calcFocusIndicatorPos(a, b); }

CSignal<bool>& CCntFocusBracketing::signal_focusDeviceMovementStarted() { return p().signal_focusDeviceMovementStarted; }
CSignal<>& CCntFocusBracketing::signal_focusDeviceMovementFinished() { return p().signal_focusDeviceMovementFinished; }
CSignal<int>& CCntFocusBracketing::signal_focusDeviceMovementProgressChanged() { return p().signal_focusDeviceMovementProgressChanged; }
CSignal<>& CCntFocusBracketing::signal_focusDeviceChanged() { return p().signal_focusDeviceChanged; }
CSignal<CString>& CCntFocusBracketing::signal_distanceBetweenPointsChanged() { return p().signal_distanceBetweenPointsChanged; }
CSignal<int>& CCntFocusBracketing::signal_intervalChanged() { return p().signal_intervalChanged; }
CSignal<int>& CCntFocusBracketing::signal_numShotsChnaged() { return p().signal_numShotsChnaged; }
CSignal<bool>& CCntFocusBracketing::signal_focusDetectionStateChanged() { return p().signal_focusDetectionStateChanged; }
CSignal<>& CCntFocusBracketing::signal_directionChanged() { return p().signal_directionChanged; }
CSignal<>& CCntFocusBracketing::signal_openBurstBracketingSettings() { return p().signal_openBurstBracketingSettings; }
CSignal<>& CCntFocusBracketing::signal_openHyperfocalCalculator() { return p().signal_openHyperfocalCalculator; }
CSignal<int, int>& CCntFocusBracketing::signal_distanceBetweenPointsIntChanged() { return p().signal_distanceBetweenPointsIntChanged; }

// ---------------------------------------------------------------------------------------
// Private part: set-up and the queue

CCntFocusBracketingPrivate::CCntFocusBracketingPrivate() = default;

CCntFocusBracketingPrivate::~CCntFocusBracketingPrivate()
{
    // The connections that other threads use go first; what they queued goes unrun with
    // the queue.
    for (CSlot* slot :
         {&m_slotBeginMove, &m_slotMovingFinished, &m_slotMoveProgress, &m_slotServiceChanged, &m_slotDefaultFDChanged})
        slot->disconnect();
    m_sessionSlots = CSlotHolder();
    releaseCallbacks();
}

template <class... Args>
std::function<void(Args...)> CCntFocusBracketingPrivate::queued(void (CCntFocusBracketingPrivate::*method)(Args...))
{
    const std::weak_ptr<CControllerPrivate> weakSelf = shared_from_this_nothrow();
    return [weakSelf, method](Args... args) {
        const std::shared_ptr<CControllerPrivate> self = weakSelf.lock();
        if (!self)
            return;
        self->executionQueue().invokeQueued([weakSelf, method, args...] {
            if (const std::shared_ptr<CControllerPrivate> alive = weakSelf.lock())
                (static_cast<CCntFocusBracketingPrivate*>(alive.get())->*method)(args...);
        });
    };
}

void CCntFocusBracketingPrivate::queueStateChanged()
{
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

// ---------------------------------------------------------------------------------------
// Control states

void CCntFocusBracketingPrivate::checkLockControls()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const bool detectFocus = m_controlState[C::ctDetectFocus].pushed;
    const bool dofPreview = m_controlState[C::ctDofPreview].pushed;
    m_controlState.clear();
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    const std::shared_ptr<CFocusDevice> device = camera ? camera->defaultFocusDevice(CFocusDevice::rlFocus) : nullptr;
    // A rail gone without the user's choice leaves every focus control off; the lens is
    // offered in its place, never taken unasked.
    if (camera && !device && !m_shooting && !camera->lostFocusDeviceName(CFocusDevice::rlFocus).isEmpty())
        m_controlState[C::ctUseCameraLens].enabled = !camera->focusDevices(CFocusDevice::rlFocus).empty();
    if (!camera || !plan || !device)
        return;
    const std::shared_ptr<CBurstStackingHelper> helper = burstHelper();
    auto& state = m_controlState;
    state[C::ctAutoDistance].pushed = plan->autoDistanceMode();
    state[C::ctSaveNear].pushed = plan->isStoredNearest();
    state[C::ctSaveFar].pushed = plan->isStoredFarthest();
    state[C::ctDetectFocus].pushed = detectFocus;
    if (helper)
        state[C::ctEnableBurstBracketing].pushed = helper->burstBracketingEnabled();
    if (m_shooting)
        return;

    // A rail out of service refuses every move, and where it stands is not known: its step,
    // store and go-to controls stay off until it serves again.
    if (camera->canMoveFocus() && !railOutOfService()) {
        for (int id = C::ctHugeStepToCamera; id <= C::ctSaveFar; ++id)
            state[id].enabled = true;
        state[C::ctGotoNear].enabled = plan->numStepsToNearest() != 0;
        state[C::ctGotoFar].enabled = plan->numStepsToFarthest() != 0;
    }
    if (helper) {
        state[C::ctEnableBurstBracketing].enabled = helper->burstBracketingAvailable();
        state[C::ctBurstBracketingSettings].enabled = state[C::ctEnableBurstBracketing].pushed;
    }
    const std::shared_ptr<CFocusDevice> burstDevice = helper ? helper->focusDeviceForStacking() : nullptr;
    const bool lens = camera->focusDeviceIsCamera();
    if (!lens && burstDevice && device != burstDevice)
        triggerAssertion("activeFocusDevice == deviceForBurstStacking", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
    const bool autoPossible = lens || burstDevice;
    state[C::ctAutoDistance].enabled = !m_videoRecording && autoPossible;
    // Only a device that cannot follow the calculator switches the mode off for good; video
    // recording disables the switch while it lasts and leaves the stored mode alone.
    if (!autoPossible) {
        setAutoMode(false);
        state[C::ctAutoDistance].pushed = plan->autoDistanceMode();
    }
    if (!m_videoRecording) {
        if (plan->autoDistanceMode()) {
            state[C::ctNumShots].enabled = !plan->bothPointsSet();
        } else {
            state[C::ctNumShots].enabled = true;
            state[C::ctInterval].enabled = true;
        }
        const std::shared_ptr<CCameraLV> lv = camera->liveView();
        state[C::ctDofPreview].enabled = !camera->isVirtualObject() && camera->isCanon() && lv && lv->isStarted();
        state[C::ctDof].enabled = true;
        state[C::ctStackDirection].enabled = true;
    }
    state[C::ctDetectFocus].enabled = !camera->isVirtualObject();
    if (dofPreview && state[C::ctDofPreview].enabled) {
        state[C::ctDofPreview].pushed = true;
        setEnableDofPreview(true);
    }
    if (detectFocus && state[C::ctDetectFocus].enabled)
        setDetectFocus(true);
}

void CCntFocusBracketingPrivate::checkAutoModeAvailability()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    // Without a focus device nothing is known yet: a rail or the lens may still attach.
    if (!camera || !plan || !camera->defaultFocusDevice(CFocusDevice::rlFocus))
        return;
    const std::shared_ptr<CBurstStackingHelper> helper = burstHelper();
    if (!camera->focusDeviceIsCamera() && (!helper || !helper->focusDeviceForStacking()))
        plan->setAutoDistanceMode(false);
}

void CCntFocusBracketingPrivate::updateUI()
{
    checkLockControls();
    queueStateChanged();
    m_executionQueue.invokeQueued(signal_distanceBetweenPointsChanged, distancePositionStr());
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    m_executionQueue.invokeQueued(signal_numShotsChnaged, plan ? plan->numShots() : 0);
    m_executionQueue.invokeQueued(signal_intervalChanged, plan ? plan->numSteps() : 0);
}

// ---------------------------------------------------------------------------------------
// Commands

void CCntFocusBracketingPrivate::driveLens(CFocusDevice::Direction direction, CFocusDevice::Step step)
{
    if (const std::shared_ptr<CFocusDevice> rail = railOutOfService()) {
        Logger() << QR_LOG_FUNCTION << "not driven:" << rail->name() << "is out of service, error" << rail->lastError();
        return;
    }
    if (const std::shared_ptr<CProgramRunner> runner = getRunner(); runner && runner->isRunningProgram()) {
        const std::shared_ptr<CCameraProgram> running = runner->runningProgram();
        if (!running) {
            triggerAssertion("runningPrg.get() != nullptr",
                             QR_ASSERT_FUNCTION,
                             kSource, __LINE__);
            return;
        }
        // Focus may move while video records, never during another program.
        if (running->role() != CCameraProgram::prVideoRecording)
            return;
    }
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program)
        return;
    program->setComment(CString("Drive focus: ") + CString(stepWord(step)) + CString(" step ")
                        + CString(directionWords(direction)));
    program->setRole(CCameraProgram::prFocusDrive);
    program->driveLens(step, direction, 1);
    program->waitFocusDrive();
    program->execAsync();
}

bool CCntFocusBracketingPrivate::programBlocksPoints() const
{
    if (railOutOfService())
        return true;
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return runner && runner->isRunningProgram() && !m_videoRecording;
}

std::shared_ptr<CFocusDevice> CCntFocusBracketingPrivate::railOutOfService() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CFocusDevice> device = camera ? camera->defaultFocusDevice(CFocusDevice::rlFocus) : nullptr;
    if (!device || device->deviceType() == 0 || device->lastError() == ZQ_OK)
        return nullptr;
    return device;
}

void CCntFocusBracketingPrivate::storeNearestPt(bool store)
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (programBlocksPoints() || !plan)
        return;
    if (!store) {
        plan->clearNearestPoint();
    } else if (plan->isStoredFarthest() && (plan->distanceBeetwenPoints() == 0 || plan->numStepsToFarthest() == 0)) {
        CMessageShower::showBalloon(CString("CC_ERRORSTOREFOCUSPOINT"), CMessageShower::mtError);
        queueStateChanged();
    } else {
        plan->storeNearestPoint();
    }
}

void CCntFocusBracketingPrivate::storeFarthestPt(bool store)
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (programBlocksPoints() || !plan)
        return;
    if (!store) {
        plan->clearFarthestPoint();
    } else if (plan->isStoredNearest() && (plan->distanceBeetwenPoints() == 0 || plan->numStepsToNearest() == 0)) {
        CMessageShower::showBalloon(CString("CC_ERRORSTOREFOCUSPOINT"), CMessageShower::mtError);
        queueStateChanged();
    } else {
        plan->storeFarPoint();
    }
}

bool CCntFocusBracketingPrivate::nearPointStored() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan && plan->isStoredNearest();
}

bool CCntFocusBracketingPrivate::farPointStored() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan && plan->isStoredFarthest();
}

void CCntFocusBracketingPrivate::moveToNearestPoint()
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!programBlocksPoints() && plan)
        plan->moveToNearest();
}

void CCntFocusBracketingPrivate::moveToFarthestPoint()
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!programBlocksPoints() && plan)
        plan->moveToFar();
}

void CCntFocusBracketingPrivate::setStackShootingDirection(CFocusDevice::Direction direction)
{
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo(); plan && plan->direction() != direction)
        plan->setDirection(direction);
}

CFocusDevice::Direction CCntFocusBracketingPrivate::direction() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan ? plan->direction() : CFocusDevice::dirToCamera;
}

void CCntFocusBracketingPrivate::setNumShots(int shots)
{
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo())
        plan->setNumShots(shots, true);
}

void CCntFocusBracketingPrivate::setInterval(int steps)
{
    // A negative interval would plan shots behind the start point.
    if (steps < 0) {
        Logger() << QR_LOG_FUNCTION << "negative interval" << steps << "refused";
        return;
    }
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo())
        plan->setNumSteps(steps, true);
}

int CCntFocusBracketingPrivate::numShots() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan ? plan->numShots() : -1;
}

int CCntFocusBracketingPrivate::numSteps() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan ? plan->numSteps() : -1;
}

void CCntFocusBracketingPrivate::setAutoMode(bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!camera || !plan)
        return;
    plan->setAutoDistanceMode(on);
    if (!on || !camera->focusDeviceIsCamera())
        return;
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set) {
        triggerAssertion("controllers.get() != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCntDofCalculator> calc = set->dofCalculator();
    if (!calc) {
        triggerAssertion("calc.get() != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    calc->maybeRereadFocalLen();
    const double step = calc->stepSize();
    // A step size that is not a number or is negative gives no interval.
    if (!(step >= 0.0)) {
        Logger() << QR_LOG_FUNCTION << "step size" << step << "refused";
        return;
    }
    plan->setNumSteps(step < double(std::numeric_limits<int>::max()) ? int(step) : std::numeric_limits<int>::max(), true);
}

bool CCntFocusBracketingPrivate::autoMode() const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan && plan->autoDistanceMode();
}

void CCntFocusBracketingPrivate::setEnableDofPreview(bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    Logger() << QR_LOG_FUNCTION << on;
    camera->setPropertyValue(ptDof, on ? 1 : 0);
}

bool CCntFocusBracketingPrivate::dofPreviewEnabled() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> properties = camera ? camera->properties() : nullptr;
    const std::shared_ptr<CCameraPropBase> dof = properties ? properties->propertyByType(ptDof) : nullptr;
    return dof && dof->currentItemId() != 0;
}

void CCntFocusBracketingPrivate::setDetectFocus(bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[C::ctDetectFocus].pushed = on;
    m_executionQueue.invokeQueued(signal_focusDetectionStateChanged, on);
    queueStateChanged();
}

void CCntFocusBracketingPrivate::toggleDetectFocus()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const CController::ControlState& state = m_controlState[C::ctDetectFocus];
    if (!state.enabled)
        return;
    setDetectFocus(!state.pushed);
    queueStateChanged();
}

bool CCntFocusBracketingPrivate::focusHighlightActive() const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[C::ctDetectFocus].pushed;
}

void CCntFocusBracketingPrivate::setBurstBracketingEnabled(bool on)
{
    static const char* const kWasOn = "!m_controlState[CCntFocusBracketing::ctEnableBurstBracketing].pushed";
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CBurstStackingHelper> helper = burstHelper();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!helper) {
        triggerAssertion("helper", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (!plan) {
        triggerAssertion("info", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (on && helper->currentFps() == 0.0) {
        if (m_controlState[C::ctEnableBurstBracketing].pushed)
            triggerAssertion(kWasOn, QR_ASSERT_FUNCTION, kSource, __LINE__);
        m_executionQueue.invokeQueued(signal_openBurstBracketingSettings);
        queueStateChanged();
        return;
    }
    if (on && plan->numSteps() == 0) {
        if (m_controlState[C::ctEnableBurstBracketing].pushed)
            triggerAssertion(kWasOn, QR_ASSERT_FUNCTION, kSource, __LINE__);
        m_executionQueue.invokeQueued(signal_openHyperfocalCalculator);
    }
    if (on && !m_controlState[C::ctEnableBurstBracketing].enabled)
        triggerAssertion("!enabled || m_controlState[CCntFocusBracketing::ctEnableBurstBracketing].enabled", QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
    m_controlState[C::ctEnableBurstBracketing].pushed = on;
    m_controlState[C::ctBurstBracketingSettings].enabled = on;
    helper->setBurstStackingEnabled(on);
    queueStateChanged();
}

bool CCntFocusBracketingPrivate::burstBracketingEnabled() const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const bool pushed = m_controlState[C::ctEnableBurstBracketing].pushed;
    const std::shared_ptr<CBurstStackingHelper> helper = burstHelper();
    if ((helper && helper->burstBracketingEnabled()) != pushed)
        triggerAssertion("(helper && helper->burstBracketingEnabled()) == "
                         "m_controlState[CCntFocusBracketing::ctEnableBurstBracketing].pushed",
                         QR_ASSERT_FUNCTION, kSource, __LINE__);
    return pushed;
}

uint8_t CCntFocusBracketingPrivate::progress() const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return uint8_t(m_progress & 0xFF);
}

bool CCntFocusBracketingPrivate::currentFocusDeviceIsCamera() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    return camera && camera->focusDeviceIsCamera();
}

CString CCntFocusBracketingPrivate::focusDeviceName() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CFocusDevice> device = camera ? camera->defaultFocusDevice(CFocusDevice::rlFocus) : nullptr;
    return device ? device->name() : CString();
}

CString CCntFocusBracketingPrivate::lostFocusDeviceName() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || camera->defaultFocusDevice(CFocusDevice::rlFocus))
        return CString();
    return camera->lostFocusDeviceName(CFocusDevice::rlFocus);
}

CString CCntFocusBracketingPrivate::focusDeviceFailureKey() const
{
    const std::shared_ptr<CFocusDevice> rail = railOutOfService();
    return rail ? CString(CFocusDevice::failureTextKey(rail->lastError())) : CString();
}

void CCntFocusBracketingPrivate::useCameraLens()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    bool shooting = false;
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        shooting = m_shooting;
    }
    if (!camera || lostFocusDeviceName().isEmpty() || shooting)
        return;
    // The device the camera would have fallen back to, had the rail been let go by the user.
    const auto& devices = camera->focusDevices(CFocusDevice::rlFocus);
    if (devices.empty())
        return;
    Logger() << QR_LOG_FUNCTION << "The user picks" << devices.back()->name()
             << "in place of" << lostFocusDeviceName();
    camera->setDefaultFocusDevice(CFocusDevice::rlFocus, devices.back());
}

int CCntFocusBracketingPrivate::distance() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    const int d = plan ? plan->distanceBeetwenPoints() : CStackInfo::INVALID_DISTANCE;
    return d == CStackInfo::INVALID_DISTANCE ? -1 : d;
}

int CCntFocusBracketingPrivate::position() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    return plan ? plan->currentFocusPosition() : 0;
}

CString CCntFocusBracketingPrivate::distancePositionStr() const
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!plan || plan->distanceBeetwenPoints() == CStackInfo::INVALID_DISTANCE)
        return CString("[?]");
    const int d = plan->distanceBeetwenPoints();
    const int pos = plan->currentFocusPosition();
    CString text = pos == CStackInfo::INVALID_DISTANCE ? CString("%1").arg(CString(d))
                                                        : CString("%1 / %2").arg(CString(pos)).arg(CString(d));
    if (text.length() <= 2)
        text = CString("  ") + text + CString("  ");
    return text;
}

// ---------------------------------------------------------------------------------------
// The focus position on the indicator's scale

float CCntFocusBracketingPrivate::calcFocusPositionFromFormula(float a, float b)
{
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!plan)
        return std::numeric_limits<float>::max();
    const float p = float(plan->currentFocusPosition());
    const float d = float(plan->distanceBeetwenPoints());
    float x = 0;
    if (plan->isStoredNearest())
        x = p >= 0 ? p - d : -p;
    else
        x = p >= 0 ? p : std::fabs(p) - d;
    const float t = (a / b) * 0.5f * (-2.0f) * x / d;
    return 2.0f * b * (1.0f / (1.0f + std::exp(t)) - 0.5f);
}

float CCntFocusBracketingPrivate::calcFocusIndicatorPos(float a, float b)
{
    constexpr float kNothing = std::numeric_limits<float>::max();
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (a == 0 || b == 0 || !plan)
        return kNothing;
    const int distanceSteps = plan->distanceBeetwenPoints();
    const bool nearStored = plan->isStoredNearest();
    if (distanceSteps == CStackInfo::INVALID_DISTANCE || (!nearStored && !plan->isStoredFarthest()))
        return kNothing;
    const float p = float(plan->currentFocusPosition());
    const float d = float(distanceSteps);
    if (nearStored) {
        if (p == 0)
            return a;
        if (p == d)
            return 0;
        if (p < 0)
            return a + calcFocusPositionFromFormula(a, b);
        if (p < d)
            return a - (std::fabs(p) / d) * a;
        return -calcFocusPositionFromFormula(a, b);
    }
    if (p == 0)
        return 0;
    if (std::fabs(p) == d)
        return a;
    if (p > 0)
        return -calcFocusPositionFromFormula(a, b);
    if (std::fabs(p) < d)
        return (std::fabs(p) / d) * a;
    return a + calcFocusPositionFromFormula(a, b);
}

// ---------------------------------------------------------------------------------------
// Hooks and slots

void CCntFocusBracketingPrivate::sessionStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_videoRecording = false;
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    // A new holder: a session that starts again does not subscribe twice.
    m_sessionSlots = CSlotHolder();
    if (const std::shared_ptr<CStackInfo> plan = getStackInfo()) {
        m_sessionSlots += plan->signalPointsChanged.connect(queued(&CCntFocusBracketingPrivate::pointsChanged));
        m_sessionSlots += plan->signalDistanceChanged.connect(queued(&CCntFocusBracketingPrivate::distanceChanged));
        m_sessionSlots += plan->signalNumStepsChanged.connect(queued(&CCntFocusBracketingPrivate::intervalUpdate));
        m_sessionSlots += plan->signalNumShotsChanged.connect(queued(&CCntFocusBracketingPrivate::shotCountUpdate));
        m_sessionSlots += plan->signalAutoDistanceModeChanged.connect(
            queued(&CCntFocusBracketingPrivate::autoDistanceModeChanged));
        m_sessionSlots += plan->signal_directionChanged().connect(queued(&CCntFocusBracketingPrivate::directionChanged));
    }
    if (const std::shared_ptr<CBurstStackingHelper> helper = burstHelper()) {
        m_sessionSlots += helper->signal_burstBracketingEnabledStateChanged.connect(
            queued(&CCntFocusBracketingPrivate::burstBracketingEnabledStateChanged));
        burstBracketingEnabledStateChanged(helper->burstBracketingEnabled());
    }
    if (const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers())) {
        if (const std::shared_ptr<CController> histogram = set->controller(CControllersRemote::ctHistogram))
            m_sessionSlots += histogram->signalControlStateChanged().connect(
                std::function<void()>([this] { detectOverexposureChanged(); }));
    }
    m_sessionSlots += camera->signal_videoRecordingStarted().connect(queued(&CCntFocusBracketingPrivate::videoRecordingStarted));
    m_sessionSlots += camera->signal_videoRecordingStopped().connect(queued(&CCntFocusBracketingPrivate::videoRecordingStopped));
    checkAutoModeAvailability();

    m_inSessionChange = true;
    m_slotDefaultFDChanged = camera->signalDefaultFDChnaged().connect(
        queued(&CCntFocusBracketingPrivate::defaultFocusDeviceChanged));
    defaultFocusDeviceChanged(CFocusDevice::rlFocus, camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
    m_inSessionChange = false;

    checkLockControls();
    queueStateChanged();
    m_executionQueue.invokeQueued(signal_focusDeviceChanged);
}

void CCntFocusBracketingPrivate::sessionClosing()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_videoRecording = false;
    m_inSessionChange = true;
    m_slotDefaultFDChanged.disconnect();
    if (const std::shared_ptr<CCamera> camera = getCamera())
        defaultFocusDeviceChanged(CFocusDevice::rlFocus, nullptr, camera->defaultFocusDevice(CFocusDevice::rlFocus));
    m_shooting = false;
    m_movingDevice.reset();
    m_executionQueue.invokeQueued(signal_focusDeviceMovementFinished);
    m_executionQueue.invokeQueued(signal_focusDeviceMovementProgressChanged, 0);
    m_inSessionChange = false;
    checkLockControls();
    queueStateChanged();
    m_executionQueue.invokeQueued(signal_focusDeviceChanged);
    m_executionQueue.invokeQueued(signal_intervalChanged, 0);
    m_executionQueue.invokeQueued(signal_numShotsChnaged, 0);
    m_executionQueue.invokeQueued(signal_distanceBetweenPointsChanged, distancePositionStr());
}

void CCntFocusBracketingPrivate::stateChanged(CSession::enStates state, bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (state == CSession::stShooting)
        m_shooting = on;
    checkLockControls();
    if (!m_inSessionChange)
        queueStateChanged();
}

void CCntFocusBracketingPrivate::cameraPropertyChanged(enPropType type)
{
    if (type != ptDof)
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> properties = camera ? camera->properties() : nullptr;
    const std::shared_ptr<CCameraPropBase> dof = properties ? properties->propertyByType(ptDof) : nullptr;
    if (!dof)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_controlState[C::ctDofPreview].pushed = dof->currentItemId() != 0;
    queueStateChanged();
}

void CCntFocusBracketingPrivate::onPreferencesChanged()
{
    if (numSteps() > 0)
        return;
    checkAutoModeAvailability();
    queueStateChanged();
}

void CCntFocusBracketingPrivate::defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> newDevice,
                                                           std::shared_ptr<CFocusDevice> oldDevice)
{
    if (role != CFocusDevice::rlFocus)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (oldDevice) {
        m_slotBeginMove.disconnect();
        m_slotMovingFinished.disconnect();
        m_slotMoveProgress.disconnect();
        m_slotServiceChanged.disconnect();
    }
    if (newDevice) {
        Logger() << QR_LOG_FUNCTION
                 << "Default focus device:" << newDevice->name();
        m_slotBeginMove = newDevice->signalDriveStarted().connect(queued(&CCntFocusBracketingPrivate::beginDeviceMove));
        m_slotMovingFinished =
            newDevice->signalMovementFinished().connect(queued(&CCntFocusBracketingPrivate::deviceMovingFinished));
        m_slotMoveProgress = newDevice->signalMovementProgress().connect(queued(&CCntFocusBracketingPrivate::progressChanged));
        m_slotServiceChanged =
            newDevice->signalServiceChanged().connect(queued(&CCntFocusBracketingPrivate::deviceServiceChanged));
    }
    m_executionQueue.invokeQueued(signal_focusDeviceChanged);
    checkLockControls();
    checkAutoModeAvailability();
    if (!m_inSessionChange)
        queueStateChanged();
}

void CCntFocusBracketingPrivate::pointsChanged()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    checkLockControls();
    if (!m_inSessionChange)
        queueStateChanged();
}

void CCntFocusBracketingPrivate::autoDistanceModeChanged(bool)
{
    pointsChanged();
}

void CCntFocusBracketingPrivate::distanceChanged(int, int)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_executionQueue.invokeQueued(signal_distanceBetweenPointsIntChanged, distance(), position());
    m_executionQueue.invokeQueued(signal_distanceBetweenPointsChanged, distancePositionStr());
    checkLockControls();
    if (!m_inSessionChange)
        queueStateChanged();
}

void CCntFocusBracketingPrivate::intervalUpdate(int steps)
{
    m_executionQueue.invokeQueued(signal_intervalChanged, steps);
}

void CCntFocusBracketingPrivate::shotCountUpdate(int shots)
{
    m_executionQueue.invokeQueued(signal_numShotsChnaged, shots);
}

void CCntFocusBracketingPrivate::directionChanged()
{
    m_executionQueue.invokeQueued(signal_directionChanged);
}

void CCntFocusBracketingPrivate::burstBracketingEnabledStateChanged(bool on)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (on && plan && !plan->autoDistanceMode())
        setAutoMode(true);
    checkLockControls();
}

void CCntFocusBracketingPrivate::detectOverexposureChanged()
{
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    const std::shared_ptr<CController> histogram = set ? set->controller(CControllersRemote::ctHistogram) : nullptr;
    if (!histogram || !histogram->controlState(kOverexposureControl).pushed)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    setDetectFocus(false);
    m_controlState[C::ctDetectFocus].pushed = false;
    queueStateChanged();
}

void CCntFocusBracketingPrivate::videoRecordingStarted()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_videoRecording = true;
    checkLockControls();
    queueStateChanged();
}

void CCntFocusBracketingPrivate::videoRecordingStopped()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_videoRecording = false;
    checkLockControls();
    queueStateChanged();
}

bool CCntFocusBracketingPrivate::isMovingDevice(const std::shared_ptr<CFocusDevice>& device) const
{
    return device ? device == m_movingDevice.lock() : !m_movingDevice.lock();
}

void CCntFocusBracketingPrivate::beginDeviceMove(std::shared_ptr<CFocusDevice> device, int, CFocusDevice::Direction direction)
{
    if (!device)
        return;
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_movingDevice = device;
    m_executionQueue.invokeQueued(signal_focusDeviceMovementProgressChanged, 0);
    m_executionQueue.invokeQueued(signal_focusDeviceMovementStarted, direction == CFocusDevice::dirToCamera);
}

void CCntFocusBracketingPrivate::deviceMovingFinished(std::shared_ptr<CFocusDevice> device)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (!isMovingDevice(device))
        return;
    m_movingDevice.reset();
    m_executionQueue.invokeQueued(signal_focusDeviceMovementFinished);
    m_executionQueue.invokeQueued(signal_focusDeviceMovementProgressChanged, 0);
}

void CCntFocusBracketingPrivate::progressChanged(std::shared_ptr<CFocusDevice> device, int percent)
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    if (!isMovingDevice(device))
        return;
    m_progress = percent;
    m_executionQueue.invokeQueued(signal_focusDeviceMovementProgressChanged, m_progress);
}

void CCntFocusBracketingPrivate::deviceServiceChanged(std::shared_ptr<CFocusDevice> device)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!device || !camera || camera->defaultFocusDevice(CFocusDevice::rlFocus) != device)
        return;
    Logger() << QR_LOG_FUNCTION << device->name() << (device->lastError() == ZQ_OK ? "serves again" : "is out of service");
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    checkLockControls();
    queueStateChanged();
    m_executionQueue.invokeQueued(signal_focusDeviceChanged);
}
