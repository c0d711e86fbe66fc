#pragma once
// Canon viewfinder-data blocks written record by record: a 32-bit length (with the 8-byte
// header), a 32-bit type and the payload.

#include "support/ptpbytes.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace canonlv {

inline PtpBytes& record(PtpBytes& b, uint32_t type, const std::vector<uint8_t>& payload)
{
    b.u32(uint32_t(8 + payload.size())).u32(type);
    return b.raw(payload);
}

inline std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values)
{
    PtpBytes b;
    for (uint32_t v : values) {
        b.u32(v);
    }
    return b.bytes();
}

} // namespace canonlv
