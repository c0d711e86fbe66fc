// The program creator's focus stacks (two phases, the body appended by the stack program
// itself), burst stacks against a scripted rail and against a Trinamic rail whose module
// answers on a pseudo-terminal, and Nikon bursts.
#include "program/cprogramcreator.h"

#include "cstackinfo.h"
#include "core/capplication.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/stackshotemulator.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "support/burstroot.h"
#include "support/ptplogcapture.h"
#include "support/scriptedcamera.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

using P = CCameraProgram;
constexpr auto kInf = CFocusDevice::dirToInfinity;
constexpr auto kCam = CFocusDevice::dirToCamera;

class BurstCamera : public ScriptedCamera
{
public:
    bool hasBurstLimits() const override { return nikon; }
    uint32_t maxNumShotsFlash() override { return card; }
    uint32_t maxNumShotsRAM() override { return ram; }
    bool savingToFlashRequested() const override { return false; }
    uint32_t card = 0;
    uint32_t ram = 15;
};

struct StackTest : ::testing::Test, ProgramFixture
{
    StackTest()
    {
        settings["Focusbracketing/DoFCalcAutoMode"] = ZQVariant(false);
        programsettings::setWriter([this](const char* key, const ZQVariant& v) { settings[key] = v; });
        node->stackInfo()->loadSettings();
        rail = std::make_shared<ScriptedFocusDevice>(1);
        rail->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(rail);
        node->stackInfo()->sessionStarted();
        slots += rail->signalLensDriven().connect([this](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction d, int n) {
            camera->journal.push_back((d == kInf ? "inf " : "cam ") + std::to_string(n));
        });
        // The stand-in saver answers each store before the signal returns, as the saver does.
        slots += node->shoot()->signal_storeImage().connect([this](ImageData image, ImageNamingParams) {
            stored.push_back(image.ptpObjectInfo.handle);
            image.stored.invoke(answerFor(stored.size()));
        });
        slots += creator().signal_beginShooting().connect([this](int n) { begun.push_back(n); });
        slots += creator().signal_stackContinued().connect([this](int n) { continued.push_back(n); });
    }
    ~StackTest() override { programsettings::setWriter({}); }
    CProgramCreator& creator() { return *node->creator(); }
    CStackInfo& plan() { return *node->stackInfo(); }
    bool idle() { return !runner()->isRunningProgram(); }
    // Near point here, far point `span` steps towards infinity; the rail stays at the far point.
    void points(int span, int interval)
    {
        plan().storeNearestPoint();
        rail->driveLens(kInf, span);
        plan().storeFarPoint();
        plan().setNumSteps(interval, true);
        camera->journal.clear();
    }
    std::vector<std::string> moves() const
    {
        std::vector<std::string> out;
        for (const std::string& e : camera->journal) {
            if (e == "shoot" || e.rfind("inf ", 0) == 0 || e.rfind("cam ", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    static std::vector<P::Commands> codes(const std::shared_ptr<P>& p)
    {
        std::vector<P::Commands> out;
        for (const auto& c : p->commands()) {
            out.push_back(c.command);
        }
        return out;
    }

    std::shared_ptr<ScriptedFocusDevice> rail;
    std::vector<uint32_t> stored;
    // The saver's answer for the n-th picture stored (counted from 1).
    std::function<int(size_t)> answerFor = [](size_t) { return 0; };
    std::vector<int> begun;
    std::vector<int> continued;
};

} // namespace

// A stack towards infinity starts at the near point, shoots, moves one interval, shoots ...
// and stores every image in the order it was shot; the rail ends where it started.
TEST_F(StackTest, TenShotStackMovesShootsAndStoresInOrder)
{
    points(90, 10);
    ASSERT_EQ(plan().numShots(), 10);
    ASSERT_TRUE(creator().takeStack(nullptr, false));
    EXPECT_EQ(begun, std::vector<int>{10});
    EXPECT_EQ(runner()->runningProgramRole(), P::prFocusStack);
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    std::vector<std::string> expected{"cam 90"};
    for (int i = 0; i < 10; ++i) {
        expected.push_back("shoot");
        if (i < 9) {
            expected.push_back("inf 10");
        }
    }
    EXPECT_EQ(moves(), expected) << "the start move and the stack's moves cancel out: no rollback move";
    EXPECT_EQ(stored, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(continued, std::vector<int>{10});
    EXPECT_EQ(rail->position, 90) << "the rail ends where the stack began";
    EXPECT_FALSE(session()->state(CSession::stShooting));
    EXPECT_TRUE(dialogs.empty());
}

// The stack's rail gone without the user's choice leaves the camera no focus device; a rail
// still attached may be out of service (it refused a move, stopped answering, or its link was
// given up). Either way a stack asked for then is turned away, with the rail's own message,
// before anything moves or is shot.
TEST_F(StackTest, AStackWhoseRailIsGoneOrOutOfServiceIsTurnedAway)
{
    const struct
    {
        int error; // 0: the rail is unplugged
        const char* told;
    } cases[] = {
        {ZQ_OK, "CC_Focus_Device_Lost"},
        {ZQ_ERR_TIMEOUT, "CC_Focus_Device_Not_Answering"},
        {ZQ_ERR_FAILED, "CC_Focus_Device_Refused"},
        {ZQ_ERR_NOT_CONNECTED, "CC_Focus_Device_Lost"},
    };
    points(90, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        dialogs.clear();
        if (c.error == ZQ_OK) {
            ASSERT_EQ(camera->loseFocusDevice(rail), ZQ_OK);
            ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nullptr);
        } else {
            rail->error = c.error;
        }
        EXPECT_FALSE(creator().takeStack(nullptr, false));
        EXPECT_TRUE(idle());
        EXPECT_TRUE(moves().empty());
        EXPECT_TRUE(begun.empty());
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(toStd(dialogs[0].text).find(c.told), 0u) << toStd(dialogs[0].text);
        // Picked again, the rail is the stack's device once more.
        rail->init();
        ASSERT_EQ(camera->addFocusDevice(rail), ZQ_OK);
        ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);
    }
    dialogs.clear();
    points(90, 10);
    EXPECT_TRUE(creator().takeStack(nullptr, false)) << "the rail picked again does not take the stack";
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_TRUE(dialogs.empty());
}

// Every stack's shots lie between the near and the far point with one at each end, run in
// the stack's direction from its starting point and number as many as asked for: the
// interval apart where that ends on the far point, else the range shared out in whole
// steps. A stack with more shots than the range has steps is refused before anything moves.
TEST_F(StackTest, ShotsLieFromTheStartPointToTheOtherInTheStacksDirection)
{
    struct Case
    {
        const char* name;
        int span;
        CFocusDevice::Direction direction;
        int shots; // 0: the interval gives the count
        int interval;
        std::vector<int> at; // steps from the near point towards infinity; empty: refused
    };
    const Case cases[] = {
        {"an interval that ends on the far point", 90, kInf, 0, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {"the same towards the camera", 90, kCam, 0, 30, {90, 60, 30, 0}},
        {"an interval of 30 over 100 steps", 100, kInf, 0, 30, {0, 25, 50, 75, 100}},
        {"four shots over 10000 steps", 10000, kInf, 4, 1, {0, 3333, 6667, 10000}},
        {"four shots over 10000 steps towards the camera", 10000, kCam, 4, 1, {10000, 6667, 3333, 0}},
        {"25 shots over 30 steps", 30, kInf, 25, 1,
         {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 30}},
        {"a shot at every step", 5, kCam, 6, 1, {5, 4, 3, 2, 1, 0}},
        {"more shots than steps", 5, kInf, 7, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan().clearPointInfo();
        plan().setDirection(c.direction);
        points(c.span, c.interval);
        if (c.shots > 0) {
            plan().setNumShots(c.shots, true);
        }
        const int nearPoint = rail->position - c.span;
        const int start = rail->position;
        stored.clear();
        dialogs.clear();
        const bool started = creator().takeStack(nullptr, false);
        ASSERT_EQ(started, !c.at.empty());
        if (!started) {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].type, CMessageShower::mtWarning);
            EXPECT_TRUE(camera->journal.empty()) << "nothing moves and nothing is shot";
            EXPECT_FALSE(session()->state(CSession::stShooting));
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        std::vector<int> shotAt;
        int position = start;
        for (const std::string& e : moves()) {
            if (e == "shoot") {
                shotAt.push_back(position - nearPoint);
            } else {
                const int n = std::stoi(e.substr(4));
                position += e.rfind("inf ", 0) == 0 ? n : -n;
            }
        }
        EXPECT_EQ(shotAt, c.at);
        EXPECT_EQ(stored.size(), c.at.size());
        EXPECT_EQ(rail->position, start) << "the rail ends where the stack began";
        EXPECT_TRUE(dialogs.empty());
    }
}

// The positions of a plan for every count of shots, up to a shot at every step: within the
// range, the first at its start and the last at its end, never going back, and as evenly
// spread as whole steps allow; the interval itself where it ends on the range's end.
TEST(StackPlan, ShotOffsetsStayWithinTheRangeForEveryCount)
{
    for (const int span : {1, 30, 9999, 10000}) {
        for (int shots = 2; shots <= span + 1; shots += (shots < 40 ? 1 : 997)) {
            const std::vector<int> at = CStackInfo::shotOffsets(span, shots, 1 + (span - 1) / (shots - 1));
            ASSERT_EQ(at.size(), size_t(shots)) << span << " " << shots;
            EXPECT_EQ(at.front(), 0);
            EXPECT_EQ(at.back(), span) << span << " " << shots;
            const int low = span / (shots - 1);
            for (size_t i = 1; i < at.size(); ++i) {
                const int gap = at[i] - at[i - 1];
                ASSERT_TRUE(gap == low || gap == low + 1) << span << " " << shots << " gap " << gap << " at " << i;
            }
        }
    }
    EXPECT_EQ(CStackInfo::shotOffsets(90, 10, 10), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(CStackInfo::shotOffsets(10000, 4, 3334), (std::vector<int>{0, 3333, 6667, 10000}));
    // Without a stored point the range has no end: the interval apart.
    EXPECT_EQ(CStackInfo::shotOffsets(CStackInfo::INVALID_DISTANCE, 3, 7), (std::vector<int>{0, 7, 14}));
    EXPECT_EQ(CStackInfo::shotOffsets(50, 1, 10), std::vector<int>{0});
    EXPECT_TRUE(CStackInfo::shotOffsets(50, 0, 10).empty());
}

TEST_F(StackTest, AStoppedStackRollsTheFocusBackExactly)
{
    points(90, 10);
    rail->busyPollsPerDrive = 2;
    const int start = rail->position;
    ASSERT_TRUE(creator().takeStack(nullptr, false));
    auto stack = runner()->runningProgram();
    ASSERT_TRUE(runUntil([&] { return camera->onCard + int(stored.size()) >= 4; }));
    stack->terminateGracefully();
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_LT(stored.size(), 10u);
    EXPECT_EQ(rail->position, start);
    EXPECT_FALSE(session()->state(CSession::stShooting));
}

// A picture whose save fails stops the stack before its next shot or rail move: the rail
// stays where that picture was taken (no move back), and the stack ends as failed, so it is
// never taken for a complete one. A store skipped on purpose (saving switched off) is no
// failure and the stack runs on.
TEST_F(StackTest, APictureThatCannotBeSavedStopsTheStackBeforeItsNextShotOrMove)
{
    struct Case
    {
        const char* what;
        size_t failingShot;
        int answer;
        size_t shots;
    };
    const Case cases[] = {
        {"the first picture", 1, -1, 1},
        {"the third picture", 3, -9, 3},
        {"the last picture", 10, -1, 10},
        {"saving switched off", 2, ImageData::kStoreSkipped, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stored.clear();
        plan().clearPointInfo();
        const int near = rail->position;
        points(90, 10);
        answerFor = [&c](size_t n) { return n == c.failingShot ? c.answer : 0; };
        bool finished = false;
        ASSERT_TRUE(creator().takeStack(nullptr, false));
        const std::shared_ptr<P> stack = runner()->runningProgram();
        ASSERT_TRUE(stack);
        stack->addFinishedCallback(CCallback<>([&] { finished = true; }));
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        std::vector<std::string> expected{"cam 90"};
        for (size_t i = 0; i < c.shots; ++i) {
            expected.push_back("shoot");
            if (i + 1 < c.shots)
                expected.push_back("inf 10");
        }
        const bool stops = c.answer != ImageData::kStoreSkipped;
        // After the last picture too, the rail is not driven back.
        EXPECT_EQ(moves(), expected);
        EXPECT_EQ(stored.size(), c.shots);
        EXPECT_EQ(stack->failed(), stops);
        EXPECT_EQ(stack->stoppedForUnsavedPicture(), stops);
        EXPECT_TRUE(finished) << "those waiting for the stack's end learn of it";
        EXPECT_EQ(rail->position, near + (stops ? 10 * int(c.shots - 1) : 90));
        EXPECT_FALSE(session()->state(CSession::stShooting));
    }
}

// A stack stopped while a shot is on its way, still with the camera or already downloading:
// that shot's image is stored with the stack. The next shot stores its own image only, as a
// new shot, and nothing is left on the card.
TEST_F(StackTest, AShotInFlightWhenTheStackStopsIsStoredWithTheStack)
{
    struct Case
    {
        const char* what;
        bool slowShot;
        const char* inFlight;
    };
    const Case cases[] = {
        {"the shot is with the camera", true, "shoot"},
        {"its image is downloading", false, "download"},
    };
    std::vector<bool> newShots;
    uint32_t h = 0; // the handles count on across the cases
    slots += node->shoot()->signal_storeImage().connect(
        [&](ImageData, ImageNamingParams params) { newShots.push_back(params.newShot); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stored.clear();
        newShots.clear();
        camera->journal.clear();
        plan().clearPointInfo();
        points(90, 10);
        for (int i = 0; i < 40; ++i) {
            (c.slowShot ? camera->script : camera->downloadScript).push_back(Completion{ZQ_OK, 400.0f});
        }
        ASSERT_TRUE(creator().takeStack(nullptr, false));
        auto stack = runner()->runningProgram();
        auto count = [this](const char* what) {
            return std::count(camera->journal.begin(), camera->journal.end(), std::string(what));
        };
        // The third shot (or its download) has been asked for; the first two are stored.
        ASSERT_TRUE(runUntil([&] { return count(c.inFlight) == 3 && stored.size() == 2; }));
        stack->terminateGracefully();
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        EXPECT_EQ(stored, (std::vector<uint32_t>{h + 1, h + 2, h + 3}));
        EXPECT_EQ(camera->onCard, 0);
        camera->script.clear();
        camera->downloadScript.clear();

        ASSERT_TRUE(creator().takeShot(nullptr));
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        EXPECT_EQ(stored, (std::vector<uint32_t>{h + 1, h + 2, h + 3, h + 4}));
        EXPECT_EQ(newShots, (std::vector<bool>{true, true, true, true}));
        EXPECT_EQ(camera->onCard, 0);
        EXPECT_EQ(camera->numDownloadedImages(), 0);
        h += 4;
    }
}

TEST_F(StackTest, TheStartMoveFollowsTheStoredPoint)
{
    struct Case
    {
        CFocusDevice::Direction direction;
        int driveAfterStore;
        bool nearFirst;
        std::vector<std::string> start;
    };
    // Towards infinity from the near point 40 steps towards the camera (offset +40), and
    // from one 40 steps towards infinity (offset -40); towards the camera from the far point.
    for (const Case& c : {Case{kInf, 40, true, {"cam 40"}}, Case{kInf, -40, true, {"inf 40"}},
                          Case{kCam, -25, false, {"inf 25"}}, Case{kInf, 0, true, {}}}) {
        plan().clearPointInfo();
        plan().setDirection(c.direction);
        c.nearFirst ? plan().storeNearestPoint() : plan().storeFarPoint();
        if (c.driveAfterStore != 0) {
            // Moved during a shot, so that a lone point keeps its role whichever side it lies on.
            session()->setState(CSession::stShooting, true);
            rail->signalLensDriven().invoke(rail, c.driveAfterStore > 0 ? kInf : kCam, std::abs(c.driveAfterStore));
            session()->setState(CSession::stShooting, false);
        }
        camera->journal.clear();
        auto p = program();
        ASSERT_TRUE(creator().moveFocusForStartStackShooting(p));
        for (const auto& cmd : p->commands()) {
            if (cmd.command == P::cmdDriveLens) {
                camera->journal.push_back((cmd.uParam2 == kInf ? "inf " : "cam ") + std::to_string(cmd.iParam));
            }
        }
        EXPECT_EQ(camera->journal, c.start) << c.driveAfterStore;
    }
}

TEST_F(StackTest, FirstPhaseIntoAGivenProgramOnlyAppends)
{
    points(20, 10);
    auto p = program();
    p->setRole(P::prTimeLapse);
    ASSERT_TRUE(creator().takeStack(p, false));
    EXPECT_TRUE(begun.empty());
    EXPECT_TRUE(idle());
    EXPECT_EQ(p->role(), P::prTimeLapse);
    EXPECT_EQ(toStd(p->comment()), "takeStack");
    const auto c = codes(p);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c.back(), P::cmdInvoke);
    EXPECT_EQ(c[c.size() - 2], P::cmdInvoke);
    EXPECT_EQ(std::count(c.begin(), c.end(), P::cmdShootSuper), 1);
}

TEST_F(StackTest, AOneShotStackShootsOnceAndWindsDown)
{
    plan().setNumSteps(10, false);
    plan().setNumShots(1, false);
    ASSERT_TRUE(creator().takeStack(nullptr, false));
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_EQ(moves(), std::vector<std::string>{"shoot"});
    EXPECT_EQ(stored.size(), 1u);
}

// The body goes into the stack program that asks for it, even when the runner reports
// another program as running (a video recording started beside the stack, say).
TEST_F(StackTest, TheBodyGoesIntoTheStackProgramItself)
{
    points(20, 10);
    auto stack = program();
    ASSERT_TRUE(creator().takeStack(stack, false));
    auto other = program();
    other->pause(600000);
    ASSERT_EQ(other->execAsync(), 0);
    ASSERT_EQ(runner()->runningProgram(), other);
    const size_t otherSteps = other->commands().size();
    const size_t firstPhase = stack->commands().size();
    stack->commands().back().callback.invoke();
    EXPECT_EQ(other->commands().size(), otherSteps);
    const auto c = codes(stack);
    ASSERT_GT(c.size(), firstPhase);
    EXPECT_EQ(std::count(c.begin(), c.end(), P::cmdShootSuper), 3);
    EXPECT_EQ(c.back(), P::cmdPause);
    EXPECT_EQ(continued, std::vector<int>{3});
    other->terminateGracefully();
    ASSERT_TRUE(runUntil([&] { return idle(); }));
}

TEST_F(StackTest, ARefusedCameraOrMissingPlanBuildsNothing)
{
    camera->shootingAllowed = false;
    EXPECT_FALSE(creator().takeStack(nullptr, false));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(idle());
}

// Burst stacks against a scripted rail (the real rails are not part of this build yet).
struct BurstStackTest : StackTest, BurstRoot
{
    BurstStackTest()
    {
        helper().setCurrentDevice(node);
        helper().sessionStarted();
        helper().saveFpsForCurrentCamera(6.0);
        helper().setBurstStackingEnabled(true);
        rail->maxSpeed = 0.01;
        rail->speed_ = 0.002;
    }
};

TEST_F(BurstStackTest, CanonBurstMovesTheWholeSpanWhileFiring)
{
    camera->canon = true;
    helper().sessionStarted();
    points(1000, 100);
    ASSERT_EQ(plan().numShots(), 11);
    ASSERT_TRUE(creator().takeStack(nullptr, true));
    auto p = runner()->runningProgram();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->role(), P::prBurstStack);
    EXPECT_EQ(toStd(p->comment()), "Burst focus stacking");
    ASSERT_EQ(rail->speeds.size(), 1u);
    EXPECT_NEAR(rail->speeds[0], 0.00545454545, 1e-9);
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_EQ(moves(), (std::vector<std::string>{"cam 1000", "inf 1000"}));
    ASSERT_EQ(rail->speeds.size(), 2u);
    EXPECT_EQ(rail->speeds[1], 0.002) << "the rail's own speed is back after the burst";
    EXPECT_EQ(rail->position, 1000);
}

TEST_F(BurstStackTest, ABurstStackThatMayNotStartIsRefused)
{
    camera->canon = true;
    helper().sessionStarted();
    points(1000, 100);
    auto p = program();
    EXPECT_FALSE(creator().takeStack(p, false));
    EXPECT_TRUE(p->isEmpty());
    EXPECT_TRUE(rail->speeds.empty());
    EXPECT_TRUE(idle());
}

TEST_F(BurstStackTest, ARailThatRefusesTheSpeedStopsTheBurst)
{
    camera->canon = true;
    helper().sessionStarted();
    points(1000, 100);
    rail->refuseSpeed = true;
    EXPECT_FALSE(creator().takeStack(nullptr, true));
    EXPECT_TRUE(idle());
}

struct NikonBurstTest : StackTest
{
    NikonBurstTest()
    {
        burstCamera = std::make_shared<BurstCamera>();
        burstCamera->nikon = true;
        burstCamera->init();
        node->setCamera(burstCamera);
    }
    std::shared_ptr<BurstCamera> burstCamera;
};

TEST_F(NikonBurstTest, RequestsAreCheckedAgainstTheBurstLimits)
{
    using S = CProgramCreator::NikonBurstShotStatus;
    auto r = creator().takeNikonBurstShot(CCamera::ContinuousLS, 1, false, nullptr);
    EXPECT_EQ(r.status, S::nbsInvalidRequest);
    EXPECT_EQ(r.maxBurstShots, 0u);
    r = creator().takeNikonBurstShot(CCamera::ContinuousLS, 20, false, nullptr);
    EXPECT_EQ(r.status, S::nbsTooManyShots);
    EXPECT_EQ(r.maxBurstShots, 15u);
    burstCamera->nikon = false;
    r = creator().takeNikonBurstShot(CCamera::ContinuousLS, 5, false, nullptr);
    EXPECT_EQ(r.status, S::nbsInvalidRequest);
    EXPECT_TRUE(idle());
}

TEST_F(NikonBurstTest, FrameRateMeasurementDropsItsImages)
{
    auto p = program();
    auto r = creator().takeNikonBurstShot(CCamera::ContinuousLS, 10, true, nullptr);
    EXPECT_EQ(r.status, CProgramCreator::NikonBurstShotStatus::nbsOk);
    auto running = runner()->runningProgram();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->role(), P::prFpsMeasurement);
    EXPECT_EQ(toStd(running->comment()), "Measuring FPS. Speed: regular, 10 shots");
    const auto c = codes(running);
    EXPECT_NE(std::find(c.begin(), c.end(), P::cmdClearDownloadedImages), c.end());
    EXPECT_EQ(std::find(c.begin(), c.end(), P::cmdStoreImages), c.end());
    running->terminateGracefully();
    ASSERT_TRUE(runUntil([&] { return idle(); }));
}

// A Nikon burst stack fires the plan's number of frames in the chosen speed while the rail
// covers the span in one move, then gives the camera back its burst length.
TEST_F(BurstStackTest, NikonBurstStackFiresThePlannedFrames)
{
    camera->nikon = true;
    camera->addProperty(ptMaxBurstLength, {100, 20}, 1);
    helper().sessionStarted();
    points(1000, 100);
    for (const int speedSetting : {0, 1}) {
        settings["BurstFocusBracketing/ShootingSpeed"] = ZQVariant(speedSetting);
        auto p = program();
        p->pushState(CSession::stShooting);
        p->setState(CSession::stShooting, true);
        ASSERT_TRUE(creator().takeBurstStack(p));
        auto running = runner()->runningProgram();
        ASSERT_EQ(running, p);
        std::vector<std::string> steps;
        for (const auto& cmd : p->commands()) {
            if (cmd.command == P::cmdBeginContinuousShooting) {
                steps.push_back("burst mode " + std::to_string(cmd.uParam1) + " x" + std::to_string(cmd.uParam2));
            } else if (cmd.command == P::cmdShoot) {
                steps.push_back("shoot " + std::to_string(cmd.uParam1));
            } else if (cmd.command == P::cmdDriveLens) {
                steps.push_back("drive " + std::to_string(cmd.iParam));
            } else if (cmd.command == P::cmdPushProperty || cmd.command == P::cmdPopProperty) {
                steps.push_back((cmd.command == P::cmdPushProperty ? "push " : "pop ") +
                                std::to_string(int(cmd.propType)));
            }
        }
        const std::string mode = speedSetting == 0 ? "1" : "2";
        EXPECT_EQ(steps, (std::vector<std::string>{"push 14", "burst mode " + mode + " x11", "shoot 11", "drive 1000",
                                                   "pop 14"}));
        p->terminateGracefully();
        ASSERT_TRUE(runUntil([&] { return idle(); }));
    }
}

TEST_F(BurstStackTest, ACameraThatCannotShootLeavesTheRailAlone)
{
    camera->canon = true;
    helper().sessionStarted();
    points(1000, 100);
    camera->shootingAllowed = false;
    EXPECT_FALSE(creator().takeStack(nullptr, true));
    EXPECT_TRUE(rail->speeds.empty());
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(idle());
}

// Stacks against a real rail: a Trinamic rail found by the serial transport on a pseudo-
// terminal, whose module turns its motor for a few speed queries after each move. A step is
// 2.5 degrees, 355.56 microsteps, so every move is rounded.
// A real rail in place of the scripted one, driven in real time while the core ticks.
struct RealRailStackTest : StackTest, BurstRoot
{
    // Makes `device` the camera's rail; its moves go into the journal.
    void useRail(const std::shared_ptr<CFocusDevice>& device)
    {
        realRail = device;
        camera->removeFocusDevice(rail);
        device->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(device);
        slots += device->signalLensDriven().connect(
            [this](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction d, int n) {
                camera->journal.push_back((d == kInf ? "inf " : "cam ") + std::to_string(n));
            });
    }
    // Core ticks while the rail moves in real time; false on a hang.
    bool runReal(const std::function<bool()>& done)
    {
        return qrtest::tickWhilePeersProgress([this] { tick(50.0f); }, done, 60);
    }
    // Near point here, far point `span` steps towards infinity, the rail at the far point.
    void railPoints(int span, int interval)
    {
        plan().storeNearestPoint();
        ASSERT_EQ(realRail->driveLens(kInf, span), ZQ_OK);
        ASSERT_TRUE(runReal([this] { return !realRail->isBusy(); }));
        plan().storeFarPoint();
        plan().setNumSteps(interval, true);
        camera->journal.clear();
    }

    std::shared_ptr<CFocusDevice> realRail;
};

struct PtyRailStackTest : RealRailStackTest
{
    PtyRailStackTest()
    {
        railSettings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{CString(module.path().c_str())};
        railSettings["Preferences/Trinamic/StepType"] = 1;
        railSettings["Preferences/Trinamic/StepSize"] = 2.5;
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = railSettings.find(key);
            return it == railSettings.end() ? def : it->second;
        });
        transport = std::make_shared<CTrinamicTransportCom>();
        slots += transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { trinamic = d; });
        CSerialPort::PortInfo port;
        port.port = CString(module.path().c_str());
        transport->deviceAdded(port);
        qrtest::tickWhilePeersProgress([this] { transport->update(10.0f); },
                                       [this] { return transport->probesInFlight() == 0; }, 20);
        if (trinamic) {
            useRail(trinamic);
        }
        helper().setCurrentDevice(node);
        helper().sessionStarted();
        helper().saveFpsForCurrentCamera(6.0);
    }
    ~PtyRailStackTest() override
    {
        if (trinamic) {
            trinamic->close();
        }
        CFocusDevice::setSettingsReader({});
    }
    void railPoints(int span, int interval)
    {
        RealRailStackTest::railPoints(span, interval);
        module.clearFrames();
    }

    qrtest::TmclPtyResponder module;
    std::map<std::string, ZQVariant> railSettings;
    std::shared_ptr<CTrinamicTransportCom> transport;
    std::shared_ptr<CFocusDevice> trinamic;
};

// Only a rail that knows its physical step and speed limits can run a burst: on the Trinamic
// rail burst stacking is not available, so a burst stack asked of it is the plain stack,
// shot by shot, with the rail's speed left alone; it ends exactly where it began.
TEST_F(PtyRailStackTest, ABurstStackOnAPtyRailRunsAsThePlainStack)
{
    ASSERT_TRUE(trinamic) << "no module found on the pseudo-terminal";
    camera->canon = true;
    helper().sessionStarted();
    helper().setBurstStackingEnabled(true);
    railPoints(12, 3);
    ASSERT_EQ(plan().numShots(), 5);
    const int64_t far = module.position();
    EXPECT_FALSE(helper().burstBracketingAvailable());
    EXPECT_FALSE(helper().burstBracketingEnabled());

    ASSERT_TRUE(creator().takeStack(nullptr, true));
    auto p = runner()->runningProgram();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->role(), P::prFocusStack);
    ASSERT_TRUE(runReal([&] { return idle(); }));
    EXPECT_EQ(moves(), (std::vector<std::string>{"cam 12", "shoot", "inf 3", "shoot", "inf 3", "shoot", "inf 3",
                                                 "shoot", "inf 3", "shoot"}));
    EXPECT_EQ(stored, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(module.framesOf(tcMoveToPosition).size(), 5u);
    EXPECT_EQ(module.position(), far);
    EXPECT_EQ(std::dynamic_pointer_cast<CTrinamic>(trinamic)->lastError(), 0);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(PtyRailStackTest, AStoppedStackOnAPtyRailRollsTheModuleBackExactly)
{
    ASSERT_TRUE(trinamic) << "no module found on the pseudo-terminal";
    railPoints(12, 1);
    ASSERT_EQ(plan().numShots(), 13);
    const int64_t far = module.position();
    ASSERT_TRUE(creator().takeStack(nullptr, false));
    auto stack = runner()->runningProgram();
    ASSERT_TRUE(runReal([&] { return stored.size() + size_t(camera->onCard) >= 4; }));
    stack->terminateGracefully();
    ASSERT_TRUE(runReal([&] { return idle(); }));
    EXPECT_LT(stored.size(), 13u);
    EXPECT_EQ(module.position(), far) << "single steps of 355.56 microsteps and one move back cancel exactly";
    EXPECT_FALSE(session()->state(CSession::stShooting));
}

// A rail that stops answering mid-stack puts itself in error after a few failed speed
// queries; the stack stops at its wait for that move, with the camera-error dialog, instead
// of shooting on at an unknown focus plane, and nothing is driven back.
TEST_F(PtyRailStackTest, AnUnpluggedRailStopsTheStackAtItsMove)
{
    ASSERT_TRUE(trinamic) << "no module found on the pseudo-terminal";
    railPoints(12, 1);
    ASSERT_TRUE(creator().takeStack(nullptr, false));
    auto shots = [this] { return std::count(camera->journal.begin(), camera->journal.end(), std::string("shoot")); };
    ASSERT_TRUE(runReal([&] { return shots() >= 3; }));
    module.unplug();
    const auto shotsAtUnplug = shots();
    ASSERT_TRUE(runReal([&] { return idle(); }));
    EXPECT_LE(shots() - shotsAtUnplug, 1) << "at most the shot that was already on its way";
    EXPECT_NE(std::dynamic_pointer_cast<CTrinamic>(trinamic)->lastError(), 0);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(session()->state(CSession::stShooting));
}

// A rail that fails in the middle of a stack stops it with the message of its failure: a
// module that refuses the move, one that goes silent on a port that is still there, and one
// whose cable is pulled are three messages.
TEST_F(PtyRailStackTest, ARailsFailureMidStackReachesTheUserAsItsOwnMessage)
{
    ASSERT_TRUE(trinamic) << "no module found on the pseudo-terminal";
    enum class Fault { Refuses, Silent, Unplugged };
    const struct
    {
        Fault fault;
        int error;
        const char* key;
    } cases[] = {
        {Fault::Refuses, ZQ_ERR_FAILED, "CC_Focus_Device_Refused_Stack"},
        {Fault::Silent, ZQ_ERR_TIMEOUT, "CC_Focus_Device_Not_Answering_Stack"},
        {Fault::Unplugged, ZQ_ERR_NOT_CONNECTED, "CC_Focus_Device_Lost_Stack"},
    };
    railPoints(12, 1);
    const auto shots = [this] { return std::count(camera->journal.begin(), camera->journal.end(), std::string("shoot")); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        dialogs.clear();
        camera->journal.clear();
        // The rail starts again from whatever the case before left.
        trinamic->close();
        trinamic->init();
        ASSERT_EQ(trinamic->lastError(), ZQ_OK);
        ASSERT_TRUE(creator().takeStack(nullptr, false));
        ASSERT_TRUE(runReal([&] { return shots() >= 2; }));
        if (c.fault == Fault::Refuses)
            module.setMode(qrtest::TmclModule::Mode::RefuseMoves);
        else if (c.fault == Fault::Silent)
            module.setMode(qrtest::TmclModule::Mode::Silent);
        else
            module.unplug();
        ASSERT_TRUE(runReal([&] { return idle(); }));
        EXPECT_EQ(trinamic->lastError(), c.error);
        ASSERT_EQ(dialogs.size(), 1u);
        const std::string text = toStd(dialogs.back().text);
        EXPECT_EQ(text.find(c.key), 0u) << text;
        module.setMode(qrtest::TmclModule::Mode::Normal);
    }
}

// A rail on a camera's node: a changed step setting clears the stack's stored points with a
// warning (and writes no axis parameter when only the pause changed); while the camera
// shoots, a stopped rail stays busy for the settling pause.
TEST_F(PtyRailStackTest, SettingsChangesClearThePointsAndThePauseHoldsTheRailWhileShooting)
{
    ASSERT_TRUE(trinamic) << "no module found on the pseudo-terminal";
    railPoints(4, 1);
    ASSERT_TRUE(plan().isStoredNearest() && plan().isStoredFarthest());
    railSettings["Preferences/Trinamic/Pause"] = 1u;
    trinamic->onPreferencesChanged();
    EXPECT_FALSE(plan().isStoredNearest());
    EXPECT_FALSE(plan().isStoredFarthest());
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(toStd(balloons[0]), toStd(CApplication::translate("CC_RESETFOCUSPOINTS")));
    // Nothing changed this time: the points stay, no second warning.
    plan().storeNearestPoint();
    trinamic->onPreferencesChanged();
    EXPECT_TRUE(plan().isStoredNearest());
    EXPECT_EQ(balloons.size(), 1u);

    // Outside shooting the stopped rail is idle at once; while shooting it pauses a second.
    ASSERT_EQ(trinamic->driveLens(kInf, 1), ZQ_OK);
    ASSERT_TRUE(runReal([this] { return !trinamic->isBusy(); }));
    session()->setState(CSession::stShooting, true);
    ASSERT_EQ(trinamic->driveLens(kInf, 1), ZQ_OK);
    const auto polled = std::chrono::steady_clock::now();
    ASSERT_TRUE(runReal([this] { return !trinamic->isBusy(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - polled, std::chrono::milliseconds(1000));
    session()->setState(CSession::stShooting, false);
    EXPECT_TRUE(module.framesOf(tcSetAxisParameter).empty()) << "only the pause changed";
}

// Burst stacks against the burst-capable rail: a StackShot found by its FTDI transport,
// whose controller is emulated behind the FTDI backend. The controller starts with no speed
// of ours, so the rail's other moves run at its full speed.
struct StackShotStackTest : RealRailStackTest
{
    StackShotStackTest()
    {
        CFtdi::setBackendForTesting(&controller);
        controller.pollsPerMove = 1;
        railSettings["Preferences/StackShot/StepSize"] = 10.0; // 5e-6 m a step
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = railSettings.find(key);
            return it == railSettings.end() ? def : it->second;
        });
        transport = std::make_shared<CStackShotTransportFtdi>();
        slots += transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { stackShot = d; });
        bool taken = false;
        transport->ftdiDeviceAdded(controller.newContext(), CString("StackShot"), taken);
        if (stackShot) {
            useRail(stackShot);
        }
        camera->canon = true;
        helper().setCurrentDevice(node);
        helper().sessionStarted();
        helper().saveFpsForCurrentCamera(6.0);
        helper().setBurstStackingEnabled(true);
    }
    ~StackShotStackTest() override
    {
        if (stackShot) {
            stackShot->close();
        }
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
    }
    size_t movesSent() { return controller.requestsWithCode(0x1000).size(); }
    bool dialogSays(const char* text) const
    {
        for (const CMessageShower::Dialog& d : dialogs) {
            if (toStd(d.text) == toStd(CApplication::translate(text))) {
                return true;
            }
        }
        return false;
    }

    qrtest::StackShotEmulator controller;
    std::map<std::string, ZQVariant> railSettings;
    std::shared_ptr<CStackShotTransportFtdi> transport;
    std::shared_ptr<CFocusDevice> stackShot;
};

// The whole span in one move at the burst speed while the camera fires; afterwards the
// rail runs at its full speed again, as before the burst.
TEST_F(StackShotStackTest, ABurstStackMovesTheSpanAtTheBurstSpeedAndGivesTheSpeedBack)
{
    ASSERT_TRUE(stackShot);
    railPoints(1000, 100);
    ASSERT_EQ(plan().numShots(), 11);
    const double far = controller.carriage();
    ASSERT_TRUE(creator().takeStack(nullptr, true));
    EXPECT_EQ(runner()->runningProgramRole(), P::prBurstStack);
    ASSERT_TRUE(runReal([&] { return idle() && !stackShot->isBusy(); }));
    EXPECT_EQ(moves(), (std::vector<std::string>{"cam 1000", "inf 1000"}));
    ASSERT_EQ(controller.speeds.size(), 2u);
    EXPECT_LT(controller.speeds[0], 4.95f);
    EXPECT_FLOAT_EQ(controller.speeds[1], 4.95f) << "the full speed is back after the burst";
    EXPECT_DOUBLE_EQ(controller.carriage(), far);
    EXPECT_TRUE(dialogs.empty());
}

// Cases that must not run: each is refused with its message, sends no move, and leaves the
// rail at its full speed.
TEST_F(StackShotStackTest, BurstStacksThatCannotRunAreRefusedWithoutAMove)
{
    ASSERT_TRUE(stackShot);
    struct Case
    {
        const char* what;
        bool refuseSpeed;
        bool storedPoints;
        const char* message;
    };
    const Case cases[] = {
        // One shot and no stored points: the travel cannot be computed (it would be 2^31-1 steps).
        {"one shot, no points", false, false, "CC_Burst_Bracketing_Needs_Configuration"},
        {"speed refused", true, true, "CC_Burst_Bracketing_Failed_To_Set_Movement_Speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        plan().clearPointInfo();
        if (c.storedPoints) {
            railPoints(1000, 100);
        } else {
            plan().setNumSteps(100, false);
            plan().setNumShots(1, false);
            ASSERT_EQ(plan().numShots(), 1);
        }
        controller.refuseSpeed = c.refuseSpeed;
        controller.speeds.clear();
        const size_t before = movesSent();
        EXPECT_FALSE(creator().takeStack(nullptr, true));
        EXPECT_TRUE(idle());
        EXPECT_EQ(movesSent(), before);
        EXPECT_TRUE(dialogSays(c.message));
        controller.refuseSpeed = false;
        if (!c.refuseSpeed) {
            ASSERT_FALSE(controller.speeds.empty());
            EXPECT_FLOAT_EQ(controller.speeds.back(), 4.95f);
        }
    }
}

// A burst stack stopped before its burst has begun still gives the rail its speed back.
TEST_F(StackShotStackTest, AStackStoppedBeforeItsBurstGivesTheSpeedBack)
{
    ASSERT_TRUE(stackShot);
    railPoints(1000, 100);
    ASSERT_TRUE(creator().takeStack(nullptr, true));
    auto p = runner()->runningProgram();
    ASSERT_TRUE(p);
    ASSERT_EQ(controller.speeds.size(), 1u);
    p->terminateGracefully();
    ASSERT_TRUE(runReal([&] { return idle() && !stackShot->isBusy(); }));
    ASSERT_EQ(controller.speeds.size(), 2u);
    EXPECT_FLOAT_EQ(controller.speeds[1], 4.95f);
}

// The StackShot on a camera's node: a changed step clears the stored points with a warning;
// the settling pause holds the rail only while the camera shoots.
TEST_F(StackShotStackTest, AChangedStepClearsThePointsAndThePauseHoldsOnlyWhileShooting)
{
    ASSERT_TRUE(stackShot);
    railPoints(4, 1);
    ASSERT_TRUE(plan().isStoredNearest() && plan().isStoredFarthest());
    railSettings["Preferences/StackShot/Pause"] = 1u;
    stackShot->onPreferencesChanged();
    EXPECT_TRUE(plan().isStoredNearest()) << "only the pause changed";
    railSettings["Preferences/StackShot/StepSize"] = 40.0;
    stackShot->onPreferencesChanged();
    EXPECT_FALSE(plan().isStoredNearest());
    EXPECT_FALSE(plan().isStoredFarthest());
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(toStd(balloons[0]), toStd(CApplication::translate("CC_RESETFOCUSPOINTS")));

    // Outside shooting a stopped rail is idle as soon as its move has ended, on every poll.
    ASSERT_EQ(stackShot->driveLens(kInf, 1), ZQ_OK);
    ASSERT_TRUE(runReal([this] { return !stackShot->isBusy(); }));
    EXPECT_FALSE(stackShot->isBusy());
    // While shooting it pauses a second after the move.
    session()->setState(CSession::stShooting, true);
    ASSERT_EQ(stackShot->driveLens(kInf, 1), ZQ_OK);
    const auto polled = std::chrono::steady_clock::now();
    ASSERT_TRUE(runReal([this] { return !stackShot->isBusy(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - polled, std::chrono::milliseconds(1000));
    session()->setState(CSession::stShooting, false);
}
