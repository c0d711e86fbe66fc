// Throughput of object messages through a real replication connection (A's server serves
// an object, B's connection mirrors it, both on 127.0.0.1), against plain blocking
// send/recv of the same number of bytes per message in the same repetition. In both, the
// receiving thread checks every byte of every message. The message is built once: what it
// costs the application to fill a message is not the connection's.
//
// BM_ThroughputRatio/<bytes> runs both in every round, in turn first, and reports
// "throughput_ratio" (plain time / replication time: the median of the rounds' ratios, 1.0
// is as fast as plain send/recv), the ratios' quartiles and extremes as their spread, and
// each side's MB/s. Rounds are short and many, so a burst of load on a shared machine
// spoils a few rounds rather than the verdict. Sizes are whole messages on the wire,
// header included.
#include "io/cnetmsg.h"
#include "pairedratios.h"
#include "replicationpair.h"
#include "server/cnetobject.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Header, base id, sub-type, object id and message id in front of the payload.
constexpr size_t kObjectHeader = NETMSG_HEADER_SIZE + 4 * 4;
// Bytes of the warm-up, at least kLeastMessages messages; a timed round then lasts about
// kRoundSeconds on the plain side, long enough to span many of the scheduler's time slices.
constexpr size_t kWarmUpBytes = 4u << 20;
constexpr size_t kLeastMessages = 64;
constexpr double kRoundSeconds = 0.2;

size_t warmUpMessages(size_t size)
{
    return std::max(kWarmUpBytes / size, kLeastMessages);
}

std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    return bytes;
}

// Counts messages as they arrive. A round waits for its last one, and the receiver takes a
// lock only for that one, so counting costs neither side a lock per message.
class Arrivals
{
public:
    void arrived()
    {
        if (m_count.fetch_add(1) + 1 == m_target.load()) {
            std::lock_guard lock(m_mutex);
            m_reached.notify_all();
        }
    }
    size_t count() const { return m_count.load(); }
    // Waits until `target` messages have arrived in all; false when they have not within
    // the limit (a lost message, a failed connection).
    bool waitFor(size_t target)
    {
        m_target.store(target);
        std::unique_lock lock(m_mutex);
        return m_reached.wait_for(lock, kRoundLimit, [&] { return m_count.load() >= target; });
    }

private:
    static constexpr std::chrono::seconds kRoundLimit { 120 };
    std::atomic<size_t> m_count { 0 };
    std::atomic<size_t> m_target { SIZE_MAX };
    std::mutex m_mutex;
    std::condition_variable m_reached;
};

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
        received.arrived();
    }

    Arrivals received;
    std::atomic<size_t> bad { 0 };

private:
    // Set before a round starts, read only by the connection's thread during it.
    const std::vector<unsigned char>* m_expected = nullptr;
};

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

    // Sends `count` messages and waits until every byte has arrived and been checked;
    // false when a send failed or the bytes did not all arrive in time.
    bool round(size_t count)
    {
        const size_t target = received.count() + count;
        const int fd = m_pair.near->handle();
        for (size_t i = 0; i < count; ++i) {
            size_t done = 0;
            while (done < m_message.size()) {
                const ssize_t n = ::send(fd, m_message.data() + done, m_message.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
        }
        return received.waitFor(target);
    }

    Arrivals received;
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
                    received.arrived();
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

    bool round(size_t count)
    {
        StreamObject& mirror = *m_pair.mirror();
        const size_t target = mirror.received.count() + count;
        for (size_t i = 0; i < count; ++i)
            m_pair.servedObject->sendMsg(m_message, CClient(nullptr));
        return mirror.received.waitFor(target);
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
    const size_t warmUp = warmUpMessages(size);
    Plain plain;
    Replicated rep;
    if (!plain.setUp(size) || !rep.setUp(size)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Warm-up: buffers, page faults and socket autotuning settle before the timed rounds,
    // and the plain side's pace sets the rounds' message count.
    const bool warm = plain.round(warmUp) && rep.round(warmUp);
    const auto w0 = std::chrono::steady_clock::now();
    const bool plainWarm = warm && plain.round(warmUp);
    const double warmSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    if (!plainWarm) {
        state.SkipWithError("warm-up: messages did not all arrive");
        return;
    }
    const size_t count = std::max(kLeastMessages, static_cast<size_t>(double(warmUp) * kRoundSeconds / warmSeconds));
    benchpairs::RoundRatios ratios;
    double plainTotal = 0, repTotal = 0;
    for (auto _ : state) {
        // The side that runs first alternates, so neither always meets the other's
        // leftovers (socket buffers still draining, a core just taken by its threads).
        const bool plainFirst = ratios.rounds() % 2 == 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool firstOk = plainFirst ? plain.round(count) : rep.round(count);
        const auto t1 = std::chrono::steady_clock::now();
        const bool secondOk = plainFirst ? rep.round(count) : plain.round(count);
        const auto t2 = std::chrono::steady_clock::now();
        if (!firstOk || !secondOk) {
            state.SkipWithError("messages did not all arrive");
            return;
        }
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        const double p = plainFirst ? first : second;
        const double r = plainFirst ? second : first;
        plainTotal += p;
        repTotal += r;
        ratios.add(p / r);
    }
    if (plain.bad.load() != 0 || rep.bad() != 0) {
        state.SkipWithError("received bytes differ from the sent ones");
        return;
    }
    const double bytes = static_cast<double>(size * count) * static_cast<double>(ratios.rounds());
    state.counters["plain_MBps"] = bytes / plainTotal / 1e6;
    state.counters["replication_MBps"] = bytes / repTotal / 1e6;
    ratios.report(state, "throughput_ratio");
}

} // namespace

BENCHMARK(BM_ThroughputRatio)->Arg(64)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Iterations(31);
