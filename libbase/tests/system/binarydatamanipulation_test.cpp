#include "system/binarydatamanipulation.h"

#include "support/capturinglog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using BDM = BinaryDataManipulation;

TEST(ByteOrder, WritersStoreLeastSignificantByteFirstAtAnyAddress)
{
    for (size_t offset : {0u, 1u, 3u}) {
        std::array<unsigned char, 12> buf;
        buf.fill(0xEE);
        BDM::htod16a(buf.data() + offset, 258);
        EXPECT_EQ(buf[offset], 0x02);
        EXPECT_EQ(buf[offset + 1], 0x01);
        EXPECT_EQ(buf[offset + 2], 0xEE) << "bytes beyond the value stay untouched";

        buf.fill(0xEE);
        BDM::htod32a(buf.data() + offset, 258);
        const unsigned char want[] = {0x02, 0x01, 0x00, 0x00, 0xEE};
        EXPECT_EQ(std::memcmp(buf.data() + offset, want, sizeof(want)), 0);
    }
}

TEST(ByteOrder, ReadersTable)
{
    struct Case {
        std::array<unsigned char, 8> bytes;
        uint16_t v16;
        uint32_t v32;
        uint64_t v64;
    };
    const Case cases[] = {
        {{0xFE, 0xFF, 0, 0, 0, 0, 0, 0}, 65534, 65534, 65534},
        {{0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0}, 513, 513, 513},
        {{0x01, 0, 0, 0, 0, 0, 0, 0x80}, 1, 1, (1ull << 63) + 1},
        {{0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x90}, 0x5678, 0x12345678, 0x90ABCDEF12345678ull},
    };
    for (const Case& c : cases) {
        for (size_t offset : {0u, 1u, 5u}) {
            unsigned char buf[16] = {};
            std::memcpy(buf + offset, c.bytes.data(), 8);
            EXPECT_EQ(BDM::dtoh16a(buf + offset), c.v16);
            EXPECT_EQ(BDM::dtoh32a(buf + offset), c.v32);
            EXPECT_EQ(BDM::dtoh64a(buf + offset), c.v64);
        }
    }
}

TEST(ByteOrder, ByValueFormsAreIdentityAndRoundTrip)
{
    for (uint32_t x : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(BDM::htod32(x), x);
        EXPECT_EQ(BDM::dtoh32(x), x);
        EXPECT_EQ(BDM::htod16(static_cast<uint16_t>(x)), static_cast<uint16_t>(x));
        EXPECT_EQ(BDM::dtoh16(static_cast<uint16_t>(x)), static_cast<uint16_t>(x));
        unsigned char buf[4];
        BDM::htod32a(buf, x);
        EXPECT_EQ(BDM::dtoh32a(buf), x);
    }
}

TEST(ByteOrder, NullSourceReportsWithItsLine)
{
    CapturingLog log;
    EXPECT_EQ(BDM::dtoh16a(nullptr), 0);
    EXPECT_EQ(BDM::dtoh32a(nullptr), 0u);
    EXPECT_EQ(BDM::dtoh64a(nullptr), 0u);
    ASSERT_EQ(log.lines().size(), 3u);
    // Each report names its own function; the parameter's spelling is the compiler's.
    const struct {
        size_t line;
        const char* function;
        const char* where;
    } reports[] = {
        {0, "uint16_t BinaryDataManipulation::dtoh16a(const void", ") (src/system/binarydatamanipulation:147)"},
        {1, "uint32_t BinaryDataManipulation::dtoh32a(const void", ") (src/system/binarydatamanipulation:155)"},
        {2, "uint64_t BinaryDataManipulation::dtoh64a(const void", ") (src/system/binarydatamanipulation:163)"},
    };
    for (const auto& r : reports) {
        const std::string& line = log.lines()[r.line];
        EXPECT_EQ(line.rfind("Assertion failed: a at ", 0), 0u) << line;
        EXPECT_NE(line.find(r.function), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - std::string(r.where).size()), r.where) << line;
    }
}
