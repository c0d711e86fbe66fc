#include "server/cnetobject.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "server/cbasenetobject.h"

#include <mutex>

namespace {
const char* const kFile = "src/server/cnetobject";
} // namespace

CNetTreeLock::CNetTreeLock(const std::shared_ptr<CBaseNetObject>& base)
    : m_base(base)
{
    if (m_base)
        m_base->mutexNetObjects().lock();
}

CNetTreeLock::~CNetTreeLock()
{
    if (m_base)
        m_base->mutexNetObjects().unlock();
}

CNetObject::CNetObject() = default;

CNetObject::~CNetObject()
{
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        m_clients.clear();
    }
    removeAllNetObjects();
}

uint32_t CNetObject::objectType() const { return 0xFFFFFFFFu; }
void CNetObject::sendState(CNetMsg&) {}
void CNetObject::recvState(CNetMsg&) {}
void CNetObject::processNetMsg(uint32_t, CNetMsg&, CClient&) {}
void CNetObject::addedInNetObjTree() {}
void CNetObject::recvNetObjectInfo(const tagNetObjectInfo& info) { connectToNetObject(info.id); }
std::shared_ptr<CNetObject> CNetObject::createNetObject(uint32_t) const { return {}; }
void CNetObject::addedNewNetObject(const std::shared_ptr<CNetObject>&) {}
void CNetObject::removedNetObject(const std::shared_ptr<CNetObject>&) {}
void CNetObject::removeClientFromOwner(const CClient&) {}
bool CNetObject::mayConnectClient(uint32_t, const CClient&) const { return true; }

void CNetObject::setNetId(uint32_t id) { m_netId = id; }
uint32_t CNetObject::netId() const { return m_netId; }

void CNetObject::setBaseNetObject(const std::shared_ptr<CBaseNetObject>& base)
{
    std::lock_guard<CMutex> lock(m_mutexLinks);
    m_baseNetObject = base;
}

std::shared_ptr<CBaseNetObject> CNetObject::baseNetObject() const
{
    std::lock_guard<CMutex> lock(m_mutexLinks);
    return m_baseNetObject.lock();
}

void CNetObject::setParent(const std::shared_ptr<CNetObject>& parent)
{
    std::lock_guard<CMutex> lock(m_mutexLinks);
    m_parent = parent;
}

std::shared_ptr<CNetObject> CNetObject::parent() const
{
    std::lock_guard<CMutex> lock(m_mutexLinks);
    return m_parent.lock();
}

bool CNetObject::isServer() const
{
    const std::shared_ptr<CBaseNetObject> base = baseNetObject();
    return !base || base->isServer();
}

bool CNetObject::isVirtualObject() const { return m_virtual; }
void CNetObject::setVirtualObject(bool on) { m_virtual = on; }

CMutex& CNetObject::mutexClients() const { return m_mutexClients; }

void CNetObject::addClient(const CClient& client)
{
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        if (m_clients.count(client.id()))
            return;
        m_clients.emplace(client.id(), client);
    }
    if (client.isVirtualClient()) {
        CNetMsg msg = createNetMsg(NetObjectState);
        sendState(msg);
        sendMsg(msg, client);
    }
    enumAllNetObjects(client);
}

void CNetObject::removeClientById(uint32_t id)
{
    CClient removed(nullptr);
    {
        std::lock_guard<CMutex> lock(m_mutexClients);
        const auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        removed = it->second;
        m_clients.erase(it);
    }
    // The entry is taken out first so that the clients mutex is never held while the
    // children's mutexes are taken.
    {
        std::lock_guard<CMutex> lock(m_mutexNetObjects);
        for (const std::shared_ptr<CNetObject>& child : m_netObjects) {
            if (child)
                child->removeClientById(id);
        }
    }
    removeClientFromOwner(removed);
}

void CNetObject::removeAllClients()
{
    std::lock_guard<CMutex> lock(m_mutexClients);
    m_clients.clear();
}

size_t CNetObject::numClients() const
{
    std::lock_guard<CMutex> lock(m_mutexClients);
    return m_clients.size();
}

bool CNetObject::isClientConneted(const CClient& client) const
{
    const uint32_t id = client.id();
    if (id == 0xFFFFFFFFu)
        return false;
    std::lock_guard<CMutex> lock(m_mutexClients);
    return m_clients.count(id) != 0;
}

CClient CNetObject::clientById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexClients);
    const auto it = m_clients.find(id);
    return it == m_clients.end() ? CClient(nullptr) : it->second;
}

CNetMsg CNetObject::createNetMsg(uint32_t msgId) const
{
    const std::shared_ptr<CBaseNetObject> base = baseNetObject();
    if (!base)
        return CNetMsg();
    CNetMsg msg = base->createNetMsg(BnoChildNetMsg);
    msg.writeUInt32(m_netId);
    msg.writeUInt32(msgId);
    return msg;
}

void CNetObject::sendMsg(CNetMsg& msg, const CClient& to) const
{
    if (const std::shared_ptr<CBaseNetObject> base = baseNetObject())
        base->sendMsg(msg, to);
}

void CNetObject::sendSimple(uint32_t msgId, const CClient& to, int count, uint32_t a, uint32_t b) const
{
    CNetMsg msg = createNetMsg(msgId);
    if (msg.getSize() == 0)
        return;
    if (count > 0)
        msg.writeUInt32(a);
    if (count > 1)
        msg.writeUInt32(b);
    sendMsg(msg, to);
}

void CNetObject::enumAllNetObjects(const CClient& to) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (const std::shared_ptr<CNetObject>& child : m_netObjects) {
        if (child)
            sendSimple(NetObjectChildInfo, to, 2, child->netId(), child->objectType());
    }
}

void CNetObject::makeNetObjectInfo(CNetMsg& msg)
{
    msg.writeUInt32(m_netId);
    msg.writeUInt32(objectType());
}

tagNetObjectInfo CNetObject::unpackNetObjectInfo(CNetMsg& msg)
{
    tagNetObjectInfo info;
    info.id = msg.readUInt32();
    info.type = msg.readUInt32();
    return info;
}

void CNetObject::needEnumAllNetObjects()
{
    if (isServer())
        triggerAssertion("!isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    sendSimple(NetObjectEnumChildren, CClient(nullptr), 0, 0, 0);
}

void CNetObject::connectToNetObject(uint32_t id)
{
    if (isServer())
        triggerAssertion("!isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    sendSimple(NetObjectConnectChild, CClient(nullptr), 1, id, 0);
}

void CNetObject::disconnectFromNetObject(uint32_t id)
{
    if (isServer())
        triggerAssertion("!isServer()", QR_ASSERT_FUNCTION, kFile, __LINE__);
    sendSimple(NetObjectDisconnectChild, CClient(nullptr), 1, id, 0);
}

void CNetObject::connectToNetObject(uint32_t id, const CClient& client)
{
    const std::shared_ptr<CNetObject> child = netObjectById(id);
    if (!child || child->isClientConneted(client))
        return;
    sendSimple(NetObjectCreateChild, client, 2, id, child->objectType());
    child->addClient(client);
}

void CNetObject::disconnectFromNetObject(uint32_t id, const CClient& client)
{
    const std::shared_ptr<CNetObject> child = netObjectById(id);
    if (!child)
        return;
    child->removeClientById(client.id());
    sendSimple(NetObjectChildRemoved, client, 1, id, 0);
}

bool CNetObject::sentByServingSide(uint32_t msgId)
{
    return msgId == NetObjectState || msgId == NetObjectChildInfo || msgId == NetObjectChildRemoved
        || msgId == NetObjectCreateChild;
}

bool CNetObject::sentByMirror(uint32_t msgId)
{
    return msgId == NetObjectEnumChildren || msgId == NetObjectConnectChild || msgId == NetObjectDisconnectChild;
}

void CNetObject::onRecvNetMsg(CNetMsg& msg, CClient& from)
{
    const uint32_t msgId = msg.readUInt32();
    // Each side takes only what the other side's role sends: a mirror never changes the
    // served tree's state or children, and the serving side never asks a mirror for them.
    const bool serving = isServer();
    if (serving ? sentByServingSide(msgId) : sentByMirror(msgId)) {
        from.refuseMessage(CString("object message ") + CString(static_cast<unsigned long long>(msgId))
                           + (serving ? " from a mirror refused" : " from the serving side refused"));
        return;
    }
    switch (msgId) {
    case NetObjectState:
        recvState(msg);
        break;
    case NetObjectChildInfo: {
        const tagNetObjectInfo info = unpackNetObjectInfo(msg);
        recvNetObjectInfo(info);
        break;
    }
    case NetObjectChildRemoved: {
        const uint32_t id = msg.readUInt32();
        const std::shared_ptr<CNetObject> child = netObjectById(id);
        removeNetObjectById(id);
        removedNetObject(child);
        break;
    }
    case NetObjectEnumChildren:
        enumAllNetObjects(from);
        break;
    case NetObjectConnectChild: {
        const uint32_t id = msg.readUInt32();
        if (!mayConnectClient(id, from)) {
            from.refuseMessage(CString("connect message for child ") + CString(static_cast<unsigned long long>(id))
                               + " that was not granted refused");
            break;
        }
        connectToNetObject(id, from);
        break;
    }
    case NetObjectDisconnectChild: {
        const uint32_t id = msg.readUInt32();
        if (const std::shared_ptr<CNetObject> child = netObjectById(id)) {
            child->removeClientById(from.id());
            sendSimple(NetObjectChildRemoved, from, 1, id, 0);
        }
        break;
    }
    case NetObjectCreateChild: {
        const uint32_t id = msg.readUInt32();
        const uint32_t type = msg.readUInt32();
        // A repeated create for a child that is mirrored already must not make a second
        // mirror under the same id.
        if (netObjectById(id)) {
            Logger() << "Replication: create message for child" << id << "that exists already, ignored";
            break;
        }
        std::shared_ptr<CNetObject> child = createNetObject(type);
        if (!child)
            break;
        child->setNetId(id);
        child->setVirtualObject(true);
        addNetObject(child);
        addedNewNetObject(child);
        break;
    }
    default:
        processNetMsg(msgId, msg, from);
        break;
    }
}

CMutex& CNetObject::mutexNetObjects() const { return m_mutexNetObjects; }

void CNetObject::addNetObject(const std::shared_ptr<CNetObject>& child)
{
    if (!child)
        return;
    const std::shared_ptr<CBaseNetObject> base = baseNetObject();
    CNetTreeLock tree(base);
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    child->setParent(shared_from_this_nothrow());
    child->setBaseNetObject(base);
    const bool server = !base || base->isServer();
    if (server && base)
        child->setNetId(base->allocNetObjectId());
    m_netObjects.push_back(child);
    m_signalAdded.invoke(child);
    if (base)
        base->onAddedNetObject(child);
    child->addedInNetObjTree();
    if (server)
        sendSimple(NetObjectChildInfo, CClient(nullptr), 2, child->netId(), child->objectType());
}

void CNetObject::removeNetObjectByOrd(size_t ord)
{
    const std::shared_ptr<CBaseNetObject> base = baseNetObject();
    CNetTreeLock tree(base);
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    if (ord >= m_netObjects.size())
        return;
    const std::shared_ptr<CNetObject> child = m_netObjects[ord];
    if (!child) {
        triggerAssertion("obj != 0", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    const bool server = !base || base->isServer();
    if (server)
        sendSimple(NetObjectChildRemoved, CClient(nullptr), 1, child->netId(), 0);
    m_signalRemoved.invoke(child);
    if (server && base)
        base->freeNetObjectId(child->netId());
    m_netObjects.erase(m_netObjects.begin() + static_cast<std::ptrdiff_t>(ord));
    if (base)
        base->onRemovedNetObject(child);
}

void CNetObject::removeNetObjectById(uint32_t id)
{
    CNetTreeLock tree(baseNetObject());
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    const uint32_t ord = ordNetObjectById(id);
    if (ord != 0xFFFFFFFFu)
        removeNetObjectByOrd(ord);
}

void CNetObject::removeNetObjectByPtr(const std::shared_ptr<CNetObject>& child)
{
    if (!child)
        return;
    CNetTreeLock tree(baseNetObject());
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (size_t i = 0; i < m_netObjects.size(); ++i) {
        if (m_netObjects[i] == child) {
            removeNetObjectByOrd(i);
            return;
        }
    }
}

void CNetObject::removeAllNetObjects()
{
    CNetTreeLock tree(baseNetObject());
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    while (!m_netObjects.empty()) {
        const size_t before = m_netObjects.size();
        removeNetObjectByOrd(before - 1);
        if (m_netObjects.size() == before)
            m_netObjects.pop_back(); // an empty entry cannot be removed the ordinary way
    }
}

uint32_t CNetObject::ordNetObjectById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (size_t i = 0; i < m_netObjects.size(); ++i) {
        if (m_netObjects[i] && m_netObjects[i]->netId() == id)
            return static_cast<uint32_t>(i);
    }
    return 0xFFFFFFFFu;
}

uint32_t CNetObject::numNetObjects() const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    return static_cast<uint32_t>(m_netObjects.size());
}

std::shared_ptr<CNetObject> CNetObject::netObjectByOrd(int ord) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    if (ord < 0 || static_cast<size_t>(ord) >= m_netObjects.size())
        return {};
    return m_netObjects[static_cast<size_t>(ord)];
}

std::shared_ptr<CNetObject> CNetObject::netObjectById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_mutexNetObjects);
    for (const std::shared_ptr<CNetObject>& child : m_netObjects) {
        if (child && child->netId() == id)
            return child;
    }
    return {};
}

CSignal<std::shared_ptr<CNetObject>>& CNetObject::signal_addedNewNetObject() { return m_signalAdded; }
CSignal<std::shared_ptr<CNetObject>>& CNetObject::signal_removedNetObject() { return m_signalRemoved; }
