#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "callback/callback.h"
#include "support/logcapture.h"
#include "thread/cevent.h"

#include <atomic>
#include <thread>

namespace {

// A signal with a log of who was called, for the connection lifetime table.
struct SignalFixture {
    CSignal<int> signal;
    std::vector<std::string> calls;
    std::vector<CSignal<int>::Connection> handles;
    std::vector<std::unique_ptr<CSlot>> slots;

    std::function<void(int)> recorder(const std::string& name)
    {
        return [this, name](int) { calls.push_back(name); };
    }

    std::vector<std::string> emit(int value = 0)
    {
        calls.clear();
        signal.invoke(value);
        return calls;
    }
};

struct LifetimeCase {
    const char* name;
    std::function<void(SignalFixture&)> setup;
    std::vector<std::string> firstEmission;
    std::vector<std::string> secondEmission;
};

void PrintTo(const LifetimeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalLifetime : public ::testing::TestWithParam<LifetimeCase>
{
};

TEST_P(SignalLifetime, CallsOnlyLiveConnections)
{
    SignalFixture f;
    GetParam().setup(f);
    EXPECT_EQ(f.emit(), GetParam().firstEmission);
    EXPECT_EQ(f.emit(), GetParam().secondEmission);
}

const LifetimeCase kLifetimeCases[] = {
    {"HandleDroppedAtOnce", [](SignalFixture& f) { f.signal.connect(f.recorder("A")); }, {}, {}},
    {"HandleKept",
     [](SignalFixture& f) { f.handles.push_back(f.signal.connect(f.recorder("A"))); },
     {"A"},
     {"A"}},
    {"ConnectionOrder",
     [](SignalFixture& f) {
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("A"))));
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("B"))));
     },
     {"A", "B"},
     {"A", "B"}},
    {"FirstSlotDestroyed",
     [](SignalFixture& f) {
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("A"))));
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("B"))));
         f.slots.front().reset();
     },
     {"B"},
     {"B"}},
    {"SlotDisconnected",
     [](SignalFixture& f) {
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("A"))));
         f.slots.front()->disconnect();
     },
     {},
     {}},
    {"SlotReassigned",
     [](SignalFixture& f) {
         f.slots.push_back(std::make_unique<CSlot>(f.signal.connect(f.recorder("A"))));
         *f.slots.front() = f.signal.connect(f.recorder("B"));
     },
     {"B"},
     {"B"}},
    {"DisconnectNextDuringEmission",
     [](SignalFixture& f) {
         f.slots.push_back(std::make_unique<CSlot>());
         f.slots.push_back(std::make_unique<CSlot>());
         *f.slots[0] = f.signal.connect([&f](int) {
             f.calls.push_back("A");
             f.slots[1]->disconnect();
         });
         *f.slots[1] = f.signal.connect(f.recorder("B"));
     },
     {"A", "B"},   // the emission's snapshot keeps B alive for this turn
     {"A"}},
    {"ConnectDuringEmission",
     [](SignalFixture& f) {
         f.handles.push_back(f.signal.connect([&f](int) {
             f.calls.push_back("A");
             if (f.handles.size() == 1)
                 f.handles.push_back(f.signal.connect(f.recorder("N")));
         }));
     },
     {"A"},
     {"A", "N"}},
    {"ReentrantEmission",
     [](SignalFixture& f) {
         f.handles.push_back(f.signal.connect([&f](int depth) {
             f.calls.push_back("A" + std::to_string(depth));
             if (depth == 0)
                 f.signal.invoke(1);
         }));
         f.handles.push_back(f.signal.connect([&f](int depth) { f.calls.push_back("B" + std::to_string(depth)); }));
     },
     {"A0", "A1", "B1", "B0"},
     {"A0", "A1", "B1", "B0"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SignalLifetime, ::testing::ValuesIn(kLifetimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(CSignal, DeadConnectionsArePurgedByEmission)
{
    CSignal<> signal;
    signal.connect([] {});
    EXPECT_FALSE(signal.isEmpty());
    signal.invoke();
    EXPECT_TRUE(signal.isEmpty());
}

TEST(CSignal, SingleSubscriberGetsTheArgumentMovedManyGetCopies)
{
    CSignal<std::string> signal;
    std::vector<std::string> seen;
    auto h1 = signal.connect([&](std::string s) { seen.push_back(std::move(s)); });
    signal.invoke(std::string(100, 'x'));
    auto h2 = signal.connect([&](std::string s) { seen.push_back(std::move(s)); });
    signal.invoke(std::string(100, 'y'));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::string(100, 'y'));
    EXPECT_EQ(seen[2], std::string(100, 'y'));   // the second subscriber still sees the value
}

TEST(CSignal, EmptyFunctionThrowsAtItsTurn)
{
    CSignal<> signal;
    std::vector<int> calls;
    auto a = signal.connect([&] { calls.push_back(1); });
    auto empty = signal.connect(std::function<void()>());
    auto c = signal.connect([&] { calls.push_back(3); });
    EXPECT_THROW(signal.invoke(), std::bad_function_call);
    EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(CSignal, ConnectsMethodsAndOtherSignals)
{
    struct Receiver {
        int sum = 0;
        void add(int v) { sum += v; }
        void peek(int) const {}
    } receiver;
    CSignal<int> source, relay;
    auto h1 = relay.connect(&receiver, &Receiver::add);
    auto h2 = relay.connect(&receiver, &Receiver::peek);
    auto h3 = source.connect(relay);
    source.invoke(5);
    EXPECT_EQ(receiver.sum, 5);
}

TEST(CSignal, CopyReachesTheSameLiveFunctions)
{
    CSignal<int> signal;
    int calls = 0;
    auto h = signal.connect([&](int) { ++calls; });
    CSignal<int> copy(signal);
    auto later = signal.connect([&](int) { calls += 100; });
    copy.invoke(0);   // made before `later`: only the first function
    EXPECT_EQ(calls, 1);
}

// While subscribers run, another thread can connect to the signal, emit it and end a slot's
// connection: none of the signal's or the connections' locks is held during the calls.
TEST(CSignal, SubscribersRunWithNoLockHeld)
{
    CSignal<int> signal;
    auto other = std::make_shared<CSlot>(signal.connect([](int) {}));
    CEvent otherThreadDone(true, false);
    bool finished = false;
    auto h = signal.connect([&](int depth) {
        if (depth > 0)
            return;
        std::thread helper([&] {
            auto extra = signal.connect([](int) {});
            signal.invoke(1);
            other->disconnect();
            otherThreadDone.set();
        });
        finished = otherThreadDone.wait(10000);
        if (finished)
            helper.join();
        else
            helper.detach();   // deadlocked on a lock held by this emission
    });
    signal.invoke(0);
    EXPECT_TRUE(finished);
}

TEST(CSlotHolder, DropsDisconnectedSlotsWhenAdding)
{
    CSignal<> signal;
    int calls = 0;
    CSlotHolder holder;
    holder += signal.connect([&] { ++calls; });
    holder += signal.connect([&] { ++calls; });
    signal.invoke();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(holder.size(), 2u);
    {
        auto kept = signal.connect([&] { calls += 10; });
        holder += kept;   // two references to this one now; the holder's slot is the second
    }
    // The third slot's function dies with the holder only.
    calls = 0;
    signal.invoke();
    EXPECT_EQ(calls, 12);
}

TEST(CSlotHolder, DestroyingTheHolderEndsEveryConnection)
{
    CSignal<> signal;
    int calls = 0;
    {
        CSlotHolder holder;
        holder += signal.connect([&] { ++calls; });
        holder += signal.connect([&] { ++calls; });
    }
    signal.invoke();
    EXPECT_EQ(calls, 0);
}

namespace {
struct Target : public CCallableObject<> {
    int calls = 0;
    void hit(int v) { calls += v; }
};
} // namespace

TEST(CCallback, TurnsInertWhenItsObjectIsDestroyed)
{
    int plainCalls = 0;
    CCallback<int> plain([&](int v) { plainCalls += v; });
    auto target = std::make_unique<Target>();
    CCallback<int> method(target.get(), &Target::hit);
    int boundCalls = 0;
    CCallback<int> bound(target.get(), [&](int v) { boundCalls += v; });

    method.invoke(2);
    bound.invoke(3);
    EXPECT_EQ(target->calls, 2);
    EXPECT_EQ(boundCalls, 3);

    target.reset();
    method.invoke(2);
    bound.invoke(3);
    plain.invoke(4);
    EXPECT_EQ(boundCalls, 3);
    EXPECT_EQ(plainCalls, 4);
}

TEST(CCallback, EmptyCallbackDoesNothingEmptyFunctionThrows)
{
    CCallback<> empty;
    EXPECT_NO_THROW(empty.invoke());
    CCallback<> noFunction{std::function<void()>()};
    EXPECT_THROW(noFunction.invoke(), std::bad_function_call);
    CCallback<> cleared([] {});
    cleared.clear();
    EXPECT_TRUE(cleared.isEmpty());
}

TEST(CCallback, CallThatDestroysItsOwnTargetCompletes)
{
    auto* target = new Target;
    int after = 0;
    CCallback<> selfDestroying(target, [&] {
        delete target;   // same thread: must not wait for itself
        ++after;
    });
    selfDestroying.invoke();
    EXPECT_EQ(after, 1);
    selfDestroying.invoke();   // inert now
    EXPECT_EQ(after, 1);
}

TEST(CCallback, NullObjectIsReportedAndStaysInert)
{
    LogCapture log;
    Target* none = nullptr;
    CCallback<int> cb(none, &Target::hit);
    EXPECT_NO_THROW(cb.invoke(1));
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_EQ(log.assertions()[0].rfind("Assertion failed: m_target at ", 0), 0u);
}

TEST(CCallableObject, RemovingAnUnknownCallbackIsReported)
{
    LogCapture log;
    Target target;
    auto impl = std::make_shared<detail::CFunctionCallbackImpl<>>();
    target.addCallback(impl);
    target.removeCallback(impl);
    EXPECT_TRUE(log.assertions().empty());
    target.removeCallback(impl);
    ASSERT_EQ(log.assertions().size(), 1u);
    EXPECT_NE(log.assertions()[0].find("it != m_callbacksForThisObject.end()"), std::string::npos);
}

TEST(EnableSharedFromThisNothrow, AnswersEmptyForAnObjectNotOwnedBySharedPointer)
{
    struct Node : enable_shared_from_this_nothrow<Node> {
    };
    Node onStack;
    EXPECT_EQ(onStack.shared_from_this_nothrow(), nullptr);
    auto owned = std::make_shared<Node>();
    EXPECT_EQ(owned->shared_from_this_nothrow(), owned);
}

namespace {
// Targets whose method writes their own state: a call that runs on freed memory is a use
// after free, one that overlaps the destruction a data race.
struct SharedCounter : public CCallableObject<enable_shared_from_this_nothrow<SharedCounter>> {
    long hits = 0;
    std::vector<int> history{1, 2, 3};
    void hit() { hits += history.size(); }
};

struct ReleasingCounter : public CCallableObject<> {
    ~ReleasingCounter() override { releaseCallbacks(); }
    long hits = 0;
    std::vector<int> history{1, 2, 3};
    void hit() { hits += history.size(); }
};

// One thread invokes callbacks bound to a target while another destroys the target. Each
// call must either finish before the destruction goes on or not run at all.
template <class Make, class Destroy>
void raceInvokeAgainstDestruction(Make make, Destroy destroy)
{
    for (int round = 0; round < 200; ++round) {
        auto target = make();
        auto* raw = &*target;
        using T = std::remove_reference_t<decltype(*raw)>;
        CCallback<> method(raw, &T::hit);
        CCallback<> lambda(raw, [raw] { raw->hit(); });
        CEvent started(true, false);
        std::atomic<bool> stop{false};
        std::thread invoker([&] {
            started.set();
            while (!stop.load()) {
                method.invoke();
                lambda.invoke();
            }
        });
        ASSERT_TRUE(started.wait(10000));
        destroy(target);
        stop = true;
        invoker.join();
        method.invoke();   // inert afterwards
    }
}
} // namespace

TEST(CCallback, InvokeVersusSharedTargetDestructionRace)
{
    raceInvokeAgainstDestruction([] { return std::make_shared<SharedCounter>(); },
                                 [](std::shared_ptr<SharedCounter>& t) { t.reset(); });
}

TEST(CCallback, InvokeVersusReleasingTargetDestructionRace)
{
    raceInvokeAgainstDestruction([] { return std::make_unique<ReleasingCounter>(); },
                                 [](std::unique_ptr<ReleasingCounter>& t) { t.reset(); });
}

TEST(CCallback, SharedTargetDestroyedFromItsOwnCallback)
{
    auto target = std::make_shared<SharedCounter>();
    int calls = 0;
    CCallback<> cb(target.get(), [&] {
        target.reset();   // the last owner goes; the object must survive this call
        ++calls;
    });
    cb.invoke();
    cb.invoke();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(target, nullptr);
}

// Threads connect, disconnect and emit one signal at once; emission must see either a live
// function or none, never a half-dropped one.
TEST(CSignal, ConnectDisconnectEmitStress)
{
    CSignal<int> signal;
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    auto subscriber = [&] {
        CSlot slot;
        CSlotHolder holder;
        for (int i = 0; i < 1000; ++i) {
            if (i % 50 == 0)
                holder = CSlotHolder();   // ends a batch of connections at once
            slot = signal.connect([&](int v) { calls += v; });
            holder += signal.connect([&](int v) { calls += v; });
            if (i % 3 == 0)
                slot.disconnect();
        }
    };
    std::thread emitter([&] {
        while (!stop.load())
            signal.invoke(1);
    });
    std::thread s1(subscriber), s2(subscriber);
    s1.join();
    s2.join();
    stop = true;
    emitter.join();
    signal.invoke(1);
    EXPECT_TRUE(signal.isEmpty());
}
