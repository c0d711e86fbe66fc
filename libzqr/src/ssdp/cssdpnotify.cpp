#include "ssdp/cssdpnotify.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool nameIs(const char* name, size_t len, const char* want)
{
    if (std::strlen(want) != len)
        return false;
    for (size_t i = 0; i < len; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

// The max-age directive of a CACHE-CONTROL value, or the default.
int maxAgeOf(const std::string& value)
{
    std::string lower;
    for (char c : value)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("max-age");
    if (at == std::string::npos)
        return kSsdpDefaultMaxAge;
    size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
        ++i;
    if (i >= lower.size() || lower[i] != '=')
        return kSsdpDefaultMaxAge;
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '"'))
        ++i;
    long v = 0;
    bool any = false;
    while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') {
        any = true;
        v = v * 10 + (lower[i] - '0');
        if (v > kSsdpLongestMaxAge) {
            v = kSsdpLongestMaxAge;
            break;
        }
        ++i;
    }
    if (!any || v < 1)
        return kSsdpDefaultMaxAge;
    return static_cast<int>(v);
}

} // namespace

bool parseSsdpNotify(const char* data, size_t len, SsdpNotify& out)
{
    out = SsdpNotify();
    out.maxAge = kSsdpDefaultMaxAge;
    if (!data || len == 0)
        return false;
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && data[end] != '\r' && data[end] != '\n')
            ++end;
        const char* line = data + pos;
        const size_t lineLen = end - pos;
        pos = end + 1;
        if (end + 1 < len && data[end] == '\r' && data[end + 1] == '\n')
            ++pos;

        const void* colonPtr = std::memchr(line, ':', lineLen);
        if (!colonPtr)
            continue;
        const size_t colon = static_cast<size_t>(static_cast<const char*>(colonPtr) - line);
        // Blanks between the name and the colon are tolerated.
        size_t nameLen = colon;
        while (nameLen > 0 && (line[nameLen - 1] == ' ' || line[nameLen - 1] == '\t'))
            --nameLen;
        const CString value(line + colon + 1, static_cast<int>(lineLen - colon - 1));
        if (nameIs(line, nameLen, "NT"))
            out.packet.ntValue = value;
        else if (nameIs(line, nameLen, "Location"))
            out.packet.location = value;
        else if (nameIs(line, nameLen, "NTS"))
            out.nts = value;
        else if (nameIs(line, nameLen, "Server"))
            out.packet.server = value;
        else if (nameIs(line, nameLen, "USN"))
            out.packet.usn = value;
        else if (nameIs(line, nameLen, "Cache-Control"))
            out.maxAge = maxAgeOf(std::string(line + colon + 1, lineLen - colon - 1));
    }
    return true;
}

void parseSsdpLocation(SSDP_PACKET& packet)
{
    if (packet.location.isEmpty())
        return;
    CString text = packet.location;
    size_t blanks = 0;
    while (blanks < text.length() && text.at(blanks) == CString::Character(' '))
        ++blanks;
    if (blanks)
        text.remove(0, blanks);
    if (text.startsWith(CString("http://")))
        text.remove(0, 7);
    const int64_t colon = text.find(':');
    if (colon >= 0) {
        packet.host = text.left(static_cast<size_t>(colon));
        text.remove(0, static_cast<size_t>(colon) + 1);
        const int64_t slash = text.find('/');
        CString portText;
        if (slash >= 0) {
            portText = text.left(static_cast<size_t>(slash));
            packet.path = text.substr(static_cast<size_t>(slash));
        } else {
            portText = text;
            packet.path.clear();
        }
        packet.port = static_cast<uint16_t>(portText.toUInt());
        return;
    }
    packet.port = 80;
    const int64_t slash = text.find('/');
    if (slash >= 0) {
        packet.host = text.left(static_cast<size_t>(slash));
        packet.path = text.substr(static_cast<size_t>(slash));
    } else {
        packet.host = text;
        packet.path.clear();
    }
}
