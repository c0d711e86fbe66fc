#include "socket/csocket.h"

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

using qrtest::localPort;

namespace {

CSocketName loopback(unsigned short port)
{
    return CSocketName("127.0.0.1", port);
}

} // namespace

TEST(CSocketConnect, SucceedsAndLeavesTheSocketBlocking)
{
    auto listener = qrtest::makeListener();
    ASSERT_TRUE(listener);
    for (int timeout : { -1, 0, 1000 }) {
        SCOPED_TRACE(timeout);
        CSocket s;
        ASSERT_EQ(s.createTcp(), ZQ_OK);
        EXPECT_EQ(s.connect(loopback(localPort(*listener)), timeout), ZQ_OK);
        EXPECT_TRUE(s.isConnected());
        EXPECT_EQ(s.lastError(), 0);
        EXPECT_EQ(s.lastSysError(), 0);
        EXPECT_FALSE(qrtest::isNonBlocking(s.handle()));
        CSocketName peer;
        auto accepted = listener->accept(peer);
        ASSERT_TRUE(accepted);
        EXPECT_TRUE(accepted->isConnected());
        EXPECT_EQ(peer.address(), CString("127.0.0.1"));
        EXPECT_NE(peer.port(), 0);
    }
}

TEST(CSocketConnect, RefusedConnectionIsAFailure)
{
    const unsigned short port = qrtest::unusedPort();
    ASSERT_NE(port, 0);
    for (int timeout : { -1, 300 }) {
        SCOPED_TRACE(timeout);
        CSocket s;
        ASSERT_EQ(s.createTcp(), ZQ_OK);
        EXPECT_EQ(s.connect(loopback(port), timeout), ZQ_ERR_FAILED);
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.lastError(), ZQ_ERR_FAILED);
        EXPECT_EQ(s.lastSysError(), ECONNREFUSED);
        EXPECT_FALSE(qrtest::isNonBlocking(s.handle()));
    }
}

TEST(CSocketConnect, TimedConnectToAFullBacklogGivesUpWithWouldBlock)
{
    // A listener that never accepts: once its queue is full, the system drops further
    // handshakes, so a timed connect waits five times its timeout and then gives up.
    auto listener = qrtest::makeListener(0);
    ASSERT_TRUE(listener);
    std::vector<std::shared_ptr<CSocket>> queued;
    std::shared_ptr<CSocket> last;
    for (int i = 0; i < 32; ++i) {
        auto s = std::make_shared<CSocket>();
        ASSERT_EQ(s->createTcp(), ZQ_OK);
        const auto start = std::chrono::steady_clock::now();
        const int r = s->connect(loopback(localPort(*listener)), 100);
        if (r != ZQ_OK) {
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(r, ZQ_ERR_FAILED);
            EXPECT_EQ(s->lastError(), ZQ_ERR_WOULD_BLOCK);
            EXPECT_FALSE(s->isConnected());
            EXPECT_GE(waited, std::chrono::milliseconds(450));
            EXPECT_FALSE(qrtest::isNonBlocking(s->handle()));
            last = s;
            break;
        }
        queued.push_back(s);
    }
    ASSERT_TRUE(last) << "the listener's queue never filled";
}

TEST(CSocketConnect, SuccessfulConnectClearsAnEarlierNotConnectedState)
{
    auto listener = qrtest::makeListener();
    ASSERT_TRUE(listener);
    CSocket s;
    ASSERT_EQ(s.createTcp(), ZQ_OK);
    char byte;
    EXPECT_EQ(s.recv(&byte, 1), -1);
    EXPECT_EQ(s.lastError(), ZQ_ERR_NOT_CONNECTED);
    EXPECT_EQ(s.connect(loopback(localPort(*listener)), -1), ZQ_OK);
    EXPECT_EQ(s.lastError(), 0);
    EXPECT_EQ(s.send("x", 1), 1);
}

TEST(CSocketState, OperationsOnAClosedSocket)
{
    CSocket s;
    char buf[4];
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.handle(), -1);
    EXPECT_EQ(s.send("abc", 3), ZQ_ERR_STATE);
    EXPECT_EQ(s.recv(buf, sizeof(buf)), ZQ_ERR_FAILED);
    EXPECT_EQ(s.listen(5), ZQ_ERR_FAILED);
    EXPECT_EQ(s.bind(CSocketName(0), false), ZQ_ERR_STATE);
    EXPECT_EQ(s.setRecvTimeout(10), ZQ_ERR_STATE);
    EXPECT_EQ(s.setEnableBroadcast(), ZQ_ERR_STATE);
    EXPECT_EQ(s.addToSubnet(CSocketName("239.255.255.250", 1900)), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(s.lastSysError(), EBADF);
    EXPECT_EQ(s.lastError(), static_cast<int>(ZQ_ERR_PRECONDITION));
}

TEST(CSocketState, SendAfterNotConnectedIsRefusedWithoutTrying)
{
    auto pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    CSocket unconnected;
    ASSERT_EQ(unconnected.createTcp(), ZQ_OK);
    char byte;
    EXPECT_EQ(unconnected.recv(&byte, 1), -1);
    ASSERT_EQ(unconnected.lastError(), ZQ_ERR_NOT_CONNECTED);
    EXPECT_EQ(unconnected.send("x", 1), ZQ_ERR_FAILED);
    EXPECT_EQ(unconnected.lastSysError(), ENOTCONN);
}

TEST(CSocketData, ReceiveFlagFollowsReceivedData)
{
    auto pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    int signalled = 0;
    std::shared_ptr<CSocket> reported;
    auto handle = pair.server->signal_needRecvData().connect([&](std::shared_ptr<CSocket> s) {
        ++signalled;
        reported = s;
    });
    pair.server->setRecvFlag(true);
    EXPECT_EQ(signalled, 1);
    EXPECT_EQ(reported, pair.server);
    pair.server->setRecvFlag(false);
    EXPECT_EQ(signalled, 1);

    ASSERT_EQ(pair.client->send("hello", 5), 5);
    pair.server->setRecvFlag(true);
    char buf[16];
    EXPECT_EQ(pair.server->recv(buf, sizeof(buf)), 5);
    EXPECT_FALSE(pair.server->canRecv());

    pair.client->disconnectAbortive();
    pair.server->setRecvFlag(true);
    EXPECT_EQ(pair.server->recv(buf, sizeof(buf)), 0);
    EXPECT_TRUE(pair.server->canRecv());
    EXPECT_EQ(pair.server->lastError(), 0) << "a peer's close is not an error code";
}

TEST(CSocketData, SendToAClosedPeerFailsWithoutASignal)
{
    auto pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    pair.server->disconnectAbortive();
    std::vector<char> block(65536, 'x');
    int r = 0;
    for (int i = 0; i < 100 && r >= 0; ++i)
        r = pair.client->send(block.data(), block.size());
    // Reaching this line at all shows that no SIGPIPE was raised.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(pair.client->lastError(), ZQ_ERR_FAILED);
    EXPECT_TRUE(pair.client->lastSysError() == EPIPE || pair.client->lastSysError() == ECONNRESET);
    EXPECT_FALSE(pair.client->canWrite());
}

TEST(CSocketData, DisconnectsClearTheirFlags)
{
    struct Case
    {
        bool graceful;
        bool recvFlagAfter;
    };
    for (const Case c : { Case { true, true }, Case { false, false } }) {
        SCOPED_TRACE(c.graceful);
        auto pair = qrtest::makeTcpPair();
        ASSERT_TRUE(pair.client && pair.server);
        pair.client->setRecvFlag(true);
        pair.client->setWriteFlag(true);
        if (c.graceful)
            pair.client->disconnectGraceful(500);
        else
            pair.client->disconnectAbortive();
        EXPECT_FALSE(pair.client->isOpen());
        EXPECT_FALSE(pair.client->isConnected());
        EXPECT_FALSE(pair.client->canWrite());
        EXPECT_EQ(pair.client->canRecv(), c.recvFlagAfter);
        char byte;
        EXPECT_EQ(pair.server->recv(&byte, 1), 0);
    }
}

TEST(CSocketData, CopiesShareTheDescriptorAndKeepTheirOwnErrors)
{
    auto pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    CSocket copy(*pair.server);
    EXPECT_EQ(copy.handle(), pair.server->handle());
    CSocket unconnected;
    ASSERT_EQ(unconnected.createTcp(), ZQ_OK);
    char byte;
    unconnected.recv(&byte, 1);
    CSocket errorCopy(unconnected);
    EXPECT_EQ(errorCopy.lastError(), ZQ_ERR_NOT_CONNECTED);
    unconnected.disconnectAbortive();
    EXPECT_FALSE(errorCopy.isOpen()) << "both copies refer to one descriptor";
    ASSERT_EQ(pair.client->send("z", 1), 1);
    EXPECT_EQ(copy.recv(&byte, 1), 1);
    EXPECT_EQ(byte, 'z');
}

TEST(CSocketUdp, DatagramsAndTimeouts)
{
    CSocket receiver;
    ASSERT_EQ(receiver.createUdp(0), ZQ_OK);
    ASSERT_EQ(receiver.bind(CSocketName("127.0.0.1", 0), true), ZQ_OK);
    ASSERT_EQ(receiver.setRecvTimeout(50), ZQ_OK);
    CSocket sender;
    ASSERT_EQ(sender.createUdp(0), ZQ_OK);
    EXPECT_EQ(sender.setEnableBroadcast(), ZQ_OK);

    const CByteArray payload("datagram", 8);
    EXPECT_EQ(sender.sendTo(payload, CSocketName("127.0.0.1", localPort(receiver))), 8);
    CByteArray buf;
    buf.setSize(64);
    CSocketName from;
    receiver.setRecvFlag(true);
    EXPECT_EQ(receiver.recvFrom(buf, from), 8);
    EXPECT_EQ(std::memcmp(buf.getData(), "datagram", 8), 0);
    EXPECT_EQ(buf.getSize(), 64u);
    EXPECT_EQ(from.address(), CString("127.0.0.1"));
    EXPECT_FALSE(receiver.canRecv());

    char small[8];
    EXPECT_EQ(receiver.recvFrom(small, sizeof(small), from), -1);
    EXPECT_EQ(receiver.lastError(), ZQ_ERR_WOULD_BLOCK);
}

TEST(CSocketUdp, JoinsAMulticastGroup)
{
    CSocket s;
    ASSERT_EQ(s.createUdp(0), ZQ_OK);
    ASSERT_EQ(s.bind(CSocketName(0), true), ZQ_OK);
    const int r = s.addToSubnet(CSocketName("239.255.255.250", 1900));
    if (r != ZQ_OK && s.lastSysError() == ENODEV)
        GTEST_SKIP() << "no multicast-capable interface here";
    EXPECT_EQ(r, ZQ_OK);
}

TEST(CSocketErrors, SystemErrorsMapToLibraryCodes)
{
    const struct
    {
        int sys;
        int code;
    } cases[] = {
        { 0, 0 },
        { ENOMEM, ZQ_ERR_ALLOC },
        { ENOBUFS, ZQ_ERR_ALLOC },
        { EFAULT, ZQ_ERR_ARGUMENT },
        { EBADF, ZQ_ERR_PRECONDITION },
        { EINTR, ZQ_ERR_WOULD_BLOCK },
        { EAGAIN, ZQ_ERR_WOULD_BLOCK },
        { EINPROGRESS, ZQ_ERR_WOULD_BLOCK },
        { ETIMEDOUT, ZQ_ERR_TIMEOUT },
        { ENOTCONN, ZQ_ERR_NOT_CONNECTED },
        { ECONNREFUSED, ZQ_ERR_FAILED },
        { EPIPE, ZQ_ERR_FAILED },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSocket::errorCodeFor(c.sys), c.code) << c.sys;
}
