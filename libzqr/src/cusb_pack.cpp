// Byte order of USB fields: little-endian, read and written byte by byte so that neither
// the host's order nor the pointer's alignment matters.
#include "cusb.h"

#include <cstring>

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {

uint64_t readLe(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

void writeLe(unsigned char* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

} // namespace

short USBReadShort(unsigned char** cursor)
{
    const auto v = static_cast<short>(static_cast<uint16_t>(readLe(*cursor, 2)));
    *cursor += 2;
    return v;
}

void USBWriteShort(unsigned char** cursor, short value)
{
    writeLe(*cursor, static_cast<uint16_t>(value), 2);
    *cursor += 2;
}

unsigned short USBReadUnsignedShort(unsigned char const** cursor)
{
    const auto v = static_cast<unsigned short>(readLe(*cursor, 2));
    *cursor += 2;
    return v;
}

void USBWriteUnsignedShort(unsigned char** cursor, unsigned short value)
{
    writeLe(*cursor, value, 2);
    *cursor += 2;
}

int USBReadInt(unsigned char** cursor)
{
    const auto v = static_cast<int>(static_cast<uint32_t>(readLe(*cursor, 4)));
    *cursor += 4;
    return v;
}

void USBWriteInt(unsigned char** cursor, int value)
{
    writeLe(*cursor, static_cast<uint32_t>(value), 4);
    *cursor += 4;
}

unsigned int USBReadUnsignedInt(unsigned char const** cursor)
{
    const auto v = static_cast<unsigned int>(readLe(*cursor, 4));
    *cursor += 4;
    return v;
}

void USBWriteUnsignedInt(unsigned char** cursor, unsigned int value)
{
    writeLe(*cursor, value, 4);
    *cursor += 4;
}

long long USBReadLongLong(unsigned char** cursor)
{
    const auto v = static_cast<long long>(readLe(*cursor, 8));
    *cursor += 8;
    return v;
}

void USBWriteLongLong(unsigned char** cursor, long long value)
{
    writeLe(*cursor, static_cast<uint64_t>(value), 8);
    *cursor += 8;
}

unsigned long long USBReadUnsignedLongLong(unsigned char** cursor)
{
    const auto v = static_cast<unsigned long long>(readLe(*cursor, 8));
    *cursor += 8;
    return v;
}

void USBWriteUnsignedLongLong(unsigned char** cursor, unsigned long long value)
{
    writeLe(*cursor, value, 8);
    *cursor += 8;
}

uint16_t CUsb::htod16(uint16_t v)
{
    unsigned char b[2];
    unsigned char* c = b;
    USBWriteUnsignedShort(&c, v);
    uint16_t out;
    std::memcpy(&out, b, 2);
    return out;
}

uint32_t CUsb::htod32(uint32_t v)
{
    unsigned char b[4];
    unsigned char* c = b;
    USBWriteUnsignedInt(&c, v);
    uint32_t out;
    std::memcpy(&out, b, 4);
    return out;
}

uint16_t CUsb::dtoh16(uint16_t v)
{
    return dtoh16a(reinterpret_cast<const unsigned char*>(&v));
}

uint32_t CUsb::dtoh32(uint32_t v)
{
    return dtoh32a(reinterpret_cast<const unsigned char*>(&v));
}

void CUsb::htod16a(unsigned char* a, uint16_t v)
{
    USBWriteUnsignedShort(&a, v);
}

void CUsb::htod32a(unsigned char* a, uint32_t v)
{
    USBWriteUnsignedInt(&a, v);
}

uint16_t CUsb::dtoh16a(const unsigned char* a)
{
    return USBReadUnsignedShort(&a);
}

uint32_t CUsb::dtoh32a(const unsigned char* a)
{
    return USBReadUnsignedInt(&a);
}

uint64_t CUsb::dtoh64a(const unsigned char* a)
{
    if (!a) {
        triggerAssertion("a", QR_ASSERT_FUNCTION, "src/cusb_pack", __LINE__);
        return 0;
    }
    unsigned char* cursor = const_cast<unsigned char*>(a);
    return USBReadUnsignedLongLong(&cursor);
}
