#include "io/cnetmsgcutter.h"

#include "core/logger.h"
#include "system/binarydatamanipulation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
// Capacity kept between messages; more is released once the buffer is empty.
constexpr size_t kKeptCapacity = 1u << 20;
// A message at least this long that has not all arrived is received into its own storage,
// which becomes the message: its bytes are not copied out of the store afterwards.
constexpr uint32_t kLargeMessage = 16u * 1024u;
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

bool CNetMsgCutter::reserve(size_t more)
{
    // Drop what has been cut already before growing, so the store never holds more than
    // one unfinished message plus the newest bytes.
    if (m_start > 0) {
        const size_t waiting = m_size - m_start;
        if (waiting)
            std::memmove(m_bytes.get(), m_bytes.get() + m_start, waiting);
        m_size = waiting;
        m_start = 0;
    }
    if (m_capacity - m_size >= more)
        return true;
    size_t capacity = m_capacity ? m_capacity : 4096;
    while (capacity - m_size < more)
        capacity *= 2;
    std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[capacity]);
    if (!bigger)
        return false;
    if (m_size)
        std::memcpy(bigger.get(), m_bytes.get(), m_size);
    m_bytes = std::move(bigger);
    m_capacity = capacity;
    return true;
}

void CNetMsgCutter::release()
{
    m_bytes.reset();
    m_capacity = 0;
    m_size = 0;
    m_start = 0;
}

bool CNetMsgCutter::reserveLarge(size_t more)
{
    const size_t needed = m_largeFilled + more;
    const size_t capacity = m_large.getSize();
    if (capacity >= needed)
        return true;
    // Grown as the bytes arrive, like the store, never beyond the message's length.
    const size_t grown = std::max(needed, std::min<size_t>(m_largeLength, capacity * 2));
    if (m_large.setSize(grown) && m_large.getSize() == grown)
        return true;
    Logger() << "Network message of" << m_largeLength << "bytes does not fit in memory, closing the connection";
    m_malformed = true;
    release();
    m_large = CByteArray();
    m_largeLength = 0;
    m_largeFilled = 0;
    return false;
}

void CNetMsgCutter::beginLargeMessage()
{
    if (m_largeLength || m_malformed)
        return;
    const size_t waiting = m_size - m_start;
    if (waiting < NETMSG_HEADER_SIZE)
        return;
    const unsigned char* head = m_bytes.get() + m_start;
    const uint32_t length = BinaryDataManipulation::dtoh32a(head + 4);
    if (length < kLargeMessage || length > m_maxSize || waiting >= length)
        return;
    // Only what has arrived is copied; the rest lands in place.
    m_large = CByteArray(head, waiting);
    if (m_large.getSize() != waiting) {
        m_large = CByteArray();
        return; // stays in the store
    }
    m_largeLength = length;
    m_largeFilled = waiting;
    m_start = 0;
    m_size = 0;
    if (m_capacity > kKeptCapacity)
        release();
}

void CNetMsgCutter::takeIntoLarge()
{
    if (!m_largeLength)
        return;
    const size_t n = std::min(largeMissing(), m_size - m_start);
    if (n == 0 || !reserveLarge(n))
        return;
    std::memcpy(m_large.data() + m_largeFilled, m_bytes.get() + m_start, n);
    m_largeFilled += n;
    m_start += n;
    if (m_start == m_size) {
        m_start = 0;
        m_size = 0;
    }
}

void CNetMsgCutter::append(const void* data, size_t len)
{
    if (m_malformed || !data || len == 0)
        return;
    if (m_largeLength) {
        const size_t n = std::min(largeMissing(), len);
        if (!reserveLarge(n))
            return;
        std::memcpy(m_large.data() + m_largeFilled, data, n);
        m_largeFilled += n;
        data = static_cast<const unsigned char*>(data) + n;
        len -= n;
        if (len == 0)
            return;
    }
    if (!reserve(len))
        return;
    std::memcpy(m_bytes.get() + m_size, data, len);
    m_size += len;
}

void CNetMsgCutter::append(const CByteArray& bytes)
{
    append(bytes.getData(), bytes.getSize());
}

unsigned char* CNetMsgCutter::appendSpace(size_t len)
{
    m_spaceInLarge = false;
    if (m_malformed || len == 0)
        return nullptr;
    beginLargeMessage();
    if (m_largeLength && len <= largeMissing()) {
        if (!reserveLarge(len))
            return nullptr;
        m_spaceInLarge = true;
        return m_large.data() + m_largeFilled;
    }
    if (!reserve(len))
        return nullptr;
    return m_bytes.get() + m_size;
}

void CNetMsgCutter::commit(size_t len)
{
    if (m_malformed)
        return;
    if (m_spaceInLarge) {
        m_spaceInLarge = false;
        m_largeFilled += std::min(len, m_large.getSize() - m_largeFilled);
        return;
    }
    m_size += std::min(len, m_capacity - m_size);
    takeIntoLarge();
}

size_t CNetMsgCutter::wantedBytes(size_t least, size_t most) const
{
    if (m_largeLength && largeMissing() > 0)
        return std::min(largeMissing(), most);
    const size_t waiting = m_size - m_start;
    if (waiting < NETMSG_HEADER_SIZE)
        return least;
    const uint32_t length = BinaryDataManipulation::dtoh32a(m_bytes.get() + m_start + 4);
    if (length <= waiting || length > m_maxSize)
        return least;
    return std::clamp<size_t>(length - waiting, least, most);
}

CNetMsgCutter::Result CNetMsgCutter::next(CNetMsg& out)
{
    if (m_malformed)
        return Malformed;
    if (m_largeLength) {
        if (largeMissing() > 0)
            return NeedMore;
        // The message owns its storage: it is handed on as it is.
        out = CNetMsg(std::move(m_large));
        m_large = CByteArray();
        m_largeLength = 0;
        m_largeFilled = 0;
        return Message;
    }
    const size_t waiting = m_size - m_start;
    if (waiting < NETMSG_HEADER_SIZE)
        return NeedMore;
    const unsigned char* head = m_bytes.get() + m_start;
    const uint32_t length = BinaryDataManipulation::dtoh32a(head + 4);
    if (length < NETMSG_HEADER_SIZE || length > m_maxSize) {
        // Such a length either never advances the stream or asks for more memory than
        // any message may take: the stream cannot be trusted any further.
        Logger() << "Network message with impossible length" << length << "(limit" << m_maxSize
                 << "), closing the connection";
        m_malformed = true;
        release();
        return Malformed;
    }
    if (waiting < length) {
        beginLargeMessage();
        return NeedMore;
    }
    out = CNetMsg(CByteArray(head, length));
    m_start += length;
    if (m_start == m_size) {
        m_start = 0;
        m_size = 0;
        // A single large message must not pin its memory for the rest of the connection.
        if (m_capacity > kKeptCapacity)
            release();
    }
    return Message;
}

bool CNetMsgCutter::isMalformed() const
{
    return m_malformed;
}

size_t CNetMsgCutter::pendingBytes() const
{
    return m_size - m_start + m_largeFilled;
}

void CNetMsgCutter::reset()
{
    release();
    m_large = CByteArray();
    m_largeLength = 0;
    m_largeFilled = 0;
    m_spaceInLarge = false;
    m_malformed = false;
}
