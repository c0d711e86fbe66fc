// Finding Canon cameras from SSDP announcements: which announcements may name a camera,
// and how the device table follows them. The last group runs in a network namespace of
// its own, with real announcements sent by Python and real description servers.

#include "wft/cwftdiscovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cloggeros.h"
#include "core/logger.h"
#include "mdns/cservicemdns.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "ssdp/cservicessdp.h"
#include "support/childprocess.h"
#include "support/httpserver.h"
#include "support/lockedlog.h"
#include "support/netns.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "qrtestpaths.h"

namespace {

using qrtest::LockedLog;
using namespace std::chrono_literals;
// Bounds of waits for events: they only catch a hang, and a loaded machine may be slow.
constexpr auto kWait = 60s;

const char* const kCanonServer = "Camera OS/1.0 UPnP/1.0 Canon Device Discovery/1.0";

std::string notify(const std::string& nts, const std::string& usn, const std::string& location,
                   const std::string& server)
{
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location
           + "\r\nNT: upnp:rootdevice\r\nNTS: " + nts + "\r\nSERVER: " + server + "\r\nUSN: " + usn + "\r\n\r\n";
}

// What the camera manager announced, by address.
class Recorder
{
public:
    explicit Recorder(CWft& wft)
    {
        using Fn = std::function<void(std::shared_ptr<CWftDevice>)>;
        m_added = wft.signal_deviceAdded().connect(Fn([this](std::shared_ptr<CWftDevice> d) { note(m_addedList, d); }));
        m_removed
            = wft.signal_deviceRemoved().connect(Fn([this](std::shared_ptr<CWftDevice> d) { note(m_removedList, d); }));
    }
    bool waitAdded(const std::string& address, size_t times = 1) { return waitIn(m_addedList, address, times); }
    bool waitRemoved(const std::string& address, size_t times = 1) { return waitIn(m_removedList, address, times); }
    size_t added(const std::string& address) { return countIn(m_addedList, address); }
    size_t removed(const std::string& address) { return countIn(m_removedList, address); }
    std::shared_ptr<CWftDevice> lastAdded(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<CWftDevice> last;
        for (const auto& d : m_addedList) {
            if (d->address().toStdString() == address) {
                last = d;
            }
        }
        return last;
    }

private:
    using List = std::vector<std::shared_ptr<CWftDevice>>;
    void note(List& list, const std::shared_ptr<CWftDevice>& d)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        list.push_back(d);
        m_changed.notify_all();
    }
    size_t countLocked(const List& list, const std::string& address) const
    {
        size_t n = 0;
        for (const auto& d : list) {
            n += d->address().toStdString() == address ? 1 : 0;
        }
        return n;
    }
    size_t countIn(const List& list, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(list, address);
    }
    bool waitIn(const List& list, const std::string& address, size_t times)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return countLocked(list, address) >= times; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    List m_addedList;
    List m_removedList;
    CSlot m_added;
    CSlot m_removed;
};

TEST(WftDiscovery, AnnouncementNamesCameraOnlyFromItsOwnSenderOnALocalNetwork)
{
    const std::vector<WftLocalNetwork> networks = { { 0xC0A80102u, 0xFFFFFF00u } }; // 192.168.1.2/24
    struct Case
    {
        const char* sender;
        const char* location;
        bool ok;
        const char* why;
    };
    const Case cases[] = {
        { "192.168.1.20", "http://192.168.1.20:49152/upnp/CameraDevDesc.xml", true, "" },
        { "169.254.7.9", "http://169.254.7.9:49152/upnp/CameraDevDesc.xml", true, "" },
        { "192.168.1.20", "http://192.168.1.21:49152/upnp/CameraDevDesc.xml", false, "is not the sender" },
        { "192.168.1.20", "http://camera.example:49152/d.xml", false, "is not the sender" },
        { "192.168.1.20", "http://[fe80::1]:49152/d.xml", false, "is not the sender" },
        { "10.1.2.3", "http://10.1.2.3:49152/upnp/CameraDevDesc.xml", false, "not on a local network" },
        { "", "http://192.168.1.20:49152/d.xml", false, "sender unknown" },
    };
    for (const Case& c : cases) {
        SSDP_PACKET packet;
        packet.location = CString(c.location);
        packet.sender = CString(c.sender);
        parseSsdpLocation(packet);
        CString address;
        CString why;
        EXPECT_EQ(wftCameraAddress(packet, networks, address, why), c.ok) << c.location;
        if (c.ok) {
            EXPECT_EQ(address, CString(c.sender));
        } else {
            EXPECT_NE(why.toStdString().find(c.why), std::string::npos) << why.toStdString();
        }
    }
    SSDP_PACKET p;
    for (const char* server : { "Canon Camera", "Camera OS Canon", "Canon Printer", "Camera", "" }) {
        p.server = CString(server);
        EXPECT_EQ(wftIsCanonCameraAnnouncement(p), std::string(server).find("Camera") != std::string::npos
                                                       && std::string(server).find("Canon") != std::string::npos)
            << server;
    }
}

// Datagrams to a listener on a free port of 127.0.0.1, from 127.0.0.1, as a camera on the
// loopback network would send them; the description is answered by a scripted check.
class LoopbackDiscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ssdp = std::make_shared<CServiceSSDP>(0);
        ASSERT_EQ(ssdp->start(), 0);
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(ssdp->port());
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        wft = std::make_shared<CWft>();
        recorder = std::make_unique<Recorder>(*wft);
        wft->setCanonCheck([this](const CString& address, CWftDevice::CanonCameraInfo& info, int) {
            std::lock_guard<std::mutex> lock(m_checkMutex);
            ++checks;
            if (!describe) {
                return false;
            }
            const uint8_t guid[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
            info.guidBytes = CByteArray(guid, sizeof(guid));
            info.friendlyName = CString("Body at ") + address;
            info.serviceKind = 2;
            return true;
        });
        wft->setServiceSSDP(ssdp);
    }
    void TearDown() override
    {
        wft->setServiceSSDP(nullptr);
        recorder.reset();
        wft.reset();
        ::close(m_fd);
    }
    void send(const std::string& nts, const std::string& usn, const std::string& server,
              const std::string& location = "http://127.0.0.1:49152/upnp/CameraDevDesc.xml")
    {
        const std::string d = notify(nts, usn, location, server);
        ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to));
    }
    // An alive announcement of a camera at `host`, sent from that loopback address.
    bool sendFrom(const std::string& host, const std::string& usn)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        const bool bound = fd >= 0 && ::inet_pton(AF_INET, host.c_str(), &from.sin_addr) == 1
                           && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
        const std::string d
            = notify("ssdp:alive", usn, "http://" + host + ":49152/upnp/CameraDevDesc.xml", kCanonServer);
        const bool sent = bound
                          && ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to))
                                 == ssize_t(d.size());
        if (fd >= 0) {
            ::close(fd);
        }
        return sent;
    }
    // A forged announcement whose refusal is logged by the next pass: once its line is
    // there, every datagram sent before it has been through a pass.
    bool passDone(LockedLog& log)
    {
        const std::string usn = "uuid:sync-" + std::to_string(++m_sync);
        send("ssdp:alive", usn, kCanonServer, "http://10.255.0." + std::to_string(m_sync) + ":49152/d.xml");
        return log.waitFor("\"10.255.0." + std::to_string(m_sync) + "\"");
    }
    int checkCount()
    {
        std::lock_guard<std::mutex> lock(m_checkMutex);
        return checks;
    }

    std::shared_ptr<CServiceSSDP> ssdp;
    std::shared_ptr<CWft> wft;
    std::unique_ptr<Recorder> recorder;
    std::mutex m_checkMutex;
    int checks = 0;
    bool describe = true;

private:
    int m_fd = -1;
    sockaddr_in m_to {};
    int m_sync = 0;
};

TEST_F(LoopbackDiscovery, TableFollowsCanonCameraAnnouncements)
{
    LockedLog log;
    EXPECT_EQ(wft->serviceSSDP(), ssdp);
    // Neither a printer of the same maker nor another maker's camera is looked at.
    send("ssdp:alive", "uuid:printer", "Linux UPnP/1.0 Canon Printer/1.0");
    send("ssdp:alive", "uuid:other", "Linux UPnP/1.0 Camera/1.0");
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1"));
    std::shared_ptr<CWftDevice> first = wft->deviceByAddress(CString("127.0.0.1"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isCanonDevice());
    EXPECT_EQ(first->guid().getSize(), 16u);
    EXPECT_EQ(first->name(), CString("Body at 127.0.0.1"));
    EXPECT_EQ(first->canonInfo().serviceKind, 2);
    EXPECT_EQ(checkCount(), 1);

    // A second name of the same camera adds nothing; while one name remains, it stays.
    send("ssdp:alive", "uuid:cam-a-second", kCanonServer);
    send("ssdp:byebye", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(recorder->added("127.0.0.1"), 1u);
    EXPECT_EQ(recorder->removed("127.0.0.1"), 0u);
    EXPECT_EQ(checkCount(), 1);

    // The last name leaves: the device is stopped and removed.
    int stopped = 0;
    CSlot s = wft->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
    send("ssdp:byebye", "uuid:cam-a-second", kCanonServer);
    ASSERT_TRUE(recorder->waitRemoved("127.0.0.1"));
    // Subscribers hear of the removal before the entry goes; the next pass sees it gone.
    ASSERT_TRUE(passDone(log));
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("127.0.0.1")));
    EXPECT_GE(stopped, 1);

    // Back again: a new device.
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1", 2));
    EXPECT_NE(wft->deviceByAddress(CString("127.0.0.1")), first);

    // Forged announcements were logged once each.
    EXPECT_EQ(log.count("\"10.255.0.1\""), 1u);
}

TEST_F(LoopbackDiscovery, DevicesTheUserEnteredStay)
{
    LockedLog log;
    std::shared_ptr<CWftDevice> nikon = wft->createFakeDevice(CString("192.168.1.50"), false);
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1"));
    // The user enters the announced address too: it is now the user's.
    wft->createFakeDevice(CString("127.0.0.1"), true);
    send("ssdp:byebye", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(wft->deviceByAddress(CString("192.168.1.50")), nikon);
    EXPECT_TRUE(wft->existDeviceWithAddress(CString("127.0.0.1")));
    EXPECT_EQ(recorder->removed("127.0.0.1"), 0u);
    EXPECT_EQ(recorder->removed("192.168.1.50"), 0u);
}

TEST_F(LoopbackDiscovery, CameraWhoseDescriptionFailsGetsNoDeviceUntilItReturns)
{
    LockedLog log;
    {
        std::lock_guard<std::mutex> lock(m_checkMutex);
        describe = false;
    }
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(log.waitFor("no device for 127.0.0.1"));
    ASSERT_TRUE(passDone(log));
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("127.0.0.1")));
    // Further passes do not ask again while the same announcement lasts.
    EXPECT_EQ(checkCount(), 1);
    {
        std::lock_guard<std::mutex> lock(m_checkMutex);
        describe = true;
    }
    send("ssdp:byebye", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(passDone(log));
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1"));
    EXPECT_EQ(checkCount(), 2);
}

// A description check that answers at once for 127.0.0.1 and holds every other address
// until released, then reports a time-out; it counts the checks per address and keeps the
// time limits they were given.
class HeldChecks
{
public:
    explicit HeldChecks(CWft& wft) : m_wft(wft)
    {
        wft.setCanonCheck([this](const CString& address, CWftDevice::CanonCameraInfo& info, int timeoutMs) {
            const std::string host = address.toStdString();
            if (host == "127.0.0.1") {
                info.friendlyName = CString("Body");
                return true;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_started[host];
            m_limits[host].push_back(timeoutMs);
            ++m_running;
            m_maxRunning = std::max(m_maxRunning, m_running);
            m_maxPerHost = std::max(m_maxPerHost, ++m_runningPerHost[host]);
            m_changed.notify_all();
            m_changed.wait_for(lock, kWait, [&] { return m_released || m_releasedHosts.count(host) > 0; });
            --m_running;
            --m_runningPerHost[host];
            m_changed.notify_all();
            info.timedOut = true;
            return false;
        });
    }
    // The checks still held end, and discovery with them, before the scripted check goes,
    // also when a test leaves early.
    ~HeldChecks()
    {
        release();
        m_wft.setServiceSSDP(nullptr);
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Lets the checks of one host end (now and later ones at once).
    void release(const std::string& host)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releasedHosts.insert(host);
        m_changed.notify_all();
    }
    bool waitRunning(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_running == n; });
    }
    bool waitStarted(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return total() == n; });
    }
    size_t started(const std::string& host)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started[host];
    }
    size_t startedTotal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return total();
    }
    std::vector<int> limits(const std::string& host)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_limits[host];
    }
    size_t maxRunning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxRunning;
    }
    size_t maxPerHost()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxPerHost;
    }

private:
    size_t total() const
    {
        size_t n = 0;
        for (const auto& entry : m_started) {
            n += entry.second;
        }
        return n;
    }
    CWft& m_wft;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, size_t> m_started;
    std::map<std::string, std::vector<int>> m_limits;
    std::map<std::string, size_t> m_runningPerHost;
    std::set<std::string> m_releasedHosts;
    size_t m_running = 0;
    size_t m_maxRunning = 0;
    size_t m_maxPerHost = 0;
    bool m_released = false;
};

TEST_F(LoopbackDiscovery, SilentHostHoldsUpOnlyItsOwnCheck)
{
    LockedLog log;
    HeldChecks checks(*wft);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sendFrom("127.0.0.2", "uuid:silent-" + std::to_string(i)));
    }
    ASSERT_TRUE(checks.waitRunning(1));
    send("ssdp:alive", "uuid:cam-a", kCanonServer);
    // The camera is found while the silent host's check still waits.
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1"));
    EXPECT_EQ(checks.started("127.0.0.2"), 1u);

    checks.release();
    // The first check waited briefly; the second, with the whole time limit, follows it.
    ASSERT_TRUE(checks.waitStarted(2));
    ASSERT_TRUE(checks.waitRunning(0));
    // An address that timed out with the whole limit is not asked again for a while,
    // whatever it announces.
    ASSERT_TRUE(sendFrom("127.0.0.2", "uuid:silent-new"));
    ASSERT_TRUE(passDone(log));
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(checks.limits("127.0.0.2"),
              (std::vector<int> { CWft::kFirstCheckTimeoutMs, CWftDevice::kCanonDescriptionTimeoutMs }));
    EXPECT_EQ(checks.maxPerHost(), 1u);
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("127.0.0.2")));
}

TEST_F(LoopbackDiscovery, AddressWhoseCheckTimedOutIsAskedAgainAfterItsPause)
{
    // A camera still busy joining the network misses the short first wait and the whole
    // time limit after it, then answers: once its pause is over it enters the table
    // although it announced nothing new.
    LockedLog log;
    wft->setTimedOutCheckPause(200);
    std::mutex mutex;
    std::vector<int> limits;
    wft->setCanonCheck([&](const CString&, CWftDevice::CanonCameraInfo& info, int timeoutMs) {
        std::lock_guard<std::mutex> lock(mutex);
        limits.push_back(timeoutMs);
        if (limits.size() <= 2) {
            info.timedOut = true;
            return false;
        }
        info.friendlyName = CString("Slow body");
        return true;
    });
    ASSERT_TRUE(sendFrom("127.0.0.2", "uuid:slow"));
    ASSERT_TRUE(log.waitFor("no device for 127.0.0.2"));
    ASSERT_TRUE(recorder->waitAdded("127.0.0.2")) << log.text();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(limits, (std::vector<int> { CWft::kFirstCheckTimeoutMs, CWftDevice::kCanonDescriptionTimeoutMs,
                                          CWftDevice::kCanonDescriptionTimeoutMs }));
}

// With nothing due the discovery thread waits without a time-out; with an address that
// waits out a long pause, until that pause is over. A stop must end either wait. The limit
// is generous and only catches a thread that went on sleeping: a datagram then wakes it, so
// that the test ends.
TEST_F(LoopbackDiscovery, StopEndsAWaitWithNothingDue)
{
    constexpr auto kHangLimit = std::chrono::seconds(30);
    LockedLog log;
    wft->setTimedOutCheckPause(3600 * 1000);
    wft->setCanonCheck([](const CString&, CWftDevice::CanonCameraInfo& info, int) {
        info.timedOut = true;
        return false;
    });
    for (const bool paused : { false, true }) {
        SCOPED_TRACE(paused ? "an address paused for an hour" : "nothing heard");
        if (paused) {
            wft->setServiceSSDP(ssdp);
            // The first check is short and is followed by one with the whole time limit; the
            // pause starts once that one has timed out too.
            ASSERT_TRUE(sendFrom("127.0.0.2", "uuid:slow"));
            const auto limit = std::chrono::steady_clock::now() + kHangLimit;
            while (log.count("no device for 127.0.0.2") < 2 && std::chrono::steady_clock::now() < limit) {
                ASSERT_TRUE(passDone(log));
            }
            ASSERT_EQ(log.count("no device for 127.0.0.2"), 2u) << log.text();
        }
        ASSERT_TRUE(passDone(log));
        auto stopped = std::async(std::launch::async, [this] { wft->setServiceSSDP(nullptr); });
        if (stopped.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the discovery thread did not end its wait";
            send("ssdp:alive", "uuid:nudge", kCanonServer);
        }
        stopped.get();
    }
}

TEST_F(LoopbackDiscovery, ChecksRunTogetherUpToTheBound)
{
    LockedLog log;
    HeldChecks checks(*wft);
    const size_t hosts = CWft::kMaxDescriptionChecks + 2;
    for (size_t i = 0; i < hosts; ++i) {
        // Each host in a neighbourhood of its own: only the overall bound holds them back.
        const std::string host = "127.0." + std::to_string(10 + i) + ".2";
        ASSERT_TRUE(sendFrom(host, "uuid:silent-a-" + host));
        ASSERT_TRUE(sendFrom(host, "uuid:silent-b-" + host));
    }
    ASSERT_TRUE(checks.waitRunning(CWft::kMaxDescriptionChecks));
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(checks.startedTotal(), CWft::kMaxDescriptionChecks);
    // Once they end, the hosts still waiting get their turn, each once with the short first
    // wait and once more with the whole time limit.
    checks.release();
    ASSERT_TRUE(checks.waitStarted(2 * hosts));
    ASSERT_TRUE(checks.waitRunning(0));
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(checks.startedTotal(), 2 * hosts);
    EXPECT_EQ(checks.maxRunning(), CWft::kMaxDescriptionChecks);
    EXPECT_EQ(checks.maxPerHost(), 1u);
}

// Many hosts that announce a camera and never answer its description, from two
// neighbourhoods, with names that sort before the camera's: they take only their
// neighbourhoods' share of the checks, and a camera elsewhere is found while every one of
// their checks still waits.
TEST_F(LoopbackDiscovery, SilentHostsOfOneNeighbourhoodDoNotKeepACameraOut)
{
    LockedLog log;
    HeldChecks checks(*wft);
    for (int i = 0; i < 64; ++i) {
        const std::string host = "127.0." + std::to_string(1 + i / 32) + "." + std::to_string(1 + i % 32);
        ASSERT_TRUE(sendFrom(host, "uuid:0-silent-" + std::to_string(100 + i)));
    }
    ASSERT_TRUE(checks.waitRunning(2 * CWft::kMaxChecksPerNeighbourhood));
    ASSERT_TRUE(passDone(log));
    EXPECT_EQ(checks.startedTotal(), 2 * CWft::kMaxChecksPerNeighbourhood);
    send("ssdp:alive", "uuid:z-camera", kCanonServer);
    ASSERT_TRUE(recorder->waitAdded("127.0.0.1")) << log.text();
    EXPECT_EQ(checks.maxRunning(), 2 * CWft::kMaxChecksPerNeighbourhood);
    EXPECT_EQ(checks.maxPerHost(), 1u);
}

// Within one neighbourhood: addresses heard for the first time are checked before those
// whose check timed out already, and in the order they were first heard, whatever their
// names.
TEST_F(LoopbackDiscovery, NewAddressesGoFirstInTheOrderTheyCame)
{
    LockedLog log;
    HeldChecks checks(*wft);
    // Their pause is over at once: only the order keeps them behind the new ones.
    wft->setTimedOutCheckPause(0);
    const size_t places = CWft::kMaxChecksPerNeighbourhood;
    std::vector<std::string> early;
    for (size_t i = 0; i < places; ++i) {
        early.push_back("127.0.0." + std::to_string(2 + i));
        ASSERT_TRUE(sendFrom(early.back(), "uuid:a-early-" + std::to_string(i)));
    }
    ASSERT_TRUE(checks.waitRunning(places));
    // Later hosts, one pass apart, with names that sort the other way round.
    std::vector<std::string> later;
    for (size_t i = 0; i <= places; ++i) {
        later.push_back("127.0.0." + std::to_string(20 + i));
        ASSERT_TRUE(sendFrom(later.back(), "uuid:z-later-" + std::to_string(9 - i)));
        ASSERT_TRUE(passDone(log));
    }
    EXPECT_EQ(checks.startedTotal(), places);
    // The early checks time out; their places go to the first later hosts.
    for (const std::string& host : early) {
        checks.release(host);
    }
    ASSERT_TRUE(checks.waitStarted(2 * places)) << log.text();
    ASSERT_TRUE(checks.waitRunning(places));
    ASSERT_TRUE(passDone(log));
    for (size_t i = 0; i < places; ++i) {
        EXPECT_EQ(checks.started(later[i]), 1u) << later[i];
        EXPECT_EQ(checks.started(early[i]), 1u) << early[i];
    }
    EXPECT_EQ(checks.started(later[places]), 0u);
    EXPECT_EQ(checks.startedTotal(), 2 * places);
}

// Sixty-four hosts of the camera's own neighbourhood announce a camera before it and take
// the connection for its description without ever answering; then the camera announces
// itself and answers. The silent hosts each hold a place only for the short first wait, and
// the camera, heard for the first time, is read before any of them has been waited for with
// the whole time limit.
TEST_F(LoopbackDiscovery, SilentDescriptionServersOfTheCamerasOwnNeighbourhoodHoldItBackBriefly)
{
    LockedLog log;
    std::string description;
    {
        std::ifstream in(testpaths::sourceDir() + "/libzqr/tests/data/wft/CameraDevDesc.xml");
        std::stringstream text;
        text << in.rdbuf();
        description = text.str();
    }
    ASSERT_FALSE(description.empty());
    const std::string camera = "127.0.109.66";
    qrtest::ScriptedHttpServer server(
        [&](int, const std::string&) {
            qrtest::ScriptedHttpServer::Reply reply;
            reply.parts = { "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                            + std::to_string(description.size()) + "\r\n\r\n" + description };
            reply.closeAfter = true;
            return reply;
        },
        camera.c_str(), 0);
    ASSERT_NE(server.port(), 0);
    const unsigned short port = server.port();
    // How many checks had waited out the whole time limit when the camera's check began.
    std::mutex mutex;
    size_t wholeLimitWaits = 0;
    size_t wholeLimitWaitsBeforeCamera = 0;
    bool cameraAsked = false;
    // Discovery, and the checks that use what is above, end before it goes, also when an
    // assertion leaves early.
    struct StopDiscovery
    {
        CWft& wft;
        ~StopDiscovery() { wft.setServiceSSDP(nullptr); }
    } stopDiscovery { *wft };
    wft->setCanonCheck([&](const CString& address, CWftDevice::CanonCameraInfo& info, int timeoutMs) {
        if (address.toStdString() == camera) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!cameraAsked) {
                cameraAsked = true;
                wholeLimitWaitsBeforeCamera = wholeLimitWaits;
            }
        }
        const bool ok = CWftDevice::canonCanConnectWithAddress(address, info, timeoutMs, port);
        if (info.timedOut && timeoutMs == CWftDevice::kCanonDescriptionTimeoutMs) {
            std::lock_guard<std::mutex> lock(mutex);
            ++wholeLimitWaits;
        }
        return ok;
    });
    // Each silent host listens and never accepts: the connection is made, the request sent,
    // and nothing comes back. They go before discovery stops, which ends the checks that
    // still wait on them at once.
    constexpr int kSilent = 64;
    std::vector<std::unique_ptr<CSocket>> silent;
    for (int i = 0; i < kSilent; ++i) {
        const std::string host = "127.0.109." + std::to_string(2 + i);
        silent.push_back(std::make_unique<CSocket>());
        ASSERT_EQ(silent.back()->createTcp(), 0);
        ASSERT_EQ(silent.back()->bind(CSocketName(CString(host), port), true), 0) << host;
        ASSERT_EQ(silent.back()->listen(4), 0) << host;
    }
    for (int i = 0; i < kSilent; ++i) {
        const std::string host = "127.0.109." + std::to_string(2 + i);
        ASSERT_TRUE(sendFrom(host, "uuid:0-silent-" + std::to_string(100 + i)));
    }
    ASSERT_TRUE(passDone(log));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendFrom(camera, "uuid:z-camera"));
    ASSERT_TRUE(recorder->waitAdded(camera)) << log.text();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "camera in the list after " << seconds << " s behind " << kSilent
              << " silent hosts of its own neighbourhood\n";
    EXPECT_EQ(wft->deviceByAddress(CString(camera))->name(), CString("Studio Body"));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(cameraAsked);
    EXPECT_EQ(wholeLimitWaitsBeforeCamera, 0u) << "silent hosts were waited for with the whole time limit first";
    EXPECT_GE(log.count("no answer within " + std::to_string(CWft::kFirstCheckTimeoutMs) + " ms"), 1u);
}

TEST(WftDiscoveryServices, ListenerIsHeldWeaklyAndMdnsDevicesFollowTheBrowser)
{
    auto wft = std::make_shared<CWft>();
    {
        auto ssdp = std::make_shared<CServiceSSDP>(0);
        wft->setServiceSSDP(ssdp);
        EXPECT_EQ(wft->serviceSSDP(), ssdp);
        wft->setServiceSSDP(nullptr);
        EXPECT_EQ(wft->serviceSSDP(), nullptr);
        wft->setServiceSSDP(ssdp);
    }
    // The thread had not taken the listener yet or let it go: the manager keeps no owner.
    wft->setServiceSSDP(nullptr);
    EXPECT_EQ(wft->serviceSSDP(), nullptr);

    Recorder recorder(*wft);
    auto mdns = std::make_shared<CServiceMdns>();
    wft->setServiceMDNS(mdns);
    EXPECT_EQ(wft->serviceMdns(), mdns);
    std::shared_ptr<CWftDevice> user = wft->createFakeDevice(CString("10.0.0.7"), false);
    mdns->serviceDiscovered(CString("EOS"), CSocketName(CString("10.0.0.8"), 0));
    mdns->serviceDiscovered(CString("EOS"), CSocketName(CString("10.0.0.8"), 0));
    EXPECT_EQ(recorder.added("10.0.0.8"), 1u);
    EXPECT_EQ(wft->deviceByAddress(CString("10.0.0.8"))->name(), CString("EOS"));
    mdns->serviceRemoved(CSocketName(CString("10.0.0.8"), 0));
    mdns->serviceRemoved(CSocketName(CString("10.0.0.7"), 0));
    EXPECT_EQ(recorder.removed("10.0.0.8"), 1u);
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("10.0.0.8")));
    EXPECT_EQ(wft->deviceByAddress(CString("10.0.0.7")), user);
    wft->setServiceMDNS(nullptr);
    mdns->serviceDiscovered(CString("EOS"), CSocketName(CString("10.0.0.9"), 0));
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("10.0.0.9")));
}

// ---- In a network namespace: Python announcements, Python description servers. ----

const char* const kNet = "192.168.77.";

std::string ip(int host)
{
    return kNet + std::to_string(host);
}

// A helper program that has not ended by then hangs: it is killed and the step fails.
constexpr auto kChildLimit = 30s;

int runAndWait(const std::vector<std::string>& args)
{
    const qrtest::ChildExit exit = qrtest::waitChild(qrtest::spawnChild(args), kChildLimit);
    return exit.timedOut ? -1 : exit.status;
}

// True once something accepts TCP connections on address:port.
bool waitListening(const std::string& address, unsigned short port)
{
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
        CSocket s;
        if (s.createTcp() == 0 && s.connect(CSocketName(CString(address), port), 1000) == 0) {
            s.disconnectAbortive();
            return true;
        }
        s.disconnectAbortive();
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Sends one NOTIFY to the SSDP group from source, as a camera's own stack would.
const char* const kSender = R"(
import socket, sys
src, path = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
s.sendto(open(path, 'rb').read(), ('239.255.255.250', 1900))
)";

class Announcer
{
public:
    explicit Announcer(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    bool send(int from, const std::string& nts, const std::string& usn, int locationHost, const std::string& server)
    {
        const std::filesystem::path file = m_dir / ("notify" + std::to_string(++m_count));
        std::ofstream(file) << notify(nts, usn, "http://" + ip(locationHost) + ":49152/upnp/CameraDevDesc.xml", server);
        return runAndWait({ "python3", "-c", kSender, ip(from), file.string() }) == 0;
    }

private:
    std::filesystem::path m_dir;
    int m_count = 0;
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// .10 a transmitter body, .11 a phone-service body taking any host, .12 a printer, .13 a
// camera with a broken description, .15 a host that a forged announcement names: each
// host's description.
std::map<int, std::string> descriptionsOfTheHosts(const std::string& fixture)
{
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    return {
        { 10, fixture },
        { 11, replaced(replaced(fixture, "ICPO-WFTEOSSystemService:1", "ICPO-SmartPhoneEOSSystemService:1"),
                       "uuid:01234567-89AB-CDEF-0123-456789ABCDEF", "uuid:00000000-0000-0000-0001-FFFFFFFFFFFF") },
        { 12, fixture },
        { 13, replaced(fixture, "</device>", "</devic>") },
        { 15, fixture },
    };
}

// A description server on port 49152 of each host, each logging its requests to
// http<host>.log. The servers end with the test, also when an assertion leaves it early:
// they would otherwise outlive it inside the namespace.
struct DescriptionServers
{
    std::vector<pid_t> pids;
    void start(const std::filesystem::path& dir, const std::map<int, std::string>& descriptions)
    {
        for (const auto& [host, text] : descriptions) {
            const std::filesystem::path root = dir / ("www" + std::to_string(host));
            std::filesystem::create_directories(root / "upnp");
            std::ofstream(root / "upnp" / "CameraDevDesc.xml") << text;
            const pid_t pid = qrtest::spawnChild({ "python3", "-m", "http.server", "49152", "--bind", ip(host),
                                                   "--directory", root.string() },
                                                 (dir / ("http" + std::to_string(host) + ".log")).string());
            ASSERT_GT(pid, 0) << "no process for the server of " << host;
            pids.push_back(pid);
        }
        for (const auto& entry : descriptions) {
            ASSERT_TRUE(waitListening(ip(entry.first), 49152)) << entry.first;
        }
    }
    void stop()
    {
        for (pid_t pid : pids) {
            EXPECT_FALSE(qrtest::stopChild(pid, kChildLimit).timedOut) << "a description server ignored SIGTERM";
        }
        pids.clear();
    }
    ~DescriptionServers() { stop(); }
};

// Discovery hears the announcements: the two cameras come, with what their descriptions
// say; the printer, the broken description and the forged Location do not. Then camera A
// leaves, and B and the address the user entered stay.
void discoverTheAnnouncedCameras(const std::filesystem::path& dir, LockedLog& log)
{
    CPtpIpTransport transport;
    transport.init();
    std::shared_ptr<CWft> wft = transport.wft();
    Recorder recorder(*wft);
    wft->createFakeDevice(CString(ip(20)), false);
    transport.specialStart();
    ASSERT_NE(wft->serviceSSDP(), nullptr);

    Announcer announcer(dir);
    ASSERT_TRUE(announcer.send(15, "ssdp:alive", "uuid:forged", 15, "Linux UPnP/1.0 Printer/1.0"));
    ASSERT_TRUE(announcer.send(10, "ssdp:alive", "uuid:forged-canon", 15, kCanonServer));
    ASSERT_TRUE(announcer.send(12, "ssdp:alive", "uuid:printer", 12, "Linux UPnP/1.0 Printer/1.0"));
    ASSERT_TRUE(announcer.send(13, "ssdp:alive", "uuid:broken", 13, kCanonServer));
    ASSERT_TRUE(announcer.send(10, "ssdp:alive", "uuid:body-a", 10, kCanonServer));
    ASSERT_TRUE(announcer.send(11, "ssdp:alive", "uuid:body-b", 11, kCanonServer));

    ASSERT_TRUE(recorder.waitAdded(ip(10))) << log.text();
    ASSERT_TRUE(recorder.waitAdded(ip(11))) << log.text();
    ASSERT_TRUE(log.waitFor("malformed description"));
    ASSERT_TRUE(log.waitFor("\"" + ip(15) + "\" is not the sender " + ip(10)));

    std::shared_ptr<CWftDevice> a = wft->deviceByAddress(CString(ip(10)));
    std::shared_ptr<CWftDevice> b = wft->deviceByAddress(CString(ip(11)));
    ASSERT_TRUE(a && b);
    const uint8_t guid[16] = { 0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
    EXPECT_EQ(a->guid(), CByteArray(guid, sizeof(guid)));
    EXPECT_EQ(a->canonInfo().serviceKind, 2);
    EXPECT_EQ(a->name(), CString("Studio Body"));
    EXPECT_EQ(b->guid().getSize(), 0u);
    EXPECT_EQ(b->canonInfo().serviceKind, 1);
    for (int host : { 12, 13, 15 }) {
        EXPECT_FALSE(wft->existDeviceWithAddress(CString(ip(host)))) << host;
    }

    // Camera A leaves; B and the address the user entered stay.
    ASSERT_TRUE(announcer.send(10, "ssdp:byebye", "uuid:body-a", 10, kCanonServer));
    ASSERT_TRUE(recorder.waitRemoved(ip(10)));
    // The entry goes after the subscribers heard of it; stopping discovery waits for that.
    transport.specialStop();
    EXPECT_FALSE(wft->existDeviceWithAddress(CString(ip(10))));
    EXPECT_TRUE(wft->existDeviceWithAddress(CString(ip(11))));
    EXPECT_TRUE(wft->existDeviceWithAddress(CString(ip(20))));
    EXPECT_EQ(recorder.removed(ip(11)), 0u);
    EXPECT_EQ(wft->serviceSSDP(), nullptr);
    transport.deinit();
}

// The connection check of a host that accepts and never answers gives up in time; of a
// host where nothing listens, it gives the translated connection error.
void expectTheCheckEndsWithoutAnAnswer(LockedLog& log)
{
    {
        CSocket mute;
        ASSERT_EQ(mute.createTcp(), 0);
        ASSERT_EQ(mute.bind(CSocketName(CString(ip(14)), 49152), true), 0);
        ASSERT_EQ(mute.listen(4), 0);
        CWftDevice::CanonCameraInfo info;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CWftDevice::canonCanConnectWithAddress(CString(ip(14)), info, 300));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, kWait);
        EXPECT_GE(log.count("no answer within"), 1u);
        EXPECT_TRUE(info.errorText.isEmpty());
    }
    {
        CWftDevice::CanonCameraInfo info;
        EXPECT_FALSE(CWftDevice::canonCanConnectWithAddress(CString(ip(16)), info));
        EXPECT_GE(log.count(": error opening socket"), 1u);
        EXPECT_FALSE(info.errorText.isEmpty());
    }
}

TEST(NetnsWftDiscovery, RealAnnouncementsAndDescriptions)
{
    if (!qrtest::inNetworkNamespace()) {
        GTEST_SKIP() << "runs inside the namespace made by WftDiscoveryInNamespace";
    }
    const std::string fixture = readFile(testpaths::sourceDir() + "/libzqr/tests/data/wft/CameraDevDesc.xml");
    ASSERT_FALSE(fixture.empty());
    const std::string made = testpaths::makeTempFolder("qr-wft-");
    ASSERT_FALSE(made.empty());
    const std::filesystem::path dir(made);

    DescriptionServers servers;
    ASSERT_NO_FATAL_FAILURE(servers.start(dir, descriptionsOfTheHosts(fixture)));
    LockedLog log;
    ASSERT_NO_FATAL_FAILURE(discoverTheAnnouncedCameras(dir, log));
    servers.stop();
    // Only the announced cameras' servers were asked; the forged Location's and the
    // printer's never were.
    for (const auto& [host, expected] : std::map<int, bool> { { 10, true }, { 11, true }, { 13, true },
                                                               { 12, false }, { 15, false } }) {
        const std::string requests = readFile(dir / ("http" + std::to_string(host) + ".log"));
        EXPECT_EQ(requests.find("GET /upnp/CameraDevDesc.xml") != std::string::npos, expected) << host << requests;
    }
    ASSERT_NO_FATAL_FAILURE(expectTheCheckEndsWithoutAnAnswer(log));

    std::filesystem::remove_all(dir);
}

TEST(WftDiscoveryInNamespace, RealAnnouncementsAndDescriptions)
{
    if (qrtest::inNetworkNamespace()) {
        GTEST_SKIP();
    }
    std::string setup = "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo";
    for (int host : { 10, 11, 12, 13, 14, 15, 16 }) {
        setup += " && ip addr add " + ip(host) + "/24 dev lo";
    }
    const int status = qrtest::runInNetworkNamespaceWith("NetnsWftDiscovery.*", setup);
    if (status < 0) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    EXPECT_EQ(status, 0);
}

} // namespace
