#include "io/cnetbuffer.h"

#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "io/cnetmsgcutter.h"
#include "socket/csocket.h"
#include "socket/csocketselect.h"
#include "support/loopback.h"
#include "thread/cevent.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Receives until the ring holds at least n bytes (TCP may split what the peer sent).
bool receiveAtLeast(CNetBuffer& buffer, uint32_t n)
{
    while (buffer.recvDataSize() < n)
        if (buffer.recv() != ZQ_OK)
            return false;
    return true;
}

std::string drain(CNetBuffer& buffer)
{
    const CByteArray all = buffer.read();
    return std::string(static_cast<const char*>(all.getData()), all.getSize());
}

unsigned char patternByte(uint32_t sender, uint32_t index, size_t pos)
{
    return static_cast<unsigned char>((sender * 131u + index * 31u + pos * 7u) & 0xFF);
}

CNetMsg makeMessage(uint32_t sender, uint32_t index, size_t payload)
{
    CNetMsg msg;
    msg.createHeader(100 + sender);
    msg.writeUInt32(sender);
    msg.writeUInt32(index);
    std::vector<unsigned char> body(payload);
    for (size_t i = 0; i < payload; ++i)
        body[i] = patternByte(sender, index, i);
    msg.write(body.data(), body.size());
    return msg;
}

// Checks a cut message against makeMessage; returns an empty text when it is intact.
std::string checkMessage(CNetMsg& msg, uint32_t expectedSequence)
{
    const NETMSGHDR h = msg.header();
    if (std::memcmp(h.magic, "ZQPT", 4) != 0)
        return "bad magic";
    if (h.length != msg.getSize())
        return "length field does not match";
    if (h.sequence != expectedSequence)
        return "sequence " + std::to_string(h.sequence) + " where " + std::to_string(expectedSequence) + " was due";
    const uint32_t sender = msg.readUInt32();
    const uint32_t index = msg.readUInt32();
    if (h.type != 100 + sender)
        return "type does not belong to the sender";
    const auto* p = static_cast<const unsigned char*>(msg.getData()) + msg.readPos();
    const size_t n = msg.dataLeft();
    for (size_t i = 0; i < n; ++i)
        if (p[i] != patternByte(sender, index, i))
            return "payload byte " + std::to_string(i) + " of message " + std::to_string(sender) + "/"
                   + std::to_string(index) + " is foreign";
    return {};
}

struct BufferPair
{
    explicit BufferPair(unsigned long sendSize = 1 << 20, unsigned long ringSize = 1 << 20,
                        unsigned long chunk = 8192)
    {
        sockets = qrtest::makeTcpPair();
        tx.init(sendSize, ringSize, chunk);
        rx.init(sendSize, ringSize, chunk);
        tx.setSocket(sockets.client);
        rx.setSocket(sockets.server);
    }
    // The sending side writes messages through its non-blocking socket, as a connection's
    // buffer does; false when the pair or the socket mode could not be had.
    bool useWriteThrough()
    {
        if (!sockets.client || !sockets.server || sockets.client->setNonBlocking(true) != ZQ_OK)
            return false;
        tx.setWriteThrough(true);
        return true;
    }
    qrtest::TcpPair sockets;
    CNetBuffer tx;
    CNetBuffer rx;
};

} // namespace

TEST(CNetBuffer, RingWrapsAndKeepsArrivalOrder)
{
    BufferPair p(64, 16, 16);
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    ASSERT_EQ(p.sockets.client->send("0123456789", 10), 10);
    ASSERT_TRUE(receiveAtLeast(p.rx, 10));
    char buf[16] = {};
    EXPECT_EQ(p.rx.read(buf, 8, false), 8);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    ASSERT_EQ(p.sockets.client->send("abcdefghijkl", 12), 12);
    ASSERT_TRUE(receiveAtLeast(p.rx, 14));
    EXPECT_EQ(p.rx.recvDataSize(), 14u);
    EXPECT_EQ(drain(p.rx), "89abcdefghijkl");
    EXPECT_EQ(p.rx.read(buf, 100, false), 0);
    EXPECT_TRUE(p.rx.read().isEmpty());
}

TEST(CNetBuffer, ReadWithoutWaitTakesWhatIsThere)
{
    BufferPair p;
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    const std::string thirty(30, 'q');
    ASSERT_EQ(p.sockets.client->send(thirty.data(), thirty.size()), 30);
    ASSERT_TRUE(receiveAtLeast(p.rx, 30));
    EXPECT_TRUE(p.rx.readEvent().wait(0));
    char buf[100];
    EXPECT_EQ(p.rx.read(buf, 100, false), 30);
    EXPECT_EQ(p.rx.read(buf, 0, false), 0);
}

TEST(CNetBuffer, SendCompletesTheHeaderAndRefusesEmptyRequests)
{
    BufferPair p;
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    EXPECT_EQ(p.tx.send(nullptr, 4), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(p.tx.send("x", 0), ZQ_ERR_ARGUMENT);
    uint32_t sequence = 3;
    CNetMsg tooShort;
    tooShort.write("abc", 3);
    EXPECT_EQ(p.tx.sendNetMsg(tooShort, sequence), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(sequence, 3u);

    CNetMsg msg;
    msg.createHeader(7);
    msg.write("abcd", 4);
    EXPECT_EQ(p.tx.sendNetMsg(msg, sequence), 20);
    EXPECT_EQ(sequence, 4u);
    EXPECT_EQ(p.tx.sendDataSize(), 20u);
    EXPECT_EQ(p.tx.sendDirectly(), 20);
    EXPECT_EQ(p.tx.sendDataSize(), 0u);
    EXPECT_EQ(p.tx.flush(), 0);

    ASSERT_TRUE(receiveAtLeast(p.rx, 20));
    const std::string wire = drain(p.rx);
    const unsigned char expected[] = { 0x5A, 0x51, 0x50, 0x54, 0x14, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 'd' };
    EXPECT_EQ(wire, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST(CNetBuffer, WithoutSocketOrOpenSocket)
{
    CNetBuffer buffer;
    buffer.init(64, 64, 16);
    EXPECT_EQ(buffer.recv(), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(buffer.sendDirectly(), ZQ_ERR_FAILED);
    buffer.setSocket(std::make_shared<CSocket>());
    EXPECT_EQ(buffer.sendDirectly(), ZQ_ERR_FAILED);
    EXPECT_EQ(buffer.recv(), ZQ_ERR_FAILED);
}

TEST(CNetBuffer, PeerClosingMidMessageLeavesNoMessage)
{
    BufferPair p;
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    CNetMsg msg = makeMessage(1, 1, 100);
    NETMSGHDR h = msg.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(msg.getSize());
    msg.setHeader(h, false);
    CNetMsg half(CByteArray(msg.getData(), 60));
    ASSERT_EQ(p.tx.send(half.getData(), half.getSize()), 60);
    ASSERT_EQ(p.tx.sendDirectly(), 60);
    p.sockets.client->disconnectGraceful(0);

    CNetMsgCutter cutter;
    int r = ZQ_OK;
    while ((r = p.rx.recv()) == ZQ_OK)
        cutter.append(p.rx.read());
    EXPECT_EQ(r, ZQ_ERR_FAILED);
    cutter.append(p.rx.read());
    CNetMsg out;
    EXPECT_EQ(cutter.next(out), CNetMsgCutter::NeedMore);
    EXPECT_EQ(cutter.pendingBytes(), 60u);
}

TEST(CNetBuffer, ImpossibleHeaderClosesTheConnection)
{
    for (uint32_t length : { 8u, 0x7FFFFFFFu }) {
        SCOPED_TRACE(length);
        BufferPair p;
        ASSERT_TRUE(p.sockets.client && p.sockets.server);
        unsigned char header[16] = { 'Z', 'Q', 'P', 'T' };
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        ASSERT_EQ(p.sockets.client->send(header, sizeof(header)), 16);
        ASSERT_TRUE(receiveAtLeast(p.rx, 16));
        CNetMsgCutter cutter;
        cutter.append(p.rx.read());
        CNetMsg out;
        ASSERT_EQ(cutter.next(out), CNetMsgCutter::Malformed);
        p.rx.close();
        EXPECT_TRUE(p.rx.isClosed());
        EXPECT_FALSE(p.sockets.server->isOpen());
        char byte;
        EXPECT_LE(p.sockets.client->recv(&byte, 1), 0) << "the peer sees the connection end";
    }
}

TEST(CNetBuffer, PartialFlushNeverResendsBytes)
{
    // A non-blocking socket stops each flush when the kernel's buffers are full; what did
    // go out must leave the send buffer, or the peer would receive it twice.
    const size_t total = 24u << 20;
    BufferPair p(total, 1 << 16, 1 << 16);
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; ++i)
        data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    ASSERT_EQ(p.tx.send(data.data(), data.size()), static_cast<int>(total));
    ASSERT_EQ(p.sockets.client->setNonBlocking(true), ZQ_OK);

    const int first = p.tx.sendDirectly();
    ASSERT_GT(first, 0);
    ASSERT_LT(static_cast<size_t>(first), total) << "the kernel took everything at once";
    EXPECT_EQ(p.tx.sendDataSize(), total - static_cast<size_t>(first));

    auto reader = std::async(std::launch::async, [&] {
        std::vector<unsigned char> got;
        got.reserve(total);
        std::vector<unsigned char> buf(1 << 16);
        while (got.size() < total) {
            const int n = p.sockets.server->recv(buf.data(), buf.size());
            if (n <= 0)
                break;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got;
    });
    while (p.tx.sendDataSize() > 0) {
        pollfd w { p.sockets.client->handle(), POLLOUT, 0 };
        ASSERT_GE(::poll(&w, 1, 5000), 1);
        p.tx.sendDirectly();
    }
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    const std::vector<unsigned char> got = reader.get();
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == data);
}

TEST(CNetBuffer, AbortEndsEveryWait)
{
    BufferPair p(32, 32, 16);
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    std::vector<char> big(100, 'b');
    auto sender = std::async(std::launch::async, [&] { return p.tx.send(big.data(), big.size()); });
    char buf[8];
    auto reader = std::async(std::launch::async, [&] { return p.rx.read(buf, sizeof(buf), true); });
    EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout) << "a full send buffer makes the sender wait";
    p.tx.abort();
    p.rx.abort();
    ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(sender.get(), ZQ_ERR_FAILED);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_EQ(p.tx.send("x", 1), ZQ_ERR_FAILED);
    p.tx.setSocket(p.sockets.client);
    EXPECT_FALSE(p.tx.isClosed());
}

TEST(CNetBufferStress, ManySendersKeepMessagesWhole)
{
    // Eight threads send messages, many larger than the send buffer, on one connection.
    // Every message must arrive whole, and the sequence numbers must rise by one in the
    // order of the bytes.
    constexpr uint32_t kSenders = 8;
    constexpr uint32_t kPerSender = 24;
    BufferPair p(64 * 1024, 256 * 1024, 8192);
    ASSERT_TRUE(p.sockets.client && p.sockets.server);

    std::atomic<bool> stop { false };
    std::atomic<bool> peerClosed { false };
    CSocketSelect select;
    select.addSendSocket(p.sockets.client);
    select.addRecvSocket(p.sockets.server);
    CSlot onRecv = p.sockets.server->signal_needRecvData().connect([&](std::shared_ptr<CSocket>) {
        if (p.rx.recv() != ZQ_OK)
            peerClosed = true;
    });
    std::thread loop([&] {
        while (!stop) {
            select.select(5);
            if (p.sockets.client->canWrite() && p.tx.sendDataSize() > 0)
                p.tx.sendDirectly();
        }
    });

    auto reader = std::async(std::launch::async, [&]() -> std::string {
        CNetMsgCutter cutter;
        uint32_t expected = 0;
        while (expected < kSenders * kPerSender) {
            if (p.rx.isClosed())
                return "aborted after message " + std::to_string(expected);
            if (!p.rx.readEvent().wait(10000) && p.rx.recvDataSize() == 0)
                return "no data for 10 s after message " + std::to_string(expected);
            cutter.append(p.rx.read());
            CNetMsg msg;
            CNetMsgCutter::Result r;
            while ((r = cutter.next(msg)) == CNetMsgCutter::Message) {
                const std::string fault = checkMessage(msg, expected);
                if (!fault.empty())
                    return fault;
                ++expected;
            }
            if (r == CNetMsgCutter::Malformed)
                return "malformed stream after message " + std::to_string(expected);
        }
        return {};
    });

    uint32_t sequence = 0;
    std::vector<std::thread> senders;
    for (uint32_t s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (uint32_t i = 0; i < kPerSender; ++i) {
                const size_t payload = ((s * 7919u + i * 104729u) % 150000u);
                p.tx.sendNetMsg(makeMessage(s, i, payload), sequence);
            }
        });
    }
    for (auto& t : senders)
        t.join();
    const bool finished = reader.wait_for(120s) == std::future_status::ready;
    stop = true;
    if (!finished)
        p.rx.abort();
    loop.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(reader.get(), "");
    EXPECT_FALSE(peerClosed);
}

TEST(CNetBuffer, WriteThroughSendsAtOnceAndQueuesOnlyTheRest)
{
    BufferPair p;
    ASSERT_TRUE(p.useWriteThrough());
    uint32_t sequence = 0;
    CNetMsg msg = makeMessage(1, 1, 100);
    ASSERT_EQ(p.tx.sendNetMsg(msg, sequence), static_cast<int>(msg.getSize()));
    EXPECT_EQ(p.tx.sendDataSize(), 0u) << "the message went out without being queued";
    ASSERT_TRUE(receiveAtLeast(p.rx, static_cast<uint32_t>(msg.getSize())));
    CNetMsgCutter cutter;
    cutter.append(p.rx.read());
    CNetMsg out;
    ASSERT_EQ(cutter.next(out), CNetMsgCutter::Message);
    EXPECT_EQ(checkMessage(out, 0), "");

    // With the peer not reading, what the socket does not take waits in the buffer, and
    // later messages queue behind it in order.
    for (uint32_t i = 1; i < 2000 && p.tx.sendDataSize() == 0; ++i)
        ASSERT_GT(p.tx.sendNetMsg(makeMessage(1, i, 60000), sequence), 0);
    EXPECT_GT(p.tx.sendDataSize(), 0u);
    const uint32_t before = p.tx.sendDataSize();
    const CNetMsg last = makeMessage(2, 0, 10);
    EXPECT_EQ(p.tx.sendNetMsg(last, sequence), static_cast<int>(last.getSize()));
    EXPECT_EQ(p.tx.sendDataSize(), before + last.getSize());
}

TEST(CNetBuffer, WriteThroughKeepsMessagesWholeOnEitherSideOfTheCopiedSize)
{
    // Small messages go out copied behind their header, larger ones gathered from where
    // they lie; the peer sees the same stream either way.
    BufferPair p;
    ASSERT_TRUE(p.useWriteThrough());
    uint32_t sequence = 0;
    CNetMsg headerOnly;
    headerOnly.createHeader(9);
    ASSERT_EQ(p.tx.sendNetMsg(headerOnly, sequence), int(NETMSG_HEADER_SIZE));
    const size_t totals[] = { 24, 4095, 4096, 4097, 70000 };
    for (size_t total : totals) {
        const CNetMsg msg = makeMessage(3, uint32_t(total), total - NETMSG_HEADER_SIZE - 8);
        ASSERT_EQ(msg.getSize(), total);
        ASSERT_EQ(p.tx.sendNetMsg(msg, sequence), int(total));
    }
    CNetMsgCutter cutter;
    CNetMsg out;
    auto nextMessage = [&] {
        while (cutter.next(out) != CNetMsgCutter::Message) {
            // The rest of a large message may still wait in the sender's buffer.
            p.tx.sendDirectly();
            if (p.rx.recv() != ZQ_OK)
                return false;
            cutter.append(p.rx.read());
        }
        return true;
    };
    ASSERT_TRUE(nextMessage());
    EXPECT_EQ(out.getSize(), NETMSG_HEADER_SIZE);
    EXPECT_EQ(out.header().type, 9u);
    for (size_t i = 0; i < std::size(totals); ++i) {
        SCOPED_TRACE(totals[i]);
        ASSERT_TRUE(nextMessage());
        EXPECT_EQ(out.getSize(), totals[i]);
        EXPECT_EQ(checkMessage(out, uint32_t(i + 1)), "");
    }
}

TEST(CNetBuffer, SenderGivesUpOnAPeerThatReadsNothing)
{
    BufferPair p(64 * 1024, 1 << 16, 8192);
    ASSERT_TRUE(p.sockets.client && p.sockets.server);
    ASSERT_EQ(p.sockets.client->setNonBlocking(true), ZQ_OK);
    p.tx.setSendTimeout(200);
    const std::vector<char> block(32 * 1024, 'f');
    // The sender writes to the socket itself while the buffer is full, and gives up once
    // nothing has left for the time limit.
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100000; ++i) {
            const int r = p.tx.send(block.data(), block.size());
            if (r < 0)
                return r;
        }
        return 0;
    });
    ASSERT_EQ(sender.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(sender.get(), ZQ_ERR_TIMEOUT);
    EXPECT_GE(p.tx.sendStalledMs(), 200);
    EXPECT_LE(p.tx.sendDataSize(), 64u * 1024);
}

namespace {

void appendLittleEndian32(std::string& wire, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        wire += static_cast<char>((v >> shift) & 0xFF);
}

// The bytes a message must have on the wire, encoded here on their own: magic, total
// length (little-endian), the message's type field as it stands, the sequence number
// (little-endian), then the message's bytes after its header.
void appendWireBytes(std::string& wire, const CNetMsg& msg, uint32_t sequence)
{
    const auto* bytes = static_cast<const char*>(msg.getData());
    wire += "ZQPT";
    appendLittleEndian32(wire, static_cast<uint32_t>(msg.getSize()));
    wire.append(bytes + 8, 4);
    appendLittleEndian32(wire, sequence);
    wire.append(bytes + NETMSG_HEADER_SIZE, msg.getSize() - NETMSG_HEADER_SIZE);
}

CNetMsg messageOfTotalSize(uint32_t index, size_t total)
{
    if (total == NETMSG_HEADER_SIZE) {
        CNetMsg msg;
        msg.createHeader(7);
        return msg;
    }
    return makeMessage(4, index, total - NETMSG_HEADER_SIZE - 8);
}

// Reads exactly n bytes from the receiving side.
std::string receiveExactly(CNetBuffer& rx, size_t n)
{
    std::string got;
    while (got.size() < n) {
        if (rx.recvDataSize() == 0 && rx.recv() != ZQ_OK)
            break;
        std::vector<char> part(n - got.size());
        const int r = rx.read(part.data(), static_cast<int>(part.size()), false);
        got.append(part.data(), static_cast<size_t>(r));
    }
    return got;
}

} // namespace

TEST(CNetBuffer, QueuedAndGatheredMessagesPutTheSameBytesOnTheWire)
{
    // A small send buffer whose waiting bytes start at every offset in turn, so they wrap
    // at every point of each sequence. Two ways out: everything queued and flushed, and the
    // first half queued then the rest written through in one call behind it.
    constexpr size_t kRing = 512;
    const std::vector<std::vector<size_t>> sequences = {
        { 16 },
        { 24, 24, 24 },
        { 100, 511, 512, 513 },
        { 4096, 30, 5000 },
    };
    BufferPair p(kRing, 1 << 20, 64 * 1024);
    ASSERT_TRUE(p.useWriteThrough());
    // A sender with more than the buffer holds flushes it itself.
    p.tx.setSendTimeout(20000);
    uint32_t sequence = 0;
    uint32_t index = 0;
    const std::string filler(kRing, 'f');
    for (const std::vector<size_t>& sizes : sequences) {
        for (size_t offset = 0; offset < kRing; ++offset) {
            for (const bool gathered : { false, true }) {
                SCOPED_TRACE(testing::Message() << "first size " << sizes[0] << ", offset " << offset
                                                << (gathered ? ", gathered" : ", queued"));
                std::string expected;
                p.tx.setWriteThrough(false);
                if (offset > 0) {
                    ASSERT_EQ(p.tx.send(filler.data(), offset), static_cast<int>(offset));
                    expected.append(filler, 0, offset);
                    ASSERT_EQ(p.tx.sendDirectly(), static_cast<int>(offset));
                }
                for (size_t i = 0; i < sizes.size(); ++i) {
                    if (gathered && i == (sizes.size() + 1) / 2)
                        p.tx.setWriteThrough(true);
                    const CNetMsg msg = messageOfTotalSize(++index, sizes[i]);
                    appendWireBytes(expected, msg, sequence);
                    ASSERT_EQ(p.tx.sendNetMsg(msg, sequence), static_cast<int>(sizes[i]));
                }
                while (p.tx.sendDataSize() > 0)
                    ASSERT_GT(p.tx.sendDirectly(), 0);
                ASSERT_EQ(receiveExactly(p.rx, expected.size()), expected);
            }
        }
    }
    EXPECT_EQ(p.rx.recvDataSize(), 0u);
}

TEST(CNetBuffer, MessagesArriveOnceAndInOrderWhateverPartTheSocketTakes)
{
    // The peer reads in small bites, so the socket keeps taking parts of messages: some
    // go out through, some wait and go out gathered behind others.
    const size_t sizes[] = { 16, 40, 700, 4096, 4097, 9000, 30000 };
    constexpr uint32_t kMessages = 1500;
    BufferPair p(8 * 1024, 1 << 16, 777);
    ASSERT_TRUE(p.useWriteThrough());
    p.tx.setSendTimeout(20000);
    auto reader = std::async(std::launch::async, [&]() -> std::string {
        CNetMsgCutter cutter;
        for (uint32_t i = 0; i < kMessages; ++i) {
            CNetMsg out;
            for (;;) {
                const CNetMsgCutter::Result r = cutter.next(out);
                if (r == CNetMsgCutter::Message)
                    break;
                if (r == CNetMsgCutter::Malformed)
                    return "the stream broke before message " + std::to_string(i);
                if (p.rx.recv() != ZQ_OK)
                    return "connection ended before message " + std::to_string(i);
                cutter.append(p.rx.read());
            }
            const size_t expectedSize = sizes[i % std::size(sizes)];
            if (out.getSize() != expectedSize)
                return "message " + std::to_string(i) + " has " + std::to_string(out.getSize()) + " bytes";
            if (expectedSize > NETMSG_HEADER_SIZE) {
                const std::string fault = checkMessage(out, i);
                if (!fault.empty())
                    return fault;
            } else if (out.header().sequence != i) {
                return "header-only message out of order";
            }
        }
        return cutter.pendingBytes() == 0 ? "" : "bytes after the last message";
    });
    const auto sendAll = [&] {
        uint32_t sequence = 0;
        for (uint32_t i = 0; i < kMessages; ++i) {
            const CNetMsg msg = messageOfTotalSize(i, sizes[i % std::size(sizes)]);
            if (p.tx.sendNetMsg(msg, sequence) != static_cast<int>(msg.getSize()))
                return false;
            // As a connection's read thread does when the socket can take more.
            if (i % 3 == 0)
                p.tx.sendDirectly();
        }
        while (p.tx.sendDataSize() > 0) {
            pollfd w { p.sockets.client->handle(), POLLOUT, 0 };
            ::poll(&w, 1, 1000);
            const int r = p.tx.sendDirectly();
            if (r < 0 && r != ZQ_ERR_WOULD_BLOCK)
                return false;
        }
        return true;
    };
    const bool sent = sendAll();
    // A failed send ends the stream, so the reader stops instead of waiting for more.
    if (!sent)
        p.tx.shutdownSocket();
    EXPECT_TRUE(sent);
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "");
}
