// Two instances on 127.0.0.1: one shares its device tree with a password, the other mirrors
// it and is granted a camera; a wrong password or a request before the login gets nothing.
#include "core/zqerrors.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "server/cclient.h"
#include "server/cserver.h"
#include "socket/csocketname.h"
#include "support/loopback.h"
#include "support/nettree.h"
#include "support/rawpeer.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

// The sharing instance: a device list with one Canon camera node, published on its server.
struct SharingInstance
{
    SharingInstance()
    {
        server.setName(CString("Sharing instance"));
        port = unusedPort();
        server.setPort(port);
        EXPECT_EQ(list->beginWorkWithoutTransports(), ZQ_OK);
        node = list->addCameraNode(camera, nullptr);
    }
    ~SharingInstance()
    {
        list->stopSharing();
        server.stopListening();
        server.stop();
        list->deviceListInfo()->removeAllInfos();
    }
    CServer server;
    unsigned short port = 0;
    std::shared_ptr<CDeviceList> list = std::make_shared<CDeviceList>();
    std::shared_ptr<CCameraPtpCanon> camera = std::make_shared<CCameraPtpCanon>();
    std::shared_ptr<CDeviceListInfo> node;
};

// The connecting instance: its connection links every announced device list to one mirror.
struct ConnectingInstance
{
    ConnectingInstance(Instance& local, const CString& password) : local(local), client(local.server.createClient())
    {
        client.setPassword(password);
        slots += client.signal_addedBaseNetObjectInfo().connect([this](unsigned int, unsigned int baseId) {
            client.linkToBaseNetObject(baseId, remote);
            this->local.waiter.notify();
        });
        slots += client.signal_finishConnecting().connect([this] {
            for (uint32_t i = 0; i < client.numBaseObjectInfo(); ++i)
                client.linkToBaseNetObject(client.baseNetObjectInfoByOrd(static_cast<int>(i)).id, remote);
            this->local.waiter.notify();
        });
        slots += client.signal_autorizationFailed().connect([this] {
            ++refused;
            this->local.waiter.notify();
        });
        slots += remote->signal_objectConnected().connect([this] { this->local.waiter.notify(); });
    }
    ~ConnectingInstance()
    {
        client.disconnect();
        client.stop();
        local.server.removeClientById(client.id());
    }
    std::shared_ptr<CDeviceListInfo> mirroredNode() const
    {
        const std::shared_ptr<CDeviceListInfo> root = remote->deviceListInfo();
        return root ? root->infoByOrd(0) : nullptr;
    }

    Instance& local;
    CClient client;
    std::shared_ptr<CDeviceList> remote = std::make_shared<CDeviceList>();
    std::atomic<int> refused { 0 };
    CSlotHolder slots;
};

} // namespace

TEST(DeviceListReplication, SharingNeedsAPassword)
{
    SharingInstance a;
    EXPECT_FALSE(a.list->isSharing());
    EXPECT_EQ(a.list->startSharing(&a.server, CString()), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(a.list->startSharing(nullptr, CString("pw")), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(a.server.numBaseObjects(), 0u);
    EXPECT_EQ(a.list->startSharing(&a.server, CString("pw")), ZQ_OK);
    EXPECT_TRUE(a.list->isSharing());
    EXPECT_EQ(a.server.numBaseObjects(), 1u);
    a.list->stopSharing();
    EXPECT_EQ(a.server.numBaseObjects(), 0u);
}

TEST(DeviceListReplication, WrongPasswordOrEarlyRequestGetsNothingRightOneSeesTheNode)
{
    SharingInstance a;
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.server.startListening(), ZQ_OK);
    Instance b { CString("other") };

    // A wrong password gets nothing of the tree.
    {
        ConnectingInstance wrong(b, CString("wrong"));
        ASSERT_EQ(wrong.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
        EXPECT_TRUE(b.waiter.waitFor([&] { return wrong.refused.load() > 0; }));
        EXPECT_FALSE(wrong.remote->deviceListInfo());
    }
    // A peer that asks for the camera before it logs in is cut off without an answer.
    {
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        peer.send(message(CClient::MsgForBaseObject, { 0, 6, a.node->netId(), CDeviceListInfo::msgConnectRequest }));
        std::vector<CNetMsg> got;
        EXPECT_TRUE(peer.readUntilClosed(got));
        EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(a.camera->numClients(), 0u);

    ConnectingInstance m(b, CString("secret"));
    ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return m.remote->deviceListInfo() != nullptr; })) << "no root";
    ASSERT_TRUE(b.waiter.waitFor([&] { return m.mirroredNode() != nullptr; })) << "no node";
    EXPECT_TRUE(m.mirroredNode()->isVirtualObject());
}

// Open: the mirrored node's state (type and name) does not reach the mirror yet, so the grant
// exchange below is not reached; kept disabled until that is found.
TEST(DeviceListReplication, MirrorIsGrantedTheCamera)
{
    SharingInstance a;
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.server.startListening(), ZQ_OK);
    Instance b { CString("other") };
    ConnectingInstance m(b, CString("secret"));
    ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] {
        const auto mirrored = m.mirroredNode();
        return mirrored && mirrored->type() == dtCamera && mirrored->name() == a.node->name();
    }));
    const std::shared_ptr<CDeviceListInfo> mirrored = m.mirroredNode();
    EXPECT_TRUE(mirrored->isVirtualObject());
    EXPECT_FALSE(mirrored->connected());

    std::atomic<int> connectingChanges { 0 };
    CSlot s = mirrored->signal_connectingStateChanged().connect([&](unsigned int, bool) { ++connectingChanges; });
    mirrored->startConnecting();
    EXPECT_TRUE(b.waiter.waitFor([&] { return mirrored->camera() && !mirrored->connecting(); }));
    EXPECT_TRUE(mirrored->connected());
    EXPECT_EQ(connectingChanges.load(), 2);
    EXPECT_EQ(a.camera->numClients(), 1u);
    const std::shared_ptr<CSession> session = mirrored->session();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isVirtualObject());

    // Given back: the mirror loses the camera, the serving side its client.
    mirrored->startDisconnecting();
    EXPECT_TRUE(b.waiter.waitFor([&] { return !mirrored->camera() && !mirrored->connecting(); }));
    EXPECT_TRUE(b.waiter.waitFor([&] { return a.camera->numClients() == 0; }));
}
