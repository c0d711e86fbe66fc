// The PTP/IP transport and the PTP device over it, against our own PTP/IP camera on
// 127.0.0.1: handshake, session, DeviceInfo, downloads in every packet layout, events, the
// initiator GUID, and each way the camera can misbehave.

#include "transports/cptpiptransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "command/cptpcommand_common.h"
#include "core/csettings.h"
#include "cptp.h"
#include "cptptransaction.h"
#include "socket/csocketname.h"
#include "support/ptpipresponder.h"
#include "support/ptpiptransportfixture.h"
#include "support/runqueue.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "wft/cwfttransaction.h"
#include "support/tickuntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fault = PtpIpResponder::Fault;
using Wire = PtpIpResponder::Wire;

using qrtest::pattern;

class PtpIpTransport : public qrtest::PtpIpTransportFixture
{
};

TEST_F(PtpIpTransport, SessionDeviceInfoAndDownloadInEveryPacketLayout)
{
    const std::vector<uint8_t> photo = pattern(3 * 1024 * 1024 + 17, 1);
    const uint32_t handle = camera.addObject("IMG_0001.JPG", photo);
    connect();
    openSession();

    bool infoOk = false;
    CSlot s1 = ptp->signal_deviceInfoReceived().connect(std::function<void(bool)>([&](bool ok) { infoOk = ok; }));
    ptp->requestDeviceInfo(nullptr);
    ASSERT_TRUE(tickUntil([&] { return ptp->deviceInfoRequested(); }));
    EXPECT_TRUE(infoOk);
    EXPECT_EQ(ptp->deviceInfo().manufacturer, CString("Quorvan Test", -1));
    EXPECT_EQ(ptp->deviceInfo().model, CString("PTP-IP Test Camera", -1));

    for (Wire wire : { Wire::PacketPerSend, Wire::Split, Wire::Coalesced }) {
        SCOPED_TRACE(int(wire));
        camera.setWire(wire);
        std::vector<ObjectInfo> infos;
        CSlot s2 = ptp->signal_objectInfoReceived.connect(
            std::function<void(ObjectInfo, bool)>([&](ObjectInfo i, bool) { infos.push_back(i); }));
        ptp->getObjectInfo(handle, nullptr, false);
        ASSERT_TRUE(tickUntil([&] { return !infos.empty(); }));
        EXPECT_EQ(infos[0].objectCompressedSize, photo.size());

        std::vector<uint8_t> downloaded;
        CSlot s3 = ptp->signal_objectDownloaded.connect(std::function<void(CByteArray, ObjectInfo)>(
            [&](CByteArray bytes, ObjectInfo) {
                const auto* p = static_cast<const uint8_t*>(bytes.getData());
                downloaded.assign(p, p + bytes.getSize());
            }));
        ptp->getObject(infos[0], nullptr);
        ASSERT_TRUE(tickUntil([&] { return !downloaded.empty(); }));
        EXPECT_TRUE(downloaded == photo);
    }
}

TEST_F(PtpIpTransport, EventsOfACaptureAndOfANewObject)
{
    connect();
    openSession();
    auto ip = std::dynamic_pointer_cast<CPtpIpTransportDevice>(device);
    ASSERT_NE(ip, nullptr);
    std::vector<PtpIpEvent> events;
    CSlot s = ip->m_signalEvent.connect(std::function<void(PtpIpEvent)>([&](PtpIpEvent e) { events.push_back(e); }));

    const std::shared_ptr<CPtpTransaction> capture = transact(0x100E);
    EXPECT_EQ(capture->m_retCode, PTP_RC_OK);
    ASSERT_TRUE(tickUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0].code, 0x4002);
    EXPECT_EQ(events[1].code, 0x400D);
    const uint32_t shot = events[0].params[0];
    const std::shared_ptr<CPtpTransaction> info = transact(0x1008, { shot });
    EXPECT_EQ(info->m_retCode, PTP_RC_OK);
    EXPECT_GT(info->m_inData.getSize(), 52u);

    const uint32_t added = camera.addObjectWithEvent("NEW.JPG", pattern(100, 2));
    ASSERT_TRUE(tickUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events[2].code, 0x4002);
    EXPECT_EQ(events[2].params[0], added);
}

TEST_F(PtpIpTransport, EventFloodNobodyReadsNeverHoldsUpTheSelectThread)
{
    connect();
    openSession();
    auto ip = std::dynamic_pointer_cast<CPtpIpTransportDevice>(device);
    std::vector<PtpIpEvent> events;
    CSlot s = ip->m_signalEvent.connect(std::function<void(PtpIpEvent)>([&](PtpIpEvent e) { events.push_back(e); }));
    // More than a megabyte of events while nothing ticks: the camera can write them all
    // only because the select thread keeps reading the event channel.
    const size_t flood = 80000;
    camera.queueEvents(0x4008, flood);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (camera.eventsWritten() < flood && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(camera.eventsWritten(), flood);
    // The command channel is still served, and the newest events are kept.
    EXPECT_EQ(transact(0x1001)->m_retCode, PTP_RC_OK);
    ASSERT_TRUE(tickUntil([&] { return !events.empty() && events.back().params[0] == flood - 1; }));
    EXPECT_LT(events.size(), flood);
}

TEST_F(PtpIpTransport, PropertiesAndSessionClose)
{
    connect();
    openSession();
    auto t = std::make_shared<CPtpTransaction>(0x1016, 1, 0x5005);
    t->m_outData = CByteArray("\x06\x00", 2);
    const size_t before = completed.size();
    transport->sendPtpRequest(device, t);
    ASSERT_TRUE(tickUntil([&] { return completed.size() > before; }));
    EXPECT_EQ(t->m_retCode, PTP_RC_OK);
    EXPECT_EQ(camera.whiteBalance(), 6);
    EXPECT_EQ(transact(0x1015, { 0x5005 })->m_inData.getSize(), 2u);
    EXPECT_EQ(transact(0x1014, { 0x5001 })->m_retCode, PTP_RC_OK);

    // OpenSession again is answered at once, without a packet.
    const size_t requests = camera.requests().size();
    int opened = 1;
    CSlot so = CPtpTransport::signal_sessionOpened(device).connect(std::function<void(int)>([&](int r) { opened = r; }));
    transport->openSession(device);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(camera.requests().size(), requests);

    int closed = 1;
    CSlot sc = CPtpTransport::signal_sessionClosed(device).connect(std::function<void(int)>([&](int r) { closed = r; }));
    transport->closeSession(device);
    ASSERT_TRUE(tickUntil([&] { return closed != 1; }));
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(camera.sessionOpen());
}

TEST_F(PtpIpTransport, FailedCloseIsReportedAsAFailedClose)
{
    connect();
    openSession();
    camera.setFault(Fault::Silence, 0x1003);
    transport->setTransactionTimeout(300);
    int closed = 1;
    int openedAgain = 1;
    CSlot sc = CPtpTransport::signal_sessionClosed(device).connect(std::function<void(int)>([&](int r) { closed = r; }));
    CSlot so =
        CPtpTransport::signal_sessionOpened(device).connect(std::function<void(int)>([&](int r) { openedAgain = r; }));
    transport->closeSession(device);
    ASSERT_TRUE(tickUntil([&] { return closed != 1; }));
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(openedAgain, 1);
}

TEST_F(PtpIpTransport, InitiatorGuidIsMadeOnceAndKeptInTheSettings)
{
    connect();
    const std::vector<uint8_t> first = camera.initiatorGuid();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_FALSE(settings.value(CWft::kGuidKey, ZQVariant(CString())).toString().isEmpty());
    EXPECT_EQ(camera.initiatorName(), CSocketName::hostName().toStdString());
    wftDevice->stop();

    // Another manager over the same settings presents the same GUID.
    CWft other;
    other.setSettings(&settings);
    const CByteArray again = other.initiatorGuid();
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(again.getData()),
                                   static_cast<const uint8_t*>(again.getData()) + 16),
              first);

    // A GUID given to the device wins.
    const uint8_t own[16] = { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1 };
    wftDevice->setGuid(CByteArray(own, 16));
    ASSERT_EQ(wftDevice->start(), 0);
    EXPECT_EQ(camera.initiatorGuid(), std::vector<uint8_t>(own, own + 16));
}

TEST_F(PtpIpTransport, HandshakeFailures)
{
    struct Case
    {
        const char* name;
        Fault fault;
    };
    for (const Case& c : { Case { "init fail on command channel", Fault::InitFailCommand },
                           Case { "init fail on event channel", Fault::InitFailEvent },
                           Case { "silent camera", Fault::SilentInit },
                           Case { "silent event channel", Fault::SilentEventInit },
                           Case { "ack length below its header", Fault::InitShortLength },
                           Case { "ack length of 4 GiB", Fault::InitHugeLength },
                           Case { "unknown packet type for the ack", Fault::InitUnknownType },
                           Case { "closed on the init command", Fault::CloseAtInit },
                           Case { "closed on the init event", Fault::CloseAtEventInit } }) {
        SCOPED_TRACE(c.name);
        camera.setFault(c.fault);
        wftDevice->setHandshakeTimeout(500);
        int stopped = 0;
        CSlot s = wftDevice->signal_deviceStopped().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
        const auto begin = Clock::now();
        EXPECT_EQ(wftDevice->start(), -1);
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));
        EXPECT_FALSE(wftDevice->started());
        EXPECT_EQ(stopped, 1);
        EXPECT_FALSE(wftDevice->errorString().isEmpty());
        EXPECT_EQ(transport->wft()->socketCount(), 0u);
        // The camera well again, the next start connects: the failed one left nothing behind.
        camera.setFault(Fault::None);
        EXPECT_EQ(wftDevice->start(), 0);
        EXPECT_TRUE(wftDevice->started());
        EXPECT_TRUE(wftDevice->errorString().isEmpty());
        wftDevice->stop();
    }
    // Nobody listening: the connect fails without a stop.
    camera.stop();
    int stopped = 0;
    CSlot s = wftDevice->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
    EXPECT_EQ(wftDevice->start(), -1);
    EXPECT_EQ(stopped, 0);
}

TEST_F(PtpIpTransport, MisbehavingCameraFailsTheTransactionAtOnceAndDropsTheConnection)
{
    struct Case
    {
        const char* name;
        Fault fault;
        uint16_t operation;
    };
    const std::vector<Case> cases = {
        { "drop in the data phase", Fault::DropInData, 0x1009 },
        { "wrong transaction id", Fault::WrongTransactionId, 0x1001 },
        { "length below the header", Fault::ShortLength, 0x1001 },
        { "start data of 4 GiB", Fault::HugeStartData, 0x1009 },
        { "silence", Fault::Silence, 0x1001 },
    };
    const uint32_t handle = camera.addObject("BIG.BIN", pattern(2 * 1024 * 1024, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.setFault(Fault::None);
        completed.clear();
        if (ptp) {
            ptp->deinit();
            ptp.reset();
        }
        connect();
        openSession();
        camera.setFault(c.fault, c.operation);
        // Only silence waits for the time-out; everything else ends at once.
        transport->setTransactionTimeout(c.fault == Fault::Silence ? 300 : CPtpIpTransport::kTransactionTimeoutMs);
        const auto begin = Clock::now();
        const std::shared_ptr<CPtpTransaction> t =
            transact(c.operation, c.operation == 0x1009 ? std::vector<uint32_t> { handle } : std::vector<uint32_t> {});
        EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));
        EXPECT_TRUE(t->m_inData.getSize() < 2u * 1024 * 1024);
        ASSERT_TRUE(tickUntil([&] { return transport->devices().empty(); }));
        EXPECT_FALSE(wftDevice->started());
    }
}

TEST_F(PtpIpTransport, PingWatchFailsARequestToACameraThePingServiceDoesNotSee)
{
    connect();
    openSession();
    camera.setFault(Fault::Silence, 0x1001);
    wftDevice->ptpTransaction()->setDetectTimeoutThroughPing(true);
    const auto begin = Clock::now();
    EXPECT_EQ(transact(0x1001)->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));
    ASSERT_TRUE(tickUntil([&] { return transport->devices().empty(); }));
}

TEST_F(PtpIpTransport, DataPhaseLimitComesFromTheSettings)
{
    settings.setValue(CWft::kMaxDataKey, ZQVariant(1u));
    const uint32_t small = camera.addObject("SMALL.JPG", pattern(1024 * 1024, 4));
    const uint32_t large = camera.addObject("LARGE.JPG", pattern(1024 * 1024 + 1, 5));
    connect();
    openSession();
    const std::shared_ptr<CPtpTransaction> ok = transact(0x1009, { small });
    EXPECT_EQ(ok->m_retCode, PTP_RC_OK);
    EXPECT_EQ(ok->m_inData.getSize(), 1024u * 1024);
    const std::shared_ptr<CPtpTransaction> refused = transact(0x1009, { large });
    EXPECT_EQ(refused->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_EQ(refused->m_inData.getSize(), 0u);
}

TEST_F(PtpIpTransport, StopFromSeveralThreadsAtOnceRace)
{
    connect();
    std::atomic<int> stops { 0 };
    CSlot s = wftDevice->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stops; }));
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < 3) {
                std::this_thread::yield();
            }
            wftDevice->stop();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(transport->wft()->socketCount(), 0u);
    ASSERT_TRUE(tickUntil([&] { return transport->devices().empty(); }));
}

TEST(PtpIpTransportFactory, TypeOneMakesThePtpIpTransport)
{
    const std::shared_ptr<CPtpTransport> transport = CPtpTransport::createTransport(CPtpTransport::ttPtpIp);
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->isPtpIpTransport());
    auto ip = std::dynamic_pointer_cast<CPtpIpTransport>(transport);
    ASSERT_NE(ip, nullptr);
    EXPECT_TRUE(ip->wft()->selectThreadRunning());
    EXPECT_EQ(ip->wftDeviceFromTransportDevice(std::make_shared<CPtpTransportDevice>()), nullptr);
    EXPECT_EQ(ip->sendPtpRequest(std::make_shared<CPtpTransportDevice>(), std::make_shared<CPtpTransaction>(0x1001, 0)), 0);
    transport->deinit();
}

// Runs one transaction through a list of the device's own, as the PTP layer sends every
// command; the list's result, and the transaction as the command saw it end.
int runQueued(const std::shared_ptr<CPtp>& ptp, uint16_t code, std::vector<uint32_t> params,
              std::shared_ptr<CPtpTransaction>* seen, const std::function<bool(const std::function<bool()>&)>& until)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
    params.resize(3, 0);
    command->setTransactionParam(code, 3, params[0], params[1], params[2]);
    command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([seen](std::shared_ptr<CPtpTransaction> t) { *seen = t; })));
    return qrtest::runQueue(ptp, runner, until);
}

// The watchdog of the PTP layer gives up on a transaction before the connection's own
// silence limit; the camera answers it only afterwards, in front of the answer to the next
// transaction. The late answer is read and dropped, the connection stays, and the next
// transaction ends with its own answer and its own data.
TEST_F(PtpIpTransport, LateAnswerAfterTheWatchdogIsDroppedAndTheNextTransactionGetsItsOwn)
{
    struct Case
    {
        const char* name;
        uint16_t late;
        bool deletes;
    };
    const std::vector<Case> cases = {
        { "no data phase", 0x100B, true },
        { "with a data phase", 0x1009, false },
    };
    connect();
    openSession();
    const size_t connections = camera.connectionsAccepted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t handle = camera.addObject("LATE.JPG", pattern(300 * 1024, c.late));
        camera.setFault(Fault::LateAnswer, c.late);
        ptp->setTimeLimits(PtpTimeLimits { 300.0f, 300.0f, 1.0f });
        auto until = [this](const std::function<bool()>& done) { return tickUntil(done); };
        const size_t deletedBefore = camera.deleted().size();
        std::shared_ptr<CPtpTransaction> late;
        EXPECT_NE(runQueued(ptp, c.late, { handle }, &late, until), 0);
        ASSERT_NE(late, nullptr);
        EXPECT_NE(late->m_retCode, PTP_RC_OK);
        // The camera has not answered yet: the watchdog ended the command.
        EXPECT_EQ(camera.deleted().size(), deletedBefore);

        ptp->setTimeLimits(PtpTimeLimits {});
        std::shared_ptr<CPtpTransaction> next;
        EXPECT_EQ(runQueued(ptp, 0x1007, { PtpIpResponder::kStorageId, 0, 0 }, &next, until), 0);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->m_code, 0x1007);
        EXPECT_EQ(next->m_retCode, PTP_RC_OK);
        // The handle list of the objects the camera holds now, and nothing of the old answer.
        const std::vector<PtpIpResponder::Object> objects = camera.objects();
        ASSERT_EQ(next->m_inData.getSize(), 4 + 4 * objects.size());
        const auto* in = static_cast<const uint8_t*>(next->m_inData.getData());
        EXPECT_EQ(uint32_t(in[0] | in[1] << 8 | in[2] << 16 | uint32_t(in[3]) << 24), objects.size());
        if (c.deletes) {
            EXPECT_EQ(camera.deleted().size(), deletedBefore + 1);
            EXPECT_EQ(camera.deleted().back(), handle);
            EXPECT_TRUE(objects.empty());
        }
        const std::vector<PtpIpResponder::Request> requests = camera.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[requests.size() - 2].code, c.late);
        EXPECT_EQ(requests.back().code, 0x1007);
        EXPECT_EQ(requests.back().transactionId, requests[requests.size() - 2].transactionId + 1);
        // The same connection carried both.
        EXPECT_TRUE(wftDevice->started());
        EXPECT_FALSE(wftDevice->ptpTransaction()->connectionFailed());
        EXPECT_EQ(transport->devices().size(), 1u);
        EXPECT_EQ(camera.connectionsAccepted(), connections);
        camera.setFault(Fault::None);
    }
}

TEST_F(PtpIpTransport, RefusedSendCompletesWithAnIoErrorFromTheTick)
{
    connect();
    wftDevice->stop();
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    const size_t before = completed.size();
    EXPECT_EQ(transport->sendPtpRequest(device, t), 1);
    EXPECT_EQ(completed.size(), before);
    transport->onUpdateCore(10);
    ASSERT_EQ(completed.size(), before + 1);
    EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
}

} // namespace
