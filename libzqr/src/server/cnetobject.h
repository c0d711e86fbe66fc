#pragma once
// A node of a replicated object tree: the real object on the serving side, or its mirror
// in a connecting instance, exchanging per-object messages through the tree's base object.

#include "callback/callback.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "thread/cmutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CBaseNetObject;

// The announcement of a net object: its id and its type number.
struct tagNetObjectInfo
{
    uint32_t id = 0xFFFFFFFFu;
    uint32_t type = 0xFFFFFFFFu;
};

// Locks a tree's object mutex (when the tree is alive) before an object's own mutexes, the
// order a message delivery uses, so a change and a delivery never wait on each other.
class CNetTreeLock
{
public:
    explicit CNetTreeLock(const std::shared_ptr<CBaseNetObject>& base);
    ~CNetTreeLock();
    CNetTreeLock(const CNetTreeLock&) = delete;
    CNetTreeLock& operator=(const CNetTreeLock&) = delete;

private:
    std::shared_ptr<CBaseNetObject> m_base;
};

class CNetObject : public enable_shared_from_this_nothrow<CNetObject>
{
public:
    // Message ids of the object level; deriving classes number theirs from 7 up.
    enum NetObjectMsg : uint32_t
    {
        NetObjectState = 0,
        NetObjectChildInfo = 1,
        NetObjectChildRemoved = 2,
        NetObjectEnumChildren = 3,
        NetObjectConnectChild = 4,
        NetObjectDisconnectChild = 5,
        NetObjectCreateChild = 6,
    };

    CNetObject();
    virtual ~CNetObject();
    CNetObject(const CNetObject&) = delete;
    CNetObject& operator=(const CNetObject&) = delete;

    virtual uint32_t objectType() const;
    virtual void sendState(CNetMsg& msg);
    virtual void recvState(CNetMsg& msg);
    virtual void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from);
    virtual void addedInNetObjTree();
    virtual void recvNetObjectInfo(const tagNetObjectInfo& info);
    virtual void connectToNetObject(uint32_t id, const CClient& client);
    virtual void disconnectFromNetObject(uint32_t id, const CClient& client);
    virtual std::shared_ptr<CNetObject> createNetObject(uint32_t type) const;
    virtual void addedNewNetObject(const std::shared_ptr<CNetObject>& obj);
    virtual void removedNetObject(const std::shared_ptr<CNetObject>& obj);
    virtual void removeClientFromOwner(const CClient& client);
    // Whether a connection that mirrors this object may mirror its child `id` on its own
    // request (the generic connect message). True here; an object that hands some of its
    // children out through a grant refuses those to every connection it did not grant.
    virtual bool mayConnectClient(uint32_t id, const CClient& client) const;

    // Identity and links.
    void setNetId(uint32_t id);
    uint32_t netId() const;
    void setBaseNetObject(const std::shared_ptr<CBaseNetObject>& base);
    std::shared_ptr<CBaseNetObject> baseNetObject() const;
    void setParent(const std::shared_ptr<CNetObject>& parent);
    std::shared_ptr<CNetObject> parent() const;
    bool isServer() const;
    bool isClient() const { return !isServer(); }
    bool isVirtualObject() const;
    void setVirtualObject(bool on);

    // Connections that mirror this object.
    CMutex& mutexClients() const;
    void addClient(const CClient& client);
    void removeClientById(uint32_t id);
    void removeAllClients();
    size_t numClients() const;
    bool isClientConneted(const CClient& client) const;
    CClient clientById(uint32_t id) const;

    // Messages.
    CNetMsg createNetMsg(uint32_t msgId) const;
    void sendMsg(CNetMsg& msg, const CClient& to) const;
    void enumAllNetObjects(const CClient& to) const;
    void makeNetObjectInfo(CNetMsg& msg);
    static tagNetObjectInfo unpackNetObjectInfo(CNetMsg& msg);
    void needEnumAllNetObjects();
    void connectToNetObject(uint32_t id);
    void disconnectFromNetObject(uint32_t id);
    void onRecvNetMsg(CNetMsg& msg, CClient& from);
    // The message ids only the serving side sends (state, child infos, removals,
    // creations), and those only a mirror sends (requests); the others go both ways.
    static bool sentByServingSide(uint32_t msgId);
    static bool sentByMirror(uint32_t msgId);

    // Children.
    CMutex& mutexNetObjects() const;
    void addNetObject(const std::shared_ptr<CNetObject>& child);
    void removeNetObjectByOrd(size_t ord);
    void removeNetObjectById(uint32_t id);
    void removeNetObjectByPtr(const std::shared_ptr<CNetObject>& child);
    void removeAllNetObjects();
    uint32_t ordNetObjectById(uint32_t id) const;
    uint32_t numNetObjects() const;
    std::shared_ptr<CNetObject> netObjectByOrd(int ord) const;
    std::shared_ptr<CNetObject> netObjectById(uint32_t id) const;

    CSignal<std::shared_ptr<CNetObject>>& signal_addedNewNetObject();
    CSignal<std::shared_ptr<CNetObject>>& signal_removedNetObject();

private:
    // Sends a message made of the id and up to two numbers to `to` (all when empty).
    void sendSimple(uint32_t msgId, const CClient& to, int count, uint32_t a, uint32_t b) const;

    std::weak_ptr<CBaseNetObject> m_baseNetObject;
    std::weak_ptr<CNetObject> m_parent;
    std::atomic<uint32_t> m_netId { 0xFFFFFFFFu };
    std::atomic<bool> m_virtual { false };
    std::vector<std::shared_ptr<CNetObject>> m_netObjects;
    mutable CMutex m_mutexNetObjects;
    std::map<uint32_t, CClient> m_clients;
    mutable CMutex m_mutexClients;
    CSignal<std::shared_ptr<CNetObject>> m_signalAdded;
    CSignal<std::shared_ptr<CNetObject>> m_signalRemoved;
    // Guards the two weak links.
    mutable CMutex m_mutexLinks;
};
