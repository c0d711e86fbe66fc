#include "server/cnetobject.h"

#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class Node : public CNetObject
{
public:
    uint32_t objectType() const override { return 3; }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 3 ? std::make_shared<Node>() : nullptr;
    }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&) override
    {
        received.push_back(msgId);
        payload.push_back(msg.readUInt32());
    }
    std::vector<uint32_t> received;
    std::vector<uint32_t> payload;
};

class Root : public CBaseNetObject
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 3 ? std::make_shared<Node>() : nullptr;
    }
};

// An object message as it arrives for a base object: after the header and the base
// object's id, the sub-type and its numbers.
CNetMsg incoming(std::vector<uint32_t> numbers)
{
    CNetMsg msg;
    msg.createHeader(CClient::MsgForBaseObject);
    for (uint32_t n : numbers)
        msg.writeUInt32(n);
    msg.header();
    return msg;
}

struct ServedTree : ::testing::Test
{
    CServer server;
    std::shared_ptr<Root> root = std::make_shared<Root>();
    void SetUp() override { server.addBaseObject(root); }
};

} // namespace

TEST(CNetObject, DetachedObjectIsServingAndSendsNothing)
{
    Node node;
    EXPECT_TRUE(node.isServer());
    EXPECT_FALSE(node.isVirtualObject());
    EXPECT_EQ(node.netId(), 0xFFFFFFFFu);
    EXPECT_EQ(node.createNetMsg(7).getSize(), 0u);
    CNetMsg msg = node.createNetMsg(7);
    node.sendMsg(msg, CClient(nullptr));
    EXPECT_FALSE(node.isClientConneted(CClient(nullptr)));
}

TEST_F(ServedTree, IdsAreSharedByTheTreeAndFreedIdsReusedLastFirst)
{
    std::vector<std::shared_ptr<Node>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_shared<Node>());
        root->addNetObject(nodes.back());
    }
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_shared<Node>());
        nodes[0]->addNetObject(nodes.back());
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(nodes[static_cast<size_t>(i)]->netId(), static_cast<uint32_t>(i));
    EXPECT_EQ(root->findNetObjectById(4), nodes[4]);
    EXPECT_EQ(nodes[4]->parent(), nodes[0]);
    EXPECT_EQ(nodes[4]->baseNetObject(), root);

    nodes[0]->removeNetObjectById(3);
    nodes[0]->removeNetObjectById(5);
    EXPECT_EQ(root->findNetObjectById(3), nullptr);
    auto again1 = std::make_shared<Node>();
    auto again2 = std::make_shared<Node>();
    nodes[1]->addNetObject(again1);
    nodes[1]->addNetObject(again2);
    EXPECT_EQ(again1->netId(), 5u);
    EXPECT_EQ(again2->netId(), 3u);
}

TEST_F(ServedTree, ChildrenAddedBeforeTheParentIsAttachedKeepNoId)
{
    auto parent = std::make_shared<Node>();
    auto early = std::make_shared<Node>();
    parent->addNetObject(early);
    root->addNetObject(parent);
    EXPECT_EQ(parent->netId(), 0u);
    EXPECT_EQ(early->netId(), 0xFFFFFFFFu);
    EXPECT_EQ(root->findNetObjectById(0xFFFFFFFFu), nullptr);
}

TEST(CNetObject, UnservedBaseKeepsTheObjectsOwnIds)
{
    auto root = std::make_shared<Root>();
    auto node = std::make_shared<Node>();
    node->setNetId(41);
    root->addNetObject(node);
    EXPECT_EQ(node->netId(), 41u);
    EXPECT_FALSE(node->isServer());
    EXPECT_EQ(root->findNetObjectById(41), node);
}

TEST(CNetObject, MirrorMessagesCreateOnceAndReachTheObject)
{
    auto root = std::make_shared<Root>();
    CClient nobody(nullptr);

    // Create answers: a known type makes a mirror, a repeat or an unknown type nothing.
    for (const std::vector<uint32_t>& m : { std::vector<uint32_t> { BnoCreateNetObject, 8, 3 },
                                            { BnoCreateNetObject, 8, 3 }, { BnoCreateNetObject, 9, 99 } }) {
        CNetMsg msg = incoming(m);
        root->onRecvNetMsg(msg, nobody);
    }
    ASSERT_EQ(root->numNetObjects(), 1u);
    auto mirror = std::dynamic_pointer_cast<Node>(root->netObjectById(8));
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(mirror->isVirtualObject());
    EXPECT_TRUE(mirror->isClient());

    // Child create at the object level, also only once.
    for (int i = 0; i < 2; ++i) {
        CNetMsg msg = incoming({ BnoChildNetMsg, 8, CNetObject::NetObjectCreateChild, 12, 3 });
        root->onRecvNetMsg(msg, nobody);
    }
    EXPECT_EQ(mirror->numNetObjects(), 1u);
    EXPECT_EQ(root->findNetObjectById(12), mirror->netObjectById(12));

    // Object-specific messages arrive with the read position after their id; a message
    // for an unknown object is dropped.
    CNetMsg own = incoming({ BnoChildNetMsg, 8, 9, 1234 });
    root->onRecvNetMsg(own, nobody);
    CNetMsg lost = incoming({ BnoChildNetMsg, 77, 9, 1 });
    root->onRecvNetMsg(lost, nobody);
    EXPECT_EQ(mirror->received, std::vector<uint32_t> { 9 });
    EXPECT_EQ(mirror->payload, std::vector<uint32_t> { 1234 });

    // The serving side's removal word removes the mirror child.
    CNetMsg removed = incoming({ BnoChildNetMsg, 8, CNetObject::NetObjectChildRemoved, 12 });
    root->onRecvNetMsg(removed, nobody);
    EXPECT_EQ(mirror->numNetObjects(), 0u);
    EXPECT_EQ(root->findNetObjectById(12), nullptr);
}

TEST_F(ServedTree, RemovingAllChildrenGoesFromTheLastToTheFirst)
{
    auto parent = std::make_shared<Node>();
    root->addNetObject(parent);
    for (int i = 0; i < 3; ++i)
        parent->addNetObject(std::make_shared<Node>());
    std::vector<uint32_t> order;
    CSlot slot = parent->signal_removedNetObject().connect(
        [&](std::shared_ptr<CNetObject> obj) { order.push_back(obj->netId()); });
    parent->removeAllNetObjects();
    EXPECT_EQ(order, (std::vector<uint32_t> { 3, 2, 1 }));
    EXPECT_EQ(parent->numNetObjects(), 0u);
}

TEST_F(ServedTree, EachSideTakesOnlyWhatTheOtherSideMaySend)
{
    auto top = std::make_shared<Node>();
    root->addNetObject(top);
    top->addNetObject(std::make_shared<Node>());
    const uint32_t child = top->netObjectByOrd(0)->netId();
    CClient nobody(nullptr);
    // What only the serving side sends: removals, creations, infos and state, at both levels.
    for (const std::vector<uint32_t>& m :
         { std::vector<uint32_t> { BnoRemovedNetObject, top->netId() }, { BnoCreateNetObject, 40, 3 },
           { BnoNetObjectInfo, 41, 3 }, { BnoChildNetMsg, top->netId(), CNetObject::NetObjectChildRemoved, child },
           { BnoChildNetMsg, top->netId(), CNetObject::NetObjectCreateChild, 42, 3 } }) {
        CNetMsg msg = incoming(m);
        root->onRecvNetMsg(msg, nobody);
    }
    EXPECT_EQ(root->numNetObjects(), 1u);
    EXPECT_EQ(top->numNetObjects(), 1u);
    for (uint32_t id : { 40u, 41u, 42u })
        EXPECT_EQ(root->findNetObjectById(id), nullptr) << id;

    // A mirror takes the serving side's words, but never a request.
    auto mirrorRoot = std::make_shared<Root>();
    CNetMsg create = incoming({ BnoCreateNetObject, 8, 3 });
    mirrorRoot->onRecvNetMsg(create, nobody);
    ASSERT_EQ(mirrorRoot->numNetObjects(), 1u);
    auto mirror = std::dynamic_pointer_cast<Node>(mirrorRoot->netObjectById(8));
    CNetMsg childCreate = incoming({ BnoChildNetMsg, 8, CNetObject::NetObjectCreateChild, 9, 3 });
    mirrorRoot->onRecvNetMsg(childCreate, nobody);
    ASSERT_EQ(mirror->numNetObjects(), 1u);
    for (const std::vector<uint32_t>& m :
         { std::vector<uint32_t> { BnoChildNetMsg, 8, CNetObject::NetObjectDisconnectChild, 9 },
           { BnoChildNetMsg, 8, CNetObject::NetObjectConnectChild, 9 }, { BnoConnectNetObject, 8 } }) {
        CNetMsg msg = incoming(m);
        mirrorRoot->onRecvNetMsg(msg, nobody);
    }
    EXPECT_EQ(mirror->numNetObjects(), 1u);
    EXPECT_EQ(mirror->numClients(), 0u);
    EXPECT_EQ(mirror->netObjectById(9)->numClients(), 0u);
    // Object-specific messages go both ways.
    CNetMsg own = incoming({ BnoChildNetMsg, 8, 7, 5 });
    mirrorRoot->onRecvNetMsg(own, nobody);
    EXPECT_EQ(mirror->received, std::vector<uint32_t> { 7 });
}
