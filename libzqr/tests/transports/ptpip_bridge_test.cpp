// The PTP/IP transport and the PTP device against a responder we did not write: Debian's
// umtp-responder served over PTP/IP by the shared bridge. Session, DeviceInfo, storages, a
// 20 MiB object byte for byte, ObjectAdded for a new file, and a capture of the session
// that tshark's PTP/IP dissector decodes without a malformed packet and with our ids.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/csettings.h"
#include "cptp.h"
#include "support/ptpipbridge.h"
#include "cptptransaction.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "wft/cwfttransaction.h"
#include "support/tickuntil.h"
#include "qrtestpaths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kStorage = 0xFFFF0001;

uint32_t u32At(const CByteArray& b, size_t pos)
{
    const auto* p = static_cast<const uint8_t*>(b.getData());
    return pos + 4 <= b.getSize() ? uint32_t(p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) | (uint32_t(p[pos + 3]) << 24))
                                  : 0;
}

class PtpIpBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ptpipbridge::folder().empty()) {
            GTEST_SKIP() << "../shared/tools/ptpip-bridge is not there (set QR_SHARED_DIR)";
        }
        if (std::system("command -v umtprd >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "umtprd or python3 is missing (Debian packages umtp-responder, python3)";
        }
        const std::string made = testpaths::makeTempFolder("qr-ptpip-bridge-");
        ASSERT_FALSE(made.empty());
        folder = made;
        fs::create_directories(folder / "store" / "BIG");
        big.resize(20 * 1024 * 1024);
        uint32_t x = 12345;
        for (uint8_t& b : big) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        std::ofstream(folder / "store" / "BIG" / "BIG_20MiB.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
        std::ofstream(folder / "store" / "SMALL.JPG", std::ios::binary) << "small file";

        std::string error;
        port = ptpipbridge::startBridge(bridgeProcess, folder / "store", error);
        ASSERT_NE(port, 0) << error;

        transport = std::make_shared<CPtpIpTransport>();
        ASSERT_TRUE(transport->init());
        transport->wft()->setSettings(&settings);
        wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
        wftDevice->setPort(port);
    }

    void TearDown() override
    {
        if (ptp) {
            ptp->deinit();
        }
        if (transport) {
            wftDevice->stop();
            transport->onUpdateCore(1);
            transport->deinit();
        }
        bridgeProcess.stop();
        std::error_code ec;
        if (!folder.empty()) {
            fs::remove_all(folder, ec);
        }
    }

    void tick()
    {
        transport->onUpdateCore(10);
        if (ptp) {
            ptp->onUpdate(10);
        }
    }

    // Ticks until `done` holds, while the bridge still relays bytes; the limit only catches a
    // bridge or client that stands still.
    bool tickUntil(const std::function<bool()>& done, int seconds = 60)
    {
        return qrtest::tickWhileProgressing([this] { tick(); }, done, [this] { return bridgeProcess.bytesMoved(); },
                                            seconds);
    }

    void connectAndOpen()
    {
        ASSERT_EQ(wftDevice->start(), 0);
        ASSERT_TRUE(tickUntil([&] { return !transport->devices().empty(); }));
        device = transport->devices().front();
        ptp = CPtp::createPtp(pdtGeneric, device);
        ASSERT_NE(ptp, nullptr);
        slot = device->m_signalTransactionComplete.connect(std::function<void(std::shared_ptr<CPtpTransaction>)>(
            [this](std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); }));
        int opened = 1;
        CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { opened = r; }));
        ptp->open(nullptr);
        ptp->openSession(nullptr);
        ASSERT_TRUE(tickUntil([&] { return opened != 1 && ptp->numQueues() == 0; }));
        ASSERT_EQ(opened, 0);
    }

    std::shared_ptr<CPtpTransaction> transact(uint16_t code, std::vector<uint32_t> params = {})
    {
        auto t = std::make_shared<CPtpTransaction>(code, int(params.size()), params.size() > 0 ? params[0] : 0,
                                                   params.size() > 1 ? params[1] : 0, params.size() > 2 ? params[2] : 0);
        const size_t before = completed.size();
        sentIds.insert(wftDevice->ptpTransaction()->nextTransactionId());
        transport->sendPtpRequest(device, t);
        EXPECT_TRUE(tickUntil([&] { return completed.size() > before; }));
        return t;
    }

    std::vector<uint32_t> handles(uint32_t parent)
    {
        const std::shared_ptr<CPtpTransaction> t = transact(0x1007, { kStorage, 0, parent });
        EXPECT_EQ(t->m_retCode, PTP_RC_OK);
        std::vector<uint32_t> out;
        const uint32_t n = u32At(t->m_inData, 0);
        for (uint32_t i = 0; i < n && 4 + 4 * size_t(i) + 4 <= t->m_inData.getSize(); ++i) {
            out.push_back(u32At(t->m_inData, 4 + 4 * size_t(i)));
        }
        return out;
    }

    fs::path folder;
    std::vector<uint8_t> big;
    ptpipbridge::Child bridgeProcess;
    uint16_t port = 0;
    CSettings settings { true };
    std::shared_ptr<CPtpIpTransport> transport;
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<CPtp> ptp;
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    std::set<uint32_t> sentIds;
    CSlot slot;
};

TEST_F(PtpIpBridge, SessionStoragesTwentyMiBDownloadAndObjectAdded)
{
    connectAndOpen();
    ptp->requestDeviceInfo(nullptr);
    ASSERT_TRUE(tickUntil([&] { return ptp->deviceInfoRequested(); }));
    EXPECT_FALSE(ptp->deviceInfo().model.isEmpty());

    const std::shared_ptr<CPtpTransaction> ids = transact(0x1004);
    ASSERT_EQ(ids->m_retCode, PTP_RC_OK);
    ASSERT_GE(u32At(ids->m_inData, 0), 1u);
    EXPECT_EQ(u32At(ids->m_inData, 4), kStorage);
    EXPECT_EQ(transact(0x1005, { kStorage })->m_retCode, PTP_RC_OK);

    auto ip = std::dynamic_pointer_cast<CPtpIpTransportDevice>(device);
    std::vector<PtpIpEvent> events;
    CSlot es = ip->m_signalEvent.connect(std::function<void(PtpIpEvent)>([&](PtpIpEvent e) { events.push_back(e); }));

    // Find BIG/BIG_20MiB.BIN by walking the root and the folder.
    uint32_t bigHandle = 0;
    for (uint32_t h : handles(0xFFFFFFFF)) {
        for (uint32_t child : handles(h)) {
            std::vector<ObjectInfo> infos;
            CSlot s = ptp->signal_objectInfoReceived.connect(
                std::function<void(ObjectInfo, bool)>([&](ObjectInfo i, bool) { infos.push_back(i); }));
            ptp->getObjectInfo(child, nullptr, false);
            ASSERT_TRUE(tickUntil([&] { return !infos.empty(); }));
            if (infos[0].objectCompressedSize == big.size()) {
                bigHandle = child;
            }
        }
    }
    ASSERT_NE(bigHandle, 0u);
    ObjectInfo info(pdtGeneric, bigHandle);
    info.objectCompressedSize = uint32_t(big.size());
    std::vector<uint8_t> downloaded;
    CSlot ds = ptp->signal_objectDownloaded.connect(
        std::function<void(CByteArray, ObjectInfo)>([&](CByteArray bytes, ObjectInfo) {
            const auto* p = static_cast<const uint8_t*>(bytes.getData());
            downloaded.assign(p, p + bytes.getSize());
        }));
    ptp->getObject(info, nullptr);
    ASSERT_TRUE(tickUntil([&] { return !downloaded.empty(); }, 120));
    EXPECT_TRUE(downloaded == big) << downloaded.size() << " bytes";

    // A file appears in the listed root folder.
    fs::copy_file(folder / "store" / "SMALL.JPG", folder / "store" / "EVENT_0004.JPG");
    ASSERT_TRUE(tickUntil([&] {
        for (const PtpIpEvent& e : events) {
            if (e.code == 0x4002) {
                return true;
            }
        }
        return false;
    }));

    int closed = 1;
    CSlot cs = CPtpTransport::signal_sessionClosed(device).connect(std::function<void(int)>([&](int r) { closed = r; }));
    transport->closeSession(device);
    ASSERT_TRUE(tickUntil([&] { return closed != 1; }));
    EXPECT_EQ(closed, 0);
}

TEST_F(PtpIpBridge, TsharkDecodesOurSessionWithOurTransactionIds)
{
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
    }
    const fs::path capture = folder / "session.pcapng";
    ptpipbridge::Child tshark;
    ASSERT_TRUE(tshark.start({ "tshark", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w",
                               capture.string() }));
    std::string line;
    if (!tshark.waitFor("Capturing on", line, 30)) {
        GTEST_SKIP() << "tshark cannot capture on lo here: " << line;
    }
    int status = 0;
    const std::string decode = "tshark -r '" + capture.string() + "' -d tcp.port==" + std::to_string(port) + ",ptpip";
    auto run = [&](const std::string& command) { return ptpipbridge::run(command + " 2>/dev/null", status); };
    // The capture runs once a connection attempt to the bridge shows in it; until then the
    // session would not be recorded whole.
    const auto started = Clock::now() + std::chrono::seconds(30);
    bool capturing = false;
    while (!capturing && Clock::now() < started) {
        std::string output;
        if (tshark.ended(output)) {
            // Packet capture is a privilege (root, or a capture program given the right to
            // it): a user without it cannot run this test.
            GTEST_SKIP() << "tshark stopped without capturing (no packet-capture privilege?): " << output;
        }
        CSocket probe;
        if (probe.createTcp() == 0 && probe.connect(CSocketName(CString("127.0.0.1", -1), port), 1000) == 0) {
            probe.disconnectAbortive();
        }
        capturing = !run(decode + " -c 1").empty();
        if (!capturing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(capturing) << "tshark never recorded a packet";
    connectAndOpen();
    sentIds.insert(0); // OpenSession, sent by the transport itself
    EXPECT_EQ(transact(0x1001)->m_retCode, PTP_RC_OK);
    EXPECT_EQ(transact(0x1004)->m_retCode, PTP_RC_OK);
    EXPECT_EQ(transact(0x1005, { kStorage })->m_retCode, PTP_RC_OK);
    int closed = 1;
    sentIds.insert(wftDevice->ptpTransaction()->nextTransactionId());
    CSlot cs = CPtpTransport::signal_sessionClosed(device).connect(std::function<void(int)>([&](int r) { closed = r; }));
    transport->closeSession(device);
    ASSERT_TRUE(tickUntil([&] { return closed != 1; }));
    wftDevice->stop();

    auto requestIds = [&] {
        const std::string requests = run(decode + " -Y 'ptpip.pktType == 6' -T fields -e ptpip.transactionID");
        std::set<uint32_t> seen;
        std::istringstream in(requests);
        std::string id;
        while (in >> id) {
            seen.insert(uint32_t(std::strtoul(id.c_str(), nullptr, 0)));
        }
        return seen;
    };
    // The capture is written as packets arrive; wait until it holds every request.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (requestIds() != sentIds && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tshark.stop(SIGINT);

    const std::string malformed = run(decode + " -Y _ws.malformed");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(malformed.empty()) << malformed;
    EXPECT_EQ(requestIds(), sentIds) << run(decode);
}

} // namespace
