#pragma once
// Conversions between host order and device order (little-endian), by value and at any address.

#include <cstdint>

class BinaryDataManipulation
{
public:
    static uint16_t htod16(uint16_t value);
    static uint32_t htod32(uint32_t value);
    static uint16_t dtoh16(uint16_t value);
    static uint32_t dtoh32(uint32_t value);

    static void htod16a(void* dest, uint16_t value);
    static void htod32a(void* dest, uint32_t value);
    static uint16_t dtoh16a(const void* const src);
    static uint32_t dtoh32a(const void* const src);
    static uint64_t dtoh64a(const void* const src);
};
