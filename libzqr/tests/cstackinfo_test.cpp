// The focus-stack plan: points as offsets that follow every focus move, the interval and
// shot maths in both modes, and the moves to a stored point.
#include "cstackinfo.h"

#include "support/scriptedcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

struct StackInfoTest : ::testing::Test, ProgramFixture
{
    StackInfoTest()
    {
        settings["Focusbracketing/DoFCalcAutoMode"] = ZQVariant(false);
        programsettings::setWriter([this](const char* key, const ZQVariant& v) { written[key] = v; });
        rail = std::make_shared<ScriptedFocusDevice>(1);
        rail->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(rail);
        plan().loadSettings();
        plan().sessionStarted();
        slots += plan().signalPointsChanged.connect([this] { events.push_back("points"); });
        slots += plan().signalNumShotsChanged.connect([this](int n) { events.push_back("shots " + std::to_string(n)); });
        slots += plan().signalNumStepsChanged.connect([this](int n) { events.push_back("steps " + std::to_string(n)); });
        slots += plan().signalDistanceChanged.connect([this](int d, int p) {
            events.push_back("distance " + std::to_string(d) + " " +
                             (p == CStackInfo::INVALID_DISTANCE ? std::string("-") : std::to_string(p)));
        });
    }
    ~StackInfoTest() override { programsettings::setWriter({}); }
    CStackInfo& plan() { return *node->stackInfo(); }
    // A move reported by the focus device, as a hand-driven rail reports it.
    void move(CFocusDevice::Direction d, int steps) { rail->signalLensDriven().invoke(rail, d, steps); }

    std::shared_ptr<ScriptedFocusDevice> rail;
    std::vector<std::string> events;
    std::map<std::string, ZQVariant> written;
};

constexpr auto kInf = CFocusDevice::dirToInfinity;
constexpr auto kCam = CFocusDevice::dirToCamera;

} // namespace

TEST_F(StackInfoTest, AFreshPlanHasNothingToShoot)
{
    EXPECT_FALSE(plan().somePointSet());
    EXPECT_EQ(plan().distanceBeetwenPoints(), CStackInfo::INVALID_DISTANCE);
    EXPECT_EQ(plan().distanceBeetwenShots(), CStackInfo::INVALID_DISTANCE);
    EXPECT_EQ(plan().numSteps(), 0);
    EXPECT_EQ(plan().numShots(), 0);
    EXPECT_EQ(plan().direction(), kInf);
    EXPECT_EQ(plan().currentFocusPosition(), 0);
    EXPECT_FALSE(plan().isAvailStackShooting());
}

// Near point first, then 30 steps towards infinity: the near point lies 30 steps towards
// the camera (positive), and the interval decides the number of shots.
TEST_F(StackInfoTest, ShotsFollowFromTheSpanAndTheInterval)
{
    struct Case
    {
        int interval;
        int shots;
    };
    for (const Case c : {Case{10, 4}, Case{7, 6}, Case{30, 2}, Case{1, 31}, Case{31, 2}}) {
        plan().clearPointInfo();
        plan().storeNearestPoint();
        move(kInf, 30);
        plan().storeFarPoint();
        EXPECT_EQ(plan().numStepsToNearest(), 30);
        EXPECT_EQ(plan().numStepsToFarthest(), 0);
        EXPECT_EQ(plan().distanceBeetwenPoints(), 30);
        plan().setNumSteps(c.interval, true);
        EXPECT_EQ(plan().numShots(), c.shots) << "interval " << c.interval;
        EXPECT_EQ(plan().distanceBeetwenShots(), 30);
        EXPECT_TRUE(plan().isAvailStackShooting());
    }
}

// Far point first, then towards the camera: the far point lies towards infinity
// (negative) and neither point changes its role.
TEST_F(StackInfoTest, FarPointFirstKeepsBothRoles)
{
    plan().storeFarPoint();
    move(kCam, 20);
    plan().storeNearestPoint();
    EXPECT_TRUE(plan().bothPointsSet());
    EXPECT_EQ(plan().numStepsToFarthest(), -20);
    EXPECT_EQ(plan().numStepsToNearest(), 0);
    EXPECT_EQ(plan().distanceBeetwenPoints(), 20);
}

TEST_F(StackInfoTest, StoringOnTheWrongSideSwapsTheRoles)
{
    // Far point stored, then the near point on the infinity side of it. The move happens
    // during a shot, so the lone far point keeps its role until the store.
    plan().storeFarPoint();
    session()->setState(CSession::stShooting, true);
    move(kInf, 15);
    session()->setState(CSession::stShooting, false);
    plan().storeNearestPoint();
    EXPECT_EQ(plan().numStepsToNearest(), 15);
    EXPECT_EQ(plan().numStepsToFarthest(), 0);

    plan().clearPointInfo();
    plan().storeNearestPoint();
    session()->setState(CSession::stShooting, true);
    move(kCam, 12);
    session()->setState(CSession::stShooting, false);
    plan().storeFarPoint();
    EXPECT_EQ(plan().numStepsToFarthest(), -12);
    EXPECT_EQ(plan().numStepsToNearest(), 0);
}

TEST_F(StackInfoTest, ALonePointChangesItsRoleWhenFocusPassesIt)
{
    plan().storeNearestPoint();
    events.clear();
    move(kCam, 5);
    EXPECT_FALSE(plan().isStoredNearest());
    EXPECT_TRUE(plan().isStoredFarthest());
    EXPECT_EQ(plan().numStepsToFarthest(), -5);
    EXPECT_EQ(events, (std::vector<std::string>{"points", "distance 5 -"}));

    move(kInf, 8);
    EXPECT_TRUE(plan().isStoredNearest());
    EXPECT_EQ(plan().numStepsToNearest(), 3);
}

TEST_F(StackInfoTest, TheSameSpotForBothPointsGivesNoStack)
{
    plan().setAutoDistanceMode(true);
    plan().setNumSteps(10, true);
    plan().storeNearestPoint();
    plan().storeFarPoint();
    EXPECT_EQ(plan().distanceBeetwenPoints(), 0);
    EXPECT_EQ(plan().numShots(), 0);
    EXPECT_FALSE(plan().isAvailStackShooting());
}

TEST_F(StackInfoTest, ManualShotCountSetsTheInterval)
{
    plan().storeNearestPoint();
    move(kInf, 100);
    plan().storeFarPoint();
    events.clear();
    plan().setNumShots(5, true);
    EXPECT_EQ(plan().numSteps(), 25);
    EXPECT_EQ(events, (std::vector<std::string>{"steps 25", "shots 5"}));
    plan().setNumShots(1, true);
    EXPECT_EQ(plan().numSteps(), 100);

    events.clear();
    plan().setNumShots(0, true);
    plan().setNumShots(-3, true);
    EXPECT_EQ(plan().numShots(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"shots 1", "shots 1"}));
}

TEST_F(StackInfoTest, BothModesKeepTheirOwnInterval)
{
    plan().setAutoDistanceMode(true);
    EXPECT_TRUE(written["Focusbracketing/DoFCalcAutoMode"].toBool(false));
    plan().setNumSteps(9, false);
    EXPECT_EQ(plan().numSteps(), 9);
    events.clear();
    plan().setAutoDistanceMode(false);
    EXPECT_EQ(events, (std::vector<std::string>{"steps 9"}));
    plan().setNumSteps(4, false);
    plan().setAutoDistanceMode(true);
    EXPECT_EQ(plan().numSteps(), 9);
}

TEST_F(StackInfoTest, WithoutPointsTheSpanComesFromShotsAndInterval)
{
    plan().setNumSteps(6, false);
    plan().setNumShots(5, false);
    EXPECT_EQ(plan().distanceBeetwenShots(), 24);
    EXPECT_TRUE(plan().isAvailStackShooting());
}

TEST_F(StackInfoTest, DuringAShotMovesOnlyShiftTheOffsets)
{
    plan().setNumSteps(10, false);
    plan().storeNearestPoint();
    session()->setState(CSession::stShooting, true);
    events.clear();
    move(kCam, 5);
    EXPECT_TRUE(plan().isStoredNearest()) << "no role change during a shot";
    EXPECT_EQ(plan().numStepsToNearest(), -5);
    EXPECT_EQ(events, (std::vector<std::string>{"distance 0 -5"}));
    session()->setState(CSession::stShooting, false);
}

TEST_F(StackInfoTest, SessionEndForgetsPointsSilently)
{
    plan().storeNearestPoint();
    move(kInf, 7);
    events.clear();
    plan().sessionClosing();
    EXPECT_FALSE(plan().somePointSet());
    EXPECT_EQ(plan().distanceBeetwenPoints(), 7);
    EXPECT_TRUE(events.empty());
    move(kInf, 3);
    EXPECT_EQ(plan().numStepsToNearest(), 0) << "the device is no longer followed";
}

TEST_F(StackInfoTest, ANewDefaultFocusDeviceClearsThePoints)
{
    plan().storeNearestPoint();
    auto other = std::make_shared<ScriptedFocusDevice>(1);
    other->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(other);
    ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), other);
    EXPECT_FALSE(plan().somePointSet());
    plan().storeNearestPoint();
    other->signalLensDriven().invoke(other, kInf, 4);
    EXPECT_EQ(plan().numStepsToNearest(), 4);
}

// Driving to a stored point runs a focus-drive program; the point's offset returns to 0.
TEST_F(StackInfoTest, MoveToDrivesToThePointAndAllowsTheNextMove)
{
    plan().storeNearestPoint();
    move(kInf, 40);
    ASSERT_EQ(plan().moveToNearest(), 0);
    EXPECT_TRUE(plan().focusMoving());
    EXPECT_EQ(plan().moveTo(5), 0) << "a move under way refuses the next";
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_EQ(rail->drives, 1);
    EXPECT_EQ(rail->lastDirection, kCam);
    EXPECT_EQ(rail->lastSteps, 40);
    EXPECT_EQ(plan().numStepsToNearest(), 0);
    EXPECT_FALSE(plan().focusMoving());
    EXPECT_EQ(plan().moveToNearest(), 0) << "already there: nothing to start";
    EXPECT_FALSE(runner()->isRunningProgram());
}

TEST_F(StackInfoTest, AFailedMoveDoesNotBlockLaterMoves)
{
    rail->failures = 1000;
    ASSERT_EQ(plan().moveTo(-12), 0);
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_FALSE(plan().focusMoving());
    rail->failures = 0;
    ASSERT_EQ(plan().moveTo(-12), 0);
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_EQ(rail->lastDirection, kInf);
    EXPECT_EQ(rail->lastSteps, 12);
}

// A move stopped by the user (a stopped program calls no finished callbacks) does not leave
// the plan believing a move is under way: the next move is made.
TEST_F(StackInfoTest, AStoppedMoveDoesNotBlockLaterMoves)
{
    rail->busyPollsPerDrive = 1000000;
    ASSERT_EQ(plan().moveTo(-12), 0);
    ASSERT_TRUE(runUntil([&] { return rail->drives == 1; }));
    auto move = runner()->runningProgram();
    rail->busyPollsPerDrive = 0;
    rail->busyPolls = 0;
    move->terminateGracefully();
    ASSERT_TRUE(runUntil([&] { return move->isExecuted(); }));
    EXPECT_FALSE(plan().focusMoving());
    const int drives = rail->drives;
    ASSERT_EQ(plan().moveTo(-7), 0);
    ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
    EXPECT_GT(rail->drives, drives);
    EXPECT_EQ(rail->lastDirection, kInf);
    EXPECT_EQ(rail->lastSteps, 7);
}

// Autofocus moves the lens away from the recorded points; a rail's points stay.
TEST_F(StackInfoTest, AutofocusOnTheLensClearsThePoints)
{
    for (const int type : {1, 0}) {
        auto device = std::make_shared<ScriptedFocusDevice>(type);
        device->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(device);
        camera->setDefaultFocusDevice(CFocusDevice::rlFocus, device);
        plan().storeNearestPoint();
        auto p = program();
        p->waitAutofocusEnd();
        ASSERT_EQ(p->execAsync(), 0);
        ASSERT_TRUE(runUntil([&] { return !runner()->isRunningProgram(); }));
        EXPECT_EQ(plan().isStoredNearest(), type != 0) << type;
        camera->removeFocusDevice(device);
    }
}
