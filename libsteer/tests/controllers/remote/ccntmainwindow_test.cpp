// The main-window controller over a scripted camera node: the control states against a table
// of camera and session states, the progress of counted shots and stacks, the shot counter,
// card space, queued signals that reach the views in order on the GUI tick (whatever thread
// raised them), new stack folders, the live-view switch, autofocus, video, stop and the
// gesture actions that call the controller.
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccntmainwindow_p.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/ccustomactions.h"
#include "core/csettings.h"
#include "cstackinfo.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"

#include "support/cntcorefixture.h"
#include "support/scriptedcamera.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using qrtest::CoreRuntime;
using C = CCntMainWindow;

namespace {

class ControlLiveView : public qrtest::ScriptedLiveView
{
public:
    using ScriptedLiveView::ScriptedLiveView;
    bool isAvailable() override { return available; }
    bool available = true;
};

// A PTP camera as far as the controller asks: kind, live view, video, autofocus, card and
// the unsupported state are set by the test.
class ControlCamera : public qrtest::ScriptedCamera
{
public:
    CameraType cameraType() const override { return kind; }
    bool videoRecAvailable() override { return videoAvailable; }
    bool hasAutofocus() const override { return true; }
    bool lensInManualMode() const override { return false; }
    bool isInUnsupportedState() const override { return unsupported; }
    bool isWireless() const override { return wireless; }
    CameraModel model() const override { return cameraModel; }
    bool memoryCardInformationAvailable() override { return cardInfo; }
    bool memoryCardPresent() const override { return cardPresent; }
    uint32_t activeMemoryCardId() const override { return cardId; }
    uint64_t memoryCardFreeSpace(uint32_t) override { return freeBytes; }

    CameraType kind = ctPtp;
    bool videoAvailable = true;
    bool unsupported = false;
    bool wireless = false;
    CameraModel cameraModel = CameraModel(72);
    bool cardInfo = false;
    bool cardPresent = false;
    uint32_t cardId = 0x00010001;
    uint64_t freeBytes = 0;
};

// Every signal of the controller towards the views, as one line per emission.
class SignalLog
{
public:
    explicit SignalLog(CCntMainWindow& w)
    {
        add(w.signal_programStarted(), "programStarted");
        add(w.signal_programFinishedOrTerminated(), "programFinished");
        m_slots += w.signal_showProgress().connect(std::function<void(bool)>([this](bool on) { note(std::string("showProgress ") + (on ? "1" : "0")); }));
        m_slots += w.signal_setProgressValue().connect(std::function<void(int)>([this](int v) { note("progress " + std::to_string(v)); }));
        m_slots += w.signal_memoryCardFreeSpaceChanged().connect(std::function<void(int)>([this](int v) { note("card " + std::to_string(v)); }));
        m_slots += w.signal_showBusyIndicator().connect(std::function<void(CString)>([this](CString t) { note("busy " + t.toStdString()); }));
        add(w.signal_hideBusyIndicator(), "hideBusy");
        m_slots += w.signal_AFStarted().connect(std::function<void(bool)>([this](bool shoot) { note(std::string("afStarted ") + (shoot ? "1" : "0")); }));
        add(w.signal_AFFinished(), "afFinished");
        add(w.signal_toogleFullScreen(), "fullScreen");
        m_slots += w.signal_startAmimCogWheel().connect(std::function<void(int)>([this](int d) { note("cog " + std::to_string(d)); }));
        add(w.signal_stopAmimCogWheel(), "cogStop");
        m_slots += w.signal_numShotsChanged().connect(std::function<void(CString)>([this](CString t) { note("counter " + t.toStdString()); }));
        add(w.signal_shotFinished(), "shotFinished");
        add(w.signal_stackPathChanged(), "stackPath");
        add(w.signal_numStackImagesChanged(), "stackImages");
        add(w.signal_previewFinished(), "previewFinished");
        add(w.signal_finishedStackShooting(), "stackFinished");
        m_slots += w.signal_showBalloon().connect(std::function<void(CString, CMessageShower::MessageType)>(
            [this](CString t, CMessageShower::MessageType) { note("balloon " + t.toStdString()); }));
        add(w.signal_hideBalloon(), "hideBalloon");
        m_slots += w.signal_showDialog().connect(std::function<void(CMessageShower::Dialog)>(
            [this](CMessageShower::Dialog d) { note("dialog " + d.text.toStdString()); }));
        add(w.signal_showTimeoutMessage(), "timeout");
        add(w.signalControlStateChanged(), "states");
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    size_t count(const std::string& line) const { return size_t(std::count(lines.begin(), lines.end(), line)); }
    std::vector<std::string> lines;

private:
    void add(CSignal<>& signal, const char* text)
    {
        const std::string line(text);
        m_slots += signal.connect(std::function<void()>([this, line] { note(line); }));
    }
    void note(const std::string& line) { lines.push_back(line); }
    CSlotHolder m_slots;
};

class MainWindowController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSettings(false).setValue("Preferences/General/StartLvOnStartup", ZQVariant(false));
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        window = root->mainWindow();
        ASSERT_TRUE(window);
        d = dynamic_cast<CCntMainWindowPrivate*>(window->privatePart().get());
        ASSERT_NE(d, nullptr);
        root->imageSaver()->setSavingEnabled(false);
        node = std::make_shared<CDeviceListInfo>();
        node->init();
        camera = std::make_shared<ControlCamera>();
        camera->init();
        lv = std::make_shared<ControlLiveView>(camera.get());
        camera->lv = lv;
        node->setCamera(camera);
        node->shoot()->sessionStarted();
        log = std::make_unique<SignalLog>(*window);
    }

    void TearDown() override
    {
        log.reset();
        if (root)
            root->setDeviceListInfo(nullptr);
        node.reset();
    }

    // The device becomes current and its session starts.
    void startSession()
    {
        root->setDeviceListInfo(node);
        node->session()->sessionStarted(camera);
    }
    // One GUI tick of the set: its update (the base queue) and its core update (m_coreQueue).
    void guiTick()
    {
        root->onUpdate(10.f);
        root->onUpdateCore(10.f);
    }
    void drain()
    {
        root->onUpdate(10.f);
    }
    // Ticks until `done` holds; the limit catches a program that stops asking the camera for
    // anything, not a slow machine.
    bool tickWhileCameraAsked(const std::function<void()>& tick, const std::function<bool()>& done)
    {
        return qrtest::tickWhileProgressing(tick, done, [this] { return camera->journal.size(); }, 60);
    }
    // A program that holds the runner until the test ends it.
    std::shared_ptr<CCameraProgram> holdRunner(CCameraProgram::ProgramRole role)
    {
        std::shared_ptr<CCameraProgram> program = node->creator()->createDefaultProgram();
        program->setRole(role);
        program->pause(1000000);
        EXPECT_EQ(program->execAsync(), 0);
        return program;
    }
    std::vector<int> enabledControls() const
    {
        std::vector<int> ids;
        for (int id = C::ctLiveView; id <= C::ctVideoRecording; ++id)
            if (window->controlState(id).enabled)
                ids.push_back(id);
        return ids;
    }
    std::vector<int> pushedControls() const
    {
        std::vector<int> ids;
        for (int id = C::ctLiveView; id <= C::ctVideoRecording; ++id)
            if (window->controlState(id).pushed)
                ids.push_back(id);
        return ids;
    }

    CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CCntMainWindow> window;
    CCntMainWindowPrivate* d = nullptr;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<ControlCamera> camera;
    std::shared_ptr<ControlLiveView> lv;
    std::unique_ptr<SignalLog> log;
};

} // namespace

TEST_F(MainWindowController, IsTheRootSetsControllerZeroAndRegistersItsScriptType)
{
    EXPECT_EQ(root->controller(CControllersRemote::ctMainWindow), window);
    EXPECT_EQ(window->controllers(), root);
    EXPECT_FALSE(window->cameraConnected());
    startSession();
    EXPECT_TRUE(window->cameraConnected());
    CapturedLog captured;
    CCntMainWindow::registerInScript(nullptr);
    EXPECT_EQ(captured.count("engine != nullptr"), 1u);
}

// The published states for each situation the main window meets. Each row starts from a
// fresh session; only `enabled` and `pushed` are used.
TEST_F(MainWindowController, ControlStatesFollowATableOfCameraStates)
{
    struct Row
    {
        const char* name;
        std::function<void()> arrange;
        std::vector<int> enabled;
        std::vector<int> pushed;
    };
    std::shared_ptr<CCameraProgram> held;
    const Row rows[] = {
        {"no camera", [&] { root->setDeviceListInfo(nullptr); }, {}, {}},
        {"camera idle", [] {},
         {C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctTakeShot, C::ctTakeStack, C::ctTimeLapse, C::ctVideoRecording},
         {}},
        {"live view on",
         [&] {
             lv->started = true;
             node->session()->setState(CSession::stLiveView, true);
         },
         {C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctAutofocus, C::ctTakeShot, C::ctTakeStack, C::ctTimeLapse,
          C::ctVideoRecording},
         {C::ctLiveView}},
        {"live view present but not available",
         [&] {
             lv->available = false;
             lv->started = true;
         },
         {C::ctFastPreview, C::ctPreview, C::ctTakeShot, C::ctTakeStack, C::ctTimeLapse, C::ctVideoRecording},
         {}},
        {"program running (a stack)",
         [&] {
             held = holdRunner(CCameraProgram::prFocusStack);
             node->session()->setState(CSession::stShooting, true);
         },
         {C::ctStop}, {}},
        {"program running with live view",
         [&] {
             lv->started = true;
             node->session()->setState(CSession::stLiveView, true);
             held = holdRunner(CCameraProgram::prFocusStack);
             node->session()->setState(CSession::stShooting, true);
         },
         {C::ctStop}, {C::ctLiveView}},
        {"continuous-shooting burst",
         [&] {
             held = holdRunner(CCameraProgram::prContinuousShooting);
             node->session()->setState(CSession::stShooting, true);
         },
         {}, {}},
        // A command finds the runner busy and would start nothing: only the time-lapse
        // window, whose series waits for a free camera, is offered.
        {"preview still running, not shooting",
         [&] { held = holdRunner(CCameraProgram::prPreview); },
         {C::ctTimeLapse}, {}},
        {"live view's start program still running after the first pictures",
         [&] {
             lv->started = true;
             node->session()->setState(CSession::stLiveView, true);
             held = holdRunner(CCameraProgram::prNone);
         },
         {C::ctTimeLapse}, {C::ctLiveView}},
        {"video recording",
         [&] {
             camera->recording = true;
             camera->signal_videoRecordingStarted().invoke();
         },
         {C::ctVideoRecording}, {C::ctVideoRecording}},
        {"unsupported camera state",
         [&] {
             camera->unsupported = true;
             camera->signal_unsupportedCameraStateChanged().invoke(true);
         },
         {}, {}},
        // A camera that says it is virtual without being the rail's stand-in has no shutter
        // release to shoot with.
        {"virtual camera", [&] { camera->kind = CCamera::ctVirtual; }, {C::ctVideoRecording}, {}},
        {"camera without video", [&] { camera->videoAvailable = false; },
         {C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctTakeShot, C::ctTakeStack, C::ctTimeLapse}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startSession();
        row.arrange();
        // The video row is a single-field update on top of the rebuild; every other row
        // is what a rebuild computes.
        if (std::string(row.name) != "video recording")
            window->updateUI();
        drain();
        EXPECT_EQ(enabledControls(), row.enabled);
        EXPECT_EQ(pushedControls(), row.pushed);
        EXPECT_GE(log->count("states"), 1u);
        log->take();

        // Back to an idle camera for the next row.
        if (held) {
            node->runner()->terminateProgram();
            EXPECT_TRUE(tickWhileCameraAsked([&] { node->onUpdate(50.f); },
                                             [&] { return !node->runner()->isRunningProgram(); }));
            held.reset();
        }
        node->session()->setState(CSession::stShooting, false);
        node->session()->setState(CSession::stLiveView, false);
        camera->kind = CCamera::ctPtp;
        camera->videoAvailable = true;
        camera->unsupported = false;
        camera->recording = false;
        lv->available = true;
        lv->started = false;
    }
}

// A worked example and the edges: progress is (downloaded + part of the current one) / all,
// held at 99 until the focus device finishes its move; a plan of no images counts as one.
TEST_F(MainWindowController, ProgressOfACountedStackIsClampedAndNeverDividesByZero)
{
    struct Case
    {
        const char* name;
        bool doubleImage;
        int shots;      // the builder's begin signal
        int downloads;  // completed before the progress report
        int percent;    // of the current download
        int expected;
    };
    const Case cases[] = {
        {"5 of 20 and half of the sixth", true, 10, 5, 50, 27},
        {"first file half way", false, 4, 0, 50, 12},
        {"a report of more than 100 % in counting mode", false, 1, 0, 150, 99},
        {"a negative report", false, 4, 1, -20, 25},
        {"a plan of no shots counts as one image", false, 0, 0, 50, 50},
    };
    startSession();
    // A shooting state that goes off ends the counting.
    auto idle = [&] {
        node->session()->setState(CSession::stShooting, true);
        node->session()->setState(CSession::stShooting, false);
        drain();
        log->take();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera->doubleImage = c.doubleImage;
        idle();
        node->creator()->signal_beginShooting().invoke(c.shots);
        for (int i = 0; i < c.downloads; ++i)
            camera->signalDownloadComplete().invoke();
        drain();
        log->take();
        camera->signalDownloadProgress().invoke(c.percent);
        drain();
        EXPECT_EQ(log->take(), std::vector<std::string>{"progress " + std::to_string(c.expected)});
    }

    // The last expected download publishes 99; the focus device's end of move, 100.
    camera->doubleImage = false;
    idle();
    node->creator()->signal_beginShooting().invoke(2);
    EXPECT_EQ(window->numPhotosToShoot(), 2);
    camera->signalDownloadComplete().invoke();
    camera->signalDownloadComplete().invoke();
    EXPECT_EQ(window->numPhotosShot(), 2);
    auto rail = std::make_shared<qrtest::ScriptedFocusDevice>();
    camera->signalDefaultFDChnaged().invoke(CFocusDevice::rlFocus, rail, nullptr);
    rail->signalDriveStarted().invoke(rail, 10, CFocusDevice::dirToInfinity);
    rail->signalMovementFinished().invoke(rail);
    drain();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"progress 0", "showProgress 1", "progress 50", "shotFinished",
                                                     "progress 99", "shotFinished", "cog 1", "cogStop", "progress 100"}));
    // A device of another role leaves the cog wheel on the focusing rail.
    camera->signalDefaultFDChnaged().invoke(CFocusDevice::Role(2), nullptr, nullptr);
    rail->signalMovementFinished().invoke(rail);
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"cogStop"});

    // Downloads outside a counted shot drive the bar from the single download.
    camera->signalDownloadProgress().invoke(40);
    camera->signalDownloadProgress().invoke(100);
    camera->signalDownloadComplete().invoke();
    drain();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"showProgress 1", "progress 40", "showProgress 0", "progress 100",
                                                     "showProgress 0", "shotFinished"}));
}

// Nothing reaches a view before the GUI tick drains the queue; then everything arrives in
// the order it was raised, also what the message broker was asked on another thread.
TEST_F(MainWindowController, QueuedSignalsArriveInOrderOnTheGuiTick)
{
    startSession();
    drain();
    log->take();
    node->creator()->signal_beginShooting().invoke(1);
    camera->signal_showBusyIndicator().invoke(CString("Writing"));
    std::thread other([] {
        CMessageShower::showBalloon(CString("from another thread"), CMessageShower::mtInfo);
        CMessageShower::showTimeoutMessage();
    });
    other.join();
    camera->signal_hideBusyIndicator().invoke();
    camera->signalDownloadComplete().invoke();
    EXPECT_TRUE(log->lines.empty()) << "nothing is emitted before the tick";
    drain();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"progress 0", "showProgress 1", "busy Writing",
                                                     "balloon from another thread", "timeout", "hideBusy", "progress 99",
                                                     "shotFinished"}));

    // A text request from another thread reaches the view on the tick, and the view answers.
    std::string answered;
    CSlot slot = window->signal_getString().connect(
        std::function<void(CString, CString, CString, std::function<void(CString, bool)>)>(
            [](CString, CString, CString text, std::function<void(CString, bool)> answer) { answer(text + "!", true); }));
    std::thread asker([&] {
        CMessageShower::instance().signalGetInputString.invoke(CString("Caption"), CString("Name"), CString("stack"),
                                                               [&](CString text, bool ok) {
                                                                   if (ok)
                                                                       answered = text.toStdString();
                                                               });
    });
    asker.join();
    EXPECT_TRUE(answered.empty());
    drain();
    EXPECT_EQ(answered, "stack!");
}

// The shot-counter text from the stack plan and the bracket; recomputed on the core tick.
TEST_F(MainWindowController, ShotCounterNamesShotsAndBracket)
{
    startSession();
    drain();
    log->take();
    window->checkNumShots();
    drain();
    EXPECT_TRUE(log->take().empty()) << "the counter waits for the core tick";
    root->onUpdateCore(10.f);
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"counter CC_Stack: [?] CC_Shots"});

    node->stackInfo()->setNumShots(25, false);
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"counter CC_Stack: 25 CC_Shots"});
}

// The card's free space in whole MiB, a warning at 49 MiB or less, a balloon when the card
// is missing while images should go to it, and -1 when the session closes.
TEST_F(MainWindowController, CardSpaceIsPublishedAndLowSpaceWarns)
{
    camera->cardInfo = true;
    camera->cardPresent = true;
    camera->freeBytes = 50ull << 20;
    startSession();
    drain();
    std::vector<std::string> lines = log->take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "card 50"), 1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("dialog", 0), std::string::npos) << line;

    camera->freeBytes = (49ull << 20) + 1000;
    camera->signalStorageInfoChanged().invoke();
    drain();
    lines = log->take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "card 49");
    EXPECT_EQ(lines[1].rfind("dialog CC_Little_Space_On_Memory_Card_Warning", 0), 0u) << lines[1];

    camera->cardId = 0xFFFFFFFF;
    camera->signalStorageInfoChanged().invoke();
    drain();
    EXPECT_TRUE(log->take().empty()) << "no active card: nothing";

    camera->cardPresent = false;
    camera->signalStorageInfoChanged().invoke();
    drain();
    EXPECT_TRUE(log->take().empty()) << "both destinations on the computer: no balloon";
    CSettings(false).setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
    camera->signalStorageInfoChanged().invoke();
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"balloon CC_MISSINGFLASHCARD"});

    node->session()->signalStopSessionStarted().invoke();
    drain();
    lines = log->take();
    // Among what the closing session publishes: the bar hidden, no card, no busy indicator.
    const auto at = std::find(lines.begin(), lines.end(), "showProgress 0");
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, 3);
    EXPECT_EQ(std::vector<std::string>(at, at + 3), (std::vector<std::string>{"showProgress 0", "card -1", "hideBusy"}));
    // The closed session's camera is no longer followed.
    camera->signalDownloadComplete().invoke();
    camera->signalStorageInfoChanged().invoke();
    drain();
    EXPECT_TRUE(log->take().empty());
}

// However often sessions start, the camera's unsupported-state notice rebuilds the states
// once.
TEST_F(MainWindowController, SessionsThatStartAgainKeepOneConnectionEach)
{
    for (int i = 0; i < 5; ++i)
        startSession();
    drain();
    log->take();
    camera->signal_unsupportedCameraStateChanged().invoke(true);
    camera->signalDownloadComplete().invoke();
    node->creator()->signal_previewEnd().invoke();
    drain();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"showProgress 0", "progress 0", "states", "showProgress 0",
                                                     "shotFinished", "previewFinished"}));
}

// A new stack folder is made only when the current one holds something; the user is told
// when the folder really changed, and when the folder template is empty.
TEST_F(MainWindowController, NewStackKeepsAnEmptyFolderAndReplacesAUsedOne)
{
    startSession();
    const CString first = window->pathToStack(true, nullptr);
    ASSERT_FALSE(first.isEmpty());
    drain();
    log->take();
    EXPECT_TRUE(window->newStack()) << "an empty folder stays";
    EXPECT_EQ(window->pathToStack(false, nullptr), first);

    std::ofstream(first.toStdString() + "/img_001.jpg") << "jpeg";
    EXPECT_FALSE(window->newStack()) << "a used folder is replaced";
    const CString second = window->pathToStack(false, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::is_directory(second.toStdString()));
    drain();
    const std::vector<std::string> lines = log->take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "balloon CC_New_Stack_Folder_Created"), lines.end())
        << "the key is shown as its own text without a translation";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stackPath"), lines.end());

    CSettings(false).setValue("Preferences/General/FolderNaming/Value", ZQVariant(CString()));
    EXPECT_FALSE(window->newStack());
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"balloon CC_New_Stack_Folder_Not_Created"});
    EXPECT_EQ(window->pathToStack(false, nullptr), second);

    // While a program runs nothing is decided.
    CSettings(false).setValue("Preferences/General/FolderNaming/Value", ZQVariant("[year4].[month].[day]_[counter]"));
    auto held = holdRunner(CCameraProgram::prFocusStack);
    EXPECT_FALSE(window->newStack());
    node->runner()->terminateProgram();
}

// The live-view switch disables its control at once and decides on the next core tick.
TEST_F(MainWindowController, LiveViewSwitchDecidesOnTheCoreTick)
{
    CapturedLog captured;
    // Without a device: disabled now, rebuilt and reported on the core tick.
    window->setLiveViewState(true);
    EXPECT_FALSE(window->controlState(C::ctLiveView).enabled);
    EXPECT_FALSE(captured.contains("Runner is null"));
    root->onUpdateCore(10.f);
    EXPECT_TRUE(captured.contains("Runner is null"));

    startSession();
    window->updateUI();
    drain();
    ASSERT_TRUE(window->controlState(C::ctLiveView).enabled);
    // Two switches before the core tick: the second finds the first program running.
    window->toggleLiveViewState();
    window->setLiveViewState(true);
    EXPECT_FALSE(window->controlState(C::ctLiveView).enabled);
    root->onUpdateCore(10.f);
    EXPECT_EQ(captured.count("Cannot start program"), 1u);
    ASSERT_TRUE(node->runner()->isRunningProgram());
    EXPECT_EQ(node->runner()->runningProgram()->comment(), CString("starting live view"));
    ASSERT_TRUE(tickWhileCameraAsked(
        [&] {
            camera->advance(50.f);
            node->onUpdate(50.f);
        },
        [&] { return !node->runner()->isRunningProgram(); }));
    EXPECT_TRUE(lv->started);
    // The camera reports live view running.
    node->session()->setState(CSession::stLiveView, true);
    drain();
    EXPECT_TRUE(window->controlState(C::ctLiveView).enabled);
    EXPECT_TRUE(window->controlState(C::ctLiveView).pushed);
    // Already on: nothing, not even the disabling.
    window->setLiveViewState(true);
    EXPECT_TRUE(window->controlState(C::ctLiveView).enabled);
}

// A shot pressed while another program runs (the live view's start goes on after the
// first pictures show) is not lost without a word: every control whose command would find
// the runner busy is disabled from the program's start, also through a queued program,
// and offered again once the runner is idle; a shot then is taken.
TEST_F(MainWindowController, ShootingControlsWaitForAnIdleRunnerAndThenShoot)
{
    const std::vector<int> starters = {C::ctLiveView,  C::ctFastPreview, C::ctPreview,
                                       C::ctAutofocus, C::ctTakeShot,    C::ctTakeStack};
    const auto offered = [&] {
        std::vector<int> ids;
        for (int id : starters)
            if (window->controlState(id).enabled)
                ids.push_back(id);
        return ids;
    };
    const auto tickUntilIdle = [&] {
        return tickWhileCameraAsked(
            [&] {
                camera->advance(50.f);
                node->onUpdate(50.f);
            },
            [&] { return !node->runner()->isRunningProgram(); });
    };
    startSession();
    window->updateUI();
    drain();
    ASSERT_EQ(offered(),
              (std::vector<int>{C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctTakeShot, C::ctTakeStack}));

    window->setLiveViewState(true);
    root->onUpdateCore(10.f);
    ASSERT_TRUE(node->runner()->isRunningProgram());
    drain();
    EXPECT_EQ(offered(), std::vector<int>{}) << "the live view's start program runs";
    // The camera shows its first pictures while the program still runs.
    lv->started = true;
    node->session()->setState(CSession::stLiveView, true);
    drain();
    EXPECT_EQ(offered(), std::vector<int>{}) << "live view on, its start program still running";
    EXPECT_TRUE(window->controlState(C::ctLiveView).pushed);
    ASSERT_TRUE(tickUntilIdle());
    drain();
    EXPECT_EQ(offered(), starters) << "the runner is idle again";

    // A queued program keeps them disabled when the first one ends.
    auto first = holdRunner(CCameraProgram::prPreview);
    auto second = holdRunner(CCameraProgram::prFastPreview);
    // Started from outside the core's beat: the core's next pass disables them.
    root->onUpdateCore(0.f);
    drain();
    EXPECT_EQ(offered(), std::vector<int>{});
    first->terminateGracefully();
    ASSERT_TRUE(tickWhileCameraAsked([&] { node->onUpdate(50.f); }, [&] { return first->isExecuted(); }));
    drain();
    EXPECT_EQ(node->runner()->runningProgram(), second);
    EXPECT_EQ(offered(), std::vector<int>{}) << "the queued program runs now";
    second->terminateGracefully();
    ASSERT_TRUE(tickUntilIdle());
    drain();
    EXPECT_EQ(offered(), starters);

    // Offered again, the shot is taken.
    camera->journal.clear();
    window->takeShot();
    ASSERT_TRUE(node->runner()->isRunningProgram());
    ASSERT_TRUE(tickUntilIdle());
    EXPECT_EQ(std::count(camera->journal.begin(), camera->journal.end(), "shoot"), 1);
}

// Autofocus: the first request waits for a point, the second cancels; while a program runs
// only the states are re-read; a live-view change cancels on the next tick.
TEST_F(MainWindowController, AutofocusRequestWaitsCancelsAndIsCancelledByLiveView)
{
    startSession();
    drain();
    log->take();
    window->performAutofocus();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"afStarted 0", "states"})) << "emitted directly";
    EXPECT_TRUE(window->controlState(C::ctAutofocus).pushed);
    window->performAutofocusAndShoot();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"afFinished", "states"}));
    EXPECT_FALSE(window->controlState(C::ctAutofocus).pushed);

    window->performAutofocusAndShoot();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"afStarted 1", "states"}));
    node->session()->setState(CSession::stLiveView, true);
    EXPECT_FALSE(window->controlState(C::ctAutofocus).pushed);
    EXPECT_TRUE(log->lines.empty());
    drain();
    const std::vector<std::string> lines = log->take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "afFinished");

    auto held = holdRunner(CCameraProgram::prFocusStack);
    log->take();
    window->performAutofocusAndShoot();
    EXPECT_EQ(log->take(), std::vector<std::string>{"states"});
    EXPECT_FALSE(window->controlState(C::ctAutofocus).pushed);
    node->runner()->terminateProgram();
}

// Autofocus at a point ends in the live view: its end, reported by the live-view controller
// after the session started, releases the autofocus switch.
TEST_F(MainWindowController, AutofocusAtAPointFinishedInTheLiveViewReleasesTheSwitch)
{
    const std::shared_ptr<CCntLiveView> liveView = root->liveView();
    ASSERT_TRUE(liveView);
    startSession();
    drain();
    window->performAutofocus();
    ASSERT_TRUE(window->controlState(C::ctAutofocus).pushed);
    log->take();
    liveView->signal_AutofocusFinished().invoke();
    EXPECT_FALSE(window->controlState(C::ctAutofocus).pushed);
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"states"});
}

// Video over Wi-Fi is refused for the bodies that cannot do it; otherwise a recording
// program of its own role starts, and every program start hides the balloon until the
// camera reports that recording stopped.
TEST_F(MainWindowController, VideoRecordingStartsItsProgramOrRefusesOverWifi)
{
    startSession();
    drain();
    log->take();
    camera->nikon = true;
    camera->wireless = true;
    camera->cameraModel = cmNikonD7100;
    window->toggleVideoRec();
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"balloon CC_Video_Recording_Not_Available_via_WiFi"});
    EXPECT_FALSE(node->runner()->isRunningProgram());

    camera->wireless = false;
    window->toggleVideoRec();
    ASSERT_TRUE(node->runner()->isRunningProgram());
    EXPECT_EQ(node->runner()->runningProgramRole(), CCameraProgram::prVideoRecording);
    EXPECT_EQ(node->runner()->runningProgram()->comment(), CString("Video recording program"));
    drain();
    std::vector<std::string> lines = log->take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "hideBalloon"), lines.end());
    // Recording: a second toggle asks the program to end.
    ASSERT_TRUE(tickWhileCameraAsked(
        [&] {
            camera->advance(50.f);
            node->onUpdate(50.f);
        },
        [&] { return camera->recording; }));
    window->toggleVideoRec();
    ASSERT_TRUE(tickWhileCameraAsked(
        [&] {
            camera->advance(50.f);
            node->onUpdate(50.f);
        },
        [&] { return !node->runner()->isRunningProgram(); }));
    EXPECT_FALSE(camera->recording);
    EXPECT_NE(std::find(camera->journal.begin(), camera->journal.end(), "video off"), camera->journal.end());
    camera->signal_videoRecordingStopped().invoke();
    drain();
    log->take();
    // The watch on program starts went with the recording.
    auto held = holdRunner(CCameraProgram::prFocusStack);
    drain();
    EXPECT_EQ(log->count("hideBalloon"), 0u);
    node->runner()->terminateProgram();
}

// Stop resumes a paused program and ends it, but leaves bursts to end by themselves.
TEST_F(MainWindowController, StopEndsProgramsButNotBursts)
{
    startSession();
    auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i)
            node->onUpdate(50.f);
    };
    auto burst = holdRunner(CCameraProgram::prContinuousShooting);
    window->pauseShooting();
    EXPECT_TRUE(burst->isPaused());
    window->stopShooting();
    EXPECT_FALSE(burst->isPaused());
    ticks(20);
    EXPECT_FALSE(burst->isExecuted()) << "a burst is left to end by itself";
    EXPECT_TRUE(node->runner()->isRunningProgram());
    node->runner()->terminateProgram();
    ASSERT_TRUE(
        tickWhileCameraAsked([&] { node->onUpdate(50.f); }, [&] { return !node->runner()->isRunningProgram(); }));

    auto stack = holdRunner(CCameraProgram::prFocusStack);
    window->pauseShooting();
    EXPECT_TRUE(stack->isPaused());
    window->stopShooting();
    EXPECT_FALSE(stack->isPaused());
    ASSERT_TRUE(tickWhileCameraAsked([&] { ticks(1); }, [&] { return !node->runner()->isRunningProgram(); }));
    EXPECT_TRUE(stack->isExecuted());
}

// The gesture actions reach the main-window controller; full screen is emitted directly.
TEST_F(MainWindowController, GestureActionsCallTheMainWindow)
{
    qrtest::RecordingMakers makers{{CControllersRemote::ctFocusBracketing, &qrtest::makeRecording<5>},
                                   {CControllersRemote::ctLiveView, &qrtest::makeRecording<7>},
                                   {CControllersRemote::ctHistogram, &qrtest::makeRecording<8>}};
    const std::shared_ptr<CControllersRemote> full = runtime.createRootSet();
    ASSERT_TRUE(full->mainWindow());
    SignalLog fullLog(*full->mainWindow());
    full->customActions()->performAction(CCustomActions::atFullscreen);
    EXPECT_EQ(fullLog.take(), std::vector<std::string>{"fullScreen"});

    CapturedLog captured;
    full->customActions()->performAction(CCustomActions::atTakeShot);
    full->customActions()->performAction(CCustomActions::atTakeStack);
    full->customActions()->performAction(CCustomActions::atFastPreview);
    EXPECT_TRUE(captured.contains("CCntMainWindowPrivate::takeShot"));
    EXPECT_TRUE(captured.contains("CCntMainWindowPrivate::takeStack"));
    EXPECT_TRUE(captured.contains("Fast Preview button pressed"));
    // A set without one of the other three (here the live view) runs no action at all.
    qrtest::RecordingMakers without{{CControllersRemote::ctLiveView, nullptr}};
    const std::shared_ptr<CControllersRemote> partial = runtime.createRootSet();
    ASSERT_TRUE(partial->mainWindow());
    SignalLog partialLog(*partial->mainWindow());
    partial->customActions()->performAction(CCustomActions::atFullscreen);
    EXPECT_TRUE(partialLog.take().empty());
}

// Zendrel gets the stack folder as one argument, without a shell: quotes, blanks and `$(…)`
// in the folder's path stay text.
TEST_F(MainWindowController, ZendrelGetsTheStackFolderWithoutAShell)
{
    const std::string home = std::filesystem::path(runtime.parent).parent_path().string();
    const std::string parent = home + "/odd \"name\" $(touch pwned)";
    std::filesystem::create_directories(parent);
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(parent.c_str())));
    root->coreFiles()->setParentFolder(CString(parent.c_str()));
    startSession();
    EXPECT_TRUE(window->isPromptToOpenStackInZendrelAllowed());
    CSettings(false).setValue("General/PromptOpenInZendrel", ZQVariant(false));
    EXPECT_FALSE(window->isPromptToOpenStackInZendrelAllowed());

    const std::string out = home + "/zendrel-args";
    const std::string stub = home + "/zendrel-stub";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << out << ".tmp\" && mv \"" << out
                        << ".tmp\" \"" << out << "\"\n";
    ::chmod(stub.c_str(), 0700);
    CSettings(false).setValue("Preferences/Tools/ZendrelPath", ZQVariant(CString(stub.c_str())));
    const std::string stack = window->pathToStack(true, nullptr).toStdString();
    ASSERT_EQ(stack.rfind(parent, 0), 0u) << stack;
    window->openZendrel();
    // The stub runs as a child of this process; the wait lasts while it does work.
    ASSERT_TRUE(qrtest::tickWhileChildrenProgress([] {}, [&] { return std::filesystem::exists(out); }, 60));
    std::ifstream in(out);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "1|" + stack);
    EXPECT_FALSE(std::filesystem::exists(home + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // The virtual camera never offers Zendrel.
    CSettings(false).setValue("General/PromptOpenInZendrel", ZQVariant(true));
    camera->kind = CCamera::ctVirtual;
    EXPECT_FALSE(window->isPromptToOpenStackInZendrelAllowed());
}

// The gate of every command that starts a program: the camera may shoot and the runner is
// idle. Previews wait for the core tick, so a second one finds the first running.
TEST_F(MainWindowController, CommandsStartProgramsOnlyThroughTheGate)
{
    startSession();
    drain();
    log->take();
    CapturedLog captured;
    // No stack plan and no bracket: a balloon, no program.
    window->takeStack();
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>{"balloon CC_DONTSTACKSHOOT"});
    EXPECT_FALSE(node->runner()->isRunningProgram());

    // A camera that may not shoot now: nothing starts, and the user is told why.
    camera->shootingAllowed = false;
    window->takeShot();
    window->takeStack();
    window->takePreview();
    root->onUpdateCore(10.f);
    EXPECT_FALSE(node->runner()->isRunningProgram());
    drain();
    EXPECT_EQ(log->take(), std::vector<std::string>(3, "dialog CC_Nikon_Shooting_Prohibited"));
    camera->shootingAllowed = true;

    window->takePreview();
    window->takeFastPreview();
    EXPECT_FALSE(node->runner()->isRunningProgram()) << "previews wait for the core tick";
    root->onUpdateCore(10.f);
    ASSERT_TRUE(node->runner()->isRunningProgram());
    EXPECT_EQ(node->runner()->runningProgramRole(), CCameraProgram::prPreview);
    // Every request is logged, also the one the gate refused.
    EXPECT_EQ(captured.count("Fast Preview button pressed"), 1u);
    EXPECT_EQ(captured.count("Preview button pressed") - captured.count("Fast Preview button pressed"), 2u);
    // While the preview runs, a shot only logs.
    const size_t shots = captured.count("CCntMainWindowPrivate::takeShot");
    window->takeShot();
    EXPECT_EQ(captured.count("CCntMainWindowPrivate::takeShot"), shots + 1);
    EXPECT_EQ(node->runner()->runningProgramRole(), CCameraProgram::prPreview);
    EXPECT_FALSE(captured.contains("bool CProgramCreator::takeShot"));
    node->runner()->terminateProgram();
}
