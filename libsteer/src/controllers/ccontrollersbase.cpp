#include "controllers/ccontrollersbase.h"

#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/common/ccntdevicelist.h"
#include "controllers/common/ccntserverlist.h"
#include "core/assertfunction.h"
#include "csession.h"
#include "cshoot.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "render/cdisplaywindow.h"
#include "utilities/ccorefiles.h"
#include "utilities/csystempaths.h"

namespace {

constexpr const char* kSource = "src/controllers/ccontrollersbase";

template <class T>
std::shared_ptr<CController> makeController()
{
    return std::make_shared<T>();
}

// The controllers every set owns besides its own, made by init(). A row without a maker is
// a controller whose class is not part of the library yet; its accessor stays empty.
struct CommonController
{
    const char* className;
    std::shared_ptr<CController> (*make)();
};
const CommonController kDeviceListController{"CCntDeviceList", &makeController<CCntDeviceList>};
const CommonController kServerListController{"CCntServerList", &makeController<CCntServerList>};

// The script accessors of the two; a call on an empty set raises the null-pointer exception.
template <class T>
std::shared_ptr<T> commonFromScript(std::shared_ptr<CControllersBase>* self, std::shared_ptr<CController> (CControllersBase::*get)() const)
{
    if (!self || !*self) {
        scriptbind::setScriptException(scriptbind::kNullPointerCall);
        return nullptr;
    }
    return std::dynamic_pointer_cast<T>(((**self).*get)());
}

std::shared_ptr<CCntDeviceList> deviceListFromScript(std::shared_ptr<CControllersBase>* self)
{
    return commonFromScript<CCntDeviceList>(self, &CControllersBase::deviceList);
}

std::shared_ptr<CCntServerList> serverListFromScript(std::shared_ptr<CControllersBase>* self)
{
    return commonFromScript<CCntServerList>(self, &CControllersBase::serverList);
}

std::shared_ptr<CController> makeCommon(const CommonController& row)
{
    return row.make ? row.make() : nullptr;
}

} // namespace

CControllersBase::CControllersBase() : CController(nullptr) {}

CControllersBase::~CControllersBase()
{
    CControllersBase::deinit();
}

std::shared_ptr<CControllersBase> CControllersBase::selfPointer() const
{
    return std::static_pointer_cast<CControllersBase>(shared_from_this_nothrow());
}

void CControllersBase::init()
{
    if (const auto list = std::dynamic_pointer_cast<CDeviceList>(getDeviceList())) {
        m_slotCurrentCamera = list->signal_currentCameraChanged().connect(
            std::function<void(unsigned int)>([this](unsigned int id) { cameraSelected(id); }));
    }
    const std::weak_ptr<CControllersBase> self = selfPointer();

    m_deviceListController = makeCommon(kDeviceListController);
    if (m_deviceListController)
        m_deviceListController->setControllers(self);

    m_coreFiles = std::make_shared<CCoreFiles>();
    m_coreFiles->setDefaultParentFolder(CSystemPaths().picturesLocation());

    m_serverListController = makeCommon(kServerListController);
    if (m_serverListController)
        m_serverListController->setControllers(self);

    callControllerInit(m_deviceListController);
    callControllerInit(m_serverListController);
}

void CControllersBase::deinit()
{
    callControllerDeinit(m_deviceListController);
    callControllerDeinit(m_serverListController);
    m_deviceListController.reset();
    m_serverListController.reset();
    m_coreFiles.reset();
}

void CControllersBase::cameraSelected(unsigned int)
{
    if (!m_enableSelectDevice)
        return;
    // The id is not used: the current camera is always read back from the list, which
    // emits this while holding its own (recursive) lock on this thread.
    const auto list = std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
    setDeviceListInfo(list ? list->currentCameraInfo() : nullptr);
}

void CControllersBase::setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info)
{
    m_deviceListInfo = info;
    const std::shared_ptr<CSession> session = info ? info->session() : nullptr;
    if (session && m_coreFiles) {
        m_slotPathToStack = m_coreFiles->m_signalPathToStackChanged.connect(
            std::function<void(CString)>([this](CString path) { pathToStackChanged(path); }));
        session->setPathToStack(m_coreFiles->pathToStack(true, nullptr));
    }
    m_signalDeviceListInfoChanged.invoke();
}

std::shared_ptr<CDeviceListInfo> CControllersBase::deviceListInfo()
{
    return m_deviceListInfo.lock();
}

void CControllersBase::pathToStackChanged(const CString& path)
{
    const std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (const std::shared_ptr<CSession> session = info ? info->session() : nullptr)
        session->setPathToStack(path);
}

void CControllersBase::onUpdate(float ms)
{
    updateController(m_deviceListController, ms);
    updateController(m_serverListController, ms);
    if (m_coreFiles)
        m_coreFiles->onUpdate(ms);
}

void CControllersBase::onUpdateCore(float ms)
{
    updateCoreController(m_deviceListController, ms);
    updateCoreController(m_serverListController, ms);
}

void CControllersBase::updateController(const std::shared_ptr<CController>& controller, float ms)
{
    if (controller && controller->privatePart())
        controller->privatePart()->onUpdate(ms);
}

void CControllersBase::updateCoreController(const std::shared_ptr<CController>& controller, float ms)
{
    if (controller && controller->privatePart())
        controller->privatePart()->onUpdateCore(ms);
}

void CControllersBase::callControllerInit(const std::shared_ptr<CController>& controller)
{
    if (controller && controller->privatePart())
        controller->privatePart()->init();
}

void CControllersBase::callControllerDeinit(const std::shared_ptr<CController>& controller)
{
    if (controller && controller->privatePart())
        controller->privatePart()->deinit();
}

std::shared_ptr<CController> CControllersBase::createNewScript(const CString&)
{
    return nullptr;
}

std::shared_ptr<CStoreImageSignal> CControllersBase::currentStoreSignal() const
{
    const std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    const std::shared_ptr<CShoot> shoot = info ? info->shoot() : nullptr;
    // Held through the shot object, so the signal lives as long as the pointer.
    return shoot ? std::shared_ptr<CStoreImageSignal>(shoot, &shoot->signal_storeImage()) : nullptr;
}

void CControllersBase::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!controllerscript::registerType<CControllersBase, CController>(engine, "CControllersBase", "CController",
                                                                       QR_ASSERT_FUNCTION, kSource))
        return;
    CCntDeviceList::registeredInScript(engine);
    CCntServerList::registeredInScript(engine);
    const bool gen = engine->isUseGeneric();
    const controllerscript::Method methods[] = {
        {"CCntDeviceList deviceList()", QRAS_OBJFIRST(gen, deviceListFromScript)},
        {"CCntServerList serverList()", QRAS_OBJFIRST(gen, serverListFromScript)},
    };
    asIScriptEngine* native = engine->nativeEngine();
    for (const controllerscript::Method& method : methods) {
        if (native->RegisterObjectMethod("CControllersBase", method.declaration, method.function, method.convention)
            < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", QR_ASSERT_FUNCTION, kSource, __LINE__);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------

CCntGlBase::CCntGlBase() : CController(nullptr) {}

CCntGlBase::~CCntGlBase() = default;
