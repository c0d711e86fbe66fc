// The virtual camera: a rail drives the shot; every step of the shoot and download cycle
// completes at once.
#include "ccameravirtual.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

TEST(VirtualCamera, ShootAndDownloadCycle)
{
    auto camera = std::make_shared<CCameraVirtual>();
    EXPECT_TRUE(camera->isVirtual());
    EXPECT_FALSE(camera->savingToFlashRequested());
    EXPECT_EQ(camera->numImages(), 0);
    EXPECT_EQ(camera->shoot(false), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(camera->numImages(), 0);

    auto rail = std::make_shared<TestFocusDevice>(1, "Rail");
    rail->setRole(CFocusDevice::rlFocus);
    ASSERT_EQ(camera->addFocusDevice(rail), ZQ_OK);
    EXPECT_EQ(toStd(camera->name()), "Rail");

    EXPECT_EQ(camera->shoot(true), ZQ_OK);
    EXPECT_EQ(rail->shots, 1);
    EXPECT_EQ(camera->numImages(), 1);
    EXPECT_EQ(camera->shoot(false), ZQ_OK);
    EXPECT_EQ(camera->numImages(), 1);
    EXPECT_EQ(camera->downloadImage(0), ZQ_OK);
    EXPECT_EQ(camera->numImages(), 0);
    EXPECT_EQ(camera->numDownloadedImages(), 0);
}

TEST(VirtualCamera, WithoutAFocusDeviceItIsNamedByTranslationAndHasNoProperties)
{
    auto camera = std::make_shared<CCameraVirtual>();
    EXPECT_EQ(toStd(camera->name()), "CC_DUMMYCAMERA");
    EXPECT_FALSE(camera->hasProperty(ptIso));
    EXPECT_EQ(camera->currentPropertyValueId(ptIso), 0u);
    EXPECT_TRUE(camera->currentPropertyValueText(ptIso).isEmpty());
    EXPECT_EQ(camera->setPropertyValue(ptIso, 1), ZQ_ERR_FAILED);
}
