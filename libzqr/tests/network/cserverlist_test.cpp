#include "network/cserverlist.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "io/cfile.h"
#include "io/cmemorydevice.h"
#include "network/cnikonprofileslist.h"
#include "support/ptplogcapture.h"

extern char** environ;

namespace {

std::vector<uint8_t> vec(const CByteArray& a)
{
    const uint8_t* p = static_cast<const uint8_t*>(a.getData());
    return p ? std::vector<uint8_t>(p, p + a.getSize()) : std::vector<uint8_t>();
}

// Name resolution from a table: no name service is asked.
class ServerListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CServerList::setResolver([this](const CString& address, unsigned short) {
            auto it = hosts.find(toStd(address));
            return it == hosts.end() ? CString() : CString(it->second);
        });
    }
    void TearDown() override { CServerList::setResolver(CServerList::Resolver()); }

    std::vector<uint8_t> saved(const CServerList& list)
    {
        CByteArray out;
        CMemoryDevice device(&out);
        device.open(CIODevice::WriteOnly);
        EXPECT_EQ(list.save(&device), 0);
        return vec(out);
    }

    int loadInto(CServerList& list, const std::vector<uint8_t>& data)
    {
        CByteArray in(data.data(), data.size());
        CMemoryDevice device(&in);
        device.open(CIODevice::ReadOnly);
        return list.load(&device);
    }

    std::map<std::string, std::string> hosts = {{"10.0.0.5", "10.0.0.5"},     {"cam.local", "10.0.0.5"},
                                                {"alias.local", "10.0.0.5"}, {"10.0.0.6", "10.0.0.6"},
                                                {"a", "10.0.0.1"},           {"b", "10.0.0.2"},
                                                {"c", "10.0.0.3"},           {"d", "10.0.0.4"},
                                                {"e", "10.0.0.9"}};
};

std::vector<uint8_t> utf8Bytes(const std::string& s)
{
    // Length (with the terminating zero) in 32 bits, the bytes, the zero.
    std::vector<uint8_t> out(4 + s.size() + 1, 0);
    out[0] = uint8_t(s.size() + 1);
    std::copy(s.begin(), s.end(), out.begin() + 4);
    return out;
}

std::vector<uint8_t> record(uint16_t version, const std::string& address, const std::string& name, uint16_t port,
                            uint32_t type, int stored = -1)
{
    std::vector<uint8_t> r = {uint8_t(version), uint8_t(version >> 8)};
    for (const auto& part : {utf8Bytes(address), utf8Bytes(name)}) {
        r.insert(r.end(), part.begin(), part.end());
    }
    r.insert(r.end(), {uint8_t(port), uint8_t(port >> 8), uint8_t(type), 0, 0, 0});
    if (stored >= 0) {
        r.push_back(uint8_t(stored));
    }
    return r;
}

std::vector<uint8_t> stream(uint16_t version, int32_t count, const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> s = {'Z', 'Q', 'S', 'L', uint8_t(version), uint8_t(version >> 8)};
    for (int i = 0; i < 4; ++i) {
        s.push_back(uint8_t(uint32_t(count) >> (8 * i)));
    }
    for (const auto& r : records) {
        s.insert(s.end(), r.begin(), r.end());
    }
    return s;
}

} // namespace

TEST_F(ServerListTest, DuplicatesAreFoundByResolvedAddress)
{
    CServerList list;
    EXPECT_EQ(list.addServer("camera", "cam.local", 0, stCanonWft), 0);
    EXPECT_EQ(list.addServer("same camera", "10.0.0.5", 15740, stNikonWifi), 0);
    EXPECT_EQ(list.numServers(), 1);
    EXPECT_EQ(list.addServer("", "", 1, stAuto), -4);
    EXPECT_EQ(list.addServer("unknown", "nowhere.invalid", 1, stAuto), 0);
    EXPECT_EQ(list.numServers(), 2);
    EXPECT_FALSE(list.existServer("nowhere.invalid", 1));

    // Remote instances: only the first entry at an address decides.
    EXPECT_EQ(list.addServer("r1", "10.0.0.6", 4316, stRemoteServer), 0);
    EXPECT_EQ(list.addServer("r2", "10.0.0.6", 4317, stRemoteServer), 0);
    EXPECT_EQ(list.addServer("r3", "10.0.0.6", 4317, stRemoteServer), 0);
    EXPECT_EQ(list.numServers(), 5);

    CServerListInfo probe;
    probe.setAddress("alias.local");
    probe.setPort(0);
    EXPECT_EQ(list.serverIdByInfo(probe), 1u);
    probe.setPort(7);
    EXPECT_EQ(list.serverIdByInfo(probe), 0xFFFFFFFFu);
}

TEST_F(ServerListTest, IdsHandlesAndSignals)
{
    CServerList list;
    std::vector<std::string> events;
    CSlotHolder slots;
    slots += list.signal_addedNewServer().connect([&](unsigned id) { events.push_back("add " + std::to_string(id)); });
    slots += list.signal_serverRemoved().connect([&](unsigned id) { events.push_back("remove " + std::to_string(id)); });
    slots += list.signal_serverChanged().connect([&](unsigned id) { events.push_back("change " + std::to_string(id)); });

    for (const char* host : {"a", "b", "c"}) {
        EXPECT_EQ(list.addServer(host, host, 1, stAuto), 0);
    }
    EXPECT_EQ(list.removeServerById(2), 0);
    EXPECT_EQ(list.removeServerById(2), -4);
    EXPECT_EQ(list.removeServerById(0xFFFFFFFFu), -4);
    CServerListInfo d;
    d.setAddress("d");
    EXPECT_EQ(list.addServer(d), 0);
    EXPECT_EQ(d.id(), 2u); // the caller's handle shares the entry
    EXPECT_EQ(list.addServer("e", "e", 1, stAuto), 0);
    EXPECT_EQ(list.serverInfoById(4).name(), CString("e"));
    EXPECT_EQ(events, (std::vector<std::string>{"add 1", "add 2", "add 3", "remove 2", "add 2", "add 4"}));

    // A lookup's handle is the entry itself.
    CServerListInfo found = list.serverInfoById(1);
    found.setStored(true);
    EXPECT_TRUE(list.infoByOrd(0).stored());
    unsigned named = 0;
    slots += found.signal_nameChanged().connect([&](unsigned id) { named = id; });
    found.setName(found.name());
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(list.setServerInfoById(1, found), 0);
    EXPECT_EQ(list.setServerInfoById(99, found), -4);
    EXPECT_EQ(events.back(), "change 1");

    EXPECT_FALSE(list.infoByOrd(-1).sharesEntryWith(list.infoByOrd(0)));
    EXPECT_EQ(list.infoByOrd(list.numServers()).id(), 0u);
    EXPECT_EQ(list.serverInfoById(77).id(), 0u);
}

TEST_F(ServerListTest, StreamRoundTripWithProfiles)
{
    CServerList list;
    const char* hosts3[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) {
        CServerListInfo info;
        info.setAddress(hosts3[i]);
        info.setName(CString("server ") + CString(hosts3[i]));
        info.setPort(uint16_t(4316 + i));
        info.setType(ServerType(i % 4));
        info.setPassword("secret");
        info.setStored(i % 2 == 0);
        ASSERT_EQ(list.addServer(info), 0);
    }
    list.nikonProfilesList()->addGuid(CByteArray("0123456789abcdef", 16));
    const std::vector<uint8_t> data = saved(list);
    ASSERT_GE(data.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 10),
              (std::vector<uint8_t>{'Z', 'Q', 'S', 'L', 2, 1, 3, 0, 0, 0}));
    // The password is never written.
    EXPECT_EQ(std::string(data.begin(), data.end()).find("secret"), std::string::npos);

    CServerList back;
    EXPECT_EQ(loadInto(back, data), 0);
    ASSERT_EQ(back.numServers(), 3);
    for (int i = 0; i < 3; ++i) {
        CServerListInfo e = back.infoByOrd(i);
        EXPECT_EQ(e.id(), unsigned(i + 1));
        EXPECT_EQ(toStd(e.address()), hosts3[i * 2]);
        EXPECT_EQ(e.port(), 4316 + i * 2);
        EXPECT_EQ(e.type(), ServerType((i * 2) % 4));
        EXPECT_TRUE(e.stored());
        EXPECT_TRUE(e.password().isEmpty());
    }
    EXPECT_EQ(back.nikonProfilesList()->numProfiles(), 1u);
    EXPECT_EQ(saved(back), data);
}

TEST_F(ServerListTest, DamagedAndOlderStreams)
{
    const auto v2 = record(0x0102, "a", "one", 1, 3, 0);
    const auto v1 = record(0x0101, "b", "two", 2, 1);
    std::vector<uint8_t> withProfiles = stream(0x0101, 1, {v1});
    const std::vector<uint8_t> nipl = {'N', 'I', 'P', 'L', 1, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    withProfiles.insert(withProfiles.end(), nipl.begin(), nipl.end());
    std::vector<uint8_t> cut = stream(0x0102, 2, {v2, v1});
    cut.erase(cut.end() - 3, cut.end());
    std::vector<uint8_t> hugeText = stream(0x0102, 1, {v2});
    hugeText[12] = 0xFF, hugeText[13] = 0xFF, hugeText[14] = 0xFF, hugeText[15] = 0x7F;

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        int result;
        int entries;
        int firstStored;
    };
    const Case cases[] = {
        {"wrong magic", {'Z', 'Q', 'S', 'X', 2, 1, 0, 0, 0, 0}, -6, 0, -1},
        {"empty", {}, -6, 0, -1},
        {"header cut", {'Z', 'Q', 'S', 'L', 2}, 0, 0, -1},
        {"old record is stored", stream(0x0102, 1, {v1}), 0, 1, 1},
        {"new record keeps its flag", stream(0x0102, 1, {v2}), 0, 1, 0},
        {"old list version skips profiles", withProfiles, 0, 1, 1},
        {"count of 2^31-1", stream(0x0102, 0x7FFFFFFF, {v2, v1}), 0, 2, 0},
        {"negative count", stream(0x0102, -5, {v2}), 0, 0, -1},
        {"second record cut", cut, 0, 1, 0},
        {"text count past the end", hugeText, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CServerList list;
        EXPECT_EQ(loadInto(list, c.data), c.result);
        EXPECT_EQ(list.numServers(), c.entries);
        EXPECT_EQ(list.nikonProfilesList()->numProfiles(), 0u);
        if (c.firstStored >= 0) {
            EXPECT_EQ(list.infoByOrd(0).stored(), c.firstStored == 1);
        }
    }
    CServerList list;
    EXPECT_EQ(list.load(CString()), -4);
    EXPECT_EQ(list.load(CString(::testing::TempDir() + "no-such-server-list.dat")), -7);
    EXPECT_EQ(list.save(nullptr), -4);
    EXPECT_EQ(list.load(static_cast<CIODevice*>(nullptr)), -4);
}

// The saved list is read back by another process of this program.
TEST_F(ServerListTest, AnotherProcessReadsTheSavedList)
{
    const char* childPath = std::getenv("QR_SERVERLIST_READBACK");
    if (childPath) {
        CServerList list;
        ASSERT_EQ(list.load(CString(childPath)), 0);
        ASSERT_EQ(list.numServers(), 2);
        EXPECT_EQ(toStd(list.infoByOrd(1).name()), "studio");
        EXPECT_EQ(list.infoByOrd(1).port(), 4317);
        EXPECT_EQ(list.nikonProfilesList()->numProfiles(), 1u);
        return;
    }
    // Named after this process: other runs of the tests on the machine write their own.
    const std::string path = ::testing::TempDir() + "serverlist_readback_" + std::to_string(::getpid()) + ".dat";
    {
        CServerList list;
        for (const char* host : {"a", "b"}) {
            CServerListInfo info;
            info.setAddress(host);
            info.setName(host[0] == 'a' ? "home" : "studio");
            info.setPort(host[0] == 'a' ? 4316 : 4317);
            info.setType(stRemoteServer);
            info.setStored(true);
            ASSERT_EQ(list.addServer(info), 0);
        }
        list.nikonProfilesList()->addGuid(CByteArray("0123456789abcdef", 16));
        CFile file{CString(path)};
        ASSERT_TRUE(file.open(CIODevice::WriteOnly));
        ASSERT_EQ(list.save(&file), 0);
    }
    const std::string env = "QR_SERVERLIST_READBACK=" + path;
    const std::string filter = "--gtest_filter=ServerListTest.AnotherProcessReadsTheSavedList";
    std::vector<char*> envp;
    envp.push_back(const_cast<char*>(env.c_str()));
    for (char** e = environ; *e; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------
// An entry connecting to another instance on loopback

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/loopback.h"
#include "support/nettree.h"

namespace {

class ServerEntryConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CServerList::setLocalServerProvider([this] { return &local.server; });
        list = std::make_shared<CServerList>();
    }
    void TearDown() override
    {
        list.reset();
        CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
        CServerListInfo::setConfirmationTimeLimitMs(15000);
    }

    CServerListInfo entry(unsigned short port, const char* password)
    {
        CServerListInfo info;
        info.setAddress("127.0.0.1");
        info.setPort(port);
        info.setType(stRemoteServer);
        info.setPassword(password);
        EXPECT_EQ(list->addServer(info), 0);
        return info;
    }

    qrtest::Instance local{CString()};
    std::shared_ptr<CServerList> list;
};

} // namespace

TEST_F(ServerEntryConnectionTest, RightWrongAndAbsentPeer)
{
    qrtest::Instance remote{CString("right")};
    CServerListInfo::setConfirmationTimeLimitMs(20000);
    struct Case
    {
        const char* what;
        unsigned short port;
        const char* password;
        bool connected;
        int refusals;
    };
    const Case cases[] = {
        {"right password", remote.port, "right", true, 0},
        {"wrong password", remote.port, "wrong", false, 1},
        {"peer gone", qrtest::unusedPort(), "right", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CServerListInfo info = entry(c.port, c.password);
        std::atomic<int> refusals{0}, connectingChanges{0};
        CSlotHolder slots;
        slots += info.signal_autorizationFailed().connect([&](unsigned) { ++refusals; });
        slots += info.signal_connectingStateChanged().connect([&](unsigned) { ++connectingChanges; });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(info.connect(list, true), 0);
        // Every way out ends the run well before its time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20000));
        EXPECT_FALSE(info.connecting());
        EXPECT_EQ(info.connected(), c.connected);
        EXPECT_EQ(info.connectedTo(), c.connected ? 3u : 0u);
        EXPECT_EQ(refusals.load(), c.refusals);
        EXPECT_EQ(connectingChanges.load(), 2);
        if (c.connected) {
            EXPECT_EQ(info.client().password(), CString("right"));
            EXPECT_EQ(info.disconnect(true), 0);
            EXPECT_FALSE(info.connected());
        }
        EXPECT_EQ(list->removeServerById(info.id()), 0);
    }
}

TEST_F(ServerEntryConnectionTest, SilentPeerEndsAtTheTimeLimitOrOnStop)
{
    // A listener whose connections the kernel accepts but nobody ever answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    CServerListInfo info = entry(ntohs(addr.sin_port), "right");

    // stop() ends a wait that would otherwise last long; a second run meanwhile is refused.
    CServerListInfo::setConfirmationTimeLimitMs(60000);
    EXPECT_EQ(info.connect(nullptr, false), -4);
    EXPECT_EQ(info.connect(list, false), 0);
    EXPECT_EQ(info.connect(list, false), -3);
    EXPECT_EQ(info.disconnect(false), -3);
    const auto started = std::chrono::steady_clock::now();
    info.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30000));
    EXPECT_FALSE(info.connected());

    // Without stop() the time limit ends it.
    CServerListInfo::setConfirmationTimeLimitMs(200);
    EXPECT_EQ(info.connect(list, true), 0);
    EXPECT_FALSE(info.connected());
    EXPECT_EQ(list->removeServerById(info.id()), 0);
    ::close(listener);
}

#include "wft/cwftdevice.h"

TEST_F(ServerListTest, WifiCamerasFoundAndLost)
{
    CServerList list;
    auto canon = std::make_shared<CWftDevice>();
    canon->setAddress("10.0.0.5");
    canon->setCanonDevice(true);
    canon->setName("EOS");
    auto nikon = std::make_shared<CWftDevice>();
    nikon->setAddress("10.0.0.6");
    list.addedPtpIpDevice(canon);
    list.addedPtpIpDevice(nikon);
    list.addedPtpIpDevice(canon);
    list.addedPtpIpDevice(nullptr);
    ASSERT_EQ(list.numServers(), 2);
    EXPECT_EQ(list.infoByOrd(0).type(), stCanonWft);
    EXPECT_EQ(toStd(list.infoByOrd(0).name()), "EOS");
    EXPECT_EQ(list.infoByOrd(1).type(), stNikonWifi);
    EXPECT_EQ(toStd(list.infoByOrd(1).name()), "Network camera");
    EXPECT_FALSE(list.infoByOrd(0).stored());

    // A stored entry stays; an unstored one goes on the next tick, not before.
    list.infoByOrd(1).setStored(true);
    list.removedPtpIpDevice(canon);
    list.removedPtpIpDevice(nikon);
    EXPECT_EQ(list.numServers(), 2);
    list.onUpdate(10);
    ASSERT_EQ(list.numServers(), 1);
    EXPECT_EQ(list.infoByOrd(0).address(), CString("10.0.0.6"));
}

#include "mdns/cservicemdns.h"
#include "serverfinder/cserverfinder.h"
#include "socket/csocketname.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"

// The list follows the cameras its transport's Wi-Fi manager finds and loses, and the
// instances the finder would announce.
TEST_F(ServerListTest, FollowsTheTransportAndTheFinder)
{
    auto transport = std::make_shared<CPtpIpTransport>();
    ASSERT_TRUE(transport->init());
    auto mdns = std::make_shared<CServiceMdns>();
    transport->wft()->setServiceMDNS(mdns);
    {
        CServerList list;
        list.setTransportPtpIp(transport);
        EXPECT_EQ(list.transportPtpIp(), transport);
        mdns->serviceDiscovered(CString("EOS"), CSocketName(CString("10.0.0.5"), 0));
        ASSERT_EQ(list.numServers(), 1);
        EXPECT_EQ(toStd(list.infoByOrd(0).name()), "EOS");
        EXPECT_FALSE(list.infoByOrd(0).stored());
        mdns->serviceRemoved(CSocketName(CString("10.0.0.5"), 0));
        EXPECT_EQ(list.numServers(), 1);
        list.onUpdate(10);
        EXPECT_EQ(list.numServers(), 0);

        tagServerInfo announced;
        announced.address = "10.0.0.6";
        announced.name = "attic";
        announced.port = 4317;
        list.foundNewServer(announced);
        ASSERT_EQ(list.numServers(), 1);
        EXPECT_EQ(list.infoByOrd(0).type(), stRemoteServer);
        list.serverStopped(announced);
        EXPECT_EQ(list.numServers(), 0);

        // The finder never runs here: stop() and find() refuse, endWork() ends discovery.
        EXPECT_FALSE(list.started());
        EXPECT_EQ(list.stop(), -3);
        EXPECT_EQ(list.find(), -3);
        EXPECT_EQ(list.endWork(), 0);
    }
    // A list gone away hears nothing more.
    mdns->serviceDiscovered(CString("EOS"), CSocketName(CString("10.0.0.7"), 0));
    transport->deinit();
}

// ---------------------------------------------------------------------------------------
// This instance's server settings in the ini file

#include <sys/stat.h>

#include "server/cserver.h"
#include "support/privateini.h"

namespace {

class LocalServerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CServerList::setLocalServerProvider([this] { return server.get(); });
    }
    void TearDown() override
    {
        CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
        server.reset();
    }
    // A restart: a fresh server given its settings by a fresh list.
    void restart()
    {
        server = std::make_unique<CServer>();
        CServerList list;
        EXPECT_EQ(list.beginWork(), 0);
    }

    qrtest::PrivateIniApp app;
    std::unique_ptr<CServer> server = std::make_unique<CServer>();
};

} // namespace

TEST_F(LocalServerSettingsTest, ClearPasswordBecomesAVerifierInAPrivateIni)
{
    app.writeIni("ServerName", "Studio");
    app.writeIni("ServerPassword", "Tr0ub4dor&3");
    app.writeIni("ServerPort", "4400");
    ASSERT_EQ(::chmod(app.iniPath().c_str(), 0644), 0);
    restart();
    EXPECT_EQ(server->name(), CString("Studio"));
    EXPECT_EQ(server->port(), 4400);
    EXPECT_EQ(server->type(), CString("QuorvanRemoteServer"));
    EXPECT_TRUE(server->checkPassword(CString("Tr0ub4dor&3")));
    EXPECT_FALSE(server->checkPassword(CString()));
    // The clear password is gone from the file, its verifier is there, and the file is the
    // user's alone.
    const std::string text = app.iniText();
    EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos) << text;
    EXPECT_NE(text.find("ServerPasswordVerifier=pbkdf2-sha256$"), std::string::npos) << text;
    EXPECT_EQ(app.iniMode(), 0600u);
    // The next start reads the verifier.
    restart();
    EXPECT_TRUE(server->checkPassword(CString("Tr0ub4dor&3")));
    EXPECT_FALSE(server->checkPassword(CString("Tr0ub4dor&4")));
}

TEST_F(LocalServerSettingsTest, ServerChangesAreSavedWithoutTheClearPassword)
{
    {
        CServerList list;
        ASSERT_EQ(list.beginWork(), 0);
        // No settings yet: the defaults, and no password, so no login passes.
        EXPECT_EQ(server->name(), CString("Remote Server"));
        EXPECT_EQ(server->port(), 4316);
        EXPECT_FALSE(server->hasPassword());
        EXPECT_FALSE(server->checkPassword(CString()));
        server->setName(CString("Attic"));
        server->setPort(4501);
        server->setPassword(CString("c0rrect-h0rse"));
    }
    EXPECT_EQ(app.iniText().find("c0rrect"), std::string::npos) << app.iniText();
    EXPECT_EQ(app.iniMode(), 0600u);
    restart();
    EXPECT_EQ(server->name(), CString("Attic"));
    EXPECT_EQ(server->port(), 4501);
    EXPECT_TRUE(server->checkPassword(CString("c0rrect-h0rse")));
    EXPECT_FALSE(server->checkPassword(CString()));

    // A damaged verifier lets nobody in, not even with an empty password.
    for (const char* damaged : {"pbkdf2-sha256$1$00$00", "garbage"}) {
        SCOPED_TRACE(damaged);
        app.writeIni("ServerPasswordVerifier", damaged);
        restart();
        EXPECT_FALSE(server->checkPassword(CString()));
        EXPECT_FALSE(server->checkPassword(CString("c0rrect-h0rse")));
    }
}
