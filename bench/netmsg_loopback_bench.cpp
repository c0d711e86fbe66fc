// Throughput of 256 KiB messages over loopback the way a replication connection moves them
// (CNetBuffer with write-through on the sending side, the message cutter receiving straight
// from the socket on the other), against plain blocking send/recv of the same bytes in the
// same run. BM_RatioToPlain reports "throughput_ratio" (connection path / plain) and
// "ring_throughput_ratio" (CNetBuffer's receive ring, as the HTTP request uses it / plain).
#include "io/cnetbuffer.h"
#include "io/cnetmsg.h"
#include "io/cnetmsgcutter.h"
#include "socket/csocket.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMessageSize = 256 * 1024;

struct Pair
{
    std::shared_ptr<CSocket> client;
    std::shared_ptr<CSocket> server;
};

Pair connectLoopback()
{
    Pair p;
    CSocket listener;
    if (listener.createTcp() != 0 || listener.bind(CSocketName("127.0.0.1", 0), true) != 0 || listener.listen(4) != 0)
        return p;
    sockaddr_in sin {};
    socklen_t len = sizeof(sin);
    ::getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&sin), &len);
    p.client = std::make_shared<CSocket>();
    if (p.client->createTcp() != 0 || p.client->connect(CSocketName("127.0.0.1", ntohs(sin.sin_port)), -1) != 0)
        return {};
    CSocketName peer;
    p.server = listener.accept(peer);
    return p;
}

// Receives into the cutter's own store and cuts, as a connection's read thread does;
// returns the messages cut, or -1 when the socket closed.
int receiveAndCut(int fd, CNetMsgCutter& cutter)
{
    const size_t want = cutter.wantedBytes(64 * 1024, 1024 * 1024);
    unsigned char* space = cutter.appendSpace(want);
    if (!space)
        return -1;
    const ssize_t n = ::recv(fd, space, want, 0);
    if (n <= 0)
        return -1;
    cutter.commit(static_cast<size_t>(n));
    int cut = 0;
    CNetMsg out;
    while (cutter.next(out) == CNetMsgCutter::Message)
        ++cut;
    return cut;
}

CNetMsg makeMessage()
{
    CNetMsg msg;
    msg.createHeader(1);
    std::vector<unsigned char> payload(kMessageSize - NETMSG_HEADER_SIZE, 0x5A);
    msg.write(payload.data(), payload.size());
    return msg;
}

void BM_PlainBlockingSendRecv(benchmark::State& state)
{
    Pair p = connectLoopback();
    if (!p.server) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const CNetMsg msg = makeMessage();
    const int64_t expected = static_cast<int64_t>(state.max_iterations);
    std::thread receiver([&] {
        std::vector<unsigned char> buf(kMessageSize);
        for (int64_t m = 0; m < expected; ++m) {
            size_t got = 0;
            while (got < kMessageSize) {
                const ssize_t n = ::recv(p.server->handle(), buf.data() + got, kMessageSize - got, 0);
                if (n <= 0)
                    return;
                got += static_cast<size_t>(n);
            }
        }
    });
    const auto* bytes = static_cast<const unsigned char*>(msg.getData());
    for (auto _ : state) {
        size_t sent = 0;
        while (sent < kMessageSize) {
            const ssize_t n = ::send(p.client->handle(), bytes + sent, kMessageSize - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    }
    receiver.join();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
}

void BM_NetBufferMessages(benchmark::State& state)
{
    Pair p = connectLoopback();
    if (!p.server) {
        state.SkipWithError("no loopback connection");
        return;
    }
    // The send buffer every connection of the program uses.
    CNetBuffer tx;
    tx.init(1 << 20, 0, 0);
    tx.setWriteThrough(true);
    tx.setSocket(p.client);
    const CNetMsg msg = makeMessage();
    const int64_t expected = static_cast<int64_t>(state.max_iterations);
    std::atomic<int64_t> received { 0 };
    std::thread receiver([&] {
        CNetMsgCutter cutter;
        while (received < expected) {
            const int cut = receiveAndCut(p.server->handle(), cutter);
            if (cut < 0)
                return;
            received += cut;
        }
    });
    uint32_t sequence = 0;
    for (auto _ : state) {
        tx.sendNetMsg(msg, sequence);
        while (tx.sendDataSize() > 0)
            if (tx.sendDirectly() < 0)
                break;
    }
    receiver.join();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
    state.counters["messages_received"] = static_cast<double>(received.load());
}

// Times both paths over the same messages, one after the other, and reports the
// buffered path's throughput as a ratio of the plain one's.
void BM_RatioToPlain(benchmark::State& state)
{
    double plainTotal = 0;
    double bufferedTotal = 0;
    double ringTotal = 0;
    int rounds = 0;
    const int kMessages = 256;
    for (auto _ : state) {
        // Measures both paths over a fixed number of messages with one clock.
        auto timeIt = [&](auto&& fn) {
            const auto start = std::chrono::steady_clock::now();
            fn();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        Pair plain = connectLoopback();
        Pair buffered = connectLoopback();
        Pair ring = connectLoopback();
        if (!plain.server || !buffered.server || !ring.server) {
            state.SkipWithError("no loopback connection");
            return;
        }
        const CNetMsg msg = makeMessage();
        const auto* bytes = static_cast<const unsigned char*>(msg.getData());
        const double plainSeconds = timeIt([&] {
            std::thread receiver([&] {
                std::vector<unsigned char> buf(kMessageSize);
                size_t total = 0;
                while (total < kMessageSize * kMessages) {
                    const ssize_t n = ::recv(plain.server->handle(), buf.data(), buf.size(), 0);
                    if (n <= 0)
                        return;
                    total += static_cast<size_t>(n);
                }
            });
            for (int m = 0; m < kMessages; ++m) {
                size_t sent = 0;
                while (sent < kMessageSize) {
                    const ssize_t n = ::send(plain.client->handle(), bytes + sent, kMessageSize - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }
            }
            receiver.join();
        });
        // Buffers are made before the clock starts, as a connection makes them once.
        CNetBuffer tx;
        tx.init(1 << 20, 0, 0);
        tx.setWriteThrough(true);
        tx.setSocket(buffered.client);
        const double bufferedSeconds = timeIt([&] {
            std::thread receiver([&] {
                CNetMsgCutter cutter;
                int got = 0;
                while (got < kMessages) {
                    const int cut = receiveAndCut(buffered.server->handle(), cutter);
                    if (cut < 0)
                        return;
                    got += cut;
                }
            });
            uint32_t sequence = 0;
            for (int m = 0; m < kMessages; ++m) {
                tx.sendNetMsg(msg, sequence);
                while (tx.sendDataSize() > 0)
                    if (tx.sendDirectly() < 0)
                        break;
            }
            receiver.join();
        });
        // The receive ring with its 8 KiB chunks, as the HTTP request reads.
        CNetBuffer ringTx;
        CNetBuffer ringRx;
        ringTx.init(1 << 20, 1 << 20, 8192);
        ringRx.init(1 << 20, 1 << 20, 8192);
        ringTx.setSocket(ring.client);
        ringRx.setSocket(ring.server);
        const double ringSeconds = timeIt([&] {
            std::thread receiver([&] {
                CNetMsgCutter cutter;
                CNetMsg out;
                int got = 0;
                while (got < kMessages) {
                    if (ringRx.recv() != 0)
                        return;
                    cutter.append(ringRx.read());
                    while (cutter.next(out) == CNetMsgCutter::Message)
                        ++got;
                }
            });
            uint32_t sequence = 0;
            for (int m = 0; m < kMessages; ++m) {
                ringTx.sendNetMsg(msg, sequence);
                while (ringTx.sendDataSize() > 0)
                    if (ringTx.sendDirectly() < 0)
                        break;
            }
            receiver.join();
        });
        ringTotal += ringSeconds;
        plainTotal += plainSeconds;
        bufferedTotal += bufferedSeconds;
        ++rounds;
    }
    if (rounds == 0 || plainTotal <= 0 || bufferedTotal <= 0)
        return;
    const double mib = rounds * kMessages * (kMessageSize / 1048576.0);
    state.counters["plain_MiB_per_s"] = mib / plainTotal;
    state.counters["netbuffer_MiB_per_s"] = mib / bufferedTotal;
    state.counters["throughput_ratio"] = plainTotal / bufferedTotal;
    if (ringTotal > 0)
        state.counters["ring_throughput_ratio"] = plainTotal / ringTotal;
}

} // namespace

BENCHMARK(BM_PlainBlockingSendRecv)->UseRealTime();
BENCHMARK(BM_NetBufferMessages)->UseRealTime();
BENCHMARK(BM_RatioToPlain)->UseRealTime()->Iterations(10);
