// Round trip of a small object message between two instances on loopback (a mirror asks,
// the serving object answers), against a plain TCP ping-pong of the same number of bytes
// in the same run. BM_RatioToRawPingPong reports "roundtrip_ratio" (replication / raw): the
// median of its rounds' own ratios with their quartiles and extremes; who goes first
// alternates from round to round. Each side's answer is checked: the mirror sees its own
// ping's number come back, the raw echo returns the bytes sent.
//
// BM_RoundTripHops splits both round trips into their hand-overs between threads, as the
// medians of stamps taken on each side: for replication, the caller's ping to the serving
// object's handler (on the serving end's read thread), that handler to the mirror's handler
// (on the mirror's read thread), and that handler to the waiting caller; for the raw
// ping-pong, the send to the echo thread's receive and the echo's send to the caller's
// receive.
#include "io/cnetmsg.h"
#include "pairedratios.h"
#include "replicationpair.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cnetobject.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Header, base id, sub-type, object id, message id and one number.
constexpr size_t kMessageSize = 16 + 5 * 4;
// Round trips of each side in one round of the paired benchmarks.
constexpr int kTrips = 2000;

class PingObject : public CNetObject
{
public:
    static constexpr uint32_t kType = 1;
    enum : uint32_t { MsgPing = 7, MsgPong = 8 };
    uint32_t objectType() const override { return kType; }
    std::shared_ptr<CNetObject> createNetObject(uint32_t) const override { return {}; }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override
    {
        const uint32_t n = msg.readUInt32();
        if (msgId == MsgPing) {
            handled.store(now(), std::memory_order_relaxed);
            CNetMsg answer = createNetMsg(MsgPong);
            answer.writeUInt32(n);
            sendMsg(answer, from);
        } else if (msgId == MsgPong) {
            handled.store(now(), std::memory_order_relaxed);
            pongs.store(n, std::memory_order_release);
            pongs.notify_all();
        }
    }
    void ping(uint32_t n)
    {
        CNetMsg msg = createNetMsg(MsgPing);
        msg.writeUInt32(n);
        sendMsg(msg, CClient(nullptr));
    }
    static int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    std::atomic<uint32_t> pongs { 0 };
    // When this object's handler last took a message (steady clock ticks).
    std::atomic<int64_t> handled { 0 };
};

// Two instances: A publishes one ping object, B mirrors it over its own connection.
struct Replicated : replbench::ReplicatedPair<PingObject>
{
    void roundTrip(uint32_t n)
    {
        PingObject& obj = *mirror();
        obj.ping(n);
        uint32_t seen = obj.pongs.load(std::memory_order_acquire);
        while (seen != n) {
            obj.pongs.wait(seen);
            seen = obj.pongs.load(std::memory_order_acquire);
        }
    }
};

// A plain TCP ping-pong of kMessageSize bytes with an echo thread.
struct Raw
{
    std::shared_ptr<CSocket> near;
    std::shared_ptr<CSocket> far;
    std::thread echo;
    // When the echo thread last had a whole ping (steady clock ticks).
    std::atomic<int64_t> received { 0 };

    bool setUp()
    {
        replbench::PlainPair pair;
        if (!pair.connect())
            return false;
        near = pair.near;
        far = pair.far;
        echo = std::thread([this, fd = far->handle()] {
            unsigned char buf[kMessageSize];
            for (;;) {
                if (!exchange(fd, buf, false))
                    return;
                received.store(PingObject::now(), std::memory_order_relaxed);
                if (!exchange(fd, buf, true))
                    return;
            }
        });
        return true;
    }

    static bool exchange(int fd, unsigned char* buf, bool sending)
    {
        size_t done = 0;
        while (done < kMessageSize) {
            const ssize_t n = sending ? ::send(fd, buf + done, kMessageSize - done, MSG_NOSIGNAL)
                                      : ::recv(fd, buf + done, kMessageSize - done, 0);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // False when the echo did not come back whole and unchanged.
    bool roundTrip()
    {
        static const unsigned char sent[kMessageSize] = { 'Z', 'Q', 'P', 'T' };
        unsigned char buf[kMessageSize];
        std::memcpy(buf, sent, kMessageSize);
        if (!exchange(near->handle(), buf, true))
            return false;
        std::memset(buf, 0, kMessageSize);
        return exchange(near->handle(), buf, false) && std::memcmp(buf, sent, kMessageSize) == 0;
    }

    ~Raw()
    {
        if (near)
            near->disconnectAbortive();
        if (echo.joinable())
            echo.join();
    }
};

void BM_RawPingPong(benchmark::State& state)
{
    Raw raw;
    if (!raw.setUp()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state)
        raw.roundTrip();
}

void BM_ReplicationRoundTrip(benchmark::State& state)
{
    Replicated rep;
    if (!rep.setUp()) {
        state.SkipWithError("the mirror did not come up");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state)
        rep.roundTrip(++n);
}

void BM_RatioToRawPingPong(benchmark::State& state)
{
    Raw raw;
    Replicated rep;
    if (!raw.setUp() || !rep.setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint32_t n = 0;
    benchpairs::RoundRatios ratios;
    double rawTotal = 0, repTotal = 0;
    bool rawFirst = true;
    for (auto _ : state) {
        // Interleaved rounds, so both see the same machine load; who goes first alternates.
        bool echoed = true;
        const auto runRaw = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kTrips; ++i)
                echoed = raw.roundTrip() && echoed;
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        const auto runReplicated = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kTrips; ++i)
                rep.roundTrip(++n);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        double r = 0, p = 0;
        benchpairs::inTurn(rawFirst, [&] { r = runRaw(); }, [&] { p = runReplicated(); });
        if (!echoed) {
            state.SkipWithError("the raw echo did not return the bytes sent");
            return;
        }
        rawTotal += r;
        repTotal += p;
        ratios.add(p / r);
    }
    const double trips = static_cast<double>(kTrips) * static_cast<double>(ratios.rounds());
    state.counters["raw_us_per_trip"] = rawTotal * 1e6 / trips;
    state.counters["replication_us_per_trip"] = repTotal * 1e6 / trips;
    ratios.report(state, "roundtrip_ratio");
}

// The median of `values` (reordered).
double median(std::vector<double>& values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_RoundTripHops(benchmark::State& state)
{
    Raw raw;
    Replicated rep;
    if (!raw.setUp() || !rep.setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    PingObject& mirror = *rep.mirror();
    PingObject& served = *rep.servedObject;
    uint32_t n = 0;
    std::vector<double> toServing, toMirror, toCaller, repTotal, toEcho, back, rawTotal;
    bool rawFirst = true;
    for (auto _ : state) {
        bool echoed = true;
        const auto runRaw = [&] {
            for (int i = 0; i < kTrips; ++i) {
                const int64_t t0 = PingObject::now();
                echoed = raw.roundTrip() && echoed;
                const int64_t t1 = PingObject::now();
                const int64_t atEcho = raw.received.load(std::memory_order_relaxed);
                toEcho.push_back(double(atEcho - t0) / 1e3);
                back.push_back(double(t1 - atEcho) / 1e3);
                rawTotal.push_back(double(t1 - t0) / 1e3);
            }
        };
        const auto runReplicated = [&] {
            for (int i = 0; i < kTrips; ++i) {
                const int64_t t0 = PingObject::now();
                rep.roundTrip(++n);
                const int64_t t1 = PingObject::now();
                // The serving handler ran before its answer left, the mirror's before the
                // caller saw the answer: both stamps belong to this trip.
                const int64_t atServing = served.handled.load(std::memory_order_relaxed);
                const int64_t atMirror = mirror.handled.load(std::memory_order_relaxed);
                toServing.push_back(double(atServing - t0) / 1e3);
                toMirror.push_back(double(atMirror - atServing) / 1e3);
                toCaller.push_back(double(t1 - atMirror) / 1e3);
                repTotal.push_back(double(t1 - t0) / 1e3);
            }
        };
        benchpairs::inTurn(rawFirst, runRaw, runReplicated);
        if (!echoed) {
            state.SkipWithError("the raw echo did not return the bytes sent");
            return;
        }
    }
    state.counters["rep_us"] = median(repTotal);
    state.counters["rep_to_serving_handler_us"] = median(toServing);
    state.counters["rep_to_mirror_handler_us"] = median(toMirror);
    state.counters["rep_to_caller_us"] = median(toCaller);
    state.counters["raw_us"] = median(rawTotal);
    state.counters["raw_to_echo_us"] = median(toEcho);
    state.counters["raw_back_us"] = median(back);
}

} // namespace

BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_ReplicationRoundTrip)->UseRealTime();
BENCHMARK(BM_RatioToRawPingPong)->UseRealTime()->Iterations(8);
BENCHMARK(BM_RoundTripHops)->UseRealTime()->Iterations(8);
