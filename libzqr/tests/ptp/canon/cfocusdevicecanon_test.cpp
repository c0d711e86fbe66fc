// The Canon lens as a focus device: one request per step, advanced by polling, progress
// per answered step, and a refused step that ends the move with only the steps done.
#include "ptp/canon/cfocusdevicecanon.h"

#include "cptpqueuerunner.h"

#include "support/canoncamerafixture.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

class CanonLens : public CanonCameraFixture
{
protected:
    void SetUp() override
    {
        settings["Preferences/General/FocusStepPause"] = ZQVariant(uint64_t(0));
        settings["Preferences/General/StepSize"] = ZQVariant(0);
        CanonCameraFixture::SetUp();
        ptp->markSessionOpen(true);
        lens = std::dynamic_pointer_cast<CFocusDeviceCanon>(camera->defaultFocusDevice(CFocusDevice::rlFocus));
        ASSERT_NE(lens, nullptr);
        lens->loadSettings();
        slots += lens->signalDriveStarted().connect(
            [this](std::shared_ptr<CFocusDevice>, int steps, CFocusDevice::Direction) { begins.push_back(steps); });
        slots += lens->signalMovementProgress().connect(
            [this](std::shared_ptr<CFocusDevice>, int percent) { progress.push_back(percent); });
        slots += lens->signalLensDriven().connect(
            [this](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int n) { driven += n; });
        slots += lens->signalMovementFinished().connect([this](std::shared_ptr<CFocusDevice>) { ++finished; });
    }

    // Polls the lens as a waiting program does, ticking in between.
    bool pollUntilIdle(int limit = 500)
    {
        for (int i = 0; i < limit; ++i) {
            if (!lens->isBusy()) {
                return true;
            }
            tick();
        }
        return false;
    }

    std::shared_ptr<CFocusDeviceCanon> lens;
    std::vector<int> begins;
    std::vector<int> progress;
    int driven = 0;
    int finished = 0;
};

} // namespace

// A new lens is a focus device from the start; its role is given while it is made, when no
// owner exists to hand to the role's signal, so nothing reports a missing owner.
TEST(CanonLensMade, IsAFocusDeviceWithoutAnAssertion)
{
    PtpLogCapture log;
    const auto lens = std::make_shared<CFocusDeviceCanon>();
    EXPECT_EQ(lens->role(), CFocusDevice::rlFocus);
    EXPECT_FALSE(log.contains({"Assertion failed", "setRole"}));
    int changes = 0;
    CSlot slot = lens->signalRoleChanged().connect([&](std::shared_ptr<CFocusDevice> device) {
        EXPECT_EQ(device, lens);
        ++changes;
    });
    lens->setRole(CFocusDevice::rlFocus);
    EXPECT_EQ(changes, 0) << "the same role again is no change";
    lens->setRole(CFocusDevice::rlNone);
    EXPECT_EQ(changes, 1);
}

TEST_F(CanonLens, ThreeStepsReportProgressAndEndThroughAPoll)
{
    EXPECT_EQ(lens->deviceType(), 0);
    EXPECT_EQ(text(lens->name()), "Canon Camera");
    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 3), ZQ_OK);
    ASSERT_TRUE(pollUntilIdle());
    EXPECT_EQ(begins, std::vector<int>{3});
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(driven, 3);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(transport->requestCount(0x9155), 3u);
    // The step code is the setting plus one; towards infinity adds the far flag.
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{1});
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(finished, 2); // every idle poll announces the end again

    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    ASSERT_TRUE(pollUntilIdle());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(transport->requests().back().params, std::vector<uint32_t>{0x8001});
}

TEST_F(CanonLens, NothingToDriveEndsAtOnce)
{
    for (int steps : {0, -2}) {
        const size_t before = transport->requestCount(0x9155);
        finished = 0;
        EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, steps), -1);
        EXPECT_EQ(begins.back(), steps);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(transport->requestCount(0x9155), before);
    }
}

TEST_F(CanonLens, AFailedAnswerIsRetriedAndNotCounted)
{
    Answer refused;
    refused.retCode = 0x2002;
    transport->queueAnswer(0x9155, refused);
    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 2), ZQ_OK);
    ASSERT_TRUE(pollUntilIdle());
    EXPECT_EQ(driven, 2);
    EXPECT_EQ(progress, (std::vector<int>{50, 100}));
    EXPECT_GE(transport->requestCount(0x9155), 3u);
}

TEST_F(CanonLens, ARefusedLaterStepEndsTheMoveWithOnlyTheStepsDone)
{
    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 5), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return driven == 1; }));
    // The device goes away: the next step cannot be requested.
    camera->setPtp(nullptr);
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(lens->stepsLeft(), 0);
    EXPECT_EQ(driven, 1); // a rollback drives back one step, not five
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(driven, 1);
}

TEST_F(CanonLens, ACameraThatAnswersEveryStepBusyEndsTheMoveWithinItsAttempts)
{
    const struct
    {
        int attempts; // the setting; 0 keeps the default
        int expected;
    } cases[] = {{0, CFocusDeviceCanon::kDefaultAttempts}, {2, 2}};
    Answer busy;
    busy.retCode = 0x2019;
    transport->setDefaultAnswer(0x9155, busy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        settings["Preferences/General/FocusStepAttempts"] = ZQVariant(c.attempts);
        const size_t before = transport->requestCount(0x9155);
        finished = 0;
        EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 5), ZQ_OK);
        ASSERT_TRUE(pollUntilIdle(100000));
        EXPECT_EQ(lens->lastError(), ZQ_ERR_TIMEOUT);
        EXPECT_EQ(lens->stepsLeft(), 0);
        EXPECT_EQ(driven, 0);
        EXPECT_EQ(finished, 1);
        // Each attempt carries the command queue's own retries of the step.
        EXPECT_EQ(transport->requestCount(0x9155) - before, size_t(c.expected * CPtpQueueRunner::kMaxFailures));
    }
    // The next move starts afresh.
    transport->setDefaultAnswer(0x9155, Answer());
    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 1), ZQ_OK);
    ASSERT_TRUE(pollUntilIdle());
    EXPECT_EQ(lens->lastError(), ZQ_OK);
    EXPECT_EQ(driven, 1);
}
