#include "controllers/remote/ccntklvfocusbracketing.h"

#include "ccamera.h"
#include "ccamskeleton.h"
#include "cfocusdevice.h"
#include "controllers/remote/ccntklvfocusbracketing_p.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cstackinfo.h"
#include "klv/cfocusdeviceklv.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "steppers/csteppers.h"

#include <climits>
#include <mutex>

namespace {

constexpr const char* kSource = "src/controllers/remote/ccntklvfocusbracketing";

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntKlvFocusBracketing::CCntKlvFocusBracketing() : CController(std::make_shared<CCntKlvFocusBracketingPrivate>()) {}

CCntKlvFocusBracketing::~CCntKlvFocusBracketing() = default;

void CCntKlvFocusBracketing::updateUi()
{
    if (CCntKlvFocusBracketingPrivate* d = privateAs<CCntKlvFocusBracketingPrivate>())
        d->updateUi();
}

void CCntKlvFocusBracketing::setKlvBracketingEnabled(bool on)
{
    if (CCntKlvFocusBracketingPrivate* d = privateAs<CCntKlvFocusBracketingPrivate>())
        d->setKlvBracketingEnabled(on);
}

bool CCntKlvFocusBracketing::klvBracketingActive() const
{
    const CCntKlvFocusBracketingPrivate* d = privateAs<CCntKlvFocusBracketingPrivate>();
    return d && d->klvBracketingActive();
}

void CCntKlvFocusBracketing::shootStack()
{
    if (CCntKlvFocusBracketingPrivate* d = privateAs<CCntKlvFocusBracketingPrivate>())
        d->shootStack();
}

// ---------------------------------------------------------------------------------------
// Private part

CCntKlvFocusBracketingPrivate::CCntKlvFocusBracketingPrivate()
{
    const bool on = CSettings(false).value(CCntKlvFocusBracketing::kEnabledKey, ZQVariant(false)).toBool();
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    CController::ControlState& state = m_controlState[0];
    state.enabled = true;
    state.pushed = on;
}

CCntKlvFocusBracketingPrivate::~CCntKlvFocusBracketingPrivate() = default;

bool CCntKlvFocusBracketingPrivate::switchedOn() const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[0].pushed;
}

void CCntKlvFocusBracketingPrivate::applySwitchToRegistry(bool on) const
{
    const auto steppers = std::dynamic_pointer_cast<CSteppers>(getSteppers());
    if (!steppers) {
        triggerAssertion("steppers", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        return;
    }
    steppers->setFocusBracketingTubeEnabled(on);
}

void CCntKlvFocusBracketingPrivate::init()
{
    // The registry's flag is off when the camera core starts; a switch left on must reach it
    // before the first camera connects.
    if (const std::shared_ptr<CCamSkeleton> core = camSkeleton(); core && core->isInited() && getSteppers())
        applySwitchToRegistry(switchedOn());
}

void CCntKlvFocusBracketingPrivate::camSkeletonInited(int error)
{
    if (error == 0 && getSteppers())
        applySwitchToRegistry(switchedOn());
}

void CCntKlvFocusBracketingPrivate::updateUi()
{
    m_signalControlStateChanged.invoke();
}

void CCntKlvFocusBracketingPrivate::setKlvBracketingEnabled(bool on)
{
    CSettings(false).setValue(CCntKlvFocusBracketing::kEnabledKey, ZQVariant(on));
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[0].pushed = on;
    }
    applySwitchToRegistry(on);
}

bool CCntKlvFocusBracketingPrivate::klvBracketingActive() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CFocusDevice> device = camera ? camera->defaultFocusDevice(CFocusDevice::rlFocus) : nullptr;
    return device && device->deviceType() == CFocusDeviceKlv::kDeviceType;
}

void CCntKlvFocusBracketingPrivate::shootStack()
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!klvBracketingActive() || !camera)
        return;
    const std::shared_ptr<CStackInfo> stackInfo = getStackInfo();
    if (!stackInfo) {
        triggerAssertion("stackInfo", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (!stackInfo->isAvailStackShooting())
        return;
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!creator) {
        triggerAssertion("creator", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const int numShots = stackInfo->numShots();
    if (numShots == 0)
        triggerAssertion("numShots != 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
    const CFocusDevice::Direction direction = stackInfo->direction();
    Logger() << QR_LOG_FUNCTION << "Taking stack.\n Direction: "
             << (direction == CFocusDevice::dirToCamera ? "to camera.\n" : "to infinity.\n")
             << "Distance between shots: " << stackInfo->distanceBeetwenShots() << "\n"
             << "Auto distance mode: " << (stackInfo->autoDistanceMode() ? "yes\n" : "no\n")
             << "Step size:" << stackInfo->numSteps() << "\n"
             << "Num shots: " << numShots;

    // A stack towards infinity starts at its nearest point, one towards the camera at its
    // farthest.
    const int toStart =
        direction == CFocusDevice::dirToInfinity ? stackInfo->numStepsToNearest() : stackInfo->numStepsToFarthest();
    const std::shared_ptr<CCameraProgram> program = creator->createDefaultProgram();
    if (!program)
        return;
    program->setRole(CCameraProgram::prBurstStack);
    const int count = toStart == INT_MIN ? INT_MAX : (toStart < 0 ? -toStart : toStart);
    program->driveLensAndWait(CFocusDevice::ssSingle, toStart > 0 ? CFocusDevice::dirToCamera : CFocusDevice::dirToInfinity,
                              count);
    if (!camera->isNikon()) {
        CMessageShower::showMessage(CString(), CString("Only Nikon cameras support KLV bracketing."),
                                    CMessageShower::mtInfo);
        return;
    }
    const CProgramCreator::NikonBurstShotStatus status =
        creator->takeNikonBurstShot(CCamera::ContinuousHS, static_cast<unsigned int>(numShots > 0 ? numShots : 0),
                                    false, program);
    switch (status.status) {
    case CProgramCreator::NikonBurstShotStatus::nbsOk:
        program->rollbackFocusSteps();
        program->driveLensAndWait(CFocusDevice::ssSingle,
                                  direction == CFocusDevice::dirToCamera ? CFocusDevice::dirToInfinity
                                                                         : CFocusDevice::dirToCamera,
                                  stackInfo->distanceBeetwenShots());
        program->execAsync();
        break;
    case CProgramCreator::NikonBurstShotStatus::nbsTooManyShots:
        CMessageShower::showMessage(CString("Too many shots requested"),
                                    CString("%1 shots is requested but the camera can only take %2 with the current settings.")
                                        .arg(CString(numShots))
                                        .arg(CString(static_cast<unsigned long long>(status.maxBurstShots))),
                                    CMessageShower::mtInfo);
        break;
    default:
        break;
    }
}
