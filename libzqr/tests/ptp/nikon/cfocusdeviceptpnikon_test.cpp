// The Nikon lens as a focus device on the scripted camera: moves in chunks while live view
// runs, busy while live view says the lens drives, and every way a move ends early.
#include "ptp/nikon/cfocusdeviceptpnikon.h"

#include "core/cmessageshower.h"
#include "support/nikoncamerafixture.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

class NikonLens : public NikonCameraTest
{
protected:
    void SetUp() override
    {
        NikonCameraTest::SetUp();
        settings["Preferences/General/StepSizeNikon"] = ZQVariant(15);
        settings["Preferences/General/SafeStepSizeNikon"] = ZQVariant(75);
        settings["Preferences/General/EnSafeStepSizeNikon"] = ZQVariant(true);
        build(cmNikonD850);
        liveViewOn(true);
        lens = nikon().lensDevice();
        ASSERT_TRUE(lens);
        slots += lens->signalDriveStarted().connect(
            std::function<void(std::shared_ptr<CFocusDevice>, int, CFocusDevice::Direction)>(
                [this](std::shared_ptr<CFocusDevice>, int steps, CFocusDevice::Direction) { started.push_back(steps); }));
        slots += lens->signalLensDriven().connect(std::function<void(std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int)>(
            [this](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int n) { moved.push_back(n); }));
        slots += lens->signalMovementProgress().connect(std::function<void(std::shared_ptr<CFocusDevice>, int)>(
            [this](std::shared_ptr<CFocusDevice>, int p) { percent.push_back(p); }));
        slots += lens->signalMovementFinished().connect(
            std::function<void(std::shared_ptr<CFocusDevice>)>([this](std::shared_ptr<CFocusDevice>) { ++finished; }));
    }

    // The drive commands the camera received: direction and amount.
    std::vector<std::pair<uint32_t, int32_t>> drives() const
    {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (const auto& r : transport->requests()) {
            if (r.code == 0x9204 && r.params.size() == 2) {
                out.emplace_back(r.params[0], int32_t(r.params[1]));
            }
        }
        return out;
    }

    // The lens stops, as the next live-view frame reports.
    void lensStops()
    {
        ASSERT_TRUE(settle());
        lv->driving = false;
    }

    std::shared_ptr<CFocusDevicePTPNikon> lens;
    std::vector<int> started;
    std::vector<int> moved;
    std::vector<int> percent;
    int finished = 0;
};

using Drives = std::vector<std::pair<uint32_t, int32_t>>;

} // namespace

TEST_F(NikonLens, AMoveGoesInChunksWhileTheLensReportsItsProgress)
{
    ASSERT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 10), 0);
    EXPECT_EQ(started, std::vector<int>{10});
    EXPECT_TRUE(lens->isBusy()); // live view says the lens drives
    lensStops();
    EXPECT_TRUE(lens->isBusy()); // the second chunk went out
    lensStops();
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(drives(), (Drives{{1, 75}, {1, 75}}));
    EXPECT_EQ(moved, (std::vector<int>{5, 5}));
    EXPECT_EQ(percent, (std::vector<int>{50, 100}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(lens->lastDriveError(), 0);
    EXPECT_EQ(lv->driveStarts, 2);
}

TEST_F(NikonLens, AMoveTooLongForOneCommandIsSplitAndProgressStaysWithinAHundred)
{
    settings["Preferences/General/EnSafeStepSizeNikon"] = ZQVariant(false);
    lens->loadSettings();
    ASSERT_EQ(lens->driveLens(CFocusDevice::dirToInfinity, 3000), 0); // 45000 units
    lensStops();
    EXPECT_TRUE(lens->isBusy());
    lensStops();
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(drives(), (Drives{{2, 32767}, {2, 12233}}));
    EXPECT_EQ(moved, (std::vector<int>{2184, 816}));
    EXPECT_EQ(percent, (std::vector<int>{72, 100}));

    // One short move: the last progress would pass 100 by the rounding of the formula.
    percent.clear();
    ASSERT_EQ(lens->driveLens(CFocusDevice::dirToInfinity, 2), 0);
    EXPECT_EQ(percent, std::vector<int>{100});
}

TEST_F(NikonLens, WithoutLiveViewTheMoveEndsWithItsSignalAndAnError)
{
    // Live view off in the camera: the first chunk is refused at once.
    liveViewOn(false);
    EXPECT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 10), -1);
    EXPECT_EQ(finished, 1);
    EXPECT_NE(lens->lastDriveError(), 0);
    EXPECT_TRUE(drives().empty());

    // Live view stops between chunks: the rest is not sent and the move ends.
    liveViewOn(true);
    finished = 0;
    ASSERT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 10), 0);
    lensStops();
    lv->started = false;
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(finished, 1);
    EXPECT_NE(lens->lastDriveError(), 0);
    EXPECT_EQ(drives().size(), 1u);
}

TEST_F(NikonLens, AChunkTheCameraRefusesEndsTheMoveWithItsError)
{
    Answer refused;
    refused.retCode = 0xA004;
    transport->setDefaultAnswer(0x9204, refused);
    ASSERT_EQ(lens->driveLens(CFocusDevice::dirToCamera, 10), 0);
    lensStops();
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(finished, 1);
    EXPECT_NE(lens->lastDriveError(), 0);
    // The rest of the move was not sent after the refusal.
    for (const auto& d : drives()) {
        EXPECT_EQ(d.second, 75);
    }
    const size_t sent = drives().size();
    EXPECT_FALSE(lens->isBusy());
    EXPECT_EQ(drives().size(), sent);
}

TEST_F(NikonLens, ANewStepSizeClearsStoredFocusPoints)
{
    int clears = 0;
    CFocusDevicePTPNikon::setClearStoredFocusPoints([&](const std::shared_ptr<CDeviceListInfo>& node) {
        EXPECT_EQ(node, nodeHandle);
        ++clears;
        return true;
    });
    std::vector<std::string> balloons;
    CSlot s = CMessageShower::instance().signalShowBalloon.connect(
        std::function<void(CString, CMessageShower::MessageType)>(
            [&](CString text, CMessageShower::MessageType) { balloons.push_back(qrtest::text(text)); }));
    settings["Preferences/General/SafeStepSizeNikon"] = ZQVariant(50);
    lens->onPreferencesChanged();
    EXPECT_EQ(clears, 0);
    settings["Preferences/General/StepSizeNikon"] = ZQVariant(20);
    lens->onPreferencesChanged();
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(balloons.size(), 1u);
    CFocusDevicePTPNikon::setClearStoredFocusPoints(CFocusDevicePTPNikon::ClearStoredFocusPoints());
}
