#include "core/logvisible.h"

#include <cstdint>
#include <cstdio>
#include <string>

CString logVisible(const CString& input)
{
    const std::string text = input.toStdString();
    std::string out;
    out.reserve(text.size());
    auto byteAt = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byteAt(i);
        if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
            ++i;
            continue;
        }
        // A whole UTF-8 sequence is one character; a broken one is taken byte by byte, so
        // a lead byte never swallows a control character after it.
        size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        bool whole = length > 1 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (byteAt(i + k) & 0xC0) == 0x80;
        if (!whole)
            length = 1;
        uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (byteAt(i + k) & 0x3Fu);
        const bool hidden = (code >= 0x80 && code < 0xA0) || code == 0x061C || code == 0x200E || code == 0x200F
                         || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (length > 1 && hidden) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(code));
            out += buffer;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return CString(out);
}
