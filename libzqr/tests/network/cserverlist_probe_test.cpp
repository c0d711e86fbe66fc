// The Wi-Fi camera probe and the connections of Wi-Fi entries, inside a network namespace of
// their own: the cameras' access-point addresses 192.168.1.1 and .2 sit on its loopback,
// with a PTP/IP port and a description server of the test's making.
#include "network/cserverlist.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "network/cnikonprofileslist.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "support/httpserver.h"
#include "support/netns.h"
#include "support/nettree.h"
#include "support/ptpipresponder.h"
#include "support/tickuntil.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "qrtestpaths.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string description()
{
    return readFile(testpaths::sourceDir() + "/libzqr/tests/data/wft/CameraDevDesc.xml");
}

// A description server at address:49152 that answers with the fixture, or never answers.
class CanonCamera
{
public:
    explicit CanonCamera(const char* address)
        : m_server(
              [this](int, const std::string&) {
                  qrtest::ScriptedHttpServer::Reply reply;
                  if (m_silent) {
                      reply.silent = true;
                      return reply;
                  }
                  const std::string body = description();
                  reply.parts.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                  reply.closeAfter = true;
                  return reply;
              },
              address, CWftDevice::kCanonDescriptionPort)
    {
    }
    void setSilent(bool silent) { m_silent = silent; }
    int connections() const { return m_server.connections(); }

private:
    std::atomic<bool> m_silent{false};
    qrtest::ScriptedHttpServer m_server;
};

// A listener the kernel completes connections for; the test counts and takes them.
class PortListener
{
public:
    PortListener(const char* address, unsigned short port)
    {
        EXPECT_EQ(m_socket.createTcp(), 0);
        EXPECT_EQ(m_socket.bind(CSocketName(CString(address), port), true), 0);
        EXPECT_EQ(m_socket.listen(8), 0);
        ::fcntl(m_socket.handle(), F_SETFL, ::fcntl(m_socket.handle(), F_GETFL) | O_NONBLOCK);
    }
    // Connections made since the last call.
    int takeConnections()
    {
        int n = 0;
        for (int fd; (fd = ::accept(m_socket.handle(), nullptr, nullptr)) >= 0; ++n) {
            ::close(fd);
        }
        return n;
    }

private:
    CSocket m_socket;
};

struct Dialogs
{
    Dialogs()
    {
        slot = CMessageShower::instance().signalShowDialog.connect(
            std::function<void(CMessageShower::Dialog)>([this](CMessageShower::Dialog d) {
                std::lock_guard<std::mutex> lock(mutex);
                texts.push_back(d.text.toStdString());
            }));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(texts, {});
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    CSlot slot;
};

class NetnsServerList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qrtest::inNetworkNamespace()) {
            GTEST_SKIP() << "runs inside the namespace made by ServerListInNamespace";
        }
        CServerList::setWifiSsidSource([this] {
            std::lock_guard<std::mutex> lock(m_ssidMutex);
            return CString(m_ssid);
        });
        list = std::make_shared<CServerList>();
    }
    void TearDown() override
    {
        list.reset();
        CServerList::setWifiSsidSource(CServerList::SsidSource());
        CServerList::setProbeAnswerLimitMs(CWftDevice::kCanonDescriptionTimeoutMs);
        CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
    }
    void setSsid(const std::string& ssid)
    {
        std::lock_guard<std::mutex> lock(m_ssidMutex);
        m_ssid = ssid;
    }
    // Joins a network and lets the probe that this starts, if any, run to its end.
    void join(const std::string& ssid)
    {
        setSsid(ssid);
        list->checkWiFiNetwork();
        ASSERT_TRUE(list->waitProbeEnded(kWaitMs));
    }
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->numServers(); ++i) {
            const CServerListInfo e = list->infoByOrd(i);
            out.push_back(e.address().toStdString() + ":" + std::to_string(e.port()) + " type " +
                          std::to_string(int(e.type())) + (e.stored() ? " stored" : ""));
        }
        return out;
    }

    std::shared_ptr<CServerList> list;

private:
    std::mutex m_ssidMutex;
    std::string m_ssid;
};

using Entries = std::vector<std::string>;

} // namespace

TEST_F(NetnsServerList, ProbeAddsCamerasAndTakesAwayOnlyItsOwnEntries)
{
    PortListener nikon("192.168.1.1", CServerList::kPtpIpPort);
    CanonCamera canon("192.168.1.2");

    // No network at all: nothing is probed.
    join("");
    EXPECT_EQ(nikon.takeConnections(), 0);
    EXPECT_EQ(canon.connections(), 0);
    EXPECT_EQ(list->numServers(), 0);

    // A Nikon camera's own access point: its PTP/IP port answers, an unstored entry appears
    // and nothing connects to it.
    join("Nikon_WU2_0012345");
    EXPECT_EQ(nikon.takeConnections(), 1);
    EXPECT_EQ(entries(), (Entries{"192.168.1.1:15740 type 2"}));
    EXPECT_FALSE(list->infoByOrd(0).connecting());
    EXPECT_FALSE(list->infoByOrd(0).connected());
    // Found: the same network is not probed again.
    join("Nikon_WU2_0012345");
    EXPECT_EQ(nikon.takeConnections(), 0);

    // Another network: the probe's Nikon entry goes and the Canon camera is found.
    join("Studio");
    EXPECT_EQ(canon.connections(), 1);
    EXPECT_EQ(entries(), (Entries{"192.168.1.2:15740 type 1"}));

    // The user stores the Canon entry: it is the user's now and no probe takes it away.
    list->infoByOrd(0).setStored(true);
    join("Nikon_WU2_0012345");
    EXPECT_EQ(nikon.takeConnections(), 1);
    EXPECT_EQ(entries(), (Entries{"192.168.1.2:15740 type 1 stored", "192.168.1.1:15740 type 2"}));
    join("Cafe");
    EXPECT_EQ(entries(), (Entries{"192.168.1.2:15740 type 1 stored"}));

    // An entry the user made at the Nikon address stops the probe before it connects, and
    // a later probe elsewhere leaves that entry too, stored or not.
    ASSERT_EQ(list->addServer("mine", "192.168.1.1", 15740, stNikonWifi), 0);
    join("Nikon_WU_other");
    EXPECT_EQ(nikon.takeConnections(), 0);
    join("Home");
    EXPECT_EQ(entries(), (Entries{"192.168.1.2:15740 type 1 stored", "192.168.1.1:15740 type 2"}));
}

TEST_F(NetnsServerList, ProbeOfASilentCameraEndsInTime)
{
    CanonCamera canon("192.168.1.2");
    canon.setSilent(true);
    CServerList::setProbeAnswerLimitMs(300);
    const auto started = std::chrono::steady_clock::now();
    join("Studio");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(canon.connections(), 1);
    EXPECT_EQ(list->numServers(), 0);

    // A probe still waiting when the list goes away ends within its own limits.
    setSsid("Studio2");
    list->checkWiFiNetwork();
    const auto destroying = std::chrono::steady_clock::now();
    list.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::milliseconds(kWaitMs));
}

// ---------------------------------------------------------------------------------------
// Wi-Fi entries connecting through the PTP/IP transport. The cameras sit at 127.0.0.x
// addresses other than this computer's own, each with the PTP/IP port and, for a Canon
// camera, the description server.

namespace {

class NetnsWifiEntry : public NetnsServerList
{
protected:
    void SetUp() override
    {
        NetnsServerList::SetUp();
        if (IsSkipped()) {
            return;
        }
        transport = std::make_shared<CPtpIpTransport>();
        ASSERT_TRUE(transport->init());
        list->setTransportPtpIp(transport);
    }
    void TearDown() override
    {
        list.reset();
        if (transport) {
            transport->deinit();
        }
        NetnsServerList::TearDown();
    }
    CServerListInfo entry(const char* address, unsigned short port, ServerType type, const char* password = "")
    {
        CServerListInfo info;
        info.setAddress(address);
        info.setPort(port);
        info.setType(type);
        info.setPassword(password);
        EXPECT_EQ(list->addServer(info), 0);
        return info;
    }

    std::shared_ptr<CPtpIpTransport> transport;
    Dialogs dialogs;
};

std::vector<uint8_t> bytes(const CByteArray& a)
{
    const auto* p = static_cast<const uint8_t*>(a.getData());
    return p ? std::vector<uint8_t>(p, p + a.getSize()) : std::vector<uint8_t>();
}

} // namespace

TEST_F(NetnsWifiEntry, NikonEntryConnectsWithTheCurrentProfileGuidAndDisconnects)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start("127.0.0.2", CServerList::kPtpIpPort));
    const CByteArray guid("0123456789abcdef", 16);
    ASSERT_EQ(list->nikonProfilesList()->addGuid(guid), 0);

    CServerListInfo info = entry("127.0.0.2", 0, stNikonWifi);
    std::atomic<int> stateChanges{0};
    CSlot s = info.signal_connectStateChanged().connect([&](unsigned) { ++stateChanges; });
    ASSERT_EQ(info.connect(list, true), 0);
    EXPECT_TRUE(info.connected());
    EXPECT_EQ(info.connectedTo(), 2u);
    EXPECT_EQ(camera.initiatorGuid(), bytes(guid));
    const std::shared_ptr<CWftDevice> device = transport->wft()->deviceByAddress(CString("127.0.0.2"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->tag(), info.id());
    EXPECT_TRUE(dialogs.take().empty());

    ASSERT_EQ(info.disconnect(true), 0);
    EXPECT_FALSE(info.connected());
    EXPECT_EQ(info.connectedTo(), 0u);
    EXPECT_FALSE(device->started());
    EXPECT_GE(stateChanges.load(), 2);
}

// A camera entry that carries a port reaches the camera there, not on the standard port.
TEST_F(NetnsWifiEntry, NikonEntryReachesTheCameraOnTheEntrysPort)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start("127.0.0.2", 0));
    ASSERT_NE(camera.port(), CServerList::kPtpIpPort);
    PortListener standardPort("127.0.0.2", CServerList::kPtpIpPort);

    CServerListInfo info = entry("127.0.0.2", camera.port(), stNikonWifi);
    ASSERT_EQ(info.connect(list, true), 0);
    EXPECT_TRUE(info.connected());
    EXPECT_EQ(info.connectedTo(), 2u);
    const std::shared_ptr<CWftDevice> device = transport->wft()->deviceByAddress(CString("127.0.0.2"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->port(), camera.port());
    EXPECT_TRUE(device->started());
    EXPECT_EQ(standardPort.takeConnections(), 0);
    ASSERT_EQ(info.disconnect(true), 0);
    EXPECT_FALSE(info.connected());
}

TEST_F(NetnsWifiEntry, CanonEntryTakesTheCamerasGuidAndNameAndFollowsItsDevice)
{
    CanonCamera description("127.0.0.3");
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start("127.0.0.3", CServerList::kPtpIpPort));

    CServerListInfo info = entry("127.0.0.3", 0, stCanonWft);
    ASSERT_EQ(info.connect(list, true), 0);
    EXPECT_TRUE(info.connected());
    EXPECT_EQ(info.connectedTo(), 1u);
    EXPECT_EQ(info.canonWftInfo().friendlyName, CString("Studio Body"));
    const std::shared_ptr<CWftDevice> device = transport->wft()->deviceByAddress(CString("127.0.0.3"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), CString("Studio Body"));
    // The camera's target id: the first three groups byte-reversed.
    const std::vector<uint8_t> guid = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(bytes(info.canonWftInfo().guidBytes), guid);
    EXPECT_EQ(bytes(device->guid()), guid);
    EXPECT_EQ(camera.initiatorGuid(), guid);

    // The camera's device stops: the entry is no longer connected and says so.
    std::atomic<int> stateChanges{0};
    CSlot s = info.signal_connectStateChanged().connect([&](unsigned) { ++stateChanges; });
    device->stop();
    EXPECT_FALSE(info.connected());
    EXPECT_EQ(stateChanges.load(), 1);

    // A Nikon entry at this Canon camera is refused with a message and connects nothing.
    CServerListInfo nikonAtCanon;
    nikonAtCanon.setAddress("127.0.0.3");
    nikonAtCanon.setType(stNikonWifi);
    dialogs.take();
    ASSERT_EQ(nikonAtCanon.connect(list, true), 0);
    EXPECT_FALSE(nikonAtCanon.connected());
    EXPECT_EQ(dialogs.take(), (std::vector<std::string>{"CC_ErrorTryConnectCanonToNikonServer"}));
}

// A Canon entry as the Network cameras window saves it carries the port of the camera's
// description (49152); the camera's PTP/IP port is the standard one, where it is reached.
TEST_F(NetnsWifiEntry, CanonEntryOfTheWindowReachesTheCameraOnThePtpIpPort)
{
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Canon);
    ASSERT_TRUE(camera.start("127.0.0.6", CServerList::kPtpIpPort));
    ASSERT_TRUE(camera.serveCanonDescription());

    CServerListInfo info = entry("127.0.0.6", CWftDevice::kCanonDescriptionPort, stCanonWft);
    ASSERT_EQ(info.connect(list, true), 0);
    EXPECT_TRUE(info.connected());
    EXPECT_EQ(info.connectedTo(), 1u);
    EXPECT_EQ(info.canonWftInfo().friendlyName, CString("Canon EOS 60D"));
    const std::shared_ptr<CWftDevice> device = transport->wft()->deviceByAddress(CString("127.0.0.6"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->port(), CServerList::kPtpIpPort);
    EXPECT_TRUE(device->started());
    EXPECT_EQ(camera.connectionsAccepted(), 2u) << "the command and the event channel";
    ASSERT_EQ(info.disconnect(true), 0);
    EXPECT_FALSE(info.connected());
}

TEST_F(NetnsWifiEntry, AutoEntryTriesEachKindAndAMissingCameraFailsInTime)
{
    // Nothing at .4: a Canon entry shows the connection error and stays unconnected.
    CServerListInfo nothing = entry("127.0.0.4", 0, stCanonWft);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(nothing.connect(list, true), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kWaitMs));
    EXPECT_FALSE(nothing.connected());
    EXPECT_EQ(nothing.connectedTo(), 0u);
    EXPECT_EQ(dialogs.take().size(), 1u);

    // A Nikon camera at .2 is reached by a kind-0 entry after the Canon question fails.
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start("127.0.0.2", CServerList::kPtpIpPort));
    CServerListInfo nikon = entry("127.0.0.2", 0, stAuto);
    ASSERT_EQ(nikon.connect(list, true), 0);
    EXPECT_EQ(nikon.connectedTo(), 2u);
    ASSERT_EQ(nikon.disconnect(true), 0);
    EXPECT_EQ(nikon.connectedTo(), 0u);

    // Another instance at .5 on the default port, reached by a kind-0 entry of port 0
    // after both camera kinds failed; the entry's password goes with the connection.
    qrtest::Instance local{CString()};
    CServerList::setLocalServerProvider([&] { return &local.server; });
    qrtest::Instance remote{CString("right")};
    remote.server.stopListening();
    remote.server.setPort(4316);
    ASSERT_EQ(remote.server.startListening(), 0);
    CServerListInfo other = entry("127.0.0.5", 0, stAuto, "right");
    dialogs.take();
    ASSERT_EQ(other.connect(list, true), 0);
    EXPECT_TRUE(other.connected());
    EXPECT_EQ(other.connectedTo(), 3u);
    EXPECT_EQ(other.client().password(), CString("right"));
    ASSERT_EQ(other.disconnect(true), 0);
    EXPECT_FALSE(other.connected());
}

// A Nikon entry whose camera stalls or misbehaves in the middle of the handshake. When the
// list ends (the program quits) during the handshake, the entry's run is given up at once,
// with no message; when the handshake fails on its own, the user is told, and the next
// connection to the camera, well again, works.
TEST_F(NetnsWifiEntry, HandshakeThatStallsOrFailsEndsWithTheListAndLeavesNothingBehind)
{
    using Fault = PtpIpResponder::Fault;
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start("127.0.0.2", CServerList::kPtpIpPort));
    const std::string refused = CApplication::translate("CC_ErrorInitConnectionNikon").toStdString();
    struct Case
    {
        const char* name;
        Fault fault;
        // Whether the handshake waits (on the camera) rather than failing by itself; and the
        // connections the camera has taken once the program waits.
        bool stalls;
        size_t connections;
    };
    const Case cases[] = {
        {"silent on the init command", Fault::SilentInit, true, 1},
        {"silent on the event channel's init", Fault::SilentEventInit, true, 2},
        {"unknown packet type for the ack", Fault::InitUnknownType, true, 1},
        {"ack length of 4 GiB", Fault::InitHugeLength, false, 1},
        {"ack length below its header", Fault::InitShortLength, false, 1},
        {"closed on the init command", Fault::CloseAtInit, false, 1},
        {"closed on the event channel's init", Fault::CloseAtEventInit, false, 2},
    };
    // The failures that end by themselves first, each followed by a healthy connection.
    for (const Case& c : cases) {
        if (c.stalls) {
            continue;
        }
        SCOPED_TRACE(c.name);
        CServerListInfo info = entry("127.0.0.2", 0, stNikonWifi);
        camera.setFault(c.fault);
        ASSERT_EQ(info.connect(list, true), 0);
        EXPECT_FALSE(info.connected());
        EXPECT_EQ(dialogs.take(), std::vector<std::string>{refused});
        camera.setFault(Fault::None);
        ASSERT_EQ(info.connect(list, true), 0);
        EXPECT_TRUE(info.connected());
        EXPECT_TRUE(dialogs.take().empty());
        ASSERT_EQ(info.disconnect(true), 0);
        ASSERT_EQ(list->removeServerById(info.id()), 0);
    }
    // Then the stalls, each ended by the list's end while the program waits on the camera.
    for (const Case& c : cases) {
        if (!c.stalls) {
            continue;
        }
        SCOPED_TRACE(c.name);
        CServerListInfo info = entry("127.0.0.2", 0, stNikonWifi);
        camera.setFault(c.fault);
        const size_t before = camera.connectionsAccepted();
        ASSERT_EQ(info.connect(list, false), 0);
        ASSERT_TRUE(qrtest::tickWhilePeersProgress(
            [] {}, [&] { return camera.connectionsAccepted() >= before + c.connections; }, kWaitMs / 1000));
        list->endWork();
        // The run has ended with the list's end, long before the handshake's own limit.
        EXPECT_FALSE(info.connecting());
        EXPECT_FALSE(info.connected());
        EXPECT_TRUE(dialogs.take().empty());
        camera.setFault(Fault::None);
        ASSERT_EQ(info.connect(list, true), 0);
        EXPECT_TRUE(info.connected());
        ASSERT_EQ(info.disconnect(true), 0);
        ASSERT_EQ(list->removeServerById(info.id()), 0);
    }
}

// Runs the tests above in a network namespace with the cameras' addresses on loopback.
TEST(ServerListInNamespace, ProbesAndWifiEntries)
{
    if (qrtest::inNetworkNamespace()) {
        GTEST_SKIP();
    }
    const int status = qrtest::runInNetworkNamespaceWith(
        "NetnsServerList.*:NetnsWifiEntry.*",
        "ip addr add 192.168.1.1/24 dev lo && ip addr add 192.168.1.2/24 dev lo");
    if (status < 0) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    EXPECT_EQ(status, 0);
}
