// The focus-bracketing controller over a scripted camera node: the control states against a
// table of focus devices and camera states (video recording disables auto-distance without
// switching it off in the stored plan), near and far points, hand drives, the distance text,
// movement reports, focus detection, the depth-of-field preview, burst bracketing, the focus
// indicator's scale, and signals raised on a device's own thread that reach the views on the
// GUI thread without the controller's and the plan's locks meeting in opposite orders.
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccntfocusbracketing_p.h"

#include "controllers/remote/ccntdofcalculator.h"
#include "controllers/remote/ccustomactions.h"
#include "core/csettings.h"
#include "cstackinfo.h"
#include "program/cprogramrunner.h"

#include "support/focusnode.h"
#include "support/steerfixture.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cmath>
#include <limits>
#include <thread>

using qrtest::FocusNode;
using C = CCntFocusBracketing;

namespace {

constexpr int kLastControl = C::ctBurstBracketingSettings;

std::vector<int> enabledControls(const C& controller)
{
    std::vector<int> ids;
    for (int id = 0; id <= kLastControl; ++id)
        if (controller.controlState(id).enabled)
            ids.push_back(id);
    return ids;
}

std::vector<int> pushedControls(const C& controller)
{
    std::vector<int> ids;
    for (int id = 0; id <= kLastControl; ++id)
        if (controller.controlState(id).pushed)
            ids.push_back(id);
    return ids;
}

std::vector<int> range(int from, int to, std::vector<int> more = {})
{
    std::vector<int> ids;
    for (int id = from; id <= to; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
}

// Every signal of the controller towards the views, one line per emission, and whether any
// arrived off the thread that made the view.
class FocusView
{
public:
    explicit FocusView(C& c) : m_thread(std::this_thread::get_id())
    {
        m_slots += c.signal_focusDeviceMovementStarted().connect(
            [this](bool toCamera) { note(std::string("started ") + (toCamera ? "to camera" : "to infinity")); });
        m_slots += c.signal_focusDeviceMovementFinished().connect([this] { note("finished"); });
        m_slots += c.signal_focusDeviceMovementProgressChanged().connect(
            [this](int p) { note("progress " + std::to_string(p)); });
        m_slots += c.signal_focusDeviceChanged().connect([this] { note("device"); });
        m_slots += c.signal_distanceBetweenPointsChanged().connect(
            [this](CString t) { note("text " + t.toStdString()); });
        m_slots += c.signal_distanceBetweenPointsIntChanged().connect(
            [this](int d, int p) { note("distance " + std::to_string(d) + " " + std::to_string(p)); });
        m_slots += c.signal_intervalChanged().connect([this](int n) { note("interval " + std::to_string(n)); });
        m_slots += c.signal_numShotsChnaged().connect([this](int n) { note("shots " + std::to_string(n)); });
        m_slots += c.signal_focusDetectionStateChanged().connect(
            [this](bool on) { note(std::string("detect ") + (on ? "on" : "off")); });
        m_slots += c.signal_directionChanged().connect([this] { note("direction"); });
        m_slots += c.signal_openBurstBracketingSettings().connect([this] { note("burst settings"); });
        m_slots += c.signal_openHyperfocalCalculator().connect([this] { note("hyperfocal"); });
        m_slots += c.signalControlStateChanged().connect([this] { note("states"); });
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }
    size_t count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return size_t(std::count(m_lines.begin(), m_lines.end(), line));
    }
    bool offThread() const { return m_offThread.load(); }

private:
    void note(const std::string& line)
    {
        if (std::this_thread::get_id() != m_thread)
            m_offThread = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::thread::id m_thread;
    std::atomic<bool> m_offThread{false};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    CSlotHolder m_slots;
};

bool storedAutoMode()
{
    return CSettings(false).value("Focusbracketing/DoFCalcAutoMode", ZQVariant(true)).toBool();
}

// A node whose camera moves focus with `device` (-1: none), its session started.
struct Bracketing
{
    explicit Bracketing(int device, bool burstHelper = false, bool canon = false) : fixture(burstHelper)
    {
        controller = fixture.root->focusBracketing();
        fixture.camera->canon = canon;
        if (device >= 0)
            rail = fixture.useFocusDevice(device);
        view = std::make_unique<FocusView>(*controller);
        fixture.startSession();
        plan = fixture.node->stackInfo();
    }
    // The plan changes, the controller follows on the next GUI tick.
    void settle() { fixture.drain(); }

    FocusNode fixture;
    std::shared_ptr<C> controller;
    std::shared_ptr<qrtest::ScriptedFocusDevice> rail;
    std::unique_ptr<FocusView> view;
    std::shared_ptr<CStackInfo> plan;
};

} // namespace

TEST(FocusBracketing, ControlStatesFollowTheFocusDeviceAndTheCamera)
{
    enum Extra { None, LiveView, Video, Shooting };
    struct Case
    {
        const char* what;
        int device;
        bool helper, canon;
        Extra extra;
        std::vector<int> enabled, pushed;
        bool autoStored;
    };
    const std::vector<int> manualTools{C::ctNumShots, C::ctInterval, C::ctDof, C::ctStackDirection, C::ctDetectFocus};
    const Case cases[] = {
        {"no focus device", -1, false, false, None, {}, {}, true},
        {"lens, live view off", FocusNode::kLens, false, false, None,
         {C::ctAutoDistance, C::ctNumShots, C::ctDof, C::ctStackDirection, C::ctDetectFocus}, {C::ctAutoDistance}, true},
        {"lens of a Canon, live view on", FocusNode::kLens, false, true, LiveView,
         range(0, 9, {C::ctAutoDistance, C::ctNumShots, C::ctDof, C::ctStackDirection, C::ctDofPreview, C::ctDetectFocus}),
         {C::ctAutoDistance}, true},
        {"Trinamic rail", FocusNode::kTrinamic, false, false, None, range(0, 9, manualTools), {}, false},
        {"WeMacro rail", FocusNode::kWeMacro, false, false, None, range(0, 9, manualTools), {}, false},
        {"StackShot rail, no burst stacking", FocusNode::kStackShot, false, false, None, range(0, 9, manualTools), {},
         false},
        {"StackShot rail of a Canon with burst stacking", FocusNode::kStackShot, true, true, None,
         range(0, 9, {C::ctAutoDistance, C::ctNumShots, C::ctDof, C::ctStackDirection, C::ctDetectFocus,
                      C::ctEnableBurstBracketing}),
         {C::ctAutoDistance}, true},
        {"lens while video records", FocusNode::kLens, false, true, Video, range(0, 9, {C::ctDetectFocus}),
         {C::ctAutoDistance}, true},
        {"lens while a stack shoots", FocusNode::kLens, false, true, Shooting, {}, {C::ctAutoDistance}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bracketing b(c.device, c.helper, c.canon);
        b.fixture.setLiveView(c.extra != None);
        if (c.extra == Video) {
            b.fixture.camera->recording = true;
            b.fixture.camera->signal_videoRecordingStarted().invoke();
        } else if (c.extra == Shooting) {
            b.fixture.node->session()->setState(CSession::stShooting, true);
        }
        b.controller->updateUI();
        b.settle();
        EXPECT_EQ(enabledControls(*b.controller), c.enabled);
        EXPECT_EQ(pushedControls(*b.controller), c.pushed);
        EXPECT_EQ(storedAutoMode(), c.autoStored);
        EXPECT_EQ(b.controller->autoMode(), c.autoStored);
        // Video ends: auto-distance is usable again, and still on.
        if (c.extra == Video) {
            b.fixture.camera->recording = false;
            b.fixture.camera->signal_videoRecordingStopped().invoke();
            b.settle();
            EXPECT_TRUE(b.controller->controlState(C::ctAutoDistance).enabled);
            EXPECT_TRUE(b.controller->controlState(C::ctAutoDistance).pushed);
        }
    }
}

// Near and far points: stored by hand drives, a point refused at the other one's place, the
// go-to buttons, the interval and shot-count controls of the auto-distance mode, and the
// distance text.
TEST(FocusBracketing, PointsDistanceTextAndGoTo)
{
    Bracketing b(FocusNode::kTrinamic);
    CSettings(false).setValue("Preferences/General/MediumStepSize", ZQVariant(5));
    EXPECT_EQ(b.controller->distancePositionStr().toStdString(), "[?]");
    EXPECT_EQ(b.controller->distance(), -1);

    b.controller->storeNearPoint(true);
    b.controller->driveLens(C::dirToInfinity, C::ssMedium);
    ASSERT_TRUE(b.fixture.runPrograms());
    EXPECT_EQ(b.rail->position, 5);
    // Five steps towards the camera lies the near point: position and distance 5.
    EXPECT_EQ(b.controller->distancePositionStr().toStdString(), "5 / 5");
    EXPECT_EQ(b.controller->position(), 5);
    EXPECT_TRUE(b.controller->controlState(C::ctGotoNear).enabled);
    EXPECT_FALSE(b.controller->controlState(C::ctGotoFar).enabled);

    // The far point a big step further; back at the near point the text is 0 / 30.
    b.controller->driveLens(C::dirToInfinity, C::ssBig);
    ASSERT_TRUE(b.fixture.runPrograms());
    b.controller->storeFarPoint(true);
    b.settle();
    EXPECT_EQ(b.rail->position, 30);
    EXPECT_EQ(b.controller->distancePositionStr().toStdString(), "30 / 30");
    b.controller->moveToNearPoint();
    ASSERT_TRUE(b.fixture.runPrograms());
    b.settle();
    EXPECT_EQ(b.rail->position, 0);
    EXPECT_EQ(b.controller->distancePositionStr().toStdString(), "0 / 30");
    EXPECT_EQ(pushedControls(*b.controller), (std::vector<int>{C::ctSaveNear, C::ctSaveFar}));
    EXPECT_FALSE(b.controller->controlState(C::ctGotoNear).enabled);
    EXPECT_TRUE(b.controller->controlState(C::ctGotoFar).enabled);

    // The far point cannot also be stored here, where the near point is: an error balloon,
    // the button's state again, and the plan unchanged.
    b.view->take();
    CapturedBalloons balloons;
    b.controller->storeFarPoint(true);
    b.settle();
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text, "CC_ERRORSTOREFOCUSPOINT");
    EXPECT_EQ(balloons.balloons[0].type, CMessageShower::mtError);
    EXPECT_EQ(b.view->count("states"), 1u);
    EXPECT_EQ(b.plan->distanceBeetwenPoints(), 30);
    EXPECT_EQ(b.plan->numStepsToFarthest(), -30);

    // Cleared points, and the go-to and the drives wait while another program runs.
    std::shared_ptr<CCameraProgram> hold = b.fixture.node->creator()->createDefaultProgram();
    hold->pause(1000000);
    ASSERT_EQ(hold->execAsync(), 0);
    b.controller->storeFarPoint(false);
    b.controller->moveToFarPoint();
    b.controller->driveLens(C::dirToCamera, C::ssHuge);
    EXPECT_TRUE(b.controller->farPointStored());
    b.fixture.node->runner()->terminateProgram();
    ASSERT_TRUE(b.fixture.runPrograms());
    EXPECT_EQ(b.rail->position, 0) << "nothing moved meanwhile";
    b.controller->storeFarPoint(false);
    b.settle();
    EXPECT_FALSE(b.controller->farPointStored());
    EXPECT_EQ(b.controller->distancePositionStr().toStdString(), "0 / 0");
}

// The step buttons and the drives: the size from the settings, the program's role and
// comment, and the values that are no step at all.
TEST(FocusBracketing, HandDrivesOfEveryStepButton)
{
    Bracketing b(FocusNode::kStackShot);
    CSettings ini(false);
    ini.setValue("Preferences/General/MediumStepSize", ZQVariant(4));
    ini.setValue("Preferences/General/BigStepSize", ZQVariant(20));
    ini.setValue("Preferences/General/HugeStepSize", ZQVariant(60));
    struct Case
    {
        C::ControlType button;
        int moved;
    };
    const Case cases[] = {
        {C::ctBigStepToCamera, -20}, {C::ctMediumStepToCamera, -4}, {C::ctSmallStepToCamera, -1},
        {C::ctBigStepToInfty, 20},   {C::ctMediumStepToInfty, 4},   {C::ctSmallStepToInfty, 1},
        {C::ctHugeStepToCamera, 0},  {C::ctHugeStepToInfty, 0},     {C::ctSaveNear, 0},
    };
    CapturedLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const int before = b.rail->position;
        b.controller->focusMovementButtonPressed(c.button);
        ASSERT_TRUE(b.fixture.runPrograms());
        EXPECT_EQ(b.rail->position - before, c.moved);
    }
    EXPECT_EQ(log.count("buttonType doesn't match any of the focus buttons"), 3u);
    EXPECT_TRUE(log.contains("Drive focus: big step to infinity"));

    // The huge steps through driveLens; a size beyond the four is reported and moves one
    // small step.
    int before = b.rail->position;
    b.controller->driveLens(C::dirToCamera, C::ssHuge);
    ASSERT_TRUE(b.fixture.runPrograms());
    EXPECT_EQ(b.rail->position - before, -60);
    before = b.rail->position;
    b.controller->driveLens(C::dirToInfinity, C::StepSize(7));
    ASSERT_TRUE(b.fixture.runPrograms());
    EXPECT_EQ(b.rail->position - before, 1);
    EXPECT_TRUE(log.contains("Invalid step size value"));

    // While video records, focus still moves by hand.
    std::shared_ptr<CCameraProgram> video = b.fixture.node->creator()->createDefaultProgram();
    video->setRole(CCameraProgram::prVideoRecording);
    video->pause(5000);
    ASSERT_EQ(video->execAsync(), 0);
    before = b.rail->position;
    b.controller->driveLens(C::dirToInfinity, C::ssMedium);
    ASSERT_TRUE(b.fixture.runPrograms());
    EXPECT_EQ(b.rail->position - before, 4);
}

// A rail that stays attached but goes out of service (it refused a move, stopped answering,
// or its link was given up) turns the step, store and go-to controls off and tells which it
// was; a step asked for meanwhile drives nothing. Serving again, it turns them back on. The
// rail reports the change on its own thread; the views hear it on the GUI thread.
TEST(FocusBracketing, ARailOutOfServiceTurnsItsMovingControlsOffUntilItServesAgain)
{
    const std::pair<int, const char*> cases[] = {
        {ZQ_ERR_TIMEOUT, "CC_Focus_Device_Not_Answering"},
        {ZQ_ERR_FAILED, "CC_Focus_Device_Refused"},
        {ZQ_ERR_NOT_CONNECTED, "CC_Focus_Device_Lost"},
    };
    const std::vector<int> moving = range(C::ctHugeStepToCamera, C::ctSaveFar);
    const auto movingEnabled = [&](const C& c) {
        return std::all_of(moving.begin(), moving.end(), [&](int id) { return c.controlState(id).enabled; });
    };
    const auto movingDisabled = [&](const C& c) {
        return std::none_of(moving.begin(), moving.end(), [&](int id) { return c.controlState(id).enabled; });
    };
    for (const auto& [error, key] : cases) {
        SCOPED_TRACE(key);
        Bracketing b(FocusNode::kTrinamic);
        b.controller->updateUI();
        b.settle();
        ASSERT_TRUE(movingEnabled(*b.controller));
        EXPECT_TRUE(b.controller->focusDeviceFailureKey().isEmpty());
        const std::shared_ptr<CFocusDevice> rail = b.rail;
        const auto report = [&](int now) {
            b.rail->error = now;
            std::thread([rail] { rail->signalServiceChanged().invoke(rail); }).join();
            b.settle();
        };

        report(error);
        EXPECT_TRUE(movingDisabled(*b.controller)) << ::testing::PrintToString(enabledControls(*b.controller));
        EXPECT_EQ(b.controller->focusDeviceFailureKey().toStdString(), std::string(key));
        EXPECT_GE(b.view->count("states"), 1u);
        EXPECT_GE(b.view->count("device"), 1u);
        EXPECT_FALSE(b.view->offThread());
        const int drives = b.rail->drives;
        b.controller->driveLens(C::dirToInfinity, C::ssMedium);
        b.controller->moveToNearPoint();
        ASSERT_TRUE(b.fixture.runPrograms());
        EXPECT_EQ(b.rail->drives, drives) << "a rail out of service was driven";

        report(ZQ_OK);
        EXPECT_TRUE(movingEnabled(*b.controller)) << ::testing::PrintToString(enabledControls(*b.controller));
        EXPECT_TRUE(b.controller->focusDeviceFailureKey().isEmpty());
        b.controller->driveLens(C::dirToInfinity, C::ssSmall);
        ASSERT_TRUE(b.fixture.runPrograms());
        EXPECT_EQ(b.rail->drives, drives + 1) << "the rail serving again is not driven";
    }
}

// A device's movement reaches the views as started, progress and finished; reports of
// another device than the one moving change nothing.
TEST(FocusBracketing, MovementReportsOfTheMovingDeviceOnly)
{
    Bracketing b(FocusNode::kTrinamic);
    auto other = std::make_shared<qrtest::ScriptedFocusDevice>(2);
    const std::shared_ptr<CFocusDevice> rail = b.rail;
    b.settle();
    b.view->take();
    rail->signalDriveStarted().invoke(rail, 10, CFocusDevice::dirToCamera);
    rail->signalMovementProgress().invoke(rail, 40);
    rail->signalMovementProgress().invoke(other, 60);
    rail->signalMovementFinished().invoke(other);
    b.settle();
    EXPECT_EQ(b.controller->progress(), 40);
    rail->signalMovementFinished().invoke(rail);
    rail->signalDriveStarted().invoke(rail, 3, CFocusDevice::dirToInfinity);
    b.settle();
    EXPECT_EQ(b.view->take(), (std::vector<std::string>{"progress 0", "started to camera", "progress 40", "finished",
                                                         "progress 0", "progress 0", "started to infinity"}));

    // The session ends: the movement is over for the views, the counts are 0.
    b.fixture.closeSession();
    const std::vector<std::string> lines = b.view->take();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"states", "device", "interval 0", "shots 0", "text [?]"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "finished"), lines.end());
}

// Focus detection: switched and toggled, reported to the histogram controller, off when the
// overexposure highlight goes on, and reached by its gesture.
TEST(FocusBracketing, FocusDetectionAndItsGesture)
{
    Bracketing b(FocusNode::kLens);
    b.settle();
    b.view->take();
    b.controller->toggleDetectFocus();
    b.settle();
    EXPECT_TRUE(b.controller->focusHighlightActive());
    EXPECT_EQ(b.view->count("detect on"), 1u);
    b.controller->setDetectFocus(false);
    b.settle();
    EXPECT_FALSE(b.controller->focusHighlightActive());

    // The gesture action, which runs with the set's four controllers (a set without one runs
    // none: see the gesture actions' tests), toggles detection.
    b.fixture.root->customActions()->performAction(CCustomActions::atDetectFocus);
    b.settle();
    EXPECT_TRUE(b.controller->focusHighlightActive());
    b.controller->setDetectFocus(false);
    b.settle();
    EXPECT_FALSE(b.controller->focusHighlightActive());

    // Detection stays on through re-evaluations, and each tells the listeners again.
    b.controller->setDetectFocus(true);
    b.settle();
    b.view->take();
    b.controller->updateUI();
    b.settle();
    EXPECT_TRUE(b.controller->controlState(C::ctDetectFocus).pushed);
    EXPECT_EQ(b.view->count("detect on"), 1u);
}

TEST(FocusBracketing, GestureTogglesDetectionAndOverexposureSwitchesItOff)
{
    qrtest::RecordingMakers makers{{CControllersRemote::ctLiveView, &qrtest::makeRecording<7>},
                                   {CControllersRemote::ctHistogram, &qrtest::makeRecording<8>}};
    Bracketing b(FocusNode::kLens);
    b.settle();
    b.fixture.root->customActions()->performAction(CCustomActions::atDetectFocus);
    b.settle();
    EXPECT_TRUE(b.controller->focusHighlightActive());

    // The histogram controller's overexposure highlight goes on.
    auto histogram = b.fixture.root->controllerAs<qrtest::RecordingController>(CControllersRemote::ctHistogram);
    ASSERT_TRUE(histogram);
    histogram->rec().m_controlState[1].pushed = true;
    histogram->signalControlStateChanged().invoke();
    b.settle();
    EXPECT_FALSE(b.controller->focusHighlightActive());
    EXPECT_EQ(b.view->count("detect off"), 1u);
}

// The Canon depth-of-field preview: sent to the camera, shown as the camera reports it.
TEST(FocusBracketing, DepthOfFieldPreviewFollowsTheCamera)
{
    Bracketing b(FocusNode::kLens, false, true);
    auto dof = b.fixture.camera->addProperty(ptDof, {0, 1}, 0);
    b.fixture.setLiveView(true);
    b.controller->updateUI();
    b.settle();
    EXPECT_TRUE(b.controller->controlState(C::ctDofPreview).enabled);
    b.controller->setEnableDofPreview(true);
    b.settle();
    EXPECT_TRUE(b.controller->dofPreview());
    EXPECT_TRUE(b.controller->controlState(C::ctDofPreview).pushed);
    EXPECT_EQ(b.fixture.camera->journal.back(), "set 16=1");
    b.controller->setEnableDofPreview(false);
    b.settle();
    EXPECT_FALSE(b.controller->dofPreview());
    EXPECT_FALSE(b.controller->controlState(C::ctDofPreview).pushed);
}

// Burst bracketing: without a known burst rate the settings open and the switch stays off;
// with a rate and no interval the hyperfocal calculator opens and the switch goes on, and
// with it auto-distance.
TEST(FocusBracketing, BurstBracketingNeedsARateAndAnInterval)
{
    Bracketing b(FocusNode::kStackShot, true, true);
    ASSERT_TRUE(b.fixture.helper);
    b.plan->setAutoDistanceMode(false);
    b.settle();
    ASSERT_TRUE(b.controller->controlState(C::ctEnableBurstBracketing).enabled);
    b.view->take();
    b.controller->setBurstBracketingEnabled(true);
    b.settle();
    EXPECT_EQ(b.view->take(), (std::vector<std::string>{"burst settings", "states"}));
    EXPECT_FALSE(b.controller->burstBracketingEnabled());

    b.fixture.helper->saveFpsForCurrentCamera(6.0);
    b.controller->setInterval(0);
    b.controller->setBurstBracketingEnabled(true);
    b.settle();
    EXPECT_EQ(b.view->count("hyperfocal"), 1u);
    EXPECT_TRUE(b.controller->burstBracketingEnabled());
    EXPECT_TRUE(b.fixture.helper->burstBracketingEnabled());
    EXPECT_TRUE(b.controller->controlState(C::ctBurstBracketingSettings).enabled);
    EXPECT_TRUE(b.controller->autoMode());
    b.controller->setBurstBracketingEnabled(false);
    b.settle();
    EXPECT_FALSE(b.fixture.helper->burstBracketingEnabled());
}

// Auto-distance on with the lens takes the calculator's step as the interval.
TEST(FocusBracketing, AutoDistanceTakesTheCalculatorsStep)
{
    Bracketing b(FocusNode::kLens);
    b.controller->setAutoMode(false);
    b.controller->setInterval(17);
    const std::shared_ptr<CCntDofCalculator> calc = b.fixture.root->dofCalculator();
    calc->setAperture(8);
    calc->setFocalLen(100);
    EXPECT_EQ(b.controller->numSteps(), 17);
    b.controller->setAutoMode(true);
    EXPECT_EQ(b.controller->numSteps(), 6);
    EXPECT_TRUE(storedAutoMode());
    b.settle();
    EXPECT_EQ(b.view->count("interval 6"), 1u);
    b.controller->setStackShootingDirection(C::dirToCamera);
    b.controller->setStackShootingDirection(C::dirToCamera);
    b.settle();
    EXPECT_EQ(b.controller->direction(), C::dirToCamera);
    EXPECT_EQ(b.view->count("direction"), 1u);
}

// A negative interval never reaches the plan: the plan keeps the interval it had.
TEST(FocusBracketing, ANegativeIntervalIsRefused)
{
    Bracketing b(FocusNode::kLens);
    b.controller->setAutoMode(false);
    b.controller->setInterval(17);
    for (int bad : {-1, -17, std::numeric_limits<int>::min()}) {
        b.controller->setInterval(bad);
        EXPECT_EQ(b.controller->numSteps(), 17) << bad;
        EXPECT_EQ(b.plan->numSteps(), 17) << bad;
    }
    b.controller->setInterval(0);
    EXPECT_EQ(b.controller->numSteps(), 0);
}

// A session that ends and starts again subscribes once: one plan change, one signal.
TEST(FocusBracketing, SessionsThatStartAgainSubscribeOnce)
{
    Bracketing b(FocusNode::kTrinamic);
    b.fixture.closeSession();
    b.fixture.node->session()->sessionStarted(b.fixture.camera);
    b.settle();
    b.view->take();
    b.controller->setNumShots(7);
    b.settle();
    EXPECT_EQ(b.view->count("shots 7"), 1u);
}

// The focus position on the indicator's scale: a = 100 between the points, b = 20 beyond.
TEST(FocusBracketing, IndicatorIsLinearBetweenThePointsAndTanhBeyond)
{
    Bracketing b(FocusNode::kTrinamic);
    constexpr float kNothing = std::numeric_limits<float>::max();
    EXPECT_EQ(b.controller->calcFocusIndicatorPos(100, 20), kNothing) << "no point stored";
    const float a = 100, w = 20;
    // The curve beyond the points, as the hyperbolic tangent it is.
    auto beyond = [&](double x, double d) { return double(w) * std::tanh(double(a) * x / (2.0 * w * d)); };

    struct Case
    {
        const char* what;
        int nearAt, farAt; // the points' places (INT_MIN: not stored)
        int at;            // the focus position, on the same axis (towards infinity positive)
        double expected;
    };
    // Places count towards infinity; the plan counts a point from the focus towards the
    // camera (focus − place).
    const Case cases[] = {
        {"at the near point", 0, 40, 0, 100},
        {"half way", 0, 40, 20, 50},
        {"at the far point", 0, 40, 40, 0},
        {"a quarter way", 0, 40, 10, 75},
        {"40 beyond the far point", 0, 40, 80, -beyond(40, 40)},
        {"40 before the near point", 0, 40, -40, 100 + beyond(40, 40)},
        {"one beyond the far point", 0, 40, 41, -beyond(1, 40)},
        {"near point alone, there", 0, INT_MIN, 0, 100},
        {"near point alone, 7 beyond it", 0, INT_MIN, 7, 0},
        {"far point alone, there", INT_MIN, 0, 0, 0},
        {"far point alone, 7 before it", INT_MIN, 0, -7, 100},
        {"far point alone, 7 beyond it: the plan makes it the near point", INT_MIN, 0, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.plan->clearPointInfo();
        // Go to each point's place and store it, then to the focus position.
        int focus = b.rail->position;
        auto goTo = [&](int place) {
            const int delta = place - focus;
            if (delta != 0)
                b.rail->driveLens(delta > 0 ? CFocusDevice::dirToInfinity : CFocusDevice::dirToCamera, std::abs(delta));
            focus = place;
        };
        if (c.nearAt != INT_MIN) {
            goTo(c.nearAt);
            b.plan->storeNearestPoint();
        }
        if (c.farAt != INT_MIN) {
            goTo(c.farAt);
            b.plan->storeFarPoint();
        }
        goTo(c.at);
        EXPECT_NEAR(b.controller->calcFocusIndicatorPos(a, w), c.expected, 1e-4);
    }
    // The worked figures.
    EXPECT_NEAR(beyond(40, 40), 19.732, 1e-3);
    EXPECT_NEAR(beyond(1, 40), 1.248, 1e-3);
    EXPECT_EQ(b.controller->calcFocusIndicatorPos(0, 20), kNothing);
    EXPECT_EQ(b.controller->calcFocusIndicatorPos(100, 0), kNothing);
}

// A rail reports its movement on its own thread, and the plan it drives emits there too,
// under the plan's lock, while the GUI thread edits the plan through the controller with
// the controller's lock held. The slots only queue: the two locks never meet in opposite
// orders (the old way hung here, or ThreadSanitizer saw the inversion), and every signal
// reaches the view on the GUI thread.
TEST(FocusBracketingRace, DeviceThreadSignalsReachTheViewsOnTheGuiThread)
{
    Bracketing b(FocusNode::kTrinamic);
    b.settle();
    const std::shared_ptr<CFocusDevice> rail = b.rail;
    const std::shared_ptr<CStackInfo> plan = b.plan;
    constexpr int kRounds = 400;

    std::atomic<bool> guiRunning{false};
    std::atomic<bool> deviceDone{false};
    // A hang would be a deadlock of the two locks: the watchdog ends the run instead.
    std::mutex watchMutex;
    std::condition_variable watchEnd;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchMutex);
        if (!watchEnd.wait_for(lock, std::chrono::seconds(240), [&] { return finished; })) {
            std::fprintf(stderr, "FocusBracketingRace: no progress within 240 s, the locks deadlocked\n");
            std::abort();
        }
    });

    std::thread device([&] {
        while (!guiRunning.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            const auto direction = i % 2 ? CFocusDevice::dirToCamera : CFocusDevice::dirToInfinity;
            rail->signalDriveStarted().invoke(rail, 3, direction);
            b.rail->driveLens(direction, 3);
            rail->signalMovementProgress().invoke(rail, i % 100);
            rail->signalMovementFinished().invoke(rail);
            plan->setNumShots(2 + i % 7, true);
        }
        deviceDone = true;
    });

    int round = 0;
    while (!deviceDone.load()) {
        guiRunning = true;
        b.controller->setAutoMode(round % 2 == 0);
        b.controller->storeNearPoint(round % 3 != 2);
        b.controller->setInterval(1 + round % 5);
        b.controller->updateUI();
        b.settle();
        ++round;
    }
    device.join();
    b.settle();
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        finished = true;
    }
    watchEnd.notify_all();
    watchdog.join();

    EXPECT_FALSE(b.view->offThread()) << "a signal reached the view on the device's thread";
    EXPECT_EQ(b.rail->position, 0) << "each pair of rounds drives there and back";
    const std::vector<std::string> lines = b.view->take();
    EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), "finished")), size_t(kRounds));
    EXPECT_FALSE(lines.empty());
    b.controller->updateUI();
    b.settle();
    const std::vector<std::string> last = b.view->take();
    EXPECT_NE(std::find(last.begin(), last.end(), "text " + b.controller->distancePositionStr().toStdString()),
              last.end());
}
