#include "server/cbasenetobject.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "server/cnetobject.h"

#include <mutex>

namespace {
const char* const kFile = "src/server/cbasenetobject";
}

CBaseNetObject::CBaseNetObject() = default;

CBaseNetObject::~CBaseNetObject()
{
    removeAllClients();
    removeAllNetObjects();
}

CString CBaseNetObject::netType() const { return CString("BaseNetObject"); }
void CBaseNetObject::onAddedInServer() {}
void CBaseNetObject::sendState(CNetMsg&) {}
void CBaseNetObject::recvState(CNetMsg&) {}
void CBaseNetObject::processNetMsg(uint32_t, CNetMsg&, CClient&) {}
std::shared_ptr<CNetObject> CBaseNetObject::createNetObject(uint32_t) const { return {}; }
void CBaseNetObject::addedNewNetObject(const std::shared_ptr<CNetObject>&) {}
void CBaseNetObject::recvNetObjectInfo(const tagNetObjectInfo& info) { connectNetObject(info.id); }

void CBaseNetObject::connectNetObject(uint32_t id, const CClient& client)
{
    const std::shared_ptr<CNetObject> obj = netObjectById(id);
    if (!obj)
        return;
    // A connection that mirrors the object already is not answered again: a second
    // create message would make a duplicate mirror on the other side.
    if (obj->isClientConneted(client))
        return;
    sendSimple(BnoCreateNetObject, client, 2, id, obj->objectType());
    obj->addClient(client);
}

void CBaseNetObject::setNetId(uint32_t id) { m_netId = id; }
uint32_t CBaseNetObject::netId() const { return m_netId; }

void CBaseNetObject::setNetName(const CString& name)
{
    std::lock_guard<CMutex> lock(m_mutexName);
    m_netName = name;
}

CString CBaseNetObject::netName() const
{
    std::lock_guard<CMutex> lock(m_mutexName);
    return m_netName;
}

void CBaseNetObject::setServer(CServer* server) { m_server = server; }
CServer* CBaseNetObject::server() const { return m_server; }
bool CBaseNetObject::isServer() const { return m_server.load() != nullptr; }

void CBaseNetObject::makeMsgAboutObject(CNetMsg& msg)
{
    msg.writeUInt32(m_netId);
    msg << netName();
    msg << netType();
}

tagBaseNetObjectInfo CBaseNetObject::makeInfoFromNetMsg(CNetMsg& msg)
{
    tagBaseNetObjectInfo info;
    info.id = msg.readUInt32();
    msg >> info.netName;
    msg >> info.netType;
    return info;
}

CMutex& CBaseNetObject::mutexClients() const { return m_mutexClients; }

void CBaseNetObject::addClient(const CClient& client)
{
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        if (m_clients.count(client.id()))
            return;
        m_clients.emplace(client.id(), client);
        updateClientListLocked();
    }
    // Sent after the clients mutex is released: sending takes the object mutex, and the
    // object mutex is held while broadcasts take the clients mutex.
    if (client.isVirtualClient()) {
        CNetMsg msg = createNetMsg(BnoState);
        sendState(msg);
        sendMsg(msg, client);
        enumAllNetObjects(client);
    }
}

void CBaseNetObject::removeClientById(uint32_t id)
{
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        if (!m_clients.count(id))
            return;
    }
    {
        std::lock_guard<CMutex> lock(m_mutexNetObjects);
        for (const std::shared_ptr<CNetObject>& obj : m_netObjects) {
            if (obj)
                obj->removeClientById(id);
        }
    }
    std::lock_guard<CMutex> lock(m_mutexClients);
    if (m_clients.erase(id))
        updateClientListLocked();
}

void CBaseNetObject::updateClientListLocked()
{
    auto list = std::make_shared<std::vector<CClient>>();
    list->reserve(m_clients.size());
    for (const auto& entry : m_clients)
        list->push_back(entry.second);
    m_clientList = std::move(list);
}

void CBaseNetObject::removeAllClients()
{
    for (;;) {
        uint32_t id = 0;
        {
            std::lock_guard<CMutex> lock(m_mutexClients);
            if (m_clients.empty())
                return;
            id = m_clients.begin()->first;
        }
        removeClientById(id);
    }
}

CClient CBaseNetObject::clientById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexClients);
    const auto it = m_clients.find(id);
    return it == m_clients.end() ? CClient(nullptr) : it->second;
}

size_t CBaseNetObject::numClients() const
{
    std::lock_guard<CMutex> lock(m_mutexClients);
    return m_clients.size();
}

CNetMsg CBaseNetObject::createNetMsg(BnoNetMsg subType) const
{
    return createNetMsg(static_cast<uint32_t>(subType));
}

CNetMsg CBaseNetObject::createNetMsg(uint32_t subType) const
{
    CNetMsg msg;
    msg.createHeader(CClient::MsgForBaseObject);
    msg.writeUInt32(m_netId);
    msg.writeUInt32(subType);
    return msg;
}

void CBaseNetObject::sendMsg(CNetMsg& msg, const CClient& to) const
{
    if (to.id() != 0xFFFFFFFFu) {
        to.sendNetMsg(msg);
        return;
    }
    // Sent outside the clients mutex: a send may wait for a slow peer.
    std::shared_ptr<const std::vector<CClient>> all;
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        all = m_clientList;
    }
    if (!all)
        return;
    for (const CClient& c : *all)
        c.sendNetMsg(msg);
}

void CBaseNetObject::sendSimple(uint32_t subType, const CClient& to, int count, uint32_t a, uint32_t b) const
{
    CNetMsg msg = createNetMsg(subType);
    if (count > 0)
        msg.writeUInt32(a);
    if (count > 1)
        msg.writeUInt32(b);
    sendMsg(msg, to);
}

void CBaseNetObject::enumAllNetObjects(const CClient& to) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (const std::shared_ptr<CNetObject>& obj : m_netObjects) {
        if (!obj)
            continue;
        CNetMsg msg = createNetMsg(BnoNetObjectInfo);
        obj->makeNetObjectInfo(msg);
        sendMsg(msg, to);
    }
}

void CBaseNetObject::needEnumAllNetObjects()
{
    if (isServer())
        triggerAssertion("!isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    sendSimple(BnoEnumNetObjects, CClient(nullptr), 0, 0, 0);
}

void CBaseNetObject::connectNetObject(uint32_t id)
{
    if (isServer())
        triggerAssertion("!isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    sendSimple(BnoConnectNetObject, CClient(nullptr), 1, id, 0);
}

bool CBaseNetObject::sentByServingSide(uint32_t subType)
{
    return subType == BnoState || subType == BnoNetObjectInfo || subType == BnoRemovedNetObject
        || subType == BnoCreateNetObject;
}

bool CBaseNetObject::sentByMirror(uint32_t subType)
{
    return subType == BnoEnumNetObjects || subType == BnoConnectNetObject;
}

void CBaseNetObject::onRecvNetMsg(CNetMsg& msg, CClient& from)
{
    const uint32_t subType = msg.readUInt32();
    // Each side takes only what the other side's role sends: a mirror never removes or
    // creates objects of the served tree, and the serving side never asks a mirror.
    const bool serving = isServer();
    if (serving ? sentByServingSide(subType) : sentByMirror(subType)) {
        from.refuseMessage(CString("base object message ") + CString(static_cast<unsigned long long>(subType))
                           + (serving ? " from a mirror refused" : " from the serving side refused"));
        return;
    }
    switch (subType) {
    case BnoState:
        recvState(msg);
        break;
    case BnoEnumNetObjects:
        enumAllNetObjects(from);
        break;
    case BnoNetObjectInfo: {
        const tagNetObjectInfo info = CNetObject::unpackNetObjectInfo(msg);
        recvNetObjectInfo(info);
        break;
    }
    case BnoRemovedNetObject:
        removeNetObjectById(msg.readUInt32());
        break;
    case BnoConnectNetObject:
        connectNetObject(msg.readUInt32(), from);
        break;
    case BnoCreateNetObject: {
        const uint32_t id = msg.readUInt32();
        const uint32_t type = msg.readUInt32();
        if (netObjectById(id) || findNetObjectById(id)) {
            Logger() << "Replication: create message for object" << id << "that exists already, ignored";
            break;
        }
        std::shared_ptr<CNetObject> obj = createNetObject(type);
        if (!obj)
            break;
        obj->setNetId(id);
        obj->setVirtualObject(true);
        addNetObject(obj);
        addedNewNetObject(obj);
        break;
    }
    case BnoChildNetMsg: {
        std::lock_guard<CMutex> lock(m_mutexNetObjects);
        const uint32_t id = msg.readUInt32();
        const auto it = m_allNetObjects.find(id);
        if (it == m_allNetObjects.end())
            break;
        const std::shared_ptr<CNetObject> obj = it->second.lock();
        if (!obj)
            break;
        // The serving side takes an object's messages only from a connection that mirrors
        // it: one that was never given the object (a device granted to another instance,
        // or anything below it) reaches nothing by naming its id.
        if (serving && !obj->isClientConneted(from)) {
            from.refuseMessage(CString("message for object ") + CString(static_cast<unsigned long long>(id))
                               + " from a connection that does not mirror it refused");
            break;
        }
        obj->onRecvNetMsg(msg, from);
        break;
    }
    default:
        processNetMsg(subType, msg, from);
        break;
    }
}

CMutex& CBaseNetObject::mutexNetObjects() const { return m_mutexNetObjects; }

void CBaseNetObject::addNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    obj->setBaseNetObject(shared_from_this_nothrow());
    const bool server = isServer();
    if (server)
        obj->setNetId(allocNetObjectId());
    m_netObjects.push_back(obj);
    m_signalAdded.invoke(obj);
    onAddedNetObject(obj);
    obj->addedInNetObjTree();
    if (server)
        sendSimple(BnoNetObjectInfo, CClient(nullptr), 2, obj->netId(), obj->objectType());
}

void CBaseNetObject::removeNetObjectByOrd(int ord)
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    if (ord < 0 || static_cast<size_t>(ord) >= m_netObjects.size())
        return;
    const std::shared_ptr<CNetObject> obj = m_netObjects[static_cast<size_t>(ord)];
    if (!obj) {
        triggerAssertion("obj != 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    const bool server = isServer();
    if (server) {
        obj->removeAllClients();
        obj->removeAllNetObjects();
        sendSimple(BnoRemovedNetObject, CClient(nullptr), 1, obj->netId(), 0);
        freeNetObjectId(obj->netId());
    }
    m_netObjects.erase(m_netObjects.begin() + ord);
    onRemovedNetObject(obj);
}

void CBaseNetObject::removeNetObjectById(uint32_t id)
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    const uint32_t ord = ordNetObjectById(id);
    if (ord != 0xFFFFFFFFu)
        removeNetObjectByOrd(static_cast<int>(ord));
}

void CBaseNetObject::removeAllNetObjects()
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    while (!m_netObjects.empty()) {
        const size_t before = m_netObjects.size();
        removeNetObjectByOrd(static_cast<int>(before - 1));
        if (m_netObjects.size() == before)
            m_netObjects.pop_back(); // an empty entry cannot be removed the ordinary way
    }
}

uint32_t CBaseNetObject::ordNetObjectById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (size_t i = 0; i < m_netObjects.size(); ++i) {
        if (m_netObjects[i] && m_netObjects[i]->netId() == id)
            return static_cast<uint32_t>(i);
    }
    return 0xFFFFFFFFu;
}

uint32_t CBaseNetObject::numNetObjects() const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    return static_cast<uint32_t>(m_netObjects.size());
}

std::shared_ptr<CNetObject> CBaseNetObject::netObjectByOrd(int ord) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    if (ord < 0 || static_cast<size_t>(ord) >= m_netObjects.size())
        return {};
    return m_netObjects[static_cast<size_t>(ord)];
}

std::shared_ptr<CNetObject> CBaseNetObject::netObjectById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (const std::shared_ptr<CNetObject>& obj : m_netObjects) {
        if (obj && obj->netId() == id)
            return obj;
    }
    return {};
}

std::shared_ptr<CNetObject> CBaseNetObject::findNetObjectById(uint32_t id)
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    const auto it = m_allNetObjects.find(id);
    return it == m_allNetObjects.end() ? std::shared_ptr<CNetObject>() : it->second.lock();
}

uint32_t CBaseNetObject::allocNetObjectId()
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    if (!m_freeNetIds.empty()) {
        const uint32_t id = m_freeNetIds.back();
        m_freeNetIds.pop_back();
        return id;
    }
    return ++m_lastNetId;
}

void CBaseNetObject::freeNetObjectId(uint32_t id)
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    m_freeNetIds.push_back(id);
}

void CBaseNetObject::onAddedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    const uint32_t id = obj->netId();
    const auto it = m_allNetObjects.find(id);
    if (it == m_allNetObjects.end()) {
        m_allNetObjects.emplace(id, obj);
        return;
    }
    if (it->second.lock() != obj)
        triggerAssertion("obj == m_allNetObjects[obj->netId()].lock()",
                         QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
}

void CBaseNetObject::onRemovedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    m_allNetObjects.erase(obj->netId());
}

CSignal<std::shared_ptr<CNetObject>>& CBaseNetObject::signal_addedNewNetObject() { return m_signalAdded; }
