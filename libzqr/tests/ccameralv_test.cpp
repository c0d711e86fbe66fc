// The abstract live view: stubs report and answer empty; the drag flag; the frame record.
#include "ccameralv.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

TEST(CameraLiveView, BaseAnswersAndDrag)
{
    auto lv = std::make_shared<CCameraLV>();
    EXPECT_EQ(lv->objectType(), 28u);
    PtpLogCapture log;
    lv->beginDrag();
    EXPECT_TRUE(lv->isDragging());
    lv->endDrag();
    EXPECT_FALSE(lv->isDragging());
    lv->propertyChanged(nullptr);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(lv->isStarted());
    EXPECT_TRUE(lv->zoomModeByOrd(0).isEmpty());
    EXPECT_EQ(lv->position(), CPoint());
    EXPECT_EQ(lv->wholeSize(), CSize());
    EXPECT_EQ(lv->zoom(), 0);
    EXPECT_EQ(log.count("Not implemented"), 5u);
}

TEST(CameraLiveView, FrameRecordAndRotations)
{
    CCameraLV::LiveViewInfo info;
    EXPECT_TRUE(info.image.isEmpty());
    EXPECT_EQ(info.rotation, CCameraLV::rtNone);
    EXPECT_FALSE(info.focusDriving);
    EXPECT_EQ(info.frameFormat, 0u);

    const struct
    {
        uint32_t rotation;
        int angle;
    } cases[] = { { 0, 0 }, { 1, 0 }, { 2, 90 }, { 3, 270 }, { 4, 180 }, { 5, 0 } };
    for (const auto& c : cases) {
        EXPECT_EQ(CCameraLV::displayAngle(c.rotation), c.angle) << c.rotation;
    }
}
