#include "server/cclient_p.h"

#include "core/logger.h"
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "server/cserver.h"
#include "server/cserver_p.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "socket/csocketselect.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {
const char* const kFile = "src/server/cclient_p";

bool sameThread(const std::thread& t)
{
    return t.get_id() == std::this_thread::get_id();
}
} // namespace

CClientPrivate::CClientPrivate(CServer* server)
    : serverPtr(server)
    , sock(std::make_shared<CSocket>())
{
    if (server)
        serverWeak = server->d_ptr();
    buffer.init(kSendBufferSize, kRingSize, kChunkSize);
    buffer.setSocket(sock);
    cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
}

CClientPrivate::~CClientPrivate()
{
    if (started || readThread.joinable()) {
        removeAllBaseNetObjects();
        stopRequest = true;
        buffer.abort();
        joinReadThread();
    }
    {
        std::lock_guard<CMutex> lock(linkMutex);
        links.clear();
    }
    {
        std::lock_guard<CMutex> lock(infoMutex);
        infos.clear();
    }
    recvSlot.disconnect();
    const std::shared_ptr<CSocket> s = socket();
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate()) {
        srv->m_select.removeRecvSocket(s);
        srv->m_select.removeSendSocket(s);
    }
    if (s)
        s->disconnectAbortive();
}

std::shared_ptr<CServerPrivate> CClientPrivate::serverPrivate() const { return serverWeak.lock(); }

CServer* CClientPrivate::server() const { return serverWeak.expired() ? nullptr : serverPtr; }

void CClientPrivate::setSocket(const std::shared_ptr<CSocket>& s)
{
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    std::shared_ptr<CSocket> old;
    {
        std::lock_guard<CMutex> lock(socketMutex);
        old = sock;
        sock = s;
    }
    if (srv && old) {
        srv->m_select.removeRecvSocket(old);
        srv->m_select.removeSendSocket(old);
    }
    buffer.setSocket(s);
    shutDown = false;
    closing = false;
    if (!s) {
        recvSlot.disconnect();
        return;
    }
    std::weak_ptr<CClientPrivate> weak = weak_from_this();
    recvSlot = s->signal_needRecvData().connect([weak](std::shared_ptr<CSocket> ready) {
        if (const std::shared_ptr<CClientPrivate> self = weak.lock())
            self->needRecvData(ready);
    });
    if (srv) {
        srv->m_select.addRecvSocket(s);
        srv->m_select.addSendSocket(s);
        srv->wakeUp();
    }
}

std::shared_ptr<CSocket> CClientPrivate::socket() const
{
    std::lock_guard<CMutex> lock(socketMutex);
    return sock;
}

void CClientPrivate::joinReadThread()
{
    std::lock_guard<CMutex> lock(threadMutex);
    if (!readThread.joinable())
        return;
    // The last reference may go on the read thread itself; it cannot join itself.
    if (sameThread(readThread))
        readThread.detach();
    else
        readThread.join();
}

int CClientPrivate::start(bool wait)
{
    if (started || starting)
        return ZQ_ERR_STATE;
    // An earlier thread is asked to stop already; it is joined before the request is
    // cleared, or it would not end.
    joinReadThread();
    stopRequest = false;
    drainOnStop = false;
    starting = true;
    {
        std::lock_guard<CMutex> lock(threadMutex);
        readThread = std::thread(readLoop, weak_from_this(), buffer.readEvent());
    }
    if (wait) {
        while (starting)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return ZQ_OK;
}

void CClientPrivate::readLoop(std::weak_ptr<CClientPrivate> weak, CEvent readEvent)
{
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
    // The thread holds the connection only while it handles bytes, so dropping the last
    // handle elsewhere ends the connection (the destructor wakes and joins this thread).
    for (;;) {
        readEvent.wait(-1);
        const std::shared_ptr<CClientPrivate> self = weak.lock();
        if (!self)
            return;
        if (self->stopRequest) {
            // What the peer sent before it closed is still handled (a refusal, say).
            if (self->drainOnStop) {
                const CByteArray rest = self->buffer.read();
                if (!rest.isEmpty())
                    self->unpackData(rest);
            }
            self->started = false;
            return;
        }
        const CByteArray bytes = self->buffer.read();
        if (!bytes.isEmpty())
            self->unpackData(bytes);
    }
}

int CClientPrivate::stop()
{
    if (!started)
        return ZQ_ERR_STATE;
    removeAllBaseNetObjects();
    stopRequest = true;
    buffer.readEvent().set();
    joinReadThread();
    return ZQ_OK;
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
        Logger() << "int CClientPrivate::connect(const CSocketName &)" << ": error creating socket";
        return ZQ_ERR_FAILED;
    }
    if (s->connect(name, -1) != ZQ_OK) {
        Logger() << "int CClientPrivate::connect(const CSocketName &)" << ": error connecting to server. error = "
                 << s->lastError() << ", sysError = " << s->lastSysError();
        s->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    s->setNonBlocking(true);
    // A new connection starts from a clean stream: nothing half-cut from an earlier one.
    cutter.reset();
    cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    authorised = false;
    connected = true;
    setSocket(s);
    // A read thread that the peer's close told to stop is finished before a new one.
    if (stopRequest)
        joinReadThread();
    if (!started)
        start(true);
    return ZQ_OK;
}

int CClientPrivate::disconnect()
{
    if (!connected)
        return ZQ_ERR_STATE;
    const std::shared_ptr<CSocket> s = socket();
    // Out of the select loop first, so the close below is not taken for the peer's.
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate()) {
        srv->m_select.removeRecvSocket(s);
        srv->m_select.removeSendSocket(s);
    }
    if (started) {
        removeAllBaseNetObjects();
        stopRequest = true;
        buffer.readEvent().set();
        joinReadThread();
    }
    s->disconnectGraceful(1000);
    connected = false;
    authorised = false;
    return ZQ_OK;
}

void CClientPrivate::sendNetMsg(CNetMsg& msg) const
{
    if (msg.getSize() < NETMSG_HEADER_SIZE) {
        triggerAssertion("msg.getSize() >= sizeof(NETMSGHDR)", "void CClientPrivate::sendNetMsg(CNetMsg &) const",
                         kFile, __LINE__);
        return;
    }
    const std::shared_ptr<CSocket> s = socket();
    // Without an open socket nothing would ever take the bytes out again.
    if (!s || !s->isOpen() || shutDown)
        return;
    if (buffer.sendNetMsg(msg, sendSequence) < 0)
        return;
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate())
        srv->wakeUp();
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
    const std::shared_ptr<CSocket> s = socket();
    if (!s || !s->isOpen())
        return;
    // The sockets are non-blocking, so a send is tried whenever bytes wait; a full
    // socket takes what it can and the rest waits for the next pass.
    if (buffer.sendDataSize() > 0)
        buffer.sendDirectly();
    if (closing && !shutDown && buffer.sendDataSize() == 0) {
        shutDown = true;
        // The receive handler sees the end of the stream and tears the connection down.
        ::shutdown(s->handle(), SHUT_RDWR);
    }
}

void CClientPrivate::closeAfterAnswer(const char* reason)
{
    if (closing.exchange(true))
        return;
    Logger() << "Replication connection" << id.load() << ":" << reason << "- closing the connection";
    if (const std::shared_ptr<CServerPrivate> srv = serverPrivate())
        srv->wakeUp();
}

void CClientPrivate::shutdownConnection()
{
    shutDown = true;
    buffer.abort();
    if (const std::shared_ptr<CSocket> s = socket()) {
        if (const std::shared_ptr<CServerPrivate> srv = serverPrivate()) {
            srv->m_select.removeRecvSocket(s);
            srv->m_select.removeSendSocket(s);
        }
        s->disconnectAbortive();
    }
    connected = false;
    stopRequest = true;
    buffer.readEvent().set();
}

void CClientPrivate::needRecvData(const std::shared_ptr<CSocket>& s)
{
    if (!s || s != socket())
        return;
    // While the reader is behind, the bytes stay in the socket: waiting here for room in
    // the ring would stop the server thread, which the reader may need to send.
    if (buffer.recvDataSize() + kChunkSize > kRingSize) {
        std::this_thread::yield();
        return;
    }
    if (buffer.recv() == ZQ_OK)
        return;
    const int fd = s->handle();
    if (fd != -1) {
        char probe = 0;
        const ssize_t r = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return; // nothing to read after all; the connection is fine
    }
    peerClosed(s);
}

void CClientPrivate::peerClosed(const std::shared_ptr<CSocket>& s)
{
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    if (srv) {
        srv->m_select.removeRecvSocket(s);
        srv->m_select.removeSendSocket(s);
    }
    connected = false;
    authorised = false;
    // Wake the read thread out of any wait (a full send buffer included) before taking
    // the link mutex it may hold; it is not joined here, since it may be waiting for this
    // very thread. It ends by itself, and whoever drops the connection last joins it.
    drainOnStop = true;
    stopRequest = true;
    buffer.abort();
    buffer.readEvent().set();
    s->disconnectAbortive();
    removeAllBaseNetObjects();
    const uint32_t myId = id;
    signalClientDisconnected.invoke(myId);
    if (isVirtual && srv)
        srv->removeClientById(myId);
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
        Logger() << "Replication connection" << id.load() << ": too many base objects announced, ignored";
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
                             "void CClientPrivate::linkToBaseNetObject(uint32_t, const std::shared_ptr<CBaseNetObject> &)",
                             kFile, __LINE__);
        return;
    }
    links.emplace(baseId, obj);
    if (isVirtual) {
        triggerAssertion("false",
                         "void CClientPrivate::linkToBaseNetObject(uint32_t, const std::shared_ptr<CBaseNetObject> &)",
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

CClient CClientPrivate::selfInServer() const
{
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    return srv ? srv->clientById(id) : CClient(nullptr);
}

void CClientPrivate::unpackData(const CByteArray& bytes)
{
    if (bytes.isEmpty() || closing)
        return;
    cutter.append(bytes);
    for (;;) {
        if (closing)
            return;
        CNetMsg msg;
        const CNetMsgCutter::Result r = cutter.next(msg);
        if (r == CNetMsgCutter::NeedMore)
            return;
        if (r == CNetMsgCutter::Malformed) {
            closeAfterAnswer("malformed message length");
            return;
        }
        if (!handleMessage(msg))
            return;
    }
}

bool CClientPrivate::handleMessage(CNetMsg& msg)
{
    const NETMSGHDR h = msg.header();
    const std::shared_ptr<CServerPrivate> srv = serverPrivate();
    const bool serving = isVirtual;

    // What each end accepts: the serving end only answers requests, and only the test
    // connect and the password until the password was accepted; the connecting end only
    // takes answers.
    switch (h.type) {
    case CClient::MsgTestConnect:
    case CClient::MsgClientInfo:
    case CClient::MsgEnumBaseObjects:
    case CClient::MsgLinkBaseObject:
        if (!serving) {
            Logger() << "Replication connection" << id.load() << ": request type" << h.type
                     << "on the connecting end, ignored";
            return true;
        }
        break;
    case CClient::MsgTestConnectAnswer:
    case CClient::MsgClientInfoAnswer:
    case CClient::MsgBaseObjectInfo:
    case CClient::MsgBaseObjectLinked:
        if (serving) {
            Logger() << "Replication connection" << id.load() << ": answer type" << h.type
                     << "on the serving end, ignored";
            return true;
        }
        break;
    case CClient::MsgForBaseObject:
        break;
    default:
        triggerAssertion_u("unknown message type", "void CClientPrivate::unpackData(const CByteArray &)", kFile,
                           __LINE__);
        return true;
    }
    if (serving && !authorised && h.type != CClient::MsgTestConnect && h.type != CClient::MsgClientInfo) {
        closeAfterAnswer("request before the password was accepted refused");
        return false;
    }

    switch (h.type) {
    case CClient::MsgTestConnect: {
        CNetMsg answer;
        answer.createHeader(CClient::MsgTestConnectAnswer);
        answer << (srv ? srv->name() : CString());
        sendNetMsg(answer);
        break;
    }
    case CClient::MsgTestConnectAnswer: {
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
        break;
    }
    case CClient::MsgClientInfo: {
        if (!srv)
            break;
        CString candidate;
        msg >> candidate;
        const bool ok = srv->checkPassword(candidate);
        CNetMsg answer;
        answer.createHeader(CClient::MsgClientInfoAnswer);
        const unsigned char flag = ok ? 1 : 0;
        answer.write(&flag, 1);
        sendNetMsg(answer);
        if (!ok) {
            closeAfterAnswer("password refused");
            return false;
        }
        authorised = true;
        cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
        break;
    }
    case CClient::MsgClientInfoAnswer: {
        unsigned char flag = 0;
        msg.read(&flag, 1);
        if (flag) {
            authorised = true;
            signalFinishConnecting.invoke();
            sendSimple(CClient::MsgEnumBaseObjects, 0, 0);
        } else {
            signalAutorizationFailed.invoke();
        }
        break;
    }
    case CClient::MsgEnumBaseObjects: {
        if (!srv)
            break;
        const uint32_t n = srv->numBaseObjects();
        for (uint32_t i = 0; i < n; ++i) {
            const std::shared_ptr<CBaseNetObject> obj = srv->baseObjectByOrd(static_cast<int>(i));
            if (!obj)
                continue;
            CNetMsg answer;
            answer.createHeader(CClient::MsgBaseObjectInfo);
            obj->makeMsgAboutObject(answer);
            sendNetMsg(answer);
        }
        break;
    }
    case CClient::MsgBaseObjectInfo:
        addBaseNetObjectInfo(CBaseNetObject::makeInfoFromNetMsg(msg));
        break;
    case CClient::MsgLinkBaseObject: {
        const uint32_t baseId = msg.readUInt32();
        if (!srv)
            break;
        const CClient me = selfInServer();
        if (me.id() == 0xFFFFFFFFu)
            break;
        std::lock_guard<CMutex> lock(linkMutex);
        if (links.count(baseId))
            break;
        const std::shared_ptr<CBaseNetObject> obj = srv->baseObjectById(baseId);
        if (!obj)
            break;
        links.emplace(baseId, obj);
        sendSimple(CClient::MsgBaseObjectLinked, 1, baseId);
        obj->addClient(me);
        break;
    }
    case CClient::MsgBaseObjectLinked: {
        const uint32_t baseId = msg.readUInt32();
        if (!srv)
            break;
        const CClient me = selfInServer();
        if (me.id() == 0xFFFFFFFFu)
            break;
        std::lock_guard<CMutex> lock(linkMutex);
        const auto it = links.find(baseId);
        if (it != links.end() && it->second)
            it->second->addClient(me);
        break;
    }
    case CClient::MsgForBaseObject: {
        const uint32_t baseId = msg.readUInt32();
        CClient sender = selfInServer();
        std::lock_guard<CMutex> lock(linkMutex);
        const auto it = links.find(baseId);
        if (it != links.end() && it->second)
            it->second->onRecvNetMsg(msg, sender);
        break;
    }
    default:
        break;
    }
    return true;
}
