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

// A shot of the virtual camera does something only through a rail that can fire the
// camera's shutter: without one (a Trinamic rail, say) nothing can be shot.
TEST(VirtualCamera, ShootsOnlyThroughARailWithAShutterRelease)
{
    class ReleasingRail : public TestFocusDevice
    {
    public:
        using TestFocusDevice::TestFocusDevice;
        bool hasShutterRelease() const override { return true; }
    };
    struct Case
    {
        const char* name;
        std::shared_ptr<CFocusDevice> rail;
        bool canShoot;
    } cases[] = {
        {"no focus device", nullptr, false},
        {"a rail without a release", std::make_shared<TestFocusDevice>(1, "Rail"), false},
        {"a rail with a release", std::make_shared<ReleasingRail>(1, "Rail"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<CCameraVirtual>();
        if (c.rail) {
            c.rail->setRole(CFocusDevice::rlFocus);
            ASSERT_EQ(camera->addFocusDevice(c.rail), ZQ_OK);
        }
        EXPECT_EQ(camera->hasShutterRelease(), c.canShoot);
    }
}
