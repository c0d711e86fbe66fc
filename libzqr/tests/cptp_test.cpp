// The PTP device: its runner queue, its binding to the transport device and the dispatch
// of every answer, over the scripted camera.

#include "cptp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "command/cptpcommand_common.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "core/zqerrors.h"
#include "cptptransaction.h"
#include "support/ptpbytes.h"
#include "support/ptpdevicefixture.h"
#include "support/ptplogcapture.h"

namespace {
using Answer = CPtpTestTransport::Answer;
using Report = CPtpTestTransport::Report;

class PtpDevice : public PtpDeviceFixture
{
protected:
    // A table's cases each on a device of their own: from the second case on, anew.
    void freshDeviceFor(bool& first)
    {
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
    }

    // Opens the device and its session with a short time limit for each answer.
    void openWithShortTimeLimits()
    {
        PtpTimeLimits limits;
        limits.transactionMs = 500;
        limits.wifiFactor = 1;
        ptp->setTimeLimits(limits);
        ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
        ASSERT_EQ(ptp->openSession(nullptr), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return ptp->isSessionOpened() && ptp->numQueues() == 0; }));
    }
};

TEST_F(PtpDevice, OpensDeviceAndSessionThroughTheQueue)
{
    std::vector<int> sessionOpened;
    CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { sessionOpened.push_back(r); }));
    EXPECT_EQ(ptp->open(nullptr), ZQ_OK);
    EXPECT_EQ(ptp->openSession(nullptr), ZQ_OK);
    EXPECT_EQ(ptp->numQueues(), 2);
    ASSERT_TRUE(tickUntil([&] { return !sessionOpened.empty(); }));
    EXPECT_TRUE(ptp->isOpen());
    EXPECT_TRUE(ptp->isSessionOpened());
    EXPECT_EQ(sessionOpened, std::vector<int>{0});
    ASSERT_TRUE(tickUntil([&] { return ptp->numQueues() == 0; }));
    EXPECT_EQ(ptp->currentRunner(), nullptr);
}

TEST_F(PtpDevice, RunnersRunStrictlyOneAfterAnother)
{
    Report slow;
    slow.delayMs = 100;
    transport->queueReport(CPtpTestTransport::opOpen, slow);
    ptp->open(nullptr);
    ptp->open(nullptr);
    auto first = ptp->currentRunner();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ptp->numCommandsQueued(), 2u);
    tick();
    tick();
    // The second runner has not been started while the first one waits for its report.
    EXPECT_EQ(ptp->currentRunner(), first);
    EXPECT_EQ(ptp->numQueues(), 2);
    ASSERT_TRUE(tickUntil([&] { return ptp->currentRunner() != first; }));
    EXPECT_TRUE(ptp->isOpen());
    ASSERT_TRUE(tickUntil([&] { return ptp->numQueues() == 0; }));
}

TEST_F(PtpDevice, QueueHousekeeping)
{
    ptp->addQueue(nullptr);
    EXPECT_EQ(ptp->numQueues(), 0);

    // A runner that already belongs to the queue collects the command; nothing new is queued.
    auto own = std::make_shared<CPtpQueueRunner>();
    ptp->addQueue(own);
    ptp->open(own);
    ptp->pause(own, 50);
    EXPECT_EQ(ptp->numQueues(), 1);
    EXPECT_EQ(own->numCommands(), 2u);

    ptp->open(nullptr);
    ptp->close(nullptr);
    EXPECT_EQ(ptp->numQueues(), 3);
    EXPECT_EQ(toStd(ptp->queuesDescription()), "Queue:\n\tOpen the device\n\tPause: 50 ms\n"
                                                "Queue:\n\tOpen the device\n"
                                                "Queue:\n\tClose the device\n");
    ptp->removeAllQueue();
    EXPECT_EQ(ptp->numQueues(), 1);
    EXPECT_EQ(ptp->currentRunner(), own);
    ptp->removeAllQueue();
    EXPECT_EQ(ptp->numQueues(), 1);
}

TEST_F(PtpDevice, ContainsCommandLooksThroughEveryRunner)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
    tx->setTransactionParam(0x9153, 0);
    ptp->open(nullptr);
    ptp->addQueue(runner);
    EXPECT_TRUE(ptp->containsCommand(0x9153));
    EXPECT_FALSE(ptp->containsCommand(0x9116));
}

// The front runner is advanced outside the queue's mutex, so one thread only may tick the
// device; a tick from another thread is reported.
TEST_F(PtpDevice, TickFromASecondThreadIsReported)
{
    PtpLogCapture log;
    tick();
    tick();
    EXPECT_EQ(log.count("tick thread only"), 0u);
    std::thread other([&] { ptp->onUpdate(10); });
    other.join();
    EXPECT_EQ(log.count("tick thread only"), 1u);
}

TEST_F(PtpDevice, HelperWithoutCommandsCallsItsCallbacksAtOnce)
{
    std::vector<int> results;
    {
        CQueueHelper helper(ptp, nullptr);
        ASSERT_EQ(helper.error(), 0);
        helper.runner()->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
    }
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(ptp->numQueues(), 0);

    // A runner the caller passed in is never queued by the helper.
    auto mine = std::make_shared<CPtpQueueRunner>();
    ptp->open(mine);
    EXPECT_EQ(ptp->numQueues(), 0);
    EXPECT_EQ(mine->numCommands(), 1u);
}

TEST_F(PtpDevice, SessionClosedReports)
{
    std::vector<int> closed;
    CSlot s = ptp->signal_sessionClosed().connect(std::function<void(int)>([&](int r) { closed.push_back(r); }));
    // No session: nothing at all.
    ptp->sessionClosed(0);
    EXPECT_TRUE(closed.empty());

    ptp->sessionOpened(0);
    ptp->open(nullptr);
    ptp->open(nullptr);
    ptp->sessionClosed(-1);
    EXPECT_EQ(closed, std::vector<int>{-1});
    EXPECT_TRUE(ptp->isSessionOpened());
    EXPECT_EQ(ptp->numQueues(), 2);
    EXPECT_FALSE(ptp->isDestroyStarted());

    ptp->sessionClosed(0);
    EXPECT_EQ(closed, (std::vector<int>{-1, 0}));
    EXPECT_FALSE(ptp->isSessionOpened());
    EXPECT_EQ(ptp->numQueues(), 0);
    EXPECT_TRUE(ptp->isDestroyStarted());
}

TEST_F(PtpDevice, CloseSessionDropsWaitingRunnersAndClosesOnTheCamera)
{
    ptp->open(nullptr);
    ptp->openSession(nullptr);
    ASSERT_TRUE(tickUntil([&] { return ptp->isSessionOpened() && ptp->numQueues() == 0; }));
    ptp->finishOpenSession(nullptr);
    ptp->pause(nullptr, 10000);
    ptp->open(nullptr);
    EXPECT_EQ(ptp->numQueues(), 2);
    EXPECT_EQ(ptp->closeSession(nullptr), ZQ_OK);
    EXPECT_EQ(ptp->numQueues(), 2); // the running pause and the close
    ASSERT_TRUE(tickUntil([&] { return !ptp->isSessionOpened(); }, 2000));
    EXPECT_TRUE(ptp->isDestroyStarted());
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpDevice, SessionOpenedSignalCarriesTheTransportResult)
{
    std::vector<int> commandReports;
    std::vector<int> runnerReports;
    CSlot a = ptp->signal_commandSessionOpened().connect(std::function<void(int)>([&](int r) { commandReports.push_back(r); }));
    CSlot b = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { runnerReports.push_back(r); }));
    for (int i = 0; i < 20; ++i) {
        transport->queueReport(CPtpTestTransport::opOpenSession, Report{-7, 0, false});
    }
    ptp->openSession(nullptr);
    ASSERT_TRUE(tickUntil([&] { return !runnerReports.empty(); }));
    EXPECT_EQ(commandReports.size(), 20u);
    EXPECT_EQ(runnerReports, std::vector<int>{-7});
    EXPECT_FALSE(ptp->isSessionOpened());
}

TEST_F(PtpDevice, RefusedSessionOpenIsReportedAsAnError)
{
    // The transport refuses the open (nothing is reported from the camera): the runner
    // fails, and the session signal must say so too, also after an earlier good session.
    for (const bool openedBefore : { false, true }) {
        SCOPED_TRACE(openedBefore ? "after a good session" : "first open");
        if (openedBefore) {
            std::vector<int> opened;
            CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { opened.push_back(r); }));
            ptp->openSession(nullptr);
            ASSERT_TRUE(tickUntil([&] { return !opened.empty(); }));
            ASSERT_EQ(opened, std::vector<int>{0});
            ptp->closeSession(nullptr);
            ASSERT_TRUE(tickUntil([&] { return !ptp->isSessionOpened() && ptp->numQueues() == 0; }));
        }
        std::vector<int> reports;
        CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { reports.push_back(r); }));
        // Refused at every try the runner makes.
        for (int i = 0; i < CPtpQueueRunner::kMaxFailures; ++i) {
            transport->queueReport(CPtpTestTransport::opOpenSession, Report{0, 0, true});
        }
        ptp->openSession(nullptr);
        ASSERT_TRUE(tickUntil([&] { return !reports.empty(); }));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0], 0);
        EXPECT_FALSE(ptp->isSessionOpened());
        ASSERT_TRUE(tickUntil([&] { return ptp->numQueues() == 0; }));
    }
    // Refused once, opened at the runner's next try: the session is open, so it is success.
    std::vector<int> reports;
    CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { reports.push_back(r); }));
    transport->queueReport(CPtpTestTransport::opOpenSession, Report{0, 0, true});
    ptp->openSession(nullptr);
    ASSERT_TRUE(tickUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<int>{0});
    EXPECT_TRUE(ptp->isSessionOpened());
}

TEST_F(PtpDevice, CompletionsArriveFromTheTickNeverFromTheSendingCall)
{
    Answer ok;
    ok.data = {1, 2, 3};
    transport->setDefaultAnswer(0x9001, ok);
    bool completedInDelivery = false;
    int completions = 0;
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
    tx->setTransactionParam(0x9001, 0);
    tx->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
            ++completions;
            completedInDelivery = transport->inDelivery();
            EXPECT_EQ(t->m_inData.getSize(), 3u);
        })));
    ptp->addQueue(runner);
    ptp->onUpdate(10); // sends the request
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(transport->requests().size(), 1u);
    transport->onUpdate(10);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(completedInDelivery);
}

TEST_F(PtpDevice, CameraThreadStress_CompletionsRunOnTheTickThread)
{
    Answer ok;
    ok.data = std::vector<uint8_t>(64, 0xAB);
    transport->setDefaultAnswer(0x9002, ok);
    transport->startCameraThread();
    const std::thread::id tickThread = std::this_thread::get_id();
    constexpr int kTransactions = 300;
    int completions = 0;
    int offThread = 0;
    for (int i = 0; i < kTransactions; ++i) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        tx->setTransactionParam(0x9002, 1, uint32_t(i));
        tx->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
                ++completions;
                offThread += std::this_thread::get_id() != tickThread ? 1 : 0;
                EXPECT_EQ(t->m_inData.getSize(), 64u);
            })));
        ptp->addQueue(runner);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (completions < kTransactions && std::chrono::steady_clock::now() < deadline) {
        tick(1);
        std::this_thread::yield();
    }
    transport->stopCameraThread();
    EXPECT_EQ(completions, kTransactions);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(transport->requests().size(), size_t(kTransactions));
}

TEST_F(PtpDevice, ReadsEveryListedDescriptorInOneRunner)
{
    {
        PtpLogCapture log;
        EXPECT_EQ(ptp->readProprties(nullptr, CCallback<int>()), ZQ_ERR_STATE);
        EXPECT_TRUE(log.contains({": Trying to read properties list from empty m_deviceInfo"}));
        EXPECT_EQ(ptp->numQueues(), 0);
    }
    PTPDeviceInfo info;
    info.manufacturer = CString("Canon Inc.");
    info.devicePropertiesSupported = {0x5001, 0x5007};
    ptp->setDeviceInfo(info);
    Answer battery;
    battery.data = PtpBytes().u16(0x5001).u16(0x0002).u8(0).u8(100).u8(75).u8(0);
    transport->queueAnswer(0x1014, battery);
    Answer aperture;
    aperture.data = PtpBytes().u16(0x5007).u16(0x0004).u8(1).u16(280).u16(560).u8(2).u16(2).u16(280).u16(560);
    transport->queueAnswer(0x1014, aperture);
    std::vector<uint16_t> unpacked;
    CSlot s = ptp->signal_propertyUnpacked.connect(std::function<void(uint16_t)>([&](uint16_t c) { unpacked.push_back(c); }));
    std::vector<int> done;
    EXPECT_EQ(ptp->readProprties(nullptr, CCallback<int>(std::function<void(int)>([&](int r) { done.push_back(r); }))), ZQ_OK);
    EXPECT_EQ(ptp->numQueues(), 1);
    EXPECT_EQ(ptp->numCommandsQueued(), 2u);
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_EQ(unpacked, (std::vector<uint16_t>{0x5001, 0x5007}));
    EXPECT_EQ(ptp->getProperty(0x5001).currentValue, ZQVariant(75));
    EXPECT_EQ(ptp->getProperty(0x5007).enumeration.size(), 2u);
    EXPECT_FALSE(ptp->existProperty(0x5003));
    EXPECT_EQ(ptp->getProperty(0x5003).propCode, 0);
    EXPECT_EQ(ptp->getProperty(0x5003).dataType, DevicePropDesc::dtUInt32);

    // Writing a value queues SetDevicePropValue with the value in the descriptor's width.
    Answer ok;
    transport->setDefaultAnswer(0x1016, ok);
    EXPECT_EQ(ptp->setPropertyValue(0x5007, ZQVariant(560), nullptr), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x1016) == 1 && ptp->numQueues() == 0; }));
    EXPECT_EQ(transport->requests().back().outData, (std::vector<uint8_t>{0x30, 0x02}));
}

// A body refuses a property it does not have (DevicePropNotSupported): that property stays
// absent, the read is done, and the reads queued behind it on the same list still run. A
// list of reads that stopped at the first refusal left every property behind it unread
// and the set-up waiting on it.
TEST_F(PtpDevice, RefusedPropertyIsAbsentAndTheReadsBehindItGoOn)
{
    Answer refused;
    refused.retCode = 0x200A;
    transport->queueAnswer(0x1014, refused);
    Answer aperture;
    aperture.data = PtpBytes().u16(0x5007).u16(0x0004).u8(1).u16(280).u16(560).u8(2).u16(2).u16(280).u16(560);
    transport->queueAnswer(0x1014, aperture);
    std::vector<int> done;
    {
        CQueueHelper helper(ptp, nullptr);
        ASSERT_EQ(ptp->readProperty(0xD01E, helper.runner()), ZQ_OK);
        ASSERT_EQ(ptp->readProperty(0x5007, helper.runner()), ZQ_OK);
        helper.runner()->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { done.push_back(r); })));
    }
    ASSERT_TRUE(tickUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_FALSE(ptp->existProperty(0xD01E));
    EXPECT_TRUE(ptp->existProperty(0x5007));
    EXPECT_EQ(ptp->getProperty(0x5007).currentValue, ZQVariant(560));
    // Asked once each: a refusal is an answer, not a failure to try again.
    EXPECT_EQ(transport->requestCount(0x1014), 2u);
}

// A property described earlier and refused on a later read (a lens or mode change took it
// away) is absent from then on: no stale description is read as present, and those who
// show it are told to read it again.
TEST_F(PtpDevice, PropertyRefusedAfterItWasDescribedIsAbsentFromThenOn)
{
    Answer aperture;
    aperture.data = PtpBytes().u16(0x5007).u16(0x0004).u8(1).u16(280).u16(560).u8(2).u16(2).u16(280).u16(560);
    transport->queueAnswer(0x1014, aperture);
    Answer refused;
    refused.retCode = 0x200A;
    transport->queueAnswer(0x1014, refused);
    std::vector<uint16_t> told;
    CSlot slot = ptp->signal_propertyUnpacked.connect(std::function<void(uint16_t)>([&](uint16_t code) { told.push_back(code); }));
    const auto read = [&] {
        std::vector<int> done;
        {
            CQueueHelper helper(ptp, nullptr);
            EXPECT_EQ(ptp->readProperty(0x5007, helper.runner()), ZQ_OK);
            helper.runner()->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { done.push_back(r); })));
        }
        EXPECT_TRUE(tickUntil([&] { return !done.empty(); }));
        return done;
    };

    EXPECT_EQ(read(), std::vector<int>{0});
    ASSERT_TRUE(ptp->existProperty(0x5007));
    EXPECT_EQ(ptp->getProperty(0x5007).currentValue, ZQVariant(560));

    EXPECT_EQ(read(), std::vector<int>{0});
    EXPECT_FALSE(ptp->existProperty(0x5007));
    EXPECT_FALSE(ptp->getProperty(0x5007).setAllowed);
    EXPECT_TRUE(ptp->getProperty(0x5007).enumeration.empty());
    EXPECT_EQ(told, (std::vector<uint16_t>{0x5007, 0x5007}));
}

// --- Answer dispatch ---------------------------------------------------------------

class HookedPtp : public CPtp
{
public:
    void notifyTransactionComplete(std::shared_ptr<CPtpTransaction> t) override { hooked.push_back(t->m_code); }
    std::vector<uint16_t> hooked;
};

TEST(PtpDeviceDispatch, ErrorLogToleratesTheExpectedBusyCodes)
{
    const struct
    {
        uint16_t op;
        uint16_t rc;
        bool logged;
    } cases[] = {
        {0x1001, 0x2001, false}, {0x9153, 0x2019, false}, {0x9203, 0x2019, false}, {0x9203, 0xA00B, false},
        {0x9153, 0xA102, false}, {0x9116, 0x2019, true},  {0x9153, 0xA00B, true},  {0x9203, 0xA102, true},
        {0x9001, 0x0000, true},
    };
    for (const auto& c : cases) {
        PtpLogCapture log;
        HookedPtp ptp;
        auto t = std::make_shared<CPtpTransaction>(c.op, 0);
        t->m_retCode = c.rc;
        t->m_inData = CByteArray("x", 1);
        ptp.transactionComplete(t);
        EXPECT_EQ(log.contains({"CPtp::completeTransaction : ptpTransaction returned error", " for operation "}),
                  c.logged)
            << std::hex << c.op << " " << c.rc;
        if (c.logged) {
            const std::string rc = toStd(ptpHexText(c.rc));
            const std::string op = toStd(ptpHexText(c.op));
            EXPECT_TRUE(log.contains({rc.c_str(), op.c_str()}));
        }
        EXPECT_EQ(ptp.hooked, std::vector<uint16_t>{c.op});
    }
}

TEST(PtpDeviceDispatch, RepeatedErrorLineIsDropped)
{
    PtpLogCapture log;
    CPtp ptp;
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_shared<CPtpTransaction>(0x9116, 0);
        t->m_retCode = 0x2002;
        ptp.transactionComplete(t);
    }
    EXPECT_EQ(log.count(": ptpTransaction returned error"), 1u);
}

TEST(PtpDeviceDispatch, DeviceInfoWithoutUsableDataFailsTheRequest)
{
    PtpLogCapture log;
    HookedPtp ptp;
    std::vector<bool> received;
    CSlot s = ptp.signal_deviceInfoReceived().connect(std::function<void(bool)>([&](bool ok) { received.push_back(ok); }));
    std::vector<int> results;
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    t->m_retCode = PTP_RC_OK;
    t->m_callback = CCallback<std::shared_ptr<CPtpTransaction>>(std::function<void(std::shared_ptr<CPtpTransaction>)>(
        [&](std::shared_ptr<CPtpTransaction> done) { results.push_back(done->result()); }));
    // No data: the completion still runs, and the request ends with an error.
    ptp.transactionComplete(t);
    EXPECT_EQ(received, std::vector<bool>{false});
    EXPECT_EQ(results, std::vector<int>{ZQ_ERR_PRECONDITION});
    EXPECT_EQ(ptp.hooked, std::vector<uint16_t>{0x1001});
    EXPECT_TRUE(log.contains({"Did not receive dev info"}));

    // Undecodable bytes and a DeviceInfo cut short after its texts began: reported as
    // failures, and nothing of them is kept.
    const std::vector<uint8_t> cut = PtpBytes().u16(100).u32(6).u16(1).str("microsoft.com: 1.0;").u16(0)
                                         .arr16({0x1001, 0x1002}).arr16({}).arr16({0x5001}).arr16({}).arr16({})
                                         .str("Canon Inc.");
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, cut}) {
        auto bad = std::make_shared<CPtpTransaction>(0x1001, 0);
        bad->m_retCode = PTP_RC_OK;
        bad->m_inData = CByteArray(bytes.data(), bytes.size());
        bad->m_callback = t->m_callback;
        ptp.transactionComplete(bad);
        EXPECT_EQ(received.back(), false);
        EXPECT_EQ(results.back(), ZQ_ERR_PRECONDITION);
    }
    EXPECT_EQ(results.size(), 3u);
    EXPECT_TRUE(log.contains({"unusable DeviceInfo dropped"}));
    EXPECT_FALSE(ptp.deviceInfoRequested());
    EXPECT_TRUE(ptp.deviceInfo().model.isEmpty());
    EXPECT_EQ(ptp.cameraModel(), kPtpUnknownCameraModel);

    // The same transaction delivered twice is completed once.
    ptp.transactionComplete(t);
    EXPECT_EQ(results.size(), 3u);
}

TEST(PtpDeviceDispatch, PropertyDescriptorAnswers)
{
    PtpLogCapture log;
    CPtp ptp;
    std::vector<uint16_t> unpacked;
    CSlot s = ptp.signal_propertyUnpacked.connect(std::function<void(uint16_t)>([&](uint16_t c) { unpacked.push_back(c); }));
    const std::vector<uint8_t> desc = PtpBytes().u16(0x5007).u16(0x0004).u8(1).u16(280).u16(560).u8(2).u16(2).u16(280).u16(560);
    auto ok = std::make_shared<CPtpTransaction>(0x1014, 1, 0x5007);
    ok->m_retCode = PTP_RC_OK;
    ok->m_inData = CByteArray(desc.data(), desc.size());
    ptp.transactionComplete(ok);
    EXPECT_EQ(unpacked, std::vector<uint16_t>{0x5007});
    EXPECT_TRUE(ptp.existProperty(0x5007));
    EXPECT_EQ(ptp.getProperty(0x5007).currentValue, ZQVariant(560));

    auto garbage = std::make_shared<CPtpTransaction>(0x1014, 1, 0x5008);
    garbage->m_retCode = PTP_RC_OK;
    garbage->m_inData = CByteArray("\x08\x50\x99\x99", 4);
    ptp.transactionComplete(garbage);
    EXPECT_TRUE(log.contains({": Error unpacking description for ", "5008"}));

    auto refused = std::make_shared<CPtpTransaction>(0x1014, 1, 0x5009);
    refused->m_retCode = 0x200A;
    ptp.transactionComplete(refused);
    EXPECT_TRUE(log.contains({": ptpTransaction returned error ", "200a",
                              " while requesting property descriptor for property ", "5009"}));
    EXPECT_EQ(unpacked.size(), 1u);
    EXPECT_FALSE(ptp.existProperty(0x5009));
}

TEST(PtpDeviceDispatch, FailedPropertyWriteLogsCodeAndValue)
{
    PtpLogCapture log;
    CPtp ptp;
    auto t = std::make_shared<CPtpTransaction>(0x1016, 1, 0x500E);
    t->m_retCode = 0x2002;
    t->m_outData = CByteArray("\x45\x23", 2);
    ptp.transactionComplete(t);
    EXPECT_TRUE(log.contains({"Property code:", "500e"}));
    EXPECT_TRUE(log.contains({"Property value:", "2345"}));

    log.clear();
    auto odd = std::make_shared<CPtpTransaction>(0x1016, 1, 0x500F);
    odd->m_retCode = 0x2002;
    odd->m_outData = CByteArray("\x01\x02\x03", 3);
    ptp.transactionComplete(odd);
    EXPECT_TRUE(log.contains({"Property value:", "ffffffff"}));
}

TEST(PtpDeviceLifecycle, CreationNamesAndHandOver)
{
    PtpLogCapture log;
    EXPECT_EQ(CPtp::createPtp(PtpDeviceType(9), nullptr), nullptr);
    EXPECT_TRUE(log.contains({"unhandled device type"}));

    auto transport = std::make_shared<CPtpTestTransport>();
    auto device = transport->addTestDevice("USB PTP Camera 04a9:3215");
    auto generic = CPtp::createPtp(pdtGeneric, device);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->deviceType(), pdtGeneric);
    EXPECT_EQ(generic->transport(), transport);
    EXPECT_EQ(generic->device(), device);
    EXPECT_FALSE(generic->isNetworkTransport());
    EXPECT_EQ(generic->cameraModel(), kPtpUnknownCameraModel);
    EXPECT_EQ(toStd(generic->deviceName()), "USB PTP Camera 04a9:3215");
    EXPECT_FALSE(generic->deviceInfoRequested());

    generic->deviceOpened(0);
    generic->sessionOpened(0);
    PTPDeviceInfo info;
    info.manufacturer = CString("Nikon Corporation");
    info.model = CString("D850");
    generic->setDeviceInfo(info);
    EXPECT_EQ(toStd(generic->deviceName()), "D850");

    auto successor = CPtp::createPtp(pdtGeneric, device);
    successor->moveBaseParams(generic);
    successor->moveBaseParams(nullptr);
    EXPECT_TRUE(successor->isOpen());
    EXPECT_TRUE(successor->isSessionOpened());
    EXPECT_EQ(toStd(successor->deviceInfo().model), "D850");
    EXPECT_FALSE(generic->isOpen());
    EXPECT_FALSE(generic->isSessionOpened());
    EXPECT_EQ(generic->device(), nullptr);

    // Reports reach the device that is bound to the transport device.
    successor->deinit();
    EXPECT_EQ(successor->device(), nullptr);
    EXPECT_EQ(successor->transport(), nullptr);
    CPtpTransport::signal_deviceClosed(device).invoke(0);
    EXPECT_TRUE(successor->isOpen());
    generic->deinit();
    transport->deinit();
}

TEST(PtpDeviceLifecycle, BaseStubsReportAndReturnNeutralValues)
{
    PtpLogCapture log;
    CPtp ptp;
    const std::shared_ptr<CPtpQueueRunner> none;
    EXPECT_EQ(ptp.startLiveView(CCallback<int>()), ZQ_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(ptp.captureToRAM(CCallback<int>(), none), ZQ_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(ptp.afDrive(none), ZQ_ERR_STATE);
    EXPECT_EQ(ptp.mfDrive(FOCUS_DRIVE_NEAR, 1, CCallback<int>(), none), ZQ_ERR_STATE);
    EXPECT_FALSE(ptp.isLiveViewAvailable());
    EXPECT_EQ(log.count("This method is a stub"), 5u);
    EXPECT_FALSE(ptp.isInLiveView());
    EXPECT_FALSE(ptp.captureTerminationSupported());
    EXPECT_FALSE(ptp.videoRecAvailable());
    EXPECT_FALSE(ptp.videoRecInProgress());
    EXPECT_EQ(log.count("This method is a stub"), 5u);
    EXPECT_EQ(ptp.finishOpenSession(none), ZQ_OK);
}

TEST(PtpDeviceLifecycle, QueuingWithoutASharedOwnerQueuesNothing)
{
    CPtp ptp; // not owned by a shared pointer: the helper's runner is dropped
    EXPECT_EQ(ptp.open(nullptr), ZQ_OK);
    EXPECT_EQ(ptp.numQueues(), 0);
}
// ---------------------------------------------------------------------------
// Transaction watchdog

class PtpWatchdog : public PtpDeviceFixture
{
protected:
    void SetUp() override
    {
        PtpDeviceFixture::SetUp();
        ptp->setTimeLimits(limits);
        Answer ok;
        transport->setDefaultAnswer(0x9001, ok);
        transport->setDefaultAnswer(0x9002, ok);
        notAnswering = ptp->signal_cameraNotAnswering.connect(
            std::function<void(uint16_t)>([this](uint16_t op) { timedOutOps.push_back(op); }));
    }

    // A runner with one generic transaction; its completion's answer code and the runner's
    // result are recorded.
    std::shared_ptr<CPtpQueueRunner> transaction(uint16_t code, std::vector<uint16_t>& answers, std::vector<int>& results)
    {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        tx->setTransactionParam(code, 0);
        tx->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>(
                [&answers](std::shared_ptr<CPtpTransaction> t) { answers.push_back(t->m_retCode); })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&results](int r) { results.push_back(r); })));
        return runner;
    }

    PtpTimeLimits limits{1000.0f, 5000.0f, 3.0f};
    std::vector<uint16_t> timedOutOps;
    CSlot notAnswering;
};

TEST_F(PtpWatchdog, UnansweredTransactionTimesOutAndTheQueueGoesOn)
{
    PtpLogCapture log;
    Answer never;
    never.neverAnswer = true;
    transport->queueAnswer(0x9001, never);
    std::vector<uint16_t> firstAnswers, secondAnswers;
    std::vector<int> firstResults, secondResults;
    ptp->addQueue(transaction(0x9001, firstAnswers, firstResults));
    ptp->addQueue(transaction(0x9002, secondAnswers, secondResults));

    int ticks = 0;
    while (firstResults.empty() && ticks < 100) {
        tick(100);
        ++ticks;
    }
    // Not before the limit, and soon after it.
    EXPECT_GE(ticks, 10);
    EXPECT_LE(ticks, 13);
    EXPECT_EQ(firstResults, std::vector<int>{ZQ_ERR_TIMEOUT});
    EXPECT_EQ(firstAnswers, std::vector<uint16_t>{PTP_RC_TIMEOUT});
    // A camera that does not answer is not asked the same again and again.
    EXPECT_EQ(transport->requestCount(0x9001), 1u);
    EXPECT_EQ(timedOutOps, std::vector<uint16_t>{0x9001});
    EXPECT_FALSE(ptp->isCameraAnswering());
    EXPECT_TRUE(log.contains({"did not answer operation", "9001"}));

    ASSERT_TRUE(tickUntil([&] { return !secondResults.empty(); }));
    EXPECT_EQ(secondResults, std::vector<int>{ZQ_OK});
    EXPECT_EQ(secondAnswers, std::vector<uint16_t>{PTP_RC_OK});
    EXPECT_TRUE(ptp->isCameraAnswering());
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpWatchdog, LateAnswerAfterTheTimeOutIsDropped)
{
    PtpLogCapture log;
    Answer late;
    late.delayMs = 3000;
    transport->queueAnswer(0x9001, late);
    std::vector<uint16_t> answers;
    std::vector<int> results;
    ptp->addQueue(transaction(0x9001, answers, results));
    ASSERT_TRUE(tickUntil([&] { return !results.empty(); }, 200));
    EXPECT_EQ(results, std::vector<int>{ZQ_ERR_TIMEOUT});
    // The camera's answer arrives after the command gave up: it completes nothing.
    ASSERT_TRUE(tickUntil([&] { return transport->pendingCount() == 0; }, 500));
    EXPECT_EQ(answers, std::vector<uint16_t>{PTP_RC_TIMEOUT});
    EXPECT_TRUE(log.contains({"late answer", "9001"}));
}

TEST_F(PtpWatchdog, ReportThatNeverComesEndsTheStep)
{
    // The open report is missing for good: the open step ends with a time-out, and a report
    // arriving after that does not end any later step.
    transport->queueReport(CPtpTestTransport::opOpen, Report{0, 1e9f, false});
    std::vector<int> results;
    auto runner = std::make_shared<CPtpQueueRunner>();
    runner->createCommand(qctOpenDevice, ptp);
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
    ptp->addQueue(runner);
    ASSERT_TRUE(tickUntil([&] { return !results.empty(); }, 200));
    EXPECT_EQ(results, std::vector<int>{ZQ_ERR_TIMEOUT});
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(PtpWatchdog, UndoThatNeverReportsEndsTheWalkBack)
{
    // The session opens, the next step fails, and the session closing that undoes the
    // opening is never reported: the runner still finishes, with the step's failure.
    Answer refused;
    refused.retCode = 0x2002;
    transport->setDefaultAnswer(0x9003, refused);
    transport->queueReport(CPtpTestTransport::opCloseSession, Report{0, 1e9f, false});
    std::vector<int> results;
    auto runner = std::make_shared<CPtpQueueRunner>();
    runner->createCommand(qctOpenSession, ptp);
    std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp))
        ->setTransactionParam(0x9003, 0);
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
    ptp->addQueue(runner);
    int ticks = 0;
    while (results.empty() && ticks < 300) {
        tick(100);
        ++ticks;
    }
    EXPECT_EQ(results, std::vector<int>{ZQ_ERR_FAILED});
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(transport->requestCount(0x9003), size_t(CPtpQueueRunner::kMaxFailures));
    EXPECT_EQ(ptp->numQueues(), 0);
}

// The core's driver beats after a command went out as the main window's timer does: the
// full pace only while a pass noted itself busy, else when the soonest duty noted falls due.
// A command awaiting its answer is no such duty before its time-out: the beat comes within
// a quarter second, and at once when the camera's answer comes (the answer wakes the
// driver). Its time-out still ends it on time, a pause in the list still ends when it is
// over, and an answer is taken the moment it comes, without waiting for the next beat.
// Once the list has ended and left the queue, nothing of it asks for a beat.
TEST_F(PtpWatchdog, AWaitingCommandLeavesTheBeatSlowAndStillEndsOnTime)
{
    struct Case
    {
        const char* name;
        float pauseMs;      // a pause step before the request; 0: none
        bool answers;       // the camera answers, after answerMs
        float answerMs;
        int result;
        float endsFrom;     // the driver's clock when the list ends: not before
        float endsBy;       // and not after
        int mostBeats;      // at the full pace it took a beat every 10 ms
    };
    // A limit between two quarter-second beats: the beat comes at the limit, not after it.
    const float limit = 900;
    const float beat = float(coretickpace::kBeatMs);
    const Case cases[] = {
        // Beats a quarter second apart, the fourth 150 ms later at the limit, which times
        // the request out.
        {"no answer: the time-out ends it", 0, false, 0, ZQ_ERR_TIMEOUT, limit, limit + beat, 6},
        // Two quarter-second beats; the answer wakes the third.
        {"an answer after 600 ms", 0, true, 600, ZQ_OK, 600, 600, 5},
        // The pause's end is the second beat; the request goes out in it, and its answer
        // wakes the third.
        {"a 100 ms pause, then a request answered at once", 100, true, 0, ZQ_OK, 100, 100 + beat, 4},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        ptp->setTimeLimits(PtpTimeLimits{limit, limits.downloadMs, limits.wifiFactor});
        Answer answer;
        answer.neverAnswer = !c.answers;
        answer.delayMs = c.answerMs;
        transport->queueAnswer(0x9001, answer);
        std::vector<uint16_t> answers;
        std::vector<int> results;
        const std::shared_ptr<CPtpQueueRunner> runner = std::make_shared<CPtpQueueRunner>();
        if (c.pauseMs > 0) {
            std::dynamic_pointer_cast<CPtpCommonPause>(runner->createCommand(qctPause, ptp))->setWaitTime(c.pauseMs);
        }
        std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp))
            ->setTransactionParam(0x9001, 0);
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        // A beat before the case's leaves nothing noted.
        coretickpace::nextBeatMs(coretickpace::takeBusy());
        ptp->addQueue(runner);

        // The queued list wakes the driver: its first beat comes at once.
        float clock = 0;
        float elapsed = 0;
        int beats = 0;
        while (results.empty() && beats < 500) {
            bool timed = true;
            coretickpace::runBeat([&] {
                const float ms = timed ? elapsed : 0.0f;
                timed = false;
                transport->onUpdate(ms);
                ptp->onUpdate(ms);
            });
            clock += elapsed;
            ++beats;
            elapsed = float(coretickpace::nextBeatMs(coretickpace::takeBusy()));
            // The camera's answer wakes the driver when it comes.
            if (const float answerIn = transport->msUntilNextAnswer(); answerIn >= 0) {
                elapsed = std::min(elapsed, answerIn);
            }
        }
        EXPECT_EQ(results, std::vector<int>{c.result});
        EXPECT_GE(clock, c.endsFrom);
        EXPECT_LE(clock, c.endsBy);
        EXPECT_LE(beats, c.mostBeats);
        EXPECT_EQ(transport->requestCount(0x9001), 1u);
        EXPECT_EQ(ptp->numQueues(), 0);
        EXPECT_EQ(elapsed, float(coretickpace::kLongestIdleBeatMs)) << "a beat asked for after the list's end";
    }
}

// A camera without a session (its opening failed) answers every request "Session Not Open":
// each list ends at once with the request's error instead of asking the camera again and
// again, first step or after others, and the lists behind it go on.
TEST_F(PtpDevice, RequestAnsweredSessionNotOpenEndsItsListAtOnce)
{
    Answer noSession;
    noSession.retCode = PTP_RC_SESSION_NOT_OPEN;
    transport->setDefaultAnswer(0x1004, noSession);
    transport->setDefaultAnswer(0x9001, Answer{});
    std::vector<int> results;
    const auto ask = [&](std::initializer_list<uint16_t> codes) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        for (uint16_t code : codes) {
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp))
                ->setTransactionParam(code, 0);
        }
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        ptp->addQueue(runner);
    };
    ask({0x1004});
    ask({0x9001, 0x1004});
    ask({0x1004});
    ASSERT_TRUE(tickUntil([&] { return results.size() == 3 && ptp->numQueues() == 0; }));
    EXPECT_EQ(results, (std::vector<int>{ZQ_ERR_FAILED, ZQ_ERR_FAILED, ZQ_ERR_FAILED}));
    EXPECT_EQ(transport->requestCount(0x1004), 3u);
    EXPECT_EQ(transport->requestCount(0x9001), 1u);
}

// A camera that drops the session this side holds open answers "Session Not Open": the
// session is opened once more, and a request that only reads or sets a value is sent again
// in it, while a capture, a deletion or a download by object handle is not sent blindly a
// second time and fails with the camera's answer. A session that does not open again (a
// refusal, or no report within the time limit) and a camera that refuses the request in
// the new session too are let go: the session ends as lost and the link is dropped.
TEST_F(PtpDevice, DroppedSessionIsOpenedOnceAgain)
{
    struct Case
    {
        const char* what;
        uint16_t op;
        int reopen;         // the transport's report of the new session
        float reopenDelayMs;
        bool refusedAgain;  // "Session Not Open" in the new session as well
        size_t sent;        // how often the request reached the camera
        bool ok;            // the request's list ends well
        bool letGo;
    } cases[] = {
        {"a property read is sent again", 0x1015, 0, 0, false, 2, true, false},
        {"a property write is sent again", 0x1016, 0, 0, false, 2, true, false},
        {"a capture is not sent again", 0x100E, 0, 0, false, 1, false, false},
        {"a deletion is not sent again", 0x100B, 0, 0, false, 1, false, false},
        {"a download is not sent again", 0x1009, 0, 0, false, 1, false, false},
        {"the session does not open again", 0x1015, -1, 0, false, 1, false, true},
        {"the new session is never reported", 0x1015, 0, 1e9f, false, 1, false, true},
        {"refused in the new session too", 0x1015, 0, 0, true, 2, false, true},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDeviceFor(first);
        transport->queueReport(CPtpTestTransport::opOpenSession, Report{});
        transport->queueReport(CPtpTestTransport::opOpenSession, Report{c.reopen, c.reopenDelayMs, false});
        ASSERT_NO_FATAL_FAILURE(openWithShortTimeLimits());
        std::vector<int> closed;
        CSlot s = ptp->signal_sessionClosed().connect(std::function<void(int)>([&](int r) { closed.push_back(r); }));

        Answer noSession;
        noSession.retCode = PTP_RC_SESSION_NOT_OPEN;
        transport->queueAnswer(c.op, noSession);
        if (c.refusedAgain) {
            transport->queueAnswer(c.op, noSession);
        }
        transport->setDefaultAnswer(c.op, Answer{});
        std::vector<int> results;
        const auto ask = [&] {
            auto runner = std::make_shared<CPtpQueueRunner>();
            auto command =
                std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
            command->setTransactionParam(c.op, 1, 0x5005);
            if (c.op == 0x1016) {
                command->setTransactionData(CByteArray("\x06\x00", 2));
            }
            runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
            ptp->addQueue(runner);
        };
        ask();
        // A camera let go takes its lists with it, as a lost session does; the camera hears
        // of the session's end instead.
        ASSERT_TRUE(tickUntil(
            [&] { return !ptp->isReopeningSession() && (results.size() == 1 || (c.letGo && ptp->sessionLost())); }, 1000));
        if (!c.letGo) {
            ASSERT_EQ(results.size(), 1u);
        }
        for (const int r : results) {
            EXPECT_EQ(r == 0, c.ok) << r;
        }
        EXPECT_EQ(transport->requestCount(c.op), c.sent);
        EXPECT_EQ(transport->operationCount(CPtpTestTransport::opOpenSession), 2u) << "opened once again";
        EXPECT_EQ(ptp->isSessionOpened(), !c.letGo);
        EXPECT_EQ(ptp->sessionLost(), c.letGo);
        EXPECT_EQ(transport->connectionsClosed(), c.letGo ? 1u : 0u);
        EXPECT_EQ(closed, c.letGo ? std::vector<int>{0} : std::vector<int>{});
        if (c.op == 0x1016) {
            ASSERT_EQ(transport->requests().size(), 2u);
            EXPECT_EQ(transport->requests().back().outData, (std::vector<uint8_t>{6, 0})) << "the value sent again";
        }
        if (!c.letGo) {
            // The session holds: the next request is answered without another opening.
            ask();
            ASSERT_TRUE(tickUntil([&] { return results.size() == 2; }));
            EXPECT_EQ(results.back(), 0);
            EXPECT_EQ(transport->operationCount(CPtpTestTransport::opOpenSession), 2u);
        }
    }
}

// A vendor's device whose session needs a setup of two requests after it is opened.
class SetUpSessionPtp : public CPtp
{
public:
    std::vector<SessionSetupStep> setupForReopenedSession() override
    {
        std::vector<SessionSetupStep> steps(2);
        steps[0].code = 0x9114;
        steps[0].numParams = 1;
        steps[0].params[0] = 5;
        steps[1].code = 0x9115;
        steps[1].numParams = 1;
        steps[1].params[0] = 1;
        return steps;
    }
};

// The session opened again after the camera dropped its own is set up again (the vendor's
// requests, in order) before the held request goes out once more. A step answered busy is
// asked again; a step refused, refused for want of a session, or never answered fails the
// opening: the held request fails and the camera is let go, once.
TEST_F(PtpDevice, SessionOpenedAgainIsSetUpBeforeTheHeldRequest)
{
    struct Case
    {
        const char* what;
        uint16_t firstStepAnswer; // the first answer to the remote-mode step
        bool neverAnswered;       // the remote-mode step is never answered
        std::vector<uint16_t> sent; // what reached the camera from the refused read on
        bool ok;
    } cases[] = {
        {"set up, then the read again", PTP_RC_OK, false, {0x1015, 0x9114, 0x9115, 0x1015}, true},
        {"a busy step is asked again", PTP_RC_DEVICE_BUSY, false, {0x1015, 0x9114, 0x9114, 0x9115, 0x1015}, true},
        {"a refused step fails the opening", 0x2002, false, {0x1015, 0x9114}, false},
        {"a step without a session fails it", PTP_RC_SESSION_NOT_OPEN, false, {0x1015, 0x9114}, false},
        {"an unanswered step fails it", PTP_RC_OK, true, {0x1015, 0x9114}, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDeviceFor(first);
        ptp->deinit();
        ptp = std::make_shared<SetUpSessionPtp>();
        ptp->setDevice(device);
        ASSERT_NO_FATAL_FAILURE(openWithShortTimeLimits());
        std::vector<int> closed;
        CSlot s = ptp->signal_sessionClosed().connect(std::function<void(int)>([&](int r) { closed.push_back(r); }));

        Answer noSession;
        noSession.retCode = PTP_RC_SESSION_NOT_OPEN;
        transport->queueAnswer(0x1015, noSession);
        transport->setDefaultAnswer(0x1015, Answer{});
        Answer step;
        step.retCode = c.firstStepAnswer;
        step.neverAnswer = c.neverAnswered;
        transport->queueAnswer(0x9114, step);
        transport->setDefaultAnswer(0x9114, Answer{});
        transport->setDefaultAnswer(0x9115, Answer{});
        const size_t before = transport->requests().size();
        std::vector<int> results;
        auto runner = std::make_shared<CPtpQueueRunner>();
        std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp))
            ->setTransactionParam(0x1015, 1, 0x5005);
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        ptp->addQueue(runner);
        ASSERT_TRUE(tickUntil(
            [&] { return !ptp->isReopeningSession() && (results.size() == 1 || (!c.ok && ptp->sessionLost())); }, 1000));

        std::vector<uint16_t> sent;
        for (size_t i = before; i < transport->requests().size(); ++i) {
            sent.push_back(transport->requests()[i].code);
            if (sent.back() == 0x9114) {
                EXPECT_EQ(transport->requests()[i].params, std::vector<uint32_t>{5});
            }
        }
        EXPECT_EQ(sent, c.sent);
        for (const int r : results) {
            EXPECT_EQ(r == 0, c.ok) << r;
        }
        EXPECT_EQ(ptp->isSessionOpened(), c.ok);
        EXPECT_EQ(ptp->sessionLost(), !c.ok);
        EXPECT_EQ(transport->connectionsClosed(), c.ok ? 0u : 1u);
        EXPECT_EQ(closed, c.ok ? std::vector<int>{} : std::vector<int>{0});
    }
}

class NetworkTestTransport : public CPtpTestTransport
{
public:
    bool isPtpIpTransport() const override { return true; }
};

TEST(PtpWatchdogLimits, LongerForDownloadsCapturesAndTheNetwork)
{
    auto usb = std::make_shared<CPtpTestTransport>();
    auto wifi = std::make_shared<NetworkTestTransport>();
    auto usbPtp = CPtp::createPtp(pdtGeneric, usb->addTestDevice());
    auto wifiPtp = CPtp::createPtp(pdtGeneric, wifi->addTestDevice());
    const PtpTimeLimits limits{2000.0f, 30000.0f, 4.0f};
    usbPtp->setTimeLimits(limits);
    wifiPtp->setTimeLimits(limits);
    const struct
    {
        uint16_t op;
        float usb;
    } cases[] = {
        {0, 2000}, {0x9116, 2000}, {0x1014, 2000}, {0x1009, 30000}, {0x101B, 30000},
        {0x100A, 30000}, {0x9107, 30000}, {0x100E, 30000}, {0x90C0, 30000}, {0x9128, 30000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usbPtp->transactionTimeLimitMs(c.op), c.usb) << std::hex << c.op;
        EXPECT_EQ(wifiPtp->transactionTimeLimitMs(c.op), c.usb * 4) << std::hex << c.op;
    }
    usbPtp->deinit();
    wifiPtp->deinit();
    usb->deinit();
    wifi->deinit();
}
} // namespace

namespace {
// Queues a write of a property the device never read, with its read-back, on a list of its
// own; the first step fails at once because the value cannot be encoded without the
// property's descriptor. `done` hears the list's completion.
void queueUnreadWrite(const std::shared_ptr<CPtp>& ptp, uint32_t value, const std::function<void(int)>& done,
                      CSlot* finishedSubscriber = nullptr, const std::function<void(int)>& subscriber = {})
{
    CQueueHelper helper(ptp, nullptr);
    ASSERT_EQ(ptp->setPropertyValue(0x5007, ZQVariant(value), helper.runner()), ZQ_OK);
    ASSERT_EQ(ptp->readProperty(0x5007, helper.runner()), ZQ_OK);
    helper.runner()->addFinishedCallback(CCallback<int>(done));
    if (finishedSubscriber) {
        *finishedSubscriber = helper.runner()->signalFinished().connect(subscriber);
    }
}

// A list that ends with the answer a tick delivers hands that tick on: the list behind it
// sends its first request at once instead of a tick later. A tick still sends at most one
// request. Three lists of one transaction each, every answer delivered on the next tick:
// four ticks in all, where waiting a tick at every list boundary took six.
TEST_F(PtpDevice, TheNextListStartsOnTheTickThePreviousOneEnds)
{
    Answer ok;
    transport->setDefaultAnswer(0x9001, ok);
    std::vector<int> done;
    for (int i = 0; i < 3; ++i) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto tx =
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        tx->setTransactionParam(0x9001, 1, uint32_t(i));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&done](int r) { done.push_back(r); })));
        ptp->addQueue(runner);
    }
    int ticks = 0;
    while (done.size() < 3 && ticks < 50) {
        tick();
        ++ticks;
        EXPECT_LE(transport->requests().size(), size_t(ticks)) << "more than one request on tick " << ticks;
    }
    EXPECT_EQ(done, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(ticks, 4);
    ASSERT_EQ(transport->requests().size(), 3u);
}

TEST_F(PtpDevice, ListsWhoseFirstStepFailsAtOnceEachCompleteOnce)
{
    std::vector<int> first;
    std::vector<int> second;
    queueUnreadWrite(ptp, 280, [&](int r) { first.push_back(r); });
    queueUnreadWrite(ptp, 320, [&](int r) { second.push_back(r); });
    EXPECT_EQ(ptp->numQueues(), 2);
    ASSERT_TRUE(tickUntil([&] { return !second.empty() && ptp->numQueues() == 0; }));
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    EXPECT_EQ(first, std::vector<int>{ZQ_ERR_STATE});
    EXPECT_EQ(second, std::vector<int>{ZQ_ERR_STATE});
    // Nothing reached the camera.
    EXPECT_EQ(transport->requestCount(0x1016), 0u);
}

// A subscriber of the failed list's end that drives the device once more while that end is
// being reported (as a program that goes on at once does): the report is not repeated
// inside itself, and the list queued after it still runs and completes.
TEST_F(PtpDevice, ADeviceTickInsideAListsEndNeitherRepeatsItNorDropsTheNextList)
{
    std::vector<int> first;
    std::vector<int> second;
    CSlot subscriber;
    int nestedTicks = 0;
    queueUnreadWrite(ptp, 280, [&](int r) { first.push_back(r); }, &subscriber, [&](int) {
        if (nestedTicks++ == 0) {
            ptp->onUpdate(10);
        }
    });
    queueUnreadWrite(ptp, 320, [&](int r) { second.push_back(r); });
    ASSERT_TRUE(tickUntil([&] { return !second.empty() && ptp->numQueues() == 0; }))
        << "first list completions: " << first.size();
    EXPECT_EQ(nestedTicks, 1);
    EXPECT_EQ(first, std::vector<int>{ZQ_ERR_STATE});
    EXPECT_EQ(second, std::vector<int>{ZQ_ERR_STATE});
}
} // namespace

namespace {
// The program's beat over the device: a pass (the transport's answers, then the device's
// next step) with the beat's time, and at once more passes while a pass completed a
// command whose successor needs no wait. The passes after the first carry no time.
struct BeatLog
{
    int beats = 0;
    int passes = 0;
    // The most requests the camera received in any one pass.
    size_t mostRequestsInAPass = 0;
};

// Beats until the list ends; every beat is 10 ms of tick time.
BeatLog beatUntil(CPtpTestTransport& transport, CPtp& ptp, const std::function<bool()>& done)
{
    BeatLog log;
    while (!done() && log.beats < 200) {
        bool first = true;
        log.passes += coretickpace::runBeat([&] {
            const size_t before = transport.requests().size();
            const float ms = first ? 10.0f : 0.0f;
            first = false;
            transport.onUpdate(ms);
            ptp.onUpdate(ms);
            log.mostRequestsInAPass = std::max(log.mostRequestsInAPass, transport.requests().size() - before);
        });
        ++log.beats;
    }
    return log;
}
} // namespace

// A list of commands follows its answers, not the clock: a pass that completed a command
// with another after it runs again at once and sends the next, still one request a pass.
// What needs a wait (a pause in the list, a slow answer, a failed step tried again) keeps
// the clock's pace.
TEST_F(PtpDevice, ABeatRunsPassesAgainWhileCommandsCompleteAndNeedNoWait)
{
    struct Case
    {
        const char* name;
        float answerDelayMs;   // the camera's time for each answer
        float pauseMs;         // a pause step after the second transaction; 0: none
        uint16_t firstRetCode; // the first answer to the first transaction
        int beats;             // beats until the list has ended
        int passes;
    };
    const Case cases[] = {
        // Beat 1 sends the first request; beat 2 takes every answer with a pass each, the
        // last answer ending the list. One pass a beat took six beats.
        {"five answered at once", 0, 0, PTP_RC_OK, 2, 6},
        // The pause waits on the clock, 10 ms of tick time a beat, for five beats after the
        // one that started it; the rest follow at once in the beat that ends it.
        {"a 50 ms pause in the list", 0, 50, PTP_RC_OK, 8, 13},
        // Each answer takes 30 ms: three beats of waiting, then the next goes out at once.
        {"answers 30 ms each", 30, 0, PTP_RC_OK, 16, 20},
        // The failed first step is tried again on the next beat, not in the same one.
        {"a first step refused once", 0, 0, PTP_RC_DEVICE_BUSY, 3, 7},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDeviceFor(first);
        Answer ok;
        ok.delayMs = c.answerDelayMs;
        transport->setDefaultAnswer(0x9001, ok);
        if (c.firstRetCode != PTP_RC_OK) {
            Answer refused = ok;
            refused.retCode = c.firstRetCode;
            transport->queueAnswer(0x9001, refused);
        }
        auto runner = std::make_shared<CPtpQueueRunner>();
        for (uint32_t i = 0; i < 5; ++i) {
            auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
                runner->createCommand(qctGenericPtpTransaction, ptp));
            tx->setTransactionParam(0x9001, 1, i);
            if (i == 1 && c.pauseMs > 0) {
                auto pause = std::dynamic_pointer_cast<CPtpCommonPause>(runner->createCommand(qctPause, ptp));
                pause->setWaitTime(c.pauseMs);
            }
        }
        std::vector<int> done;
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&done](int r) { done.push_back(r); })));
        ptp->addQueue(runner);
        const BeatLog log = beatUntil(*transport, *ptp, [&] { return !done.empty(); });
        EXPECT_EQ(done.size(), 1u);
        EXPECT_EQ(transport->requestCount(0x9001), c.firstRetCode == PTP_RC_OK ? 5u : 6u);
        EXPECT_EQ(log.mostRequestsInAPass, 1u);
        EXPECT_EQ(log.beats, c.beats);
        EXPECT_EQ(log.passes, c.passes);
    }
}


namespace {
// A transaction whose successor follows its own clock, as a live-view frame does.
class OwnPaceTransaction : public CPtpGenericPtpTransaction
{
public:
    using CPtpGenericPtpTransaction::CPtpGenericPtpTransaction;
    bool handsOnAtOnce() const override { return false; }
};
} // namespace

// When an answer ends a list and the camera then decides what comes next (it queues a list
// of its own after the device's turn in the pass, as a camera does when an event reports a
// new picture), that list's first request goes out in the same beat, in a pass of its own.
// A list that starts with a live-view frame keeps the clock's pace. One request a pass
// either way; the second list's request never goes out before the first list's answer.
TEST_F(PtpDevice, AListTheCameraQueuesAtAnotherListsEndGoesOutInThatBeat)
{
    struct Case
    {
        const char* name;
        bool ownPace;       // the second list starts with a live-view-like frame
        int beatOfSecond;   // the beat that sends the second list's request
    };
    const Case cases[] = {
        // Beat 1 sends the first request; beat 2 takes its answer, which ends the list,
        // and the second list's request follows in that beat. On the clock it took beat 3.
        {"a list the camera queues", false, 2},
        {"a live-view frame's list", true, 3},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDeviceFor(first);
        Answer ok;
        transport->setDefaultAnswer(0x9001, ok);
        transport->setDefaultAnswer(0x9002, ok);
        auto first = std::make_shared<CPtpQueueRunner>();
        std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(first->createCommand(qctGenericPtpTransaction, ptp))
            ->setTransactionParam(0x9001, 0);
        bool firstEnded = false;
        first->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { firstEnded = true; })));
        ptp->addQueue(first);

        bool secondQueued = false;
        bool secondEnded = false;
        int beat = 0;
        int beatOfSecond = 0;
        size_t mostRequestsInAPass = 0;
        size_t firstRequestsWhenSecondSent = 0;
        while (!secondEnded && beat < 50) {
            ++beat;
            bool timed = true;
            coretickpace::runBeat([&] {
                const size_t before = transport->requests().size();
                const float ms = timed ? 10.0f : 0.0f;
                timed = false;
                transport->onUpdate(ms);
                ptp->onUpdate(ms);
                const size_t sent = transport->requests().size() - before;
                mostRequestsInAPass = std::max(mostRequestsInAPass, sent);
                if (transport->requestCount(0x9002) == 1 && beatOfSecond == 0) {
                    beatOfSecond = beat;
                    firstRequestsWhenSecondSent = transport->requestCount(0x9001);
                }
                // The camera's own step of the pass: after the first list's end it asks
                // for the next thing.
                if (firstEnded && !secondQueued) {
                    secondQueued = true;
                    auto second = std::make_shared<CPtpQueueRunner>();
                    std::shared_ptr<CPtpGenericPtpTransaction> tx;
                    if (c.ownPace) {
                        tx = std::make_shared<OwnPaceTransaction>(ptp);
                        second->addCommand(tx);
                    } else {
                        tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
                            second->createCommand(qctGenericPtpTransaction, ptp));
                    }
                    tx->setTransactionParam(0x9002, 0);
                    second->addFinishedCallback(
                        CCallback<int>(std::function<void(int)>([&](int) { secondEnded = true; })));
                    ptp->addQueue(second);
                }
            });
        }
        ASSERT_TRUE(secondEnded);
        EXPECT_EQ(beatOfSecond, c.beatOfSecond);
        EXPECT_EQ(firstRequestsWhenSecondSent, 1u);
        EXPECT_EQ(mostRequestsInAPass, 1u);
        EXPECT_EQ(transport->requestCount(0x9001), 1u);
        EXPECT_EQ(transport->requestCount(0x9002), 1u);
    }
}
