#include "io/cnetmsgcutter.h"

#include "core/logger.h"
#include "system/binarydatamanipulation.h"

#include <cstring>

namespace {
// Capacity kept between messages; more is released once the buffer is empty.
constexpr size_t kKeptCapacity = 1u << 20;
}

CNetMsgCutter::CNetMsgCutter() = default;

void CNetMsgCutter::setMaxMessageSize(uint32_t bytes)
{
    m_maxSize = bytes < NETMSG_HEADER_SIZE ? NETMSG_HEADER_SIZE : bytes;
}

uint32_t CNetMsgCutter::maxMessageSize() const
{
    return m_maxSize;
}

void CNetMsgCutter::append(const void* data, size_t len)
{
    if (m_malformed || !data || len == 0)
        return;
    // Drop what has been cut already before growing, so the buffer never holds more
    // than one unfinished message plus the newest bytes.
    if (m_start > 0 && (m_start == m_bytes.size() || m_start >= m_bytes.size() / 2)) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), p, p + len);
}

void CNetMsgCutter::append(const CByteArray& bytes)
{
    append(bytes.getData(), bytes.getSize());
}

CNetMsgCutter::Result CNetMsgCutter::next(CNetMsg& out)
{
    if (m_malformed)
        return Malformed;
    const size_t waiting = m_bytes.size() - m_start;
    if (waiting < NETMSG_HEADER_SIZE)
        return NeedMore;
    const unsigned char* head = m_bytes.data() + m_start;
    const uint32_t length = BinaryDataManipulation::dtoh32a(head + 4);
    if (length < NETMSG_HEADER_SIZE || length > m_maxSize) {
        // Such a length either never advances the stream or asks for more memory than
        // any message may take: the stream cannot be trusted any further.
        Logger() << "Network message with impossible length" << length << "(limit" << m_maxSize
                 << "), closing the connection";
        m_malformed = true;
        m_bytes.clear();
        m_bytes.shrink_to_fit();
        m_start = 0;
        return Malformed;
    }
    if (waiting < length)
        return NeedMore;
    out = CNetMsg(CByteArray(head, length));
    m_start += length;
    if (m_start == m_bytes.size()) {
        m_bytes.clear();
        m_start = 0;
        // A single large message must not pin its memory for the rest of the connection.
        if (m_bytes.capacity() > kKeptCapacity)
            m_bytes.shrink_to_fit();
    }
    return Message;
}

bool CNetMsgCutter::isMalformed() const
{
    return m_malformed;
}

size_t CNetMsgCutter::pendingBytes() const
{
    return m_bytes.size() - m_start;
}

void CNetMsgCutter::reset()
{
    m_bytes.clear();
    m_start = 0;
    m_malformed = false;
}
