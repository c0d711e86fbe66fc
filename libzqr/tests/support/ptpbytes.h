#pragma once
// Builds little-endian PTP datasets by hand for tests: the layouts of the PTP standard
// written field by field, so that a golden case reads like the dataset it describes.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class PtpBytes
{
public:
    PtpBytes& u8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    PtpBytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    PtpBytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    PtpBytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // A PTP string from UTF-16 code units, terminator added; no units gives the empty
    // string (one zero byte).
    PtpBytes& str16(std::initializer_list<uint16_t> units)
    {
        if (units.size() == 0) {
            return u8(0);
        }
        u8(uint8_t(units.size() + 1));
        for (uint16_t u : units) {
            u16(u);
        }
        return u16(0);
    }
    // A PTP string from ASCII text.
    PtpBytes& str(const std::string& ascii)
    {
        if (ascii.empty()) {
            return u8(0);
        }
        u8(uint8_t(ascii.size() + 1));
        for (char c : ascii) {
            u16(uint16_t(uint8_t(c)));
        }
        return u16(0);
    }
    PtpBytes& arr16(std::initializer_list<uint16_t> values)
    {
        u32(uint32_t(values.size()));
        for (uint16_t v : values) {
            u16(v);
        }
        return *this;
    }
    PtpBytes& arr32(std::initializer_list<uint32_t> values)
    {
        u32(uint32_t(values.size()));
        for (uint32_t v : values) {
            u32(v);
        }
        return *this;
    }
    PtpBytes& raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    PtpBytes& raw(const std::vector<uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }
    operator const std::vector<uint8_t>&() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
