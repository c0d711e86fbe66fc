#pragma once
// CRC-32 checksums of the image library: the standard reflected CRC-32 of a byte buffer,
// and a raw register (starting at 0, never inverted) fed with 32-bit integers low byte
// first, which image checksums are built from.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::array<uint32_t, 256> ZQMakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The 256 entries of the reflected CRC-32 with polynomial 0xEDB88320.
inline constexpr std::array<uint32_t, 256> Crc32Table = ZQMakeCrc32Table();

// Ends the list of integers given to GetCRC.
constexpr uint32_t kZQCRCEnd = 0xC14219D5u;

// Feeds one 32-bit integer, low byte first, into the register.
uint32_t UpdateCRC(uint32_t crc, uint32_t value);

// The register fed with first, then with each later argument up to (not including) the
// first one equal to kZQCRCEnd. The first argument always counts. Arguments are passed
// as a list the compiler sees, so a list without its end marker cannot be overrun.
template <typename... Rest>
uint32_t GetCRC(uint32_t first, uint32_t second, Rest... rest)
{
    const uint32_t later[] = {second, static_cast<uint32_t>(rest)...};
    uint32_t crc = UpdateCRC(0, first);
    for (uint32_t value : later) {
        if (value == kZQCRCEnd)
            break;
        crc = UpdateCRC(crc, value);
    }
    return crc;
}

// The standard CRC-32 of a buffer (as zlib's crc32 gives it); 0 for an empty buffer.
uint32_t CalcCRC(const void* data, size_t length);
