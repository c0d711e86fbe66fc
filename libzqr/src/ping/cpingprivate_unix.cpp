#include "ping/cpingprivate_unix.h"

#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "socket/csocket.h"
#include "socket/csocketselect.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

CPingPrivate_unix::CPingPrivate_unix()
{
    // Seeded from the system, so two processes do not share one identifier.
    std::random_device device;
    m_identifier = device();
}

CPingPrivate_unix::~CPingPrivate_unix()
{
    m_stopRequested = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<CPingPrivate::CAddress> CPingPrivate_unix::createNewAddress() const
{
    return std::make_shared<CAddressUnix>();
}

void CPingPrivate_unix::fillAddress(std::shared_ptr<CAddress>& entry) const
{
    auto* unixEntry = dynamic_cast<CAddressUnix*>(entry.get());
    if (!unixEntry)
        return;
    unixEntry->m_socketName.setAddress(entry->m_address);
    unixEntry->m_lastSend = Clock::now();
}

void CPingPrivate_unix::start()
{
    if (started())
        return;
    m_stopRequested = false;
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { run(); });
}

void CPingPrivate_unix::stop()
{
    m_stopRequested = true;
    if (m_thread.joinable())
        m_thread.join();
}

uint16_t CPingPrivate_unix::in_cksum(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (i < length) {
        uint16_t word = 0;
        std::memcpy(&word, bytes + i, 1);
        sum += word;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

CByteArray CPingPrivate_unix::buildEchoRequest(uint16_t identifier, int64_t timestamp)
{
    uint8_t packet[kEchoSize] = {};
    packet[0] = 8;
    packet[1] = 0;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier & 0xFF);
    std::memcpy(packet + 8, &timestamp, 8);
    const uint16_t sum = in_cksum(packet, kEchoSize);
    std::memcpy(packet + 2, &sum, 2);
    return CByteArray(packet, kEchoSize);
}

uint32_t CPingPrivate_unix::offsetIcmpHeaderInPacket(const CByteArray& datagram, bool withIpHeader)
{
    const size_t size = datagram.getSize();
    const auto* p = static_cast<const uint8_t*>(datagram.getData());
    if (!withIpHeader)
        return size >= kEchoSize ? 0 : kInvalidOffset;
    if (size < 36 || !p)
        return kInvalidOffset;
    if ((p[0] & 0xF0) != 0x40)
        triggerAssertion("(ipPtr->versionAndHeaderLength & 0xF0) == 0x40",
                         QR_ASSERT_FUNCTION,
                         "src/ping/cpingprivate_unix", 326);
    if (p[9] != 1)
        triggerAssertion("ipPtr->protocol == 1",
                         QR_ASSERT_FUNCTION,
                         "src/ping/cpingprivate_unix", 327);
    const uint32_t offset = static_cast<uint32_t>(p[0] & 0x0F) * 4;
    if (offset < 20 || size < offset + kEchoSize)
        return kInvalidOffset;
    return offset;
}

bool CPingPrivate_unix::readEcho(const CByteArray& datagram, uint32_t offset, tagEchoReply& out)
{
    const size_t size = datagram.getSize();
    if (offset == kInvalidOffset || size < kEchoSize || offset > size - kEchoSize)
        return false;
    const auto* p = static_cast<const uint8_t*>(datagram.getData()) + offset;
    out.type = p[0];
    out.code = p[1];
    std::memcpy(&out.checksum, p + 2, 2);
    out.identifier = static_cast<uint16_t>((p[4] << 8) | p[5]);
    std::memcpy(&out.timestamp, p + 8, 8);
    // The checksum covers everything from the ICMP header to the end, its own field at zero.
    CByteArray copy(p, size - offset);
    std::memset(copy.data() + 2, 0, 2);
    out.computedChecksum = in_cksum(copy.getData(), copy.getSize());
    return true;
}

void CPingPrivate_unix::run()
{
    m_running = true;
    m_socket = std::make_shared<CSocket>();
    // An ICMP datagram socket; the kernel refuses it outside net.ipv4.ping_group_range.
    if (m_socket->createUdp(IPPROTO_ICMP) != ZQ_OK) {
        m_running = false;
        return;
    }
    {
        CSocketSelect select;
        select.addRecvSocket(m_socket);
        select.addSendSocket(m_socket);
        while (!m_stopRequested) {
            {
                std::lock_guard lock(m_mutex);
                const auto now = Clock::now();
                // Copied: a failed one-shot check may be ended while the list is walked.
                const auto entries = m_addresses;
                for (const auto& base : entries) {
                    auto entry = std::dynamic_pointer_cast<CAddressUnix>(base);
                    if (!entry || !entry->m_enabled)
                        continue;
                    const auto elapsed
                        = std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->m_lastSend).count();
                    if (entry->m_period != -1) {
                        if (entry->m_period > elapsed)
                            continue;
                        // An entry that cannot send this pass keeps its due time and sends on a
                        // later pass, so its period always starts with a request that went out.
                        if (!m_socket->canWrite())
                            continue;
                        if (entry->m_waitingAnswer && entry->m_available)
                            changeAvailableAddress(entry, false);
                        entry->m_waitingAnswer = false;
                        sendPingWithData(entry);
                        if (entry->m_waitingAnswer)
                            entry->m_lastSend = Clock::now();
                    } else if (!entry->m_waitingAnswer) {
                        sendPingWithData(entry);
                        if (entry->m_waitingAnswer)
                            entry->m_lastSend = Clock::now();
                    } else if (static_cast<float>(elapsed) > entry->m_timeoutMs) {
                        entry->m_enabled = false;
                        entry->m_event.set();
                    }
                }
            }
            select.select(100);
            if (m_socket->canRecv())
                recvPing();
        }
    }
    m_socket->disconnectAbortive();
    m_running = false;
}

void CPingPrivate_unix::sendPingWithData(const std::shared_ptr<CAddressUnix>& entry)
{
    if (!m_socket->canWrite())
        return;
    const CByteArray request = buildEchoRequest(identifier(), nowNs());
    const int sent = m_socket->sendTo(request, entry->m_socketName);
    if (sent == static_cast<int>(kEchoSize)) {
        entry->m_waitingAnswer = true;
        if (m_socketIdentifier == 0) {
            sockaddr_in local {};
            socklen_t len = sizeof(local);
            if (::getsockname(m_socket->handle(), reinterpret_cast<sockaddr*>(&local), &len) == 0)
                m_socketIdentifier = ntohs(local.sin_port);
        }
        return;
    }
    const int e = m_socket->lastSysError();
    changeAvailableAddress(entry, false);
    Logger() << "error send request to address: " << entry->m_address << ", error = " << std::strerror(e);
    if (entry->m_period == -1) {
        entry->m_enabled = false;
        entry->m_event.set();
    }
}

void CPingPrivate_unix::recvPing()
{
    CByteArray buffer;
    buffer.setSize(1024);
    CSocketName from;
    const int n = m_socket->recvFrom(buffer, from);
    if (n <= 0)
        return;
    const CByteArray datagram(buffer.getData(), static_cast<size_t>(n));
    const CString sender = from.address();
    // An ICMP datagram socket hands over the ICMP message without the IPv4 header.
    const uint32_t offset = offsetIcmpHeaderInPacket(datagram, false);
    tagEchoReply reply;
    if (!readEcho(datagram, offset, reply)) {
        Logger() << QR_LOG_FUNCTION << "error parsing answer. address = " << sender;
        resetWaitAnswerFlag(sender);
        return;
    }
    if (reply.checksum != reply.computedChecksum) {
        Logger() << QR_LOG_FUNCTION << "error calculate checksum. address = " << sender;
        resetWaitAnswerFlag(sender);
        return;
    }
    if (reply.type != 0 || reply.code != 0) {
        resetWaitAnswerFlag(sender);
        return;
    }
    // The kernel puts its own identifier into requests sent over a datagram socket.
    if (reply.identifier != identifier() && reply.identifier != m_socketIdentifier) {
        Logger() << QR_LOG_FUNCTION << "error identefier. address = " << sender;
        resetWaitAnswerFlag(sender);
        return;
    }
    const int64_t now = nowNs();
    std::lock_guard lock(m_mutex);
    for (const auto& base : m_addresses) {
        auto entry = std::dynamic_pointer_cast<CAddressUnix>(base);
        if (!entry || entry->m_address != sender)
            continue;
        entry->m_pingTime = static_cast<double>(now - reply.timestamp);
        entry->m_waitingAnswer = false;
        changeAvailableAddress(entry, true);
        if (entry->m_period == -1) {
            entry->m_enabled = false;
            entry->m_event.set();
        }
    }
}

void CPingPrivate_unix::resetWaitAnswerFlag(const CString& address)
{
    std::lock_guard lock(m_mutex);
    for (const auto& base : m_addresses) {
        auto entry = std::dynamic_pointer_cast<CAddressUnix>(base);
        if (entry && entry->m_address == address)
            entry->m_waitingAnswer = false;
    }
}

void CPingPrivate_unix::changeAvailableAddress(const std::shared_ptr<CAddressUnix>& entry, bool available)
{
    if (entry->m_available == available)
        return;
    entry->m_available = available;
    Logger() << "address " << entry->m_address << "is " << (available ? "available" : "unavailable");
}

bool CPingPrivate_unix::isListed(const std::shared_ptr<CAddressUnix>& entry) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_addresses)
        if (e == entry)
            return true;
    return false;
}

bool CPingPrivate_unix::checkAddressImmediately(const CString& address, int timeoutMs)
{
    std::shared_ptr<CAddressUnix> entry;
    {
        std::lock_guard lock(m_mutex);
        if (isAvailableAddress(address))
            return true;
        // Without a running ping thread nobody would ever end the check.
        if (!started())
            return false;
        std::shared_ptr<CAddress> base = createNewAddress();
        base->m_address = address;
        base->m_period = -1;
        base->m_available = false;
        entry = std::static_pointer_cast<CAddressUnix>(base);
        entry->m_timeoutMs = static_cast<float>(timeoutMs);
        fillAddress(base);
        entry->m_event.reset();
        m_addresses.push_back(base);
    }
    // The thread ends the check within its time-out; the wait also ends when the entry is
    // removed or the thread stops, so no caller waits forever.
    const auto limit = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0) + 2000);
    for (;;) {
        if (entry->m_event.wait(100))
            break;
        if (!isListed(entry) || !started() || Clock::now() > limit)
            break;
    }
    std::lock_guard lock(m_mutex);
    bool available = false;
    for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it) {
        auto e = std::dynamic_pointer_cast<CAddressUnix>(*it);
        if (e && e->m_id == entry->m_id) {
            available = e->m_available;
            m_addresses.erase(it);
            break;
        }
    }
    return available;
}
