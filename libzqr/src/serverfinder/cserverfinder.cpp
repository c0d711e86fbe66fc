#include "serverfinder/cserverfinder.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "socket/csocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

namespace {

// Little-endian fields of a datagram, each checked against the bytes there.
class DatagramReader
{
public:
    DatagramReader(const uint8_t* data, size_t len) : m_data(data), m_len(len) {}
    bool u8(uint8_t& v)
    {
        if (m_len - m_pos < 1)
            return false;
        v = m_data[m_pos++];
        return true;
    }
    bool u16(uint16_t& v)
    {
        if (m_len - m_pos < 2)
            return false;
        v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (m_len - m_pos < 4)
            return false;
        v = static_cast<uint32_t>(m_data[m_pos]) | (static_cast<uint32_t>(m_data[m_pos + 1]) << 8)
            | (static_cast<uint32_t>(m_data[m_pos + 2]) << 16) | (static_cast<uint32_t>(m_data[m_pos + 3]) << 24);
        m_pos += 4;
        return true;
    }
    bool text(CString& v)
    {
        uint32_t n = 0;
        if (!u32(n) || n > m_len - m_pos)
            return false;
        v = n ? CString(reinterpret_cast<const char*>(m_data + m_pos), static_cast<int>(n)) : CString();
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_len;
    size_t m_pos = 0;
};

unsigned short boundPortOf(const CSocket& s)
{
    sockaddr_in addr {};
    socklen_t len = sizeof(addr);
    if (::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

} // namespace

CServerFinder::CServerFinder(unsigned short port, unsigned short sendPort)
    : m_socket(std::make_shared<CSocket>()), m_port(port), m_sendPort(sendPort ? sendPort : port)
{
    m_select.addRecvSocket(m_socket);
    m_select.addSendSocket(m_socket);
    m_recvSlot = m_select.signal_canRecvFromSocket().connect(this, &CServerFinder::readyForRecv);
}

CServerFinder::~CServerFinder()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_recvSlot.disconnect();
}

int CServerFinder::start()
{
    return ZQ_OK;
}

bool CServerFinder::started() const
{
    return m_threadRunning && !m_initialising;
}

int CServerFinder::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return ZQ_OK;
}

void CServerFinder::setServerName(const CString& name)
{
    std::lock_guard lock(m_queueMutex);
    m_serverName = name;
}

CString CServerFinder::serverName() const
{
    std::lock_guard lock(m_queueMutex);
    return m_serverName;
}

void CServerFinder::setServerPort(unsigned short port)
{
    std::lock_guard lock(m_queueMutex);
    m_serverPort = port;
}

unsigned short CServerFinder::serverPort() const
{
    std::lock_guard lock(m_queueMutex);
    return m_serverPort;
}

void CServerFinder::setServerType(const CString& type)
{
    std::lock_guard lock(m_queueMutex);
    m_serverType = type;
}

CString CServerFinder::serverType() const
{
    std::lock_guard lock(m_queueMutex);
    return m_serverType;
}

void CServerFinder::find()
{
    sendFindMessage(CSocketName(), createFindRequest());
}

void CServerFinder::serverStartedStateChanged(bool started)
{
    m_serverStarted = started;
    if (started)
        sendAnswer();
    else
        sendAnswerStop();
}

void CServerFinder::sendAnswer()
{
    sendFindMessage(CSocketName(), createFindMessage(false));
}

void CServerFinder::sendAnswerStop()
{
    sendFindMessage(CSocketName(), createFindMessage(true));
}

CByteArray CServerFinder::createFindRequest() const
{
    CNetMsg msg;
    msg.writeUInt32(0);
    msg << m_guid;
    const uint8_t kind = 0;
    msg.write(&kind, 1);
    msg.calcMsgSize();
    return msg.data();
}

CByteArray CServerFinder::createFindMessage(bool stop) const
{
    std::lock_guard lock(m_queueMutex);
    CNetMsg msg;
    msg.writeUInt32(0);
    msg << m_guid;
    const uint8_t kind = 1;
    const uint8_t stopFlag = stop ? 1 : 0;
    msg.write(&kind, 1);
    msg.write(&stopFlag, 1);
    msg << m_serverName;
    const uint8_t port[2] = { static_cast<uint8_t>(m_serverPort & 0xFF), static_cast<uint8_t>(m_serverPort >> 8) };
    msg.write(port, 2);
    msg << m_serverType;
    msg.calcMsgSize();
    return msg.data();
}

void CServerFinder::sendFindMessage(const CSocketName& to, const CByteArray& data)
{
    const CByteArray datagram = data.isEmpty() ? createFindMessage(false) : data;
    std::vector<tagFindTask> tasks;
    if (to == CSocketName()) {
        std::vector<CString> ips;
        CSocketName::enumIps(ips);
        for (const CString& ip : ips) {
            const CString broadcast = CSocketName::ipToBroadcast(ip);
            if (!broadcast.isEmpty())
                tasks.push_back({ broadcast, datagram });
        }
    } else {
        tasks.push_back({ to.address(), datagram });
    }
    std::lock_guard lock(m_queueMutex);
    for (tagFindTask& task : tasks) {
        if (m_queue.size() >= kMaxQueuedTasks) {
            Logger() << "Server finder: send queue full, dropping the datagram for" << m_queue.front().address;
            m_queue.erase(m_queue.begin());
        }
        m_queue.push_back(std::move(task));
    }
}

std::vector<CServerFinder::tagFindTask> CServerFinder::queuedTasks() const
{
    std::lock_guard lock(m_queueMutex);
    return m_queue;
}

int CServerFinder::initFindSocket()
{
    int r = m_socket->createUdp(0);
    if (r != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error creating socket(find)( sysError =" << m_socket->lastSysError() << ")";
        return ZQ_ERR_FAILED;
    }
    r = m_socket->bind(CSocketName(CString(), m_port), true);
    if (r != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error socket bind( sysError =" << m_socket->lastSysError() << ")";
        m_socket->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    r = m_socket->setEnableBroadcast();
    if (r != ZQ_OK) {
        Logger() << QR_LOG_FUNCTION << ": error enable send broadcast messsages( sysError =" << m_socket->lastSysError()
                 << ")";
        m_socket->disconnectAbortive();
        return ZQ_ERR_FAILED;
    }
    m_boundPort = boundPortOf(*m_socket);
    return ZQ_OK;
}

void CServerFinder::workThread()
{
    // The initialising flag goes up before the running flag, so started() never sees a
    // running thread whose socket is not bound yet.
    m_initialising = true;
    m_threadRunning = true;
    m_setupResult = initFindSocket();
    if (m_setupResult != ZQ_OK) {
        m_threadRunning = false;
        m_initialising = false;
        return;
    }
    m_initialising = false;
    const unsigned short sendPort = m_sendPort ? m_sendPort : m_boundPort.load();
    for (;;) {
        m_select.select(100);
        if (m_socket->canWrite()) {
            std::lock_guard lock(m_queueMutex);
            if (!m_queue.empty()) {
                const tagFindTask task = m_queue.front();
                m_queue.erase(m_queue.begin());
                // A failed send drops its task.
                m_socket->sendTo(task.data, CSocketName(task.address, sendPort));
            }
        }
        // With the stop flag set, what is queued still goes out before the thread ends.
        bool empty = false;
        {
            std::lock_guard lock(m_queueMutex);
            empty = m_queue.empty();
        }
        if (m_stop && empty)
            break;
    }
    m_socket->disconnectGraceful(1000);
    m_threadRunning = false;
    m_initialising = false;
}

bool CServerFinder::parseDatagram(const void* data, size_t len, tagFinderDatagram& out)
{
    out = tagFinderDatagram();
    if (!data)
        return false;
    DatagramReader r(static_cast<const uint8_t*>(data), len);
    if (!r.u32(out.size) || out.size != len)
        return false;
    if (!r.text(out.guid) || !r.u8(out.kind))
        return false;
    if (out.kind == 0)
        return true;
    return r.u8(out.stop) && r.text(out.name) && r.u16(out.port) && r.text(out.type);
}

void CServerFinder::readyForRecv(std::shared_ptr<CSocket> socket)
{
    if (socket != m_socket)
        return;
    CByteArray buffer;
    buffer.setSize(kMaxDatagram);
    CSocketName from;
    const int n = m_socket->recvFrom(buffer, from);
    if (n < 1 || m_stop)
        return;
    CNetMsg msg(CByteArray(buffer.getData(), static_cast<size_t>(n)));
    tagFinderDatagram head;
    DatagramReader r(static_cast<const uint8_t*>(buffer.getData()), static_cast<size_t>(n));
    if (!r.u32(head.size) || head.size != static_cast<uint32_t>(n))
        return;
    if (!r.text(head.guid) || !r.u8(head.kind))
        return;
    if (CGuid(head.guid) == m_guid)
        return;
    if (head.kind != 0) {
        parseAnswer(msg, from);
        return;
    }
    if (m_serverStarted)
        sendFindMessage(from, CByteArray());
}

void CServerFinder::parseAnswer(CNetMsg& message, const CSocketName& from)
{
    tagFinderDatagram datagram;
    if (!parseDatagram(message.getData(), message.getSize(), datagram)) {
        Logger() << "Server finder: malformed answer from" << from.address() << "dropped";
        return;
    }
    if (CGuid(datagram.guid) == m_guid || datagram.kind == 0)
        return;
    tagServerInfo info;
    info.address = from.address();
    info.name = datagram.name;
    info.port = datagram.port;
    info.type = datagram.type;
    if (datagram.stop != 0)
        m_signalServerStopped.invoke(info);
    else
        m_signalFoundNewServer.invoke(info);
}
