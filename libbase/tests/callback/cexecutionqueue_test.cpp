#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "callback/cexecutionqueue.h"
#include "callback/cobject.h"
#include "thread/cevent.h"

namespace {

// Keyed calls labelled in queueing order; the first call that runs may queue more.
struct KeyCase {
    const char* name;
    std::vector<unsigned> before;         // queued before the drain
    std::vector<unsigned> duringFirst;    // queued by the first call while it runs
    std::vector<std::string> expected;    // labels in running order
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueueKeys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(QueueKeys, RunsInOrderAndDropsQueuedKeys)
{
    const KeyCase& c = GetParam();
    CExecutionQueue queue;
    std::vector<std::string> ran;
    int label = 0;
    bool first = true;
    auto queueKey = [&](unsigned key) {
        const std::string name = std::to_string(label++) + "k" + std::to_string(key);
        queue.invokeQueued([&, name] { ran.push_back(name); }, key);
    };
    queue.invokeQueued([&] {
        if (!first)
            return;
        first = false;
        ran.push_back("first");
        for (unsigned key : c.duringFirst)
            queueKey(key);
    }, 99);
    for (unsigned key : c.before)
        queueKey(key);
    queue.processQueue();
    EXPECT_EQ(ran, c.expected);
    EXPECT_EQ(queue.size(), 0u);
}

const KeyCase kKeyCases[] = {
    {"NoKeysKeepOrder", {0, 0, 0}, {}, {"first", "0k0", "1k0", "2k0"}},
    {"SameKeyTwiceBeforeDrain", {7, 7}, {}, {"first", "0k7"}},
    {"DifferentKeys", {7, 8, 7}, {}, {"first", "0k7", "1k8"}},
    {"QueuedDuringRunGoesLast", {0, 0}, {0}, {"first", "0k0", "1k0", "2k0"}},
    {"RunningEntryKeyIsDropped", {}, {99}, {"first"}},
    {"QueuedKeyDuringRunIsDropped", {7}, {7, 8}, {"first", "0k7", "2k8"}},
};

INSTANTIATE_TEST_SUITE_P(Table, QueueKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(CExecutionQueue, KeyIsFreeAgainAfterTheDrain)
{
    CExecutionQueue queue;
    CSignal<int> signal;
    std::vector<int> got;
    auto h = signal.connect([&](int v) { got.push_back(v); });
    queue.invokeQueuedUniquely(signal, 7, 1);
    queue.invokeQueuedUniquely(signal, 7, 2);
    queue.processQueue();
    queue.invokeQueuedUniquely(signal, 7, 3);
    queue.processQueue();
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST(CExecutionQueue, NestedDrainReturnsAtOnce)
{
    CExecutionQueue queue;
    std::vector<int> ran;
    queue.invokeQueued([&] {
        ran.push_back(1);
        queue.processQueue();   // must not run the next entry from inside this one
        ran.push_back(2);
    });
    queue.invokeQueued([&] { ran.push_back(3); });
    queue.processQueue();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    queue.processQueue();   // empty: returns
}

TEST(CExecutionQueue, QueuedEmissionUsesTheConnectionsAndArgumentsOfQueueingTime)
{
    CExecutionQueue queue;
    CSignal<std::string> signal;
    std::vector<std::string> got;
    CSlot early(signal.connect([&](std::string s) { got.push_back("early " + s); }));
    CSlot dropped(signal.connect([&](std::string s) { got.push_back("dropped " + s); }));
    {
        std::string text = "a";
        queue.invokeQueued(signal, text);
        text = "changed";
    }
    dropped.disconnect();
    CSlot late(signal.connect([&](std::string s) { got.push_back("late " + s); }));
    queue.processQueue();
    EXPECT_EQ(got, std::vector<std::string>{"early a"});
}

TEST(CExecutionQueue, ArgumentsAreStoredAsTheSignalsValueTypes)
{
    CExecutionQueue queue;
    CSignal<std::string> signal;
    std::string got;
    auto h = signal.connect([&](const std::string& s) { got = s; });
    {
        char buffer[] = "kept";
        queue.invokeQueued(signal, static_cast<const char*>(buffer));
        buffer[0] = 'X';   // the queue must hold its own copy
    }
    queue.processQueue();
    EXPECT_EQ(got, "kept");
}

TEST(CExecutionQueue, EmptyCallIsRefusedAndThrowingCallLeavesQueueUsable)
{
    CExecutionQueue queue;
    EXPECT_THROW(queue.invokeQueued(std::function<void()>()), std::bad_function_call);
    EXPECT_EQ(queue.size(), 0u);

    int ran = 0;
    queue.invokeQueued([] { throw std::runtime_error("boom"); }, 5);
    queue.invokeQueued([&] { ++ran; });
    EXPECT_THROW(queue.processQueue(), std::runtime_error);
    queue.invokeQueued([&] { ++ran; }, 5);   // the thrown entry's key is free again
    queue.processQueue();
    EXPECT_EQ(ran, 2);
}

TEST(CObject, DrainsItsQueue)
{
    struct Receiver : CObject {
        int calls = 0;
        void post() { m_executionQueue.invokeQueued([this] { ++calls; }); }
    } receiver;
    receiver.post();
    receiver.post();
    EXPECT_EQ(receiver.calls, 0);
    receiver.processQueue();
    EXPECT_EQ(receiver.calls, 2);
}

// Producers on several threads queue numbered calls while the owner drains; every call must
// run exactly once, each producer's calls in their order. Unguarded entries or ids show up
// as lost or repeated calls, or as ThreadSanitizer reports.
TEST(CExecutionQueue, ProducersAndDrainerStress)
{
    constexpr int kProducers = 3;
    constexpr int kCalls = 2000;
    CExecutionQueue queue;
    std::vector<std::vector<int>> seen(kProducers);   // touched by the drainer only
    std::atomic<int> producersDone{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i)
                queue.invokeQueued([&seen, p, i] { seen[p].push_back(i); }, 0);
            ++producersDone;
        });
    }
    while (producersDone.load() < kProducers || queue.size() > 0)
        queue.processQueue();
    for (auto& t : producers)
        t.join();
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), size_t(kCalls));
        for (int i = 0; i < kCalls; ++i)
            ASSERT_EQ(seen[p][i], i);
    }
}

// Two threads drain one queue at once: only one may run entries at a time, so the
// entries run once each and in order, and a plain counter needs no lock of its own.
TEST(CExecutionQueue, ConcurrentDrainersRace)
{
    constexpr int kCalls = 5000;
    CExecutionQueue queue;
    std::vector<int> order;
    for (int i = 0; i < kCalls; ++i)
        queue.invokeQueued([&order, i] { order.push_back(i); });
    CEvent go(true, false);
    auto drain = [&] {
        go.wait(10000);
        while (queue.size() > 0)
            queue.processQueue();
    };
    std::thread a(drain), b(drain);
    go.set();
    a.join();
    b.join();
    ASSERT_EQ(order.size(), size_t(kCalls));
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(order[i], i);
}

// Queueing an emission copies the signal's list while another thread connects to it and
// emits it; the copy must be taken under the signal's mutex. The queueing loop starts only
// once the connector has connected, and runs until the connector has gone round many
// times while it queues, so that the two really overlap however the threads are scheduled.
TEST(CExecutionQueue, QueuedEmissionWhileConnectingStress)
{
    constexpr int kMinQueued = 2000;
    constexpr int kMinConnects = 200;
    CExecutionQueue queue;
    CSignal<int> signal;
    std::atomic<int> calls{0};
    std::atomic<int> connects{0};
    std::atomic<bool> stop{false};
    CEvent connected(true, false);
    std::thread connector([&] {
        std::vector<CSignal<int>::Connection> handles;
        while (!stop.load()) {
            handles.push_back(signal.connect([&](int) { ++calls; }));
            if (handles.size() > 20)
                handles.erase(handles.begin());
            signal.invoke(0);
            ++connects;
            connected.set();
        }
    });
    const bool started = connected.wait(30000);
    const int connectsBefore = connects.load();
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started && (queued < kMinQueued || connects.load() - connectsBefore < kMinConnects)
           && std::chrono::steady_clock::now() < deadline) {
        queue.invokeQueued(signal, queued);
        if (queued % 50 == 0)
            queue.processQueue();
        ++queued;
    }
    stop = true;
    connector.join();
    queue.processQueue();
    ASSERT_TRUE(started) << "the connecting thread never connected";
    EXPECT_GE(connects.load() - connectsBefore, kMinConnects) << "the connector stalled while emissions were queued";
    EXPECT_GT(calls.load(), 0);
}
