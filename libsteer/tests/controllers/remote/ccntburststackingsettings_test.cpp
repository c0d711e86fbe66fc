// Burst-stacking settings: the rate a measurement gives with a replaced clock (Canon and
// Nikon bursts, and the Stop presses that give no duration), and the dialog's controls
// without a camera: entries, the rate as shown, stored indexes and the check's message.
#include "controllers/remote/ccntburststackingsettings.h"
#include "controllers/remote/ccntburststackingsettings_p.h"
#include "controllers/remote/cfpsmeasurement.h"

#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "cptpdatasets.h"
#include "program/ccameraprogram.h"

#include "support/burstcamera.h"
#include "support/cntcorefixture.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

using Bs = CCntBurstStackingSettings;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
    CFpsMeasurement::Clock clock()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(FpsMeasurement, RatesOfCanonAndNikonBursts)
{
    ManualClock t;
    CFpsMeasurement m(t.clock());
    struct Case
    {
        const char* what;
        bool canon;
        bool liveView;
        int frames;
        std::chrono::milliseconds burst;
        double fps;
    };
    const Case cases[] = {
        {"Canon, live view, 15 JPEG in 3000 ms", true, true, 15, 3000ms, 15 * 1000.0 / 3290},
        {"Canon, no live view", true, false, 15, 3000ms, 15 * 1000.0 / 3140},
        {"Nikon, Stop at 2370 ms", false, false, 10, 2370ms, 5.0},
        {"Nikon, 20 frames, Stop at 4370 ms", false, false, 20, 4370ms, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.reset();
        if (!c.canon)
            m.setFrames(c.frames);
        m.markStart();
        if (c.canon) {
            for (int i = 0; i < c.frames; ++i)
                m.addFrame();
        }
        t.now += c.burst;
        if (c.canon) {
            m.canonFinishConfirmed();
            m.canonBurstEnded(c.liveView);
        } else {
            m.nikonStopped();
        }
        ASSERT_TRUE(m.fps().has_value());
        EXPECT_NEAR(*m.fps(), c.fps, 1e-9);
    }
}

// A Stop within the camera's own delay, or before the camera confirmed the start, has no
// duration to divide by: no rate at all rather than an infinite or negative one.
TEST(FpsMeasurement, StopsWithoutADurationGiveNoRate)
{
    ManualClock t;
    CFpsMeasurement m(t.clock());
    for (std::chrono::milliseconds stop : {370ms, 100ms, 0ms}) {
        SCOPED_TRACE(stop.count());
        m.reset();
        m.setFrames(10);
        m.markStart();
        t.now += stop;
        m.nikonStopped();
        EXPECT_LE(m.durationMs(), 0);
        EXPECT_FALSE(m.fps().has_value());
    }
    // An earlier burst's start mark does not count for the next one.
    m.reset();
    m.markStart();
    t.now += 5s;
    m.reset();
    m.setFrames(10);
    m.nikonStopped();
    EXPECT_FALSE(m.fps().has_value());
    // Nor does a Canon end without its finish confirmation.
    m.reset();
    m.markStart();
    m.canonBurstEnded(true);
    EXPECT_FALSE(m.fps().has_value());
}

class BurstSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        settings = root->burstStackingSettings();
        ASSERT_TRUE(settings);
        slots += settings->signal_addCBItem().connect([this](Bs::ControlType c, CString text, int id) {
            lines.push_back("add " + std::to_string(c) + " " + std::to_string(id) + " " + text.toStdString());
        });
        slots += settings->signal_clearCB().connect([this](Bs::ControlType c) { lines.push_back("clear " + std::to_string(c)); });
        slots += settings->signal_setValue().connect([this](Bs::ControlType, double v) { values.push_back(v); });
        slots += settings->signal_setCurrentItem().connect(
            [this](Bs::ControlType c, int id) { lines.push_back("current " + std::to_string(c) + " " + std::to_string(id)); });
    }
    void deliver() { root->onUpdate(0); }

    qrtest::CoreRuntime runtime{true};
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<Bs> settings;
    std::vector<std::string> lines;
    std::vector<double> values;
    CSlotHolder slots;
};

TEST_F(BurstSettings, WithoutACameraTheEntriesShowDisabled)
{
    deliver();
    lines.clear();
    settings->updateUI();
    deliver();
    EXPECT_EQ(lines, (std::vector<std::string>{"clear 1", "add 1 0 CC_Low_Accuracy_Canon", "add 1 1 CC_High_Accuracy_Canon",
                                               "current 1 0", "clear 2"}));
    for (Bs::ControlType c : {Bs::ctFps, Bs::ctFpsMeasurementAccuracy, Bs::ctShootingSpeed, Bs::ctMeasureFps,
                              Bs::ctStopMeasurement, Bs::ctCheckFps})
        EXPECT_FALSE(settings->controlState(c).enabled) << c;
    EXPECT_FALSE(settings->controlState(Bs::ctStopMeasurement).visible);
    EXPECT_FALSE(settings->controlState(Bs::ctCheckFps).visible);
    EXPECT_TRUE(settings->dialogCanBeClosed());

    // The rate is shown with one decimal, cut toward zero.
    values.clear();
    settings->setValue(Bs::ctFps, 5.97);
    settings->updateUI();
    deliver();
    EXPECT_EQ(values, std::vector<double>{5.9});

    // Nothing runs: Stop does nothing; a check without a rate only tells the user.
    std::vector<std::string> messages;
    CSlot shown = CMessageShower::instance().signalShowDialog.connect(
        [&](CMessageShower::Dialog d) { messages.push_back(d.text.toStdString()); });
    settings->stopNikonMeasurement();
    settings->setValue(Bs::ctFps, 0.0);
    settings->checkFps();
    EXPECT_EQ(messages, std::vector<std::string>{"CC_FPS_Check_Requires_FPS_Value"});
    EXPECT_TRUE(settings->dialogCanBeClosed());
}

// The dialog's choices are stored on accept; damaged stored indexes load as the first entry.
TEST_F(BurstSettings, AcceptStoresTheChoicesAndDamagedIndexesLoadAsTheFirst)
{
    settings->setCurrentItem(Bs::ctFpsMeasurementAccuracy, 1);
    settings->setCurrentItem(Bs::ctShootingSpeed, 1);
    settings->settingsAccepted();
    EXPECT_EQ(settings->shootingSpeed(), Bs::ssHigh);
    const auto stored = qrtest::iniAsPython(qrtest::settingsFilePath());
    EXPECT_EQ(stored.at("BurstFocusBracketing/FpsMeasurementAccuracy"), "int:1");
    EXPECT_EQ(stored.at("BurstFocusBracketing/ShootingSpeed"), "int:1");

    CSettings ini(false);
    ini.setValue("BurstFocusBracketing/FpsMeasurementAccuracy", ZQVariant(7));
    ini.setValue("BurstFocusBracketing/ShootingSpeed", ZQVariant(-3));
    settings->settingsRejected();
    EXPECT_EQ(settings->controlState(Bs::ctFpsMeasurementAccuracy).currentItemId, 0);
    EXPECT_EQ(settings->shootingSpeed(), Bs::ssLow);
}

// The controller's measurement on a replaced clock, as the camera's confirmations and the
// Stop button drive it: a Stop before the camera confirmed the start, or within its own
// delay, keeps the rate the dialog had; Stop at 2370 ms after the start gives 10 frames in
// 2000 ms.
TEST_F(BurstSettings, NikonStopGivesTheRateOnlyWithADuration)
{
    auto& d = *std::dynamic_pointer_cast<CCntBurstStackingSettingsPrivate>(settings->privatePart());
    ManualClock t;
    d.m_measurement.setClock(t.clock());
    settings->setValue(Bs::ctFps, 3.0);
    auto runningBurst = [&] {
        // What measureFps leaves behind once the camera's burst program has started.
        d.resetMeasurement();
        d.m_bFPSMeasurementInProgress = true;
        d.m_measurement.setFrames(10);
    };

    runningBurst();
    t.now += 5s;
    settings->stopNikonMeasurement();
    EXPECT_FALSE(d.measuring());
    EXPECT_EQ(d.fpsValue(), 3.0);

    runningBurst();
    d.continuousShootingStartConfirmed(0);
    t.now += 300ms;
    settings->stopNikonMeasurement();
    EXPECT_EQ(d.fpsValue(), 3.0);

    runningBurst();
    d.continuousShootingStartConfirmed(0);
    t.now += 2370ms;
    deliver();
    values.clear();
    settings->stopNikonMeasurement();
    deliver();
    EXPECT_DOUBLE_EQ(d.fpsValue(), 5.0);
    EXPECT_EQ(values, std::vector<double>{5.0});
    EXPECT_FALSE(d.measuring());
}

// However a measurement ends without a camera of another make, the dialog can be closed.
TEST_F(BurstSettings, AFailedFinishMakesTheDialogClosableAgain)
{
    auto& d = *std::dynamic_pointer_cast<CCntBurstStackingSettingsPrivate>(settings->privatePart());
    std::vector<bool> closable;
    CSlot slot = settings->signal_dialogCanBeClosed().connect([&](bool c) { closable.push_back(c); });
    d.m_bFPSMeasurementInProgress = true;
    d.m_bDialogCanBeClosed = false;
    d.continuousShootingFinishConfirmed(1);
    deliver();
    EXPECT_TRUE(settings->dialogCanBeClosed());
    EXPECT_EQ(closable, std::vector<bool>{true});
    EXPECT_FALSE(d.measuring());
}

// A Canon measurement runs its burst through the continuous-shooting tool: the burst starts
// as that tool's program, the core tick asks the tool to stop it once 3000 ms of tick time
// have passed, and 15 JPEG images between start and finish confirmations 3000 ms apart,
// with live view on, give 15 x 1000 / 3290 frames per second.
TEST(BurstSettingsCanon, MeasuresTheRateOfABurstTheContinuousShootingToolTakes)
{
    qrtest::CoreRuntime runtime{true};
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<Bs> settings = root->burstStackingSettings();
    auto& d = *std::dynamic_pointer_cast<CCntBurstStackingSettingsPrivate>(settings->privatePart());
    ManualClock t;
    d.m_measurement.setClock(t.clock());
    qrtest::BurstNode bench(root);
    bench.camera->properties()->addProperty(
        std::make_shared<qrtest::TestProperty>(ptImageQuality, std::vector<std::string>{"JPEG Fine"}, std::vector<uint32_t>{1}, 0));
    bench.start(false);
    bench.camera->lv->started = true;
    settings->measureFps(false);
    const std::shared_ptr<CCameraProgram> burst = bench.running();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->role(), CCameraProgram::prContinuousShooting);
    EXPECT_FALSE(settings->dialogCanBeClosed());
    const auto& j = bench.camera->journal;
    const auto has = [&](const char* what) { return std::find(j.begin(), j.end(), what) != j.end(); };
    // 3000 ms of ticks: still shooting; the next tick passes 3000 ms and the tool stops it.
    for (int i = 0; i < 60; ++i) {
        bench.tick(50.f);
        if (i == 2) {
            ASSERT_TRUE(has("burst on"));
            bench.camera->confirmStart();
            bench.camera->setBursting(true);
            ObjectInfo jpeg;
            jpeg.objectFormat = 0x3801;
            ObjectInfo raw;
            raw.objectFormat = 0xB103;
            for (int k = 0; k < 15; ++k) {
                bench.camera->signal_objectInfoReceived().invoke(jpeg);
                bench.camera->signal_objectInfoReceived().invoke(raw);
            }
        }
    }
    EXPECT_FALSE(d.m_bStopRequested);
    EXPECT_FALSE(has("burst off"));
    bench.tick(50.f);
    EXPECT_TRUE(d.m_bStopRequested);
    ASSERT_TRUE(bench.tickUntil([&] { return has("burst off"); }, 40));
    t.now += 3000ms;
    bench.camera->signal_continuousShootingFinishConfirmed().invoke(0);
    bench.camera->setBursting(false);
    root->onUpdate(0);
    EXPECT_NEAR(d.fpsValue(), 15 * 1000.0 / 3290, 1e-9);
    EXPECT_TRUE(settings->dialogCanBeClosed());
    ASSERT_TRUE(bench.tickUntil([&] { return !bench.running(); }));
}
