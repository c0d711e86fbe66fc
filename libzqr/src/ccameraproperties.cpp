#include "ccameraproperties.h"

#include "ccamera.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <mutex>

namespace {
const char* const kPropsFile = "src/ccameraproperties";

struct MirrorFactories
{
    CMutex mutex;
    std::map<uint32_t, CCameraProperties::MirrorFactory> factories;
};

MirrorFactories& mirrorFactories()
{
    static MirrorFactories table;
    return table;
}

const char* const kPropertyNames[] = {
    "Exposure mode", "ISO", "Shutter speed", "Aperture", "Image quality", "Image size", "RAW image size",
    "Image compression", "Exposure compensation", "Battery", "Focal length", "Focus mode", "Shooting mode",
    "Burst length", "Max burst length", "LV zoom", "DOF (Canon)", "WB", "WB color temp", "Flash mode",
    "Flash compensation", "Exposure meter", "LV exposure simulation", "MLU", "RAM buffer capacity",
    "Flash card capacity", nullptr, "Auto ISO", "Long exposure NR", "High ISO NR",
};
} // namespace

CCameraProperties::CCameraProperties() = default;

CCameraProperties::~CCameraProperties()
{
    removeAllProperties();
}

CString CCameraProperties::propertyName(enPropType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    if (index >= sizeof(kPropertyNames) / sizeof(kPropertyNames[0]) || !kPropertyNames[index]) {
        triggerAssertion("Invalid prop type", QR_ASSERT_FUNCTION, kPropsFile,
                         __LINE__);
        return CString("Unknown property type");
    }
    return CString(kPropertyNames[index]);
}

bool CCameraProperties::registerMirrorFactory(uint32_t objectType, const MirrorFactory& factory)
{
    if (objectType < 12 || objectType > 26 || !factory) {
        return false;
    }
    MirrorFactories& table = mirrorFactories();
    std::lock_guard<CMutex> guard(table.mutex);
    table.factories[objectType] = factory;
    return true;
}

void CCameraProperties::unregisterMirrorFactory(uint32_t objectType)
{
    MirrorFactories& table = mirrorFactories();
    std::lock_guard<CMutex> guard(table.mutex);
    table.factories.erase(objectType);
}

uint32_t CCameraProperties::objectType() const
{
    return 9;
}

void CCameraProperties::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
}

void CCameraProperties::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
}

void CCameraProperties::processNetMsg(uint32_t, CNetMsg&, CClient&)
{
}

void CCameraProperties::addedInNetObjTree()
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (const auto& entry : m_props) {
        addNetObject(entry.second);
    }
}

void CCameraProperties::recvNetObjectInfo(const tagNetObjectInfo& info)
{
    CNetObject::recvNetObjectInfo(info);
}

std::shared_ptr<CNetObject> CCameraProperties::createNetObject(uint32_t type) const
{
    MirrorFactory factory;
    {
        MirrorFactories& table = mirrorFactories();
        std::lock_guard<CMutex> guard(table.mutex);
        auto it = table.factories.find(type);
        if (it == table.factories.end()) {
            return nullptr;
        }
        factory = it->second;
    }
    return factory(camera());
}

// Mirrors arrive on the thread that reads the connection while the tick and the user
// interface look properties up: the map changes only under the container lock.
void CCameraProperties::addedNewNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        triggerAssertion("obj.get()",
                         QR_ASSERT_FUNCTION,
                         kPropsFile, __LINE__);
        return;
    }
    auto prop = std::dynamic_pointer_cast<CCameraPropBase>(obj);
    if (!prop) {
        return;
    }
    prop->setOwner(std::static_pointer_cast<CCameraProperties>(shared_from_this_nothrow()));
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_props.count(prop->type()) != 0) {
        triggerAssertion("m_props.count(prop->type()) == 0",
                         QR_ASSERT_FUNCTION,
                         kPropsFile, __LINE__);
    }
    m_props[prop->type()] = prop;
}

void CCameraProperties::removedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        triggerAssertion("obj.get()",
                         QR_ASSERT_FUNCTION,
                         kPropsFile, __LINE__);
        return;
    }
    auto prop = std::dynamic_pointer_cast<CCameraPropBase>(obj);
    if (!prop) {
        return;
    }
    std::shared_ptr<CCameraPropBase> released;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        auto it = m_props.find(prop->type());
        if (it != m_props.end()) {
            released = std::move(it->second);
            m_props.erase(it);
        }
    }
}

bool CCameraProperties::addProperty(const std::shared_ptr<CCameraPropBase>& prop)
{
    if (!prop) {
        return false;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    const enPropType type = prop->type();
    if (m_props.count(type) != 0) {
        triggerAssertion_x("m_props.count(prop->type()) == 0",
                           CString("Adding second instance of %1 type property").arg(CString(static_cast<unsigned int>(type))),
                           QR_ASSERT_FUNCTION,
                           kPropsFile, __LINE__);
    }
    m_props[type] = prop;
    prop->setOwner(std::static_pointer_cast<CCameraProperties>(shared_from_this_nothrow()));
    prop->inited();
    if (baseNetObject()) {
        if (!isServer()) {
            triggerAssertion("isServer()",
                             QR_ASSERT_FUNCTION,
                             kPropsFile, __LINE__);
        }
        addNetObject(prop);
    }
    return true;
}

void CCameraProperties::removeAllProperties()
{
    std::map<enPropType, std::shared_ptr<CCameraPropBase>> released;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        for (const auto& entry : m_props) {
            removeNetObjectById(entry.second->netId());
        }
        released.swap(m_props);
    }
}

std::shared_ptr<CCameraPropBase> CCameraProperties::propertyByType(enPropType type) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    auto it = m_props.find(type);
    return it == m_props.end() ? nullptr : it->second;
}

bool CCameraProperties::propertyExists(enPropType type) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_props.count(type) != 0;
}

std::vector<enPropType> CCameraProperties::propertyTypes() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::vector<enPropType> types;
    types.reserve(m_props.size());
    for (const auto& entry : m_props) {
        types.push_back(entry.first);
    }
    return types;
}

void CCameraProperties::onPropChanged(const std::shared_ptr<CCameraPropBase>& prop)
{
    if (!prop) {
        return;
    }
    if (std::shared_ptr<CCamera> cam = camera()) {
        cam->propertyChanged(prop);
    }
    m_signalPropertyChanged.invoke(prop->type());
}

void CCameraProperties::onUpdate()
{
    std::lock_guard<CMutex> guard(m_mutex);
    for (const auto& entry : m_props) {
        entry.second->readProp();
    }
}

void CCameraProperties::setCamera(const std::weak_ptr<CCamera>& camera)
{
    std::lock_guard<CMutex> guard(m_cameraMutex);
    m_camera = camera;
}

std::shared_ptr<CCamera> CCameraProperties::camera() const
{
    std::lock_guard<CMutex> guard(m_cameraMutex);
    return m_camera.lock();
}

void CCameraProperties::lock() const
{
    m_mutex.lock();
}

void CCameraProperties::unlock() const
{
    m_mutex.unlock();
}
