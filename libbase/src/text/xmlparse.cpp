#include "text/xmlparse.h"

#include <tinyxml.h>

size_t repairUtf8(std::string& text)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t repaired = 0;
    size_t i = 0;
    const size_t size = text.size();
    auto byteAt = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < size) {
        const unsigned char lead = byteAt(i);
        size_t length = 1;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            length = 0; // never a lead byte
        }
        size_t matched = length == 0 ? 0 : 1;
        while (matched > 0 && matched < length && i + matched < size) {
            const unsigned char c = byteAt(i + matched);
            const bool fits = matched == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!fits)
                break;
            ++matched;
        }
        if (length > 0 && matched == length) {
            if (repaired > 0)
                out.append(text, i, length);
            i += length;
            continue;
        }
        if (repaired == 0)
            out.assign(text, 0, i);
        out += kReplacement;
        ++repaired;
        i += matched > 0 ? matched : 1;
    }
    if (repaired > 0)
        text.swap(out);
    return repaired;
}

std::string xmlParserText(const void* data, size_t size, size_t* repaired)
{
    std::string text;
    if (data && size > 0)
        text.assign(static_cast<const char*>(data), size);
    const size_t count = repairUtf8(text);
    if (repaired)
        *repaired = count;
    // Zero bytes past the end keep any reader step that overshoots the terminator inside
    // the buffer.
    text.append(kXmlParserPadding, '\0');
    return text;
}

size_t parseXmlText(TiXmlDocument& document, const void* data, size_t size)
{
    size_t repaired = 0;
    const std::string text = xmlParserText(data, size, &repaired);
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return repaired;
}
