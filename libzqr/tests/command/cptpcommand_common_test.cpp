// The common queue commands driven through a device and the scripted camera.

#include "command/cptpcommand_common.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/zqerrors.h"
#include "cptptransaction.h"
#include "support/ptpbytes.h"
#include "support/ptpdevicefixture.h"
#include "support/ptplogcapture.h"
#include "support/runqueue.h"

namespace {
using Answer = CPtpTestTransport::Answer;
using Report = CPtpTestTransport::Report;

class PtpCommonCommands : public PtpDeviceFixture
{
protected:
    // Runs one runner through the device's queue and returns its result.
    int run(const std::shared_ptr<CPtpQueueRunner>& runner, int limit = 2000)
    {
        return qrtest::runQueue(ptp, runner, [&](const std::function<bool()>& done) { return tickUntil(done, limit); });
    }

    template <class T>
    std::shared_ptr<T> make(const std::shared_ptr<CPtpQueueRunner>& runner, QueueCommandType type)
    {
        return std::dynamic_pointer_cast<T>(runner->createCommand(type, ptp));
    }

    void addProperty(uint16_t code, DevicePropDesc::DevicePropDataType type, const ZQVariant& current, bool writable)
    {
        DevicePropDesc d;
        d.propCode = code;
        d.dataType = type;
        d.currentValue = current;
        d.setAllowed = writable;
        ptp->setProperty(code, d);
    }
};

TEST_F(PtpCommonCommands, OpenTwiceCompletesAtOnceTheSecondTime)
{
    PtpLogCapture log;
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonOpenDevice>(runner, qctOpenDevice);
    EXPECT_EQ(run(runner), ZQ_OK);
    EXPECT_TRUE(ptp->isOpen());

    auto again = std::make_shared<CPtpQueueRunner>();
    auto open = make<CPtpCommonOpenDevice>(again, qctOpenDevice);
    again->start();
    EXPECT_EQ(open->exec(), 0);
    EXPECT_TRUE(open->isExecuted());
    EXPECT_TRUE(log.contains({"CPtpCommonOpenDevice::exec", ": device already open"}));
}

TEST_F(PtpCommonCommands, ClosingAClosedDeviceSendsNothing)
{
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonCloseDevice>(runner, qctCloseDevice);
    make<CPtpCommonCloseSession>(runner, qctCloseSession);
    EXPECT_EQ(run(runner), ZQ_OK);
    EXPECT_EQ(transport->pendingCount(), 0u);
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(PtpCommonCommands, RefusedOpenIsRetriedThenReportsItsError)
{
    for (int i = 0; i < 20; ++i) {
        transport->queueReport(CPtpTestTransport::opOpen, Report{0, 0, true});
    }
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonOpenDevice>(runner, qctOpenDevice);
    EXPECT_EQ(run(runner), ZQ_ERR_FAILED);
    EXPECT_FALSE(ptp->isOpen());
}

TEST_F(PtpCommonCommands, FailureRollsBackDeviceAndSessionInReverseOrder)
{
    std::vector<std::string> order;
    CSlotHolder slots;
    slots += ptp->signal_deviceOpened().connect(std::function<void(int)>([&](int r) { order.push_back("opened " + std::to_string(r)); }));
    slots += ptp->signal_commandSessionOpened().connect(std::function<void(int)>([&](int r) { order.push_back("session opened " + std::to_string(r)); }));
    slots += ptp->signal_sessionClosed().connect(std::function<void(int)>([&](int r) { order.push_back("session closed " + std::to_string(r)); }));
    slots += ptp->signal_deviceClosed().connect(std::function<void(int)>([&](int r) { order.push_back("closed " + std::to_string(r)); }));

    Answer refused;
    refused.retCode = 0x2002;
    transport->setDefaultAnswer(0x9999, refused);
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonOpenDevice>(runner, qctOpenDevice);
    make<CPtpCommonOpenSession>(runner, qctOpenSession);
    make<CPtpGenericPtpTransaction>(runner, qctGenericPtpTransaction)->setTransactionParam(0x9999, 1, 7);
    // The session-closed report empties the device's queue; keep this runner out of it
    // and tick it directly, as the device starter does with its own runners.
    bool finished = false;
    int result = 1;
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) {
        finished = true;
        result = r;
    })));
    runner->start();
    for (int i = 0; i < 500 && !finished; ++i) {
        transport->onUpdate(10);
        runner->onUpdate(10);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, ZQ_ERR_FAILED);
    EXPECT_EQ(transport->requestCount(0x9999), 20u);
    EXPECT_EQ(order, (std::vector<std::string>{"opened 0", "session opened 0", "session closed 0", "closed 0"}));
    EXPECT_FALSE(ptp->isOpen());
    EXPECT_FALSE(ptp->isSessionOpened());
}

TEST_F(PtpCommonCommands, GenericTransactionDescription)
{
    const struct
    {
        uint16_t code;
        int numParams;
        uint32_t p[3];
        const char* text;
    } cases[] = {
        {0x9110, 3, {0x10, 0xD101, 0xABCDEF01}, "Transaction 9110 (param1 = 10, param2 = d101, param3 = abcdef01 )"},
        {0x1001, 0, {0, 0, 0}, "Transaction 1001 (no params)"},
        {0x9116, -1, {0, 0, 0}, "Transaction 9116 (no params)"},
        {0x1014, 1, {0x5001, 0, 0}, "Transaction 1014 (param1 = 5001 )"},
    };
    for (const auto& c : cases) {
        CPtpGenericPtpTransaction t(ptp);
        t.setTransactionParam(c.code, c.numParams, c.p[0], c.p[1], c.p[2]);
        EXPECT_EQ(toStd(t.description()), c.text);
    }
    CPtpCommonReadProperty read(ptp);
    read.setPropertyId(0xD102);
    EXPECT_EQ(toStd(read.description()), "Read property d102");
    CPtpCommonSetProperty set(ptp);
    set.setPropertyId(0x500E);
    set.setData(ZQVariant(3));
    EXPECT_EQ(toStd(set.description()), "Set property 500e to 3");
    CPtpCommonPause pause;
    pause.setWaitTime(250);
    EXPECT_EQ(toStd(pause.description()), "Pause: 250 ms");
    EXPECT_EQ(toStd(CPtpCommonOpenDevice(ptp).description()), "Open the device");
    EXPECT_EQ(toStd(CPtpCommonCloseDevice(ptp).description()), "Close the device");
    EXPECT_EQ(toStd(CPtpCommonOpenSession(ptp).description()), "Open session");
    EXPECT_EQ(toStd(CPtpCommonCloseSession(ptp).description()), "Close session");
    EXPECT_EQ(toStd(CPtpCommonRequestDeviceInfo(ptp).description()), "Request device info");
}

TEST_F(PtpCommonCommands, ParametersFourAndFiveAreNotSent)
{
    Answer ok;
    transport->setDefaultAnswer(0x9001, ok);
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpGenericPtpTransaction>(runner, qctGenericPtpTransaction)->setTransactionParam(0x9001, 5, 1, 2, 3, 4, 5);
    EXPECT_EQ(run(runner), ZQ_OK);
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].params, (std::vector<uint32_t>{1, 2, 3, 0, 0}));
}

TEST_F(PtpCommonCommands, DeviceInfoWithAndWithoutData)
{
    PtpLogCapture log;
    Answer empty;
    for (int i = 0; i < 20; ++i) {
        transport->queueAnswer(0x1001, empty);
    }
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonRequestDeviceInfo>(runner, qctRequestDeviceInfo);
    EXPECT_EQ(run(runner), ZQ_ERR_FAILED);
    EXPECT_TRUE(log.contains({"Did not receive dev info"}));

    Answer info;
    info.data = PtpBytes().u16(100).u32(0).u16(0).str("").u16(0).arr16({0x1001}).arr16({}).arr16({0x5001}).arr16({})
                    .arr16({}).str("Nikon").str("D750").str("1.0").str("42");
    transport->queueAnswer(0x1001, info);
    auto second = std::make_shared<CPtpQueueRunner>();
    make<CPtpCommonRequestDeviceInfo>(second, qctRequestDeviceInfo);
    EXPECT_EQ(run(second), ZQ_OK);
    EXPECT_EQ(toStd(ptp->deviceInfo().model), "D750");
    EXPECT_EQ(toStd(ptp->deviceName()), "D750");
}

TEST_F(PtpCommonCommands, SetPropertyRefusesUnknownAndReadOnlyProperties)
{
    PtpLogCapture log;
    addProperty(0x5001, DevicePropDesc::dtUInt8, ZQVariant(1), false);
    struct Case
    {
        uint16_t code;
        const char* logText;
    };
    const Case cases[] = {{0x5001, "Trying to assign value to a read-only property "}, {0x5999, "doesn't exist"}};
    for (const Case& c : cases) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto set = make<CPtpCommonSetProperty>(runner, qctSetProperty);
        set->setPropertyId(c.code);
        set->setData(ZQVariant(2));
        std::vector<int> emitted;
        CSlot s = set->signalCommandExecuted().connect(std::function<void(int)>([&](int r) { emitted.push_back(r); }));
        EXPECT_EQ(set->exec(), ZQ_ERR_STATE);
        EXPECT_EQ(emitted, std::vector<int>{ZQ_ERR_STATE});
        EXPECT_TRUE(log.contains({"CPtpCommonSetProperty::setProperty ", c.logText}));
    }
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(PtpCommonCommands, SetPropertyEncodesByTypeAndRollsBackToTheOldValue)
{
    struct Case
    {
        DevicePropDesc::DevicePropDataType type;
        ZQVariant value;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {DevicePropDesc::dtUInt16, ZQVariant(0x12345), {0x45, 0x23}},
        {DevicePropDesc::dtInt8, ZQVariant(-1), {0xFF}},
        {DevicePropDesc::dtUInt32, ZQVariant(0xA1B2C3D4u), {0xD4, 0xC3, 0xB2, 0xA1}},
        {DevicePropDesc::dtUInt64, ZQVariant(5), {5, 0, 0, 0, 0, 0, 0, 0}},
        {DevicePropDesc::dtArrayUInt8, ZQVariant(5), {}},
        // A string goes out as a PTP string: count, UTF-16LE units, terminator.
        {DevicePropDesc::dtString, ZQVariant(CString("\xC5\x81x")), PtpBytes().str16({0x0141, 'x'}).bytes()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toStd(CPtpCommonSetProperty::encodeValue(c.type, c.value).generateDump()),
                  toStd(CByteArray(c.bytes.data(), c.bytes.size()).generateDump()))
            << int(c.type);
    }

    addProperty(0x500E, DevicePropDesc::dtUInt16, ZQVariant(0x8001), true);
    Answer ok;
    transport->setDefaultAnswer(0x1016, ok);
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto set = make<CPtpCommonSetProperty>(runner, qctSetProperty);
    set->setPropertyId(0x500E);
    set->setData(ZQVariant(0x12345));
    runner->start();
    runner->onUpdate(10);
    tickUntil([&] { return set->isExecuted(); });
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].code, 0x1016);
    EXPECT_EQ(transport->requests()[0].params, std::vector<uint32_t>{0x500E});
    EXPECT_EQ(transport->requests()[0].outData, (std::vector<uint8_t>{0x45, 0x23}));
    // The data-out phase went out as a real data container.
    EXPECT_EQ(transport->requests()[0].dataBlock.size(), 14u);

    EXPECT_EQ(set->rollback(), 0);
    tickUntil([&] { return set->isRollbacked(); });
    ASSERT_EQ(transport->requests().size(), 2u);
    EXPECT_EQ(transport->requests()[1].outData, (std::vector<uint8_t>{0x01, 0x80}));
}

TEST_F(PtpCommonCommands, StringPropertyFailureIsLoggedAsTheTextWritten)
{
    PtpLogCapture log;
    addProperty(0x5014, DevicePropDesc::dtString, ZQVariant(CString("old")), true);
    Answer refused;
    refused.retCode = 0x2005;
    transport->setDefaultAnswer(0x1016, refused);
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto set = make<CPtpCommonSetProperty>(runner, qctSetProperty);
    set->setPropertyId(0x5014);
    set->setData(ZQVariant(CString("Zo\xC3\xAB")));
    runner->start();
    runner->onUpdate(10);
    tick();
    EXPECT_TRUE(log.contains({"CPtp::transactionComplete Property code:", "5014"}));
    EXPECT_TRUE(log.contains({"Property value:", "Zo\xC3\xAB"}));
}

TEST_F(PtpCommonCommands, BusyAnswerWithRequestedPauseIsSentAgain)
{
    Answer busy;
    busy.retCode = 0x2019;
    Answer ok;
    transport->queueAnswer(0x9116, busy);
    transport->queueAnswer(0x9116, ok);
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto tx = make<CPtpGenericPtpTransaction>(runner, qctGenericPtpTransaction);
    tx->setTransactionParam(0x9116, 0);
    std::vector<int> seen;
    CPtpGenericPtpTransaction* command = tx.get();
    tx->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([&seen, command](std::shared_ptr<CPtpTransaction> t) {
            seen.push_back(command->checkTransactionError(t));
            if (t->m_retCode == 0x2019) {
                command->setPauseBefoNextTry(500);
            }
        })));
    std::vector<int> executed;
    CSlot s = tx->signalCommandExecuted().connect(std::function<void(int)>([&](int r) { executed.push_back(r); }));
    const int result = run(runner);
    EXPECT_EQ(seen, (std::vector<int>{-12, 0}));
    EXPECT_EQ(executed, std::vector<int>{0}); // no executed signal for the busy answer
    EXPECT_EQ(transport->requestCount(0x9116), 2u);
    EXPECT_EQ(result, 0);
}

TEST_F(PtpCommonCommands, AnswerResultsReachTheRunner)
{
    const struct
    {
        uint16_t retCode;
        int result;
    } cases[] = {{0x2019, -12}, {0xA200, -12}, {0xFFF0, -16}, {0x2002, -1}};
    for (const auto& c : cases) {
        Answer a;
        a.retCode = c.retCode;
        transport->setDefaultAnswer(0x9155, a);
        auto runner = std::make_shared<CPtpQueueRunner>();
        make<CPtpGenericPtpTransaction>(runner, qctGenericPtpTransaction)->setTransactionParam(0x9155, 0);
        EXPECT_EQ(run(runner), c.result) << std::hex << c.retCode;
    }
    // An answer whose response container never came leaves the code at 0: a failure.
    Answer silent;
    silent.noResponse = true;
    transport->setDefaultAnswer(0x9156, silent);
    auto runner = std::make_shared<CPtpQueueRunner>();
    make<CPtpGenericPtpTransaction>(runner, qctGenericPtpTransaction)->setTransactionParam(0x9156, 0);
    EXPECT_EQ(run(runner), -1);
}

TEST_F(PtpCommonCommands, PauseWaitsItsTimeForwardAndBack)
{
    CPtpCommonPause pause;
    pause.setWaitTime(100);
    std::vector<int> executed;
    CSlot s = pause.signalCommandExecuted().connect(std::function<void(int)>([&](int r) { executed.push_back(r); }));
    EXPECT_EQ(pause.exec(), 0);
    pause.onUpdate(40);
    pause.onUpdate(59.5f);
    EXPECT_TRUE(executed.empty());
    pause.onUpdate(0.5f);
    EXPECT_EQ(executed, std::vector<int>{0});
    EXPECT_TRUE(pause.isExecuted());

    std::vector<int> rolled;
    CSlot r = pause.signalCommandRollbacked().connect(std::function<void(int)>([&](int v) { rolled.push_back(v); }));
    EXPECT_EQ(pause.rollback(), 0);
    pause.onUpdate(99);
    EXPECT_TRUE(rolled.empty());
    pause.onUpdate(1);
    EXPECT_EQ(rolled, std::vector<int>{0});
}

TEST_F(PtpCommonCommands, CommandsOfAGoneDeviceRefuse)
{
    std::weak_ptr<CPtp> weak = ptp;
    CPtpCommonOpenDevice open(ptp);
    CPtpCommonCloseSession closeSession(ptp);
    CPtpGenericPtpTransaction tx(ptp);
    CPtpCommonSetProperty set(ptp);
    ptp->deinit();
    ptp.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_EQ(open.exec(), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(open.rollback(), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(closeSession.exec(), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(tx.exec(), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(set.exec(), ZQ_ERR_PRECONDITION);
    PtpLogCapture log;
    EXPECT_EQ(tx.checkTransactionError(nullptr), ZQ_ERR_ARGUMENT);
    EXPECT_TRUE(log.contains({"transaction != nullptr", "src/command/cptpcommand_common"}));
}
// Every refusal of the transport ends its command with an error, within a bounded number
// of ticks: a refused send, open, close, session opening and session closing, and a device
// without a transport.
TEST_F(PtpCommonCommands, TransportRefusalsEndTheCommandWithAnError)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;   // the state before the refused step, and the refusals
        QueueCommandType command;
    };
    const Report refuse{0, 0, true};
    auto refuseAll = [&](CPtpTestTransport::Operation op) {
        for (int i = 0; i < CPtpQueueRunner::kMaxFailures; ++i) {
            transport->queueReport(op, refuse);
        }
    };
    auto openAll = [&] {
        auto runner = std::make_shared<CPtpQueueRunner>();
        make<CPtpCommonOpenDevice>(runner, qctOpenDevice);
        make<CPtpCommonOpenSession>(runner, qctOpenSession);
        ASSERT_EQ(run(runner), ZQ_OK);
    };
    const Case cases[] = {
        {"send", [&] {
             Answer refused;
             refused.refuse = true;
             transport->setDefaultAnswer(0x9001, refused);
         }, qctGenericPtpTransaction},
        {"open", [&] { refuseAll(CPtpTestTransport::opOpen); }, qctOpenDevice},
        {"open session", [&] { refuseAll(CPtpTestTransport::opOpenSession); }, qctOpenSession},
        {"close session", [&] { openAll(); refuseAll(CPtpTestTransport::opCloseSession); }, qctCloseSession},
        {"close", [&] { openAll(); refuseAll(CPtpTestTransport::opClose); }, qctCloseDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare();
        PtpLogCapture log;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command = runner->createCommand(c.command, ptp);
        if (auto tx = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(command)) {
            tx->setTransactionParam(0x9001, 0);
        }
        EXPECT_EQ(run(runner, 200), ZQ_ERR_FAILED);
        EXPECT_TRUE(log.contains({"the transport refused"}));
    }

    // A device whose transport device has no transport refuses every step.
    auto unbound = CPtp::createPtp(pdtGeneric, std::make_shared<CPtpTransportDevice>());
    ASSERT_NE(unbound, nullptr);
    for (QueueCommandType type : {qctGenericPtpTransaction, qctOpenDevice, qctOpenSession}) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        runner->createCommand(type, unbound);
        std::vector<int> results;
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        runner->start();
        for (int i = 0; i < 200 && results.empty(); ++i) {
            runner->onUpdate(10);
        }
        EXPECT_EQ(results, std::vector<int>{ZQ_ERR_FAILED}) << type;
    }
}

// A dataset the camera cut short ends its request with an error the caller sees, although
// the camera answered OK, and leaves nothing half read behind.
TEST_F(PtpCommonCommands, TruncatedDatasetsEndTheirRequestsWithAnError)
{
    const std::vector<uint8_t> deviceInfo = PtpBytes().u16(100).u32(6).u16(1).str("microsoft.com: 1.0;").u16(0)
                                                .arr16({0x1001, 0x1002}).arr16({}).arr16({0x5001});
    const std::vector<uint8_t> objectInfo = PtpBytes().u32(0x00010001).u16(0x3801).u16(0).u32(1234).u16(0x3801);
    const std::vector<uint8_t> descriptor = PtpBytes().u16(0x5001).u16(0x0002).u8(0).u8(50).u8(50).u8(2).u16(5).u8(100);
    const std::vector<uint8_t> storageInfo = PtpBytes().u16(3).u16(2).u16(0).u64(32000000000ull);
    struct Case
    {
        const char* name;
        uint16_t op;
        const std::vector<uint8_t>& data;
        std::function<void(const std::shared_ptr<CPtpQueueRunner>&)> queue;
    };
    const Case cases[] = {
        {"DeviceInfo", 0x1001, deviceInfo, [&](const auto& r) { ptp->requestDeviceInfo(r); }},
        {"ObjectInfo", 0x1008, objectInfo, [&](const auto& r) { ptp->getObjectInfo(0x42, r, false); }},
        {"descriptor", 0x1014, descriptor, [&](const auto& r) { ptp->readProperty(0x5001, r); }},
        {"StorageInfo", 0x1005, storageInfo, [&](const auto& r) { ptp->getStorageInfo(0x00010001, r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto open = std::make_shared<CPtpQueueRunner>();
        make<CPtpCommonOpenSession>(open, qctOpenSession);
        ASSERT_EQ(run(open), ZQ_OK);
        Answer cut;
        cut.data = c.data;
        transport->setDefaultAnswer(c.op, cut);
        int objectInfos = 0;
        CSlot s = ptp->signal_objectInfoReceived.connect(
            std::function<void(ObjectInfo, bool)>([&](ObjectInfo, bool) { ++objectInfos; }));
        auto runner = std::make_shared<CPtpQueueRunner>();
        c.queue(runner);
        ASSERT_EQ(runner->numCommands(), 1u);
        EXPECT_EQ(run(runner), ZQ_ERR_PRECONDITION);
        EXPECT_EQ(objectInfos, 0);
        EXPECT_FALSE(ptp->deviceInfoRequested());
        EXPECT_FALSE(ptp->existProperty(0x5001));
        EXPECT_EQ(ptp->memoryCardInfo(0x00010001).maxCapacity, 0u);
    }
}
} // namespace
