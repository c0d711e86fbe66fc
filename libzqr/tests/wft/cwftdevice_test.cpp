// One Wi-Fi camera connection: download progress signals over ticks, stop() without a
// connection, the error texts of a failed start, an event channel that answers its init
// with another packet, and a stop made during the handshake.

#include "wft/cwftdevice.h"
#include "wft/cwfttransaction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/capplication.h"
#include "core/csettings.h"
#include "support/ptpipresponder.h"
#include "wft/cwft.h"
#include "wft/cwftpacket.h"

namespace {

// A camera on 127.0.0.1 that goes silent at one step of the handshake: after the Init
// Command Request, or after acknowledging it and reading the Init Event Request.
class SilentHandshakePeer
{
public:
    enum Step { AfterCommandRequest, AfterEventRequest };

    explicit SilentHandshakePeer(Step step) : m_step(step)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listen, 4) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentHandshakePeer()
    {
        if (m_thread.joinable()) {
            const char b = 0;
            (void)!::write(m_wake[1], &b, 1);
            m_thread.join();
        }
        for (int fd : { m_listen, m_wake[0], m_wake[1] }) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    uint16_t port() const { return m_port; }
    // True once the peer has gone silent, within the limit.
    bool waitSilent(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_silent; });
    }

private:
    // Waits for fd to be readable; false when the peer is being shut down.
    bool readable(int fd)
    {
        pollfd p[2] = { { fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        return ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN);
    }
    // Reads one whole packet; false on a close or shutdown.
    bool readPacket(int fd)
    {
        std::vector<uint8_t> bytes;
        uint8_t chunk[512];
        while (bytes.size() < 4 || bytes.size() < size_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24)) {
            if (!readable(fd)) {
                return false;
            }
            const ssize_t r = ::recv(fd, chunk, sizeof(chunk), 0);
            if (r <= 0) {
                return false;
            }
            bytes.insert(bytes.end(), chunk, chunk + r);
        }
        return true;
    }
    int acceptOne()
    {
        return readable(m_listen) ? ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    void run()
    {
        const int command = acceptOne();
        bool silent = command >= 0 && readPacket(command);
        int event = -1;
        if (silent && m_step == AfterEventRequest) {
            CWftPacketWriter ack(wptInitCommandAck);
            const uint8_t guid[16] = {};
            ack.u32(1).bytes(guid, sizeof(guid)).u16(0).u32(kWftProtocolVersion);
            const std::vector<uint8_t> bytes = ack.take();
            silent = ::send(command, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
            event = silent ? acceptOne() : -1;
            silent = event >= 0 && readPacket(event);
        }
        if (silent) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_silent = true;
        }
        m_cv.notify_all();
        readable(m_wake[0]);
        for (int fd : { command, event }) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    Step m_step;
    int m_listen = -1;
    int m_wake[2] = { -1, -1 };
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_silent = false;
};

struct Recorder
{
    std::vector<std::string> events;
    CSlot begin, end, percent;

    explicit Recorder(CWftDevice& device)
    {
        begin = device.signal_deviceBeginDownloading().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([this](std::shared_ptr<CWftDevice>) { events.push_back("begin"); }));
        end = device.signal_deviceEndDownloading().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([this](std::shared_ptr<CWftDevice>) { events.push_back("end"); }));
        percent = device.signal_deviceDownloadPercent().connect(std::function<void(std::shared_ptr<CWftDevice>, float)>(
            [this](std::shared_ptr<CWftDevice>, float f) { events.push_back(std::to_string(int(f * 100))); }));
    }
};

TEST(WftDevice, DownloadProgressIsAnnouncedOnlyForPhasesLongerThanASecond)
{
    auto device = std::make_shared<CWftDevice>();
    Recorder r(*device);
    // A short phase: only its end.
    device->beginDownloading();
    device->onUpdate(400);
    device->downloadPercentChanged(0.5f);
    device->endDownloading();
    EXPECT_EQ(r.events, (std::vector<std::string> { "end" }));

    r.events.clear();
    device->beginDownloading();
    device->downloadPercentChanged(0.25f);
    device->onUpdate(600);
    EXPECT_TRUE(r.events.empty());
    device->onUpdate(600);
    device->downloadPercentChanged(0.75f);
    device->endDownloading();
    device->onUpdate(600);
    EXPECT_EQ(r.events, (std::vector<std::string> { "begin", "25", "75", "end" }));
}

TEST(WftDevice, StopWithoutAConnectionOnlySignals)
{
    auto device = std::make_shared<CWftDevice>();
    int stopped = 0;
    CSlot s = device->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
    device->stop();
    device->stop();
    EXPECT_EQ(stopped, 2);
    EXPECT_FALSE(device->started());
}

TEST(WftDevice, FailedStartNamesTheVendorOrTheConnection)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    camera.setFault(PtpIpResponder::Fault::InitFailCommand);
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    for (bool canon : { true, false }) {
        const CString address(canon ? "127.0.0.1" : "127.0.0.2", -1);
        std::shared_ptr<CWftDevice> device = wft->createFakeDevice(address, canon);
        device->setAddress(CString("127.0.0.1", -1));
        device->setPort(camera.port());
        EXPECT_EQ(device->start(), -1);
        EXPECT_EQ(device->errorString(),
                  CApplication::translate(canon ? "CC_ErrorInitConnectionCanon" : "CC_ErrorInitConnectionNikon"));
    }
    const uint16_t port = camera.port();
    camera.stop();
    std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), true);
    device->setPort(port);
    EXPECT_EQ(device->start(), -1);
    EXPECT_EQ(device->errorString(), CApplication::translate("CC_ErrorConnectToSocket"));
}

TEST(WftDevice, StopDuringTheHandshakeFailsTheStart)
{
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    for (SilentHandshakePeer::Step step : { SilentHandshakePeer::AfterCommandRequest,
                                            SilentHandshakePeer::AfterEventRequest }) {
        SCOPED_TRACE(step == SilentHandshakePeer::AfterCommandRequest ? "command channel" : "event channel");
        SilentHandshakePeer camera(step);
        ASSERT_NE(camera.port(), 0);
        std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), true);
        device->setPort(camera.port());
        // Long enough that only the stop can end the wait.
        device->setHandshakeTimeout(120000);
        int startedSignals = 0;
        CSlot slot = device->signal_deviceStarted().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++startedSignals; }));
        std::future<int> started = std::async(std::launch::async, [device] { return device->start(); });
        ASSERT_TRUE(camera.waitSilent(60));
        device->stop();
        ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "start() kept waiting";
        EXPECT_EQ(started.get(), -1);
        EXPECT_FALSE(device->started());
        EXPECT_EQ(startedSignals, 0);
        EXPECT_FALSE(device->errorString().isEmpty());
        EXPECT_EQ(device->ptpTransaction()->socket(), nullptr);
        EXPECT_EQ(wft->socketCount(), 0u) << "a stopped start left sockets behind";
        wft->removeAllDevices();
    }
}

TEST(WftDevice, SuccessfulStartClearsTheErrorOfAFailedOne)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), true);
    device->setPort(camera.port());
    camera.setFault(PtpIpResponder::Fault::InitFailEvent);
    ASSERT_EQ(device->start(), -1);
    ASSERT_FALSE(device->errorString().isEmpty());
    camera.setFault(PtpIpResponder::Fault::None);
    ASSERT_EQ(device->start(), 0);
    EXPECT_TRUE(device->started());
    EXPECT_TRUE(device->errorString().isEmpty()) << device->errorString().toStdString();
    device->stop();
    camera.stop();
}

// The event channel answers its init with something other than the bare Init Event Ack:
// the handshake fails with the vendor's message and leaves no connection behind, rather
// than taking the camera for connected.
TEST(WftDevice, EventChannelAnsweredWithoutItsAckFailsTheStart)
{
    auto packet = [](uint32_t type, std::initializer_list<uint32_t> fields) {
        CWftPacketWriter w(type);
        for (uint32_t f : fields) {
            w.u32(f);
        }
        return w.take();
    };
    CWftPacketWriter event(wptEvent);
    event.u16(0x4002).u32(0).u32(7);
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "an event", event.take() },
        { "a packet of an unknown type", packet(0x7F, { 0 }) },
        { "an ack with a body", packet(wptInitEventAck, { 0 }) },
        { "a probe request", packet(wptProbeRequest, {}) },
        { "a Start Data", packet(wptStartData, { 0, 8, 0 }) },
    };
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    camera.setFault(PtpIpResponder::Fault::GarbageAtEventInit);
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera.setEventInitAnswer(c.bytes);
        std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), false);
        device->setPort(camera.port());
        int startedSignals = 0;
        CSlot slot = device->signal_deviceStarted().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++startedSignals; }));
        EXPECT_EQ(device->start(), -1);
        EXPECT_EQ(device->errorString(), CApplication::translate("CC_ErrorInitConnectionNikon"));
        EXPECT_FALSE(device->started());
        EXPECT_EQ(startedSignals, 0);
        EXPECT_EQ(wft->socketCount(), 0u);
        wft->removeAllDevices();
    }
    camera.stop();
}

// A stop on another thread that comes after the start has marked the device started and
// before it has announced it: the listeners hear "started" and then "stopped", never the
// other way round, which would leave them holding a device without a connection. The hook
// holds the start at that point until the stop has either finished or waits for the start.
TEST(WftDevice, AStopJustBeforeTheStartedSignalArrivesAfterIt)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), true);
    device->setPort(camera.port());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> signals;
    bool stopWaits = false;
    auto record = [&](const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        signals.push_back(what);
        changed.notify_all();
    };
    CSlot started = device->signal_deviceStarted().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { record("started"); }));
    CSlot stopped = device->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { record("stopped"); }));

    std::thread stopper;
    bool stopUnderWay = false;
    device->setRaceHook([&](CWftDevice::RacePoint point) {
        if (point == CWftDevice::RacePoint::StopWaits) {
            std::lock_guard<std::mutex> lock(mutex);
            stopWaits = true;
            changed.notify_all();
            return;
        }
        stopper = std::thread([device] { device->stop(); });
        std::unique_lock<std::mutex> lock(mutex);
        stopUnderWay = changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return stopWaits || std::find(signals.begin(), signals.end(), "stopped") != signals.end();
        });
    });
    const int result = device->start();
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    EXPECT_TRUE(stopUnderWay) << "the stop neither ran nor waited";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(signals, (std::vector<std::string> { "started", "stopped" }));
    EXPECT_FALSE(device->started());
    EXPECT_EQ(device->ptpTransaction()->socket(), nullptr);
    EXPECT_EQ(wft->socketCount(), 0u);
    device->setRaceHook({});
    wft->removeAllDevices();
    camera.stop();
}

} // namespace
