// Throughput of 256 KiB messages over loopback through CSocket, CNetBuffer and the
// message cutter, against plain blocking send/recv of the same bytes in the same run.
// BM_RatioToPlain reports "throughput_ratio" (buffered / plain).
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
    // The sizes every connection of the program uses.
    CNetBuffer tx;
    CNetBuffer rx;
    tx.init(1 << 20, 1 << 20, 8192);
    rx.init(1 << 20, 1 << 20, 8192);
    tx.setSocket(p.client);
    rx.setSocket(p.server);
    const CNetMsg msg = makeMessage();
    const int64_t expected = static_cast<int64_t>(state.max_iterations);
    std::atomic<int64_t> received { 0 };
    std::thread receiver([&] {
        CNetMsgCutter cutter;
        CNetMsg out;
        while (received < expected) {
            if (rx.recv() != 0)
                return;
            cutter.append(rx.read());
            while (cutter.next(out) == CNetMsgCutter::Message)
                ++received;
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
        if (!plain.server || !buffered.server) {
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
        CNetBuffer rx;
        tx.init(1 << 20, 1 << 20, 8192);
        rx.init(1 << 20, 1 << 20, 8192);
        tx.setSocket(buffered.client);
        rx.setSocket(buffered.server);
        const double bufferedSeconds = timeIt([&] {
            std::thread receiver([&] {
                CNetMsgCutter cutter;
                CNetMsg out;
                int got = 0;
                while (got < kMessages) {
                    if (rx.recv() != 0)
                        return;
                    cutter.append(rx.read());
                    while (cutter.next(out) == CNetMsgCutter::Message)
                        ++got;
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
}

} // namespace

BENCHMARK(BM_PlainBlockingSendRecv)->UseRealTime();
BENCHMARK(BM_NetBufferMessages)->UseRealTime();
BENCHMARK(BM_RatioToPlain)->UseRealTime()->Iterations(10);
