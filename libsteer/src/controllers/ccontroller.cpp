#include "controllers/ccontroller.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "controllers/ccontrollersbase.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "script/cscriptbind.h"

namespace {
constexpr const char* kSource = "src/controllers/ccontroller";
} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CController::CController(const std::shared_ptr<CControllerPrivate>& d) : d(d) {}

CController::~CController() = default;

void CController::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    CControllerPrivate::registerInScriptEngine(engine);
}

void CController::setControllers(const std::weak_ptr<CControllersBase>& controllers)
{
    if (d)
        d->setControllers(controllers);
}

std::shared_ptr<CControllersBase> CController::controllers() const
{
    return d ? d->controllers() : nullptr;
}

const CController::ControlState& CController::controlState(int id) const
{
    return d->controlState(id);
}

const std::vector<CController::ComboboxItem>& CController::comboboxItems(int id) const
{
    return d->controlState(id).comboboxItems;
}

CSignal<>& CController::signalControlStateChanged()
{
    return d->signalControlStateChanged();
}

// ---------------------------------------------------------------------------------------
// Private part

CControllerPrivate::CControllerPrivate()
{
    const std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if (!core)
        return;
    m_slots += core->signalPreferencesChanged().connect(std::function<void()>([this] { onPreferencesChanged(); }));
    m_slots += core->signalInitedWithError().connect(std::function<void(int)>([this](int error) { camSkeletonInited(error); }));
    // Under construction this reaches the base's empty hook; a derived controller that
    // needs the notice asks camSkeleton()->isInited() in its own init().
    if (core->isInited())
        camSkeletonInited(0);
}

CControllerPrivate::~CControllerPrivate()
{
    // Hooks reached through the connections must not run into a half-destroyed object.
    releaseCallbacks();
}

void CControllerPrivate::onUpdate(float)
{
    m_executionQueue.processQueue();
}

void CControllerPrivate::setControllers(const std::weak_ptr<CControllersBase>& controllers)
{
    m_controllers = controllers;
    const std::shared_ptr<CControllersBase> set = controllers.lock();
    if (!set)
        return;
    m_slots += set->m_signalDeviceListInfoChanged.connect(
        std::function<void()>([this] { currentDeviceListInfoChanged(); }));
    if (set->deviceListInfo())
        currentDeviceListInfoChanged();
}

std::shared_ptr<CControllersBase> CControllerPrivate::controllers() const
{
    return m_controllers.lock();
}

std::shared_ptr<CDeviceListInfo> CControllerPrivate::deviceListInfo() const
{
    const std::shared_ptr<CControllersBase> set = controllers();
    return set ? set->deviceListInfo() : nullptr;
}

const CController::ControlState& CControllerPrivate::controlState(int id) const
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    return m_controlState[id];
}

namespace {

// One of the current device's core objects, or empty without a device.
template <class T>
std::shared_ptr<T> ofDevice(const std::shared_ptr<CDeviceListInfo>& info, std::shared_ptr<T> (CDeviceListInfo::*get)() const)
{
    return info ? ((*info).*get)() : nullptr;
}

} // namespace

std::shared_ptr<CCamera> CControllerPrivate::getCamera() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::camera);
}

std::shared_ptr<CSession> CControllerPrivate::getSession() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::session);
}

std::shared_ptr<CProgramCreator> CControllerPrivate::getCreator() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::creator);
}

std::shared_ptr<CProgramRunner> CControllerPrivate::getRunner() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::runner);
}

std::shared_ptr<CEbData> CControllerPrivate::getEbData() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::ebData);
}

std::shared_ptr<CStackInfo> CControllerPrivate::getStackInfo() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::stackInfo);
}

std::shared_ptr<CShoot> CControllerPrivate::getShoot() const
{
    return ofDevice(deviceListInfo(), &CDeviceListInfo::shoot);
}

void CControllerPrivate::disconnectDeviceSlots()
{
    m_deviceSlots = CSlotHolder();
}

void CControllerPrivate::currentDeviceListInfoChanged()
{
    // Every announcement starts afresh: the connections of the device announced before
    // (possibly the same one) go, so each hook runs once per notice.
    disconnectDeviceSlots();
    if (const std::shared_ptr<CSession> session = getSession()) {
        m_deviceSlots += session->signalSessionStarted().connect(std::function<void()>([this] { sessionStarted(); }));
        // Closing first, then the property connection goes, while the session still closes.
        m_deviceSlots += session->signalStopSessionStarted().connect(std::function<void()>([this] { sessionClosing(); }));
        m_deviceSlots += session->signalStopSessionStarted().connect(
            std::function<void()>([this] { sessionClosingInternal(); }));
        m_deviceSlots += session->signalStateChanged().connect(
            std::function<void(CSession::enStates, bool)>([this](CSession::enStates s, bool on) { stateChanged(s, on); }));
    }
    if (const std::shared_ptr<CProgramRunner> runner = getRunner()) {
        m_deviceSlots += runner->signalProgramStarted.connect(std::function<void()>([this] { programStarted(); }));
        m_deviceSlots += runner->signalProgramFinished().connect(std::function<void()>([this] { programFinished(); }));
        m_deviceSlots += runner->signalProgramExecutionCompleted.connect(
            std::function<void(std::shared_ptr<CCameraProgram>)>(
                [this](std::shared_ptr<CCameraProgram> program) { programExecutionCompleted(std::move(program)); }));
        m_deviceSlots += runner->signalProgramTerminated.connect(std::function<void()>([this] { programTerminated(); }));
    }
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraProperties> properties = camera ? camera->properties() : nullptr;
    if (properties) {
        m_slotCameraProperty = properties->signalPropertyChanged().connect(
            std::function<void(enPropType)>([this](enPropType type) { cameraPropertyChanged(type); }));
    } else {
        // A device without properties: nothing of the previous camera may keep reporting.
        m_slotCameraProperty.disconnect();
    }
    if (!deviceListInfo())
        sessionClosing();
}

void CControllerPrivate::sessionClosingInternal()
{
    m_slotCameraProperty.disconnect();
}

void CControllerPrivate::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!(engine != nullptr)) {
        triggerAssertion("engine != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("nativeEngine != nullptr", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (scriptbind::registerSharedPointerType<CController>(native, engine->isUseGeneric(), "CController") < asSUCCESS)
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
}
