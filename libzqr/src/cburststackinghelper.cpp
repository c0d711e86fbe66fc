#include "cburststackinghelper.h"

#include "cburstratetable.h"
#include "ccamera.h"
#include "ccamskeleton.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramsettings.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {
const char* const kHelperFile = "src/cburststackinghelper";

std::string fpsKey(CameraModel model)
{
    return "BurstFocusBracketing/FpsCustomValue_" + std::to_string(int(model));
}
} // namespace

CBurstStackingHelper::CBurstStackingHelper()
{
    if (std::shared_ptr<CCamSkeleton> root = camSkeleton()) {
        m_slotCamSkeletonInited =
            root->signalInitedWithError().connect(this, &CBurstStackingHelper::camSkeletonInited);
        m_slotPreferencesChanged =
            root->signalPreferencesChanged().connect(this, &CBurstStackingHelper::updateIntervalbetweenShots);
    }
    updateIntervalbetweenShots();
}

CBurstStackingHelper::~CBurstStackingHelper() = default;

void CBurstStackingHelper::emitState()
{
    signal_burstBracketingEnabledStateChanged.invoke(m_burstStackingEnabled && burstBracketingAvailable());
}

void CBurstStackingHelper::setBurstStackingEnabled(bool enabled)
{
    if (enabled == m_burstStackingEnabled) {
        return;
    }
    m_burstStackingEnabled = enabled;
    emitState();
}

bool CBurstStackingHelper::burstBracketingEnabled() const
{
    return m_burstStackingEnabled && burstBracketingAvailable();
}

bool CBurstStackingHelper::burstBracketingAvailable() const
{
    std::shared_ptr<CCamera> cam = m_camera.lock();
    if (!cam || !(cam->isCanon() || cam->isNikon())) {
        return false;
    }
    return focusDeviceForStacking() != nullptr;
}

CBurstStackingHelper::BurstBracketingLimitations CBurstStackingHelper::bracketingLimitations() const
{
    if (!m_burstStackingEnabled || !burstBracketingAvailable()) {
        return bblNotAvailable;
    }
    std::shared_ptr<CFocusDevice> device = focusDeviceForStacking();
    if (!device) {
        triggerAssertion("focusDevice.get()",
                         QR_ASSERT_FUNCTION,
                         kHelperFile, __LINE__);
        // Without the rail nothing can be measured against its limits.
        return bblNotAvailable;
    }
    const double v = movementSpeedForCurrentStack();
    if (v == invalidValue) {
        return bblRequiredSpeedUnknown;
    }
    if (device->minMovementSpeed() > v) {
        return bblRequiredSpeedTooLow;
    }
    if (v > device->maxMovementSpeed()) {
        return bblRequiredSpeedTooHigh;
    }
    return bblNoLimitations;
}

std::shared_ptr<CFocusDevice> CBurstStackingHelper::currentFocusDevice() const
{
    std::shared_ptr<CStackInfo> plan = m_stackInfo.lock();
    std::shared_ptr<CDeviceListInfo> node = plan ? plan->deviceListInfo() : nullptr;
    std::shared_ptr<CCamera> cam = node ? node->camera() : nullptr;
    return cam ? cam->defaultFocusDevice(CFocusDevice::rlFocus) : nullptr;
}

std::shared_ptr<CFocusDevice> CBurstStackingHelper::focusDeviceForStacking() const
{
    std::shared_ptr<CFocusDevice> device = currentFocusDevice();
    return device && device->deviceType() == 1 ? device : nullptr;
}

double CBurstStackingHelper::physicalFocusStepSize() const
{
    std::shared_ptr<CFocusDevice> device = focusDeviceForStacking();
    return device ? device->physicalStepSize() : invalidValue;
}

void CBurstStackingHelper::storeDof(double dof)
{
    Logger() << QR_LOG_FUNCTION << "DOF =" << dof * 1000.0 << "mm";
    if (dof < 0.0001) {
        m_dof = invalidValue;
        return;
    }
    m_dof = dof;
    updateIntervalbetweenShots();
}

double CBurstStackingHelper::dofInSteps(const char* function) const
{
    const double s = physicalFocusStepSize();
    if (!(s > 0.0)) {
        triggerAssertion("stepSize > 0.0", function, kHelperFile, 221);
    }
    if (s == 0.0) {
        return 0.0;
    }
    return m_dof / s;
}

void CBurstStackingHelper::updateIntervalbetweenShots()
{
    std::shared_ptr<CStackInfo> plan = m_stackInfo.lock();
    if (!plan) {
        return;
    }
    if (!plan->autoDistanceMode() && plan->numSteps() != 0) {
        return;
    }
    if (!focusDeviceForStacking()) {
        return;
    }
    plan->setNumSteps(0, true);
    if (m_dof == invalidValue) {
        return;
    }
    const double n = dofInSteps(QR_ASSERT_FUNCTION);
    if (!(n > 0.0)) {
        return;
    }
    // A depth of field beyond the int range of focus steps cannot be planned; keep the
    // largest interval the plan can hold.
    const double clamped = std::min(std::max(n, 1.0), double(CStackInfo::INVALID_DISTANCE - 1));
    plan->setNumSteps(int(clamped), true);
}

double CBurstStackingHelper::dofInFocusSteps() const
{
    if (m_dof == invalidValue) {
        return 0.0;
    }
    return dofInSteps(QR_ASSERT_FUNCTION);
}

double CBurstStackingHelper::movementSpeedForCurrentStack() const
{
    std::shared_ptr<CStackInfo> plan = m_stackInfo.lock();
    if (!plan || m_currentFps == invalidValue) {
        return invalidValue;
    }
    const double s = physicalFocusStepSize();
    if (s == invalidValue) {
        return invalidValue;
    }
    const int shots = plan->numShots();
    const int d = plan->distanceBeetwenShots();
    if (shots <= 0 || d <= 0 || d == CStackInfo::INVALID_DISTANCE) {
        return invalidValue;
    }
    return (s * double(d)) / (double(shots) / m_currentFps);
}

void CBurstStackingHelper::updateNumShotsConsideringMaxMovementSpeed()
{
    std::shared_ptr<CCamera> cam = m_camera.lock();
    if (!m_burstStackingEnabled || !burstBracketingAvailable() || !cam) {
        return;
    }
    if (!cam->isNikon()) {
        return;
    }
    std::shared_ptr<CFocusDevice> device = focusDeviceForStacking();
    if (!device) {
        return;
    }
    const double max = device->maxMovementSpeed();
    const double v = movementSpeedForCurrentStack();
    if (max >= v) {
        return;
    }
    std::shared_ptr<CStackInfo> plan = m_stackInfo.lock();
    if (!plan || !(max > 0.0)) {
        // A rail that reports no top speed gives no count to aim for.
        return;
    }
    const int n = plan->numShots();
    plan->setAutoDistanceMode(false);
    const double shots = std::ceil(v * double(n) / max);
    const double clamped = std::min(shots, double(CStackInfo::INVALID_DISTANCE - 2));
    plan->setNumShots(int(clamped) + 1, true);
}

double CBurstStackingHelper::maxFpsForCurrentCamera() const
{
    std::shared_ptr<CCamera> cam = m_camera.lock();
    return cam ? burstratetable::maxFps(cam->model()) : invalidValue;
}

double CBurstStackingHelper::loadFpsForCurrentCamera() const
{
    std::shared_ptr<CCamera> cam = m_camera.lock();
    if (!cam) {
        return invalidValue;
    }
    return programsettings::value(fpsKey(cam->model()).c_str(), ZQVariant(0.0)).toDouble();
}

void CBurstStackingHelper::saveFpsForCurrentCamera(double fps)
{
    const double max = maxFpsForCurrentCamera();
    if (max != 0.0 && fps > max) {
        Logger() << QR_LOG_FUNCTION << "Attempting to save FPS" << fps
                 << ", which is higher than max allowed for camera (" << max << "), clamping.";
        fps = max;
    }
    std::shared_ptr<CCamera> cam = m_camera.lock();
    if (!cam) {
        return;
    }
    programsettings::setValue(fpsKey(cam->model()).c_str(), ZQVariant(fps));
    m_currentFps = fps;
}

void CBurstStackingHelper::camSkeletonInited(int error)
{
    if (error != ZQ_OK) {
        triggerAssertion("error == ZQ_OK", QR_ASSERT_FUNCTION, kHelperFile, 297);
    }
    if (!getDeviceList()) {
        triggerAssertion("deviceList.get()", QR_ASSERT_FUNCTION, kHelperFile, 299);
    }
}

void CBurstStackingHelper::setCurrentDevice(const std::shared_ptr<CDeviceListInfo>& node)
{
    m_currentNode = node;
    std::shared_ptr<CSession> session = node ? node->session() : nullptr;
    if (session) {
        m_slotSessionStarted = session->signalSessionStarted().connect(this, &CBurstStackingHelper::sessionStarted);
        m_slotSessionClosing = session->signalStopSessionStarted().connect(this, &CBurstStackingHelper::sessionClosing);
    }
    if (node && node->camera()) {
        return;
    }
    m_stackInfo.reset();
    m_camera.reset();
    m_currentFps = invalidValue;
    emitState();
}

void CBurstStackingHelper::sessionStarted()
{
    m_stackInfo.reset();
    m_camera.reset();
    std::shared_ptr<CDeviceListInfo> node = m_currentNode.lock();
    if (!node) {
        return;
    }
    std::shared_ptr<CCamera> cam = node->camera();
    m_camera = cam;
    if (cam) {
        std::shared_ptr<CDeviceListInfo> camNode = cam->deviceListInfo();
        std::shared_ptr<CStackInfo> plan = camNode ? camNode->stackInfo() : nullptr;
        m_stackInfo = plan;
        m_slotDefaultFocusDeviceChanged =
            cam->signalDefaultFDChnaged().connect(this, &CBurstStackingHelper::defaultFocusDeviceChanged);
        m_currentFps = loadFpsForCurrentCamera();
        if (plan) {
            m_slotAutoDistanceModeChanged =
                plan->signalAutoDistanceModeChanged.connect(this, &CBurstStackingHelper::autoIntervalModeEnabled);
        }
    }
    emitState();
}

void CBurstStackingHelper::sessionClosing()
{
    m_stackInfo.reset();
    m_camera.reset();
    m_currentFps = invalidValue;
    emitState();
}

void CBurstStackingHelper::defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice>,
                                                     std::shared_ptr<CFocusDevice> oldDevice)
{
    if (role == CFocusDevice::rlFocus && oldDevice) {
        updateIntervalbetweenShots();
    }
    emitState();
}

void CBurstStackingHelper::autoIntervalModeEnabled(bool)
{
    updateIntervalbetweenShots();
}
