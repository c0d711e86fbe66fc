#pragma once
// The root of a replicated object tree: published by a server under an id, or linked in a
// connecting instance as the mirror of a remote root. All of the tree's traffic passes
// through it, and it gives the tree's objects their ids.

#include "callback/callback.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CNetObject;
class CServer;
struct tagNetObjectInfo;

// A remote base object as a connection sees it.
struct tagBaseNetObjectInfo
{
    uint32_t id = 0xFFFFFFFFu;
    CString netName;
    CString netType;
};

// Sub-types of a message addressed to a base object.
enum BnoNetMsg : uint32_t
{
    BnoState = 0,
    BnoEnumNetObjects = 1,
    BnoNetObjectInfo = 2,
    BnoRemovedNetObject = 3,
    BnoConnectNetObject = 4,
    BnoCreateNetObject = 5,
    BnoChildNetMsg = 6,
};

class CBaseNetObject : public enable_shared_from_this_nothrow<CBaseNetObject>
{
public:
    CBaseNetObject();
    virtual ~CBaseNetObject();
    CBaseNetObject(const CBaseNetObject&) = delete;
    CBaseNetObject& operator=(const CBaseNetObject&) = delete;

    virtual CString netType() const;
    virtual void onAddedInServer();
    virtual void sendState(CNetMsg& msg);
    virtual void recvState(CNetMsg& msg);
    virtual void processNetMsg(uint32_t subType, CNetMsg& msg, CClient& from);
    virtual std::shared_ptr<CNetObject> createNetObject(uint32_t type) const;
    virtual void addedNewNetObject(const std::shared_ptr<CNetObject>& obj);
    virtual void recvNetObjectInfo(const tagNetObjectInfo& info);
    virtual void connectNetObject(uint32_t id, const CClient& client);

    void setNetId(uint32_t id);
    uint32_t netId() const;
    void setNetName(const CString& name);
    CString netName() const;
    void setServer(CServer* server);
    CServer* server() const;
    bool isServer() const;

    void makeMsgAboutObject(CNetMsg& msg);
    static tagBaseNetObjectInfo makeInfoFromNetMsg(CNetMsg& msg);

    CMutex& mutexClients() const;
    void addClient(const CClient& client);
    void removeClientById(uint32_t id);
    void removeAllClients();
    CClient clientById(uint32_t id) const;
    size_t numClients() const;

    CNetMsg createNetMsg(BnoNetMsg subType) const;
    CNetMsg createNetMsg(uint32_t subType) const;
    void sendMsg(CNetMsg& msg, const CClient& to) const;
    void enumAllNetObjects(const CClient& to) const;
    void needEnumAllNetObjects();
    void connectNetObject(uint32_t id);
    void onRecvNetMsg(CNetMsg& msg, CClient& from);
    // The sub-types only the serving side sends (state, infos, removals, creations), and
    // those only a mirror sends (requests); the others go both ways.
    static bool sentByServingSide(uint32_t subType);
    static bool sentByMirror(uint32_t subType);

    CMutex& mutexNetObjects() const;
    void addNetObject(const std::shared_ptr<CNetObject>& obj);
    void removeNetObjectByOrd(int ord);
    void removeNetObjectById(uint32_t id);
    void removeAllNetObjects();
    uint32_t ordNetObjectById(uint32_t id) const;
    uint32_t numNetObjects() const;
    std::shared_ptr<CNetObject> netObjectByOrd(int ord) const;
    std::shared_ptr<CNetObject> netObjectById(uint32_t id) const;
    std::shared_ptr<CNetObject> findNetObjectById(uint32_t id);

    uint32_t allocNetObjectId();
    void freeNetObjectId(uint32_t id);
    void onAddedNetObject(const std::shared_ptr<CNetObject>& obj);
    void onRemovedNetObject(const std::shared_ptr<CNetObject>& obj);

    CSignal<std::shared_ptr<CNetObject>>& signal_addedNewNetObject();

private:
    void sendSimple(uint32_t subType, const CClient& to, int count, uint32_t a, uint32_t b) const;

    std::atomic<uint32_t> m_netId { 0xFFFFFFFFu };
    CString m_netName;
    std::atomic<CServer*> m_server { nullptr };
    // Rebuilds the list a broadcast sends to; m_mutexClients is held.
    void updateClientListLocked();

    std::map<uint32_t, CClient> m_clients;
    // The same connections as a list shared with broadcasts: a broadcast takes a reference
    // to it instead of copying every handle, and a change makes a new list.
    std::shared_ptr<const std::vector<CClient>> m_clientList;
    mutable CMutex m_mutexClients;
    std::vector<std::shared_ptr<CNetObject>> m_netObjects;
    std::map<uint32_t, std::weak_ptr<CNetObject>> m_allNetObjects;
    uint32_t m_lastNetId = 0xFFFFFFFFu;
    std::vector<uint32_t> m_freeNetIds;
    mutable CMutex m_mutexNetObjects;
    mutable CMutex m_mutexName;
    CSignal<std::shared_ptr<CNetObject>> m_signalAdded;
};
