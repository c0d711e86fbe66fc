#include "ssdp/cservicessdp.h"

#include "core/zqerrors.h"
#include "thread/cevent.h"
#include "thread/cmutex.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace {

std::string notify(const std::string& nts, const std::string& usn, const std::string& location,
                   const std::string& extra = "")
{
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: "
           + location + "\r\nNT: urn:schemas-upnp-org:device:Basic:1\r\nNTS: " + nts
           + "\r\nSERVER: Linux/5.0 UPnP/1.0 Cam/1.0\r\nUSN: " + usn + "\r\n" + extra + "\r\n";
}

// Sends datagrams to the listener over loopback, as a device on the network would.
class Sender
{
public:
    explicit Sender(unsigned short port) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { ::close(m_fd); }
    void send(const std::string& datagram)
    {
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to));
    }

private:
    int m_fd;
    sockaddr_in m_to {};
};

// Waits on the listener's event until the records satisfy done (false after timeoutMs).
bool waitFor(CServiceSSDP& ssdp, const std::function<bool(const std::map<CString, SSDP_PACKET>&)>& done,
             int timeoutMs = 5000)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(ssdp.mutexPackets());
            if (done(ssdp.packets()))
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        ssdp.event().wait(static_cast<int>(left.count()));
    }
}

bool has(const std::map<CString, SSDP_PACKET>& m, const char* usn)
{
    return m.count(CString(usn)) > 0;
}

TEST(SsdpNotify, ParsesHeadersWhateverTheirCase)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* nts;
        const char* usn;
        const char* location;
        int maxAge;
    };
    const Case cases[] = {
        { "upper case", notify("ssdp:alive", "uuid:1", "http://10.0.0.5:80/d.xml"), " ssdp:alive", " uuid:1",
          " http://10.0.0.5:80/d.xml", 1800 },
        { "mixed case", "NOTIFY * HTTP/1.1\r\nLocation: http://a/x\r\nNts: ssdp:byebye\r\nUsn: u\r\nCache-Control: no-cache, max-age = 60\r\n\r\n",
          " ssdp:byebye", " u", " http://a/x", 60 },
        { "lower case, LF only", "NOTIFY * HTTP/1.1\nlocation:http://b/y\nnts:ssdp:alive\nusn:v\n\n", "ssdp:alive", "v",
          "http://b/y", 1800 },
        { "no colon lines", "garbage\r\n\r\nmore", "", "", "", 1800 },
        { "absurd max-age", "NTS: ssdp:alive\r\nUSN: w\r\nCACHE-CONTROL: max-age=999999999999\r\n", " ssdp:alive", " w", "",
          86400 },
    };
    for (const Case& c : cases) {
        SsdpNotify n;
        ASSERT_TRUE(parseSsdpNotify(c.text.data(), c.text.size(), n)) << c.name;
        EXPECT_EQ(n.nts, CString(c.nts)) << c.name;
        EXPECT_EQ(n.packet.usn, CString(c.usn)) << c.name;
        EXPECT_EQ(n.packet.location, CString(c.location)) << c.name;
        EXPECT_EQ(n.maxAge, c.maxAge) << c.name;
    }
    SsdpNotify n;
    EXPECT_FALSE(parseSsdpNotify("", 0, n));
}

TEST(SsdpNotify, TakesLocationsApart)
{
    struct Case
    {
        const char* location;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        { " http://192.168.1.2:49152/dev/desc.xml", "192.168.1.2", 49152, "/dev/desc.xml" },
        { "http://10.0.0.5/desc.xml", "10.0.0.5", 80, "/desc.xml" },
        { "http://10.0.0.5:8080", "10.0.0.5", 8080, "" },
        { "10.0.0.6", "10.0.0.6", 80, "" },
        { "http://h:notaport/x", "h", 0, "/x" },
        { "", "", 0, "" },
    };
    for (const Case& c : cases) {
        SSDP_PACKET p;
        p.location = CString(c.location);
        parseSsdpLocation(p);
        EXPECT_EQ(p.host, CString(c.host)) << c.location;
        EXPECT_EQ(p.port, c.port) << c.location;
        EXPECT_EQ(p.path, CString(c.path)) << c.location;
    }
}

class SsdpListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int r = m_ssdp.start();
        if (r != ZQ_OK)
            GTEST_SKIP() << "the listener could not join the SSDP group here (" << r << ")";
        m_sender = std::make_unique<Sender>(m_ssdp.port());
    }
    CServiceSSDP m_ssdp { 0 };
    std::unique_ptr<Sender> m_sender;
};

TEST_F(SsdpListener, AliveAddsRefreshesAndByebyeRemoves)
{
    m_sender->send(notify("ssdp:alive", "uuid:cam1", "http://127.0.0.1:49152/desc.xml"));
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return has(m, " uuid:cam1"); }));
    {
        std::lock_guard lock(m_ssdp.mutexPackets());
        const SSDP_PACKET& p = m_ssdp.packets().at(CString(" uuid:cam1"));
        EXPECT_EQ(p.host, CString("127.0.0.1"));
        EXPECT_EQ(p.port, 49152);
        EXPECT_EQ(p.path, CString("/desc.xml"));
        EXPECT_EQ(p.server, CString(" Linux/5.0 UPnP/1.0 Cam/1.0"));
        // The datagram's own source, which a Location host is held against.
        EXPECT_EQ(p.sender, CString("127.0.0.1"));
        EXPECT_FALSE(p.removed);
    }
    // A newer announcement moves the device.
    m_sender->send(notify("ssdp:alive", "uuid:cam1", "http://127.0.0.1:50000/new.xml"));
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) {
        return has(m, " uuid:cam1") && m.at(CString(" uuid:cam1")).port == 50000;
    }));
    // A goodbye for an unknown device changes nothing; the marker after it shows that it was read.
    m_sender->send(notify("ssdp:byebye", "uuid:unknown", ""));
    m_sender->send("notify * http/1.1\r\nnts: ssdp:alive\r\nusn: uuid:marker\r\nlocation: http://127.0.0.1/m.xml\r\n\r\n");
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return has(m, " uuid:marker"); }));
    EXPECT_TRUE(has(m_ssdp.packets(), " uuid:cam1"));
    m_sender->send(notify("ssdp:byebye", "uuid:cam1", ""));
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return !has(m, " uuid:cam1"); }));
    EXPECT_EQ(m_ssdp.packets().size(), 1u);
    // Search answers carry no NTS and are not announcements.
    m_sender->send("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:search\r\nLOCATION: http://x/\r\n\r\n");
    m_sender->send(notify("ssdp:alive", "uuid:marker2", "http://127.0.0.1/"));
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return has(m, " uuid:marker2"); }));
    EXPECT_FALSE(has(m_ssdp.packets(), " uuid:search"));
}

TEST_F(SsdpListener, LongNotifyIsReadWhole)
{
    const std::string padding = "X-PADDING: " + std::string(700, 'p') + "\r\n";
    const std::string text = "NOTIFY * HTTP/1.1\r\n" + padding + "NTS: ssdp:alive\r\nUSN: uuid:long\r\nLOCATION: http://127.0.0.1:1/l.xml\r\n\r\n";
    ASSERT_GT(text.size(), 600u);
    m_sender->send(text);
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return has(m, " uuid:long"); }));
    EXPECT_EQ(m_ssdp.packets().at(CString(" uuid:long")).path, CString("/l.xml"));
}

TEST_F(SsdpListener, RecordsExpireAfterTheirMaxAge)
{
    m_sender->send("NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=1\r\nNTS: ssdp:alive\r\nUSN: uuid:short\r\n\r\n");
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return has(m, " uuid:short"); }));
    const auto seen = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(m_ssdp, [](const auto& m) { return !has(m, " uuid:short"); }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - seen, std::chrono::milliseconds(500));
}

TEST_F(SsdpListener, NumberOfRecordsIsCapped)
{
    const int count = 300;
    const int batch = 20;
    for (int first = 0; first < count; first += batch) {
        for (int i = first; i < first + batch; ++i)
            m_sender->send(notify("ssdp:alive", "uuid:flood" + std::to_string(i), "http://127.0.0.1/"));
        // The batch's last announcement is the newest record, which is never the one evicted.
        const std::string last = " uuid:flood" + std::to_string(first + batch - 1);
        ASSERT_TRUE(waitFor(m_ssdp, [&](const auto& m) { return has(m, last.c_str()); })) << first;
    }
    std::lock_guard lock(m_ssdp.mutexPackets());
    EXPECT_EQ(m_ssdp.packets().size(), 256u);
    EXPECT_TRUE(has(m_ssdp.packets(), " uuid:flood299"));
    EXPECT_FALSE(has(m_ssdp.packets(), " uuid:flood0"));
}

TEST(SsdpListenerStart, BindFailureIsReturnedAndStartedStays)
{
    // A socket bound without address reuse keeps the port from the listener.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    CServiceSSDP ssdp(ntohs(addr.sin_port));
    EXPECT_NE(ssdp.start(), ZQ_OK);
    EXPECT_TRUE(ssdp.isStarted());
    ssdp.stop();
    EXPECT_FALSE(ssdp.isStarted());
    ::close(fd);
}

// A reader walks the records under their mutex while the listener thread changes them;
// run under ThreadSanitizer as well.
TEST_F(SsdpListener, RaceReaderAgainstAnnouncements)
{
    std::atomic<bool> done { false };
    std::thread reader([&] {
        while (!done) {
            std::lock_guard lock(m_ssdp.mutexPackets());
            size_t total = 0;
            for (const auto& [usn, packet] : m_ssdp.packets())
                total += usn.length() + packet.path.length();
            (void)total;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 10; ++i)
            m_sender->send(notify(round % 2 ? "ssdp:byebye" : "ssdp:alive", "uuid:r" + std::to_string(i),
                                  "http://127.0.0.1:" + std::to_string(1000 + round) + "/d.xml"));
        // Each round ends with a marker, so the socket's queue never overflows.
        const std::string marker = "uuid:m" + std::to_string(round);
        m_sender->send(notify("ssdp:alive", marker, "http://127.0.0.1/"));
        if (!waitFor(m_ssdp, [&](const auto& m) { return has(m, (" " + marker).c_str()); })) {
            ADD_FAILURE() << "round " << round << " was not read";
            break;
        }
    }
    done = true;
    reader.join();
}

} // namespace

namespace {

TEST(SsdpListenerStart, SecondStartRestartsTheListener)
{
    CServiceSSDP ssdp(0);
    if (ssdp.start() != ZQ_OK)
        GTEST_SKIP() << "the listener could not join the SSDP group here";
    ASSERT_EQ(ssdp.start(), ZQ_OK);
    EXPECT_TRUE(ssdp.isStarted());
    Sender sender(ssdp.port());
    sender.send(notify("ssdp:alive", "uuid:again", "http://127.0.0.1/"));
    EXPECT_TRUE(waitFor(ssdp, [](const auto& m) { return has(m, " uuid:again"); }));
    ssdp.stop();
    EXPECT_FALSE(ssdp.isStarted());
}

} // namespace

namespace {

// The listener waits for datagrams without a time-out while no record is due to expire;
// a stop or a second start must end that wait all the same. The limit is generous and only
// catches a listener that went on sleeping; a datagram then wakes it, so that the test ends.
TEST(SsdpListenerStart, StopAndRestartEndAWaitWithNothingDue)
{
    constexpr auto kHangLimit = std::chrono::seconds(30);
    struct Case
    {
        const char* name;
        bool withRecord;   // a record that expires only in half an hour
        bool restart;      // a second start instead of a stop
    };
    static const Case cases[] = {
        { "stop, no record", false, false },
        { "stop, a record", true, false },
        { "restart, no record", false, true },
        { "restart, a record", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceSSDP ssdp(0);
        if (ssdp.start() != ZQ_OK)
            GTEST_SKIP() << "the listener could not join the SSDP group here";
        const unsigned short port = ssdp.port();
        Sender sender(port);
        // A first datagram read shows the thread past its start and in its wait.
        sender.send(notify("ssdp:alive", "uuid:waiting", "http://127.0.0.1/"));
        ASSERT_TRUE(waitFor(ssdp, [](const auto& m) { return has(m, " uuid:waiting"); }));
        if (!c.withRecord) {
            sender.send(notify("ssdp:byebye", "uuid:waiting", ""));
            ASSERT_TRUE(waitFor(ssdp, [](const auto& m) { return m.empty(); }));
        }
        auto ended = std::async(std::launch::async, [&] {
            if (c.restart)
                EXPECT_EQ(ssdp.start(), ZQ_OK);
            else
                ssdp.stop();
        });
        if (ended.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the listener did not end its wait";
            sender.send(notify("ssdp:alive", "uuid:nudge", "http://127.0.0.1/"));
        }
        ended.get();
        EXPECT_EQ(ssdp.isStarted(), c.restart);
        if (c.restart) {
            // The new listener hears announcements.
            Sender again(ssdp.port());
            again.send(notify("ssdp:alive", "uuid:after", "http://127.0.0.1/"));
            EXPECT_TRUE(waitFor(ssdp, [](const auto& m) { return has(m, " uuid:after"); }));
        }
    }
}

} // namespace
