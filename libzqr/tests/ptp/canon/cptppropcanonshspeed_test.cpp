// The Canon shutter speed: its labels and seconds, and the host-timed bulb list in front
// of the camera's own speeds.
#include "ptp/canon/cptppropcanonshspeed.h"

#include "ptp/canon/cptppropcanon.h"
#include "server/cclient.h"
#include "support/canoncamerafixture.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

class CanonShutter : public CanonCameraFixture
{
protected:
    void SetUp() override
    {
        CanonCameraFixture::SetUp();
        ptp->markSessionOpen(true);
        speed = prop<CPtpPropCanonShSpeed>(ptShutterSpeed);
        ASSERT_NE(speed, nullptr);
    }

    // The camera's AE mode and its speed list.
    void show(uint32_t aeMode, uint32_t current, std::vector<uint32_t> values)
    {
        ptp->setProperty(0xD105, enumDesc(0xD105, aeMode, {0, 1, 2, 3, 4}));
        report(enumDesc(0xD102, current, std::move(values)));
    }

    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < speed->numItems(); ++i) {
            out.push_back(speed->itemId(i));
        }
        return out;
    }

    std::shared_ptr<CPtpPropCanonShSpeed> speed;
};

} // namespace

TEST_F(CanonShutter, LabelsAndSeconds)
{
    const struct
    {
        uint32_t code;
        const char* label;
        float seconds;
    } cases[] = {
        {0x10, "30", 30}, {0x2B, "3\"2", 3.2f}, {0x38, "1", 1}, {0x44, "0\"3", 0.3f}, {0x45, "0\"3", 0.3f},
        {0x70, "1/125", 1.0f / 125}, {0xA0, "1/8000", 1.0f / 8000}, {0x11, "", -1}, {0xFFFFFFFF, "RCC_Unknown", 0},
    };
    for (const auto& c : cases) {
        report(enumDesc(0xD102, c.code, {c.code}));
        EXPECT_EQ(text(speed->itemName(0)), c.label) << std::hex << c.code;
        EXPECT_FLOAT_EQ(speed->duration(0), c.seconds) << std::hex << c.code;
    }
}

TEST_F(CanonShutter, BulbIsNeverOneOfTheCamerasOwnItems)
{
    // Aperture priority offers no bulb: only the camera's speeds remain.
    show(2, 0x10, {0x10, 0x30});
    EXPECT_EQ(ids(), (std::vector<uint32_t>{0x10, 0x30}));
    EXPECT_FALSE(speed->bulbShutter()->isBulbExposureDurationSet());
    show(1, 0x10, {0x10, 0x0C, 0x30});
    const std::vector<uint32_t> all = ids();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(all.end() - 2, all.end()), (std::vector<uint32_t>{0x10, 0x30}));
}

TEST_F(CanonShutter, BulbListBeforeTheCamerasSpeeds)
{
    // Tv at 1/125: the custom exposure and the twelve long exposures, nothing selected.
    show(1, 0x70, {0x0C, 0x60, 0x70, 0x80});
    ASSERT_EQ(speed->numItems(), 13 + 3);
    EXPECT_EQ(speed->itemId(0), 0xFFFFFFFEu);
    EXPECT_EQ(speed->itemId(12), 0xFFFFFFF2u);
    EXPECT_EQ(speed->itemId(13), 0x60u);
    EXPECT_EQ(speed->currentItem(), 13 + 1);
    EXPECT_FALSE(speed->bulbShutter()->isBulbExposureDurationSet());
    EXPECT_FLOAT_EQ(speed->duration(1), 1920.0f);
    EXPECT_EQ(text(speed->itemName(12)), "42");
    EXPECT_TRUE(speed->canWrite());

    // The dial at bulb: the ordinary ladder joins and the custom exposure is chosen.
    show(4, 0x0C, {0x0C});
    EXPECT_EQ(speed->numItems(), 24);
    EXPECT_EQ(speed->currentItem(), 0);
    EXPECT_TRUE(speed->bulbShutter()->isBulbExposureDurationSet());
    EXPECT_FLOAT_EQ(speed->bulbShutter()->exposureDuration(), 180.0f);
    EXPECT_FLOAT_EQ(speed->duration(23), 1.0f);
    EXPECT_EQ(text(speed->itemName(22)), "1.5");
}

TEST_F(CanonShutter, CustomExposureTexts)
{
    const struct
    {
        uint32_t seconds;
        const char* label;
    } cases[] = {
        {90, "1 ALS_MINUTES_SHORT_3 30 ALS_SECONDS_SHORT_1 (CC_Custom_Exposure)"},
        {120, "2 ALS_MINUTES_SHORT_3 (CC_Custom_Exposure)"},
        {45, "45 ALS_SECONDS_SHORT_1 (CC_Custom_Exposure)"},
        {0, "0 ALS_MINUTES_SHORT_3 (CC_Custom_Exposure)"},
    };
    for (const auto& c : cases) {
        settings["Preferences/Shooting/CustomExposure"] = ZQVariant(c.seconds);
        speed->preferencesChanged();
        show(1, 0x70, {0x0C, 0x70});
        EXPECT_EQ(text(speed->itemName(0)), c.label) << c.seconds;
    }
}

TEST_F(CanonShutter, ChoosingABulbItemCompletesWithoutWritingTheCamera)
{
    show(1, 0x70, {0x0C, 0x60, 0x70});
    runProgram(1);
    EXPECT_EQ(speed->setValue(0xFFFFFFF4), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(speed->bulbShutter()->isBulbExposureDurationSet());
    EXPECT_FLOAT_EQ(speed->bulbShutter()->exposureDuration(), 85.0f);
    EXPECT_EQ(speed->currentItem(), 10);

    // A camera speed clears the choice and is written.
    EXPECT_EQ(speed->setValue(0x60), ZQ_OK);
    EXPECT_FALSE(speed->bulbShutter()->isBulbExposureDurationSet());
    ASSERT_TRUE(settle());
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD102, 0x60}}));
}

TEST_F(CanonShutter, TestShotSpeed)
{
    // Bulb, 30 s ... 1/8000 s: the first of 1/125 s or shorter.
    show(1, 0x70, {0x0C, 0x10, 0x38, 0x68, 0x70, 0x80, 0xA0});
    EXPECT_EQ(CCameraPtpCanon::chooseTestShotSpeed(*speed), 0x70u);
    // A list that ends at 1/60 s: the last of at most 2 s.
    show(2, 0x68, {0x10, 0x30, 0x38, 0x68});
    EXPECT_EQ(CCameraPtpCanon::chooseTestShotSpeed(*speed), 0x68u);
}

TEST_F(CanonShutter, PeerMessagesOutOfRoleAreDropped)
{
    show(1, 0x70, {0x0C, 0x60, 0x70});
    const int32_t items = speed->numItems();
    const int32_t current = speed->currentItem();
    PtpLogCapture log;
    CClient nobody(nullptr);
    // Mirror-bound item lists and flags arriving at the publishing side change nothing.
    CNetMsg list;
    list.writeUInt32(0xFFFFFFFF);
    speed->processNetMsg(CPtpPropCanonShSpeed::MsgItems, list, nobody);
    CNetMsg flags;
    const uint8_t bytes[2] = {0, 0};
    flags.write(bytes, 2);
    speed->processNetMsg(CPtpPropCanonShSpeed::MsgFlags, flags, nobody);
    // A custom exposure from a connection that has not logged in is refused too.
    CNetMsg custom;
    custom.writeUInt32(5);
    speed->processNetMsg(CPtpPropCanonShSpeed::MsgCustomExposure, custom, nobody);
    EXPECT_EQ(speed->numItems(), items);
    EXPECT_EQ(speed->currentItem(), current);
    EXPECT_EQ(speed->customExposure(), 180u);
    EXPECT_EQ(log.count("dropped"), 3u);

    auto mlu = prop<CCameraPtpPropBase>(ptMlu);
    CNetMsg state;
    state.writeUInt32(1);
    mlu->processNetMsg(CPtpPropCanonMLU::MsgState, state, nobody);
    EXPECT_EQ(mlu->currentItemId(), 0u);
}
