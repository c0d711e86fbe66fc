#include "ping/cpingprivate_unix.h"

#include "core/cbytearray.h"
#include "ping/cping.h"
#include "support/netns.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Unix = CPingPrivate_unix;

// Polls a state that has no event of its own, until it holds or timeoutMs passes.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool kernelAllowsPingSockets()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

TEST(CPingPrivateUnix, EchoRequestLayoutAndChecksum)
{
    const CByteArray request = Unix::buildEchoRequest(0xBEEF, 0x0102030405060708LL);
    ASSERT_EQ(request.getSize(), 16u);
    const auto* p = static_cast<const uint8_t*>(request.getData());
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0xBE);
    EXPECT_EQ(p[5], 0xEF);
    int64_t stamp;
    std::memcpy(&stamp, p + 8, 8);
    EXPECT_EQ(stamp, 0x0102030405060708LL);
    // A message with a correct checksum sums to zero.
    EXPECT_EQ(Unix::in_cksum(p, 16), 0);
    // The example of RFC 1071: words 0001 f203 f4f5 f6f7 sum to ddf2, so the checksum is 220d.
    const uint8_t example[] = { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 };
    const uint16_t sum = Unix::in_cksum(example, sizeof(example));
    const auto* s = reinterpret_cast<const uint8_t*>(&sum);
    EXPECT_EQ(s[0], 0x22);
    EXPECT_EQ(s[1], 0x0d);
}

TEST(CPingPrivateUnix, FindsTheEchoMessageWithAndWithoutIpHeader)
{
    const CByteArray echo = Unix::buildEchoRequest(7, 42);
    std::vector<uint8_t> withIp(20, 0);
    withIp[0] = 0x45;
    withIp[9] = 1;
    withIp.insert(withIp.end(), static_cast<const uint8_t*>(echo.getData()),
                  static_cast<const uint8_t*>(echo.getData()) + 16);
    std::vector<uint8_t> withOptions = withIp;
    withOptions[0] = 0x46;
    withOptions.insert(withOptions.begin() + 20, 4, 0);

    struct Case
    {
        const char* name;
        CByteArray datagram;
        bool ipHeader;
        uint32_t offset;
    };
    const Case cases[] = {
        { "bare echo", echo, false, 0 },
        { "bare too short", CByteArray(echo.getData(), 15), false, Unix::kInvalidOffset },
        { "ip header", CByteArray(withIp.data(), withIp.size()), true, 20 },
        { "ip options", CByteArray(withOptions.data(), withOptions.size()), true, 24 },
        { "ip too short", CByteArray(withIp.data(), 35), true, Unix::kInvalidOffset },
    };
    for (const Case& c : cases) {
        const uint32_t offset = Unix::offsetIcmpHeaderInPacket(c.datagram, c.ipHeader);
        EXPECT_EQ(offset, c.offset) << c.name;
        Unix::tagEchoReply reply;
        EXPECT_EQ(Unix::readEcho(c.datagram, offset, reply), c.offset != Unix::kInvalidOffset) << c.name;
        if (c.offset != Unix::kInvalidOffset) {
            EXPECT_EQ(reply.identifier, 7) << c.name;
            EXPECT_EQ(reply.timestamp, 42) << c.name;
            EXPECT_EQ(reply.checksum, reply.computedChecksum) << c.name;
        }
    }
    CByteArray damaged = echo;
    damaged.data()[12] ^= 0x40;
    Unix::tagEchoReply reply;
    ASSERT_TRUE(Unix::readEcho(damaged, 0, reply));
    EXPECT_NE(reply.checksum, reply.computedChecksum);
}

TEST(CPingPrivateUnix, AddressesAreCountedAndTheShortestPeriodWins)
{
    Unix ping;
    const CString a("10.0.0.7");
    EXPECT_FALSE(ping.isAvailableAddress(a));
    EXPECT_EQ(ping.pingTime(a), 0.0);
    ping.addAddress(a, 2000);
    ping.addAddress(a, 500);
    EXPECT_EQ(ping.entryCount(a), 1u);
    EXPECT_EQ(ping.period(a), 500);
    EXPECT_EQ(ping.refCount(a), 2u);
    EXPECT_TRUE(ping.isAvailableAddress(a));
    ping.removeAddressByAddress(a);
    EXPECT_TRUE(ping.isAddressAdded(a));
    ping.removeAddressByAddress(a);
    EXPECT_FALSE(ping.isAddressAdded(a));
    ping.addAddress(a, 100);
    ping.clear();
    EXPECT_FALSE(ping.isAddressAdded(a));
}

TEST(CPingPrivateUnix, OneShotCheckNeverBlocksWithoutARunningPinger)
{
    Unix ping;
    const auto start = std::chrono::steady_clock::now();
    // A check that waited would take its whole 60 s limit: the bound sits far from both.
    EXPECT_FALSE(ping.checkAddressImmediately(CString("127.0.0.1"), 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(ping.isAddressAdded(CString("127.0.0.1")));
}

TEST(CPingPrivateUnix, ForbiddenIcmpSocketsReportUnreachable)
{
    if (kernelAllowsPingSockets())
        GTEST_SKIP() << "the kernel allows ICMP datagram sockets here";
    Unix ping;
    ping.start();
    EXPECT_TRUE(eventually([&] { return !ping.started(); }));
    EXPECT_FALSE(ping.checkAddressImmediately(CString("127.0.0.1"), 60000));
}

TEST(CPing, StopForgetsAllAddresses)
{
    CPing& ping = CPing::instance();
    EXPECT_EQ(&ping, &CPing::instance());
    ping.addAddress(CString("10.0.0.9"), 1000);
    EXPECT_TRUE(ping.isAvailableAddress(CString("10.0.0.9")));
    ping.stop();
    EXPECT_FALSE(ping.isAvailableAddress(CString("10.0.0.9")));
    EXPECT_FALSE(ping.started());
}

void setEchoIgnored(bool on)
{
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << (on ? "1" : "0");
}

// Real echo exchanges with the kernel of a private network namespace, whose loopback can
// be told to stay silent.
TEST(NetnsPing, RepliesMissesAndOneShotChecks)
{
    if (!qrtest::inNetworkNamespace())
        GTEST_SKIP() << "runs inside the namespace made by PingInNamespace";
    ASSERT_TRUE(kernelAllowsPingSockets());
    setEchoIgnored(false);
    Unix ping;
    ping.start();
    ASSERT_TRUE(eventually([&] { return ping.started(); }));

    EXPECT_TRUE(ping.checkAddressImmediately(CString("127.0.0.1"), 2000));
    EXPECT_FALSE(ping.isAddressAdded(CString("127.0.0.1")));

    // Two addresses of one period both get their requests.
    ping.addAddress(CString("127.0.0.1"), 100);
    ping.addAddress(CString("127.0.0.2"), 100);
    EXPECT_TRUE(eventually([&] {
        return ping.pingTime(CString("127.0.0.1")) > 0 && ping.pingTime(CString("127.0.0.2")) > 0;
    }));
    EXPECT_TRUE(ping.isAvailableAddress(CString("127.0.0.1")));

    setEchoIgnored(true);
    EXPECT_TRUE(eventually([&] { return !ping.isAvailableAddress(CString("127.0.0.1")); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ping.checkAddressImmediately(CString("127.0.0.3"), 300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_FALSE(ping.isAddressAdded(CString("127.0.0.3")));

    setEchoIgnored(false);
    EXPECT_TRUE(eventually([&] { return ping.isAvailableAddress(CString("127.0.0.1")); }));
    ping.stop();
    EXPECT_FALSE(ping.started());
}

TEST(PingInNamespace, RepliesMissesAndOneShotChecks)
{
    if (qrtest::inNetworkNamespace())
        GTEST_SKIP();
    const int status = qrtest::runInNetworkNamespace("NetnsPing.*");
    if (status < 0)
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(status, 0);
}

} // namespace
