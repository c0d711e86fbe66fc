#include "serverfinder/cserverfinder.h"

#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "socket/csocketname.h"
#include "support/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const CByteArray& a)
{
    const auto* p = static_cast<const uint8_t*>(a.getData());
    return std::vector<uint8_t>(p, p + a.getSize());
}

CByteArray withSize(std::vector<uint8_t> b, uint32_t size)
{
    std::memcpy(b.data(), &size, 4); // little-endian host
    return CByteArray(b.data(), b.size());
}

TEST(CServerFinder, AnswerDatagramLayout)
{
    CServerFinder finder;
    finder.setServerName(CString("studio"));
    finder.setServerPort(4316);
    finder.setServerType(CString("T1"));
    const std::vector<uint8_t> b = bytesOf(finder.createFindMessage(true));
    const std::string guid = finder.guid().guidString().toStdString();
    const size_t L = guid.size();
    ASSERT_EQ(L, 38u);
    ASSERT_EQ(b.size(), 20 + L + 6 + 2);
    EXPECT_EQ(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24), static_cast<int>(b.size()));
    EXPECT_EQ(b[4], L);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 8 + static_cast<long>(L)), guid);
    EXPECT_EQ(b[8 + L], 1);  // answer
    EXPECT_EQ(b[9 + L], 1);  // stopped
    EXPECT_EQ(b[10 + L], 6); // name length
    EXPECT_EQ(std::string(b.begin() + 14 + static_cast<long>(L), b.begin() + 20 + static_cast<long>(L)), "studio");
    EXPECT_EQ(b[20 + L] | (b[21 + L] << 8), 4316);
    EXPECT_EQ(b[22 + L], 2);
    EXPECT_EQ(b[26 + L], 'T');

    const std::vector<uint8_t> request = bytesOf(finder.createFindRequest());
    ASSERT_EQ(request.size(), 9 + L);
    EXPECT_EQ(request.back(), 0);
    EXPECT_EQ(CServerFinder().serverType(), CString("Unknown type"));
}

TEST(CServerFinder, ParsesOnlyWholeDatagrams)
{
    CServerFinder finder;
    finder.setServerName(CString("n"));
    finder.setServerPort(7);
    const std::vector<uint8_t> answer = bytesOf(finder.createFindMessage(false));
    const std::vector<uint8_t> request = bytesOf(finder.createFindRequest());
    std::vector<uint8_t> cut(answer.begin(), answer.end() - 3);
    std::vector<uint8_t> hugeName = answer;
    hugeName[10 + 38] = 0xFF; // name length far beyond the datagram

    struct Case
    {
        const char* name;
        CByteArray data;
        bool ok;
    };
    const Case cases[] = {
        { "answer", CByteArray(answer.data(), answer.size()), true },
        { "find request", CByteArray(request.data(), request.size()), true },
        { "size one too large", withSize(answer, static_cast<uint32_t>(answer.size() + 1)), false },
        { "cut short", withSize(cut, static_cast<uint32_t>(cut.size())), false },
        { "name past the end", CByteArray(hugeName.data(), hugeName.size()), false },
        { "empty", CByteArray(), false },
    };
    for (const Case& c : cases) {
        tagFinderDatagram d;
        EXPECT_EQ(CServerFinder::parseDatagram(c.data.getData(), c.data.getSize(), d), c.ok) << c.name;
    }
    tagFinderDatagram d;
    ASSERT_TRUE(CServerFinder::parseDatagram(answer.data(), answer.size(), d));
    EXPECT_EQ(d.name, CString("n"));
    EXPECT_EQ(d.port, 7);
    EXPECT_EQ(d.type, CString("Unknown type"));
    EXPECT_EQ(CGuid(d.guid), finder.guid());
}

TEST(CServerFinder, QueuesBroadcastsPerInterfaceAndBoundsTheQueue)
{
    CServerFinder finder;
    EXPECT_EQ(finder.start(), ZQ_OK);
    EXPECT_FALSE(finder.started());
    std::vector<CString> ips;
    CSocketName::enumIps(ips);
    size_t broadcasts = 0;
    for (const CString& ip : ips)
        broadcasts += CSocketName::ipToBroadcast(ip).isEmpty() ? 0 : 1;
    finder.find();
    std::vector<CServerFinder::tagFindTask> tasks = finder.queuedTasks();
    ASSERT_EQ(tasks.size(), broadcasts);
    for (const auto& t : tasks)
        EXPECT_EQ(bytesOf(t.data), bytesOf(finder.createFindRequest()));
    finder.sendFindMessage(CSocketName(CString("10.1.2.3"), 9), CByteArray());
    tasks = finder.queuedTasks();
    EXPECT_EQ(tasks.back().address, CString("10.1.2.3"));
    EXPECT_EQ(bytesOf(tasks.back().data), bytesOf(finder.createFindMessage(false)));
    for (size_t i = 0; i < 2 * CServerFinder::kMaxQueuedTasks; ++i)
        finder.sendFindMessage(CSocketName(CString("10.0.0.1"), 1), CByteArray());
    EXPECT_EQ(finder.queuedTasks().size(), CServerFinder::kMaxQueuedTasks);
    EXPECT_EQ(finder.stop(), ZQ_OK);
}

// Collects the finder's signals and wakes a waiting test.
struct Collector
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, tagServerInfo>> seen; // (stopped, info)

    void add(bool stopped, const tagServerInfo& info)
    {
        std::lock_guard lock(mutex);
        seen.emplace_back(stopped, info);
        cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        // The limit only catches a hang; a loaded machine may be slow to deliver.
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= n; });
    }
};

int udpSocket(unsigned short& port, in_addr_t bindTo)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = bindTo;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    timeval tv { 60, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

void sendTo(int fd, unsigned short port, const CByteArray& data)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data.getData(), data.getSize(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Runs the finder's thread body on a thread of the test.
class RunningFinder
{
public:
    explicit RunningFinder(unsigned short sendPort) : finder(0, sendPort)
    {
        thread = std::thread([this] { finder.workThread(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finder.started() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    ~RunningFinder()
    {
        finder.stop();
        thread.join();
    }
    CServerFinder finder;
    std::thread thread;
};

// Callers send to boundPort() as soon as started() says so: it must never be true before
// the socket is bound. Each round watches a finder thread from its start until it says it
// runs, and only then stops it, so every round sees it running however the threads are
// scheduled.
TEST(CServerFinder, StartedOnlyOnceItsSocketIsBoundRace)
{
    constexpr int kRounds = 200;
    int early = 0;
    int seenStarted = 0;
    for (int round = 0; round < kRounds; ++round) {
        CServerFinder finder(0, 0);
        std::atomic<bool> ended { false };
        std::thread thread([&] {
            finder.workThread();
            ended = true;
        });
        // The limit only catches a hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool started = false;
        while (!started && !ended && std::chrono::steady_clock::now() < limit) {
            if (finder.started()) {
                started = true;
                if (finder.boundPort() == 0)
                    ++early;
            }
        }
        finder.stop();
        thread.join();
        seenStarted += started ? 1 : 0;
    }
    EXPECT_EQ(early, 0);
    EXPECT_EQ(seenStarted, kRounds) << "a finder thread ended without saying it ran";
}

TEST(CServerFinder, ReportsAnswersAndIgnoresItsOwnAndBrokenOnes)
{
    unsigned short peerPort = 0;
    const int peer = udpSocket(peerPort, htonl(INADDR_LOOPBACK));
    RunningFinder running(peerPort);
    ASSERT_TRUE(running.finder.started());
    Collector c;
    CSlot found = running.finder.signalFoundNewServer().connect([&](const tagServerInfo& i) { c.add(false, i); });
    CSlot stopped = running.finder.signalServerStopped().connect([&](const tagServerInfo& i) { c.add(true, i); });

    CServerFinder other;
    other.setServerName(CString("other"));
    other.setServerPort(4316);
    other.setServerType(CString("desk"));
    // Its own GUID in other letters, and a size field one too large: both dropped.
    CNetMsg own;
    own.writeUInt32(0);
    own << running.finder.guid().guidString().toUpper();
    const uint8_t answerKind[2] = { 1, 0 };
    own.write(answerKind, 2);
    own << CString("me");
    own.write("\x01\x00", 2);
    own << CString("t");
    own.calcMsgSize();
    sendTo(peer, running.finder.boundPort(), own.data());
    const std::vector<uint8_t> good = bytesOf(other.createFindMessage(false));
    sendTo(peer, running.finder.boundPort(), withSize(good, static_cast<uint32_t>(good.size() + 1)));
    sendTo(peer, running.finder.boundPort(), other.createFindMessage(false));
    sendTo(peer, running.finder.boundPort(), other.createFindMessage(true));
    ASSERT_TRUE(c.waitFor(2));
    std::lock_guard lock(c.mutex);
    ASSERT_EQ(c.seen.size(), 2u);
    EXPECT_FALSE(c.seen[0].first);
    EXPECT_EQ(c.seen[0].second.address, CString("127.0.0.1"));
    EXPECT_EQ(c.seen[0].second.name, CString("other"));
    EXPECT_EQ(c.seen[0].second.port, 4316);
    EXPECT_EQ(c.seen[0].second.type, CString("desk"));
    EXPECT_TRUE(c.seen[1].first);
    ::close(peer);
}

// Broadcasts stay inside a network namespace of the test's own.
TEST(NetnsServerFinder, AnswersFindRequestsOnlyWhileListening)
{
    if (!qrtest::inNetworkNamespace())
        GTEST_SKIP() << "runs inside the namespace made by ServerFinderInNamespace";
    unsigned short peerPort = 0;
    const int peer = udpSocket(peerPort, htonl(INADDR_ANY));
    int on = 1;
    ::setsockopt(peer, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    CServerFinder other;
    Collector c;
    auto receive = [&](tagFinderDatagram& d) {
        char buf[8192];
        const ssize_t n = ::recv(peer, buf, sizeof(buf), 0);
        return n > 0 && CServerFinder::parseDatagram(buf, static_cast<size_t>(n), d);
    };
    {
        RunningFinder running(peerPort);
        ASSERT_TRUE(running.finder.started());
        running.finder.setServerName(CString("mine"));
        running.finder.setServerPort(4316);
        CSlot found = running.finder.signalFoundNewServer().connect([&](const tagServerInfo& i) { c.add(false, i); });
        // Not listening: the find request is dropped. The answer after it shows it was read.
        sendTo(peer, running.finder.boundPort(), other.createFindRequest());
        sendTo(peer, running.finder.boundPort(), other.createFindMessage(false));
        ASSERT_TRUE(c.waitFor(1));

        running.finder.serverStartedStateChanged(true);
        tagFinderDatagram d;
        ASSERT_TRUE(receive(d));
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.stop, 0);
        EXPECT_EQ(d.name, CString("mine"));

        sendTo(peer, running.finder.boundPort(), other.createFindRequest());
        ASSERT_TRUE(receive(d));
        EXPECT_EQ(d.stop, 0);

        running.finder.serverStartedStateChanged(false);
        ASSERT_TRUE(receive(d));
        EXPECT_EQ(d.stop, 1);
    }
    // Nothing else was sent: the first find request went unanswered.
    char buf[64];
    EXPECT_LT(::recv(peer, buf, sizeof(buf), MSG_DONTWAIT), 0);
    ::close(peer);
}

TEST(ServerFinderInNamespace, AnswersFindRequestsOnlyWhileListening)
{
    if (qrtest::inNetworkNamespace())
        GTEST_SKIP();
    const int status = qrtest::runInNetworkNamespace("NetnsServerFinder.*");
    if (status < 0)
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(status, 0);
}

} // namespace
