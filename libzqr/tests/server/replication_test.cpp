// Two instances in one process, each with its own server on 127.0.0.1: one publishes a
// tree, the other mirrors it, changes travel both ways, and either side may end the
// connection.
#include "core/zqerrors.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cnetobject.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/nettree.h"
#include "support/rawpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qrtest;

namespace {

// Whether the mirror shows the published tree with the published values.
bool mirrorsTree(const std::shared_ptr<CBaseNetObject>& mirror, const std::shared_ptr<CBaseNetObject>& served)
{
    for (const std::vector<int>& path : { std::vector<int> { 0 }, { 1 }, { 0, 0 } }) {
        const auto m = objectAt(mirror, path);
        const auto s = objectAt(served, path);
        if (!m || !s || m->netId() != s->netId() || m->value() != s->value() || m->text() != s->text())
            return false;
    }
    return true;
}

struct TwoInstances : ::testing::Test
{
    Instance a { CString("secret") };
    Instance b { CString("other") };
};

} // namespace

TEST_F(TwoInstances, MirrorsThePublishedTreeAndFollowsChangesBothWays)
{
    ASSERT_TRUE(a.server.listeningStarted());
    Mirror m(b, CString("secret"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);

    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorsTree(m.root, a.root); }));
    EXPECT_EQ(m.client.serverName().toStdString(), "Test instance");
    EXPECT_EQ(m.finished.load(), 1);
    ASSERT_EQ(m.client.numBaseObjectInfo(), 1u);
    const tagBaseNetObjectInfo info = m.client.baseNetObjectInfoByOrd(0);
    EXPECT_EQ(info.netName.toStdString(), "cameras");
    EXPECT_EQ(info.netType.toStdString(), "TestTree");
    EXPECT_TRUE(objectAt(m.root, { 0 })->isVirtualObject());
    EXPECT_TRUE(objectAt(m.root, { 0 })->isClient());
    EXPECT_FALSE(objectAt(a.root, { 0 })->isVirtualObject());

    // The serving object changes: every mirror hears of it.
    objectAt(a.root, { 0, 0 })->setValue(77);
    EXPECT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 0, 0 })->value() == 77; }));

    // A mirror asks: the serving object takes the value and tells the mirror back.
    objectAt(m.root, { 1 })->requestValue(5);
    EXPECT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 1 })->value() == 5; }));
    EXPECT_EQ(objectAt(a.root, { 1 })->value(), 5);

    // Objects added and removed on the serving side appear and vanish in the mirror.
    auto added = std::make_shared<TestObject>(&a.waiter, 44, "added");
    objectAt(a.root, { 1 })->addNetObject(added);
    ASSERT_TRUE(b.waiter.waitFor([&] {
        const auto mirrored = objectAt(m.root, { 1, 0 });
        return mirrored && mirrored->value() == 44 && mirrored->text() == "added";
    }));
    objectAt(a.root, { 1 })->removeNetObjectByPtr(added);
    EXPECT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 1 })->numNetObjects() == 0; }));
    a.root->removeNetObjectByOrd(1);
    EXPECT_TRUE(b.waiter.waitFor([&] { return m.root->numNetObjects() == 1; }));
}

TEST_F(TwoInstances, RepeatedConnectRequestMakesNoDuplicateMirror)
{
    Mirror m(b, CString("secret"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorsTree(m.root, a.root); }));
    const auto first = objectAt(m.root, { 0 });
    const int statesBefore = first->statesReceived();

    // Ask again for an object and for a child that are mirrored already.
    m.root->connectNetObject(first->netId());
    first->connectToNetObject(objectAt(m.root, { 0, 0 })->netId());
    // Messages keep their order: once this change arrives, the answers would have too.
    objectAt(a.root, { 1 })->setValue(123);
    ASSERT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 1 })->value() == 123; }));

    EXPECT_EQ(m.root->numNetObjects(), 2u);
    EXPECT_EQ(first->numNetObjects(), 1u);
    EXPECT_EQ(first->statesReceived(), statesBefore);
    EXPECT_EQ(objectAt(a.root, { 0 })->numClients(), 1u);
}

TEST_F(TwoInstances, WrongPasswordIsRefusedAndTheConnectionClosed)
{
    Mirror m(b, CString("wrong"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] {
        std::lock_guard lock(m.mutex);
        return m.refused == 1 && m.disconnected == 1;
    }));
    EXPECT_EQ(m.finished.load(), 0);
    EXPECT_EQ(m.client.numBaseObjectInfo(), 0u);
    EXPECT_EQ(m.root->numNetObjects(), 0u);
    EXPECT_FALSE(m.client.connected());
    // The closed connection's descriptor is closed on this side too.
    EXPECT_FALSE(m.client.socket()->isOpen());
    EXPECT_TRUE(a.waiter.waitFor([&] { return virtualClients(a.server) == 0; }));
    EXPECT_EQ(objectAt(a.root, { 0 })->numClients(), 0u);
}

TEST(ReplicationPasswords, AcceptsExactlyTheServersPassword)
{
    struct Case
    {
        const char* server;
        const char* client;
        bool accepted;
    };
    // A server without a password lets nobody in, not even with an empty one.
    const Case cases[] = {
        { "", "", false },          { "secret", "secret", true },  { "secret", "", false },
        { "", "x", false },         { "secret", "secreT", false }, { "secret", "secret2", false },
        { "päss wört", "päss wört", true }, { "secret", "secre", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.client);
        Instance a { CString(c.server) };
        Instance b { CString("") };
        EXPECT_EQ(a.server.checkPassword(CString(c.client)), c.accepted);
        Mirror m(b, CString(c.client));
        ASSERT_EQ(m.connectTo(a), ZQ_OK);
        ASSERT_TRUE(b.waiter.waitFor([&] {
            std::lock_guard lock(m.mutex);
            return m.finished + m.refused > 0;
        }));
        EXPECT_EQ(m.finished.load(), c.accepted ? 1 : 0);
        EXPECT_EQ(m.client.isAuthorised(), c.accepted);
    }
}

TEST_F(TwoInstances, ConnectingSideDisconnectsAndReconnects)
{
    Mirror m(b, CString("secret"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorsTree(m.root, a.root); }));

    EXPECT_EQ(m.client.disconnect(), ZQ_OK);
    EXPECT_EQ(m.client.disconnect(), ZQ_ERR_STATE);
    EXPECT_EQ(m.disconnected.load(), 0); // a disconnect of our own emits nothing
    // The serving side sees the close and forgets the connection in every object.
    ASSERT_TRUE(a.waiter.waitFor([&] {
        return virtualClients(a.server) == 0 && objectAt(a.root, { 0 })->numClients() == 0
            && objectAt(a.root, { 0, 0 })->numClients() == 0 && a.root->numClients() == 0;
    }));

    // Changes made meanwhile arrive after reconnecting; the known tree gives no new info.
    objectAt(a.root, { 0, 0 })->setValue(909);
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] {
        return m.finished == 2 && objectAt(m.root, { 0, 0 }) && objectAt(m.root, { 0, 0 })->value() == 909;
    }));
    EXPECT_EQ(m.infosAdded.load(), 1);
    EXPECT_TRUE(mirrorsTree(m.root, a.root));
    objectAt(a.root, { 1 })->setValue(-4);
    EXPECT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 1 })->value() == -4; }));
}

TEST_F(TwoInstances, ServingSideStopsListeningAndTheMirrorReconnects)
{
    Mirror m(b, CString("secret"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorsTree(m.root, a.root); }));

    ASSERT_EQ(a.server.stopListening(), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] {
        std::lock_guard lock(m.mutex);
        return m.disconnected == 1;
    }));
    EXPECT_FALSE(m.client.connected());
    // Closed on this side as well: nothing leaks, and the same connection may connect again.
    EXPECT_FALSE(m.client.socket()->isOpen());
    EXPECT_EQ(m.client.disconnect(), ZQ_ERR_STATE);
    EXPECT_EQ(objectAt(a.root, { 0 })->numClients(), 0u);

    ASSERT_EQ(a.server.startListening(), ZQ_OK);
    objectAt(a.root, { 1 })->setValue(808);
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    EXPECT_TRUE(b.waiter.waitFor([&] { return m.finished == 2 && objectAt(m.root, { 1 })->value() == 808; }));
}

TEST_F(TwoInstances, ServingSideStopsWhileMirrorsAreBusyStress)
{
    // Serving objects change from several threads while the serving side drops the
    // connection: no deadlock between the receive handler, the read threads and senders.
    Mirror m(b, CString("secret"));
    ASSERT_EQ(m.connectTo(a), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorsTree(m.root, a.root); }));

    std::atomic<bool> run { true };
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; run && i < 20000; ++i) {
                objectAt(a.root, { t % 2 })->setValue(i);
                objectAt(m.root, { 0, 0 })->requestValue(i);
            }
        });
    }
    ASSERT_TRUE(b.waiter.waitFor([&] { return objectAt(m.root, { 1 })->value() > 100; }));
    ASSERT_EQ(a.server.stopListening(), ZQ_OK);
    EXPECT_TRUE(b.waiter.waitFor([&] {
        std::lock_guard lock(m.mutex);
        return m.disconnected == 1;
    }));
    run = false;
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(virtualClients(a.server), 0u);
}
