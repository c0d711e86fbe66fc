#include "server/cserver.h"

#include "core/logger.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "server/cbasenetobject.h"
#include "server/cclient_p.h"
#include "server/cserver_p.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace {
constexpr int kSelectTimeoutMs = 50;
constexpr int kListenBacklog = 100;
// Accepting pauses this long after a failure for want of resources, twice as long after
// each further one in a row, up to the most.
constexpr int kFirstAcceptPauseMs = 100;
constexpr int kMostAcceptPauseMs = 2000;

void waitWhile(const std::atomic<bool>& flag)
{
    // Short steps: a caller that waits for a thread to come up should not lose 10 ms.
    while (flag)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}
} // namespace

// ---------------------------------------------------------------------------------------
// CServerPrivate

CServerPrivate::CServerPrivate(CServer* owner)
    : q(owner)
    , m_listenSocket(std::make_shared<CSocket>())
{
    m_acceptSlot = m_select.signal_canRecvFromSocket().connect(
        [this](std::shared_ptr<CSocket> s) { acceptSocket(std::move(s)); });

    // The wake-up event's read end is watched beside the sockets; a duplicate descriptor
    // is used so that the socket object and the event each close their own.
    const int fd = m_wakeEvent.descriptor();
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy >= 0) {
        m_wakeSocket = std::make_shared<CSocket>(copy);
        m_wakeSlot = m_wakeSocket->signal_needRecvData().connect(
            [this](std::shared_ptr<CSocket>) { m_wakeEvent.reset(); });
        m_select.addRecvSocket(m_wakeSocket);
    }
}

CServerPrivate::~CServerPrivate()
{
    {
        std::map<uint32_t, CClient> old;
        {
            std::lock_guard<CMutex> lock(m_clientsMutex);
            old.swap(m_clients);
            m_freeClientIds.clear();
            m_nextClientId = 0;
        }
    }
    {
        std::lock_guard<CMutex> lock(m_baseMutex);
        m_baseObjects.clear();
        m_nextBaseId = 0;
    }
    stopListening();
    stop();
    m_acceptSlot.disconnect();
    m_wakeSlot.disconnect();
}

void CServerPrivate::wakeUp()
{
    m_wakeEvent.set();
}

int CServerPrivate::start(bool wait)
{
    std::lock_guard<CMutex> lock(m_threadMutex);
    if (m_started || m_starting)
        return ZQ_ERR_STATE;
    m_started = false;
    m_starting = true;
    m_startResult = 0;
    m_stopRequest = false;
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { run(); });
    if (!wait)
        return ZQ_OK;
    waitWhile(m_starting);
    return m_startResult;
}

int CServerPrivate::stop()
{
    {
        std::lock_guard<CMutex> lock(m_threadMutex);
        m_stopRequest = true;
        wakeUp();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
    }
    removeAllVirtualClients();
    reapConnections(true);
    if (!m_liveReadThreads->waitForNone(CClientPrivate::kJoinLimitMs))
        Logger() << "Replication server: a connection's read thread did not end within" << CClientPrivate::kJoinLimitMs << "ms";
    CClientPrivate::joinEndedReadThreads();
    return ZQ_OK;
}

void CLiveReadThreads::enter()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
}

void CLiveReadThreads::leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --count;
    }
    changed.notify_all();
}

bool CLiveReadThreads::waitForNone(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return count <= 0; });
}

void CServerPrivate::reapConnections(bool all)
{
    // The list keeps every connection while its threads are being joined outside the lock,
    // so a count taken meanwhile still sees the ones that run on.
    std::vector<std::weak_ptr<CClientPrivate>> tracked;
    {
        std::lock_guard<CMutex> lock(m_connectionsMutex);
        tracked = m_connections;
    }
    for (const std::weak_ptr<CClientPrivate>& weak : tracked) {
        const std::shared_ptr<CClientPrivate> c = weak.lock();
        if (!c)
            continue; // gone: its destructor joined the thread
        if (all) {
            // A stopping server waits (bounded) for each connection's read thread: one that
            // ran on would end its connection, and touch what the server's owner is about to
            // tear down, after the server was reported stopped.
            c->shutdownConnection();
            c->joinReadThreadWithin(CClientPrivate::kJoinLimitMs);
        } else {
            c->reapReadThread();
        }
    }
    std::lock_guard<CMutex> lock(m_connectionsMutex);
    std::erase_if(m_connections, [](const std::weak_ptr<CClientPrivate>& weak) {
        const std::shared_ptr<CClientPrivate> c = weak.lock();
        return !c || !c->hasReadThread();
    });
}

size_t CServerPrivate::numConnectionThreads() const
{
    std::lock_guard<CMutex> lock(m_connectionsMutex);
    size_t n = 0;
    for (const std::weak_ptr<CClientPrivate>& weak : m_connections) {
        if (const std::shared_ptr<CClientPrivate> c = weak.lock())
            n += c->hasReadThread() ? 1 : 0;
    }
    return n;
}

void CServerPrivate::run()
{
    m_startResult = 0;
    m_started = true;
    m_starting = false;
    bool serving = false;
    while (!m_stopRequest) {
        // With connections to serve, each pass gives their held-back sends a second chance
        // and reaps ended ones, so it comes at least every few tens of milliseconds; with
        // none, only a connecting peer or a wake-up (a stop, a client added) ends the wait,
        // and an idle server wakes nobody.
        // A pause of accepting ends the wait when it is over.
        int waitMs = serving ? kSelectTimeoutMs : -1;
        const int resumeMs = resumeAcceptingWithin();
        if (resumeMs >= 0)
            waitMs = waitMs < 0 ? resumeMs : std::min(waitMs, resumeMs);
        if (waitMs >= 0)
            m_select.select(waitMs);
        else
            m_select.selectUntilReadyOrWoken();
        ++m_passes;
        std::vector<CClient> all;
        {
            std::lock_guard<CMutex> lock(m_clientsMutex);
            all.reserve(m_clients.size());
            for (const auto& entry : m_clients)
                all.push_back(entry.second);
        }
        for (CClient& c : all)
            c.onUpdate(0.f);
        all.clear();
        reapConnections(false);
        {
            std::lock_guard<CMutex> lock(m_clientsMutex);
            serving = !m_clients.empty();
        }
        if (!serving) {
            std::lock_guard<CMutex> lock(m_connectionsMutex);
            serving = !m_connections.empty();
        }
    }
    stopListening();
    m_started = false;
}

int CServerPrivate::socketInit()
{
    if (m_listenSocket->createTcp() != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "Error creating socket for server. error = "
                 << m_listenSocket->lastError() << ", sysError = " << m_listenSocket->lastSysError();
        return ZQ_ERR_FAILED;
    }
    unsigned short port = 0;
    {
        std::lock_guard<CMutex> lock(m_settingsMutex);
        port = m_port;
    }
    if (m_listenSocket->bind(CSocketName(port), true) != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "Error bind server socket with port(" << port
                 << "). error = " << m_listenSocket->lastError() << ", sysError = " << m_listenSocket->lastSysError();
        m_listenSocket->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    if (m_listenSocket->listen(kListenBacklog) != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << "Error start listen socket(server). error = "
                 << m_listenSocket->lastError() << ", sysError = " << m_listenSocket->lastSysError();
        m_listenSocket->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    m_select.addRecvSocket(m_listenSocket);
    return ZQ_OK;
}

int CServerPrivate::startListening()
{
    if (!m_started) {
        const int r = start(true);
        if (r != ZQ_OK && r != ZQ_ERR_STATE)
            return r;
    }
    {
        std::lock_guard<CMutex> lock(m_listeningMutex);
        if (m_listening)
            return ZQ_ERR_STATE;
        const int r = socketInit();
        if (r != ZQ_OK)
            return r; // reported as a failure: nothing listens
        m_listening = true;
        Logger() << QR_LOG_FUNCTION << "Server: listening started";
    }
    m_signalListeningStateChanged.invoke();
    return ZQ_OK;
}

int CServerPrivate::stopListening()
{
    {
        std::lock_guard<CMutex> lock(m_listeningMutex);
        if (!m_listening)
            return ZQ_ERR_STATE;
        m_select.removeRecvSocket(m_listenSocket);
        m_listenSocket->disconnectGraceful(1000);
        m_listening = false;
    }
    removeAllVirtualClients();
    m_signalListeningStateChanged.invoke();
    Logger() << QR_LOG_FUNCTION << "Server: listening stoped";
    return ZQ_OK;
}

void CServerPrivate::acceptSocket(std::shared_ptr<CSocket> s)
{
    if (!s || s != m_listenSocket)
        return;
    CSocketName peer;
    std::shared_ptr<CSocket> accepted = m_listenSocket->accept(peer);
    if (!accepted || !accepted->isOpen()) {
        acceptFailed(errno);
        return;
    }
    acceptSucceeded();
    if (!admitConnection(peer.address())) {
        accepted->disconnectAbortive();
        return;
    }
    // A connection never blocks on a slow peer: a send that cannot go on at once leaves
    // the rest queued, bounded in size and time.
    const bool nonBlocking = CClientPrivate::prepareSocket(*accepted);
    CClient client(q);
    client.d_ptr()->directSend = nonBlocking;
    client.d_ptr()->peerAddress = peer.address();
    client.d_ptr()->acceptOrder = ++m_acceptCount;
    client.setVirtual(true);
    addClient(client);
    client.setSocket(accepted);
    client.start(true);
    std::lock_guard<CMutex> lock(m_connectionsMutex);
    m_connections.push_back(client.d_ptr());
}

void CServerPrivate::acceptFailed(int error)
{
    const bool outOfResources = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
    if (!outOfResources) {
        // The connection went before it was taken (reset, aborted): the next is taken as
        // it comes.
        Logger() << QR_LOG_FUNCTION
                 << ": error accept socket. err = " << m_listenSocket->lastError() << ", sysError = " << error;
        return;
    }
    const uint64_t failures = ++m_failedAccepts;
    m_acceptPauseMs = failures == 1 ? kFirstAcceptPauseMs : std::min(2 * m_acceptPauseMs, kMostAcceptPauseMs);
    if (failures == 1) {
        Logger() << "Server: a connection cannot be accepted,"
                 << (error == EMFILE || error == ENFILE ? "no descriptors are left" : "no memory is left") << "(error"
                 << error << "); accepting pauses, first for" << m_acceptPauseMs << "ms";
    }
    m_acceptPaused = true;
    m_acceptResumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_acceptPauseMs);
    std::lock_guard<CMutex> lock(m_listeningMutex);
    m_select.removeRecvSocket(m_listenSocket);
}

void CServerPrivate::acceptSucceeded()
{
    const uint64_t failures = m_failedAccepts.exchange(0);
    m_acceptPauseMs = 0;
    if (failures > 0)
        Logger() << "Server: accepting again after" << static_cast<unsigned long long>(failures) << "failed accepts";
}

int CServerPrivate::resumeAcceptingWithin()
{
    if (!m_acceptPaused)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_acceptResumeAt - std::chrono::steady_clock::now());
    if (left.count() > 0)
        return static_cast<int>(left.count());
    m_acceptPaused = false;
    // A server that stopped listening meanwhile has nothing to put back.
    std::lock_guard<CMutex> lock(m_listeningMutex);
    if (m_listening)
        m_select.addRecvSocket(m_listenSocket);
    return -1;
}

CServerPrivate::Places CServerPrivate::takenPlaces(const CString& address)
{
    // The connections not logged in yet: those still waiting for their login message hold a
    // place for a pending login and may give way to a newcomer; those whose password waits
    // for its check hold none, and give way only at the connection limit; those whose
    // password is being checked hold one and never give way. All of them count against their
    // address's pending logins (so one address cannot have many passwords checked), and
    // against their network's when it is told which gives way.
    Places places;
    {
        std::lock_guard<CMutex> lock(m_clientsMutex);
        for (const auto& entry : m_clients) {
            if (!entry.second.isVirtualClient())
                continue;
            const std::shared_ptr<CClientPrivate>& c = entry.second.d_ptr();
            if (!c)
                continue;
            // Read before the end is looked at: an ending connection says so before it
            // clears its login, so one that logged in is never counted as a pending login.
            const bool loggedIn = c->authorised;
            // A connection told to end at once, or already ending, is on its way out and
            // holds no place.
            if (c->abortNow || c->ended)
                continue;
            ++places.total;
            places.fromAddress += c->peerAddress == address ? 1 : 0;
            if (loggedIn || c->closing)
                continue;
            const std::string key = c->peerAddress.toStdString();
            ++places.held.byAddress[key];
            ++places.held.byNetwork[CLoginChecks::networkOf(key)];
            const CLoginChecks::Ticket ticket = c->checkTicket;
            if (c->loginWait == CClientPrivate::WaitingForLogin) {
                ++places.pending;
                places.waitingOnes.push_back(c);
            } else if (ticket != 0 && m_loginChecks.waiting(ticket)) {
                places.queuedOnes.push_back(c);
            } else {
                ++places.pending;
            }
        }
    }
    return places;
}

bool CServerPrivate::admitConnection(const CString& address)
{
    // Every connection costs a thread and its buffers: beyond the limit a new one is
    // closed at once. The first refusal is logged, the rest counted until one is taken.
    const int limit = limits().maxConnections;
    const size_t pendingLimit = static_cast<size_t>(CServer::maxPendingLogins(limit));
    Places places = takenPlaces(address);
    const size_t total = places.total;
    const size_t fromAddress = places.fromAddress;
    const size_t pending = places.pending;
    const HeldLogins& held = places.held;
    const auto found = held.byAddress.find(address.toStdString());
    const size_t pendingFromAddress = found == held.byAddress.end() ? 0 : found->second;
    // One address cannot hold the connections that wait for a login, nor take the last
    // place: connections that never log in must not lock out everyone else.
    const bool tooManyPending = pendingFromAddress >= static_cast<size_t>(CServer::kMaxPendingLoginsPerAddress);
    // Pending logins are few overall; one still waiting for its login message gives way to
    // the newcomer, and at the connection limit so may one whose password waits for its
    // check. Connections that logged in, or whose password is being checked, are never
    // closed for one.
    const bool atLimit = total >= static_cast<size_t>(limit);
    const bool full = pending >= pendingLimit || atLimit;
    // The last place, which an address that has a connection may not take, is made by one
    // that gives way as well: connections waiting for their checks must not keep out a
    // client whose earlier connection is still ending.
    const bool wantsLastPlace = total + 1 >= static_cast<size_t>(limit) && fromAddress > 0;
    std::shared_ptr<CClientPrivate> victim;
    if (!tooManyPending && (full || wantsLastPlace)) {
        std::vector<std::shared_ptr<CClientPrivate>> candidates = places.waitingOnes;
        if (atLimit || wantsLastPlace)
            candidates.insert(candidates.end(), places.queuedOnes.begin(), places.queuedOnes.end());
        victim = connectionToGiveWay(candidates, held);
    }
    // A newcomer from an address or network that gave wrong passwords takes no place while
    // those for pending logins are full, unless one from an address that gave as many or
    // more gives way to it: a host that keeps guessing neither fills every place with checks
    // of its passwords nor closes, one by one, the connections of clients halfway through
    // their login.
    const int guesses = refusedLogins(address.toStdString());
    const bool newcomerGivesWay = full && guesses > 0
        && (!victim || guesses > refusedLogins(victim->peerAddress.toStdString()));
    // What refuses the newcomer with `taken` places taken and `ownPlaces` of them from its address.
    // The last place is kept for another address only while it is free: one a connection
    // not logged in gives up is the newcomer's, wherever it comes from.
    const auto refusal = [&](size_t taken, size_t ownPlaces, bool madeRoom) {
        if (taken >= static_cast<size_t>(limit))
            return Refusal::AtLimit;
        const bool lastPlace = !madeRoom && taken + 1 >= static_cast<size_t>(limit) && ownPlaces > 0;
        if (tooManyPending || lastPlace)
            return Refusal::ForAddress;
        return newcomerGivesWay ? Refusal::ForWrongPasswords : Refusal::None;
    };
    // The chosen one gives way unless it has just moved on: its login arrived, or its
    // check's turn came.
    const auto givesWay = [this](const std::shared_ptr<CClientPrivate>& c) {
        if (c->leaveLoginWait(CClientPrivate::ChosenToGiveWay))
            return true;
        const CLoginChecks::Ticket ticket = c->checkTicket;
        return ticket != 0 && m_loginChecks.withdraw(ticket);
    };
    const size_t ownOfVictim = victim && victim->peerAddress == address ? 1 : 0;
    Refusal refused = refusal(total - (victim ? 1 : 0), fromAddress - ownOfVictim, victim != nullptr);
    // Then it keeps its place, and the newcomer is measured without its room.
    if (refused == Refusal::None && victim && !givesWay(victim)) {
        victim.reset();
        refused = refusal(total, fromAddress, false);
    }
    noteAdmission(address, refused, tooManyPending, victim, held);
    if (refused != Refusal::None)
        return false;
    if (victim) {
        noteGaveWay(victim->peerAddress);
        victim->abortNow = true;
        victim->wake.set();
    }
    return true;
}

void CServerPrivate::noteAdmission(const CString& address, Refusal refused, bool tooManyPending,
                                   const std::shared_ptr<CClientPrivate>& victim, const HeldLogins& held)
{
    if (refused == Refusal::AtLimit) {
        if (m_refusedAtLimit++ == 0)
            Logger() << "Server: the limit of" << limits().maxConnections << "connections is reached; refusing" << address;
        return;
    }
    if (refused == Refusal::ForAddress || refused == Refusal::ForWrongPasswords) {
        if (m_refusedForAddress++ == 0) {
            Logger() << "Server: refusing a connection from" << address
                     << (refused == Refusal::ForWrongPasswords
                             ? "; it gave wrong passwords, and the places for pending logins are full"
                             : tooManyPending ? "; it has as many connections waiting for their login as one address may"
                                              : "; the last place is kept for another address");
        }
        return;
    }
    if (victim && m_gaveWay++ == 0) {
        const auto heldByVictim = held.byAddress.find(victim->peerAddress.toStdString());
        Logger() << "Server: a connection waiting for its login, from" << victim->peerAddress << "(which has"
                 << static_cast<unsigned long long>(heldByVictim == held.byAddress.end() ? 0 : heldByVictim->second)
                 << "pending), gives way to a newcomer from" << address;
    }
    if (m_refusedAtLimit > 1)
        Logger() << "Server:" << m_refusedAtLimit << "connections were refused at the limit of" << limits().maxConnections;
    if (m_refusedForAddress > 1)
        Logger() << "Server:" << m_refusedForAddress << "connections were refused for their address";
    m_refusedAtLimit = 0;
    m_refusedForAddress = 0;
    if (!victim) {
        if (m_gaveWay > 1)
            Logger() << "Server:" << m_gaveWay << "connections waiting for their login gave way to newcomers";
        m_gaveWay = 0;
    }
}

std::shared_ptr<CClientPrivate>
CServerPrivate::connectionToGiveWay(const std::vector<std::shared_ptr<CClientPrivate>>& candidates,
                                    const HeldLogins& held) const
{
    // The network that holds the most pending logins gives one up, and in it the address
    // that holds the most; among equals, the one whose connections gave way or gave wrong
    // passwords most often before (a host that keeps opening connections it never logs in
    // on, or keeps guessing, rather than a client in the middle of its login), and then the
    // oldest connection. Many guessing hosts in a few networks thus never close the one
    // connection of a client in a network of its own.
    const auto count = [](const std::map<std::string, size_t>& table, const std::string& key) {
        const auto it = table.find(key);
        return it == table.end() ? size_t { 0 } : it->second;
    };
    const auto rank = [&](const std::shared_ptr<CClientPrivate>& c) {
        const std::string key = c->peerAddress.toStdString();
        const auto before = m_gaveWayFrom.find(key);
        const uint64_t gaveWay = before == m_gaveWayFrom.end() ? 0 : before->second;
        return std::make_tuple(count(held.byNetwork, CLoginChecks::networkOf(key)), count(held.byAddress, key),
                               gaveWay + static_cast<uint64_t>(refusedLogins(key)),
                               std::numeric_limits<uint64_t>::max() - c->acceptOrder);
    };
    std::shared_ptr<CClientPrivate> chosen;
    for (const std::shared_ptr<CClientPrivate>& c : candidates) {
        if (!chosen || rank(c) > rank(chosen))
            chosen = c;
    }
    return chosen;
}

void CServerPrivate::noteGaveWay(const CString& address)
{
    // Bounded however many addresses a peer uses: a new one pushes out the address that
    // gave way least.
    constexpr size_t kMostTrackedAddresses = 4096;
    const std::string key = address.toStdString();
    if (m_gaveWayFrom.size() >= kMostTrackedAddresses && !m_gaveWayFrom.count(key)) {
        m_gaveWayFrom.erase(std::min_element(m_gaveWayFrom.begin(), m_gaveWayFrom.end(),
                                             [](const auto& x, const auto& y) { return x.second < y.second; }));
    }
    ++m_gaveWayFrom[key];
}

int CServerPrivate::refusedLogins(const std::string& address) const
{
    return m_loginChecks.failures(address);
}

int64_t CServerPrivate::loginBackoffLeftMs(const CString& address)
{
    return m_loginChecks.waitLeftMs(address.toStdString());
}

void CServerPrivate::noteLoginResult(const CString& address, bool accepted)
{
    m_loginChecks.noteResult(address.toStdString(), accepted);
}

int CServerPrivate::addClient(const CClient& client)
{
    std::lock_guard<CMutex> lock(m_clientsMutex);
    for (const auto& entry : m_clients) {
        if (entry.second == client)
            return ZQ_ERR_ARGUMENT;
    }
    uint32_t id = 0;
    if (!m_freeClientIds.empty()) {
        id = m_freeClientIds.front();
        m_freeClientIds.pop_front();
    } else {
        id = m_nextClientId++;
    }
    CClient stored = client;
    stored.setId(id);
    m_clients.emplace(id, stored);
    // A server thread that waits with nothing to serve starts its regular passes.
    m_select.wake();
    return ZQ_OK;
}

int CServerPrivate::removeClientById(uint32_t id)
{
    CClient removed(nullptr);
    {
        std::lock_guard<CMutex> lock(m_clientsMutex);
        const auto it = m_clients.find(id);
        if (it == m_clients.end())
            return ZQ_ERR_ARGUMENT;
        removed = it->second;
        m_clients.erase(it);
        if (std::find(m_freeClientIds.begin(), m_freeClientIds.end(), id) == m_freeClientIds.end())
            m_freeClientIds.push_back(id);
    }
    // `removed` may be the last reference: it goes after the table's mutex is released.
    return ZQ_OK;
}

int CServerPrivate::removeAllVirtualClients()
{
    std::vector<CClient> dropped;
    {
        std::lock_guard<CMutex> lock(m_clientsMutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (it->second.isVirtualClient()) {
                dropped.push_back(it->second);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Links are dropped and the sockets closed outside the table's mutex: a read thread
    // may be looking a connection up in the table while it holds its own link mutex.
    // Each connection is shut first, so that a handler waiting for room to send lets go
    // of the links.
    for (CClient& c : dropped) {
        c.d_ptr()->shutdownConnection();
        c.removeAllBaseNetObjects();
    }
    return ZQ_OK;
}

CClient CServerPrivate::clientById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_clientsMutex);
    const auto it = m_clients.find(id);
    return it == m_clients.end() ? CClient(nullptr) : it->second;
}

std::shared_ptr<CBaseNetObject> CServerPrivate::baseObjectByOrd(int ord) const
{
    std::lock_guard<CMutex> lock(m_baseMutex);
    if (ord < 0 || static_cast<size_t>(ord) >= m_baseObjects.size())
        return {};
    return m_baseObjects[static_cast<size_t>(ord)];
}

std::shared_ptr<CBaseNetObject> CServerPrivate::baseObjectById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(m_baseMutex);
    for (const auto& obj : m_baseObjects) {
        if (obj && obj->netId() == id)
            return obj;
    }
    return {};
}

uint32_t CServerPrivate::numBaseObjects() const
{
    std::lock_guard<CMutex> lock(m_baseMutex);
    return static_cast<uint32_t>(m_baseObjects.size());
}

CString CServerPrivate::name() const
{
    std::lock_guard<CMutex> lock(m_settingsMutex);
    return m_name;
}

CServerPrivate::Limits CServerPrivate::limits() const
{
    std::lock_guard<CMutex> lock(m_settingsMutex);
    return m_limits;
}

size_t CServerPrivate::numVirtualClients() const
{
    std::lock_guard<CMutex> lock(m_clientsMutex);
    size_t n = 0;
    for (const auto& entry : m_clients)
        n += entry.second.isVirtualClient() ? 1 : 0;
    return n;
}

bool CServerPrivate::checkPassword(const CString& candidate) const
{
    CPasswordVerifier verifier;
    {
        std::lock_guard<CMutex> lock(m_settingsMutex);
        verifier = m_passwordVerifier;
    }
    // A server without a password offers nothing: no login is accepted, an empty one least.
    if (!verifier.isSet())
        return false;
    return verifier.check(candidate);
}

// ---------------------------------------------------------------------------------------
// CServer

CServer::CServer()
    : d(std::make_shared<CServerPrivate>(this))
{
}

CServer::~CServer()
{
    // The thread is stopped here, while this object is whole: connections reach the
    // private part through weak references, and a temporary one held by the server
    // thread must not become the last.
    d->stopListening();
    d->stop();
    d.reset();
}

int CServer::setName(const CString& name)
{
    {
        std::lock_guard<CMutex> lock(d->m_settingsMutex);
        d->m_name = name;
    }
    d->m_signalBaseDataChanged.invoke();
    return ZQ_OK;
}

void CServer::setPassword(const CString& password)
{
    // The hashing is slow on purpose: it runs before the lock is taken.
    CPasswordVerifier verifier;
    if (!verifier.setPassword(password)) {
        // Without a random salt no verifier can be made: nothing but an empty password
        // would pass the unset one, so the server refuses every login instead.
        Logger() << QR_LOG_FUNCTION << ": no verifier could be made, logins are refused";
        verifier.refuseEveryPassword();
    }
    setPasswordVerifier(verifier);
}

void CServer::setPasswordVerifier(const CPasswordVerifier& verifier)
{
    {
        std::lock_guard<CMutex> lock(d->m_settingsMutex);
        d->m_passwordVerifier = verifier;
    }
    d->m_signalBaseDataChanged.invoke();
}

CPasswordVerifier CServer::passwordVerifier() const
{
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    return d->m_passwordVerifier;
}

bool CServer::hasPassword() const { return passwordVerifier().isSet(); }

int CServer::setType(const CString& type)
{
    {
        std::lock_guard<CMutex> lock(d->m_settingsMutex);
        d->m_type = type;
    }
    d->m_signalBaseDataChanged.invoke();
    return ZQ_OK;
}

int CServer::setPort(unsigned short port)
{
    {
        std::lock_guard<CMutex> lock(d->m_settingsMutex);
        d->m_port = port;
    }
    d->m_signalBaseDataChanged.invoke();
    return ZQ_OK;
}

CString CServer::name() const { return d->name(); }

CString CServer::type() const
{
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    return d->m_type;
}

unsigned short CServer::port() const
{
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    return d->m_port;
}

CGuid CServer::serverId() const { return d->m_serverId; }

int CServer::setMaxConnections(int count)
{
    if (count < 1)
        return ZQ_ERR_ARGUMENT;
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    d->m_limits.maxConnections = count;
    return ZQ_OK;
}

int CServer::maxConnections() const { return d->limits().maxConnections; }

int CServer::setLoginTimeout(int ms)
{
    if (ms < 1)
        return ZQ_ERR_ARGUMENT;
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    d->m_limits.loginTimeoutMs = ms;
    return ZQ_OK;
}

int CServer::loginTimeout() const { return d->limits().loginTimeoutMs; }

int CServer::setSendTimeout(int ms)
{
    if (ms < 1)
        return ZQ_ERR_ARGUMENT;
    std::lock_guard<CMutex> lock(d->m_settingsMutex);
    d->m_limits.sendTimeoutMs = ms;
    return ZQ_OK;
}

int CServer::sendTimeout() const { return d->limits().sendTimeoutMs; }
bool CServer::checkPassword(const CString& candidate) const { return d->checkPassword(candidate); }

int CServer::start(bool wait) { return d->start(wait); }
int CServer::stop() { return d->stop(); }
bool CServer::started() const { return d->m_started; }
int CServer::startListening() { return d->startListening(); }
int CServer::stopListening() { return d->stopListening(); }

bool CServer::listeningStarted() const
{
    std::lock_guard<CMutex> lock(d->m_listeningMutex);
    return d->m_listening;
}

CSocketSelect& CServer::socketSelect() { return d->m_select; }
void CServer::wakeUp() { d->wakeUp(); }

CClient CServer::createClient()
{
    CClient client(this);
    d->addClient(client);
    return client;
}

int CServer::addClient(const CClient& client) { return d->addClient(client); }
int CServer::removeClientById(uint32_t id) { return d->removeClientById(id); }

int CServer::removeClientByOrd(int ord)
{
    uint32_t id = 0;
    {
        std::lock_guard<CMutex> lock(d->m_clientsMutex);
        if (ord < 0 || static_cast<size_t>(ord) >= d->m_clients.size())
            return ZQ_ERR_ARGUMENT;
        auto it = d->m_clients.begin();
        std::advance(it, ord);
        id = it->first;
    }
    return d->removeClientById(id);
}

int CServer::removeAllClients()
{
    std::map<uint32_t, CClient> old;
    {
        std::lock_guard<CMutex> lock(d->m_clientsMutex);
        old.swap(d->m_clients);
        d->m_freeClientIds.clear();
        d->m_nextClientId = 0;
    }
    // A removed client's connection ends here: dropped only from the table, a pair of
    // linked connections would keep each other, and their read threads, alive. As in
    // removeAllVirtualClients, this happens outside the table's mutex.
    for (auto& entry : old) {
        entry.second.d_ptr()->shutdownConnection();
        entry.second.removeAllBaseNetObjects();
    }
    return ZQ_OK;
}

int CServer::removeAllVirtualClients() { return d->removeAllVirtualClients(); }

size_t CServer::numClients() const
{
    std::lock_guard<CMutex> lock(d->m_clientsMutex);
    return d->m_clients.size();
}

bool CServer::existClient(const CClient& client) const
{
    std::lock_guard<CMutex> lock(d->m_clientsMutex);
    return d->m_clients.count(client.id()) != 0;
}

uint32_t CServer::clientOrdById(uint32_t id) const
{
    std::lock_guard<CMutex> lock(d->m_clientsMutex);
    uint32_t ord = 0;
    for (const auto& entry : d->m_clients) {
        if (entry.first == id)
            return ord;
        ++ord;
    }
    return 0xFFFFFFFFu;
}

CClient CServer::clientById(uint32_t id) const { return d->clientById(id); }

CClient CServer::clientByOrd(int ord) const
{
    std::lock_guard<CMutex> lock(d->m_clientsMutex);
    if (ord < 0 || static_cast<size_t>(ord) >= d->m_clients.size())
        return CClient(nullptr);
    auto it = d->m_clients.begin();
    std::advance(it, ord);
    return it->second;
}

CMutex& CServer::mutexBaseObject() const { return d->m_baseMutex; }

int CServer::addBaseObject(const std::shared_ptr<CBaseNetObject>& obj)
{
    if (!obj)
        return ZQ_ERR_ARGUMENT;
    {
        std::lock_guard<CMutex> lock(d->m_baseMutex);
        obj->setNetId(d->m_nextBaseId++);
        obj->setServer(this);
        d->m_baseObjects.push_back(obj);
    }
    obj->onAddedInServer();
    return ZQ_OK;
}

int CServer::removeAllBaseObjects()
{
    std::lock_guard<CMutex> lock(d->m_baseMutex);
    d->m_baseObjects.clear();
    d->m_nextBaseId = 0;
    return ZQ_OK;
}

uint32_t CServer::numBaseObjects() const { return d->numBaseObjects(); }
std::shared_ptr<CBaseNetObject> CServer::baseObjectByOrd(int ord) const { return d->baseObjectByOrd(ord); }
std::shared_ptr<CBaseNetObject> CServer::baseObjectById(uint32_t id) const { return d->baseObjectById(id); }

CSignal<>& CServer::signal_listeningStateChanged() { return d->m_signalListeningStateChanged; }
CSignal<>& CServer::signal_baseDataChanged() { return d->m_signalBaseDataChanged; }
