// The command channel without a network: requests as they go on the wire, answers and
// data phases parsed from bytes, the handshake's answer, the silence time-out and a lost
// socket, over a socket pair whose other end the test reads and closes.

#include "wft/cwfttransaction.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cptptransaction.h"
#include "socket/csocket.h"
#include "wft/cwftpacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

class WftChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        socket = std::make_shared<CSocket>(fds[0]);
        peer = fds[1];
        channel = std::make_shared<CWftTransaction>();
        channel->setSocket(socket);
        slot = channel->signal_transactionComplete().connect(
            std::function<void(std::shared_ptr<CWftDevice>, std::shared_ptr<CPtpTransaction>)>(
                [this](std::shared_ptr<CWftDevice>, std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); }));
    }

    void TearDown() override
    {
        channel->setSocket(std::shared_ptr<CSocket>());
        if (peer >= 0) {
            ::close(peer);
        }
    }

    Bytes readPeer(size_t n)
    {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(peer, out.data() + got, n - got, 0);
            if (r <= 0) {
                break;
            }
            got += size_t(r);
        }
        out.resize(got);
        return out;
    }

    void feed(const Bytes& bytes) { channel->unpackData(bytes.data(), bytes.size()); }

    static Bytes response(uint16_t code, uint32_t tid)
    {
        CWftPacketWriter w(wptOperationResponse);
        w.u16(code).u32(tid);
        return w.take();
    }

    std::shared_ptr<CSocket> socket;
    int peer = -1;
    std::shared_ptr<CWftTransaction> channel;
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    CSlot slot;
};

TEST_F(WftChannel, RequestsGoOutInOnePieceWithRisingIds)
{
    auto first = std::make_shared<CPtpTransaction>(0x1001, 0);
    ASSERT_TRUE(channel->sendTransaction(first, false, 50000));
    EXPECT_EQ(readPeer(18), (Bytes { 18, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x10, 0, 0, 0, 0 }));
    feed(response(0x2001, 0));
    channel->onUpdate(10);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(first->m_retCode, PTP_RC_OK);

    auto second = std::make_shared<CPtpTransaction>(0x1016, 2, 0x5005, 7);
    second->m_outData = CByteArray("abcde", 5);
    ASSERT_TRUE(channel->sendTransaction(second, false, 50000));
    const Bytes wire = readPeer(18 + 8 + 20 + 12 + 5);
    ASSERT_EQ(wire.size(), 63u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), (Bytes { 26, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0 }));
    EXPECT_EQ(wire[14], 1); // transaction id 1
    EXPECT_EQ(Bytes(wire.begin() + 26, wire.begin() + 46),
              (Bytes { 20, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(Bytes(wire.begin() + 46, wire.end()), (Bytes { 17, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 'd', 'e' }));
    EXPECT_EQ(channel->nextTransactionId(), 2u);
}

TEST_F(WftChannel, DataPhaseKeepsWhatWasAnnouncedAndDropsTheRest)
{
    auto t = std::make_shared<CPtpTransaction>(0x1009, 1, 1);
    ASSERT_TRUE(channel->sendTransaction(t, false, 50000));
    CWftPacketWriter start(wptStartData);
    start.u32(0).u64(4);
    CWftPacketWriter end(wptEndData);
    end.u32(0).bytes("0123456789", 10);
    Bytes all = start.take();
    for (const Bytes& b : { end.take(), response(0x2001, 0) }) {
        all.insert(all.end(), b.begin(), b.end());
    }
    // Two receives that cut the packets anywhere.
    feed(Bytes(all.begin(), all.begin() + 23));
    channel->onUpdate(10);
    EXPECT_TRUE(completed.empty());
    feed(Bytes(all.begin() + 23, all.end()));
    channel->onUpdate(10);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(t->m_retCode, PTP_RC_OK);
    ASSERT_EQ(t->m_inData.getSize(), 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(t->m_inData.getData()), 4), "0123");
}

TEST_F(WftChannel, SilenceEndsTheRequestWithAnIoError)
{
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    ASSERT_TRUE(channel->sendTransaction(t, false, 50));
    channel->onUpdate(10);
    EXPECT_TRUE(completed.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (completed.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        channel->onUpdate(10);
    }
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_TRUE(channel->connectionFailed());
}

TEST_F(WftChannel, LostSocketFailsTheRequestOnTheNextTick)
{
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    ASSERT_TRUE(channel->sendTransaction(t, false, 50000));
    ::close(peer);
    peer = -1;
    channel->needRecvData(socket);
    channel->onUpdate(10);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
    // Nothing more can be sent on it.
    EXPECT_FALSE(channel->sendTransaction(std::make_shared<CPtpTransaction>(0x1001, 0), false, 50000));
}

TEST_F(WftChannel, InitFailEndsTheHandshakeWaitAsAFailure)
{
    EXPECT_FALSE(channel->sendInitCommandRequest(CByteArray("short", 5), CString("host", -1), 1000));
    std::thread camera([this] {
        while (!channel->isWaiting()) {
            std::this_thread::yield();
        }
        CWftPacketWriter fail(wptInitFail);
        fail.u32(2);
        feed(fail.take());
    });
    const uint8_t guid[16] = {};
    EXPECT_FALSE(channel->sendInitCommandRequest(CByteArray(guid, 16), CString("host", -1), 30000));
    camera.join();
    EXPECT_EQ(channel->failReason(), 2u);
    // The request went out whole: header, GUID, "host" in UTF-16 with its terminator, version.
    const Bytes wire = readPeer(8 + 16 + 10 + 4);
    ASSERT_EQ(wire.size(), 38u);
    EXPECT_EQ(wire[0], 38);
    EXPECT_EQ(wire[4], 1);
    EXPECT_EQ(Bytes(wire.end() - 4, wire.end()), (Bytes { 0, 0, 1, 0 }));
}

// Only an Init Command Ack or an Init Fail answers the handshake: another packet in their
// place (the event channel's ack, an operation response even with the id that would come
// before the first transaction's) drops the connection and fails the handshake, instead of
// taking the camera for connected.
TEST_F(WftChannel, HandshakeAnsweredByAnotherPacketFails)
{
    CWftPacketWriter eventAck(wptInitEventAck);
    const struct
    {
        const char* name;
        Bytes answer;
    } cases[] = {
        { "the event channel's ack", eventAck.take() },
        { "a response before any transaction", response(0x2001, 0xFFFFFFFFu) },
        { "a response to transaction 0", response(0x2001, 0) },
    };
    const uint8_t guid[16] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto own = std::make_shared<CSocket>(fds[0]);
        auto handshake = std::make_shared<CWftTransaction>();
        handshake->setSocket(own);
        std::thread camera([&] {
            while (!handshake->isWaiting()) {
                std::this_thread::yield();
            }
            handshake->unpackData(c.answer.data(), c.answer.size());
        });
        EXPECT_FALSE(handshake->sendInitCommandRequest(CByteArray(guid, 16), CString("host", -1), 30000));
        camera.join();
        EXPECT_TRUE(handshake->connectionFailed());
        handshake->setSocket(std::shared_ptr<CSocket>());
        ::close(fds[1]);
    }
}

TEST_F(WftChannel, DataPhasesReadFromTheSocketArriveWholeWhateverTheirPackets)
{
    // The camera writes Start Data, the payload in Data packets and End Data, then the
    // response; the channel reads them from its socket as the select thread does. Large
    // packets are received straight into the data phase, small ones through the parser.
    struct Case
    {
        const char* name;
        size_t total;   // bytes announced
        size_t packet;  // payload bytes per Data packet
        size_t sent;    // payload bytes actually sent (more than announced: dropped)
    };
    const Case cases[] = {
        { "small packets", 200000, 1000, 200000 },
        { "64 KiB packets", 1 << 20, 64 * 1024, 1 << 20 },
        { "256 KiB packets, uneven end", 3 * 256 * 1024 + 12345, 256 * 1024, 3 * 256 * 1024 + 12345 },
        { "one End Data only", 300000, 0, 300000 },
        { "more sent than announced", 500000, 128 * 1024, 500100 },
        { "empty", 0, 0, 0 },
    };
    ASSERT_EQ(socket->setNonBlocking(true), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        completed.clear();
        const uint32_t tid = channel->nextTransactionId();
        auto t = std::make_shared<CPtpTransaction>(0x1009, 1, 1);
        ASSERT_TRUE(channel->sendTransaction(t, false, 50000));
        ASSERT_EQ(readPeer(22).size(), 22u);

        Bytes payload(c.sent);
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = uint8_t(i * 131 + (i >> 11) + c.total);
        }
        Bytes wire;
        const auto add = [&wire](const Bytes& b) { wire.insert(wire.end(), b.begin(), b.end()); };
        CWftPacketWriter start(wptStartData);
        start.u32(tid).u64(c.total);
        add(start.take());
        size_t pos = 0;
        while (c.packet && payload.size() - pos > c.packet) {
            CWftPacketWriter data(wptData);
            data.u32(tid).bytes(payload.data() + pos, c.packet);
            add(data.take());
            pos += c.packet;
        }
        CWftPacketWriter end(wptEndData);
        end.u32(tid).bytes(payload.data() + pos, payload.size() - pos);
        add(end.take());
        add(response(0x2001, tid));

        std::thread camera([this, &wire] {
            size_t sent = 0;
            while (sent < wire.size()) {
                const ssize_t n = ::send(peer, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += size_t(n);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (completed.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd p { socket->handle(), POLLIN, 0 };
            ::poll(&p, 1, 100);
            channel->needRecvData(socket);
            channel->onUpdate(10);
        }
        camera.join();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(t->m_retCode, PTP_RC_OK);
        ASSERT_EQ(t->m_inData.getSize(), c.total);
        EXPECT_TRUE(c.total == 0 || std::memcmp(t->m_inData.getData(), payload.data(), c.total) == 0);
        EXPECT_FALSE(channel->connectionFailed());
    }
}

} // namespace
