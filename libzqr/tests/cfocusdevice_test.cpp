// The focus device: step sizes from the settings, logged drive requests, role changes and
// the preferences connection.
#include "cfocusdevice.h"
#include "cpreferencesnotice.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace qrtest;

namespace {

struct FocusDeviceTest : ::testing::Test
{
    void SetUp() override
    {
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : ZQVariant(it->second);
        });
    }
    void TearDown() override { CFocusDevice::setSettingsReader({}); }

    std::map<std::string, int> settings;
};

} // namespace

TEST_F(FocusDeviceTest, StepSizesComeFromTheSettingsWithTheirDefaults)
{
    struct Case
    {
        CFocusDevice::Step step;
        int byDefault;
        const char* key;
    };
    const Case cases[] = {
        { CFocusDevice::ssSingle, 1, nullptr },
        { CFocusDevice::ssMedium, 5, "Preferences/General/MediumStepSize" },
        { CFocusDevice::ssBig, 25, "Preferences/General/BigStepSize" },
        { CFocusDevice::ssHuge, 50, "Preferences/General/HugeStepSize" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFocusDevice::stepSize(c.step), c.byDefault);
    }
    for (const Case& c : cases) {
        if (c.key) {
            settings[c.key] = 7;
        }
    }
    settings["Preferences/General/SingleStepSize"] = 9;
    for (const Case& c : cases) {
        EXPECT_EQ(CFocusDevice::stepSize(c.step), c.key ? 7 : 1);
    }

    PtpLogCapture log;
    EXPECT_EQ(CFocusDevice::stepSize(CFocusDevice::Step(4)), 1);
    EXPECT_TRUE(log.contains({ "Unhandled step size" }));
}

TEST_F(FocusDeviceTest, DriveByStepSizeLogsAndAsksTheDriveForTheProduct)
{
    auto fd = std::make_shared<TestFocusDevice>(1);
    PtpLogCapture log;
    EXPECT_EQ(fd->driveLens(CFocusDevice::dirToInfinity, 3, CFocusDevice::ssBig), ZQ_OK);
    EXPECT_EQ(fd->lastSteps, 75);
    EXPECT_EQ(fd->lastDirection, CFocusDevice::dirToInfinity);
    EXPECT_TRUE(log.contains({ "CFocusDevice::driveLens",
                               "Driving lens: ", "75", "to infinity" }));

    EXPECT_EQ(fd->driveLens(CFocusDevice::dirToCamera, 0, CFocusDevice::ssHuge), ZQ_OK);
    EXPECT_EQ(fd->drives, 2);
    EXPECT_EQ(fd->lastSteps, 0);
    EXPECT_TRUE(log.contains({ "Driving lens: ", " 0 ", "to camera" }));
}

TEST_F(FocusDeviceTest, BaseAnswersOfADeviceWithoutItsOwnDrive)
{
    struct Bare : CFocusDevice
    {
        int deviceType() const override { return 2; }
        CString name() const override { return CString("bare"); }
    };
    auto fd = std::make_shared<Bare>();
    PtpLogCapture log;
    EXPECT_EQ(fd->driveLens(CFocusDevice::dirToCamera, 4), ZQ_ERR_STATE);
    EXPECT_FALSE(fd->isBusy());
    EXPECT_EQ(fd->shoot(), ZQ_ERR_STATE);
    EXPECT_EQ(fd->physicalStepSize(), 0.0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(fd->maxMovementSpeed(), 0.0);
    EXPECT_EQ(fd->minMovementSpeed(), 0.0);
    EXPECT_EQ(fd->setMovementSpeed(1.0), ZQ_ERR_STATE);
    EXPECT_EQ(log.count("Not implemented."), 3u);
}

TEST_F(FocusDeviceTest, RoleChangeEmitsOnceWithTheDevice)
{
    auto fd = std::make_shared<TestFocusDevice>(0);
    std::vector<std::shared_ptr<CFocusDevice>> seen;
    CSlot slot = fd->signalRoleChanged().connect([&](std::shared_ptr<CFocusDevice> d) { seen.push_back(d); });
    fd->setRole(CFocusDevice::rlNone);
    EXPECT_TRUE(seen.empty());
    fd->setRole(CFocusDevice::rlFocus);
    fd->setRole(CFocusDevice::rlFocus);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], fd);
    EXPECT_EQ(fd->role(), CFocusDevice::rlFocus);

    // Not owned by a shared pointer: reported, and emitted with an empty device.
    TestFocusDevice loose(0);
    std::shared_ptr<CFocusDevice> got = fd;
    CSlot slot2 = loose.signalRoleChanged().connect([&](std::shared_ptr<CFocusDevice> d) { got = d; });
    PtpLogCapture log;
    loose.setRole(CFocusDevice::rlFocus);
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(log.contains({ "thisPtr.get()" }));
}

TEST_F(FocusDeviceTest, PreferencesReachTheDeviceUntilItIsClosed)
{
    CSignal<> preferencesChanged;
    corepreferences::setChangedSignal(&preferencesChanged);
    auto fd = std::make_shared<TestFocusDevice>(1);
    corepreferences::setChangedSignal(nullptr);
    preferencesChanged.invoke();
    EXPECT_EQ(fd->preferenceChanges, 1);
    fd->close();
    preferencesChanged.invoke();
    EXPECT_EQ(fd->preferenceChanges, 1);
}
