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

#include "../../../fuzz/netobjects_classes.h"
#include "qrtestpaths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    CSlot storedSlot = a.node->shoot()->signal_storeImage().connect([&](ImageData image, ImageNamingParams) {
        ++stored;
        image.stored.invoke(0);
    });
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
    CSlot storedSlot = a.node->shoot()->signal_storeImage().connect([&](ImageData image, ImageNamingParams) {
        ++stored;
        image.stored.invoke(0);
    });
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

// ---- The seed corpus of the netobjects fuzz target, taken from a real exchange ----

namespace {

// A relay on 127.0.0.1 between a connecting instance and the sharing one that keeps every
// byte going each way.
class RecordingRelay
{
public:
    explicit RecordingRelay(unsigned short target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(at);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0
            || ::listen(m_listen, 1) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            return;
        m_port = ntohs(at.sin_port);
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~RecordingRelay()
    {
        if (m_thread.joinable()) {
            const char byte = 0;
            EXPECT_EQ(::write(m_stop[1], &byte, 1), 1);
            m_thread.join();
        }
        for (int fd : { m_listen, m_stop[0], m_stop[1] })
            if (fd >= 0)
                ::close(fd);
    }
    unsigned short port() const { return m_port; }
    // What went to the sharing instance, and what came back from it.
    std::string toServer() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_toServer;
    }
    std::string toMirror() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_toMirror;
    }

private:
    void run()
    {
        pollfd first[2] = { { m_listen, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        if (::poll(first, 2, -1) <= 0 || first[1].revents)
            return;
        const int mirror = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_target);
        if (mirror >= 0 && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
            for (bool open = true; open;) {
                pollfd fds[3] = { { mirror, POLLIN, 0 }, { server, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
                if (::poll(fds, 3, -1) < 0 || fds[2].revents)
                    break;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!fds[i].revents)
                        continue;
                    char buf[65536];
                    const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        (i == 0 ? m_toServer : m_toMirror).append(buf, size_t(n));
                    }
                    const int out = i == 0 ? server : mirror;
                    for (ssize_t sent = 0; sent < n;) {
                        const ssize_t w = ::send(out, buf + sent, size_t(n - sent), MSG_NOSIGNAL);
                        if (w <= 0) {
                            open = false;
                            break;
                        }
                        sent += w;
                    }
                }
            }
        }
        for (int fd : { mirror, server })
            if (fd >= 0)
                ::close(fd);
    }

    unsigned short m_target = 0;
    unsigned short m_port = 0;
    int m_listen = -1;
    int m_stop[2] = { -1, -1 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_toServer;
    std::string m_toMirror;
};

uint32_t le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16
           | uint32_t(uint8_t(s[at + 3])) << 24;
}

// One message for a replicated tree as it went over the wire: for an object (by id) or for
// the tree's root, its bytes from the message id on.
struct TreeMessage
{
    bool forRoot = false;
    uint32_t id = 0;
    std::string bytes;
};

std::vector<TreeMessage> treeMessages(const std::string& stream)
{
    std::vector<TreeMessage> out;
    constexpr size_t kHeader = 16;
    for (size_t pos = 0; pos + kHeader <= stream.size();) {
        const uint32_t length = le32(stream, pos + 4);
        if (stream.compare(pos, 4, "ZQPT") != 0 || length < kHeader || length > stream.size() - pos)
            break;
        const std::string payload = stream.substr(pos + kHeader, length - kHeader);
        pos += length;
        if (le32(stream, pos - length + 8) != CClient::MsgForBaseObject || payload.size() < 8)
            continue;
        TreeMessage m;
        if (le32(payload, 4) == BnoChildNetMsg && payload.size() >= 16) {
            m.id = le32(payload, 8);
            m.bytes = payload.substr(12);
        } else {
            m.forRoot = true;
            m.bytes = payload.substr(4);
        }
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

// A mirror is granted a Canon camera with properties, its session opens and it shoots, all
// through a relay that records the bytes. Each message for a replicated object is filed
// under the object's class and the side that took it, in the input form of the netobjects
// fuzz target: as from a connection that never logged in (the handlers behind the login check
// refuse it), named "-loggedin" as from the logged-in one it came from, and, for what the
// served side took, named "-granted" as from that connection holding its grant.
// Each must have its seed in fuzz/corpus/netobjects; with QR_NETOBJECTS_CORPUS set to a
// folder, the files are written there (that seed corpus was made so).
TEST(DeviceListReplication, ExchangeGivesTheObjectFuzzCorpus)
{
    const auto camera = std::make_shared<ShootingCanon>();
    // As a camera found on a transport: made ready, then listed, then its properties read.
    camera->init();
    SharingInstance a(camera);
    ASSERT_TRUE(camera->properties());
    const std::weak_ptr<CCameraPtp> weakCamera = camera;
    for (const std::shared_ptr<CCameraPropBase>& prop : std::vector<std::shared_ptr<CCameraPropBase>> {
             std::make_shared<CPtpPropCanonShSpeed>(weakCamera), std::make_shared<CPtpPropCanonAperture>(weakCamera),
             std::make_shared<CPtpPropCanonWBColorTemp>(weakCamera), std::make_shared<CPtpPropCanonFocalLength>(weakCamera),
             std::make_shared<CPtpPropCanonMLU>(weakCamera, 0xD1A0), std::make_shared<CPtpPropCanonBatteryLevel>(weakCamera) })
        camera->properties()->addProperty(prop);
    ASSERT_EQ(a.list->startSharing(&a.server, CString("secret")), ZQ_OK);
    ASSERT_EQ(a.listen(), ZQ_OK);
    RecordingRelay relay(a.port);
    ASSERT_NE(relay.port(), 0);
    Instance b { CString("other") };
    ConnectingInstance m(b, CString("secret"));
    ASSERT_EQ(m.client.connect(CSocketName(CString("127.0.0.1"), relay.port())), ZQ_OK);
    const std::shared_ptr<CDeviceListInfo> mirrored = waitForCameraNode(m, a);
    ASSERT_TRUE(mirrored);
    mirrored->startConnecting();
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrored->camera() && !mirrored->connecting(); }));
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrored->session() && mirrored->session()->isStartedSession(); }));
    const auto mirrorCamera = std::dynamic_pointer_cast<CCameraPtp>(mirrored->camera());
    ASSERT_TRUE(mirrorCamera);
    std::atomic<int> answers { 0 };
    CSlot answered = mirrorCamera->signal_remoteShotFinished().connect([&](int) {
        ++answers;
        b.waiter.notify();
    });
    EXPECT_EQ(mirrorCamera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil(a, b.waiter, [&] { return answers.load() > 0; }));
    ASSERT_TRUE(b.waiter.waitFor([&] {
        const auto props = mirrorCamera->properties();
        return props && props->numNetObjects() >= 6;
    }));

    // Filed by class and side; each file holds at most kMostRecords messages.
    constexpr size_t kMostRecords = 48;
    std::map<std::string, std::string> files;
    std::map<std::string, size_t> counts;
    const std::vector<netobjects::Class>& table = netobjects::classes();
    auto file = [&](const std::vector<TreeMessage>& messages, const std::shared_ptr<CDeviceList>& tree, bool mirror) {
        for (const TreeMessage& msg : messages) {
            size_t index = 0;
            if (!msg.forRoot) {
                const std::shared_ptr<CNetObject> object = tree->findNetObjectById(msg.id);
                if (!object)
                    continue;
                index = 1;
                while (index < table.size() && !table[index].is(*object))
                    ++index;
                if (index == table.size())
                    continue;
            }
            const std::string name = std::string(table[index].name) + (mirror ? "-mirrored" : "-served");
            if (msg.bytes.size() > 0xFFFF || counts[name] >= kMostRecords)
                continue;
            std::string& out = files[name];
            if (out.empty())
                out = { char(index), char(mirror ? 1 : 0) };
            out += char(msg.bytes.size() & 0xFF);
            out += char(msg.bytes.size() >> 8);
            out += msg.bytes;
            ++counts[name];
        }
    };
    file(treeMessages(relay.toServer()), a.list, false);
    file(treeMessages(relay.toMirror()), m.remote, true);
    const std::filesystem::path corpus = std::filesystem::path(testpaths::sourceDir()) / "fuzz/corpus/netobjects";
    for (const char* expected : { "devicelist-served", "devicelist-mirrored", "devicelistinfo-served",
                                  "devicelistinfo-mirrored", "canoncamera-served", "canoncamera-mirrored",
                                  "session-mirrored", "cameraproperties-mirrored", "canonshutterspeed-mirrored",
                                  "canonaperture-mirrored", "ptpproperty-mirrored" }) {
        EXPECT_TRUE(files.count(expected)) << expected;
        // The target's seed corpus holds each, from either connection, so that its replay
        // reaches the handlers behind the login check too, and what the served side took
        // also from the connection granted the object, for the handlers behind the grant.
        const bool served = std::string(expected).ends_with("-served");
        for (const char* form : { "", "-loggedin", "-granted" }) {
            const std::string name = std::string(expected) + form;
            if (served || std::string(form) != "-granted") {
                EXPECT_TRUE(std::filesystem::exists(corpus / name)) << name << " is not in " << corpus;
            }
        }
    }
    // The same messages from the connection that logged in: bit 1 of the side byte; those the
    // served side took also from the one granted the object (it was): bit 2 as well.
    std::map<std::string, std::string> loggedIn;
    for (const auto& [name, bytes] : files) {
        std::string input = bytes;
        input[1] = char(input[1] | 2);
        loggedIn[name + "-loggedin"] = input;
        if (name.ends_with("-served")) {
            input[1] = char(input[1] | 4);
            loggedIn[name + "-granted"] = input;
        }
    }
    files.insert(loggedIn.begin(), loggedIn.end());
    if (const char* dir = std::getenv("QR_NETOBJECTS_CORPUS")) {
        for (const auto& [name, bytes] : files) {
            std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            EXPECT_TRUE(out.good()) << name;
        }
    }
    camera->open = false;
}
