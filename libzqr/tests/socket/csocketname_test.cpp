#include "socket/csocketname.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

TEST(CSocketName, LookupIpv4)
{
    const struct
    {
        const char* address;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "192.168.1.20", "192.168.1.20" },
        { "999.1.2.3.4", "999.1.2.3.4" }, // digits and dots are returned without parsing
        { "0x7f.1", "127.0.0.1" },        // other numeric forms are parsed
        { "localhost", "127.0.0.1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CSocketName(CString(c.address), 80).lookupIpv4(), CString(c.expected));
    }
    const CSocketName name("localhost", 4316);
    const CSocketName ip = name.toIpv4();
    EXPECT_EQ(ip.address(), CString("127.0.0.1"));
    EXPECT_EQ(ip.port(), 4316);
    EXPECT_EQ(name.address(), CString("localhost"));
}

TEST(CSocketName, LookupHostnameLeavesNamesAlone)
{
    EXPECT_EQ(CSocketName("somehost", 1).lookupHostname(), CString("somehost"));
    EXPECT_FALSE(CSocketName("127.0.0.1", 1).lookupHostname().isEmpty());
}

TEST(CSocketName, Broadcast)
{
    EXPECT_EQ(CSocketName::ipToBroadcast("10.1.2.3"), CString("10.1.2.255"));
    EXPECT_EQ(CSocketName::ipToBroadcast("192.168.178.1"), CString("192.168.178.255"));
    EXPECT_EQ(CSocketName::ipToBroadcast(""), CString());
}

TEST(CSocketName, SockaddrConversions)
{
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(1900);
    sin.sin_addr.s_addr = 0;
    CSocketName name("keep", 7);
    name.fromSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    EXPECT_TRUE(name.address().isEmpty());
    EXPECT_EQ(name.port(), 1900);

    inet_pton(AF_INET, "10.20.30.40", &sin.sin_addr);
    name.fromSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    EXPECT_EQ(name.address(), CString("10.20.30.40"));

    // Wrong family or short length: unchanged.
    CSocketName untouched("a", 1);
    untouched.fromSockaddr(AF_INET6, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    untouched.fromSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), 8);
    EXPECT_EQ(untouched, CSocketName("a", 1));

    sockaddr_in out {};
    CSocketName("10.1.2.3", 4316).toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&out), sizeof(out));
    EXPECT_EQ(out.sin_family, AF_INET);
    EXPECT_EQ(ntohs(out.sin_port), 4316);
    EXPECT_EQ(ntohl(out.sin_addr.s_addr), 0x0A010203u);
    sockaddr_in any {};
    CSocketName(80).toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    EXPECT_EQ(any.sin_addr.s_addr, htonl(INADDR_ANY));
    sockaddr_in none {};
    CSocketName("10.1.2.3", 1).toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&none), 15);
    EXPECT_EQ(none.sin_family, 0);
}

TEST(CSocketName, EqualityComparesTextAndPort)
{
    EXPECT_EQ(CSocketName("127.0.0.1", 5), CSocketName("127.0.0.1", 5));
    EXPECT_NE(CSocketName("localhost", 5), CSocketName("127.0.0.1", 5));
    EXPECT_NE(CSocketName("127.0.0.1", 5), CSocketName("127.0.0.1", 6));
}

TEST(CSocketName, TextChecksAndMachineFacts)
{
    EXPECT_FALSE(CSocketName::isIpAddressInString(""));
    EXPECT_TRUE(CSocketName::isIpAddressInString("1.2.3.4"));
    EXPECT_TRUE(CSocketName::isIpAddressInString("..."));
    EXPECT_FALSE(CSocketName::isIpAddressInString("1.2.3.a"));

    std::vector<CString> ips { CString("stale") };
    EXPECT_TRUE(CSocketName::enumIps(ips));
    EXPECT_NE(std::find(ips.begin(), ips.end(), CString("127.0.0.1")), ips.end());
    EXPECT_EQ(std::find(ips.begin(), ips.end(), CString("stale")), ips.end());
    CSocketName::clearVector(ips);
    EXPECT_TRUE(ips.empty());

    EXPECT_FALSE(CSocketName::hostName().isEmpty());
}
