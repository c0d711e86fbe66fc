#include "server/cserver.h"

#include "core/zqerrors.h"
#include "server/cbasenetobject.h"
#include "server/cserver_p.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/lockedlog.h"
#include "support/loopback.h"
#include "support/nettree.h"
#include "support/rawpeer.h"
#include "system/cguid.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class CountingRoot : public CBaseNetObject
{
public:
    void onAddedInServer() override { ++added; }
    int added = 0;
};

} // namespace

TEST(CServer, FreshServerHasItsDefaults)
{
    CServer a;
    CServer b;
    EXPECT_EQ(a.name().toStdString(), "Default Server");
    EXPECT_EQ(a.port(), 4316);
    EXPECT_FALSE(a.hasPassword());
    EXPECT_FALSE(a.started());
    EXPECT_FALSE(a.listeningStarted());
    EXPECT_NE(a.serverId(), b.serverId());
    EXPECT_EQ(a.serverId().guidString().length(), 38u);
    EXPECT_EQ(a.maxConnections(), 32);
    EXPECT_EQ(a.loginTimeout(), 10000);
    EXPECT_EQ(a.sendTimeout(), 15000);
}

TEST(CServer, ConnectionLimitsTakeOnlyPositiveValues)
{
    CServer server;
    EXPECT_EQ(server.setMaxConnections(0), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.setLoginTimeout(-5), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.setSendTimeout(0), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.maxConnections(), CServer::kDefaultMaxConnections);
    EXPECT_EQ(server.setMaxConnections(3), ZQ_OK);
    EXPECT_EQ(server.setLoginTimeout(250), ZQ_OK);
    EXPECT_EQ(server.setSendTimeout(750), ZQ_OK);
    EXPECT_EQ(server.maxConnections(), 3);
    EXPECT_EQ(server.loginTimeout(), 250);
    EXPECT_EQ(server.sendTimeout(), 750);
}

TEST(CServer, ListeningStartsTheThreadAndRefusesRepeats)
{
    CServer server;
    server.setPort(qrtest::unusedPort());
    int changes = 0;
    CSlot slot = server.signal_listeningStateChanged().connect([&] { ++changes; });
    EXPECT_EQ(server.stopListening(), ZQ_ERR_STATE);
    ASSERT_EQ(server.startListening(), ZQ_OK);
    EXPECT_TRUE(server.started());
    EXPECT_TRUE(server.listeningStarted());
    EXPECT_EQ(server.startListening(), ZQ_ERR_STATE);
    EXPECT_EQ(server.start(true), ZQ_ERR_STATE);
    EXPECT_EQ(server.stopListening(), ZQ_OK);
    EXPECT_EQ(server.stopListening(), ZQ_ERR_STATE);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(server.stop(), ZQ_OK);
    EXPECT_FALSE(server.started());
}

TEST(CServer, TakenPortIsReportedAsAFailure)
{
    const std::shared_ptr<CSocket> holder = qrtest::makeListener();
    ASSERT_TRUE(holder);
    CServer server;
    server.setPort(qrtest::localPort(*holder));
    EXPECT_EQ(server.startListening(), ZQ_ERR_FAILED);
    EXPECT_FALSE(server.listeningStarted());
    EXPECT_TRUE(server.started());
    server.stop();
}

TEST(CServer, ConnectionIdsReuseTheOldestFreedFirst)
{
    CServer server;
    std::vector<CClient> made;
    for (int i = 0; i < 3; ++i)
        made.push_back(server.createClient());
    EXPECT_EQ(made[0].id(), 0u);
    EXPECT_EQ(made[2].id(), 2u);
    EXPECT_EQ(server.addClient(made[1]), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.removeClientById(1), ZQ_OK);
    EXPECT_EQ(server.removeClientById(0), ZQ_OK);
    EXPECT_EQ(server.removeClientById(0), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.createClient().id(), 1u);
    EXPECT_EQ(server.createClient().id(), 0u);
    EXPECT_EQ(server.numClients(), 3u);
    EXPECT_EQ(server.clientOrdById(2), 2u);
    EXPECT_EQ(server.clientByOrd(5).id(), 0xFFFFFFFFu);
    EXPECT_EQ(server.removeClientByOrd(-1), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.removeClientByOrd(3), ZQ_ERR_ARGUMENT);

    // Connections dropped as serving ends do not give their ids back.
    server.clientById(2).setVirtual(true);
    EXPECT_EQ(server.removeAllVirtualClients(), ZQ_OK);
    EXPECT_FALSE(server.existClient(made[2]));
    EXPECT_EQ(server.createClient().id(), 3u);

    EXPECT_EQ(server.removeAllClients(), ZQ_OK);
    EXPECT_EQ(server.createClient().id(), 0u);
}

TEST(CServer, BaseObjectsGetCountedIdsAndTheServerLink)
{
    CServer server;
    int dataChanges = 0;
    CSlot slot = server.signal_baseDataChanged().connect([&] { ++dataChanges; });
    server.setName(CString("Studio"));
    EXPECT_EQ(dataChanges, 1);

    auto first = std::make_shared<CountingRoot>();
    auto second = std::make_shared<CountingRoot>();
    EXPECT_EQ(server.addBaseObject(nullptr), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(server.addBaseObject(first), ZQ_OK);
    EXPECT_EQ(server.addBaseObject(second), ZQ_OK);
    EXPECT_EQ(dataChanges, 1);
    EXPECT_EQ(first->netId(), 0u);
    EXPECT_EQ(second->netId(), 1u);
    EXPECT_TRUE(first->isServer());
    EXPECT_EQ(first->server(), &server);
    EXPECT_EQ(first->added, 1);
    EXPECT_EQ(server.baseObjectById(1), second);
    EXPECT_EQ(server.baseObjectByOrd(2), nullptr);

    EXPECT_EQ(server.removeAllBaseObjects(), ZQ_OK);
    EXPECT_EQ(server.numBaseObjects(), 0u);
    server.addBaseObject(second);
    EXPECT_EQ(second->netId(), 0u);
}

// Removing every client ends each one's connection, also when a handle to it is still held
// elsewhere (linked objects hold their connections so): the peer sees the socket closed
// instead of a connection whose read thread lives on unreachable.
TEST(CServer, RemovingAllClientsEndsTheirConnections)
{
    CServer local;
    ASSERT_EQ(local.start(true), ZQ_OK);
    const std::shared_ptr<CSocket> listener = qrtest::makeListener();
    ASSERT_TRUE(listener);
    CClient held = local.createClient();
    ASSERT_EQ(held.connect(CSocketName(CString("127.0.0.1"), qrtest::localPort(*listener))), ZQ_OK);
    CSocketName peer;
    const std::shared_ptr<CSocket> far = listener->accept(peer);
    ASSERT_TRUE(far);
    far->setRecvTimeout(10000);

    EXPECT_EQ(local.removeAllClients(), ZQ_OK);
    EXPECT_EQ(local.numClients(), 0u);
    EXPECT_FALSE(held.connected());
    // The greeting the connection sent first may still be queued ahead of the close.
    char buffer[256];
    int got = 0;
    while ((got = far->recv(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection was not closed (a time-out or an error instead)";
    EXPECT_EQ(local.stop(), ZQ_OK);
}

namespace {

// Takes every descriptor the process may still open, under a soft limit lowered to a little
// above the highest one open now; gives them and the limit back when it goes.
class DescriptorsTaken
{
public:
    DescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (const dirent* e = ::readdir(dir))
                highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(dir);
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, static_cast<rlim_t>(highest) + 32);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_full = errno == EMFILE;
                break;
            }
            m_fds.push_back(fd);
        }
    }
    ~DescriptorsTaken()
    {
        for (int fd : m_fds)
            ::close(fd);
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

    bool full() const { return m_lowered && m_full; }
    void giveBack(size_t count)
    {
        for (; count > 0 && !m_fds.empty(); --count) {
            ::close(m_fds.back());
            m_fds.pop_back();
        }
    }

private:
    rlimit m_saved {};
    bool m_lowered = false;
    bool m_full = false;
    std::vector<int> m_fds;
};

} // namespace

// A connection that waits to be accepted while no descriptor is left keeps the listening
// socket readable. The server pauses accepting instead of trying, and logging, on every pass
// of its thread, and takes the connection once a descriptor is free again.
TEST(CServer, AcceptWithoutDescriptorsPausesAndResumes)
{
    qrtest::LockedLog log(std::chrono::seconds(60));
    qrtest::Instance a(CString("pw"));
    ASSERT_NE(a.port, 0);
    const std::shared_ptr<CServerPrivate>& d = a.server.d_ptr();
    std::unique_ptr<qrtest::RawPeer> peer;
    {
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.full());
        // One descriptor for the peer's end; the server has none for its own.
        taken.giveBack(1);
        peer = std::make_unique<qrtest::RawPeer>(a.port);
        ASSERT_TRUE(peer->connected());
        ASSERT_TRUE(a.waiter.waitFor([&] { return d->m_failedAccepts > 0; }));
        const uint64_t passesBefore = d->m_passes;
        const uint64_t failedBefore = d->m_failedAccepts;
        // Some more passes of the server thread: each failed accept costs at most two of them
        // (the pause, the one try), and only the first is logged.
        ASSERT_TRUE(a.waiter.waitFor([&] { return d->m_passes >= passesBefore + 8; }));
        const uint64_t passes = d->m_passes - passesBefore;
        const uint64_t failed = d->m_failedAccepts - failedBefore;
        EXPECT_LE(passes, 2 * failed + 2) << failed << " failed accepts";
        EXPECT_EQ(log.count("a connection cannot be accepted, no descriptors are left"), 1u) << log.text();
        EXPECT_EQ(log.count("error accept socket"), 0u);
    }
    // Descriptors are free again: the waiting connection is taken and logs in.
    ASSERT_TRUE(a.waiter.waitFor([&] { return qrtest::virtualClients(a.server) == 1; }));
    EXPECT_TRUE(log.waitFor("Server: accepting again after"));
    peer->send(qrtest::join({ qrtest::message(CClient::MsgTestConnect), qrtest::message(CClient::MsgClientInfo, {}, "pw") }));
    std::vector<CNetMsg> got;
    ASSERT_TRUE(peer->readMessages(2, got));
    EXPECT_EQ(qrtest::typesOf(got), (std::vector<uint32_t> { CClient::MsgTestConnectAnswer, CClient::MsgClientInfoAnswer }));
    EXPECT_EQ(d->m_failedAccepts, 0u);
}
