#pragma once
// State of one connection (CClient): socket and buffers, read thread, the remote base
// objects it knows of and the ones it links, and the protocol's message handlers.

#include "callback/callback.h"
#include "io/cnetbuffer.h"
#include "io/cnetmsgcutter.h"
#include "server/cbasenetobject.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class CServer;
class CServerPrivate;
class CSocket;
class CSocketName;

class CClientPrivate : public enable_shared_from_this_nothrow<CClientPrivate>
{
public:
    static constexpr unsigned long kSendBufferSize = 0x100000;
    static constexpr unsigned long kRingSize = 0x100000;
    static constexpr unsigned long kChunkSize = 8192;
    // Largest message a serving end takes before the password was accepted: the two
    // messages it may get until then are tiny.
    static constexpr uint32_t kMaxMessageBeforeAuthorisation = 64 * 1024;
    // A peer may announce at most this many base objects on one connection.
    static constexpr size_t kMaxBaseObjectInfos = 4096;

    explicit CClientPrivate(CServer* server);
    ~CClientPrivate();

    std::shared_ptr<CServerPrivate> serverPrivate() const;
    CServer* server() const;

    void setSocket(const std::shared_ptr<CSocket>& socket);
    std::shared_ptr<CSocket> socket() const;

    int start(bool wait);
    int stop();
    int connect(const CSocketName& name);
    int disconnect();
    void sendNetMsg(CNetMsg& msg) const;
    void onUpdate();

    void addBaseNetObjectInfo(const tagBaseNetObjectInfo& info);
    void removeBaseObjectInfoByOrd(int ord);
    void linkToBaseNetObject(uint32_t id, const std::shared_ptr<CBaseNetObject>& obj);
    void removeAllBaseNetObjects();

    // Cuts received bytes into messages and handles each.
    void unpackData(const CByteArray& bytes);
    // Handles one whole message; false when the connection is to be closed.
    bool handleMessage(CNetMsg& msg);
    // The receive handler, run by the socket's readiness signal on the server thread.
    void needRecvData(const std::shared_ptr<CSocket>& s);
    // Closes the connection once the bytes queued so far have gone out; ignores what
    // the peer sends from now on.
    void closeAfterAnswer(const char* reason);
    // Ends the connection at once (the server dropping its connections).
    void shutdownConnection();

    std::atomic<uint32_t> id { 0xFFFFFFFFu };
    CString password;
    CString serverName;
    mutable CMutex dataMutex; // password, server name
    CServer* serverPtr = nullptr;
    std::weak_ptr<CServerPrivate> serverWeak;

    mutable CMutex socketMutex;
    std::shared_ptr<CSocket> sock;
    mutable CNetBuffer buffer;
    CSlot recvSlot;

    std::atomic<bool> connected { false };
    std::atomic<bool> isVirtual { false };
    // On the serving end: the peer's password was accepted. On the connecting end: the
    // serving end said so.
    std::atomic<bool> authorised { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> shutDown { false };

    std::thread readThread;
    CMutex threadMutex;
    std::atomic<bool> stopRequest { false };
    std::atomic<bool> starting { false };
    std::atomic<bool> started { false };
    // Set when the peer closed: the read thread handles what had arrived before it ends.
    std::atomic<bool> drainOnStop { false };

    CNetMsgCutter cutter; // read thread only
    std::vector<tagBaseNetObjectInfo> infos;
    mutable CMutex infoMutex;
    std::map<uint32_t, std::shared_ptr<CBaseNetObject>> links;
    mutable CMutex linkMutex;
    mutable uint32_t sendSequence = 0;

    CSignal<> signalFinishConnecting;
    CSignal<> signalAutorizationFailed;
    CSignal<unsigned int> signalClientDisconnected;
    CSignal<unsigned int, unsigned int> signalAddedInfo;
    CSignal<unsigned int, unsigned int> signalRemovedInfo;

private:
    static void readLoop(std::weak_ptr<CClientPrivate> weak, CEvent readEvent);
    void joinReadThread();
    void peerClosed(const std::shared_ptr<CSocket>& s);
    void sendSimple(uint32_t type, int count, uint32_t value) const;
    CClient selfInServer() const;
};
