#include "text/xmlparse.h"

#include "core/logger.h"

#include <tinyxml.h>

#include <cstring>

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

namespace {

// Position just past the first `end` at or after `from`, or `size` when there is none.
size_t skipPast(const char* text, size_t size, size_t from, const char* end)
{
    const size_t n = std::strlen(end);
    for (size_t i = from; i + n <= size; ++i)
        if (std::memcmp(text + i, end, n) == 0)
            return i + n;
    return size;
}

bool startsWith(const char* text, size_t size, size_t at, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return at + n <= size && std::memcmp(text + at, prefix, n) == 0;
}

} // namespace

XmlOutline scanXmlOutline(const char* text, size_t size)
{
    XmlOutline outline;
    size_t depth = 0;
    size_t i = 0;
    while (i < size) {
        if (text[i] == '\0')
            break;   // the parser stops at a zero byte
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(text, size, i, "<!--")) {
            i = skipPast(text, size, i + 4, "-->");
        } else if (startsWith(text, size, i, "<![CDATA[")) {
            i = skipPast(text, size, i + 9, "]]>");
        } else if (startsWith(text, size, i, "<?")) {
            i = skipPast(text, size, i + 2, ">");
        } else if (startsWith(text, size, i, "<!")) {
            i = skipPast(text, size, i + 2, ">");
        } else if (startsWith(text, size, i, "</")) {
            if (depth > 0)
                --depth;
            i = skipPast(text, size, i + 2, ">");
        } else {
            // A start tag: its end is the first '>' outside a quoted attribute value; "/>"
            // closes it at once. As for the parser, a quote opens a value only right after
            // '=' (a quote anywhere else is an error that ends the parse there).
            ++outline.elements;
            size_t j = i + 1;
            char quote = 0;
            char last = 0;
            while (j < size && text[j] != '\0') {
                const char c = text[j];
                const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if ((c == '"' || c == '\'') && last == '=') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                if (!blank)
                    last = quote ? 0 : c;
                ++j;
            }
            // Counting the tag before knowing how it ends never reads less nesting than
            // the parser: an element the parser takes as open is always counted.
            const bool selfClosing = j < size && text[j] == '>' && last == '/';
            if (!selfClosing) {
                ++depth;
                if (depth > outline.depth)
                    outline.depth = depth;
            } else if (depth + 1 > outline.depth) {
                outline.depth = depth + 1;
            }
            i = j < size ? j + 1 : size;
        }
    }
    return outline;
}

size_t parseXmlText(TiXmlDocument& document, const void* data, size_t size, XmlOutline* outline)
{
    size_t repaired = 0;
    const std::string text = xmlParserText(data, size, &repaired);
    const XmlOutline scanned = scanXmlOutline(text.data(), text.size());
    if (outline)
        *outline = scanned;
    if (scanned.depth > kMaxXmlNesting) {
        Logger() << "XML:" << "elements nested" << scanned.depth << "deep, more than" << kMaxXmlNesting
                 << "; the text is not parsed";
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UTF8);
        return repaired;
    }
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return repaired;
}
