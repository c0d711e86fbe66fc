#include "core/serialization.h"

#include "io/cmemorydevice.h"
#include "support/capturinglog.h"

#include <gtest/gtest.h>

namespace {
using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const CByteArray& a)
{
    const auto* p = static_cast<const unsigned char*>(a.getData());
    return Bytes(p, p + a.getSize());
}

Bytes header(unsigned char type)
{
    return {0, 0, 0, 0, type, 0, 0, 0};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(Serialization, GoldenBytesOfEachVariantType)
{
    struct Case {
        ZQVariant value;
        Bytes bytes;
    };
    const Case cases[] = {
        {ZQVariant(-2), cat(header(1), Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {ZQVariant(7u), cat(header(2), Bytes{7, 0, 0, 0, 0, 0, 0, 0})},
        {ZQVariant(1.0), cat(header(3), Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {ZQVariant(true), cat(header(4), Bytes{1})},
        {ZQVariant("ab"), cat(header(5), Bytes{3, 0, 0, 0, 'a', 'b', 0})},
        {ZQVariant(CByteArray("\x01\x02", 2)), cat(header(7), Bytes{2, 0, 0, 0, 1, 2})},
        {ZQVariant(CSizex<float>(1.0f, 2.0f)), cat(header(8), Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40})},
        {ZQVariant(CPointx<int>(1, 2)), cat(header(9), Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40})},
    };
    for (const Case& c : cases) {
        CByteArray out;
        CMemoryDevice dev(&out);
        CBinaryStream ws(&dev);
        Serializer<ZQVariant>::serialize(ws, c.value);
        EXPECT_EQ(bytesOf(out), c.bytes) << c.value.type();

        CByteArray in(c.bytes.data(), c.bytes.size());
        CMemoryDevice rd(&in);
        CBinaryStream rs(&rd);
        const ZQVariant back = Serializer<ZQVariant>::deserialize(rs);
        EXPECT_EQ(back.type(), c.value.type());
        EXPECT_TRUE(back == c.value) << c.value.type();
    }
}

TEST(Serialization, UnsupportedAndMalformedValues)
{
    CapturingLog log;
    CByteArray out;
    CMemoryDevice dev(&out);
    CBinaryStream ws(&dev);
    Serializer<ZQVariant>::serialize(ws, ZQVariant());
    EXPECT_EQ(log.count("Invalid ZQVariant value passed"), 1u);
    Serializer<ZQVariant>::serialize(ws, ZQVariant(CStringList()));
    EXPECT_EQ(log.count("Unsupported ZQVariant type"), 1u);
    EXPECT_EQ(bytesOf(out), cat(header(0), header(6)));

    struct Case {
        Bytes bytes;
        ZQVariant::Type type;
        const char* report;
    };
    const Case cases[] = {
        {header(0), ZQVariant::Invalid, "Invalid ZQVariant value passed"},
        {header(6), ZQVariant::Invalid, "Unsupported ZQVariant type"},
        {header(42), ZQVariant::Invalid, "Unsupported ZQVariant type"},
        {Bytes{1, 0, 0, 0, 4, 0, 0, 0, 1}, ZQVariant::Bool, "type == stZqVariant"},
        {cat(header(1), Bytes{1, 2}), ZQVariant::Int, "bytesRead == sizeof(T)"},
        {cat(header(5), Bytes{0xFF, 0xFF, 0, 0, 'a'}), ZQVariant::String, "exceeds the"},
    };
    for (const Case& c : cases) {
        log.clear();
        CByteArray in(c.bytes.data(), c.bytes.size());
        CMemoryDevice rd(&in);
        CBinaryStream rs(&rd);
        EXPECT_EQ(Serializer<ZQVariant>::deserialize(rs).type(), c.type) << c.report;
        EXPECT_TRUE(log.contains(c.report)) << c.report;
    }
}
