#include "system/binarydatamanipulation.h"

#include "core/logger.h"
#include "core/assertfunction.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "device order equals host order only on little-endian hosts");

uint16_t BinaryDataManipulation::htod16(uint16_t value)
{
    return value;
}

uint32_t BinaryDataManipulation::htod32(uint32_t value)
{
    return value;
}

uint16_t BinaryDataManipulation::dtoh16(uint16_t value)
{
    return value;
}

uint32_t BinaryDataManipulation::dtoh32(uint32_t value)
{
    return value;
}

void BinaryDataManipulation::htod16a(void* dest, uint16_t value)
{
    auto* d = static_cast<unsigned char*>(dest);
    d[0] = static_cast<unsigned char>(value & 0xFF);
    d[1] = static_cast<unsigned char>(value >> 8);
}

void BinaryDataManipulation::htod32a(void* dest, uint32_t value)
{
    auto* d = static_cast<unsigned char*>(dest);
    d[0] = static_cast<unsigned char>(value & 0xFF);
    d[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    d[2] = static_cast<unsigned char>((value >> 16) & 0xFF);
    d[3] = static_cast<unsigned char>(value >> 24);
}

uint16_t BinaryDataManipulation::dtoh16a(const void* const a)
{
    if (!a) {
        triggerAssertion("a", QR_ASSERT_FUNCTION, "src/system/binarydatamanipulation", 147);
        return 0;
    }
    const auto* s = static_cast<const unsigned char*>(a);
    return static_cast<uint16_t>(s[0] | (s[1] << 8));
}

uint32_t BinaryDataManipulation::dtoh32a(const void* const a)
{
    if (!a) {
        triggerAssertion("a", QR_ASSERT_FUNCTION, "src/system/binarydatamanipulation", 155);
        return 0;
    }
    const auto* s = static_cast<const unsigned char*>(a);
    return static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) | (static_cast<uint32_t>(s[2]) << 16) |
           (static_cast<uint32_t>(s[3]) << 24);
}

uint64_t BinaryDataManipulation::dtoh64a(const void* const a)
{
    if (!a) {
        triggerAssertion("a", QR_ASSERT_FUNCTION, "src/system/binarydatamanipulation", 163);
        return 0;
    }
    uint64_t value;
    std::memcpy(&value, a, sizeof(value)); // one unaligned read in host (little-endian) order
    return value;
}
