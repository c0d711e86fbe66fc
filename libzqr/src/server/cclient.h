#pragma once
// One connection between two instances, shared by handle: the serving end answers from
// its server's published trees, the connecting end mirrors them. The empty handle stands
// for every connection when an object sends a message.

#include "callback/callback.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CBaseNetObject;
class CClientPrivate;
class CMutex;
class CNetMsg;
class CServer;
class CSocket;
class CSocketName;
struct tagBaseNetObjectInfo;

class CClient
{
public:
    // Message types of the replication protocol.
    enum MsgType : uint32_t
    {
        MsgTestConnect = 1,
        MsgTestConnectAnswer = 2,
        MsgClientInfo = 3,
        MsgClientInfoAnswer = 4,
        MsgEnumBaseObjects = 5,
        MsgBaseObjectInfo = 6,
        MsgLinkBaseObject = 7,
        MsgBaseObjectLinked = 8,
        MsgForBaseObject = 9,
    };

    // A new connection bound to `server`; with nullptr the empty connection (id 0xFFFFFFFF).
    explicit CClient(CServer* server);
    CClient(const CClient& other) = default;
    CClient& operator=(const CClient& other) = default;
    ~CClient();

    // Compares the connections' ids.
    bool operator==(const CClient& other) const;
    bool operator!=(const CClient& other) const { return !(*this == other); }
    bool isEmpty() const;

    void setId(uint32_t id);
    uint32_t id() const;
    void setPassword(const CString& password);
    CString password() const;
    void setSocket(const std::shared_ptr<CSocket>& socket);
    std::shared_ptr<CSocket> socket() const;
    void setVirtual(bool on);
    bool isVirtualClient() const;
    CString serverName() const;
    // Whether the serving end accepted this connection's password (on either end).
    bool isAuthorised() const;

    int start(bool wait);
    int stop(bool unused = false);
    bool started() const;

    int connect(const CSocketName& name);
    int disconnect();
    bool connected() const;

    void sendNetMsg(CNetMsg& msg) const;
    // Counts a message that the peer of this connection may not send (an object message
    // against its role, say) and drops it; the first is logged at once, and the count
    // when the connection ends.
    void refuseMessage(const CString& what) const;
    void enumerateBaseObjects();

    CMutex& mutexBaseNetObjectInfo() const;
    void addBaseNetObjectInfo(const tagBaseNetObjectInfo& info);
    void removeAllBaseNetObjectInfo();
    void removeBaseObjectInfoByOrd(int ord);
    void removeBaseObjectInfoById(uint32_t id);
    uint32_t numBaseObjectInfo() const;
    tagBaseNetObjectInfo baseNetObjectInfoByOrd(int ord) const;
    tagBaseNetObjectInfo baseNetObjectInfoById(uint32_t id) const;

    CMutex& mutexBaseNetObjects() const;
    void linkToBaseNetObject(uint32_t id, const std::shared_ptr<CBaseNetObject>& obj);
    void removeAllBaseNetObjects();
    std::shared_ptr<CBaseNetObject> baseNetObjectById(uint32_t id);

    void onUpdate(float unused = 0.f);

    CSignal<>& signal_finishConnecting();
    CSignal<>& signal_autorizationFailed();
    CSignal<unsigned int>& signal_clientDisconnected();
    CSignal<unsigned int, unsigned int>& signal_addedBaseNetObjectInfo();
    CSignal<unsigned int, unsigned int>& signal_removedBaseNetObjectInfo();

    // The shared state, for the library's own code and tests.
    const std::shared_ptr<CClientPrivate>& d_ptr() const { return d; }

private:
    CClientPrivate& ensure() const;

    mutable std::shared_ptr<CClientPrivate> d;
};
