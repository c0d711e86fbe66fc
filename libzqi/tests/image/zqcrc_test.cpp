#include "zqcrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> littleEndian(const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
}

// The integer register starts at 0 and is never inverted, where zlib starts at all ones
// and inverts its result: register(bytes) = ~zlib(~0, bytes).
uint32_t zlibRegister(const std::vector<uint32_t>& values)
{
    const std::vector<uint8_t> bytes = littleEndian(values);
    return ~static_cast<uint32_t>(crc32(0xFFFFFFFFu, bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace

TEST(ZQCrc, CalcCRCMatchesZlib)
{
    EXPECT_EQ(CalcCRC("abc", 3), 0x352441C2u);
    EXPECT_EQ(CalcCRC("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CalcCRC("abc", 0), 0u);
    std::mt19937 random(7);
    for (size_t length : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 4099u}) {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        EXPECT_EQ(CalcCRC(bytes.data(), bytes.size()),
                  static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))))
            << length << " bytes";
    }
}

TEST(ZQCrc, TableIsTheStandardOne)
{
    // zlib's CRC of the single byte b is 0xFF000000 ^ table[b ^ 0xFF].
    for (int i = 0; i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(i ^ 0xFF);
        EXPECT_EQ(Crc32Table[static_cast<size_t>(i)], static_cast<uint32_t>(crc32(0, &b, 1)) ^ 0xFF000000u) << i;
    }
}

TEST(ZQCrc, IntegerListsStopAtTheEndMarker)
{
    struct Case {
        const char* name;
        uint32_t got;
        std::vector<uint32_t> counted;
    } cases[] = {
        {"two values", GetCRC(5u, 7u), {5, 7}},
        {"end marker second", GetCRC(5u, kZQCRCEnd), {5}},
        {"end marker first always counts", GetCRC(kZQCRCEnd, kZQCRCEnd), {kZQCRCEnd}},
        {"values after the marker ignored", GetCRC(1u, 2u, kZQCRCEnd, 3u, 4u), {1, 2}},
        {"width, height, format", GetCRC(640u, 480u, 0x1024u, kZQCRCEnd), {640, 480, 0x1024}},
        {"negative ints", GetCRC(-1, -2, 3), {0xFFFFFFFFu, 0xFFFFFFFEu, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, zlibRegister(c.counted)) << c.name;

    EXPECT_EQ(UpdateCRC(0, 5), GetCRC(5u, kZQCRCEnd));
    EXPECT_EQ(UpdateCRC(GetCRC(1u, 2u), 3), GetCRC(1u, 2u, 3u));
    EXPECT_EQ(UpdateCRC(0, 0), 0u); // a zero register fed zero bytes stays zero
}
