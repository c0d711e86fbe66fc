// Two instances on 127.0.0.1: one shares its device tree with a password, the other mirrors
// it, is granted a camera and shoots with it; a wrong password, a request before the login
// or a connection that was not granted the camera gets nothing.
#include "core/zqerrors.h"
#include "csession.h"
#include "cshoot.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/cserverlistentries.h"
#include "devicelist/devicelisttestcamera.h"
#include "network/cserverlist.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "server/cclient.h"
#include "server/cserver.h"
#include "socket/csocketname.h"
#include "steppers/ftdi/cstackshot.h"
#include "steppers/ftdi/ctrinamic.h"
#include "support/loopback.h"
#include "support/nettree.h"
#include "support/rawpeer.h"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

// The sharing instance: a device list with one Canon camera node, published on its server.
struct SharingInstance
{
    explicit SharingInstance(std::shared_ptr<CCameraPtpCanon> canon = std::make_shared<CCameraPtpCanon>())
        : camera(std::move(canon))
    {
        server.setName(CString("Sharing instance"));
        port = unusedPort();
        server.setPort(port);
        EXPECT_EQ(list->beginWorkWithoutTransports(), ZQ_OK);
        node = list->addCameraNode(camera, nullptr);
    }
    // Starts listening; a port another test took between its choice and the bind is traded
    // for a fresh one.
    int listen()
    {
        int rc = server.startListening();
        for (int attempt = 0; rc != ZQ_OK && attempt < 20; ++attempt) {
            port = unusedPort();
            server.setPort(port);
            rc = server.startListening();
        }
        return rc;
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
    std::shared_ptr<CCameraPtpCanon> camera;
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

// Runs the sharing instance's core tick until `done` holds (false after a generous limit).
bool tickUntil(SharingInstance& a, ChangeWaiter& waiter, const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        a.list->onUpdateCore(50.f);
        if (waiter.waitFor(done, std::chrono::milliseconds(5)))
            return true;
    }
    return done();
}

// The mirrored node, once its state (type and name) has arrived.
std::shared_ptr<CDeviceListInfo> waitForCameraNode(ConnectingInstance& m, const SharingInstance& a)
{
    std::shared_ptr<CDeviceListInfo> found;
    m.local.waiter.waitFor([&] {
        found = m.mirroredNode();
        return found && found->type() == dtCamera && found->name() == a.node->name();
    });
    return found && found->type() == dtCamera ? found : nullptr;
}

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
    ASSERT_EQ(a.listen(), ZQ_OK);
    Instance b { CString("other") };

    // A wrong password gets nothing of the tree.
    {
        ConnectingInstance wrong(b, CString("wrong"));
        ASSERT_EQ(wrong.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
        EXPECT_TRUE(b.waiter.waitFor([&] { return wrong.refused.load() > 0; }));
        EXPECT_FALSE(wrong.remote->deviceListInfo());
    }
    // A peer that asks for the camera, or for a shot with it, before it logs in is cut off
    // without an answer.
    const struct
    {
        uint32_t object;
        uint32_t msg;
    } early[] = { { a.node->netId(), CDeviceListInfo::msgConnectRequest },
                  { a.camera->netId(), CCameraPtp::MsgShootRequest } };
    for (const auto& request : early) {
        RawPeer peer(a.port);
        ASSERT_TRUE(peer.connected());
        peer.send(message(CClient::MsgForBaseObject, { 0, BnoChildNetMsg, request.object, request.msg }));
        std::vector<CNetMsg> got;
        EXPECT_TRUE(peer.readUntilClosed(got)) << request.msg;
        EXPECT_TRUE(got.empty()) << request.msg;
    }
    EXPECT_EQ(a.camera->numClients(), 0u);

    ConnectingInstance m(b, CString("secret"));
    ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return m.remote->deviceListInfo() != nullptr; })) << "no root";
    ASSERT_TRUE(b.waiter.waitFor([&] { return m.mirroredNode() != nullptr; })) << "no node";
    EXPECT_TRUE(m.mirroredNode()->isVirtualObject());
}

TEST(DeviceListReplication, MirrorIsGrantedTheCamera)
{
    SharingInstance a;
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.listen(), ZQ_OK);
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

// The mirror that holds the camera shoots with it: the sharing instance takes the shot with
// its node's program and stores the image there, and the mirror hears the result. Another
// logged-in instance that was not granted the camera gets no shot.
TEST(DeviceListReplication, MirrorShootsWithTheGrantedCamera)
{
    const auto camera = std::make_shared<ShootingCanon>();
    SharingInstance a(camera);
    // Selected as the only camera, the node opened its session.
    ASSERT_TRUE(a.node->session()->isStartedSession());
    std::atomic<int> stored { 0 };
    CSlot storedSlot = a.node->shoot()->signal_storeImage().connect([&](ImageData, ImageNamingParams) { ++stored; });
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.listen(), ZQ_OK);
    Instance b { CString("other") };

    ConnectingInstance m(b, CString("secret"));
    ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    const std::shared_ptr<CDeviceListInfo> mirrored = waitForCameraNode(m, a);
    ASSERT_TRUE(mirrored);
    mirrored->startConnecting();
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrored->camera() && !mirrored->connecting(); }));
    const auto mirrorCamera = std::dynamic_pointer_cast<CCameraPtp>(mirrored->camera());
    ASSERT_TRUE(mirrorCamera);
    EXPECT_TRUE(mirrorCamera->isVirtualObject());
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrored->session() && mirrored->session()->isStartedSession(); }));
    std::atomic<int> answers { 0 };
    std::atomic<int> result { 1 };
    CSlot answered = mirrorCamera->signal_remoteShotFinished().connect([&](int r) {
        result = r;
        ++answers;
        b.waiter.notify();
    });

    {
        ConnectingInstance other(b, CString("secret"));
        ASSERT_EQ(other.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
        const std::shared_ptr<CDeviceListInfo> otherNode = waitForCameraNode(other, a);
        ASSERT_TRUE(otherNode);
        CNetMsg request;
        request.createHeader(CClient::MsgForBaseObject);
        request.writeUInt32(other.client.baseNetObjectInfoByOrd(0).id);
        request.writeUInt32(BnoChildNetMsg);
        request.writeUInt32(a.camera->netId());
        request.writeUInt32(CCameraPtp::MsgShootRequest);
        other.client.sendNetMsg(request);
        // Its own request for the camera, handled after the shot request on the same
        // connection, is refused: the camera is held.
        otherNode->startConnecting();
        ASSERT_TRUE(b.waiter.waitFor([&] { return !otherNode->connecting(); }));
        EXPECT_FALSE(otherNode->camera());
        for (int i = 0; i < 40; ++i)
            a.list->onUpdateCore(50.f);
        EXPECT_EQ(camera->shots.load(), 0);
        EXPECT_EQ(stored.load(), 0);
    }
    // A viewer that leaves does not stop the session of the camera another instance holds.
    ASSERT_TRUE(b.waiter.waitFor([&] { return a.node->numClients() == 1; }));
    EXPECT_TRUE(a.node->session()->isStartedSession());

    EXPECT_EQ(mirrorCamera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil(a, b.waiter, [&] { return answers.load() > 0; }));
    EXPECT_EQ(result.load(), ZQ_OK);
    EXPECT_EQ(camera->shots.load(), 1);
    EXPECT_EQ(stored.load(), 1);
    EXPECT_EQ(answers.load(), 1);
    camera->open = false;
}

// An instance refused the camera cannot take it anyway: its own connect messages for the
// camera and the session, a shot request and a session stop, all naming the objects by id on
// its logged-in connection, reach nothing. The granted instance keeps the camera alone and
// its session runs on.
TEST(DeviceListReplication, RefusedInstanceCannotAttachItselfToTheGrantedCamera)
{
    const auto camera = std::make_shared<ShootingCanon>();
    SharingInstance a(camera);
    ASSERT_TRUE(a.node->session()->isStartedSession());
    std::atomic<int> stored { 0 };
    CSlot storedSlot = a.node->shoot()->signal_storeImage().connect([&](ImageData, ImageNamingParams) { ++stored; });
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.listen(), ZQ_OK);
    Instance b { CString("other") };

    ConnectingInstance granted(b, CString("secret"));
    ASSERT_EQ(granted.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    const std::shared_ptr<CDeviceListInfo> grantedNode = waitForCameraNode(granted, a);
    ASSERT_TRUE(grantedNode);
    grantedNode->startConnecting();
    ASSERT_TRUE(b.waiter.waitFor([&] { return grantedNode->camera() && !grantedNode->connecting(); }));
    ASSERT_TRUE(b.waiter.waitFor([&] { return grantedNode->session() && grantedNode->session()->isStartedSession(); }));
    const std::shared_ptr<CSession> session = a.node->session();
    ASSERT_EQ(a.camera->numClients(), 1u);
    ASSERT_EQ(session->numClients(), 1u);

    ConnectingInstance refused(b, CString("secret"));
    ASSERT_EQ(refused.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
    const std::shared_ptr<CDeviceListInfo> refusedNode = waitForCameraNode(refused, a);
    ASSERT_TRUE(refusedNode);
    refusedNode->startConnecting();
    ASSERT_TRUE(b.waiter.waitFor([&] { return !refusedNode->connecting(); }));
    ASSERT_FALSE(refusedNode->camera());

    auto send = [&](uint32_t object, uint32_t msgId, std::vector<uint32_t> args) {
        CNetMsg msg;
        msg.createHeader(CClient::MsgForBaseObject);
        msg.writeUInt32(refused.client.baseNetObjectInfoByOrd(0).id);
        msg.writeUInt32(BnoChildNetMsg);
        msg.writeUInt32(object);
        msg.writeUInt32(msgId);
        for (uint32_t arg : args)
            msg.writeUInt32(arg);
        refused.client.sendNetMsg(msg);
    };
    send(a.node->netId(), CNetObject::NetObjectConnectChild, { a.camera->netId() });
    send(a.node->netId(), CNetObject::NetObjectConnectChild, { session->netId() });
    send(a.camera->netId(), CCameraPtp::MsgShootRequest, {});
    send(session->netId(), CSession::msgStopSession, {});
    // A second request for the camera, answered after the messages above on the same
    // connection, tells when they were all handled.
    refusedNode->startConnecting();
    ASSERT_TRUE(b.waiter.waitFor([&] { return !refusedNode->connecting(); }));
    for (int i = 0; i < 40; ++i)
        a.list->onUpdateCore(50.f);

    EXPECT_FALSE(refusedNode->camera());
    EXPECT_EQ(a.camera->numClients(), 1u);
    EXPECT_EQ(session->numClients(), 1u);
    EXPECT_EQ(camera->shots.load(), 0);
    EXPECT_EQ(stored.load(), 0);
    EXPECT_TRUE(session->isStartedSession());
    EXPECT_TRUE(camera->open.load());
    camera->open = false;
}

// A rail is granted as its device: the mirror node gets a mirror of the rail's own class as
// its focus device while it holds the rail, and loses it when it gives the rail back. A
// mirror drives nothing: its moves fail and it is never busy.
TEST(DeviceListReplication, MirrorIsGrantedTheRail)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<CFocusDevice>()> make;
        std::function<bool(const std::shared_ptr<CFocusDevice>&)> isMirrorClass;
    };
    const Case cases[] = {
        { "StackShot", [] { return std::make_shared<CStackShot>(nullptr, CString("StackShot")); },
          [](const std::shared_ptr<CFocusDevice>& d) { return std::dynamic_pointer_cast<CStackShot>(d) != nullptr; } },
        { "Trinamic", [] { return std::make_shared<CTrinamic>(nullptr, CString(), CTrinamic::ttFtdi); },
          [](const std::shared_ptr<CFocusDevice>& d) { return std::dynamic_pointer_cast<CTrinamic>(d) != nullptr; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharingInstance a;
        const std::shared_ptr<CFocusDevice> rail = c.make();
        a.list->focusDeviceAdded(rail);
        ASSERT_EQ(a.list->deviceListInfo()->numOfInfo(), 2);
        ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
        ASSERT_EQ(a.listen(), ZQ_OK);
        Instance b { CString("other") };
        ConnectingInstance m(b, CString("secret"));
        ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), a.port)), ZQ_OK);
        std::shared_ptr<CDeviceListInfo> mirrored;
        ASSERT_TRUE(b.waiter.waitFor([&] {
            const std::shared_ptr<CDeviceListInfo> root = m.remote->deviceListInfo();
            mirrored = root ? root->infoByOrd(1) : nullptr;
            return mirrored && mirrored->type() == dtFocusDevice && mirrored->name() == CString(c.name);
        }));

        mirrored->startConnecting();
        ASSERT_TRUE(b.waiter.waitFor([&] { return mirrored->focusDevice() && !mirrored->connecting(); }));
        const std::shared_ptr<CFocusDevice> mirrorRail = mirrored->focusDevice();
        EXPECT_TRUE(c.isMirrorClass(mirrorRail));
        EXPECT_TRUE(mirrorRail->isVirtualObject());
        EXPECT_TRUE(mirrored->connected());
        EXPECT_EQ(rail->numClients(), 1u);
        EXPECT_NE(mirrorRail->driveLens(CFocusDevice::dirToInfinity, 3), ZQ_OK);
        EXPECT_FALSE(mirrorRail->isBusy());

        mirrored->startDisconnecting();
        EXPECT_TRUE(b.waiter.waitFor([&] { return !mirrored->focusDevice() && !mirrored->connecting(); }));
        EXPECT_TRUE(b.waiter.waitFor([&] { return rail->numClients() == 0; }));
    }
}

// A server node whose entry reaches the sharing instance links that instance's tree under
// itself: the remote camera node appears as its child with an id of this list, and goes
// when the entry disconnects.
TEST(DeviceListReplication, ServerNodeLinksTheRemoteTreeWhileItsEntryIsConnected)
{
    SharingInstance a;
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.listen(), ZQ_OK);
    Instance b { CString("other") };
    // The server list's hooks point at this test's instance until the test ends, however it ends.
    struct Hooks
    {
        explicit Hooks(Instance& local)
        {
            CServerList::setResolver([](const CString& address, unsigned short) { return address; });
            CServerList::setLocalServerProvider([&local] { return &local.server; });
        }
        ~Hooks()
        {
            CDeviceListInfo::setServerEntries(nullptr);
            CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
            CServerList::setResolver(CServerList::Resolver());
        }
    } hooks(b);
    const auto servers = std::make_shared<CServerList>();
    const auto list = std::make_shared<CDeviceList>(false);
    ASSERT_EQ(list->beginWork(), ZQ_OK);
    list->setServerEntries(std::make_shared<CServerListEntries>(servers));
    ASSERT_EQ(servers->addServer(CString("Sharing"), CString("127.0.0.1"), a.port, stRemoteServer), ZQ_OK);
    const std::shared_ptr<CDeviceListInfo> serverNode = list->deviceListInfo()->infoByOrd(0);
    ASSERT_TRUE(serverNode);
    CServerListInfo entry = servers->serverInfoById(serverNode->serverId());
    entry.setPassword(CString("secret"));

    serverNode->startConnecting();
    std::shared_ptr<CDeviceListInfo> remoteCamera;
    ASSERT_TRUE(b.waiter.waitFor([&] {
        remoteCamera = serverNode->infoByOrd(0);
        return remoteCamera && remoteCamera->type() == dtCamera;
    }));
    EXPECT_TRUE(serverNode->isConnectedRemoteServer());
    EXPECT_TRUE(remoteCamera->isVirtualObject());
    EXPECT_EQ(remoteCamera->name(), a.node->name());
    EXPECT_EQ(remoteCamera->parentInfo(), serverNode);
    EXPECT_NE(remoteCamera->infoId(), CDeviceListInfo::kNoId);
    EXPECT_EQ(list->deviceListInfoById(serverNode->infoId()), serverNode);

    serverNode->startDisconnecting();
    EXPECT_TRUE(b.waiter.waitFor([&] { return serverNode->numOfInfo() == 0 && !serverNode->connecting(); }));
    EXPECT_FALSE(serverNode->remoteDeviceList());

    list->deviceListInfo()->removeAllInfos();
}
