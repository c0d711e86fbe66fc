#include "io/cbinarystream.h"

#include "core/zqvariant.h"
#include "io/cmemorydevice.h"
#include "support/capturinglog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const CByteArray& a)
{
    const auto* p = static_cast<const unsigned char*>(a.getData());
    return Bytes(p, p + a.getSize());
}

enum class ServerKind : int { Local = 1, Remote = 0x01020304 };

// Writes `value`, compares with the golden bytes, reads it back from those bytes.
template <typename T>
void roundTrip(const T& value, const Bytes& golden, const char* what)
{
    CByteArray out;
    CMemoryDevice writer(&out);
    CBinaryStream ws(&writer);
    ws << value;
    EXPECT_EQ(bytesOf(out), golden) << what;

    CByteArray in(golden.data(), golden.size());
    CMemoryDevice reader(&in);
    CBinaryStream rs(&reader);
    T back{};
    rs >> back;
    EXPECT_TRUE(back == value) << what;
    EXPECT_EQ(reader.pos(), static_cast<int64_t>(golden.size())) << what;
}

} // namespace

TEST(BinaryStream, GoldenBytesOfEveryValueType)
{
    roundTrip<bool>(true, {0x01}, "bool");
    roundTrip<bool>(false, {0x00}, "bool false");
    roundTrip<unsigned char>(0xAB, {0xAB}, "unsigned char");
    roundTrip<unsigned short>(0x1234, {0x34, 0x12}, "unsigned short");
    roundTrip<short>(-2, {0xFE, 0xFF}, "short");
    roundTrip<int>(-2, {0xFE, 0xFF, 0xFF, 0xFF}, "int");
    roundTrip<unsigned int>(0x01020304u, {0x04, 0x03, 0x02, 0x01}, "unsigned int");
    roundTrip<float>(1.0f, {0x00, 0x00, 0x80, 0x3F}, "float");
    roundTrip<ServerKind>(ServerKind::Remote, {0x04, 0x03, 0x02, 0x01}, "enum");
    roundTrip<ZQVariant::Type>(ZQVariant::ByteArray, {0x07, 0x00, 0x00, 0x00}, "variant type");
    roundTrip<long long>(-1, Bytes(8, 0xFF), "long long");
    roundTrip<unsigned long long>(0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}, "unsigned long long");
    roundTrip<unsigned long>(1ul, {1, 0, 0, 0, 0, 0, 0, 0}, "unsigned long");
    roundTrip<double>(1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, "double");
    roundTrip<CString>(CString(), {1, 0, 0, 0, 0}, "empty string");
    roundTrip<CString>(CString("abc"), {4, 0, 0, 0, 'a', 'b', 'c', 0}, "string");
    roundTrip<CString>(CString("\xc3\xa9"), {3, 0, 0, 0, 0xC3, 0xA9, 0}, "non-ASCII string");
    roundTrip<CByteArray>(CByteArray(), {0, 0, 0, 0}, "empty byte array");
    roundTrip<CByteArray>(CByteArray("\x00\xff", 2), {2, 0, 0, 0, 0x00, 0xFF}, "byte array");
}

TEST(BinaryStream, StringsEndAtTheirFirstZeroByte)
{
    const Bytes stored = {6, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0, 'n'};
    CByteArray in(stored.data(), stored.size());
    CMemoryDevice dev(&in);
    CBinaryStream s(&dev);
    CString text;
    s >> text;
    EXPECT_EQ(text.toStdString(), "ab");
    unsigned char next = 0;
    s >> next;
    EXPECT_EQ(next, 'n');
}

TEST(BinaryStream, NonPositiveCountsGiveEmptyArrays)
{
    for (const Bytes& stored : {Bytes{0, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0, 0, 0, 0x80}}) {
        CByteArray in(stored.data(), stored.size());
        CMemoryDevice dev(&in);
        CBinaryStream s(&dev);
        CByteArray out("stale", 5);
        s >> out;
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST(BinaryStream, CountsBeyondTheBytesPresentAreDropped)
{
    CapturingLog log;
    const Bytes stored = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
    CByteArray in(stored.data(), stored.size());
    CMemoryDevice dev(&in);
    CBinaryStream s(&dev);
    CByteArray out;
    s >> out;
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(log.count("exceeds the"), 1u);
    int after = 7;
    s >> after; // nothing is left to read
    EXPECT_EQ(log.count("bytesRead == sizeof(T)"), 1u);

    const Bytes shortString = {10, 0, 0, 0, 'x'};
    CByteArray in2(shortString.data(), shortString.size());
    CMemoryDevice dev2(&in2);
    CBinaryStream s2(&dev2);
    CString text("old");
    s2 >> text;
    EXPECT_TRUE(text.isEmpty());
}

TEST(BinaryStream, ShortReadsAreReportedWithTheTypeName)
{
    CapturingLog log;
    const Bytes stored = {1, 2, 3};
    struct Case {
        std::function<void(CBinaryStream&)> read;
        const char* function;
    };
    const Case cases[] = {
        {[](CBinaryStream& s) { int v; s >> v; }, "T = int]"},
        {[](CBinaryStream& s) { unsigned int v; s >> v; }, "T = unsigned int]"},
        {[](CBinaryStream& s) { double v; s >> v; }, "T = double]"},
        {[](CBinaryStream& s) { long long v; s >> v; }, "T = long long"},
        {[](CBinaryStream& s) { ZQVariant::Type v; s >> v; }, "T = ZQVariant::Type]"},
    };
    for (const Case& c : cases) {
        log.clear();
        CByteArray in(stored.data(), stored.size());
        CMemoryDevice dev(&in);
        CBinaryStream s(&dev);
        c.read(s);
        ASSERT_EQ(log.lines().size(), 1u) << c.function;
        EXPECT_NE(log.lines()[0].find(c.function), std::string::npos) << log.lines()[0];
        // g++ and clang spell the reading operator's signature differently around '&'.
        EXPECT_NE(log.lines()[0].find("Assertion failed: bytesRead == sizeof(T) at CBinaryStream"), std::string::npos);
        EXPECT_NE(log.lines()[0].find("CBinaryStream::operator>>(T"), std::string::npos);
        EXPECT_NE(log.lines()[0].find("(src/io/cbinarystream:"), std::string::npos);
    }

    log.clear();
    unsigned short v = 0;
    CBinaryStream none(nullptr);
    none >> v;
    EXPECT_EQ(log.count("CBinaryStream::operator>>(T"), 1u);
    EXPECT_EQ(none.write("x", 1), -5);
    EXPECT_EQ(none.read(&v, 1), -5);
    none << CString("nothing") << 5;
}
