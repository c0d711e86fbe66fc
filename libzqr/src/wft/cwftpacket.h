#pragma once
// PTP/IP packets of both channels: their types, a writer for the packets a peer sends, and
// a stream parser that cuts received bytes into packets. Data payloads are handed out in
// pieces as they arrive, so a large data phase is never buffered whole here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cbytearray.h"

enum WftPacketType : uint32_t {
    wptInitCommandRequest = 1,
    wptInitCommandAck = 2,
    wptInitEventRequest = 3,
    wptInitEventAck = 4,
    wptInitFail = 5,
    wptOperationRequest = 6,
    wptOperationResponse = 7,
    wptEvent = 8,
    wptStartData = 9,
    wptData = 10,
    wptCancel = 11,
    wptEndData = 12,
    wptProbeRequest = 13,
    wptProbeResponse = 14,
};

constexpr uint32_t kWftHeaderSize = 8;
constexpr uint32_t kWftDataHeaderSize = 12;
constexpr uint32_t kWftProtocolVersion = 0x00010000;
constexpr uint16_t kWftDefaultPort = 15740;
// Largest packet other than Data and End Data that is accepted: the longest legitimate one
// is an Init Command Ack with a friendly name, far below this.
constexpr size_t kWftMaxControlPacket = 65536;

// Builds one packet: little-endian fields after the 8-byte header, whose length is
// patched when the packet is taken.
class CWftPacketWriter
{
public:
    explicit CWftPacketWriter(uint32_t type);

    CWftPacketWriter& u16(uint16_t v);
    CWftPacketWriter& u32(uint32_t v);
    CWftPacketWriter& u64(uint64_t v);
    CWftPacketWriter& bytes(const void* data, size_t size);
    CWftPacketWriter& bytes(const CByteArray& data);

    // The finished packet. Empty when it does not fit the 32-bit length field.
    std::vector<uint8_t> take();
    CByteArray takeByteArray();

private:
    std::vector<uint8_t> m_bytes;
};

// One parsed packet. Which fields are set depends on the type; the others keep their
// defaults. For Data and End Data only the head is here; the payload follows in pieces.
struct WftPacket
{
    uint32_t length = 0;
    uint32_t type = 0;
    uint32_t connectionNumber = 0; // Init Command Ack, Init Event Request
    std::vector<uint8_t> guid;     // Init Command Request and Ack: 16 bytes
    std::vector<uint8_t> name;     // Init Command Request and Ack: raw UTF-16LE bytes
    uint32_t version = 0;          // Init Command Request and Ack
    uint32_t reason = 0;           // Init Fail
    uint32_t dataPhase = 0;        // Operation Request
    uint16_t code = 0;             // operation, response or event code
    uint32_t transactionId = 0;    // Operation Request/Response, Event, Start Data, Data, Cancel, End Data
    uint32_t params[5] = {};
    uint8_t numParams = 0;
    uint64_t totalLength = 0;      // Start Data
    uint32_t payloadLength = 0;    // Data and End Data: the bytes after their 12-byte head
};

class CWftPacketParser
{
public:
    enum Result {
        NeedMore,  // no whole packet head yet; append more bytes
        Packet,    // `packet` holds the next packet (for Data and End Data: its head)
        Payload,   // a piece of the current Data or End Data payload
        Malformed, // the stream cannot be cut into packets any more; see error()
    };

    explicit CWftPacketParser(size_t maxControlPacket = kWftMaxControlPacket);

    void append(const void* data, size_t size);
    // The next item. A Data or End Data packet gives one Packet result and then at least one
    // Payload piece (a single empty one for an empty payload); the last piece has
    // endOfPacket set. Payload pointers stay valid until the next append() or next().
    Result next(WftPacket& packet, const uint8_t*& payload, size_t& payloadSize, bool& endOfPacket);

    bool malformed() const { return m_malformed; }
    const std::string& error() const { return m_error; }
    size_t buffered() const { return m_buffer.size() - m_pos; }
    // The bytes still due of the Data or End Data payload under way when none of them is
    // buffered, so the caller may receive them straight where they belong; 0 otherwise.
    size_t payloadDue() const { return m_inPayload && !m_malformed && buffered() == 0 ? m_payloadLeft : 0; }
    // Counts `n` bytes (at most payloadDue()) as taken by the caller; true when they end
    // the packet.
    bool takePayload(size_t n);
    // Whether the stream stands between two packets with nothing buffered.
    bool atPacketBoundary() const { return !m_inPayload && !m_malformed && buffered() == 0; }
    void reset();

    // Reads one whole packet other than Data or End Data from `data`; false with a reason
    // when its fields do not fit its length.
    static bool parseControlPacket(const uint8_t* data, size_t size, WftPacket& packet, std::string& error);

private:
    Result fail(const std::string& error);
    void compact();

    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    size_t m_maxControlPacket;
    uint32_t m_payloadLeft = 0;
    bool m_inPayload = false;
    bool m_malformed = false;
    std::string m_error;
};
