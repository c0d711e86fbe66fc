#pragma once
// An IPv4 address (dotted text or host name) with a port, and the name lookups of the
// network layer: resolving, reverse resolving, host name, interface addresses, broadcast.

#include "text/cstring.h"

#include <vector>

struct sockaddr;

class CSocketName
{
public:
    CSocketName();
    explicit CSocketName(unsigned short port);
    CSocketName(const CString& address, unsigned short port);

    void setName(const CString& address, unsigned short port);
    void setAddress(const CString& address);
    CString address() const;
    void setPort(unsigned short port);
    unsigned short port() const;

    bool operator==(const CSocketName& other) const;
    bool operator!=(const CSocketName& other) const { return !(*this == other); }

    // The address as dotted IPv4 text; empty when it cannot be resolved.
    CString lookupIpv4() const;
    // The reverse name of a numeric address; a host name is returned unchanged.
    CString lookupHostname() const;
    CSocketName toIpv4() const;
    CSocketName toHostname() const;

    // Conversions to and from sockaddr_in; nothing happens unless family is AF_INET and
    // len covers a sockaddr_in.
    void toSockaddr(int family, sockaddr* out, int len) const;
    void fromSockaddr(int family, const sockaddr* in, int len);

    static CString hostName();
    static bool enumIps(std::vector<CString>& out);
    static void clearVector(std::vector<CString>& v);
    static CString ipToBroadcast(const CString& ip);
    static bool isIpAddressInString(const CString& text);

private:
    CString m_address;
    unsigned short m_port = 0;
};
