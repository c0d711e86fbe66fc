#pragma once
// State of one connection (CClient): socket and send buffer, the read thread that reads
// the socket itself, the remote base objects it knows of and the ones it links, and the
// protocol's message handlers.

#include "callback/callback.h"
#include "io/cnetbuffer.h"
#include "io/cnetmsgcutter.h"
#include "server/cbasenetobject.h"
#include "text/cstring.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class CServer;
class CServerPrivate;
class CSocket;
class CSocketName;

struct CLiveReadThreads;

class CClientPrivate : public enable_shared_from_this_nothrow<CClientPrivate>
{
public:
    // The most bytes that may wait to go out; a peer that leaves them unread long enough
    // loses the connection.
    static constexpr unsigned long kSendBufferSize = 0x100000;
    // Bytes asked of the socket per receive (more while a large message is under way).
    static constexpr size_t kRecvChunk = 64 * 1024;
    static constexpr size_t kMaxRecvChunk = 1024 * 1024;
    // Largest message either end takes before the password was accepted: the messages of
    // the login exchange are tiny.
    static constexpr uint32_t kMaxMessageBeforeAuthorisation = 64 * 1024;
    // A peer may announce at most this many base objects on one connection.
    static constexpr size_t kMaxBaseObjectInfos = 4096;
    // The longest the server waits for a read thread it ends to finish: its waits are
    // bounded and it is woken, so it finishes long before unless it hangs.
    static constexpr int kJoinLimitMs = 20000;

    explicit CClientPrivate(CServer* server);
    ~CClientPrivate();

    // Makes a connected socket non-blocking with small messages sent at once; false
    // when it stays blocking.
    static bool prepareSocket(CSocket& s);
    // Joins the read threads that ended their own connection (a stopping server calls it).
    static void joinEndedReadThreads();
    // Waits, at most `ms`, for the read thread to end, then joins it; false when it has not
    // ended in time (it is left to the destructor).
    bool joinReadThreadWithin(int ms);

    std::shared_ptr<CServerPrivate> serverPrivate() const;
    CServer* server() const;

    void setSocket(const std::shared_ptr<CSocket>& socket);
    std::shared_ptr<CSocket> socket() const;
    void setVirtual(bool on);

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
    // A message the peer should not have sent. The first is logged at once, later ones are
    // only counted; with `close` the connection ends once the bytes queued so far have
    // gone out, and one line with the count is logged when it has ended.
    void fault(const CString& what, bool close) const;
    // Ends the connection at once (the server dropping its connections); returns once the
    // read thread has ended (at most kJoinLimitMs), unless called on it.
    void shutdownConnection();
    // Joins the read thread when it has ended by itself (the peer closed, a deadline
    // passed); true when no thread is left to join.
    bool reapReadThread();
    // Whether a read thread was started and not yet joined.
    bool hasReadThread();

    std::atomic<uint32_t> id { 0xFFFFFFFFu };
    CString password;
    CString serverName;
    mutable CMutex dataMutex; // password, server name
    // On the serving end, the peer's address and the connection's place in the order of
    // acceptance; set before the read thread starts.
    CString peerAddress;
    uint64_t acceptOrder = 0;
    CServer* serverPtr = nullptr;
    std::weak_ptr<CServerPrivate> serverWeak;

    mutable CMutex socketMutex;
    std::shared_ptr<CSocket> sock;
    mutable CNetBuffer buffer;

    std::atomic<bool> connected { false };
    std::atomic<bool> isVirtual { false };
    // On the serving end: the peer's password was accepted. On the connecting end: the
    // serving end said so.
    std::atomic<bool> authorised { false };
    // The connection ends once the queued bytes have gone out.
    mutable std::atomic<bool> closing { false };
    // The connection ends at once (a sender gave up, a deadline passed).
    mutable std::atomic<bool> abortNow { false };
    // The serving end's connection has begun to end: set before its login state is cleared,
    // so that a connection that was logged in is never taken for one still waiting while
    // it finishes and leaves the server's table.
    std::atomic<bool> ended { false };
    // On the serving end, where a connection stands against the limit on waiting logins:
    // it waits for the peer's login message, the message came (its password is checked,
    // which may take long, and the connection never gives way after that), or it was chosen
    // to give way to a newcomer before the message came. It moves on from waiting once.
    enum LoginWait : int { WaitingForLogin, LoginArrived, ChosenToGiveWay };
    std::atomic<int> loginWait { WaitingForLogin };
    // Takes a waiting connection out of the wait for its login: to `to`, as the login
    // arrives or as the server closes it for a newcomer. False when it had left already.
    bool leaveLoginWait(LoginWait to)
    {
        int expected = WaitingForLogin;
        return loginWait.compare_exchange_strong(expected, to);
    }
    // On the serving end, the check of the peer's password once its login message came: its
    // place in the server's order of checks (0: none), and the password it waits with (read
    // thread only).
    std::atomic<uint64_t> checkTicket { 0 };
    CString candidatePassword;
    // The socket is non-blocking: senders write to it themselves.
    std::atomic<bool> directSend { false };
    std::atomic<bool> shutDown { false };

    std::thread readThread;
    CMutex threadMutex;
    std::atomic<bool> stopRequest { false };
    std::atomic<bool> starting { false };
    std::atomic<bool> started { false };
    // Wakes the read thread out of its wait: a stop, bytes that wait to go out, an end.
    mutable CEvent wake { true, false };

    // Limits taken from the server when the read thread starts.
    std::atomic<int> loginTimeoutMs { 0 };
    std::atomic<int> sendTimeoutMs { 0 };

    CNetMsgCutter cutter; // read thread only
    // Which messages of the login exchange came already (read thread only).
    unsigned int loginSeen = 0;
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
    static void readLoop(std::weak_ptr<CClientPrivate> weak, CEvent wakeEvent,
                         std::chrono::steady_clock::time_point loginDeadline, std::shared_ptr<CLiveReadThreads> live);
    // Reads what the socket has and handles it; false when the peer closed or the socket
    // failed.
    bool readSocket(int fd);
    // Whether the connection must end now: a deadline passed, a sender gave up, or a
    // closing connection has sent everything (`waiting`: the bytes queued to go out on
    // `s`). Also gives the wait's time-out.
    bool mustEnd(std::chrono::steady_clock::time_point loginDeadline, const std::shared_ptr<CSocket>& s,
                 uint32_t waiting, int& waitMs);
    // Ends the connection on the read thread: closes the socket, drops the links, gives
    // the buffers back, logs the faults, tells the owner and leaves the server's table.
    void endConnection();
    void joinReadThread();
    bool readThreadRunning() const { return started || starting; }
    void sendSimple(uint32_t type, int count, uint32_t value) const;
    // Whether this end takes a message of `type` now (its role, the login exchange); a
    // refused one is recorded as a fault, which ends a connection not logged in.
    bool messageAllowed(uint32_t type);
    // The login exchange: the server's name for a test connect, the password in return
    // (connecting end), the password checked (serving end; false when the connection
    // ends) and the serving end's verdict taken.
    void answerTestConnect(const std::shared_ptr<CServerPrivate>& srv) const;
    void sendLogin(CNetMsg& msg);
    bool checkLogin(CNetMsg& msg, CServerPrivate& srv);
    // Runs the password check once its turn came, and answers the login (read thread).
    void runLoginCheck();
    // Gives up the connection's place in the order of checks, waiting or running.
    void dropLoginCheck();
    // The serving end's verdict: accepted, refused, or not checked while the peer's address
    // (or with `forNetwork` its network) must wait `waitMs` more; false when refused.
    bool answerLogin(bool ok, int64_t waitMs, bool forNetwork);
    void takeLoginAnswer(CNetMsg& msg);
    // The base objects: announced to a peer, linked on its request (message `type` a link
    // request) or on its word that it linked one (a link answer), and object messages
    // handed to the linked one.
    void announceBaseObjects(const CServerPrivate& srv) const;
    void linkBaseObject(uint32_t type, uint32_t baseId, const std::shared_ptr<CServerPrivate>& srv);
    void forwardToBaseObject(CNetMsg& msg, const std::shared_ptr<CServerPrivate>& srv);
    void logFaults();
    // This connection's entry in the server's table (empty when it has none).
    CClient selfInServer(const std::shared_ptr<CServerPrivate>& srv) const;

    mutable CMutex faultMutex;
    mutable uint64_t faultCount = 0;
    mutable bool faultLogged = false;
    mutable CString firstFault;
    mutable CString closeReason;
};
