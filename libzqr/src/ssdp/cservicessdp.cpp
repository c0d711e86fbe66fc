#include "ssdp/cservicessdp.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/zqerrors.h"
#include "socket/csocketname.h"
#include "ssdp/cservicessdp_p.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

unsigned short boundPortOf(const CSocket& s)
{
    sockaddr_in addr {};
    socklen_t len = sizeof(addr);
    if (::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool samePacket(const SSDP_PACKET& a, const SSDP_PACKET& b)
{
    return a.ntValue == b.ntValue && a.location == b.location && a.server == b.server && a.usn == b.usn
           && a.sender == b.sender;
}

} // namespace

CServiceSSDP_impl::CServiceSSDP_impl(unsigned short port) : m_port(port) {}

CServiceSSDP_impl::~CServiceSSDP_impl()
{
    stop();
}

int CServiceSSDP_impl::start()
{
    // A thread that still listens ends only when the running flag is cleared; a second
    // start therefore restarts the listener instead of waiting for it forever.
    if (m_thread.joinable()) {
        m_running = false;
        m_wake.set();
        m_thread.join();
    }
    m_wake.reset();
    m_running = true;
    m_starting = true;
    m_thread = std::thread([this] { runThread(); });
    while (m_starting)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_startResult;
}

void CServiceSSDP_impl::stop()
{
    m_running = false;
    m_wake.set();
    if (m_thread.joinable())
        m_thread.join();
}

void CServiceSSDP_impl::runThread()
{
    auto fail = [this](const char* what, int code) {
        Logger() << QR_LOG_FUNCTION << what << m_socket.lastSysError() << ")";
        m_socket.disconnectAbortive();
        m_startResult = code;
        m_starting = false;
    };
    int r = m_socket.createUdp(0);
    if (r != ZQ_OK)
        return fail(": error creating socket( sysError =", r);
    r = m_socket.bind(CSocketName(CString(), m_port), true);
    if (r != ZQ_OK)
        return fail(": error socket bind( sysError =", r);
    r = m_socket.addToSubnet(CSocketName(CString("239.255.255.250"), 0));
    if (r != ZQ_OK)
        return fail(": error adding socket to subnet( sysError =", r);
    // Only a bound: the thread reads once the socket is readable.
    r = m_socket.setRecvTimeout(500);
    if (r != ZQ_OK)
        return fail(": error set recv timeout for socket( sysError =", r);
    m_boundPort = boundPortOf(m_socket);
    m_startResult = 0;
    m_starting = false;

    std::vector<char> buffer(kReceiveSize);
    while (m_running) {
        const int ready = waitForDatagram();
        expireRecords(Clock::now());
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        CSocketName from;
        const int n = m_socket.recvFrom(buffer.data(), buffer.size(), from);
        if (n > 0) {
            parsePacket(buffer.data(), static_cast<size_t>(n), from.address());
            continue;
        }
        if (n == 0)
            continue;
        const int e = m_socket.lastError();
        if (e == ZQ_ERR_WOULD_BLOCK || e == ZQ_ERR_TIMEOUT)
            continue;
        break;
    }
    m_socket.disconnectGraceful(1000);
}

int CServiceSSDP_impl::waitForDatagram()
{
    pollfd fds[2] = { { m_socket.handle(), POLLIN, 0 }, { m_wake.descriptor(), POLLIN, 0 } };
    // Nothing is due until the first record expires; with no record, nothing at all.
    int timeoutMs = -1;
    {
        std::lock_guard lock(m_mutex);
        timeoutMs = msUntilEarliest(m_expiry, kMaxWaitMs);
    }
    // Without a wake descriptor a stop is noticed by looking at the flag now and then.
    if (fds[1].fd < 0)
        timeoutMs = timeoutMs < 0 ? kNoWakeSliceMs : std::min(timeoutMs, kNoWakeSliceMs);
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0) {
        if (errno == EINTR)
            return 0;
        Logger() << QR_LOG_FUNCTION << ": waiting for announcements failed, errno" << errno;
        return -1;
    }
    if (!m_running)
        return 0;
    return (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
}

void CServiceSSDP_impl::expireRecords(Clock::time_point now)
{
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_expiry.begin(); it != m_expiry.end();) {
            if (it->second <= now) {
                m_records.erase(it->first);
                it = m_expiry.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (changed)
        m_event.set();
}

void CServiceSSDP_impl::parsePacket(const char* data, size_t len, const CString& sender)
{
    SsdpNotify notify;
    if (!parseSsdpNotify(data, len, notify))
        return;
    notify.packet.sender = sender;
    const CString nts = notify.nts.toLower();
    SSDP_PACKET& packet = notify.packet;
    if (nts.contains(CString("byebye"))) {
        bool removed = false;
        {
            std::lock_guard lock(m_mutex);
            removed = m_records.erase(packet.usn) > 0;
            m_expiry.erase(packet.usn);
        }
        if (removed)
            m_event.set();
        return;
    }
    if (!nts.contains(CString("alive")))
        return;
    if (packet.usn.trimmed().isEmpty()) {
        Logger() << "SSDP announcement without USN dropped";
        return;
    }
    parseSsdpLocation(packet);
    const Clock::time_point expires = Clock::now() + std::chrono::seconds(notify.maxAge);
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(packet.usn);
        if (found != m_records.end()) {
            // A newer announcement refreshes the record and may move the device.
            if (!samePacket(found->second, packet)) {
                found->second = packet;
                changed = true;
            }
        } else {
            if (m_records.size() >= kMaxRecords) {
                auto soonest = m_expiry.begin();
                for (auto it = m_expiry.begin(); it != m_expiry.end(); ++it)
                    if (it->second < soonest->second)
                        soonest = it;
                Logger() << "SSDP records full; dropping" << soonest->first;
                m_records.erase(soonest->first);
                m_expiry.erase(soonest);
            }
            m_records.emplace(packet.usn, packet);
            changed = true;
        }
        m_expiry[packet.usn] = expires;
    }
    if (changed)
        m_event.set();
}

CServiceSSDP::CServiceSSDP(unsigned short port) : m_impl(std::make_shared<CServiceSSDP_impl>(port)) {}

CServiceSSDP::~CServiceSSDP()
{
    m_impl->stop();
}

int CServiceSSDP::start()
{
    return m_impl->start();
}

void CServiceSSDP::stop()
{
    m_impl->stop();
}

bool CServiceSSDP::isStarted() const
{
    return m_impl->isStarted();
}

unsigned short CServiceSSDP::port() const
{
    return m_impl->m_boundPort;
}

CEvent& CServiceSSDP::event()
{
    return m_impl->m_event;
}

CMutex& CServiceSSDP::mutexPackets()
{
    return m_impl->m_mutex;
}

void CServiceSSDP::lockPackets()
{
    m_impl->m_mutex.lock();
}

void CServiceSSDP::unlockPackets()
{
    m_impl->m_mutex.unlock();
}

const std::map<CString, SSDP_PACKET>& CServiceSSDP::packets() const
{
    return m_impl->m_records;
}
