// The burst stacking helper (depth of field to interval, rail speed against the rail's
// limits, burst rates per camera) and the table of Canon burst rates.
#include "cburststackinghelper.h"

#include "cburstratetable.h"
#include "cstackinfo.h"
#include "support/burstroot.h"
#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

class ModelCamera : public ScriptedCamera
{
public:
    CameraModel model() const override { return cameraModel; }
    CameraModel cameraModel = cmCanon5DMarkIII;
};

struct BurstHelperTest : ::testing::Test, BurstRoot
{
    BurstHelperTest()
    {
        programsettings::setReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it != settings.end() ? it->second : def;
        });
        programsettings::setWriter([this](const char* key, const ZQVariant& v) { settings[key] = v; });
        node = std::make_shared<CDeviceListInfo>();
        node->init();
        camera = std::make_shared<ModelCamera>();
        camera->canon = true;
        camera->init();
        node->setCamera(camera);
        rail = std::make_shared<ScriptedFocusDevice>(1);
        rail->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(rail);
        slots += helper().signal_burstBracketingEnabledStateChanged.connect([this](bool on) { states.push_back(on); });
    }
    ~BurstHelperTest() override
    {
        programsettings::setReader({});
        programsettings::setWriter({});
    }
    // The device list selects the node and its session starts.
    void link()
    {
        helper().setCurrentDevice(node);
        node->session()->signalSessionStarted().invoke();
        node->stackInfo()->sessionStarted();
    }
    CStackInfo& plan() { return *node->stackInfo(); }
    // Both points `span` steps apart.
    void points(int span)
    {
        plan().storeNearestPoint();
        rail->signalLensDriven().invoke(rail, CFocusDevice::dirToInfinity, span);
        plan().storeFarPoint();
    }

    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<ModelCamera> camera;
    std::shared_ptr<ScriptedFocusDevice> rail;
    std::vector<bool> states;
    CSlotHolder slots;
};

} // namespace

TEST(BurstRateTable, HoldsEveryCanonRowAndNothingElse)
{
    const auto& rows = burstratetable::cameraStats();
    EXPECT_EQ(rows.size(), 37u);
    struct Case
    {
        CameraModel model;
        double fps;
        const char* name;
    };
    for (const Case c : {Case{cmCanon5DMarkIII, 6.0, "Canon 5D Mk III"}, Case{cmCanon1DX, 14.0, "Canon 1D X"},
                         Case{cmCanon1DC, 14.0, "Canon 1D C"}, Case{cmCanon1DXMarkII, 14.0, "Canon 1D X Mk II"},
                         Case{cmCanon1200D, 3.0, "Canon 1200D"}, Case{cmCanon1300D, 3.0, "Canon 1300D"},
                         Case{cmCanon1500D_2000D, 3.0, "Canon 1500D"}, Case{cmCanon3000D_4000D, 3.0, "Canon 3000D"},
                         Case{cmCanon450D, 3.5, "Canon 450D"}, Case{cmCanon7DMarkII, 10.0, "Canon 7D Mk II"}}) {
        EXPECT_EQ(burstratetable::maxFps(c.model), c.fps) << int(c.model);
        EXPECT_EQ(toStd(rows.at(c.model).name), c.name);
    }
    for (CameraModel m : {cmUnknown, cmSonyIlce7RM2, cmNikonD850, cmNikonD500, cmCanonUnknown}) {
        EXPECT_EQ(burstratetable::maxFps(m), 0.0) << int(m);
    }
    for (int m = 34; m <= 70; ++m) {
        EXPECT_GT(burstratetable::maxFps(CameraModel(m)), 0.0) << m;
    }
}

TEST_F(BurstHelperTest, WithoutACameraNothingIsAvailable)
{
    EXPECT_FALSE(helper().burstBracketingAvailable());
    helper().setBurstStackingEnabled(true);
    EXPECT_FALSE(helper().burstBracketingEnabled());
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblNotAvailable);
    EXPECT_EQ(helper().maxFpsForCurrentCamera(), 0.0);
    EXPECT_EQ(helper().loadFpsForCurrentCamera(), 0.0);
    EXPECT_EQ(helper().movementSpeedForCurrentStack(), 0.0);
    helper().saveFpsForCurrentCamera(3.0);
    EXPECT_EQ(helper().currentFps(), 0.0);
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(states, std::vector<bool>{false});
}

TEST_F(BurstHelperTest, OnlyAStackShotRailServesBurstStacking)
{
    link();
    EXPECT_TRUE(helper().burstBracketingAvailable());
    for (int type : {0, 2, 4, 5}) {
        auto other = std::make_shared<ScriptedFocusDevice>(type);
        other->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(other);
        camera->setDefaultFocusDevice(CFocusDevice::rlFocus, other);
        EXPECT_FALSE(helper().burstBracketingAvailable()) << type;
    }
}

TEST_F(BurstHelperTest, RatesAreClampedToTheModelsMaximum)
{
    link();
    helper().saveFpsForCurrentCamera(7.5);
    EXPECT_EQ(helper().currentFps(), 6.0);
    EXPECT_EQ(settings["BurstFocusBracketing/FpsCustomValue_61"].toDouble(), 6.0);
    camera->cameraModel = cmNikonD850;
    helper().saveFpsForCurrentCamera(11.0);
    EXPECT_EQ(helper().currentFps(), 11.0);
    EXPECT_EQ(helper().loadFpsForCurrentCamera(), 11.0);
}

// Depth of field to interval: whole focus steps, at least one.
TEST_F(BurstHelperTest, DepthOfFieldSetsTheInterval)
{
    link();
    struct Case
    {
        bool autoMode;
        int manualInterval;
        double dof;
        double stepSize;
        int interval;
    };
    for (const Case c : {Case{true, 0, 0.001, 0.00015, 6}, Case{true, 0, 0.0001, 0.0003, 1},
                         Case{false, 12, 0.001, 0.00015, 12}, Case{false, 0, 0.001, 0.00015, 6}}) {
        plan().setAutoDistanceMode(c.autoMode);
        plan().setNumSteps(c.manualInterval, false);
        rail->stepSizeMetres = c.stepSize;
        helper().storeDof(c.dof);
        EXPECT_EQ(plan().numSteps(), c.interval) << c.dof << " / " << c.stepSize;
    }
    plan().setAutoDistanceMode(true);
    helper().storeDof(0.00005);
    EXPECT_EQ(helper().dof(), 0.0);
    EXPECT_EQ(plan().numSteps(), 6) << "a depth of field too small to use leaves the interval";
}

TEST_F(BurstHelperTest, SpeedIsCheckedAgainstTheRailsLimits)
{
    link();
    plan().setAutoDistanceMode(false);
    points(1000);
    plan().setNumShots(10, false);
    helper().saveFpsForCurrentCamera(6.0);
    EXPECT_NEAR(helper().movementSpeedForCurrentStack(), 0.006, 1e-12);
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblNotAvailable) << "switched off";
    helper().setBurstStackingEnabled(true);
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblRequiredSpeedTooHigh);
    rail->maxSpeed = 0.01;
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblNoLimitations);
    rail->minSpeed = 0.007;
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblRequiredSpeedTooLow);
    helper().saveFpsForCurrentCamera(0.0);
    EXPECT_EQ(helper().bracketingLimitations(), CBurstStackingHelper::bblRequiredSpeedUnknown);
}

TEST_F(BurstHelperTest, ANikonStackTakesMoreShotsWhenTheRailIsTooSlow)
{
    link();
    plan().setAutoDistanceMode(false);
    points(1000);
    plan().setNumShots(10, false);
    helper().saveFpsForCurrentCamera(6.0);
    helper().setBurstStackingEnabled(true);
    helper().updateNumShotsConsideringMaxMovementSpeed();
    EXPECT_EQ(plan().numShots(), 10) << "a Canon stack is left alone";
    camera->canon = false;
    camera->nikon = true;
    plan().setAutoDistanceMode(true);
    plan().setNumShots(10, false);
    helper().updateNumShotsConsideringMaxMovementSpeed();
    EXPECT_FALSE(plan().autoDistanceMode());
    EXPECT_EQ(plan().numShots(), 14);
}

TEST_F(BurstHelperTest, StateSignalFollowsSwitchAndDevices)
{
    helper().setBurstStackingEnabled(true);
    helper().setBurstStackingEnabled(true);
    EXPECT_EQ(states, std::vector<bool>{false});
    link();
    EXPECT_EQ(states.back(), true);
    states.clear();
    auto lens = std::make_shared<ScriptedFocusDevice>(0);
    lens->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(lens);
    camera->setDefaultFocusDevice(CFocusDevice::rlFocus, lens);
    EXPECT_EQ(states, std::vector<bool>{false});
    node->session()->signalStopSessionStarted().invoke();
    EXPECT_EQ(helper().currentFps(), 0.0);
    EXPECT_FALSE(helper().burstBracketingAvailable());
}
