#pragma once
// State of a CServer: settings, connection table, base objects, server thread, listening
// socket, select loop and the wake-up event that cuts the select wait short.

#include "callback/callback.h"
#include "server/cserver.h"
#include "server/cclient.h"
#include "server/cloginchecks.h"
#include "server/cpasswordverifier.h"
#include "socket/csocketselect.h"
#include "system/cguid.h"
#include "text/cstring.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CBaseNetObject;
class CClientPrivate;
class CServer;
class CSocket;

// The read threads of a server's connections that have not returned yet. A stopping server
// waits (bounded) until none is left, so that none runs on into what its owner tears down
// next; the count goes down as the thread's very last step.
struct CLiveReadThreads
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void enter();
    void leave();
    bool waitForNone(int ms);
};

class CServerPrivate
{
public:
    // What a connection may cost: how many are served, how long a login and a stalled
    // peer may take.
    struct Limits
    {
        int maxConnections = CServer::kDefaultMaxConnections;
        int loginTimeoutMs = CServer::kDefaultLoginTimeoutMs;
        int sendTimeoutMs = CServer::kDefaultSendTimeoutMs;
    };

    explicit CServerPrivate(CServer* q);
    ~CServerPrivate();

    int start(bool wait);
    int stop();
    int startListening();
    int stopListening();
    int socketInit();
    void acceptSocket(std::shared_ptr<CSocket> s);
    // A failed accept (`error`: its errno). When it failed for want of descriptors or
    // memory, the connection stays in the backlog and the listening socket stays readable:
    // accepting pauses, longer after each failure in a row, so the server thread neither
    // spins on it nor logs a line each pass; the first failure is logged (server thread).
    void acceptFailed(int error);
    // A connection was accepted: a pause of accepting has ended, and is logged with the
    // failures it took (server thread).
    void acceptSucceeded();
    // Milliseconds until accepting resumes (-1: it is not paused); a pause that is over
    // puts the listening socket back in the select (server thread).
    int resumeAcceptingWithin();
    void run();
    void wakeUp();

    int addClient(const CClient& client);
    int removeClientById(uint32_t id);
    int removeAllVirtualClients();
    CClient clientById(uint32_t id) const;
    std::shared_ptr<CBaseNetObject> baseObjectByOrd(int ord) const;
    std::shared_ptr<CBaseNetObject> baseObjectById(uint32_t id) const;
    uint32_t numBaseObjects() const;
    CString name() const;
    bool checkPassword(const CString& candidate) const;
    // Whether a connection from `address` may be served now: under the pending logins of
    // one address, not in the last place when the address has a connection already, and
    // under the connection limit and the pending logins of all addresses, or else with a
    // connection not logged in closed to make room (one still waiting for its login message,
    // or at the connection limit one whose password waits for its check; of the network and
    // the address that hold the most of them), unless the newcomer's address or network gave
    // wrong passwords and none from an address that gave as many can make room. Logs the
    // first refusal of each kind.
    bool admitConnection(const CString& address);
    // The connections not logged in yet, by address and by network.
    struct HeldLogins
    {
        std::map<std::string, size_t> byAddress;
        std::map<std::string, size_t> byNetwork;
    };
    // The places the connections take when `address` asks for one: those not ending, those
    // from `address`, the pending logins, and the connections not logged in that may give
    // way (still waiting for their login message; their password waiting for its check).
    struct Places
    {
        size_t total = 0;
        size_t fromAddress = 0;
        size_t pending = 0;
        std::vector<std::shared_ptr<CClientPrivate>> waitingOnes;
        std::vector<std::shared_ptr<CClientPrivate>> queuedOnes;
        HeldLogins held;
    };
    Places takenPlaces(const CString& address);
    enum class Refusal { None, AtLimit, ForAddress, ForWrongPasswords };
    // Logs an admission's outcome: the first refusal of each kind, their count once one is
    // admitted, and the connections that gave way.
    void noteAdmission(const CString& address, Refusal refused, bool tooManyPending,
                       const std::shared_ptr<CClientPrivate>& victim, const HeldLogins& held);
    // The connection that gives way to a newcomer, of `candidates` (server thread).
    std::shared_ptr<CClientPrivate> connectionToGiveWay(const std::vector<std::shared_ptr<CClientPrivate>>& candidates,
                                                        const HeldLogins& held) const;
    void noteGaveWay(const CString& address);
    // Milliseconds `address` must still wait before its next password is checked, for its
    // own wrong passwords or its network's (0: none), and the outcome of a check, which
    // starts or ends the wait.
    int64_t loginBackoffLeftMs(const CString& address);
    void noteLoginResult(const CString& address, bool accepted);
    // Wrong passwords from `address` since its last accepted one, and from its network.
    int refusedLogins(const std::string& address) const;
    Limits limits() const;
    size_t numVirtualClients() const;
    // Joins the read threads of accepted connections that have ended; with `all`, ends the
    // others first (the server stopping). A connection may outlive its place in the table
    // (an object it was granted still holds it), its thread never does.
    void reapConnections(bool all);
    size_t numConnectionThreads() const;

    CServer* q;
    CString m_name { "Default Server" };
    // Only a salted verifier of the password is kept, never the password itself.
    CPasswordVerifier m_passwordVerifier;
    CGuid m_serverId;
    CString m_type;
    unsigned short m_port = 4316;
    Limits m_limits;
    mutable CMutex m_settingsMutex;
    // Connections closed at the limit since the last one was accepted (server thread).
    uint64_t m_refusedAtLimit = 0;
    // Connections closed for their address's pending logins or for the place kept for a
    // new address, since the last one was accepted (server thread).
    uint64_t m_refusedForAddress = 0;
    // Connections that waited for their login and were closed for a newcomer, since the
    // last one was accepted without that (server thread).
    uint64_t m_gaveWay = 0;
    // Counts accepted connections, so the oldest waiting one can be told (server thread).
    uint64_t m_acceptCount = 0;
    // Accepting paused after failures for want of resources: until when, for how long the
    // last pause was (server thread), and the failed accepts in a row.
    bool m_acceptPaused = false;
    int m_acceptPauseMs = 0;
    std::chrono::steady_clock::time_point m_acceptResumeAt {};
    std::atomic<uint64_t> m_failedAccepts { 0 };
    // Passes of the server thread's loop, so a test sees how often it woke.
    std::atomic<uint64_t> m_passes { 0 };
    // How many connections from each address gave way to a newcomer (server thread).
    std::map<std::string, uint64_t> m_gaveWayFrom;

    // The order of the password checks, and the wrong passwords per address and network.
    CLoginChecks m_loginChecks;

    std::map<uint32_t, CClient> m_clients;
    uint32_t m_nextClientId = 0;
    std::deque<uint32_t> m_freeClientIds;
    mutable CMutex m_clientsMutex;

    std::vector<std::shared_ptr<CBaseNetObject>> m_baseObjects;
    uint32_t m_nextBaseId = 0;
    mutable CMutex m_baseMutex;

    std::atomic<bool> m_started { false };
    std::atomic<bool> m_starting { false };
    std::atomic<int> m_startResult { 0 };
    std::atomic<bool> m_stopRequest { false };
    std::thread m_thread;
    CMutex m_threadMutex;

    // Every accepted connection whose read thread is not joined yet.
    std::vector<std::weak_ptr<CClientPrivate>> m_connections;
    const std::shared_ptr<CLiveReadThreads> m_liveReadThreads = std::make_shared<CLiveReadThreads>();
    mutable CMutex m_connectionsMutex;

    bool m_listening = false;
    std::shared_ptr<CSocket> m_listenSocket;
    mutable CMutex m_listeningMutex;

    CSocketSelect m_select;
    CSlot m_acceptSlot;

    // Set whenever bytes are queued; its read end sits in the select loop's receive list.
    CEvent m_wakeEvent { true, false };
    std::shared_ptr<CSocket> m_wakeSocket;
    CSlot m_wakeSlot;

    CSignal<> m_signalListeningStateChanged;
    CSignal<> m_signalBaseDataChanged;
};
