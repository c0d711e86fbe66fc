#include "http/curl.h"

#include <array>

namespace {

const CString& protocolDelimiter()
{
    static const CString delimiter("://");
    return delimiter;
}

const std::array<CString, 256>& hexTable()
{
    static const std::array<CString, 256> table = [] {
        std::array<CString, 256> t;
        const char digits[] = "0123456789abcdef";
        for (int n = 0; n < 256; ++n) {
            const char text[4] = { '%', digits[n >> 4], digits[n & 15], 0 };
            t[static_cast<size_t>(n)] = CString(text, 3);
        }
        return t;
    }();
    return table;
}

bool keptAsIs(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
        return true;
    default:
        return false;
    }
}

} // namespace

CUrl::CUrl(const CString& url) : m_url(url)
{
    parseUrl();
}

void CUrl::setUrl(const CString& url)
{
    m_url = url;
    parseUrl();
}

void CUrl::parseUrl()
{
    m_protocol.clear();
    m_hostName.clear();
    m_locationWithinHost.clear();
    if (m_url.isEmpty())
        return;
    const int64_t p = m_url.find(protocolDelimiter());
    size_t hostStart = 0;
    if (p >= 0) {
        m_protocol = m_url.substr(0, static_cast<int>(p));
        hostStart = static_cast<size_t>(p) + protocolDelimiter().length();
    }
    const int64_t s = m_url.find('/', hostStart);
    if (s < 0) {
        m_hostName = m_url.substr(hostStart);
        return;
    }
    m_hostName = m_url.substr(hostStart, static_cast<int>(s));
    m_locationWithinHost = m_url.substr(static_cast<size_t>(s));
}

CString CUrl::uriEncode(const CString& text)
{
    CString out;
    const char* data = text.data();
    const uint64_t size = text.dataSize();
    if (!data)
        return out;
    const std::array<CString, 256>& hex = hexTable();
    // Runs of unchanged bytes are appended in one piece.
    uint64_t runStart = 0;
    for (uint64_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (keptAsIs(c))
            continue;
        if (i > runStart)
            out += CString(data + runStart, static_cast<int>(i - runStart));
        if (c == ' ')
            out += '+';
        else
            out += hex[c];
        runStart = i + 1;
    }
    if (size > runStart)
        out += CString(data + runStart, static_cast<int>(size - runStart));
    return out;
}
