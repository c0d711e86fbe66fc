// Peers that break the rules on purpose: they flood and never read, say nothing, open too
// many connections, send unknown messages or object messages against their role. Each
// costs the serving instance bounded time and memory, is logged once, and an honest
// connection is served meanwhile.
#include "core/cloggeros.h"
#include "core/logger.h"
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cnetobject.h"
#include "server/cserver_p.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/loopback.h"
#include "support/nettree.h"
#include "support/rawpeer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qrtest;

namespace {

// Records the log lines of every thread while it lives. It is made before any server
// thread runs and goes after they have ended.
class LogLines
{
public:
    LogLines()
    {
        m_previous = Logger::m_loggerOs;
        Logger::m_loggerOs = &m_backend;
    }
    ~LogLines() { Logger::m_loggerOs = m_previous; }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The lines that hold every one of the parts.
    std::vector<std::string> matching(std::initializer_list<const char*> parts) const
    {
        std::lock_guard lock(m_backend.mutex);
        std::vector<std::string> found;
        for (const std::string& line : m_backend.lines) {
            bool all = true;
            for (const char* p : parts)
                all = all && line.find(p) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_backend.mutex);
        m_backend.lines.clear();
    }

private:
    struct Backend : CLoggerOs
    {
        void writeString(const CString& text, bool) override
        {
            std::lock_guard lock(mutex);
            lines.push_back(text.toStdString());
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    Backend m_backend;
    CLoggerOs* m_previous = nullptr;
};

double cpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

size_t threadCount()
{
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return n;
}

long residentMiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

CByteArray login()
{
    return join({ message(CClient::MsgTestConnect), message(CClient::MsgClientInfo, {}, "pw") });
}

struct ReplicationLimits : ::testing::Test
{
    LogLines log; // first: in place before the servers' threads start
    Instance a { CString("pw") };
    Instance b { CString("") };

    bool gone() { return a.waiter.waitFor([&] { return virtualClients(a.server) == 0; }); }
};

} // namespace

TEST_F(ReplicationLimits, FaultsBeforeTheLoginCloseTheConnectionWithOneLogLine)
{
    struct Case
    {
        const char* name;
        CByteArray bytes;
        std::vector<uint32_t> answers;
        const char* logged;
    };
    const Case cases[] = {
        { "20000 unknown messages", repeat(message(77, { 1 }), 20000), {}, "unknown message type before login: 77" },
        { "20000 test connects", repeat(message(CClient::MsgTestConnect), 20000), { 2 }, "message before login, type 1" },
        { "object messages", repeat(message(CClient::MsgForBaseObject, { 0, BnoRemovedNetObject, 0 }), 20000), {},
          "message before login, type 9" },
        { "an answer", repeat(message(CClient::MsgClientInfoAnswer), 20000), {}, "answer on the serving end" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        peer.send(c.bytes);
        std::vector<CNetMsg> got;
        ASSERT_TRUE(peer.readUntilClosed(got)) << "the server did not close the connection";
        EXPECT_EQ(typesOf(got), c.answers);
        ASSERT_TRUE(gone());
        const std::vector<std::string> lines = log.matching({ "Replication connection" });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("connection closed;"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("refused messages"), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
}

TEST_F(ReplicationLimits, PeerThatFloodsAndNeverReadsIsClosedWithinTheTimeLimit)
{
    // Every test connect is answered with a long name; the peer reads none of the answers.
    a.server.setName(CString(std::string(8000, 'n').c_str()));
    // The time limit leaves a loaded machine ample room to see the stall before the close.
    ASSERT_EQ(a.server.setSendTimeout(4000), ZQ_OK);
    // Each login hashes its password on the serving end (0.1 s of CPU), the flooder's and the
    // honest client's at the same time; at load 40 one took 10 s, past the default login
    // limit of the honest client's connecting end. These limits only catch a hang here.
    ASSERT_EQ(a.server.setLoginTimeout(60000), ZQ_OK);
    ASSERT_EQ(b.server.setLoginTimeout(60000), ZQ_OK);
    RawPeer flooder(a.port, 4096);
    ASSERT_TRUE(flooder.connected());
    flooder.send(login());
    // The peer floods until the server stops reading from it. On a loaded machine this
    // thread may not run again before the server has given up on the peer, so the flood
    // may also end at the close; the logged reason below tells a close that came too soon.
    flooder.sendUntilStalled(message(CClient::MsgTestConnect), 300);

    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));

    // Waiting for the stalled peer costs the server next to nothing: no thread spins.
    const auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = cpuSeconds();
    ASSERT_TRUE(gone());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(cpuSeconds() - cpuAtStart, 0.5 * wall + 0.1);
    // Closed once, for the stall ("stopped reading": a send waited out the whole time
    // limit), and never before the whole send time-out.
    const std::vector<std::string> closed = log.matching({ "the peer", "connection closed;" });
    ASSERT_EQ(closed.size(), 1u);
    const char* const idle = "the peer read nothing for ";
    const size_t at = closed[0].find(idle);
    if (at != std::string::npos) {
        EXPECT_GE(std::atol(closed[0].c_str() + at + std::strlen(idle)), 4000) << closed[0];
    } else {
        EXPECT_NE(closed[0].find("the peer stopped reading"), std::string::npos) << closed[0];
    }
    std::vector<CNetMsg> rest;
    EXPECT_TRUE(flooder.readUntilClosed(rest)) << "the peer sees the end of the connection";
}

TEST_F(ReplicationLimits, LoginDeadlineClosesWhatNeverLogsIn)
{
    ASSERT_EQ(a.server.setLoginTimeout(300), ZQ_OK);
    const CByteArray test = message(CClient::MsgTestConnect);
    struct Case
    {
        const char* name;
        CByteArray bytes;
        std::vector<uint32_t> answers;
    };
    const Case cases[] = {
        { "silent", CByteArray(), {} },
        { "half a message", CByteArray(test.getData(), 10), {} },
        { "test connect only", test, { 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        if (!c.bytes.isEmpty())
            peer.send(c.bytes);
        std::vector<CNetMsg> got;
        ASSERT_TRUE(peer.readUntilClosed(got)) << "the connection stayed open";
        EXPECT_EQ(typesOf(got), c.answers);
        ASSERT_TRUE(gone());
        EXPECT_EQ(log.matching({ "no login within 300 ms", "connection closed;" }).size(), 1u);
    }
    // The honest client gets the usual deadline: on a loaded machine its login exchange alone
    // may take longer than 300 ms, and a deadline is no measure of speed here.
    ASSERT_EQ(a.server.setLoginTimeout(CServer::kDefaultLoginTimeoutMs), ZQ_OK);
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
}

TEST_F(ReplicationLimits, ConnectionsBeyondTheLimitAreRefusedAndCostNothing)
{
    ASSERT_EQ(a.server.setMaxConnections(8), ZQ_OK);
    // The served eight must not time out while the others knock.
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    const size_t threadsBefore = threadCount();
    const long residentBefore = residentMiB();

    // The peers come from 50 loopback addresses in turn. The first eight log in and hold
    // every place; connections that logged in never give way to a newcomer.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 50);
        peers.push_back(std::make_unique<RawPeer>(a.port, 0, from.c_str()));
        ASSERT_TRUE(peers.back()->connected()) << i;
        if (i < 8) {
            peers.back()->send(login());
            std::vector<CNetMsg> got;
            ASSERT_TRUE(peers.back()->readMessages(2, got)) << i;
        }
    }
    // The first eight are served; the others are closed.
    ASSERT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 8; }));
    for (size_t i = 8; i < peers.size(); ++i) {
        std::vector<CNetMsg> got;
        ASSERT_TRUE(peers[i]->readUntilClosed(got)) << i;
    }
    EXPECT_EQ(virtualClients(a.server), 8u);
    EXPECT_LE(threadCount(), threadsBefore + 8);
    EXPECT_LT(residentMiB() - residentBefore, 64);
    EXPECT_EQ(log.matching({ "limit of 8 connections" }).size(), 1u);

    // Closed connections give their threads back at once.
    peers.clear();
    ASSERT_TRUE(gone());
    EXPECT_TRUE(a.waiter.waitFor([&] { return threadCount() <= threadsBefore; }));
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
    EXPECT_EQ(log.matching({ "292 connections were refused at the limit of 8" }).size(), 1u);
}

namespace {

// Logs in by hand from `from` with `password`: the server's answer (1 accepted, 0 refused),
// or -1 when no answer came.
int loginFrom(unsigned short port, const char* from, const char* password)
{
    RawPeer peer(port, 0, from);
    if (!peer.connected())
        return -1;
    peer.send(join({ message(CClient::MsgTestConnect), message(CClient::MsgClientInfo, {}, password) }));
    std::vector<CNetMsg> got;
    if (!peer.readMessages(2, got) || got[1].header().type != CClient::MsgClientInfoAnswer)
        return -1;
    unsigned char flag = 0xAA;
    got[1].read(&flag, 1);
    return flag;
}

} // namespace

// Connections that never log in, all from one address, hold at most a few places however
// many they are: an honest client from elsewhere still logs in while they wait out the whole
// login time.
TEST_F(ReplicationLimits, IdleConnectionsFromOneAddressLeaveRoomForOthers)
{
    ASSERT_EQ(a.server.setMaxConnections(16), ZQ_OK);
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    const size_t pending = CServer::kMaxPendingLoginsPerAddress;
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawPeer>(a.port, 0, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    ASSERT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == pending; }));
    for (size_t i = pending; i < idle.size(); ++i) {
        std::vector<CNetMsg> got;
        ASSERT_TRUE(idle[i]->readUntilClosed(got)) << i;
    }
    EXPECT_EQ(virtualClients(a.server), pending);
    EXPECT_EQ(log.matching({ "refusing a connection from 127.0.0.2", "waiting for their login" }).size(), 1u);

    // The honest client comes from 127.0.0.1 and is served.
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
    EXPECT_EQ(log.matching({ "36 connections were refused for their address" }).size(), 1u);
}

// The last place under the limit is kept for an address that has no connection yet, even
// when all the others logged in from one address.
TEST_F(ReplicationLimits, LastPlaceIsKeptForAnotherAddress)
{
    ASSERT_EQ(a.server.setMaxConnections(6), ZQ_OK);
    std::vector<std::unique_ptr<RawPeer>> served;
    for (int i = 0; i < 6; ++i) {
        served.push_back(std::make_unique<RawPeer>(a.port, 0, "127.0.0.3"));
        ASSERT_TRUE(served.back()->connected()) << i;
        served.back()->send(login());
        std::vector<CNetMsg> got;
        const bool answered = served.back()->readMessages(2, got);
        // The sixth, the last place, is not for this address.
        EXPECT_EQ(answered, i < 5) << i;
    }
    EXPECT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 5; }));
    EXPECT_EQ(log.matching({ "refusing a connection from 127.0.0.3", "last place" }).size(), 1u);
    // The honest client comes from 127.0.0.1 and gets the last place.
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
}

// Idle logins from ten addresses, four each, as many as one address may: together they would
// fill every place under the limit, the one kept for a newcomer included. Only a few of them
// wait at one time, one giving way to each newcomer, always from an address that holds the
// most waiting ones (the oldest of those first), and an honest client is served.
TEST_F(ReplicationLimits, IdleLoginsFromManyAddressesGiveWayToANewcomer)
{
    ASSERT_EQ(a.server.maxConnections(), CServer::kDefaultMaxConnections);
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    const size_t waiting = static_cast<size_t>(CServer::maxPendingLogins(CServer::kDefaultMaxConnections));
    ASSERT_EQ(waiting, 8u);
    std::vector<std::unique_ptr<RawPeer>> idle;
    std::vector<std::string> hostOf;
    for (int host = 0; host < 10; ++host) {
        const std::string from = "127.0.0." + std::to_string(2 + host);
        for (int i = 0; i < CServer::kMaxPendingLoginsPerAddress; ++i) {
            idle.push_back(std::make_unique<RawPeer>(a.port, 0, from.c_str()));
            hostOf.push_back(from);
            ASSERT_TRUE(idle.back()->connected()) << from << " " << i;
        }
    }
    // The connections the server let go are closed; the others wait.
    const auto waitingPerHost = [&] {
        std::map<std::string, size_t> open;
        for (size_t i = 0; i < idle.size(); ++i) {
            char byte = 0;
            if (::recv(idle[i]->handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 0)
                ++open[hostOf[i]];
        }
        return open;
    };
    // Whichever address came with more than the others gave its oldest up first: the last
    // address keeps two, six before it one each. Taking the oldest alone would leave the last
    // two addresses holding every place.
    const std::map<std::string, size_t> before = { { "127.0.0.5", 1 }, { "127.0.0.6", 1 }, { "127.0.0.7", 1 },
                                                    { "127.0.0.8", 1 }, { "127.0.0.9", 1 }, { "127.0.0.10", 1 },
                                                    { "127.0.0.11", 2 } };
    ASSERT_TRUE(a.waiter.waitFor([&] { return waitingPerHost() == before; })) << ::testing::PrintToString(waitingPerHost());
    ASSERT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == waiting; }));
    EXPECT_EQ(log.matching({ "waiting for its login, from 127.0.0.2", "gives way" }).size(), 1u);

    // The honest client comes from 127.0.0.1; room is made for it by the address with two.
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
    std::map<std::string, size_t> after = before;
    after["127.0.0.11"] = 1;
    EXPECT_TRUE(a.waiter.waitFor([&] { return waitingPerHost() == after; }));
}

namespace {

// The loopback address a connection of turn `turn` comes from.
using AddressOfTurn = std::function<std::string(size_t turn)>;

// `count` fixed addresses taken in turn, from 127.0.0.2 on.
AddressOfTurn fixedAddresses(int count)
{
    return [count](size_t turn) { return "127.0.0." + std::to_string(2 + turn % static_cast<size_t>(count)); };
}

// `count` fixed addresses taken in turn, spread evenly over `networks` /24 networks of
// 127.`second`.0.0/16 (none of them the honest client's 127.0.0.0/24).
AddressOfTurn fixedAddressesInNetworks(int second, int count, int networks)
{
    return [second, count, networks](size_t turn) {
        const size_t n = turn % static_cast<size_t>(count);
        const size_t perNetwork = static_cast<size_t>(count / networks);
        return "127." + std::to_string(second) + "." + std::to_string(n / perNetwork) + "." +
               std::to_string(1 + n % perNetwork);
    };
}

// A fresh address every `tries` turns, taken in order through the /24 networks of
// 127.`second`.0.0/16.
AddressOfTurn freshAddressEvery(int second, int tries)
{
    return [second, tries](size_t turn) {
        const size_t n = turn / static_cast<size_t>(tries);
        return "127." + std::to_string(second) + "." + std::to_string(n / 250 % 250) + "." +
               std::to_string(1 + n % 250);
    };
}

// Opens connections from loopback addresses in turn, each after the server has answered the
// previous one's test message or closed it, so as fast as the server takes them. Each
// connection sends `bytes` (by default the test message alone: it never logs in). An address
// keeps at most as many open as one address may have waiting, so none is refused for its
// address: each newcomer makes a waiting one give way.
class Churner
{
public:
    Churner(unsigned short port, int addresses, CByteArray bytes = message(CClient::MsgTestConnect))
        : Churner(port, fixedAddresses(addresses), std::move(bytes))
    {
    }
    Churner(unsigned short port, AddressOfTurn addressOf, CByteArray bytes)
        : m_port(port), m_addressOf(std::move(addressOf)), m_bytes(std::move(bytes)), m_thread([this] { run(); })
    {
    }
    ~Churner()
    {
        m_stop = true;
        m_thread.join();
    }
    Churner(const Churner&) = delete;
    Churner& operator=(const Churner&) = delete;

    size_t opened() const { return m_opened; }
    double seconds() const { return m_seconds; }

private:
    static constexpr size_t kMostConnections = 200000;

    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        std::map<std::string, std::vector<std::unique_ptr<RawPeer>>> open;
        for (size_t turn = 0; !m_stop && m_opened < kMostConnections; ++turn) {
            const std::string from = m_addressOf(turn);
            std::vector<std::unique_ptr<RawPeer>>& mine = open[from];
            // What the server sent is read and dropped: a refusal's answer comes ahead of the
            // close.
            std::erase_if(mine, [](const std::unique_ptr<RawPeer>& p) {
                char bytes[256];
                ssize_t r = 0;
                while ((r = ::recv(p->handle(), bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
                }
                return r == 0;
            });
            if (mine.size() >= static_cast<size_t>(CServer::kMaxPendingLoginsPerAddress))
                continue;
            auto peer = std::make_unique<RawPeer>(m_port, 0, from.c_str());
            if (!peer->connected())
                continue;
            peer->send(m_bytes);
            std::vector<CNetMsg> answer;
            if (peer->readMessages(1, answer))
                mine.push_back(std::move(peer));
            ++m_opened;
            m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }

    unsigned short m_port;
    AddressOfTurn m_addressOf;
    CByteArray m_bytes;
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_opened { 0 };
    std::atomic<double> m_seconds { 0 };
    std::thread m_thread;
};

// How many of `logins` honest logins from 127.0.0.1 (instance `b` mirroring `a`) pass.
int honestLoginsPassed(Instance& a, Instance& b, int logins)
{
    int passed = 0;
    for (int i = 0; i < logins; ++i) {
        Mirror m(b, CString("pw"));
        if (m.connectTo(a) != ZQ_OK) {
            ADD_FAILURE() << "no connection " << i;
            continue;
        }
        if (!b.waiter.waitFor([&] { return m.finished + m.refused + m.disconnected > 0; })) {
            ADD_FAILURE() << "no end of login " << i;
            continue;
        }
        passed += m.finished > 0 ? 1 : 0;
    }
    return passed;
}

} // namespace

// Honest logins while three or twelve addresses keep opening connections that never log
// in: a connection whose login message came is not closed for a newcomer while its password
// is checked, and the one that gives way comes from an address that holds the most waiting
// connections or keeps making them, not from an honest client halfway through its login.
TEST_F(ReplicationLimits, HonestLoginsPassWhileManyAddressesChurnWaitingConnections)
{
    ASSERT_EQ(a.server.maxConnections(), CServer::kDefaultMaxConnections);
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    constexpr int kLogins = 10;
    for (const int addresses : { 3, 12 }) {
        SCOPED_TRACE(addresses);
        log.clear();
        Churner churner(a.port, addresses);
        // The attack has really begun: the waiting places are full and churning.
        ASSERT_TRUE(a.waiter.waitFor([&] {
            return !log.matching({ "gives way to a newcomer from" }).empty() && churner.opened() > 100;
        }));
        const size_t openedBefore = churner.opened();
        const int passed = honestLoginsPassed(a, b, kLogins);
        const size_t during = churner.opened() - openedBefore;
        std::cout << "against " << addresses << " addresses, honest logins passed: " << passed << " of " << kLogins
                  << "; the attack opened " << churner.opened() << " connections in " << churner.seconds() << " s, "
                  << during << " of them during the logins\n";
        EXPECT_EQ(passed, kLogins);
        EXPECT_GT(during, static_cast<size_t>(kLogins)) << "the attack went on during the logins";

        // A client that stops halfway through its login, after the test message, while every
        // waiting place changes hands several times over: it is not the one that gives way.
        RawPeer halfway(a.port);
        ASSERT_TRUE(halfway.connected());
        halfway.send(message(CClient::MsgTestConnect));
        std::vector<CNetMsg> got;
        ASSERT_TRUE(halfway.readMessages(1, got));
        const size_t mark = churner.opened();
        const size_t places = static_cast<size_t>(CServer::maxPendingLogins(CServer::kDefaultMaxConnections));
        ASSERT_TRUE(a.waiter.waitFor([&] { return churner.opened() > mark + 4 * places; }));
        halfway.send(message(CClient::MsgClientInfo, {}, "pw"));
        got.clear();
        ASSERT_TRUE(halfway.readMessages(1, got)) << "the login halfway through was closed";
        ASSERT_EQ(got[0].header().type, CClient::MsgClientInfoAnswer);
        unsigned char flag = 0;
        got[0].read(&flag, 1);
        EXPECT_EQ(flag, 1) << "the password was refused";
    }
}

// Honest logins while 64 addresses send wrong passwords as fast as the server takes them, each
// address made to wait already (a password it sends after the wait is checked, and the wait
// doubles). The checks fill the places for pending logins and never give way. A newcomer from
// a guessing address takes no place while they are full, and never makes the honest client's
// connection, halfway through its login, give way.
TEST_F(ReplicationLimits, HonestLoginsPassWhileAddressesSendWrongPasswords)
{
    ASSERT_EQ(a.server.maxConnections(), CServer::kDefaultMaxConnections);
    // The limits only catch a hang: every check of a wrong password costs the serving end
    // 0.1 s of CPU, many at once.
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    ASSERT_EQ(b.server.setLoginTimeout(120000), ZQ_OK);
    constexpr int kLogins = 10;
    constexpr int kAddresses = 64;
    // The guessing addresses share a /24 network, not the honest client's.
    const AddressOfTurn addressOf = fixedAddressesInNetworks(1, kAddresses, 1);
    // Wrong passwords from each address before: it waits 8 s, then twice as long after each
    // one more.
    for (int n = 0; n < kAddresses; ++n) {
        const CString from(addressOf(static_cast<size_t>(n)).c_str());
        for (int i = 0; i < CServer::kFreeLoginFailures + 3; ++i)
            a.server.d_ptr()->noteLoginResult(from, false);
    }
    log.clear();
    Churner attack(a.port, addressOf,
                   join({ message(CClient::MsgTestConnect), message(CClient::MsgClientInfo, {}, "guess") }));
    // The attack has really begun: many of its connections were refused.
    ASSERT_TRUE(a.waiter.waitFor(
        [&] { return attack.opened() > 200 && log.matching({ "password", "connection closed;" }).size() > 20; }));
    const size_t openedBefore = attack.opened();
    const double secondsBefore = attack.seconds();
    const int passed = honestLoginsPassed(a, b, kLogins);
    std::cout << "against " << kAddresses << " addresses sending wrong passwords, honest logins passed: " << passed
              << " of " << kLogins << "; the attack opened " << attack.opened() - openedBefore << " connections in "
              << attack.seconds() - secondsBefore << " s during them\n";
    EXPECT_EQ(passed, kLogins);
    EXPECT_GT(attack.opened() - openedBefore, static_cast<size_t>(kLogins)) << "the attack went on during the logins";
}

// Honest logins from the first second of an attack that sends wrong passwords as fast as the
// server takes them, before any of its addresses has given one: from 64 fixed addresses spread
// over four /24 networks, and from a fresh address every three tries (so no address ever
// has to wait for its own wrong passwords). The honest client's /24 network is its own. The
// password checks are few at once and one at a time per address, the connections waiting
// for theirs give way to a newcomer, and those from addresses or networks that gave wrong
// passwords come after the others.
TEST_F(ReplicationLimits, HonestLoginsPassFromTheFirstSecondOfAPasswordGuessingAttack)
{
    ASSERT_EQ(a.server.maxConnections(), CServer::kDefaultMaxConnections);
    // The limits only catch a hang.
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    ASSERT_EQ(b.server.setLoginTimeout(120000), ZQ_OK);
    constexpr int kLogins = 10;
    struct Shape
    {
        const char* name;
        AddressOfTurn addressOf;
    };
    // Each shape has addresses of its own: nothing one left behind counts for the other.
    const Shape shapes[] = {
        { "64 fixed addresses", fixedAddressesInNetworks(1, 64, 4) },
        { "a fresh address every 3 tries", freshAddressEvery(2, 3) },
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        log.clear();
        Churner attack(a.port, shape.addressOf,
                       join({ message(CClient::MsgTestConnect), message(CClient::MsgClientInfo, {}, "guess") }));
        // The attack has really begun: it opened as many connections as the server serves.
        ASSERT_TRUE(a.waiter.waitFor([&] { return attack.opened() >= CServer::kDefaultMaxConnections; }));
        const size_t openedBefore = attack.opened();
        const double secondsBefore = attack.seconds();
        const auto started = std::chrono::steady_clock::now();
        const int passed = honestLoginsPassed(a, b, kLogins);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "from " << secondsBefore << " s into an attack of " << shape.name
                  << ", honest logins passed: " << passed << " of " << kLogins << " in " << took << " s; the attack opened "
                  << attack.opened() - openedBefore << " connections during them\n";
        EXPECT_EQ(passed, kLogins);
        EXPECT_GT(attack.opened() - openedBefore, static_cast<size_t>(kLogins)) << "the attack went on during the logins";
    }
}

namespace {

// Holds a connection's end halfway, in its disconnect signal, until the gate opens; the gate
// opens at the latest when its owner goes, so no server thread waits on a finished test.
struct EndGate
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> holding { false };
    };
    ~EndGate() { release(); }
    void release()
    {
        {
            std::lock_guard lock(state->mutex);
            state->open = true;
        }
        state->opened.notify_all();
    }
    // Holds the connection's end until release(); waits a minute at most.
    std::function<void(unsigned int)> hold(ChangeWaiter& waiter)
    {
        return [s = state, &waiter](unsigned int) {
            s->holding = true;
            waiter.notify();
            std::unique_lock lock(s->mutex);
            s->opened.wait_for(lock, std::chrono::minutes(1), [&] { return s->open; });
        };
    }
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace

// A connection that logged in and is ending still sits in the server's table while it
// finishes, and is no longer logged in: it must not count as a login pending from its address.
// Otherwise the address of a client that logs in again right after holds "the most pending
// logins", and its new connection is the one that gives way to a newcomer.
TEST_F(ReplicationLimits, AnEndingConnectionIsNoPendingLoginOfItsAddress)
{
    ASSERT_EQ(a.server.setLoginTimeout(120000), ZQ_OK);
    CSlotHolder slots;
    EndGate gate;
    {
        RawPeer first(a.port);
        ASSERT_TRUE(first.connected());
        first.send(login());
        std::vector<CNetMsg> got;
        ASSERT_TRUE(first.readMessages(2, got));
        ASSERT_EQ(virtualClients(a.server), 1u);
        CClient served = a.server.clientByOrd(0);
        ASSERT_TRUE(served.isVirtualClient() && served.isAuthorised());
        slots += served.signal_clientDisconnected().connect(gate.hold(a.waiter));
    }
    ASSERT_TRUE(a.waiter.waitFor([&] { return gate.state->holding.load(); }));

    // Connections that never log in, one from each of eight other addresses, fill the places
    // for pending logins.
    const auto waitingFrom = [&](const char* from) {
        auto peer = std::make_unique<RawPeer>(a.port, 0, from);
        if (peer->connected()) {
            peer->send(message(CClient::MsgTestConnect));
            std::vector<CNetMsg> answer;
            if (peer->readMessages(1, answer))
                return peer;
        }
        ADD_FAILURE() << "not answered: " << from;
        return peer;
    };
    std::vector<std::unique_ptr<RawPeer>> idle;
    ASSERT_EQ(CServer::maxPendingLogins(CServer::kDefaultMaxConnections), 8);
    for (int host = 0; host < 8; ++host)
        idle.push_back(waitingFrom(("127.0.0." + std::to_string(2 + host)).c_str()));
    // The client logs in again from its address (the oldest idle one gives way to it), and
    // another idle connection comes while it is halfway: one from the idle addresses gives way.
    std::unique_ptr<RawPeer> again = waitingFrom("127.0.0.1");
    idle.push_back(waitingFrom("127.0.0.10"));
    again->send(message(CClient::MsgClientInfo, {}, "pw"));
    std::vector<CNetMsg> got;
    ASSERT_TRUE(again->readMessages(1, got)) << "the login again was closed for a newcomer";
    ASSERT_EQ(got[0].header().type, CClient::MsgClientInfoAnswer);
    unsigned char flag = 0;
    got[0].read(&flag, 1);
    EXPECT_EQ(flag, 1);
    gate.release();
}

// Wrong passwords from one address: the first few are only refused, after them the address
// waits, and a password given while it waits is not even checked. Another address logs in
// meanwhile, and once the wait is over the address is served again.
TEST_F(ReplicationLimits, WrongPasswordsMakeTheirAddressWait)
{
    for (int i = 0; i < CServer::kFreeLoginFailures; ++i)
        ASSERT_EQ(loginFrom(a.port, "127.0.0.2", "guess"), 0) << i;
    EXPECT_EQ(log.matching({ "wrong passwords from 127.0.0.2", "waits 1000 ms" }).size(), 1u);
    EXPECT_EQ(loginFrom(a.port, "127.0.0.2", "pw"), 0) << "checked during the wait";
    // The refusal is logged as its connection ends, which may come after the answer.
    EXPECT_TRUE(a.waiter.waitFor([&] { return log.matching({ "password not checked", "127.0.0.2" }).size() == 1; }));
    EXPECT_EQ(loginFrom(a.port, "127.0.0.1", "pw"), 1);

    // Served again once the wait is over (tried until then, within a generous bound).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int answer = 0;
    while (answer != 1 && std::chrono::steady_clock::now() < limit) {
        answer = loginFrom(a.port, "127.0.0.2", "pw");
        if (answer != 1)
            a.waiter.waitFor([] { return false; }, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, 1);
    // The accepted login cleared the count: one more wrong password does not make it wait.
    EXPECT_EQ(loginFrom(a.port, "127.0.0.2", "guess"), 0);
    EXPECT_EQ(loginFrom(a.port, "127.0.0.2", "pw"), 1);
}

TEST_F(ReplicationLimits, EveryConnectionThreadIsJoinedWhileTheServerRunsAndWhenItStops)
{
    const size_t threadsBefore = threadCount();
    const auto servedConnection = [&] {
        for (size_t i = 0; i < a.server.numClients(); ++i) {
            const CClient c = a.server.clientByOrd(static_cast<int>(i));
            if (c.isVirtualClient())
                return c;
        }
        return CClient(nullptr);
    };
    // Connections that their peers drop end by themselves. Each handle is kept, as an object
    // the connection was granted keeps it: the thread must be joined all the same.
    std::vector<CClient> held;
    for (int i = 0; i < 20; ++i) {
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected()) << i;
        ASSERT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 1; })) << i;
        held.push_back(servedConnection());
        peer.close();
        ASSERT_TRUE(gone()) << i;
    }
    EXPECT_TRUE(a.waiter.waitFor([&] { return a.server.d_ptr()->numConnectionThreads() == 0; }));
    for (const CClient& c : held)
        EXPECT_FALSE(c.d_ptr()->hasReadThread());

    // Connections still open when the server stops end with it, whoever holds them.
    RawPeer first(a.port), second(a.port);
    ASSERT_TRUE(first.connected() && second.connected());
    ASSERT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 2; }));
    held.push_back(a.server.clientByOrd(0));
    held.push_back(a.server.clientByOrd(1));
    a.server.removeAllClients(); // out of the table, still served
    EXPECT_EQ(a.server.stopListening(), ZQ_OK);
    EXPECT_EQ(a.server.stop(), ZQ_OK);
    EXPECT_EQ(a.server.d_ptr()->numConnectionThreads(), 0u);
    for (const CClient& c : held)
        EXPECT_FALSE(c.d_ptr()->hasReadThread());
    // The server's own thread is gone as well.
    EXPECT_TRUE(a.waiter.waitFor([&] { return threadCount() < threadsBefore; }));
}

TEST_F(ReplicationLimits, ServedTreeRefusesObjectMessagesThatOnlyItsSideSends)
{
    RawPeer peer(a.port);
    ASSERT_TRUE(peer.connected());
    peer.send(join({ login(), message(CClient::MsgEnumBaseObjects), message(CClient::MsgLinkBaseObject, { 0 }) }));
    std::vector<CNetMsg> got;
    // Name, accepted, one base object, linked, the root's state and its two infos.
    ASSERT_TRUE(peer.readMessages(7, got));

    const uint32_t top = objectAt(a.root, { 0 })->netId();
    const uint32_t child = objectAt(a.root, { 0, 0 })->netId();
    const uint32_t kType = TestObject::kType;
    const CByteArray forged = join({
        message(CClient::MsgForBaseObject, { 0, BnoRemovedNetObject, top }),
        message(CClient::MsgForBaseObject, { 0, BnoCreateNetObject, 50, kType }),
        message(CClient::MsgForBaseObject, { 0, BnoNetObjectInfo, 51, kType }),
        message(CClient::MsgForBaseObject, { 0, BnoState }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, top, CNetObject::NetObjectChildRemoved, child }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, top, CNetObject::NetObjectCreateChild, 52, kType }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, top, CNetObject::NetObjectChildInfo, 53, kType }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, child, CNetObject::NetObjectState, 999 }, "forged"),
    });
    // A test connect behind them: once it is answered, they have all been handled.
    peer.send(join({ forged, message(CClient::MsgTestConnect) }));
    std::vector<CNetMsg> answer;
    ASSERT_TRUE(peer.readMessages(1, answer));
    EXPECT_EQ(typesOf(answer), std::vector<uint32_t> { 2 });

    EXPECT_EQ(a.root->numNetObjects(), 2u);
    EXPECT_EQ(objectAt(a.root, { 0 })->numNetObjects(), 1u);
    EXPECT_EQ(objectAt(a.root, { 0, 0 })->value(), 33);
    EXPECT_EQ(objectAt(a.root, { 0, 0 })->text(), "child");
    for (uint32_t id : { 50u, 51u, 52u, 53u })
        EXPECT_EQ(a.root->findNetObjectById(id), nullptr) << id;
    // The first refusal is logged at once, the rest counted and logged when the
    // connection ends.
    EXPECT_EQ(log.matching({ "from a mirror refused" }).size(), 1u);
    peer.close();
    ASSERT_TRUE(gone());
    EXPECT_EQ(log.matching({ "8 refused messages" }).size(), 1u);
    EXPECT_TRUE(honestClientServed(a, b, CString("pw")));
}

TEST_F(ReplicationLimits, MirrorRefusesRequestsFromTheServingSide)
{
    const std::shared_ptr<CSocket> listener = makeListener();
    ASSERT_TRUE(listener);
    CClient client = b.server.createClient();
    client.setPassword(CString("pw"));
    auto mirrorRoot = std::make_shared<TestRoot>(&b.waiter);
    CSlotHolder slots;
    slots += client.signal_addedBaseNetObjectInfo().connect(
        [&](unsigned int, unsigned int id) { client.linkToBaseNetObject(id, mirrorRoot); });
    ASSERT_EQ(client.connect(CSocketName(CString("127.0.0.1"), localPort(*listener))), ZQ_OK);
    CSocketName peerName;
    const std::shared_ptr<CSocket> far = listener->accept(peerName);
    ASSERT_TRUE(far);
    far->setRecvTimeout(10000);

    std::vector<char> pending;
    auto readOne = [&](CNetMsg& out) {
        char chunk[4096];
        for (;;) {
            if (pending.size() >= 16) {
                uint32_t length = 0;
                std::memcpy(&length, pending.data() + 4, 4);
                if (pending.size() >= length) {
                    out = CNetMsg(CByteArray(pending.data(), length));
                    pending.erase(pending.begin(), pending.begin() + length);
                    return true;
                }
            }
            const int r = far->recv(chunk, sizeof(chunk));
            if (r <= 0)
                return false;
            pending.insert(pending.end(), chunk, chunk + r);
        }
    };
    auto sendAll = [&](const CByteArray& bytes) { far->send(bytes.getData(), bytes.getSize()); };
    auto expectType = [&](uint32_t type) {
        CNetMsg m;
        ASSERT_TRUE(readOne(m));
        EXPECT_EQ(m.header().type, type);
    };

    expectType(CClient::MsgTestConnect);
    unsigned char accepted = 1;
    CNetMsg yes;
    yes.createHeader(CClient::MsgClientInfoAnswer);
    yes.write(&accepted, 1);
    NETMSGHDR h = yes.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(yes.getSize());
    yes.setHeader(h, false);
    sendAll(join({ message(CClient::MsgTestConnectAnswer, {}, "far"), yes.data() }));
    expectType(CClient::MsgClientInfo);
    expectType(CClient::MsgEnumBaseObjects);
    CNetMsg info;
    info.createHeader(CClient::MsgBaseObjectInfo);
    info.writeUInt32(0);
    info << CString("cams") << CString("TestTree");
    h = info.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(info.getSize());
    info.setHeader(h, false);
    sendAll(info.data());
    expectType(CClient::MsgLinkBaseObject);
    const uint32_t kType = TestObject::kType;
    sendAll(join({ message(CClient::MsgBaseObjectLinked, { 0 }),
                   message(CClient::MsgForBaseObject, { 0, BnoCreateNetObject, 3, kType }) }));
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorRoot->numNetObjects() == 1; }));

    // Requests only a mirror sends, then an info that the mirror answers with a connect
    // request: that must be the first object message to come back.
    sendAll(join({
        message(CClient::MsgForBaseObject, { 0, BnoEnumNetObjects }),
        message(CClient::MsgForBaseObject, { 0, BnoConnectNetObject, 3 }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, 3, CNetObject::NetObjectEnumChildren }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, 3, CNetObject::NetObjectConnectChild, 7 }),
        message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, 3, CNetObject::NetObjectDisconnectChild, 7 }),
        message(CClient::MsgForBaseObject, { 0, BnoNetObjectInfo, 9, kType }),
    }));
    CNetMsg back;
    ASSERT_TRUE(readOne(back));
    EXPECT_EQ(back.header().type, uint32_t(CClient::MsgForBaseObject));
    EXPECT_EQ(back.readUInt32(), 0u);
    EXPECT_EQ(back.readUInt32(), uint32_t(BnoConnectNetObject));
    EXPECT_EQ(back.readUInt32(), 9u);
    EXPECT_EQ(objectAt(mirrorRoot, { 0 })->numClients(), 0u);
    EXPECT_EQ(log.matching({ "from the serving side refused" }).size(), 1u);

    client.disconnect();
    client.stop();
    b.server.removeClientById(client.id());
}
