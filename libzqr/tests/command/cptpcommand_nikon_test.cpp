// Nikon vendor commands against the scripted camera: their requests, results and the
// bounded wait for device readiness.
#include <gtest/gtest.h>

#include "command/cptpcommand_nikon.h"
#include "core/zqerrors.h"
#include "support/ptpdevicefixture.h"
#include "support/runqueue.h"

namespace {

class PtpNikonCommands : public PtpDeviceFixture
{
protected:
    // Runs one command through a runner of the device's queue; its finishing result.
    int run(const std::shared_ptr<CPtpQueueRunner>& runner, int limit = 2000, float ms = 10)
    {
        return qrtest::runQueue(ptp, runner, [&](const std::function<bool()>& done) {
            for (int i = 0; i < limit && !done(); ++i) {
                tick(ms);
            }
            return done();
        });
    }

    CPtpTestTransport::Answer answer(uint16_t rc, std::vector<uint8_t> data = {})
    {
        CPtpTestTransport::Answer a;
        a.retCode = rc;
        a.data = std::move(data);
        return a;
    }
};

TEST_F(PtpNikonCommands, FactoryMakesEveryNikonKindWithItsDescription)
{
    struct Case
    {
        QueueCommandType type;
        const char* description;
    };
    const Case cases[] = {
        {qctNikonEventList, "Nikon: get event list"},
        {qctNikonStartLiveView, "Nikon: start live view"},
        {qctNikonEndLiveView, "Nikon: stop live view"},
        {qctNikonGetLiveViewImage, "Nikon: get live view image"},
        {qctNikonWaitDeviceReady, "Nikon: wait for device readiness"},
    };
    for (const Case& c : cases) {
        CPtpQueueRunner runner;
        auto command = runner.createCommand(c.type, ptp);
        ASSERT_NE(command, nullptr) << c.description;
        EXPECT_EQ(std::string(command->description().data(), size_t(command->description().dataSize())),
                  c.description);
    }
}

TEST_F(PtpNikonCommands, SingleTransactionCommandsSendTheirCodeAndReportTheAnswer)
{
    struct Case
    {
        QueueCommandType type;
        uint16_t op;
        uint16_t rc;
        int result;
    };
    const Case cases[] = {
        {qctNikonEventList, 0x90C7, PTP_RC_OK, 0},
        {qctNikonStartLiveView, 0x9201, PTP_RC_OK, 0},
        {qctNikonEndLiveView, 0x9202, PTP_RC_OK, 0},
        {qctNikonGetLiveViewImage, 0x9203, 0xA00B, 0},
        {qctNikonWaitDeviceReady, 0x90C8, 0xA201, 0},
        {qctNikonWaitDeviceReady, 0x90C8, 0xA002, 0},
    };
    for (const Case& c : cases) {
        transport->queueAnswer(c.op, answer(c.rc));
        auto runner = std::make_shared<CPtpQueueRunner>();
        runner->createCommand(c.type, ptp);
        EXPECT_EQ(run(runner), c.result) << std::hex << c.op << " answered " << c.rc;
        EXPECT_EQ(transport->requests().back().code, c.op);
    }
}

TEST_F(PtpNikonCommands, FailedAnswersFailAndTheRunnerRetries)
{
    // Busy gets no special treatment for the event list: the runner sends it again.
    transport->queueAnswer(0x90C7, answer(PTP_RC_DEVICE_BUSY));
    transport->queueAnswer(0x90C7, answer(PTP_RC_OK));
    // The runner keeps the first failure as its result; the command itself succeeds.
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto list = runner->createCommand(qctNikonEventList, ptp);
    run(runner);
    EXPECT_TRUE(list->isExecuted());
    EXPECT_EQ(transport->requestCount(0x90C7), 2u);

    transport->queueAnswer(0x9201, answer(0x2002));
    transport->queueAnswer(0x9201, answer(PTP_RC_OK));
    auto lv = std::make_shared<CPtpQueueRunner>();
    auto start = lv->createCommand(qctNikonStartLiveView, ptp);
    run(lv);
    EXPECT_TRUE(start->isExecuted());
    EXPECT_EQ(transport->requestCount(0x9201), 2u);
}

TEST_F(PtpNikonCommands, LiveViewSwitchRollsBackWithTheOppositeSwitch)
{
    struct Case
    {
        QueueCommandType type;
        uint16_t exec;
        uint16_t undo;
    };
    for (const Case& c : {Case{qctNikonStartLiveView, 0x9201, 0x9202}, Case{qctNikonEndLiveView, 0x9202, 0x9201}}) {
        transport->setDefaultAnswer(c.exec, answer(PTP_RC_OK));
        transport->setDefaultAnswer(c.undo, answer(PTP_RC_OK));
        auto command = std::make_shared<CPtpQueueRunner>()->createCommand(c.type, ptp);
        int rolled = 1;
        CSlot slot = command->signalCommandRollbacked().connect(std::function<void(int)>([&](int r) { rolled = r; }));
        const size_t before = transport->requests().size();
        EXPECT_EQ(command->rollback(), 0);
        ASSERT_TRUE(tickUntil([&] { return rolled != 1; }));
        EXPECT_EQ(rolled, 0);
        EXPECT_TRUE(command->isRollbacked());
        ASSERT_EQ(transport->requests().size(), before + 1);
        EXPECT_EQ(transport->requests().back().code, c.undo);
    }
}

TEST_F(PtpNikonCommands, RefusedLiveViewSwitchReportsFailure)
{
    CPtpTestTransport::Answer refuse;
    refuse.refuse = true;
    transport->queueAnswer(0x9201, refuse);
    auto command = std::make_shared<CPtpQueueRunner>()->createCommand(qctNikonStartLiveView, ptp);
    int result = 1;
    CSlot slot = command->signalCommandExecuted().connect(std::function<void(int)>([&](int r) { result = r; }));
    EXPECT_EQ(command->exec(), 0);
    EXPECT_EQ(result, ZQ_ERR_FAILED);
    EXPECT_FALSE(command->isExecuted());
}

TEST_F(PtpNikonCommands, LiveViewFrameGoesWholeToTheReceiverOrEmptyOnFailure)
{
    const std::vector<uint8_t> frame = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    transport->queueAnswer(0x9203, answer(PTP_RC_OK, frame));
    transport->queueAnswer(0x9203, answer(PTP_RC_DEVICE_BUSY, frame));
    std::vector<std::vector<uint8_t>> received;
    for (int i = 0; i < 2; ++i) {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command =
            std::dynamic_pointer_cast<CPtpCommandNikonGetLiveViewImage>(runner->createCommand(qctNikonGetLiveViewImage, ptp));
        ASSERT_NE(command, nullptr);
        command->setCallback(CCallback<const CByteArray&>(std::function<void(const CByteArray&)>([&](const CByteArray& b) {
            const auto* p = static_cast<const uint8_t*>(b.getData());
            received.emplace_back(p, p + b.getSize());
        })));
        EXPECT_EQ(run(runner), 0);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], frame);
    EXPECT_TRUE(received[1].empty());
}

TEST_F(PtpNikonCommands, ReadinessWaitRepeatsWhileBusyThenEnds)
{
    for (int i = 0; i < 3; ++i) {
        transport->queueAnswer(0x90C8, answer(PTP_RC_DEVICE_BUSY));
    }
    transport->queueAnswer(0x90C8, answer(PTP_RC_OK));
    auto runner = std::make_shared<CPtpQueueRunner>();
    runner->createCommand(qctNikonWaitDeviceReady, ptp);
    EXPECT_EQ(run(runner), 0);
    EXPECT_EQ(transport->requestCount(0x90C8), 4u);
}

TEST_F(PtpNikonCommands, ReadinessWaitPausesBetweenRequests)
{
    transport->setDefaultAnswer(0x90C8, answer(PTP_RC_VENDOR_BUSY));
    auto runner = std::make_shared<CPtpQueueRunner>();
    runner->createCommand(qctNikonWaitDeviceReady, ptp);
    ptp->addQueue(runner);
    // 500 ms of 1 ms ticks: without a pause this would be hundreds of requests.
    for (int i = 0; i < 500; ++i) {
        tick(1);
    }
    const size_t sent = transport->requestCount(0x90C8);
    EXPECT_GE(sent, 2u);
    EXPECT_LE(sent, size_t(500 / CPtpCommandNikonWaitDeviceReady::kRetryPauseMs) + 2);
}

TEST_F(PtpNikonCommands, ReadinessWaitGivesUpWithATimeOut)
{
    transport->setDefaultAnswer(0x90C8, answer(PTP_RC_DEVICE_BUSY));
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto command = runner->createCommand(qctNikonWaitDeviceReady, ptp);
    const int limit = int(CPtpCommandNikonWaitDeviceReady::kGiveUpAfterMs / 50) + CPtpQueueRunner::kMaxFailures + 20;
    EXPECT_EQ(run(runner, limit, 50), ZQ_ERR_TIMEOUT);
    const size_t sent = transport->requestCount(0x90C8);
    EXPECT_LE(sent, size_t(CPtpCommandNikonWaitDeviceReady::kGiveUpAfterMs / CPtpCommandNikonWaitDeviceReady::kRetryPauseMs) + 2);

    // A reset wait starts over and sends again.
    command->reset();
    transport->queueAnswer(0x90C8, answer(PTP_RC_OK));
    EXPECT_EQ(command->exec(), 0);
    EXPECT_EQ(transport->requestCount(0x90C8), sent + 1);
}

TEST_F(PtpNikonCommands, ReadinessWaitWithAnotherErrorFails)
{
    transport->setDefaultAnswer(0x90C8, answer(0x2002));
    auto runner = std::make_shared<CPtpQueueRunner>();
    runner->createCommand(qctNikonWaitDeviceReady, ptp);
    EXPECT_EQ(run(runner), ZQ_ERR_FAILED);
}

} // namespace
