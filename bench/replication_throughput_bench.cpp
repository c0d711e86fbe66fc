// Throughput of object messages through a real replication connection (A's server serves
// an object, B's connection mirrors it, both on 127.0.0.1), against plain blocking
// send/recv of the same number of bytes per message in the same repetition. In both, the
// receiving thread checks every byte of every message. The message is built once: what it
// costs the application to fill a message is not the connection's.
//
// BM_ThroughputRatio/<bytes> runs both in turn in every repetition and reports
// "throughput_ratio" (plain time / replication time, the median of the repetitions; 1.0
// is as fast as plain send/recv) with each side's MB/s. Sizes are whole messages on the
// wire, header included.
#include "io/cnetmsg.h"
#include "replicationpair.h"
#include "server/cnetobject.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Header, base id, sub-type, object id and message id in front of the payload.
constexpr size_t kObjectHeader = NETMSG_HEADER_SIZE + 4 * 4;
// Bytes per round and side; at least kLeastMessages messages.
constexpr size_t kRoundBytes = 64u << 20;
constexpr size_t kLeastMessages = 64;

size_t messagesPerRound(size_t size)
{
    return std::max(kRoundBytes / size, kLeastMessages);
}

std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    return bytes;
}

// Counts the messages that arrive and those whose payload differs from the expected one.
class StreamObject : public CNetObject
{
public:
    static constexpr uint32_t kType = 1;
    static constexpr uint32_t kMsgBlock = 7;
    uint32_t objectType() const override { return kType; }
    std::shared_ptr<CNetObject> createNetObject(uint32_t) const override { return {}; }

    void expect(const std::vector<unsigned char>* payload) { m_expected = payload; }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&) override
    {
        const auto* at = static_cast<const unsigned char*>(msg.getData()) + msg.readPos();
        const bool same = msgId == kMsgBlock && m_expected && msg.dataLeft() == m_expected->size()
            && std::memcmp(at, m_expected->data(), m_expected->size()) == 0;
        if (!same)
            bad.fetch_add(1, std::memory_order_relaxed);
        received.fetch_add(1, std::memory_order_release);
        received.notify_all();
    }

    std::atomic<size_t> received { 0 };
    std::atomic<size_t> bad { 0 };

private:
    // Set before a round starts, read only by the connection's thread during it.
    const std::vector<unsigned char>* m_expected = nullptr;
};

void waitFor(const std::atomic<size_t>& counter, size_t target)
{
    size_t seen = counter.load(std::memory_order_acquire);
    while (seen < target) {
        counter.wait(seen, std::memory_order_acquire);
        seen = counter.load(std::memory_order_acquire);
    }
}

// Plain blocking send/recv: the benchmark thread sends, a receiver thread takes whatever
// has arrived and compares it with the message bytes.
class Plain
{
public:
    bool setUp(size_t size)
    {
        m_message = pattern(size);
        if (!m_pair.connect())
            return false;
        m_receiver = std::thread([this] { receive(); });
        return true;
    }

    ~Plain()
    {
        if (m_pair.near)
            m_pair.near->disconnectAbortive();
        if (m_receiver.joinable())
            m_receiver.join();
    }

    // Sends `count` messages and waits until every byte has arrived and been checked.
    void round(size_t count)
    {
        const size_t target = received.load() + count;
        const int fd = m_pair.near->handle();
        for (size_t i = 0; i < count; ++i) {
            size_t done = 0;
            while (done < m_message.size()) {
                const ssize_t n = ::send(fd, m_message.data() + done, m_message.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
        }
        waitFor(received, target);
    }

    std::atomic<size_t> received { 0 };
    std::atomic<size_t> bad { 0 };

private:
    void receive()
    {
        std::vector<unsigned char> chunk(256 * 1024);
        const size_t size = m_message.size();
        size_t offset = 0; // within the current message
        bool same = true;
        for (;;) {
            const ssize_t n = ::recv(m_pair.far->handle(), chunk.data(), chunk.size(), 0);
            if (n <= 0)
                return;
            size_t at = 0;
            while (at < static_cast<size_t>(n)) {
                const size_t take = std::min(size - offset, static_cast<size_t>(n) - at);
                same = same && std::memcmp(chunk.data() + at, m_message.data() + offset, take) == 0;
                at += take;
                offset += take;
                if (offset == size) {
                    if (!same)
                        bad.fetch_add(1, std::memory_order_relaxed);
                    received.fetch_add(1, std::memory_order_release);
                    received.notify_all();
                    offset = 0;
                    same = true;
                }
            }
        }
    }

    replbench::PlainPair m_pair;
    std::vector<unsigned char> m_message;
    std::thread m_receiver;
};

// The serving object broadcasts to its mirrors (one connection), as a served tree does.
class Replicated
{
public:
    bool setUp(size_t size)
    {
        if (size < kObjectHeader || !m_pair.setUp())
            return false;
        m_payload = pattern(size - kObjectHeader);
        m_pair.mirror()->expect(&m_payload);
        m_message = m_pair.servedObject->createNetMsg(StreamObject::kMsgBlock);
        m_message.write(m_payload.data(), m_payload.size());
        return m_message.getSize() == size;
    }

    void round(size_t count)
    {
        StreamObject& mirror = *m_pair.mirror();
        const size_t target = mirror.received.load() + count;
        for (size_t i = 0; i < count; ++i)
            m_pair.servedObject->sendMsg(m_message, CClient(nullptr));
        waitFor(mirror.received, target);
    }

    size_t bad() const { return m_pair.mirror()->bad.load(); }

private:
    replbench::ReplicatedPair<StreamObject> m_pair;
    std::vector<unsigned char> m_payload;
    CNetMsg m_message;
};

void BM_ThroughputRatio(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t count = messagesPerRound(size);
    Plain plain;
    Replicated rep;
    if (!plain.setUp(size) || !rep.setUp(size)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Warm-up: buffers, page faults and socket autotuning settle before the timed rounds.
    plain.round(count);
    rep.round(count);
    std::vector<double> ratios;
    double plainTotal = 0, repTotal = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        plain.round(count);
        const auto t1 = std::chrono::steady_clock::now();
        rep.round(count);
        const auto t2 = std::chrono::steady_clock::now();
        const double p = std::chrono::duration<double>(t1 - t0).count();
        const double r = std::chrono::duration<double>(t2 - t1).count();
        plainTotal += p;
        repTotal += r;
        ratios.push_back(p / r);
    }
    if (plain.bad.load() != 0 || rep.bad() != 0) {
        state.SkipWithError("received bytes differ from the sent ones");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double bytes = static_cast<double>(size * count) * static_cast<double>(ratios.size());
    state.counters["plain_MBps"] = bytes / plainTotal / 1e6;
    state.counters["replication_MBps"] = bytes / repTotal / 1e6;
    state.counters["throughput_ratio"] = ratios[ratios.size() / 2];
}

} // namespace

BENCHMARK(BM_ThroughputRatio)->Arg(64)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Iterations(7);
