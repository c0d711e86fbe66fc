#include "wft/cwftpacket.h"

#include <cstring>

#include "cptpdatareader.h"

CWftPacketWriter::CWftPacketWriter(uint32_t type)
{
    m_bytes.reserve(32);
    u32(0);
    u32(type);
}

CWftPacketWriter& CWftPacketWriter::u16(uint16_t v)
{
    m_bytes.push_back(uint8_t(v));
    m_bytes.push_back(uint8_t(v >> 8));
    return *this;
}

CWftPacketWriter& CWftPacketWriter::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    return *this;
}

CWftPacketWriter& CWftPacketWriter::u64(uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    return *this;
}

CWftPacketWriter& CWftPacketWriter::bytes(const void* data, size_t size)
{
    if (data && size) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    return *this;
}

CWftPacketWriter& CWftPacketWriter::bytes(const CByteArray& data)
{
    return bytes(data.getData(), data.getSize());
}

std::vector<uint8_t> CWftPacketWriter::take()
{
    if (m_bytes.size() > 0xFFFFFFFFu) {
        return std::vector<uint8_t>();
    }
    const auto length = static_cast<uint32_t>(m_bytes.size());
    for (int i = 0; i < 4; ++i) {
        m_bytes[i] = uint8_t(length >> (8 * i));
    }
    return std::move(m_bytes);
}

CByteArray CWftPacketWriter::takeByteArray()
{
    const std::vector<uint8_t> packet = take();
    return packet.empty() ? CByteArray() : CByteArray(packet.data(), packet.size());
}

CWftPacketParser::CWftPacketParser(size_t maxControlPacket)
    : m_maxControlPacket(maxControlPacket < kWftHeaderSize ? kWftHeaderSize : maxControlPacket)
{
}

void CWftPacketParser::reset()
{
    m_buffer.clear();
    m_pos = 0;
    m_payloadLeft = 0;
    m_inPayload = false;
    m_malformed = false;
    m_error.clear();
}

void CWftPacketParser::append(const void* data, size_t size)
{
    if (m_malformed || !data || size == 0) {
        return;
    }
    compact();
    const auto* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void CWftPacketParser::compact()
{
    if (m_pos == 0) {
        return;
    }
    if (m_pos >= m_buffer.size()) {
        m_buffer.clear();
    } else {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
    }
    m_pos = 0;
}

bool CWftPacketParser::takePayload(size_t n)
{
    const size_t due = payloadDue();
    if (due == 0) {
        return false;
    }
    m_payloadLeft -= static_cast<uint32_t>(n < due ? n : due);
    if (m_payloadLeft > 0) {
        return false;
    }
    m_inPayload = false;
    return true;
}

CWftPacketParser::Result CWftPacketParser::fail(const std::string& error)
{
    m_malformed = true;
    m_error = error;
    m_buffer.clear();
    m_pos = 0;
    return Malformed;
}

CWftPacketParser::Result CWftPacketParser::next(WftPacket& packet, const uint8_t*& payload, size_t& payloadSize,
                                                bool& endOfPacket)
{
    payload = nullptr;
    payloadSize = 0;
    endOfPacket = false;
    if (m_malformed) {
        return Malformed;
    }
    const size_t available = m_buffer.size() - m_pos;
    if (m_inPayload) {
        if (m_payloadLeft == 0) {
            // An empty payload still ends its packet through one (empty) piece.
            m_inPayload = false;
            endOfPacket = true;
            return Payload;
        }
        if (available == 0) {
            return NeedMore;
        }
        const size_t n = available < m_payloadLeft ? available : m_payloadLeft;
        payload = m_buffer.data() + m_pos;
        payloadSize = n;
        m_pos += n;
        m_payloadLeft -= static_cast<uint32_t>(n);
        if (m_payloadLeft == 0) {
            m_inPayload = false;
            endOfPacket = true;
        }
        return Payload;
    }
    if (available < kWftHeaderSize) {
        return NeedMore;
    }
    CPtpDataReader head(m_buffer.data() + m_pos, available);
    uint32_t length = 0;
    uint32_t type = 0;
    head.u32(length);
    head.u32(type);
    if (length < kWftHeaderSize) {
        return fail("packet length " + std::to_string(length) + " is below the 8-byte header");
    }
    if (type == wptData || type == wptEndData) {
        if (length < kWftDataHeaderSize) {
            return fail("data packet of length " + std::to_string(length) + " has no transaction id");
        }
        if (available < kWftDataHeaderSize) {
            return NeedMore;
        }
        packet = WftPacket();
        packet.length = length;
        packet.type = type;
        head.u32(packet.transactionId);
        packet.payloadLength = length - kWftDataHeaderSize;
        m_pos += kWftDataHeaderSize;
        m_inPayload = true;
        m_payloadLeft = packet.payloadLength;
        return Packet;
    }
    if (length > m_maxControlPacket) {
        return fail("packet of type " + std::to_string(type) + " claims " + std::to_string(length) + " bytes");
    }
    if (available < length) {
        return NeedMore;
    }
    std::string error;
    if (!parseControlPacket(m_buffer.data() + m_pos, length, packet, error)) {
        return fail(error);
    }
    m_pos += length;
    return Packet;
}

bool CWftPacketParser::parseControlPacket(const uint8_t* data, size_t size, WftPacket& packet, std::string& error)
{
    packet = WftPacket();
    CPtpDataReader r(data, size);
    if (!r.u32(packet.length) || !r.u32(packet.type) || packet.length < kWftHeaderSize || packet.length > size) {
        error = "packet header does not fit";
        return false;
    }
    CPtpDataReader body(data, packet.length, kWftHeaderSize);
    // The smallest length that holds the fixed fields of each type.
    uint32_t minimum = kWftHeaderSize;
    switch (packet.type) {
    case wptInitCommandRequest:
        minimum = 8 + 16 + 2 + 4;
        break;
    case wptInitCommandAck:
        minimum = 8 + 4 + 16 + 4;
        break;
    case wptInitEventRequest:
    case wptInitFail:
    case wptCancel:
        minimum = 12;
        break;
    case wptOperationRequest:
        minimum = 18;
        break;
    case wptOperationResponse:
    case wptEvent:
        minimum = 14;
        break;
    case wptStartData:
        minimum = 20;
        break;
    default:
        break;
    }
    if (packet.length < minimum) {
        error = "packet of type " + std::to_string(packet.type) + " is " + std::to_string(packet.length) +
                " bytes, shorter than its fields";
        return false;
    }
    auto readParams = [&](uint32_t fixed) {
        const uint32_t count = (packet.length - fixed) / 4;
        packet.numParams = static_cast<uint8_t>(count > 5 ? 5 : count);
        for (uint8_t i = 0; i < packet.numParams; ++i) {
            body.u32(packet.params[i]);
        }
    };
    auto readBytes = [&](std::vector<uint8_t>& out, size_t n) {
        if (body.has(n)) {
            out.assign(data + body.position(), data + body.position() + n);
            body.skip(n);
        }
    };
    switch (packet.type) {
    case wptInitCommandRequest:
        readBytes(packet.guid, 16);
        readBytes(packet.name, packet.length - 28);
        body.u32(packet.version);
        break;
    case wptInitCommandAck:
        body.u32(packet.connectionNumber);
        readBytes(packet.guid, 16);
        readBytes(packet.name, packet.length - 32);
        body.u32(packet.version);
        break;
    case wptInitEventRequest:
        body.u32(packet.connectionNumber);
        break;
    case wptInitFail:
        body.u32(packet.reason);
        break;
    case wptOperationRequest:
        body.u32(packet.dataPhase);
        body.u16(packet.code);
        body.u32(packet.transactionId);
        readParams(18);
        break;
    case wptOperationResponse:
    case wptEvent:
        body.u16(packet.code);
        body.u32(packet.transactionId);
        readParams(14);
        break;
    case wptStartData:
        body.u32(packet.transactionId);
        body.u64(packet.totalLength);
        break;
    case wptCancel:
        body.u32(packet.transactionId);
        break;
    default:
        break;
    }
    if (body.failed()) {
        error = "fields of packet type " + std::to_string(packet.type) + " run past its length";
        return false;
    }
    return true;
}
