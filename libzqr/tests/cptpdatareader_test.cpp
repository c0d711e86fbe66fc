#include "cptpdatareader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ptpbytes.h"

namespace {
TEST(PtpDataReader, ReadsLittleEndianAndStopsAtTheEnd)
{
    const std::vector<uint8_t> bytes = PtpBytes().u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708ull);
    CPtpDataReader r(bytes.data(), bytes.size());
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    EXPECT_TRUE(r.u8(a) && r.u16(b) && r.u32(c) && r.u64(d));
    EXPECT_EQ(a, 0xAB);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0xDEADBEEFu);
    EXPECT_EQ(d, 0x0102030405060708ull);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.u8(a));
    EXPECT_TRUE(r.failed());
    // A failed reader stays failed: later reads cannot resynchronise on garbage.
    EXPECT_FALSE(r.seek(0));
}

TEST(PtpDataReader, PartialValueIsNotRead)
{
    const uint8_t bytes[3] = {1, 2, 3};
    CPtpDataReader r(bytes, sizeof bytes);
    uint32_t v = 77;
    EXPECT_FALSE(r.u32(v));
    EXPECT_EQ(v, 0u);
    CPtpDataReader none(nullptr, 10);
    EXPECT_EQ(none.size(), 0u);
    uint8_t b = 0;
    EXPECT_FALSE(none.u8(b));
}

TEST(PtpDataReader, PtpStrings)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string text;
        size_t endPosition;
    };
    const Case cases[] = {
        {"empty string is one byte", PtpBytes().u8(0).u8(0x55), true, "", 1},
        {"ascii", PtpBytes().str("EOS"), true, "EOS", 9},
        {"decoded, not narrowed: U+0141", PtpBytes().str16({0x0141, 0x00F3, 0x0064, 0x017A}), true,
         "\xC5\x81\xC3\xB3" "d\xC5\xBA", 11},
        {"zero unit ends the text but not the field",
         PtpBytes().u8(5).u16('a').u16('b').u16(0).u16('c').u16('d').u8(0x99), true, "ab", 11},
        {"surrogate pair", PtpBytes().str16({0xD83D, 0xDCF7}), true, "\xF0\x9F\x93\xB7", 7},
        {"unpaired surrogate", PtpBytes().str16({0xD800, 'x'}), true, "\xEF\xBF\xBD" "x", 7},
        {"count beyond the bytes", PtpBytes().u8(200).u16('a'), false, "", 0},
        {"odd trailing byte", PtpBytes().u8(2).u16('a').u8(0), false, "", 0},
        {"no count byte", {}, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtpDataReader r(c.bytes.data(), c.bytes.size());
        std::string text = "stale";
        EXPECT_EQ(r.ptpString(text), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(r.position(), c.endPosition);
        }
    }
}

TEST(PtpDataReader, ArrayCountIsCheckedBeforeAnythingGrows)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t elements;
    };
    const Case cases[] = {
        {"two elements", PtpBytes().arr16({0x1001, 0x1002}), true, 2},
        {"empty array", PtpBytes().u32(0), true, 0},
        {"count larger than the bytes", PtpBytes().u32(3).u16(1).u16(2), false, 0},
        // 4 + 2 * 0x80000000 wraps in 32 bits; the reader must see it as too long.
        {"count that wraps in 32 bits", PtpBytes().u32(0x80000000u).u16(1), false, 0},
        {"maximum count", PtpBytes().u32(0xFFFFFFFFu).u16(1), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtpDataReader r(c.bytes.data(), c.bytes.size());
        std::vector<uint16_t> out;
        EXPECT_EQ(r.array(out), c.ok);
        EXPECT_EQ(out.size(), c.elements);
        EXPECT_LT(out.capacity(), 1024u);
    }
}

TEST(PtpDataReader, EncodesPtpStrings)
{
    EXPECT_EQ(encodePtpString("", 0), std::vector<uint8_t>{0});
    EXPECT_EQ(encodePtpString("Ab", 2), PtpBytes().str("Ab").bytes());
    const std::string lstroke = "\xC5\x81";
    EXPECT_EQ(encodePtpString(lstroke.data(), lstroke.size()), PtpBytes().str16({0x0141}).bytes());
    const std::string camera = "\xF0\x9F\x93\xB7";
    EXPECT_EQ(encodePtpString(camera.data(), camera.size()), PtpBytes().str16({0xD83D, 0xDCF7}).bytes());

    // Round trip through the reader.
    const std::string text = "Zo\xC3\xAB \xC5\x81ukasz";
    const std::vector<uint8_t> encoded = encodePtpString(text.data(), text.size());
    CPtpDataReader r(encoded.data(), encoded.size());
    std::string back;
    ASSERT_TRUE(r.ptpString(back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(r.remaining(), 0u);

    // Too long for the count byte: cut so that the terminator still fits.
    const std::string longText(400, 'x');
    const std::vector<uint8_t> cut = encodePtpString(longText.data(), longText.size());
    ASSERT_EQ(cut.size(), 1u + 255u * 2u);
    EXPECT_EQ(cut[0], 255);
    EXPECT_EQ(cut[cut.size() - 2], 0);
    EXPECT_EQ(cut[cut.size() - 1], 0);
}
} // namespace
