#include "server/cserver.h"

#include "core/zqerrors.h"
#include "server/cbasenetobject.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/loopback.h"
#include "system/cguid.h"

#include <gtest/gtest.h>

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
