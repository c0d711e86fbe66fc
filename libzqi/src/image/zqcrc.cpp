#include "zqcrc.h"

namespace {

inline uint32_t feedByte(uint32_t crc, uint8_t b)
{
    return (crc >> 8) ^ Crc32Table[(crc ^ b) & 0xFF];
}

} // namespace

uint32_t UpdateCRC(uint32_t crc, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        crc = feedByte(crc, static_cast<uint8_t>(value >> (8 * i)));
    return crc;
}

uint32_t CalcCRC(const void* data, size_t length)
{
    if (length == 0 || !data)
        return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = feedByte(crc, p[i]);
    return ~crc;
}
