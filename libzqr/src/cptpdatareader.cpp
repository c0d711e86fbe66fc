#include "cptpdatareader.h"

std::vector<uint8_t> encodePtpString(const char* utf8, size_t bytes)
{
    // Decode UTF-8 to code points (invalid bytes become U+FFFD), then to UTF-16 units.
    std::vector<uint16_t> units;
    const auto* s = reinterpret_cast<const uint8_t*>(utf8);
    size_t i = 0;
    while (s && i < bytes) {
        uint32_t cp = s[i];
        size_t extra = 0;
        if (cp < 0x80) {
            extra = 0;
        } else if ((cp & 0xE0) == 0xC0) {
            cp &= 0x1F;
            extra = 1;
        } else if ((cp & 0xF0) == 0xE0) {
            cp &= 0x0F;
            extra = 2;
        } else if ((cp & 0xF8) == 0xF0) {
            cp &= 0x07;
            extra = 3;
        } else {
            cp = 0xFFFD;
        }
        size_t j = 1;
        for (; j <= extra; ++j) {
            if (i + j >= bytes || (s[i + j] & 0xC0) != 0x80) {
                break;
            }
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= extra) {
            cp = 0xFFFD;
            i += j;
        } else {
            i += extra + 1;
        }
        if (cp == 0) {
            break;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            if (units.size() + 2 > 254) {
                break;
            }
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            if (units.size() + 1 > 254) {
                break;
            }
            units.push_back(uint16_t(cp));
        }
    }
    std::vector<uint8_t> out;
    if (units.empty()) {
        out.push_back(0);
        return out;
    }
    units.push_back(0);
    out.reserve(1 + units.size() * 2);
    out.push_back(uint8_t(units.size()));
    for (uint16_t u : units) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}
