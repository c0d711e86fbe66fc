// The USB camera transport against a real third-party PTP responder (Debian's umtp-responder)
// on a mocked USB bus (umockdev), through ../shared/tools/usb-ptp-mock.
//
// Each test runs twice: the outer run (started by CTest) makes the storage, starts the mock
// harness with the camera identity the test needs and runs this same executable inside the
// testbed with only that test selected; the inner run (QR_USBMOCK_CHILD set) talks to the
// camera. The inner run needs umockdev's preload library in LD_PRELOAD. This executable is
// its own CTest target so that only these tests run that way; in the AddressSanitizer build
// the inner run gets ASAN_OPTIONS=verify_asan_link_order=0, because the preload library then
// comes before the sanitizer runtime. The tests skip when ../shared or umockdev is absent.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cameramodel.h"
#include "cptp.h"
#include "cptpcameralist.h"
#include "cptpcanon.h"
#include "cptpnikon.h"
#include "cptpsdk.h"
#include "cptptransaction.h"
#include "command/cptpcommand_common.h"
#include "core/zqerrors.h"
#include "cusb.h"
#include "transports/cptptransportusb.h"
#include "support/lockedlog.h"
#include "support/mockchild.h"
#include "support/ptpipresponder.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBigSize = 20u << 20;
constexpr size_t kSmallSize = 123457;
constexpr uint32_t kFirstStorage = 0xFFFF0001u;
// Generous: only catches hangs on a loaded machine.
constexpr unsigned kWaitMs = 60000;
constexpr int kChildLimitSeconds = 240;

bool inChild()
{
    return std::getenv("QR_USBMOCK_CHILD") != nullptr;
}

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t v = random();
        std::memcpy(bytes.data() + i, &v, std::min<size_t>(4, size - i));
    }
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The outer run: storage, harness, and this executable inside it.
void runInMock(const std::vector<std::string>& mockOptions)
{
    const std::string script = usbPtpMockScript();
    if (script.empty()) {
        GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
    }
    if (!usbPtpMockRunnable()) {
        GTEST_SKIP() << "umockdev or umtp-responder is not installed";
    }
    const std::string dirName = (fs::temp_directory_path() / "qr-usbmock-XXXXXX").string();
    std::vector<char> dirTemplate(dirName.begin(), dirName.end());
    dirTemplate.push_back('\0');
    ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
    const fs::path storage(dirTemplate.data());
    fs::create_directories(storage / "DCIM");
    writeFile(storage / "BIG.BIN", patternBytes(kBigSize, 1));
    writeFile(storage / "DCIM" / "SMALL.JPG", patternBytes(kSmallSize, 2));

    std::vector<std::string> args = {"/usr/bin/python3", script, "--storage", storage.string(), "-q"};
    args.insert(args.end(), mockOptions.begin(), mockOptions.end());
    args.push_back("--");
    runSelfInChild(args, "QR_USBMOCK_CHILD", kChildLimitSeconds, {{"QR_USBMOCK_STORAGE", storage.string()}});
    std::error_code ec;
    fs::remove_all(storage, ec);
}

// The outer run for our own test camera (a Nikon body) behind the mocked bus, through the
// harness's PTP/IP backend; `arm` readies the camera before the inner run starts, `check`
// reads what it received after the inner run ended.
void runBehindTestCamera(const std::function<void(PtpIpResponder&)>& arm,
                         const std::function<void(const PtpIpResponder&)>& check)
{
    const std::string script = usbPtpMockScript();
    if (script.empty()) {
        GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
    }
    if (!usbPtpIpMockRunnable()) {
        GTEST_SKIP() << "umockdev, its GObject bindings or Debian's python3 are not installed";
    }
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    camera.setLiveViewFrame([](uint32_t n) { return patternBytes(5000, n + 1); });
    arm(camera);
    ASSERT_TRUE(camera.start());
    runSelfInChild({"/usr/bin/python3", script, "--ptpip", "127.0.0.1:" + std::to_string(camera.port()), "-q", "--"},
                   "QR_USBMOCK_CHILD", kChildLimitSeconds);
    camera.stop();
    check(camera);
}

// The operations the camera received from the first `code` on.
std::vector<uint16_t> codesFrom(const PtpIpResponder& camera, uint16_t code)
{
    std::vector<uint16_t> codes;
    for (const auto& r : camera.requests()) {
        if (r.code == code || !codes.empty()) {
            codes.push_back(r.code);
        }
    }
    return codes;
}

// The inner run: a transport and a tick that is pumped until something happens.
class MockCamera
{
public:
    MockCamera(unsigned timeoutMs = 10000)
    {
        transport = std::make_shared<CPtpTransportUsb>();
        inited = transport->init();
        transport->setTransferTimeoutMs(timeoutMs);
        slotAdded = transport->signal_deviceAdded().connect(
            [this](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> d) { added.push_back(d); });
        slotRemoved = transport->signal_deviceRemoved().connect(
            [this](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> d) { removed.push_back(d); });
    }

    ~MockCamera()
    {
        if (transport) {
            transport->deinit();
        }
    }

    // Runs the tick until `done` holds; false after kWaitMs.
    bool pumpUntil(const std::function<bool()>& done, unsigned limitMs = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            transport->waitForIo(50);
            transport->onUpdateCore(10);
        }
        return true;
    }

    bool findCamera()
    {
        if (!inited || !transport->start()) {
            return false;
        }
        if (!pumpUntil([this] { return !added.empty(); })) {
            return false;
        }
        device = std::dynamic_pointer_cast<CPtpTransportUsbDevice>(added.front());
        return device != nullptr;
    }

    int openSession()
    {
        int result = -1000;
        bool done = false;
        CSlot slot = transport->signal_sessionOpened(device).connect([&](int r) {
            result = r;
            done = true;
        });
        transport->openSession(device);
        pumpUntil([&] { return done; });
        return result;
    }

    int closeSession(unsigned limitMs = kWaitMs)
    {
        int result = -1000;
        bool done = false;
        CSlot slot = transport->signal_sessionClosed(device).connect([&](int r) {
            result = r;
            done = true;
        });
        transport->closeSession(device);
        pumpUntil([&] { return done; }, limitMs);
        return result;
    }

    // Sends the transaction and waits for its completion; false when none came.
    bool run(const std::shared_ptr<CPtpTransaction>& t, unsigned limitMs = kWaitMs)
    {
        bool done = false;
        CSlot slot = transport->signal_transactionComplete(device).connect(
            [&](std::shared_ptr<CPtpTransaction> finished) { done = done || finished == t; });
        if (transport->sendPtpRequest(device, t) != 1) {
            return false;
        }
        return pumpUntil([&] { return done; }, limitMs);
    }

    std::shared_ptr<CPtpTransaction> request(uint16_t code, int n = 0, uint32_t p1 = 0, uint32_t p2 = 0,
                                             uint32_t p3 = 0)
    {
        auto t = std::make_shared<CPtpTransaction>(code, n, p1, p2, p3);
        EXPECT_TRUE(run(t)) << "operation " << std::hex << code << " never completed";
        return t;
    }

    std::vector<uint32_t> uint32Array(const CByteArray& bytes)
    {
        std::vector<uint32_t> out;
        const auto* p = static_cast<const uint8_t*>(bytes.getData());
        if (!p || bytes.getSize() < 4) {
            return out;
        }
        uint32_t count = 0;
        std::memcpy(&count, p, 4);
        for (uint32_t i = 0; i < count && 4 + 4 * (i + 1) <= bytes.getSize(); ++i) {
            uint32_t v = 0;
            std::memcpy(&v, p + 4 + 4 * i, 4);
            out.push_back(v);
        }
        return out;
    }

    // The handle of the object with this file name among the storage's root objects.
    uint32_t findObject(const char* fileName, uint32_t parent = 0xFFFFFFFFu)
    {
        auto handles = request(0x1007, 3, kFirstStorage, 0, parent);
        for (uint32_t h : uint32Array(handles->m_inData)) {
            auto info = request(0x1008, 1, h);
            ObjectInfo parsed;
            if (CPtp::parseObjectInfo(info->m_inData.getData(), info->m_inData.getSize(), parsed) == 0 &&
                parsed.filename == CString(fileName, -1)) {
                return h;
            }
        }
        return 0;
    }

    std::shared_ptr<CPtpTransportUsb> transport;
    std::shared_ptr<CPtpTransportUsbDevice> device;
    std::vector<std::shared_ptr<CPtpTransportDevice>> added;
    std::vector<std::shared_ptr<CPtpTransportDevice>> removed;
    bool inited = false;
    CSlot slotAdded;
    CSlot slotRemoved;
};

// A PTP device of `type` on the mocked camera, beaten as the core beats it (the transport
// first, then the device's runners), with the answers to session and device-info requests
// recorded as they arrive.
struct MockPtp
{
    MockPtp(MockCamera& camera, PtpDeviceType type)
        : cam(camera)
        , ptp(CPtp::createPtp(type, camera.device))
    {
        if (!ptp)
            return;
        slotOpened = ptp->signal_sessionOpened().connect(std::function<void(int)>([this](int r) { opened.push_back(r); }));
        slotInfo = ptp->signal_deviceInfoReceived().connect(std::function<void(bool)>([this](bool ok) { info.push_back(ok); }));
        slotClosed = ptp->signal_sessionClosed().connect(std::function<void(int)>([this](int r) { closed.push_back(r); }));
    }
    MockPtp(const MockPtp&) = delete;
    MockPtp& operator=(const MockPtp&) = delete;

    bool tickUntil(const std::function<bool()>& done)
    {
        return cam.pumpUntil([&] {
            ptp->onUpdate(10);
            return done();
        });
    }

    MockCamera& cam;
    std::shared_ptr<CPtp> ptp;
    std::vector<int> opened;
    std::vector<bool> info;
    std::vector<int> closed;
    CSlot slotOpened;
    CSlot slotInfo;
    CSlot slotClosed;
};

fs::path storageDir()
{
    const char* dir = std::getenv("QR_USBMOCK_STORAGE");
    return dir ? fs::path(dir) : fs::path();
}

bool equalBytes(const CByteArray& got, const std::vector<uint8_t>& want, size_t offset, size_t size)
{
    return got.getSize() == size && offset + size <= want.size() &&
           std::memcmp(got.getData(), want.data() + offset, size) == 0;
}

// The umtprd process the harness started: our parent's other child.
pid_t responderPid()
{
    const pid_t harness = getppid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        const size_t open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) {
            continue;
        }
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && comm == "umtprd" &&
            ppid == harness) {
            return pid_t(std::stoi(name));
        }
    }
    return 0;
}

} // namespace

TEST(UsbPtpMock, CanonBodyFullSession)
{
    if (!inChild()) {
        runInMock({"--vid", "04a9", "--pid", "3215", "--manufacturer", "Canon Inc.", "--product", "Canon EOS 60D"});
        return;
    }
    MockCamera cam;
    ASSERT_TRUE(cam.findCamera());
    EXPECT_EQ(cam.device->m_name, CString("Canon EOS 60D"));
    EXPECT_EQ(CameraModelNames::deviceTypeByName(cam.device->m_name), 3);
    EXPECT_EQ(cam.device->identity().vendorId, 0x04A9);
    EXPECT_EQ(cam.device->identity().serial, CString("USBPTPMOCK0001"));

    int opened = -1000;
    CSlot slotOpened = cam.transport->signal_deviceOpened(cam.device).connect([&](int r) { opened = r; });
    ASSERT_TRUE(cam.transport->open(cam.device));
    ASSERT_TRUE(cam.pumpUntil([&] { return opened != -1000; }));
    EXPECT_EQ(opened, 0);

    ASSERT_EQ(cam.openSession(), 0);

    auto deviceInfo = cam.request(0x1001);
    ASSERT_EQ(deviceInfo->m_retCode, PTP_RC_OK);
    PTPDeviceInfo info;
    ASSERT_EQ(CPtp::parseDeviceInfo(deviceInfo->m_inData.getData(), deviceInfo->m_inData.getSize(), info), 0);
    EXPECT_EQ(info.model, CString("Canon EOS 60D"));
    EXPECT_EQ(info.manufacturer, CString("Canon Inc."));

    auto storages = cam.request(0x1004);
    ASSERT_EQ(storages->m_retCode, PTP_RC_OK);
    const std::vector<uint32_t> ids = cam.uint32Array(storages->m_inData);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), kFirstStorage);
    auto storageInfo = cam.request(0x1005, 1, kFirstStorage);
    EXPECT_EQ(storageInfo->m_retCode, PTP_RC_OK);
    EXPECT_FALSE(storageInfo->m_inData.isEmpty());

    const uint32_t big = cam.findObject("BIG.BIN");
    ASSERT_NE(big, 0u) << "BIG.BIN not listed";
    const std::vector<uint8_t> original = readFile(storageDir() / "BIG.BIN");
    ASSERT_EQ(original.size(), kBigSize);

    auto whole = cam.request(0x1009, 1, big);
    ASSERT_EQ(whole->m_retCode, PTP_RC_OK);
    EXPECT_TRUE(equalBytes(whole->m_inData, original, 0, kBigSize)) << "GetObject gave " << whole->m_inData.getSize()
                                                                    << " bytes that differ from the file";

    // A piece across a packet boundary, of a length that is no multiple of the packet size.
    const uint32_t offset = 3 * 512 + 7;
    const uint32_t length = 100001;
    auto part = cam.request(0x101B, 3, big, offset, length);
    ASSERT_EQ(part->m_retCode, PTP_RC_OK);
    EXPECT_TRUE(equalBytes(part->m_inData, original, offset, length));

    // A file that appears on the card is reported on the interrupt endpoint.
    std::vector<PtpUsbEvent> events;
    CSlot slotEvent = cam.device->signal_event().connect([&](PtpUsbEvent e) { events.push_back(e); });
    writeFile(storageDir() / "NEW.JPG", patternBytes(4096, 3));
    ASSERT_TRUE(cam.pumpUntil([&] {
        return std::any_of(events.begin(), events.end(), [](const PtpUsbEvent& e) { return e.code == 0x4002; });
    })) << "no ObjectAdded event";
    const auto added = std::find_if(events.begin(), events.end(), [](const PtpUsbEvent& e) { return e.code == 0x4002; });
    ASSERT_GE(added->numParams, 1);
    auto newInfo = cam.request(0x1008, 1, added->params[0]);
    ObjectInfo parsed;
    ASSERT_EQ(CPtp::parseObjectInfo(newInfo->m_inData.getData(), newInfo->m_inData.getSize(), parsed), 0);
    EXPECT_EQ(parsed.filename, CString("NEW.JPG"));

    EXPECT_EQ(cam.closeSession(), 0);
}

// Another program that holds the camera's interface: a Python process under the same
// preload that claims interface 0 and keeps it until its standard input closes. (The mock
// names the harness itself among the programs that have the node open, since it keeps the
// node open too.)
class InterfaceHolder
{
public:
    InterfaceHolder()
    {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const char* script = "import os, fcntl, struct, sys\n"
                                 "fd = os.open('/dev/bus/usb/001/002', os.O_RDWR)\n"
                                 "fcntl.ioctl(fd, 0x8004550F, struct.pack('I', 0))\n"  // USBDEVFS_CLAIMINTERFACE
                                 "print('held', flush=True)\n"
                                 "sys.stdin.read()\n"
                                 // USBDEVFS_RELEASEINTERFACE, then the node is closed, as a program
                                 // that lets go of a camera does.
                                 "fcntl.ioctl(fd, 0x80045510, struct.pack('I', 0))\n"
                                 "os.close(fd)\n";
            execl("/usr/bin/python3", "python3", "-c", script, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~InterfaceHolder() { release(); }

    // True once the holder has claimed the interface, within the limit.
    bool waitHeld()
    {
        pollfd p{m_stdout, POLLIN, 0};
        char text[8] = {};
        return m_pid > 0 && poll(&p, 1, int(kWaitMs)) == 1 && read(m_stdout, text, 4) == 4 &&
               std::string(text, 4) == "held";
    }
    pid_t pid() const { return m_pid; }
    // The holder lets go and exits.
    void release()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

TEST(UsbPtpMock, CameraHeldByAnotherProgramIsFoundOnceItIsFree)
{
    if (!inChild()) {
        runInMock({"--vid", "04a9", "--pid", "3215", "--manufacturer", "Canon Inc.", "--product", "Canon EOS 60D"});
        return;
    }
    InterfaceHolder holder;
    ASSERT_TRUE(holder.waitHeld()) << "the holder could not claim the interface";
    qrtest::LockedLog log { std::chrono::milliseconds(kWaitMs) };
    MockCamera cam;
    ASSERT_TRUE(cam.inited);
    ASSERT_TRUE(cam.transport->start());
    const std::string pid = "(pid " + std::to_string(holder.pid()) + ")";
    // The user is told which program has the camera.
    ASSERT_TRUE(log.waitFor({"cannot claim the camera interface", "in use by", "python3", pid})) << log.text();
    EXPECT_TRUE(cam.added.empty());
    holder.release();
    ASSERT_TRUE(cam.pumpUntil([&] { return !cam.added.empty(); })) << "the camera was not tried again\n" << log.text();
    cam.device = std::dynamic_pointer_cast<CPtpTransportUsbDevice>(cam.added.front());
    ASSERT_TRUE(cam.device);
    ASSERT_EQ(cam.openSession(), 0);
    EXPECT_EQ(cam.request(0x1001)->m_retCode, PTP_RC_OK);
    EXPECT_EQ(cam.closeSession(), 0);
}

TEST(UsbPtpMock, NamingReachesTheVendorClass)
{
    struct Case
    {
        std::vector<std::string> options;
        const char* name;
        bool canon;
    };
    static const Case cases[] = {
        {{"--vid", "04a9", "--pid", "3215", "--manufacturer", "Canon Inc.", "--product", "Canon EOS 60D"},
         "Canon EOS 60D", true},
        {{"--vid", "04b0", "--pid", "0434", "--manufacturer", "Nikon Corporation", "--product", "D750"}, "Nikon D750",
         false},
    };
    const char* which = std::getenv("QR_USBMOCK_CASE");
    if (!inChild()) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            setenv("QR_USBMOCK_CASE", std::to_string(i).c_str(), 1);
            runInMock(cases[i].options);
            unsetenv("QR_USBMOCK_CASE");
        }
        return;
    }
    ASSERT_NE(which, nullptr);
    const Case& c = cases[std::stoul(which)];

    // The camera list builds the PTP device of the right class from the transport's name.
    CPtpSdk sdk;
    auto transport = std::make_shared<CPtpTransportUsb>();
    ASSERT_TRUE(transport->init());
    sdk.addTransport(transport);
    std::vector<std::shared_ptr<CPtp>> cameras;
    CSlot slot = sdk.cameraList()->signal_deviceAdded().connect([&](std::shared_ptr<CPtp> p) { cameras.push_back(p); });
    sdk.cameraList()->start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (cameras.empty() && std::chrono::steady_clock::now() < deadline) {
        transport->waitForIo(50);
        sdk.onUpdateCore(10);
        sdk.onUpdate(10);
    }
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras.front()->device()->m_name, CString(c.name, -1));
    if (c.canon) {
        EXPECT_NE(dynamic_cast<CPtpCanon*>(cameras.front().get()), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<CPtpNikon*>(cameras.front().get()), nullptr);
    }
    cameras.clear();
    sdk.removeAllTransports();
}

TEST(UsbPtpMock, TransferTimeOutFailsTheTransaction)
{
    if (!inChild()) {
        // Without the harness's workaround umtprd 1.3.10 never answers the GetObjectHandles
        // that follows one for an unknown storage: a device that stops answering. The Cancel
        // request that follows the time-out is only acknowledged: umtprd 1.3.10 ends its link
        // on a Cancel when no data phase runs.
        runInMock({"--no-workaround", "--cancel", "ack", "--vid", "1d6b", "--pid", "0104", "--manufacturer",
                   "Viveris Technologies", "--product", "Generic camera"});
        return;
    }
    MockCamera cam(1500);
    ASSERT_TRUE(cam.findCamera());
    ASSERT_EQ(cam.openSession(), 0);
    cam.request(0x1007, 3, 0xFFFFFFFFu, 0, 0xFFFFFFFFu);
    const auto started = std::chrono::steady_clock::now();
    auto stuck = std::make_shared<CPtpTransaction>(0x1007, 3, kFirstStorage, 0, 0xFFFFFFFFu);
    ASSERT_TRUE(cam.run(stuck)) << "the unanswered transaction never completed";
    EXPECT_EQ(stuck->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
    // The queue goes on: the next command also ends, with whatever the device says.
    EXPECT_NE(cam.closeSession(), -1000);
}

TEST(UsbPtpMock, DeviceRemovedMidTransferFailsThePendingTransaction)
{
    if (!inChild()) {
        runInMock({"--vid", "04b0", "--pid", "0434", "--manufacturer", "Nikon Corporation", "--product", "D750"});
        return;
    }
    MockCamera cam;
    ASSERT_TRUE(cam.findCamera());
    ASSERT_EQ(cam.openSession(), 0);
    const uint32_t big = cam.findObject("BIG.BIN");
    ASSERT_NE(big, 0u);
    const pid_t responder = responderPid();
    ASSERT_GT(responder, 0) << "umtprd not found";

    auto pending = std::make_shared<CPtpTransaction>(0x1009, 1, big);
    auto queued = std::make_shared<CPtpTransaction>(0x1001, 0);
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    CSlot slot = cam.transport->signal_transactionComplete(cam.device).connect(
        [&](std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); });
    const uint64_t before = cam.device->worker()->bytesReceived();
    ASSERT_EQ(cam.transport->sendPtpRequest(cam.device, pending), 1);
    ASSERT_EQ(cam.transport->sendPtpRequest(cam.device, queued), 1);
    // The camera goes away once the first MiB of its 20 MiB answer has arrived.
    ASSERT_TRUE(cam.pumpUntil([&] { return cam.device->worker()->bytesReceived() > before + (1u << 20); }));
    ASSERT_TRUE(completed.empty());
    ASSERT_EQ(kill(responder, SIGKILL), 0);
    ASSERT_TRUE(cam.pumpUntil([&] { return !cam.removed.empty(); })) << "the device was never removed";
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0], pending);
    EXPECT_EQ(pending->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_EQ(queued->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_TRUE(cam.transport->devices().empty());
}

TEST(UsbPtpMock, DeviceLayerEnumeratesDescribesAndTransfers)
{
    if (!inChild()) {
        runInMock({"--vid", "04a9", "--pid", "3215"});
        return;
    }
    auto usb = std::make_shared<CUsb>();
    std::vector<std::shared_ptr<CUsbDevice>> added;
    CSlot slot = usb->signalDeviceAdded().connect([&](std::shared_ptr<CUsbDevice> d) { added.push_back(d); });
    ASSERT_EQ(usb->beginWork(), 0);
    ASSERT_EQ(usb->updateDeviceList(), 0);
    // The root hub and the camera, each announced once.
    ASSERT_EQ(usb->numDevices(), 2);
    ASSERT_EQ(added.size(), 2u);
    std::shared_ptr<CUsbDevice> camera = usb->deviceByBaseParam(1, 2, 0x04A9, 0x3215);
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->deviceConfig(0).interfaces.empty()) << "configurations before the device descriptor";
    const DEVICEDESCR& d = camera->deviceDescription();
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.vendorId, 0x04A9);
    EXPECT_EQ(d.maxPacketSize0, 64);
    EXPECT_EQ(camera->deviceClass(), 6);
    const tagConfigDescr config = camera->deviceConfig(0);
    ASSERT_EQ(config.interfaces.size(), 1u);
    const tagIfaceDescr& iface = config.interfaces[0].altSettings.at(0);
    EXPECT_EQ(iface.interfaceSubClass, 1);
    ASSERT_EQ(iface.endpoints.size(), 3u);
    EXPECT_EQ(iface.endpoints[0].endpointAddress, 0x81);
    EXPECT_EQ(iface.endpoints[1].endpointAddress, 0x02);
    EXPECT_EQ(iface.endpoints[2].endpointAddress, 0x83);
    EXPECT_EQ(iface.endpoints[0].maxPacketSize, 512);

    // A second scan keeps the same objects.
    ASSERT_EQ(usb->updateDeviceList(), 0);
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(usb->deviceByBaseParam(1, 2, 0x04A9, 0x3215), camera);

    ASSERT_EQ(camera->open(), 0);
    EXPECT_EQ(camera->open(), -3);
    ASSERT_EQ(camera->claimInterface(0), 0);
    unsigned char status[2] = {0xFF, 0xFF};
    EXPECT_EQ(camera->controlTransfer(0x80, 0 /* GET_STATUS */, 0, 0, status, 2), 0);
    unsigned char descriptor[64] = {};
    // The device descriptor has 18 bytes: a transfer that moves fewer than asked fails.
    EXPECT_EQ(camera->controlTransfer(0x80, 6, 0x0100, 0, descriptor, sizeof(descriptor)), ZQ_ERR_USB_LIBRARY);

    // OpenSession by hand over the bulk pipes.
    const unsigned char open[16] = {16, 0, 0, 0, 1, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(camera->writeBulk(0x02, open, sizeof(open)), 0);
    unsigned char answer[512] = {};
    const int got = camera->readBulk(0x81, answer, sizeof(answer));
    ASSERT_GE(got, 12);
    EXPECT_EQ(CUsb::dtoh16a(answer + 4), 3);
    EXPECT_EQ(CUsb::dtoh16a(answer + 6), 0x2001);
    EXPECT_EQ(camera->releaseInterface(0), 0);
    EXPECT_EQ(camera->close(), 0);
    EXPECT_EQ(camera->close(), -3);
    usb->endWork();
    // The device object outlives the backend without touching libusb.
    EXPECT_EQ(camera->getNativeDev(), nullptr);
}

TEST(UsbPtpMock, PtpLayerOpensTheSessionAndReadsDeviceInfo)
{
    if (!inChild()) {
        runInMock({"--vid", "04a9", "--pid", "3215", "--manufacturer", "Canon Inc.", "--product", "Canon EOS 60D"});
        return;
    }
    MockCamera cam;
    ASSERT_TRUE(cam.findCamera());
    MockPtp device(cam, pdtGeneric);
    const std::shared_ptr<CPtp>& ptp = device.ptp;
    ASSERT_NE(ptp, nullptr);
    const auto tickUntil = [&](const std::function<bool()>& done) { return device.tickUntil(done); };
    std::vector<int>& opened = device.opened;
    std::vector<bool>& info = device.info;
    std::vector<int>& closed = device.closed;
    ASSERT_EQ(ptp->open(nullptr), 0);
    ASSERT_EQ(ptp->openSession(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front(), 0);
    EXPECT_TRUE(ptp->isSessionOpened());
    ASSERT_EQ(ptp->requestDeviceInfo(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !info.empty(); }));
    EXPECT_TRUE(info.front());
    EXPECT_EQ(ptp->deviceInfo().model, CString("Canon EOS 60D"));
    EXPECT_EQ(ptp->deviceTypeByDeviceName(), 3);
    ASSERT_EQ(ptp->closeSession(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !closed.empty(); }));
    EXPECT_EQ(closed.front(), 0);
    ptp->deinit();
}

// A shot over USB, as far as the program reaches it with a body that cannot take one: the
// real responder on the mocked bus names itself a Nikon D850 but has no capture operation.
// The program's Nikon device asks for a shot into the camera's buffer and onto its card;
// each refusal reaches the caller as an error, never as a shot taken, and the session
// stays usable.
TEST(UsbPtpMock, ShotOnABodyThatCannotShootEndsWithItsRefusal)
{
    if (!inChild()) {
        runInMock({"--vid", "04b0", "--pid", "0441", "--manufacturer", "Nikon Corp.", "--product", "NIKON DSC D850"});
        return;
    }
    MockCamera cam;
    ASSERT_TRUE(cam.findCamera());
    MockPtp device(cam, pdtNikon);
    const std::shared_ptr<CPtp>& ptp = device.ptp;
    ASSERT_NE(ptp, nullptr);
    const auto tickUntil = [&](const std::function<bool()>& done) { return device.tickUntil(done); };
    std::vector<int>& opened = device.opened;
    std::vector<bool>& info = device.info;
    ASSERT_EQ(ptp->open(nullptr), 0);
    ASSERT_EQ(ptp->openSession(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !opened.empty(); }));
    ASSERT_EQ(opened.front(), 0);
    ASSERT_EQ(ptp->requestDeviceInfo(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !info.empty(); }));
    ASSERT_TRUE(info.front());

    struct Shot
    {
        const char* where;
        std::function<int(const CCallback<int>&)> shoot;
    };
    const Shot shots[] = {
        {"into the buffer", [&](const CCallback<int>& done) { return ptp->captureToRAM(done, nullptr); }},
        {"onto the card", [&](const CCallback<int>& done) { return ptp->captureToFlashCard(done, nullptr); }},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.where);
        std::vector<int> results;
        const int queued = shot.shoot(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        ASSERT_EQ(queued, 0) << "the shot was not asked of the camera";
        ASSERT_TRUE(tickUntil([&] { return !results.empty(); })) << "the shot never ended";
        EXPECT_NE(results.front(), 0) << "a refused shot was reported as taken";
    }
    // The session still answers.
    info.clear();
    ASSERT_EQ(ptp->requestDeviceInfo(nullptr), 0);
    ASSERT_TRUE(tickUntil([&] { return !info.empty(); }));
    EXPECT_TRUE(info.front());
    ptp->deinit();
}


namespace {

// The inner run of the dropped-session tests: a Nikon device on the bus opens its session
// and starts live view, then asks for a frame, which meets the session the camera has
// dropped; `answer` is that frame's answer code and size.
struct LiveViewOnTheBus
{
    void frameAfterTheDrop()
    {
        ASSERT_TRUE(cam.findCamera());
        device.emplace(cam, pdtNikon);
        const std::shared_ptr<CPtp>& ptp = device->ptp;
        ASSERT_NE(ptp, nullptr);
        ASSERT_EQ(ptp->open(nullptr), 0);
        ASSERT_EQ(ptp->openSession(nullptr), 0);
        ASSERT_TRUE(device->tickUntil([&] { return !device->opened.empty(); }));
        ASSERT_EQ(device->opened.front(), 0);
        ASSERT_EQ(ptp->requestDeviceInfo(nullptr), 0);
        ASSERT_TRUE(device->tickUntil([&] { return !device->info.empty() && ptp->numQueues() == 0; }));
        std::vector<int> started;
        ASSERT_EQ(ptp->startLiveView(CCallback<int>(std::function<void(int)>([&](int r) { started.push_back(r); }))), 0);
        ASSERT_TRUE(device->tickUntil([&] { return !started.empty() && ptp->numQueues() == 0; }));
        ASSERT_EQ(started, std::vector<int>{0});
        ASSERT_TRUE(ptp->isInLiveView());

        bool ended = false;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command =
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        command->setTransactionParam(0x9203, 0);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
                answer = {t->m_retCode, t->m_inData.getSize()};
            })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { ended = true; })));
        ptp->addQueue(runner);
        ASSERT_TRUE(device->tickUntil([&] { return (ended && ptp->numQueues() == 0) || !cam.removed.empty(); }))
            << "the frame never ended";
    }

    ~LiveViewOnTheBus()
    {
        if (device && device->ptp) {
            device->ptp->deinit();
        }
    }

    MockCamera cam;
    std::optional<MockPtp> device;
    std::pair<uint16_t, size_t> answer {0, 0};
};

} // namespace

// The camera on the bus drops its session in live view: the program opens it again, starts
// live view again and asks for the frame once more, which comes; the camera stays.
TEST(UsbPtpMock, DroppedSessionIsOpenedAgainAndLiveViewGoesOn)
{
    if (!inChild()) {
        runBehindTestCamera([](PtpIpResponder& camera) { camera.dropSessionOn(0x9203); },
                            [](const PtpIpResponder& camera) {
                                const std::vector<uint16_t> codes = codesFrom(camera, 0x9203);
                                ASSERT_GE(codes.size(), 5u);
                                EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 5),
                                          (std::vector<uint16_t>{0x9203, 0x1002, 0x9201, 0x90C8, 0x9203}));
                            });
        return;
    }
    LiveViewOnTheBus bus;
    ASSERT_NO_FATAL_FAILURE(bus.frameAfterTheDrop());
    EXPECT_EQ(bus.answer.first, PTP_RC_OK);
    EXPECT_EQ(bus.answer.second, 5000u) << "the frame";
    EXPECT_TRUE(bus.device->ptp->isSessionOpened());
    EXPECT_FALSE(bus.device->ptp->sessionLost());
    EXPECT_TRUE(bus.device->ptp->isInLiveView());
    EXPECT_TRUE(bus.cam.removed.empty()) << "the camera was let go";
}

// The camera on the bus drops its session and opens none again: the frame fails, the
// session ends as lost and the camera is let go as one that left the bus, so that it shows
// as not connected; nothing more is asked of it.
TEST(UsbPtpMock, CameraThatWillNotOpenItsSessionAgainIsLetGo)
{
    if (!inChild()) {
        runBehindTestCamera([](PtpIpResponder& camera) { camera.dropSessionOn(0x9203, true); },
                            [](const PtpIpResponder& camera) {
                                const std::vector<uint16_t> codes = codesFrom(camera, 0x9203);
                                ASSERT_GE(codes.size(), 2u);
                                EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 2),
                                          (std::vector<uint16_t>{0x9203, 0x1002}));
                                EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x9203), 1) << "asked again";
                            });
        return;
    }
    LiveViewOnTheBus bus;
    ASSERT_NO_FATAL_FAILURE(bus.frameAfterTheDrop());
    ASSERT_TRUE(bus.cam.pumpUntil([&] {
        bus.device->ptp->onUpdate(10);
        return !bus.cam.removed.empty();
    })) << "the camera without a session is still held";
    EXPECT_NE(bus.answer.first, PTP_RC_OK);
    EXPECT_TRUE(bus.device->ptp->sessionLost());
    EXPECT_FALSE(bus.device->ptp->isSessionOpened());
    EXPECT_EQ(bus.cam.removed.front(), bus.cam.device);
}
