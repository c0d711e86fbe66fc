#pragma once
// Minimal UTF-8 mechanics used by the string classes: sequence length, decoding and
// encoding of one code point, UTF-8/UTF-16 conversion and ASCII-only case mapping.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace utf8fallback {

constexpr int utf8SequenceLength(unsigned char lead) noexcept
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4
         : lead < 0xFC ? 5 : lead < 0xFE ? 6 : 1;
}

inline unsigned int utf8GetChar(const char* p)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    unsigned char lead = s[0];
    if (lead < 0x80)
        return lead;
    int len;
    unsigned int code;
    if ((lead & 0xE0) == 0xC0) { len = 2; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { len = 3; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { len = 4; code = lead & 0x07; }
    else if ((lead & 0xFC) == 0xF8) { len = 5; code = lead & 0x03; }
    else if ((lead & 0xFE) == 0xFC) { len = 6; code = lead & 0x01; }
    else return 0xFFFFFFFFu;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0xFFFFFFFFu;
        code = (code << 6) | (s[i] & 0x3F);
    }
    return code;
}

inline int unicharToUtf8(unsigned int c, char* out)
{
    int len;
    unsigned char first;
    if (c < 0x80) { len = 1; first = 0; }
    else if (c < 0x800) { len = 2; first = 0xC0; }
    else if (c < 0x10000) { len = 3; first = 0xE0; }
    else if (c < 0x200000) { len = 4; first = 0xF0; }
    else if (c < 0x4000000) { len = 5; first = 0xF8; }
    else { len = 6; first = 0xFC; }
    if (out) {
        for (int i = len - 1; i > 0; --i) {
            out[i] = static_cast<char>((c & 0x3F) | 0x80);
            c >>= 6;
        }
        out[0] = static_cast<char>(c | first);
    }
    return len;
}

// Strict conversion: null for anything that is not well-formed (the callers only need
// to know that it failed).
inline uint16_t* utf8ToUtf16(const char* text, size_t length, int* itemsRead, int* itemsWritten)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t units = 0;
    size_t i = 0;
    for (int pass = 0; pass < 2; ++pass) {
        uint16_t* out = nullptr;
        if (pass == 1) {
            out = static_cast<uint16_t*>(std::malloc((units + 1) * 2));
            if (!out)
                return nullptr;
        }
        size_t u = 0;
        i = 0;
        while (i < length && s[i] != 0) {
            unsigned char lead = s[i];
            int len = utf8SequenceLength(lead);
            if ((lead >= 0x80 && lead < 0xC0) || len > 4 || i + len > length) {
                std::free(out);
                return nullptr;
            }
            unsigned int c = utf8GetChar(text + i);
            static const unsigned int minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (c == 0xFFFFFFFFu || c < minimum[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
                std::free(out);
                return nullptr;
            }
            if (c >= 0x10000) {
                if (out) {
                    out[u] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                    out[u + 1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                }
                u += 2;
            } else {
                if (out)
                    out[u] = static_cast<uint16_t>(c);
                ++u;
            }
            i += len;
        }
        if (pass == 0) {
            units = u;
        } else {
            out[u] = 0;
            if (itemsRead)
                *itemsRead = static_cast<int>(i);
            if (itemsWritten)
                *itemsWritten = static_cast<int>(u);
            return out;
        }
    }
    return nullptr;
}

inline char* utf16ToUtf8(const uint16_t* text, int length, int* itemsRead, int* itemsWritten)
{
    size_t bytes = 0;
    for (int pass = 0; pass < 2; ++pass) {
        char* out = nullptr;
        if (pass == 1) {
            out = static_cast<char*>(std::malloc(bytes + 1));
            if (!out)
                return nullptr;
        }
        size_t b = 0;
        int i = 0;
        while ((length < 0 || i < length) && text[i] != 0) {
            unsigned int c = text[i];
            if (c >= 0xDC00 && c <= 0xDFFF) {
                std::free(out);
                return nullptr;
            }
            if (c >= 0xD800 && c <= 0xDBFF) {
                unsigned int low = (length < 0 || i + 1 < length) ? text[i + 1] : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    std::free(out);
                    return nullptr;
                }
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            b += unicharToUtf8(c, out ? out + b : nullptr);
            ++i;
        }
        if (pass == 0) {
            bytes = b;
        } else {
            out[b] = 0;
            if (itemsRead)
                *itemsRead = i;
            if (itemsWritten)
                *itemsWritten = static_cast<int>(b);
            return out;
        }
    }
    return nullptr;
}

inline char* caseMapAscii(const char* text, size_t length, bool upper)
{
    if (length == SIZE_MAX)
        length = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out[i] = c;
    }
    out[length] = 0;
    return out;
}

inline char* utf8StrDown(const char* text, size_t length) { return caseMapAscii(text, length, false); }
inline char* utf8StrUp(const char* text, size_t length) { return caseMapAscii(text, length, true); }

} // namespace utf8fallback
