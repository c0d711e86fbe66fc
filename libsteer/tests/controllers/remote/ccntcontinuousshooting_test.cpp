// The continuous-shooting controller: control states against the camera and session,
// the speed combo and the frame count as the panel receives them, the range of frames, a
// Nikon burst of five frames, a Canon burst that runs until the user stops it, and a burst
// the camera refuses, told to the user (also by the PTP/IP test camera, whose Nikon body
// reports no burst limit).
#include "controllers/remote/ccntcontinuousshooting.h"
#include "controllers/remote/ccntcontinuousshooting_p.h"

#include "core/csettings.h"
#include "program/ccameraprogram.h"

#include "support/burstcamera.h"
#include "support/cntcorefixture.h"
#include "support/prefsupport.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

using C = CCntContinuousShooting;
using P = CCameraProgram;

namespace {

class ContinuousShooting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        cs = root->continuousShooting();
        ASSERT_TRUE(cs);
        bench = std::make_unique<qrtest::BurstNode>(root);
        slots += cs->signalAddCBItem().connect([this](C::ControlType c, CString text, int id) {
            lines.push_back("add " + std::to_string(c) + " " + std::to_string(id) + " " + text.toStdString());
        });
        slots += cs->signalClearCB().connect([this](C::ControlType c) { lines.push_back("clear " + std::to_string(c)); });
        slots += cs->signalSetCurrentItem().connect(
            [this](C::ControlType c, int id) { lines.push_back("current " + std::to_string(c) + " " + std::to_string(id)); });
        slots += cs->signalSetNumShots().connect([this](int n) { lines.push_back("frames " + std::to_string(n)); });
        slots += cs->signalMaxNumShotsChanged().connect([this](unsigned m) { lines.push_back("max " + std::to_string(m)); });
    }
    void TearDown() override { bench.reset(); }

    void deliver() { root->onUpdate(0); }
    std::vector<int> enabled() const
    {
        std::vector<int> ids;
        for (int id = C::ctShootingMode; id <= C::ctStopShooting; ++id)
            if (cs->controlState(id).enabled)
                ids.push_back(id);
        return ids;
    }

    qrtest::CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<C> cs;
    std::unique_ptr<qrtest::BurstNode> bench;
    std::vector<std::string> lines;
    CSlotHolder slots;
};

} // namespace

TEST_F(ContinuousShooting, ControlStatesFollowTheCameraAndTheSession)
{
    struct Case
    {
        const char* what;
        bool nikon;
        std::function<void(qrtest::BurstNode&)> setUp;
        std::vector<int> enabled;
        int speed;
    };
    const Case cases[] = {
        {"Nikon", true, [](qrtest::BurstNode&) {}, {C::ctShootingMode, C::ctNumShots, C::ctShoot}, 1},
        {"Nikon D5100 always bursts fast", true, [](qrtest::BurstNode& b) { b.camera->cameraModel = CameraModel(6); },
         {C::ctNumShots, C::ctShoot}, 2},
        {"Canon", false, [](qrtest::BurstNode&) {}, {C::ctShoot}, 1},
        {"Canon during its burst", false, [](qrtest::BurstNode& b) { b.camera->bursting = true; }, {C::ctStopShooting}, 1},
        {"Canon without the remote button", false, [](qrtest::BurstNode& b) { b.camera->remoteButton = false; }, {}, 1},
        {"camera in an unsupported state", true, [](qrtest::BurstNode& b) { b.camera->unsupported = true; }, {}, 1},
        {"a shooting program runs", true,
         [](qrtest::BurstNode& b) { b.node->session()->setState(CSession::stShooting, true); }, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench = std::make_unique<qrtest::BurstNode>(root);
        cs->setShootingMode(1);
        c.setUp(*bench);
        bench->start(c.nikon);
        cs->updateUI();
        deliver();
        EXPECT_EQ(enabled(), c.enabled);
        if (!c.enabled.empty()) {
            EXPECT_EQ(cs->controlState(C::ctShootingMode).currentItemId, c.speed);
            EXPECT_EQ(CSettings(false).value("Preferences/General/ContinuousShootingSpeed", ZQVariant(0)).toInt32(false), c.speed);
        } else {
            EXPECT_TRUE(cs->comboboxItems(C::ctShootingMode).empty());
        }
    }
    bench.reset();
    deliver();
    EXPECT_EQ(enabled(), std::vector<int>{});
}

TEST_F(ContinuousShooting, ThePanelReceivesSpeedsFramesAndTheLimitInOrder)
{
    cs->setShootingMode(2);
    cs->setNumShots(7);
    bench->start(true);
    deliver();
    lines.clear();
    cs->updateUI();
    deliver();
    EXPECT_EQ(lines, (std::vector<std::string>{"clear 0", "add 0 1 CC_Continuous_LS", "add 0 2 CC_Continuous_HS", "frames 7",
                                               "current 0 2", "max 100000"}));
    // The setters store without echoing anything to the views.
    lines.clear();
    cs->setNumShots(9);
    cs->setShootingMode(1);
    deliver();
    EXPECT_TRUE(lines.empty());
}

// A burst takes 2 to 100 frames: a Nikon body refuses fewer than two. Out-of-range values
// change nothing; a stored count out of range is used as the nearest count a burst takes.
TEST_F(ContinuousShooting, FramesStayWithinTwoToAHundred)
{
    cs->setNumShots(5);
    for (int n : {1, 0, -3, 101}) {
        cs->setNumShots(n);
        EXPECT_EQ(cs->numShots(), 5) << n;
    }
    cs->setNumShots(100);
    EXPECT_EQ(cs->numShots(), 100);
    EXPECT_EQ(qrtest::iniAsPython(qrtest::settingsFilePath()).at("Preferences/General/ContinuousShootingFrames"), "int:100");
    cs->setShootingMode(3);
    EXPECT_EQ(cs->shootingMode(), 1);

    for (auto [stored, used] : {std::pair{1, 2}, std::pair{500, 100}, std::pair{4, 4}}) {
        CSettings(false).setValue("Preferences/General/ContinuousShootingFrames", ZQVariant(stored));
        C fresh;
        EXPECT_EQ(fresh.numShots(), used) << stored;
    }
}

TEST_F(ContinuousShooting, NikonBurstOfFiveFrames)
{
    cs->setNumShots(5);
    cs->setShootingMode(2);
    bench->start(true);
    cs->shoot();
    const std::shared_ptr<P> burst = bench->running();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->role(), P::prContinuousShooting);
    EXPECT_EQ(burst->comment().toStdString(), "Taking burst shot. Speed: fast, 5 shots");
    ASSERT_TRUE(bench->tickUntil([&] { return !bench->running(); }));
    EXPECT_FALSE(burst->failed());
    // At the chosen speed, five frames.
    int begins = 0;
    for (const P::CCameraProgramCommand& cmd : burst->commands()) {
        if (cmd.command == P::cmdBeginContinuousShooting) {
            ++begins;
            EXPECT_EQ(cmd.uParam1, 2u);
            EXPECT_EQ(cmd.uParam2, 5u);
        }
    }
    EXPECT_EQ(begins, 1);
}

TEST_F(ContinuousShooting, ABurstTheCameraCannotTakeIsToldNotDropped)
{
    CapturedBalloons balloons;
    bench->camera->ramLimit = 4;
    cs->setNumShots(5);
    bench->start(true);
    cs->shoot();
    EXPECT_FALSE(bench->running());
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text, "CC_Burst_Too_Many_Frames");
}

TEST_F(ContinuousShooting, CanonBurstRunsUntilTheUserStopsIt)
{
    bench->start(false);
    cs->stopShooting(); // nothing runs: nothing happens
    cs->shoot();
    const std::shared_ptr<P> burst = bench->running();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->role(), P::prContinuousShooting);
    EXPECT_EQ(burst->comment().toStdString(), "Continuous shot (Canon)");
    ASSERT_TRUE(bench->tickUntil([&] {
        const auto& j = bench->camera->journal;
        return std::find(j.begin(), j.end(), "burst on") != j.end();
    }));
    bench->camera->confirmStart();
    bench->camera->setBursting(true);
    deliver();
    EXPECT_EQ(enabled(), std::vector<int>{C::ctStopShooting});
    // The burst goes on, tick after tick, until the user stops it.
    for (int i = 0; i < 100; ++i)
        bench->tick();
    EXPECT_EQ(bench->running(), burst);
    const auto& j = bench->camera->journal;
    EXPECT_EQ(std::find(j.begin(), j.end(), "burst off"), j.end());

    cs->stopShooting();
    ASSERT_TRUE(bench->tickUntil([&] { return std::find(j.begin(), j.end(), "burst off") != j.end(); }));
    bench->camera->setBursting(false);
    ASSERT_TRUE(bench->tickUntil([&] { return !bench->running(); }));
    deliver();
    EXPECT_EQ(enabled(), std::vector<int>{C::ctShoot});
}

// Stop touches only a burst: another program (a focus stack) goes on.
TEST_F(ContinuousShooting, StopLeavesOtherProgramsAlone)
{
    bench->start(false);
    std::shared_ptr<P> other = bench->node->creator()->createDefaultProgram();
    other->setRole(P::prFocusStack);
    other->pause(1000000);
    ASSERT_EQ(other->execAsync(), 0);
    bench->tick();
    cs->stopShooting();
    EXPECT_FALSE(other->terminationRequested());
    other->terminateGracefully();
    ASSERT_TRUE(bench->tickUntil([&] { return !bench->running(); }));
}

// The PTP/IP test camera's Nikon body reports no burst limit: its burst is refused and the
// user is told so; the controls follow the real camera's session.
TEST(ContinuousShootingPtpIp, NikonBodyWithoutABurstLimitRefusesTheBurst)
{
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    qrtest::CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    ASSERT_TRUE(runtime.connectCamera(camera));
    const std::shared_ptr<C> cs = root->continuousShooting();
    ASSERT_TRUE(runtime.tickUntil([&] { return cs->controlState(C::ctShoot).enabled; }));
    EXPECT_TRUE(cs->controlState(C::ctNumShots).enabled);
    EXPECT_FALSE(cs->controlState(C::ctStopShooting).enabled);
    CapturedBalloons balloons;
    cs->setNumShots(5);
    cs->shoot();
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text, "CC_Burst_Too_Many_Frames");
}
