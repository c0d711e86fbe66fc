#include "server/cclient_p.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "server/cserver.h"
#include "server/cserver_p.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
const char* const kFile = "src/server/cclient_p";
// Receives per wake-up before the read thread looks at its stop request and deadlines
// again, so a peer that floods cannot keep it from them.
constexpr int kReadsPerWake = 16;

// The messages of the login exchange, each accepted once before the login.
enum LoginStep : unsigned int
{
    SeenTestConnect = 1,
    SeenClientInfo = 2,
};

bool sameThread(const std::thread& t)
{
    return t.get_id() == std::this_thread::get_id();
}

// Read threads whose connection went on the thread itself, which cannot join itself. They
// are at their end; a stopping server joins them, so none outlives the objects it may
// still touch on its way out, and what is left at exit is joined then.
struct EndedReadThreads
{
    std::mutex mutex;
    std::vector<std::thread> threads;

    ~EndedReadThreads() { joinAll(); }
    void add(std::thread&& t)
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::move(t));
    }
    void joinAll()
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended.swap(threads);
        }
        for (std::thread& t : ended) {
            if (sameThread(t))
                add(std::move(t));
            else if (t.joinable())
                t.join();
        }
    }
};

EndedReadThreads& endedReadThreads()
{
    static EndedReadThreads threads;
    return threads;
}

// Which end may send a message type: true for requests (the connecting end sends them),
// false for answers. Object messages go both ways.
bool isRequest(uint32_t type)
{
    return type == CClient::MsgTestConnect || type == CClient::MsgClientInfo || type == CClient::MsgEnumBaseObjects
        || type == CClient::MsgLinkBaseObject;
}

bool isAnswer(uint32_t type)
{
    return type == CClient::MsgTestConnectAnswer || type == CClient::MsgClientInfoAnswer
        || type == CClient::MsgBaseObjectInfo || type == CClient::MsgBaseObjectLinked;
}

CString typeText(const char* what, uint32_t type)
{
    return CString(what) + " " + CString(static_cast<unsigned long long>(type));
}
} // namespace

CClientPrivate::CClientPrivate(CServer* server)
    : serverPtr(server)
    , sock(std::make_shared<CSocket>())
{
    if (server)
        serverWeak = server->d_ptr();
    // Only the send side of the buffer is used: the read thread receives straight into
    // the message cutter.
    buffer.init(kSendBufferSize, 0, 0);
    buffer.setSocket(sock);
    cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
}

CClientPrivate::~CClientPrivate()
{
    if (started || readThread.joinable()) {
        // The buffer is closed first: a handler waiting for room in it lets go of the
        // links at once.
        stopRequest = true;
        buffer.abort();
        wake.set();
        removeAllBaseNetObjects();
        joinReadThread();
    }
    dropLoginCheck();
    {
        std::lock_guard<CMutex> lock(linkMutex);
        links.clear();
    }
    {
        std::lock_guard<CMutex> lock(infoMutex);
        infos.clear();
    }
    buffer.close();
}

bool CClientPrivate::prepareSocket(CSocket& s)
{
    // Small requests and answers go out at once instead of waiting for an ACK.
    const int one = 1;
    ::setsockopt(s.handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s.setNonBlocking(true) == ZQ_OK;
}

std::shared_ptr<CServerPrivate> CClientPrivate::serverPrivate() const { return serverWeak.lock(); }

CServer* CClientPrivate::server() const { return serverWeak.expired() ? nullptr : serverPtr; }

void CClientPrivate::setSocket(const std::shared_ptr<CSocket>& s)
{
    {
        std::lock_guard<CMutex> lock(socketMutex);
        sock = s;
    }
    buffer.setSocket(s);
    buffer.setWriteThrough(directSend);
    shutDown = false;
    closing = false;
    abortNow = false;
    ended = false;
    loginWait = WaitingForLogin;
    wake.set();
}

std::shared_ptr<CSocket> CClientPrivate::socket() const
{
    std::lock_guard<CMutex> lock(socketMutex);
    return sock;
}

void CClientPrivate::setVirtual(bool on)
{
    isVirtual = on;
    // A serving end takes only small messages until the peer's password was accepted.
    if (on && !authorised)
        cutter.setMaxMessageSize(kMaxMessageBeforeAuthorisation);
}

void CClientPrivate::joinReadThread()
{
    std::lock_guard<CMutex> lock(threadMutex);
    if (!readThread.joinable())
        return;
    // The last reference may go on the read thread itself; it cannot join itself.
    if (sameThread(readThread))
        endedReadThreads().add(std::move(readThread));
    else
        readThread.join();
}

void CClientPrivate::joinEndedReadThreads()
{
    endedReadThreads().joinAll();
}

bool CClientPrivate::joinReadThreadWithin(int ms)
{
    {
        std::lock_guard<CMutex> lock(threadMutex);
        if (!readThread.joinable() || sameThread(readThread))
            return !readThread.joinable();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The thread's waits are bounded and it was woken: it clears `started` just before it
    // returns, so the join below does not wait for anything outside.
    while (readThreadRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Logger() << "Replication connection" << id.load() << ": the read thread did not end within" << ms << "ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    joinReadThread();
    return true;
}

bool CClientPrivate::reapReadThread()
{
    if (readThreadRunning())
        return false;
    joinReadThread();
    return true;
}

bool CClientPrivate::hasReadThread()
{
    std::lock_guard<CMutex> lock(threadMutex);
    return readThread.joinable();
}

int CClientPrivate::start(bool wait)
{
    if (started || starting)
        return ZQ_ERR_STATE;
    // An earlier thread is asked to stop already; it is joined before the request is
    // cleared, or it would not end.
    joinReadThread();
    CServerPrivate::Limits limits;
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate())
        limits = srv->limits();
    loginTimeoutMs = limits.loginTimeoutMs;
    sendTimeoutMs = limits.sendTimeoutMs;
    buffer.setSendTimeout(limits.sendTimeoutMs);
    stopRequest = false;
    starting = true;
    const auto loginDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.loginTimeoutMs);
    std::shared_ptr<CLiveReadThreads> live;
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate())
        live = srv->m_liveReadThreads;
    if (live)
        live->enter();
    {
        std::lock_guard<CMutex> lock(threadMutex);
        readThread = std::thread(readLoop, weak_from_this(), wake, loginDeadline, live);
    }
    if (wait) {
        while (starting)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return ZQ_OK;
}

void CClientPrivate::readLoop(std::weak_ptr<CClientPrivate> weak, CEvent wakeEvent,
                              std::chrono::steady_clock::time_point loginDeadline, std::shared_ptr<CLiveReadThreads> live)
{
    // Left last, after everything below (the connection's end included) is done.
    struct Leave
    {
        std::shared_ptr<CLiveReadThreads> live;
        ~Leave()
        {
            if (live)
                live->leave();
        }
    } leave{std::move(live)};
    // A check of the peer's password that waits for its turn, or has it, ends with the
    // thread, whichever way the thread ends: its place passes on.
    struct DropCheck
    {
        std::weak_ptr<CClientPrivate> weak;
        ~DropCheck()
        {
            if (const std::shared_ptr<CClientPrivate> self = weak.lock()) {
                self->dropLoginCheck();
                self->candidatePassword = CString();
            }
        }
    } dropCheck{weak};
    {
        const std::shared_ptr<CClientPrivate> self = weak.lock();
        if (!self)
            return;
        self->started = true;
        self->starting = false;
        if (!self->isVirtual)
            self->sendSimple(CClient::MsgTestConnect, 0, 0);
        if (self->stopRequest) {
            self->started = false;
            return;
        }
    }
    const int wakeFd = wakeEvent.descriptor();
    // The thread holds the connection only while it handles something, so dropping the
    // last handle elsewhere ends the connection (the destructor wakes and joins it).
    for (;;) {
        pollfd fds[2] = { { -1, 0, 0 }, { wakeFd, POLLIN, 0 } };
        int waitMs = -1;
        // Held across the wait: the descriptor stays open even if the socket is replaced.
        std::shared_ptr<CSocket> s;
        {
            const std::shared_ptr<CClientPrivate> self = weak.lock();
            if (!self)
                return;
            if (self->stopRequest) {
                self->started = false;
                return;
            }
            // Before the look below, so that a refusal's close is seen in this pass.
            self->runLoginCheck();
            // One look at the socket and the queued bytes serves the whole pass: a sender
            // that queues bytes after it wakes this wait.
            s = self->socket();
            const uint32_t waiting = self->buffer.sendDataSize();
            if (self->mustEnd(loginDeadline, s, waiting, waitMs)) {
                self->endConnection();
                self->started = false;
                return;
            }
            if (s && s->isOpen() && !self->shutDown) {
                fds[0].fd = s->handle();
                // While the password waits for its check, what the peer sends after it
                // stays in the socket: it is handled once the verdict is known, as if the
                // check had been made at once. A peer that hangs up is still seen.
                fds[0].events = static_cast<short>(self->checkTicket != 0 ? 0 : POLLIN);
                if (waiting > 0)
                    fds[0].events |= POLLOUT;
            }
        }
        ::poll(fds, 2, waitMs);
        if (fds[1].revents)
            wakeEvent.reset();
        const std::shared_ptr<CClientPrivate> self = weak.lock();
        if (!self)
            return;
        if (self->stopRequest) {
            self->started = false;
            return;
        }
        if (fds[0].revents & POLLOUT)
            self->buffer.sendDirectly();
        // A peer gone while its password waits for its check: nobody is left to answer.
        if ((fds[0].revents & (POLLHUP | POLLERR)) && self->checkTicket != 0) {
            self->endConnection();
            self->started = false;
            return;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!self->readSocket(fds[0].fd)) {
                self->endConnection();
                self->started = false;
                return;
            }
        }
    }
}

bool CClientPrivate::readSocket(int fd)
{
    for (int i = 0; i < kReadsPerWake; ++i) {
        // Nothing more is taken while a password waits for its check.
        if (stopRequest || abortNow || checkTicket != 0)
            return true;
        const size_t want = cutter.wantedBytes(kRecvChunk, kMaxRecvChunk);
        unsigned char* space = cutter.appendSpace(want);
        unsigned char scratch[4096];
        // A stream found malformed takes no more bytes; they are read and dropped until
        // the connection ends.
        const size_t room = space ? want : sizeof(scratch);
        const ssize_t r = ::recv(fd, space ? space : scratch, room, MSG_DONTWAIT);
        if (r == 0)
            return false;
        if (r < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (space) {
            cutter.commit(static_cast<size_t>(r));
            unpackData(CByteArray());
        }
        if (static_cast<size_t>(r) < room)
            return true; // the socket is empty for now
    }
    return true;
}

bool CClientPrivate::mustEnd(std::chrono::steady_clock::time_point loginDeadline, const std::shared_ptr<CSocket>& s,
                             uint32_t waiting, int& waitMs)
{
    waitMs = -1;
    if (abortNow)
        return true;
    const bool open = s && s->isOpen();
    if (closing && open && !shutDown && waiting == 0) {
        // Everything queued has gone out: the peer gets the end of the stream behind it.
        shutDown = true;
        buffer.shutdownSocket();
        return true;
    }
    if (!open)
        return false;
    const int sendLimit = sendTimeoutMs;
    if (sendLimit > 0 && waiting > 0) {
        const int64_t stalled = buffer.sendStalledMs();
        if (stalled >= sendLimit) {
            fault(CString("the peer read nothing for ") + CString(static_cast<long long>(stalled)) + " ms", true);
            return true;
        }
        waitMs = static_cast<int>(sendLimit - stalled);
    }
    if (!authorised && !closing && loginTimeoutMs > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            fault(CString("no login within ") + CString(static_cast<long long>(loginTimeoutMs.load())) + " ms", true);
            return true;
        }
        waitMs = waitMs < 0 ? static_cast<int>(left) : std::min(waitMs, static_cast<int>(left));
    }
    return false;
}

void CClientPrivate::endConnection()
{
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    ended = true;
    connected = false;
    authorised = false;
    stopRequest = true;
    shutDown = true;
    dropLoginCheck();
    buffer.close();
    removeAllBaseNetObjects();
    logFaults();
    // The buffers go at once, not when the last handle does.
    buffer.discard();
    cutter.reset();
    const uint32_t myId = id;
    signalClientDisconnected.invoke(myId);
    if (isVirtual && srv)
        srv->removeClientById(myId);
}

int CClientPrivate::stop()
{
    const bool wasStarted = started;
    if (wasStarted)
        removeAllBaseNetObjects();
    // A thread that is still finishing after the peer closed is joined as well, so that
    // no handler or signal of this connection runs once stop() has returned.
    stopRequest = true;
    wake.set();
    joinReadThread();
    return wasStarted ? ZQ_OK : ZQ_ERR_STATE;
}

int CClientPrivate::connect(const CSocketName& name)
{
    if (isVirtual)
        return ZQ_ERR_STATE;
    std::shared_ptr<CSocket> s = socket();
    if (s->isOpen())
        return ZQ_ERR_PRECONDITION;
    if (connected)
        return ZQ_ERR_STATE;
    if (s->createTcp() != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error creating socket";
        return ZQ_ERR_FAILED;
    }
    if (s->connect(name, -1) != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error connecting to server. error = "
                 << s->lastError() << ", sysError = " << s->lastSysError();
        s->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    directSend = prepareSocket(*s);
    // A read thread that the peer's close ended is finished before anything is reset.
    if (readThread.joinable()) {
        stopRequest = true;
        wake.set();
        joinReadThread();
    }
    // A new connection starts from a clean stream: nothing half-cut from an earlier one,
    // and small messages only until the serving end accepted the password.
    cutter.reset();
    cutter.setMaxMessageSize(kMaxMessageBeforeAuthorisation);
    loginSeen = 0;
    authorised = false;
    connected = true;
    setSocket(s);
    if (!started)
        start(true);
    return ZQ_OK;
}

int CClientPrivate::disconnect()
{
    if (!connected)
        return ZQ_ERR_STATE;
    const std::shared_ptr<CSocket> s = socket();
    // The buffer is closed first, so a handler waiting for room in it lets go at once;
    // from then on no sender writes to the socket.
    stopRequest = true;
    buffer.abort();
    wake.set();
    removeAllBaseNetObjects();
    joinReadThread();
    buffer.shutdownSocket();
    s->disconnectGraceful(1000);
    buffer.discard();
    logFaults();
    connected = false;
    authorised = false;
    return ZQ_OK;
}

void CClientPrivate::sendNetMsg(CNetMsg& msg) const
{
    if (msg.getSize() < NETMSG_HEADER_SIZE) {
        triggerAssertion("msg.getSize() >= sizeof(NETMSGHDR)", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return;
    }
    // The buffer refuses a message without an open socket: nothing would ever take the
    // bytes out again. It also says whether bytes wait, so a message that went out whole
    // costs no further lock.
    if (shutDown || abortNow)
        return;
    size_t waiting = 0;
    const int r = buffer.sendNetMsg(msg, sendSequence, &waiting);
    if (r == ZQ_ERR_TIMEOUT) {
        // The peer has read nothing for the whole time limit while the buffer was full.
        fault(CString("the peer stopped reading"), true);
        abortNow = true;
        wake.set();
        return;
    }
    if (r < 0 || waiting == 0)
        return;
    // The socket took less than the message (the buffer wrote through, with whatever
    // waited before it, in one call): the read thread sends the rest, gathered with what
    // follows, as soon as the socket can take it.
    wake.set();
}

void CClientPrivate::sendSimple(uint32_t type, int count, uint32_t value) const
{
    CNetMsg msg;
    msg.createHeader(type);
    if (count > 0)
        msg.writeUInt32(value);
    sendNetMsg(msg);
}

void CClientPrivate::onUpdate()
{
    // The read thread sends whatever a full socket held back; this is a second chance on
    // the server thread's pass.
    if (!shutDown && buffer.sendDataSize() > 0)
        buffer.sendDirectly();
}

void CClientPrivate::fault(const CString& what, bool close) const
{
    bool logNow = false;
    {
        std::lock_guard<CMutex> lock(faultMutex);
        ++faultCount;
        if (faultCount == 1)
            firstFault = what;
        if (close && closeReason.isEmpty())
            closeReason = what;
        else if (!close && closeReason.isEmpty() && !faultLogged)
            logNow = faultLogged = true;
    }
    if (logNow)
        Logger() << "Replication connection" << id.load() << ":" << what;
    if (close && !closing.exchange(true))
        wake.set();
}

void CClientPrivate::logFaults()
{
    CString reason, first;
    uint64_t count = 0;
    bool logged = false;
    {
        std::lock_guard<CMutex> lock(faultMutex);
        reason = closeReason;
        first = firstFault;
        count = faultCount;
        logged = faultLogged;
        faultCount = 0;
        faultLogged = false;
        firstFault.clear();
        closeReason.clear();
    }
    // One line for all of a connection's faults, whatever their number.
    if (!reason.isEmpty())
        Logger() << "Replication connection" << id.load() << ":" << reason << "- connection closed;" << count
                 << "refused messages";
    else if (count > (logged ? 1u : 0u))
        Logger() << "Replication connection" << id.load() << ":" << count << "refused messages, the first:" << first;
}

void CClientPrivate::shutdownConnection()
{
    shutDown = true;
    stopRequest = true;
    buffer.abort();
    // Wakes a read thread out of its wait and a peer out of its read; the descriptor is
    // closed only once the read thread no longer uses it.
    buffer.shutdownSocket();
    wake.set();
    joinReadThreadWithin(kJoinLimitMs);
    dropLoginCheck();
    buffer.close();
    connected = false;
    started = false;
    logFaults();
}

void CClientPrivate::addBaseNetObjectInfo(const tagBaseNetObjectInfo& info)
{
    if (info.id == 0xFFFFFFFFu)
        return;
    std::lock_guard<CMutex> lock(infoMutex);
    for (const tagBaseNetObjectInfo& known : infos) {
        if (known.id == info.id)
            return;
    }
    if (infos.size() >= kMaxBaseObjectInfos) {
        fault(CString("too many base objects announced"), false);
        return;
    }
    infos.push_back(info);
    signalAddedInfo.invoke(id.load(), info.id);
}

void CClientPrivate::removeBaseObjectInfoByOrd(int ord)
{
    std::lock_guard<CMutex> lock(infoMutex);
    if (ord < 0 || static_cast<size_t>(ord) >= infos.size())
        return;
    const uint32_t removed = infos[static_cast<size_t>(ord)].id;
    infos.erase(infos.begin() + ord);
    signalRemovedInfo.invoke(id.load(), removed);
}

void CClientPrivate::linkToBaseNetObject(uint32_t baseId, const std::shared_ptr<CBaseNetObject>& obj)
{
    if (baseId == 0xFFFFFFFFu || !obj)
        return;
    std::lock_guard<CMutex> lock(linkMutex);
    const auto it = links.find(baseId);
    if (it != links.end()) {
        if (it->second != obj)
            triggerAssertion("obj == baseNetObjectById(id)",
                             QR_ASSERT_FUNCTION,
                             kFile, __LINE__);
        return;
    }
    links.emplace(baseId, obj);
    if (isVirtual) {
        triggerAssertion("false",
                         QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return;
    }
    obj->setNetId(baseId);
    sendSimple(CClient::MsgLinkBaseObject, 1, baseId);
}

void CClientPrivate::removeAllBaseNetObjects()
{
    std::lock_guard<CMutex> lock(linkMutex);
    const uint32_t myId = id;
    for (const auto& entry : links) {
        if (entry.second)
            entry.second->removeClientById(myId);
    }
    links.clear();
}

CClient CClientPrivate::selfInServer(const std::shared_ptr<CServerPrivate>& srv) const
{
    return srv ? srv->clientById(id) : CClient(nullptr);
}

void CClientPrivate::unpackData(const CByteArray& bytes)
{
    if (!bytes.isEmpty())
        cutter.append(bytes);
    // Messages after a password that waits for its check wait with it (see runLoginCheck).
    while (checkTicket == 0) {
        CNetMsg msg;
        const CNetMsgCutter::Result r = cutter.next(msg);
        if (r == CNetMsgCutter::NeedMore)
            return;
        if (r == CNetMsgCutter::Malformed) {
            if (!closing)
                fault(CString("malformed message length"), true);
            return;
        }
        // What follows a fault that closes the connection is only counted.
        if (closing) {
            std::lock_guard<CMutex> lock(faultMutex);
            ++faultCount;
            continue;
        }
        handleMessage(msg);
    }
}

bool CClientPrivate::handleMessage(CNetMsg& msg)
{
    const uint32_t type = msg.header().type;
    if (!messageAllowed(type))
        return authorised;
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    switch (type) {
    case CClient::MsgTestConnect:
        answerTestConnect(srv);
        break;
    case CClient::MsgTestConnectAnswer:
        sendLogin(msg);
        break;
    case CClient::MsgClientInfo:
        return srv ? checkLogin(msg, *srv) : true;
    case CClient::MsgClientInfoAnswer:
        takeLoginAnswer(msg);
        break;
    case CClient::MsgEnumBaseObjects:
        if (srv)
            announceBaseObjects(*srv);
        break;
    case CClient::MsgBaseObjectInfo:
        addBaseNetObjectInfo(CBaseNetObject::makeInfoFromNetMsg(msg));
        break;
    case CClient::MsgLinkBaseObject:
    case CClient::MsgBaseObjectLinked:
        linkBaseObject(type, msg.readUInt32(), srv);
        break;
    case CClient::MsgForBaseObject:
        forwardToBaseObject(msg, srv);
        break;
    default:
        break;
    }
    return true;
}

bool CClientPrivate::messageAllowed(uint32_t type)
{
    const bool serving = isVirtual;
    // What each end accepts: the serving end only requests, the connecting end only
    // answers, object messages both. Before the login only the login exchange is served,
    // each of its messages once; anything else there ends the connection.
    const bool known = type >= CClient::MsgTestConnect && type <= CClient::MsgForBaseObject;
    if (!known) {
        fault(typeText(authorised ? "unknown message type" : "unknown message type before login:", type), !authorised);
        return false;
    }
    if ((serving && isAnswer(type)) || (!serving && isRequest(type))) {
        fault(typeText(serving ? "answer on the serving end, type" : "request on the connecting end, type", type),
              !authorised);
        return false;
    }
    if (authorised)
        return true;
    unsigned int step = 0;
    if (type == CClient::MsgTestConnect || type == CClient::MsgTestConnectAnswer)
        step = SeenTestConnect;
    else if (type == CClient::MsgClientInfo || type == CClient::MsgClientInfoAnswer)
        step = SeenClientInfo;
    if (step == 0 || (loginSeen & step)) {
        fault(typeText("message before login, type", type), true);
        return false;
    }
    loginSeen |= step;
    return true;
}

void CClientPrivate::answerTestConnect(const std::shared_ptr<CServerPrivate>& srv) const
{
    CNetMsg answer;
    answer.createHeader(CClient::MsgTestConnectAnswer);
    answer << (srv ? srv->name() : CString());
    sendNetMsg(answer);
}

void CClientPrivate::sendLogin(CNetMsg& msg)
{
    CString name;
    msg >> name;
    CString pass;
    {
        std::lock_guard<CMutex> lock(dataMutex);
        serverName = name;
        pass = password;
    }
    CNetMsg answer;
    answer.createHeader(CClient::MsgClientInfo);
    answer << pass;
    sendNetMsg(answer);
}

bool CClientPrivate::checkLogin(CNetMsg& msg, CServerPrivate& srv)
{
    // From here on the connection no longer waits for its peer: it is not closed for a
    // newcomer while its password is checked. One already chosen for that ends instead.
    if (!leaveLoginWait(LoginArrived))
        return false;
    CString candidate;
    msg >> candidate;
    // An address or network that gave too many wrong passwords waits: its password is not
    // even hashed until the wait is over, so guessing costs the guesser time, not the server.
    bool forNetwork = false;
    const int64_t waitMs = srv.m_loginChecks.waitLeftMs(peerAddress.toStdString(), &forNetwork);
    if (waitMs > 0)
        return answerLogin(false, waitMs, forNetwork);
    // The check waits for its turn among the others; meanwhile this thread goes on watching
    // the connection (its deadline, a peer that leaves) and is woken when the turn comes.
    candidatePassword = candidate;
    CEvent turn = wake;
    checkTicket = srv.m_loginChecks.enqueue(peerAddress.toStdString(), [turn]() mutable { turn.set(); });
    return true;
}

void CClientPrivate::runLoginCheck()
{
    const CLoginChecks::Ticket ticket = checkTicket;
    if (ticket == 0)
        return;
    // A connection on its way out gives its place up unchecked.
    if (abortNow || closing) {
        dropLoginCheck();
        return;
    }
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    if (!srv || !srv->m_loginChecks.mayRun(ticket))
        return;
    // The address or its network may have begun to wait while this check waited for its turn.
    bool forNetwork = false;
    const int64_t waitMs = srv->m_loginChecks.waitLeftMs(peerAddress.toStdString(), &forNetwork);
    const bool ok = waitMs == 0 && srv->checkPassword(candidatePassword);
    if (waitMs == 0)
        srv->noteLoginResult(peerAddress, ok);
    candidatePassword = CString();
    // The place passes on before the answer goes out: sending may wait for a slow peer.
    checkTicket = 0;
    srv->m_loginChecks.finish(ticket);
    answerLogin(ok, waitMs, forNetwork);
    // What came after the password is handled now, logged in or, refused, only counted.
    unpackData(CByteArray());
}

void CClientPrivate::dropLoginCheck()
{
    const CLoginChecks::Ticket ticket = checkTicket.exchange(0);
    if (ticket == 0)
        return;
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate())
        srv->m_loginChecks.finish(ticket);
}

bool CClientPrivate::answerLogin(bool ok, int64_t waitMs, bool forNetwork)
{
    // Logged in before the peer hears so: a connection whose login was accepted is
    // never taken for one still waiting (which may be closed for a newcomer).
    if (ok) {
        authorised = true;
        cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    }
    // A refused connection is closing, and holds no place for a pending login, from the
    // moment its verdict is known; the answer still goes out ahead of the close.
    if (!ok) {
        fault(waitMs == 0 ? CString("password refused")
                          : CString("password not checked: wrong passwords came from ")
                                + (forNetwork ? CString("the network of ") : CString()) + peerAddress
                                + ", which must wait " + CString(static_cast<long long>(waitMs)) + " ms more",
              true);
    }
    CNetMsg answer;
    answer.createHeader(CClient::MsgClientInfoAnswer);
    const unsigned char flag = ok ? 1 : 0;
    answer.write(&flag, 1);
    sendNetMsg(answer);
    return ok;
}

void CClientPrivate::takeLoginAnswer(CNetMsg& msg)
{
    unsigned char flag = 0;
    msg.read(&flag, 1);
    if (!flag) {
        signalAutorizationFailed.invoke();
        return;
    }
    authorised = true;
    cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    signalFinishConnecting.invoke();
    sendSimple(CClient::MsgEnumBaseObjects, 0, 0);
}

void CClientPrivate::announceBaseObjects(const CServerPrivate& srv) const
{
    const uint32_t n = srv.numBaseObjects();
    for (uint32_t i = 0; i < n; ++i) {
        const std::shared_ptr<CBaseNetObject> obj = srv.baseObjectByOrd(static_cast<int>(i));
        if (!obj)
            continue;
        CNetMsg answer;
        answer.createHeader(CClient::MsgBaseObjectInfo);
        obj->makeMsgAboutObject(answer);
        sendNetMsg(answer);
    }
}

void CClientPrivate::linkBaseObject(uint32_t type, uint32_t baseId, const std::shared_ptr<CServerPrivate>& srv)
{
    // Only a connection in the server's table links objects (none without a server).
    const CClient me = selfInServer(srv);
    if (me.id() == 0xFFFFFFFFu)
        return;
    std::lock_guard<CMutex> lock(linkMutex);
    const auto it = links.find(baseId);
    if (type == CClient::MsgBaseObjectLinked) {
        // The peer linked the object this end asked for: it mirrors it from now on.
        if (it != links.end() && it->second)
            it->second->addClient(me);
        return;
    }
    // The peer asks for one of the served objects.
    if (it != links.end())
        return;
    const std::shared_ptr<CBaseNetObject> obj = srv->baseObjectById(baseId);
    if (!obj)
        return;
    links.emplace(baseId, obj);
    sendSimple(CClient::MsgBaseObjectLinked, 1, baseId);
    obj->addClient(me);
}

void CClientPrivate::forwardToBaseObject(CNetMsg& msg, const std::shared_ptr<CServerPrivate>& srv)
{
    const uint32_t baseId = msg.readUInt32();
    CClient sender = selfInServer(srv);
    std::lock_guard<CMutex> lock(linkMutex);
    const auto it = links.find(baseId);
    if (it != links.end() && it->second)
        it->second->onRecvNetMsg(msg, sender);
}
