#include "socket/csocketselect.h"

#include "core/zqerrors.h"
#include "socket/csocket.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

// A UDP socket on loopback with one datagram waiting, so it stays readable.
std::shared_ptr<CSocket> readableUdpSocket(CSocket& sender)
{
    auto s = std::make_shared<CSocket>();
    if (s->createUdp(0) != ZQ_OK || s->bind(CSocketName("127.0.0.1", 0), false) != ZQ_OK)
        return {};
    if (sender.createUdp(0) != ZQ_OK || sender.sendTo("x", 1, CSocketName("127.0.0.1", qrtest::localPort(*s))) != 1)
        return {};
    return s;
}

struct Counter
{
    explicit Counter(CSocketSelect& select)
    {
        handle = select.signal_canRecvFromSocket().connect([this](std::shared_ptr<CSocket> s) { seen.push_back(s); });
    }
    std::vector<std::shared_ptr<CSocket>> seen;
    CSlot handle;
};

} // namespace

TEST(CSocketSelect, EmptyOrClosedListsOnlyWait)
{
    CSocketSelect select;
    auto start = steady_clock::now();
    // With nothing to wait on, neither an endless wait nor none at all waits: a select
    // that waited for ever would hang here (the bound only catches that, generously).
    select.select(-1);
    select.select(0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
    start = steady_clock::now();
    select.select(50);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));

    Counter counter(select);
    select.addRecvSocket(std::make_shared<CSocket>());
    select.addSendSocket(std::make_shared<CSocket>());
    start = steady_clock::now();
    select.select(50);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    EXPECT_TRUE(counter.seen.empty());
}

TEST(CSocketSelect, ReadableSocketIsReportedUntilRead)
{
    CSocket sender;
    auto s = readableUdpSocket(sender);
    ASSERT_TRUE(s);
    CSocketSelect select;
    Counter counter(select);
    int needRecv = 0;
    auto h = s->signal_needRecvData().connect([&](std::shared_ptr<CSocket>) { ++needRecv; });
    select.addRecvSocket(s);
    select.select(1000);
    select.select(1000);
    EXPECT_EQ(counter.seen.size(), 2u);
    EXPECT_EQ(needRecv, 2);
    EXPECT_TRUE(s->canRecv());
    char byte;
    CSocketName from;
    ASSERT_EQ(s->recvFrom(&byte, 1, from), 1);
    EXPECT_FALSE(s->canRecv());
    select.select(20);
    EXPECT_EQ(counter.seen.size(), 2u);
}

// Fills a non-blocking socket until its send would block; the bytes it took.
size_t fillUntilFull(CSocket& socket)
{
    static const std::vector<char> chunk(64 * 1024, 'f');
    size_t taken = 0;
    for (;;) {
        const int r = socket.send(chunk.data(), chunk.size());
        if (r <= 0)
            return taken;
        taken += size_t(r);
    }
}

// Reads `count` bytes from a blocking socket: the peer's full socket has room again.
bool receiveExactly(CSocket& socket, size_t count)
{
    std::vector<char> sink(256 * 1024);
    while (count > 0) {
        const int r = socket.recv(sink.data(), std::min(count, sink.size()));
        if (r <= 0)
            return false;
        count -= size_t(r);
    }
    return true;
}

TEST(CSocketSelect, WritableSocketIsReportedOnceUntilASendMeetsAFullSocket)
{
    auto pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    ASSERT_EQ(pair.client->setNonBlocking(true), ZQ_OK);
    CSocketSelect select;
    int needSend = 0;
    auto h = pair.client->signal_needSendData().connect([&](std::shared_ptr<CSocket>) { ++needSend; });
    select.addSendSocket(pair.client);
    select.select(1000);
    EXPECT_EQ(needSend, 1);
    EXPECT_TRUE(pair.client->canWrite());
    select.select(20);
    EXPECT_EQ(needSend, 1);
    // A send that took every byte: the socket still has room as far as anyone knows.
    ASSERT_EQ(pair.client->send("a", 1), 1);
    EXPECT_TRUE(pair.client->canWrite());
    // One that met a full socket: reported again once the peer made room.
    const size_t filled = fillUntilFull(*pair.client);
    ASSERT_GT(filled, 0u);
    EXPECT_FALSE(pair.client->canWrite());
    ASSERT_TRUE(receiveExactly(*pair.server, 1 + filled));
    select.select(30000);
    EXPECT_EQ(needSend, 2);
}

TEST(CSocketSelect, ListsKeepOneEntryPerObject)
{
    CSocketSelect select;
    auto a = std::make_shared<CSocket>();
    auto copyOfA = std::make_shared<CSocket>(*a);
    select.addRecvSocket(a);
    select.addRecvSocket(a);
    select.addRecvSocket(copyOfA);
    select.addRecvSocket(nullptr);
    EXPECT_EQ(select.recvSocketCount(), 2u);
    select.removeRecvSocket(std::make_shared<CSocket>());
    EXPECT_EQ(select.recvSocketCount(), 2u);
    EXPECT_TRUE(select.existSocketInVector(a, { a }));
    EXPECT_FALSE(select.existSocketInVector(nullptr, { a }));
    select.removeRecvSocket(a);
    EXPECT_EQ(select.recvSocketCount(), 1u);
    select.addSendSocket(a);
    select.removeSendSocket(a);
    EXPECT_EQ(select.sendSocketCount(), 0u);
}

TEST(CSocketSelect, SlotMayRemoveTheSocketItWasCalledFor)
{
    CSocket senderA, senderB, senderC;
    auto a = readableUdpSocket(senderA);
    auto b = readableUdpSocket(senderB);
    auto c = readableUdpSocket(senderC);
    ASSERT_TRUE(a && b && c);
    CSocketSelect select;
    select.addRecvSocket(a);
    select.addRecvSocket(b);
    select.addRecvSocket(c);
    std::vector<std::shared_ptr<CSocket>> seen;
    auto h = select.signal_canRecvFromSocket().connect([&](std::shared_ptr<CSocket> s) {
        seen.push_back(s);
        select.removeRecvSocket(s);
    });
    select.select(1000);
    // a is removed, b moves into its place and is skipped in this pass, c is reached.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], a);
    EXPECT_EQ(seen[1], c);
    EXPECT_EQ(select.recvSocketCount(), 1u);
}

TEST(CSocketSelect, LargeListsAreServedInTurns)
{
    CSocket sender;
    auto s = readableUdpSocket(sender);
    ASSERT_TRUE(s);
    CSocketSelect select;
    std::vector<std::shared_ptr<CSocket>> entries;
    for (int i = 0; i < 1500; ++i) {
        entries.push_back(std::make_shared<CSocket>(*s)); // copies: one descriptor, 1500 entries
        select.addRecvSocket(entries.back());
    }
    std::vector<int> seen;
    auto h = select.signal_canRecvFromSocket().connect([&](std::shared_ptr<CSocket> r) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == r)
                seen.push_back(static_cast<int>(i));
    });
    select.select(1000);
    // Every copy shares the readable descriptor, so all copies are reported; the turn
    // shows in which entries were put into the wait, checked through the start index.
    ASSERT_EQ(seen.size(), 1500u);
    std::vector<pollfd> set;
    int count = 0;
    int start = 0;
    select.makeFdSet(entries, set, false, count, start);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(start, 1024);
    set.clear();
    count = 0;
    select.makeFdSet(entries, set, false, count, start);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(start, 548);
}

namespace {

// A thread that serves a select as the long-lived transports do: untimed passes until told
// to stop. The pass count shows when a wait has ended.
struct UntimedServer
{
    explicit UntimedServer(CSocketSelect& s)
        : select(s)
        , thread([this] {
            tid = static_cast<int>(::gettid());
            while (!stop) {
                select.selectUntilReadyOrWoken();
                ++passes;
            }
        })
    {
    }
    ~UntimedServer()
    {
        stop = true;
        select.wake();
        thread.join();
    }
    // True while the thread sleeps in its poll: a change made then must end the wait
    // (one made before the pass reads the lists would be seen without any wake-up).
    bool waiting() const
    {
        if (tid == 0)
            return false;
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return bool(in >> number) && (number == SYS_poll || number == SYS_ppoll);
    }
    CSocketSelect& select;
    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

// Waits for done(), generously: the bound only catches a wait that never ends.
bool eventually(const std::function<bool()>& done)
{
    const auto limit = steady_clock::now() + seconds(30);
    while (!done()) {
        if (steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

} // namespace

TEST(CSocketSelect, AnUntimedWaitEndsOnEveryChangeItMustServe)
{
    struct Fixture
    {
        CSocketSelect select;
        std::shared_ptr<CSocket> idle = std::make_shared<CSocket>();
        CSocket sender, otherSender;
        std::shared_ptr<CSocket> readable;
        qrtest::TcpPair pair = qrtest::makeTcpPair();
        std::atomic<int> reported { 0 };
        std::atomic<int> needSend { 0 };
        CSlot recvSlot, sendSlot;
    };
    struct Case
    {
        const char* name;
        // What ends the wait; what must follow once it has ended (by default, just that).
        std::function<void(Fixture&)> change;
        std::function<bool(Fixture&)> served;
    };
    const Case cases[] = {
        { "wake() called", [](Fixture& f) { f.select.wake(); }, nullptr },
        { "a datagram reaches a listed socket",
          [](Fixture& f) { f.sender.sendTo("x", 1, CSocketName("127.0.0.1", qrtest::localPort(*f.idle))); },
          [](Fixture& f) { return f.reported > 0; } },
        { "a readable socket is added", [](Fixture& f) { f.select.addRecvSocket(f.readable); },
          [](Fixture& f) { return f.reported > 0; } },
        { "a listed socket is removed", [](Fixture& f) { f.select.removeRecvSocket(f.idle); }, nullptr },
        { "a listed socket's descriptor is closed", [](Fixture& f) { f.idle->disconnectAbortive(); }, nullptr },
        // A send that met a full socket clears the write flag; the select must watch for
        // room again and report it once the peer reads, or the sender would wait for ever.
        { "a send that meets a full socket clears its write flag",
          [](Fixture& f) { receiveExactly(*f.pair.server, fillUntilFull(*f.pair.client)); },
          [](Fixture& f) { return f.needSend >= 2; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_EQ(f.idle->createUdp(0), ZQ_OK);
        ASSERT_EQ(f.idle->bind(CSocketName("127.0.0.1", 0), false), ZQ_OK);
        ASSERT_EQ(f.sender.createUdp(0), ZQ_OK);
        f.readable = readableUdpSocket(f.otherSender);
        ASSERT_TRUE(f.readable && f.pair.client && f.pair.server);
        ASSERT_EQ(f.pair.client->setNonBlocking(true), ZQ_OK);
        f.recvSlot = f.select.signal_canRecvFromSocket().connect([&](std::shared_ptr<CSocket>) { ++f.reported; });
        f.sendSlot = f.pair.client->signal_needSendData().connect([&](std::shared_ptr<CSocket>) { ++f.needSend; });
        f.select.addRecvSocket(f.idle);
        f.select.addSendSocket(f.pair.client);
        // One pass takes what the additions above gave (a wake-up, the client's first
        // writability); from then on nothing is pending and a wait lasts until a change.
        f.select.selectUntilReadyOrWoken();
        ASSERT_EQ(f.needSend, 1);
        ASSERT_EQ(f.reported, 0);

        UntimedServer server(f.select);
        ASSERT_TRUE(eventually([&] { return server.waiting(); }));
        c.change(f);
        EXPECT_TRUE(eventually([&] { return server.passes > 0 && (!c.served || c.served(f)); }));
    }
}

// A request that goes out whole wakes nobody: the thread that serves the sockets sleeps on
// until the answer comes, and serves it in one pass. A send that cleared the write flag
// cost two passes more (the wake-up, then the socket found writable again) on every
// request a camera answers.
TEST(CSocketSelect, ASendThatGoesOutWholeLeavesTheWaitAlone)
{
    CSocketSelect select;
    qrtest::TcpPair pair = qrtest::makeTcpPair();
    ASSERT_TRUE(pair.client && pair.server);
    std::atomic<int> answers { 0 };
    std::atomic<int> needSend { 0 };
    CSlot recvSlot = select.signal_canRecvFromSocket().connect([&](std::shared_ptr<CSocket> s) {
        char byte;
        if (s->recv(&byte, 1) == 1)
            ++answers;
    });
    CSlot sendSlot = pair.client->signal_needSendData().connect([&](std::shared_ptr<CSocket>) { ++needSend; });
    select.addRecvSocket(pair.client);
    select.addSendSocket(pair.client);
    // The additions' wake-up and the first writability, taken before the wait is watched.
    select.selectUntilReadyOrWoken();
    ASSERT_EQ(needSend, 1);

    UntimedServer server(select);
    ASSERT_TRUE(eventually([&] { return server.waiting(); }));
    ASSERT_EQ(pair.client->send("q", 1), 1);
    char request;
    ASSERT_EQ(pair.server->recv(&request, 1), 1);
    ASSERT_EQ(pair.server->send("a", 1), 1);
    ASSERT_TRUE(eventually([&] { return answers > 0 && server.passes > 0; }));
    EXPECT_EQ(server.passes, 1);
    // One more pass, ended by a wake-up: a select that had been told to watch for room
    // again would have found it in that pass at the latest.
    const int before = server.passes;
    select.wake();
    ASSERT_TRUE(eventually([&] { return server.passes > before; }));
    EXPECT_EQ(needSend, 1);
}
