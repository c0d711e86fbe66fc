// PTP/IP packets: golden bytes of every packet type, cutting a stream that arrives in any
// pieces, payloads handed out as they arrive, and streams that cannot be cut.

#include "wft/cwftpacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wft/cwfttransaction.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Item
{
    CWftPacketParser::Result result;
    WftPacket packet;
    Bytes payload;
    bool end = false;
};

// Feeds `stream` in pieces of `step` bytes and collects every item until the parser needs
// more or fails.
std::vector<Item> parseAll(const Bytes& stream, size_t step)
{
    CWftPacketParser parser;
    std::vector<Item> items;
    for (size_t pos = 0; pos < stream.size(); pos += step) {
        const size_t n = std::min(step, stream.size() - pos);
        parser.append(stream.data() + pos, n);
        for (;;) {
            Item item;
            const uint8_t* payload = nullptr;
            size_t size = 0;
            item.result = parser.next(item.packet, payload, size, item.end);
            if (item.result == CWftPacketParser::NeedMore) {
                break;
            }
            if (payload) {
                item.payload.assign(payload, payload + size);
            }
            items.push_back(item);
            if (item.result == CWftPacketParser::Malformed) {
                return items;
            }
        }
    }
    return items;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WftPacket, GoldenPacketsOfEachType)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        uint32_t type;
        uint16_t code;
        uint32_t transactionId;
        std::vector<uint32_t> params;
    };
    const std::vector<Case> cases = {
        { "init event ack", { 8, 0, 0, 0, 4, 0, 0, 0 }, 4, 0, 0, {} },
        { "init fail", { 12, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0 }, 5, 0, 0, {} },
        { "response without parameters", { 14, 0, 0, 0, 7, 0, 0, 0, 0x01, 0x20, 5, 0, 0, 0 }, 7, 0x2001, 5, {} },
        { "response with a parameter",
          { 18, 0, 0, 0, 7, 0, 0, 0, 0x1E, 0x20, 1, 0, 0, 0, 0x34, 0x12, 0, 0 }, 7, 0x201E, 1, { 0x1234 } },
        { "event", { 18, 0, 0, 0, 8, 0, 0, 0, 0x02, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0 }, 8, 0x4002,
          0xFFFFFFFF, { 9 } },
        { "operation request",
          { 22, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0 }, 6, 0x1002, 0, { 1 } },
        // Stray bytes after the last whole parameter are passed over.
        { "response with stray byte", { 15, 0, 0, 0, 7, 0, 0, 0, 0x1E, 0x20, 1, 0, 0, 0, 1 }, 7, 0x201E, 1, {} },
        { "unknown type", { 9, 0, 0, 0, 99, 0, 0, 0, 0 }, 99, 0, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Item> items = parseAll(c.bytes, c.bytes.size());
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].result, CWftPacketParser::Packet);
        EXPECT_EQ(items[0].packet.type, c.type);
        EXPECT_EQ(items[0].packet.code, c.code);
        EXPECT_EQ(items[0].packet.transactionId, c.transactionId);
        EXPECT_EQ(std::vector<uint32_t>(items[0].packet.params, items[0].packet.params + items[0].packet.numParams),
                  c.params);
    }
}

TEST(WftPacket, InitCommandAckAndStartData)
{
    CWftPacketWriter ack(wptInitCommandAck);
    const uint8_t guid[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    ack.u32(7).bytes(guid, 16).bytes(CWftTransaction::makeString(CString("Cam", -1))).u32(kWftProtocolVersion);
    CWftPacketWriter start(wptStartData);
    start.u32(3).u64(uint64_t(5) << 32);
    const std::vector<Item> items = parseAll(ack.take() + start.take(), 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].packet.connectionNumber, 7u);
    EXPECT_EQ(items[0].packet.guid, Bytes(guid, guid + 16));
    EXPECT_EQ(items[0].packet.name, (Bytes { 'C', 0, 'a', 0, 'm', 0, 0, 0 }));
    EXPECT_EQ(items[0].packet.version, kWftProtocolVersion);
    EXPECT_EQ(items[1].packet.type, uint32_t(wptStartData));
    EXPECT_EQ(items[1].packet.transactionId, 3u);
    EXPECT_EQ(items[1].packet.totalLength, uint64_t(5) << 32);
}

TEST(WftPacket, StreamCutsTheSameInAnyPieces)
{
    CWftPacketWriter start(wptStartData);
    start.u32(4).u64(10);
    CWftPacketWriter data(wptData);
    data.u32(4).bytes("abcdef", 6);
    CWftPacketWriter end(wptEndData);
    end.u32(4).bytes("ghij", 4);
    CWftPacketWriter response(wptOperationResponse);
    response.u16(0x2001).u32(4);
    const Bytes stream = start.take() + data.take() + end.take() + response.take();
    for (size_t step : { size_t(1), size_t(3), size_t(13), stream.size() }) {
        SCOPED_TRACE(step);
        const std::vector<Item> items = parseAll(stream, step);
        std::string payload;
        std::vector<uint32_t> types;
        int endOfPackets = 0;
        for (const Item& item : items) {
            ASSERT_NE(item.result, CWftPacketParser::Malformed);
            if (item.result == CWftPacketParser::Packet) {
                types.push_back(item.packet.type);
            } else {
                payload.append(item.payload.begin(), item.payload.end());
                endOfPackets += item.end ? 1 : 0;
            }
        }
        EXPECT_EQ(types, (std::vector<uint32_t> { 9, 10, 12, 7 }));
        EXPECT_EQ(payload, "abcdefghij");
        EXPECT_EQ(endOfPackets, 2);
    }
}

TEST(WftPacket, EmptyEndDataStillEndsItsPacket)
{
    CWftPacketWriter end(wptEndData);
    end.u32(1);
    const std::vector<Item> items = parseAll(end.take(), 12);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].result, CWftPacketParser::Payload);
    EXPECT_TRUE(items[1].payload.empty());
    EXPECT_TRUE(items[1].end);
}

TEST(WftPacket, StreamsThatCannotBeCut)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    Bytes huge = { 0, 1, 1, 0, 7, 0, 0, 0 }; // a response claiming 64 KiB + 256 bytes
    const std::vector<Case> cases = {
        { "length 0", { 0, 0, 0, 0, 7, 0, 0, 0 } },
        { "length 4", { 4, 0, 0, 0, 7, 0, 0, 0 } },
        { "length 7", { 7, 0, 0, 0, 7, 0, 0, 0 } },
        { "data without transaction id", { 10, 0, 0, 0, 10, 0, 0, 0, 1, 2 } },
        { "response shorter than its fields", { 12, 0, 0, 0, 7, 0, 0, 0, 1, 0x20, 0, 0 } },
        { "start data without its size", { 16, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "init ack without guid", { 20, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "control packet beyond the limit", huge },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Item> items = parseAll(c.bytes, c.bytes.size());
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back().result, CWftPacketParser::Malformed);
        EXPECT_EQ(items.size(), 1u);
    }
    // Once malformed, the parser refuses everything after.
    CWftPacketParser parser;
    parser.append(cases[1].bytes.data(), cases[1].bytes.size());
    WftPacket p;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    bool end = false;
    EXPECT_EQ(parser.next(p, payload, size, end), CWftPacketParser::Malformed);
    const Bytes ok = { 8, 0, 0, 0, 4, 0, 0, 0 };
    parser.append(ok.data(), ok.size());
    EXPECT_EQ(parser.next(p, payload, size, end), CWftPacketParser::Malformed);
    EXPECT_FALSE(parser.error().empty());
}

TEST(WftPacket, StringsAndRequestsAsSent)
{
    const CByteArray empty = CWftTransaction::makeString(CString());
    EXPECT_EQ(empty.getSize(), 2u);
    const CByteArray abc = CWftTransaction::makeString(CString("abc", -1));
    const auto* p = static_cast<const uint8_t*>(abc.getData());
    EXPECT_EQ(Bytes(p, p + abc.getSize()), (Bytes { 0x61, 0, 0x62, 0, 0x63, 0, 0, 0 }));

    CWftPacketWriter request(wptOperationRequest);
    request.u32(1).u16(0x1001).u32(0);
    const Bytes bytes = request.take();
    EXPECT_EQ(bytes, (Bytes { 18, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x10, 0, 0, 0, 0 }));
}

} // namespace
