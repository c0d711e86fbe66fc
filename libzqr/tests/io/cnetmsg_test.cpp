#include "io/cnetmsg.h"

#include "core/zqvariant.h"
#include "system/cguid.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(const CByteArray& a)
{
    const auto* p = static_cast<const unsigned char*>(a.getData());
    return std::vector<unsigned char>(p, p + a.getSize());
}

CNetMsg msgOf(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> v(bytes);
    return CNetMsg(CByteArray(v.data(), v.size()));
}

} // namespace

TEST(CNetMsgHeader, CreateAndCompleteHeader)
{
    CNetMsg msg;
    msg.createHeader(7);
    EXPECT_EQ(bytesOf(msg), (std::vector<unsigned char> { 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0 }));
    msg.write("abcd", 4);
    const CNetMsg shared = msg;
    NETMSGHDR h = msg.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(msg.getSize());
    h.sequence = 3;
    msg.setHeader(h, false);
    EXPECT_EQ(bytesOf(msg), (std::vector<unsigned char> { 0x5A, 0x51, 0x50, 0x54, 0x14, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0,
                                                          0, 'a', 'b', 'c', 'd' }));
    EXPECT_EQ(bytesOf(shared)[0], 0) << "a copy keeps its own bytes";
}

TEST(CNetMsgHeader, ShortMessageGivesTheDefaultHeader)
{
    CNetMsg shortMsg = msgOf({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    const NETMSGHDR d = shortMsg.header();
    EXPECT_EQ(d.length, 0xFFFFFFFFu);
    EXPECT_EQ(d.type, 0xFFFFFFFFu);
    EXPECT_EQ(d.sequence, 0u);
    EXPECT_EQ(std::memcmp(d.magic, "\0\0\0\0", 4), 0);
    EXPECT_EQ(shortMsg.readPos(), 0u);

    CNetMsg full = msgOf({ 'Z', 'Q', 'P', 'T', 16, 0, 0, 0, 9, 0, 0, 0, 1, 2, 0, 0 });
    const NETMSGHDR h = full.header();
    EXPECT_EQ(h.length, 16u);
    EXPECT_EQ(h.type, 9u);
    EXPECT_EQ(h.sequence, 0x201u);
    EXPECT_EQ(full.readPos(), 16u);
}

TEST(CNetMsgHeader, InsertedHeaderMovesTheReadPosition)
{
    CNetMsg msg;
    msg.write("xy", 2);
    msg.setReadPos(1);
    NETMSGHDR h {};
    h.type = 2;
    msg.setHeader(h, true);
    EXPECT_EQ(msg.getSize(), 18u);
    EXPECT_EQ(msg.readPos(), 17u);
    char c = 0;
    EXPECT_EQ(msg.read(&c, 1), 1u);
    EXPECT_EQ(c, 'y');

    CNetMsg datagram;
    datagram.write("\0\0\0\0abc", 7);
    datagram.calcMsgSize();
    EXPECT_EQ(bytesOf(datagram), (std::vector<unsigned char> { 7, 0, 0, 0, 'a', 'b', 'c' }));
}

TEST(CNetMsgPayload, GoldenEncodings)
{
    const struct
    {
        const char* name;
        ZQVariant value;
        std::vector<unsigned char> bytes;
    } variants[] = {
        { "invalid", ZQVariant(), { 0 } },
        { "bool", ZQVariant(true), { 1, 4, 0, 0, 0, 1 } },
        { "size", ZQVariant(CSizex<float>(1.0f, 2.0f)), { 1, 8, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40 } },
        { "int", ZQVariant(-2), { 1, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
        { "text", ZQVariant(CString("ab")), { 1, 5, 0, 0, 0, 2, 0, 0, 0, 'a', 'b' } },
    };
    for (const auto& c : variants) {
        SCOPED_TRACE(c.name);
        CNetMsg msg;
        msg << c.value;
        EXPECT_EQ(bytesOf(msg), c.bytes);
    }

    CNetMsg text;
    text << CString("abc") << CString();
    EXPECT_EQ(bytesOf(text), (std::vector<unsigned char> { 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0 }));
}

TEST(CNetMsgPayload, RoundTrips)
{
    CStringList list;
    list.push_back(CString("one"));
    list.push_back(CString());
    list.push_back(CString("three"));
    const ZQVariant values[] = {
        ZQVariant(),
        ZQVariant(static_cast<long long>(-1234567890123LL)),
        ZQVariant(static_cast<unsigned long long>(0xFFFFFFFFFFFFFFFFull)),
        ZQVariant(2.5),
        ZQVariant(false),
        ZQVariant(CString("t\xC3\xA9xt")),
        ZQVariant(list),
        ZQVariant(CByteArray("\x01\x00\x02", 3)),
        ZQVariant(CSizex<float>(3.5f, -1.0f)),
    };
    CNetMsg msg;
    msg.createHeader(1);
    const CGuid guid;
    msg << guid << CByteArray("zz", 2) << list;
    for (const ZQVariant& v : values)
        msg << v;

    CNetMsg in(msg.data());
    in.header();
    CGuid guidBack(CString(""));
    CByteArray bytesBack;
    CStringList listBack;
    in >> guidBack >> bytesBack >> listBack;
    EXPECT_EQ(guidBack, guid);
    EXPECT_EQ(bytesBack, CByteArray("zz", 2));
    EXPECT_EQ(listBack.size(), 3u);
    for (const ZQVariant& v : values) {
        ZQVariant back(CString("unchanged"));
        in >> back;
        EXPECT_EQ(back.type(), v.type());
        EXPECT_TRUE(back == v || !v.isValid());
    }
    EXPECT_EQ(in.dataLeft(), 0u);
}

TEST(CNetMsgPayload, ShortAndHostileCountsTakeOnlyWhatIsThere)
{
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        size_t expectSize;
    } strings[] = {
        { "count 10, 4 bytes", { 10, 0, 0, 0, 'a', 'b', 'c', 'd' }, 4 },
        { "count 2^31-1", { 0xFF, 0xFF, 0xFF, 0x7F, 'x' }, 1 },
        { "negative count", { 0xFF, 0xFF, 0xFF, 0xFF, 'x' }, 0 },
        { "cut count", { 3, 0 }, 0 },
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.name);
        CNetMsg text(CByteArray(c.bytes.data(), c.bytes.size()));
        CString s;
        text >> s;
        EXPECT_EQ(s.dataSize(), c.expectSize);
        CNetMsg bytes(CByteArray(c.bytes.data(), c.bytes.size()));
        CByteArray b;
        bytes >> b;
        EXPECT_EQ(b.getSize(), c.expectSize);
        if (c.expectSize) {
            EXPECT_EQ(bytes.dataLeft(), 0u);
        }
    }

    // A list that claims two billion strings ends with the bytes.
    CNetMsg hugeList = msgOf({ 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 'q' });
    CStringList list;
    list.push_back(CString("a"));
    list.push_back(CString("b"));
    hugeList >> list;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2], CString("q"));

    // Fixed-size fields past the end read as zero.
    CNetMsg shortInt = msgOf({ 1, 1, 0, 0, 0, 0x05 });
    ZQVariant v;
    shortInt >> v;
    EXPECT_EQ(v.type(), ZQVariant::Int);
    EXPECT_EQ(v.toInt64(false), 5);
    EXPECT_EQ(shortInt.dataLeft(), 0u);
}

TEST(CNetMsgPayload, UnknownVariantTypeLeavesTheTargetAlone)
{
    CNetMsg msg = msgOf({ 1, 9, 0, 0, 0, 0, 0, 0x80, 0x3F });
    ZQVariant v(CString("keep"));
    msg >> v;
    EXPECT_EQ(v.toString(), CString("keep"));
    EXPECT_EQ(msg.readPos(), 5u);

    CNetMsg out;
    out << ZQVariant(CPointx<float>(1.0f, 2.0f));
    EXPECT_EQ(bytesOf(out), (std::vector<unsigned char> { 1, 9, 0, 0, 0 }));
}

TEST(CNetMsgPayload, ReadAndPositions)
{
    CNetMsg msg = msgOf({ 1, 2, 3 });
    char buf[8] = {};
    EXPECT_EQ(msg.read(buf, 0), 0u);
    EXPECT_EQ(msg.read(nullptr, 1), 1u);
    EXPECT_EQ(msg.read(buf, 8), 2u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(msg.dataLeft(), 0u);
    msg.setReadPos(-5);
    EXPECT_EQ(msg.readPos(), 0u);
    msg.setReadPos(100);
    EXPECT_EQ(msg.readPos(), 3u);
    EXPECT_EQ(msg.write("x", 0), 0u);
    EXPECT_EQ(msg.getSize(), 3u);
}

TEST(CNetMsgPayload, NumbersAtEveryReadPositionNearTheEnd)
{
    // Whole fields are decoded little-endian; a cut one takes the bytes there and zeros.
    const struct
    {
        int from;
        uint32_t value;
        uint32_t posAfter;
    } cases[] = {
        { 0, 0x12345678u, 4 }, { 1, 0xAA123456u, 5 }, { 2, 0xBBAA1234u, 6 },
        { 3, 0x00BBAA12u, 6 }, { 4, 0x0000BBAAu, 6 }, { 5, 0x000000BBu, 6 }, { 6, 0, 6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        CNetMsg msg = msgOf({ 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB });
        msg.setReadPos(c.from);
        EXPECT_EQ(msg.readUInt32(), c.value);
        EXPECT_EQ(msg.readPos(), c.posAfter);
    }
    CNetMsg empty;
    EXPECT_EQ(empty.readUInt32(), 0u);
    EXPECT_EQ(empty.readPos(), 0u);
}
