#include "socket/csocketname.h"

#include "core/logger.h"
#include "core/assertfunction.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Parses any numeric IPv4 form that inet_addr accepts (also "10.1" or hexadecimal parts);
// the result is in network order.
bool parseNumericIpv4(const CString& text, in_addr& out)
{
    if (text.isEmpty() || !text.data())
        return false;
    return inet_aton(text.data(), &out) != 0;
}

// Resolves a host name to its first IPv4 address with the thread-safe resolver.
bool resolveIpv4(const CString& text, in_addr& out)
{
    if (text.isEmpty() || !text.data())
        return false;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(text.data(), nullptr, &hints, &result) != 0 || !result)
        return false;
    bool found = false;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

bool numericOrResolved(const CString& text, in_addr& out)
{
    return parseNumericIpv4(text, out) || resolveIpv4(text, out);
}

CString octet(uint32_t hostOrder, int shift)
{
    return CString(static_cast<int>((hostOrder >> shift) & 0xFF));
}

CString dottedText(in_addr addr)
{
    const uint32_t h = ntohl(addr.s_addr);
    return CString("%1.%2.%3.%4").arg(octet(h, 24)).arg(octet(h, 16)).arg(octet(h, 8)).arg(octet(h, 0));
}

bool onlyDigitsAndDots(const CString& text)
{
    const char* p = text.data();
    if (!p || text.dataSize() == 0)
        return false;
    for (size_t i = 0; i < text.dataSize(); ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    }
    return true;
}

} // namespace

CSocketName::CSocketName() = default;

CSocketName::CSocketName(unsigned short port)
    : m_port(port)
{
}

CSocketName::CSocketName(const CString& address, unsigned short port)
    : m_address(address)
    , m_port(port)
{
}

void CSocketName::setName(const CString& address, unsigned short port)
{
    m_address = address;
    m_port = port;
}

void CSocketName::setAddress(const CString& address) { m_address = address; }
CString CSocketName::address() const { return m_address; }
void CSocketName::setPort(unsigned short port) { m_port = port; }
unsigned short CSocketName::port() const { return m_port; }

bool CSocketName::operator==(const CSocketName& other) const
{
    return m_address == other.m_address && m_port == other.m_port;
}

CString CSocketName::lookupIpv4() const
{
    if (m_address.isEmpty())
        return CString();
    if (onlyDigitsAndDots(m_address))
        return m_address;
    in_addr addr {};
    if (!numericOrResolved(m_address, addr))
        return CString();
    return dottedText(addr);
}

CString CSocketName::lookupHostname() const
{
    in_addr addr {};
    if (!parseNumericIpv4(m_address, addr))
        return m_address;
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof(sin), host, sizeof(host), nullptr, 0,
                    NI_NAMEREQD) != 0)
        return CString();
    return CString(host, -1);
}

CSocketName CSocketName::toIpv4() const
{
    return CSocketName(lookupIpv4(), m_port);
}

CSocketName CSocketName::toHostname() const
{
    return CSocketName(lookupHostname(), m_port);
}

void CSocketName::toSockaddr(int family, sockaddr* out, int len) const
{
    if (family != AF_INET || !out || len < static_cast<int>(sizeof(sockaddr_in)))
        return;
    in_addr addr {};
    if (!m_address.isEmpty() && !numericOrResolved(m_address, addr)) {
        triggerAssertion_x("host != nullptr", "Failed to create socket address",
                           QR_ASSERT_FUNCTION, "src/socket/csocketname",
                           __LINE__);
        return;
    }
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(m_port);
    sin.sin_addr.s_addr = m_address.isEmpty() ? htonl(INADDR_ANY) : addr.s_addr;
    std::memcpy(out, &sin, sizeof(sin));
}

void CSocketName::fromSockaddr(int family, const sockaddr* in, int len)
{
    if (family != AF_INET || !in || len < static_cast<int>(sizeof(sockaddr_in)))
        return;
    sockaddr_in sin;
    std::memcpy(&sin, in, sizeof(sin));
    if (sin.sin_family != AF_INET)
        return;
    m_address = sin.sin_addr.s_addr == 0 ? CString() : dottedText(sin.sin_addr);
    m_port = ntohs(sin.sin_port);
}

CString CSocketName::hostName()
{
    char name[512] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return CString();
    name[sizeof(name) - 1] = 0;
    return CString(name, -1);
}

bool CSocketName::enumIps(std::vector<CString>& out)
{
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return true;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
            out.emplace_back(text, -1);
    }
    freeifaddrs(list);
    return true;
}

void CSocketName::clearVector(std::vector<CString>& v) { v.clear(); }

CString CSocketName::ipToBroadcast(const CString& ip)
{
    in_addr addr {};
    if (!numericOrResolved(ip, addr))
        return CString();
    const uint32_t h = ntohl(addr.s_addr);
    return CString("%1.%2.%3.255").arg(octet(h, 24)).arg(octet(h, 16)).arg(octet(h, 8));
}

bool CSocketName::isIpAddressInString(const CString& text)
{
    return onlyDigitsAndDots(text);
}
