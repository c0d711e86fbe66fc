#pragma once
// Bounds-checked little-endian reader over the bytes of one PTP data phase.
//
// Every parser of camera bytes reads through this class. A read that would pass the end
// of the buffer fails and leaves the reader in its failed state, so a parser can read a
// whole record and check once at the end. Counts and lengths are checked against the
// bytes actually left before anything is allocated or looped over; all position
// arithmetic is 64-bit so that "4 + 4 * N" can never wrap.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPtpDataReader
{
public:
    CPtpDataReader(const void* data, size_t size, size_t offset = 0)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0), m_pos(offset)
    {
        if (m_pos > m_size) {
            m_failed = true;
        }
    }

    bool ok() const { return !m_failed; }
    bool failed() const { return m_failed; }
    size_t position() const { return m_pos; }
    size_t size() const { return m_size; }
    // Bytes left after the current position; 0 once the reader has failed.
    uint64_t remaining() const { return m_failed ? 0 : uint64_t(m_size) - m_pos; }
    bool has(uint64_t bytes) const { return !m_failed && bytes <= uint64_t(m_size) - m_pos; }

    bool skip(uint64_t bytes)
    {
        if (!has(bytes)) {
            return fail();
        }
        m_pos += size_t(bytes);
        return true;
    }

    bool seek(size_t pos)
    {
        if (m_failed || pos > m_size) {
            return fail();
        }
        m_pos = pos;
        return true;
    }

    bool u8(uint8_t& v) { return readLe(v); }
    bool u16(uint16_t& v) { return readLe(v); }
    bool u32(uint32_t& v) { return readLe(v); }
    bool u64(uint64_t& v) { return readLe(v); }
    // Vendor blocks inside a data phase (live-view frame headers) are big-endian.
    bool u16be(uint16_t& v) { return readBe(v); }
    bool u32be(uint32_t& v) { return readBe(v); }

    // A PTP string: a count byte N (UTF-16 code units, terminator included), then N
    // little-endian code units. The text is decoded to UTF-8 and ends at the first zero
    // unit; the reader moves past all N units. countOut receives N.
    bool ptpString(std::string& out, uint8_t* countOut = nullptr)
    {
        out.clear();
        uint8_t count = 0;
        if (!u8(count)) {
            return false;
        }
        if (countOut) {
            *countOut = count;
        }
        if (!has(uint64_t(count) * 2)) {
            return fail();
        }
        const uint8_t* units = m_data + m_pos;
        m_pos += size_t(count) * 2;
        out = utf16ToUtf8(units, count);
        return true;
    }

    // An array of u16 or u32: a u32 element count, then the elements. Elements are
    // appended to out. The count is checked against the bytes left before the vector grows.
    template <typename T>
    bool array(std::vector<T>& out, uint32_t* countOut = nullptr)
    {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "PTP array element");
        uint32_t count = 0;
        if (!u32(count)) {
            return false;
        }
        if (countOut) {
            *countOut = count;
        }
        if (!has(uint64_t(count) * sizeof(T))) {
            return fail();
        }
        out.reserve(out.size() + count);
        for (uint32_t i = 0; i < count; ++i) {
            T v = 0;
            readLe(v);
            out.push_back(v);
        }
        return true;
    }

    // Decodes up to `units` UTF-16LE code units to UTF-8, stopping at the first zero
    // unit. Unpaired surrogates become U+FFFD.
    static std::string utf16ToUtf8(const uint8_t* p, size_t units)
    {
        std::string out;
        out.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            uint32_t cp = uint32_t(p[2 * i]) | (uint32_t(p[2 * i + 1]) << 8);
            if (cp == 0) {
                break;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                if (i + 1 < units) {
                    low = uint32_t(p[2 * i + 2]) | (uint32_t(p[2 * i + 3]) << 8);
                }
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            appendUtf8(out, cp);
        }
        return out;
    }

    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

private:
    template <typename T>
    bool readLe(T& v)
    {
        if (!has(sizeof(T))) {
            v = 0;
            return fail();
        }
        T r = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            r |= T(m_data[m_pos + i]) << (8 * i);
        }
        m_pos += sizeof(T);
        v = r;
        return true;
    }

    template <typename T>
    bool readBe(T& v)
    {
        if (!has(sizeof(T))) {
            v = 0;
            return fail();
        }
        T r = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            r = T(T(r << 8) | T(m_data[m_pos + i]));
        }
        m_pos += sizeof(T);
        v = r;
        return true;
    }

    bool fail()
    {
        m_failed = true;
        return false;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos;
    bool m_failed = false;
};

// Encodes UTF-8 text as a PTP string (count byte, UTF-16LE units, terminating zero unit).
// Text too long for the count byte is cut at 254 units so the terminator still fits; a
// surrogate pair is never split.
std::vector<uint8_t> encodePtpString(const char* utf8, size_t bytes);
