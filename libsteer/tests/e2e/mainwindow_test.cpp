// The main window's shooting commands on the real tick loop: the core runtime with its camera
// core, the user's entry for the PTP/IP test camera (a Nikon body on loopback) and a Trinamic
// rail answering on a pseudo-terminal. A shot and a five-frame stack go through the
// main-window controller and land as files in the stack folder; a stack is paused, resumed
// and stopped midway; the camera is unplugged midway.
#include "ccamera.h"
#include "cfocusdevice.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "csession.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "utilities/ccorefiles.h"

#include "support/cntcorefixture.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"
#include "steppers/tmclptyresponder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using C = CCntMainWindow;

namespace {

constexpr int kInterval = 10;

// A real JPEG's markers around bytes of the shot's own, so every frame differs.
std::vector<uint8_t> shotBytes(uint32_t n)
{
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    for (size_t i = 0; i < 64 * 1024 + 13 * n; ++i)
        bytes.push_back(uint8_t(i * 131 + n * 7));
    return bytes;
}

// The views' side: what the controller emitted, in order, as it reached them on the tick.
struct ViewLog
{
    explicit ViewLog(C& w)
    {
        slots += w.signal_setProgressValue().connect(std::function<void(int)>([this](int v) { progress.push_back(v); }));
        slots += w.signal_shotFinished().connect(std::function<void()>([this] { ++shotsFinished; }));
        slots += w.signal_finishedStackShooting().connect(std::function<void()>([this] { ++stacksFinished; }));
        slots += w.signal_numStackImagesChanged().connect(std::function<void()>([this] { ++imageCounts; }));
        slots += w.signal_programFinishedOrTerminated().connect(std::function<void()>([this] { ++programsEnded; }));
        slots += w.signal_memoryCardFreeSpaceChanged().connect(std::function<void(int)>([this](int m) { card.push_back(m); }));
    }
    std::vector<int> progress;
    std::vector<int> card;
    int shotsFinished = 0;
    int stacksFinished = 0;
    int imageCounts = 0;
    int programsEnded = 0;
    CSlotHolder slots;
};

std::vector<std::string> jpegsIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (folder.empty() || !fs::is_directory(folder))
        return names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MainWindowOnTheBench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.setCaptureImage(&shotBytes);
        camera.setLiveViewFrame([](uint32_t) { return qrtest::nikonNewFrame(qrtest::nikonWholeFrame(64, 48), 384, {0xFF, 0xD8, 0xFF, 0xD9}); });
        ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
        ASSERT_TRUE(module.ok());
        const CString port(module.path().c_str());
        qrtest::enableTrinamicPort(module.path());
        runtime = std::make_unique<qrtest::CoreRuntime>(qrtest::Rail::TrinamicOnPty);
        {
            // The runtime's private settings file: RAW files stay on the card, JPEG files
            // are downloaded; the lens is in manual focus, so the camera shoots without
            // live view.
            CSettings ini(false);
            ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
            ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
            ini.setValue("Focusbracketing/DoFCalcAutoMode", ZQVariant(false));
            ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
            ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(startLiveView));
        }
        root = runtime->createRootSet();
        ASSERT_TRUE(root);
        window = root->mainWindow();
        ASSERT_TRUE(window);
        view = std::make_unique<ViewLog>(*window);

        // The rail is plugged in, then the user selects the camera's entry.
        ASSERT_TRUE(runtime->factory->trinamic);
        CSerialPort::PortInfo info;
        info.port = port;
        info.description = CString("pseudo-terminal");
        runtime->factory->trinamic->deviceAdded(info);
        ASSERT_TRUE(tickUntil([&] { return focusNode() != nullptr; }));
        ASSERT_TRUE(runtime->connectCamera(camera));
        node = runtime->cameraNode;
        rail = focusNode()->focusDevice();
        ASSERT_TRUE(tickUntil([&] {
            return root->deviceListInfo() == node && node->camera()->defaultFocusDevice(CFocusDevice::rlFocus) == rail;
        }));
        ASSERT_TRUE(tickUntil([&] { return window->controlState(C::ctTakeShot).enabled; }));
    }

    void TearDown() override
    {
        view.reset();
        window.reset();
        root.reset();
        rail.reset();
        node.reset();
        runtime.reset();
        camera.stop();
        CFocusDevice::setSettingsReader({});
    }

    bool tickUntil(const std::function<bool()>& done, int seconds = 120) { return runtime->tickUntil(done, seconds); }
    // The end of the log, shown when the camera did not do what a test waited for.
    std::string lastLines(size_t count = 80) const
    {
        const std::vector<std::string> lines = log.lines();
        std::string text;
        for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            text += lines[i] + "\n";
        return text;
    }
    std::shared_ptr<CDeviceListInfo> focusNode() const
    {
        const std::shared_ptr<CDeviceListInfo> top = runtime->factory->deviceList->deviceListInfo();
        std::lock_guard<CMutex> lock(top->mutexOfDevices());
        for (int i = 0; i < top->numOfInfo(); ++i)
            if (std::shared_ptr<CDeviceListInfo> n = top->infoByOrd(i); n && n->isFocusDevice())
                return n;
        return nullptr;
    }
    bool idle() const { return !node->runner()->isRunningProgram() && !rail->isBusy(); }

    // The near point here, the far point four intervals towards infinity: five frames.
    void planFiveFrames()
    {
        CStackInfo& plan = *node->stackInfo();
        plan.clearPointInfo();
        plan.setDirection(CFocusDevice::dirToInfinity);
        plan.storeNearestPoint();
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 4 * kInterval), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return !rail->isBusy(); }));
        plan.storeFarPoint();
        plan.setNumSteps(kInterval, true);
        ASSERT_EQ(plan.numShots(), 5);
    }

    CapturedLog log;
    PtpIpResponder camera;
    qrtest::TmclPtyResponder module;
    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<C> window;
    std::unique_ptr<ViewLog> view;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<CFocusDevice> rail;
    bool startLiveView = false;
};

} // namespace

// The road of one shot from the take-shot command to the new image count, then a stack of
// five frames into a new stack folder.
TEST_F(MainWindowOnTheBench, AShotAndAFiveFrameStackLandInTheStackFolder)
{
    const std::string first = window->pathToStack(false, nullptr).toStdString();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(window->newStack()) << "the empty folder stays";

    window->takeShot();
    EXPECT_TRUE(node->runner()->isRunningProgram());
    ASSERT_TRUE(tickUntil([&] { return idle() && window->numImagesInTheStackFolder() == 1; }));
    EXPECT_EQ(jpegsIn(first).size(), 1u);
    EXPECT_EQ(camera.captured().size(), 1u);
    EXPECT_GE(view->imageCounts, 1) << "the new image count reached the view";
    EXPECT_EQ(view->shotsFinished, 1);
    ASSERT_FALSE(view->progress.empty());
    EXPECT_EQ(view->progress.front(), 0);
    EXPECT_TRUE(std::find(view->progress.begin(), view->progress.end(), 99) != view->progress.end());
    for (int value : view->progress) {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 100);
    }
    EXPECT_TRUE(window->controlState(C::ctTakeShot).enabled);
    EXPECT_FALSE(window->controlState(C::ctStop).enabled);

    planFiveFrames();
    const int64_t start = module.position();
    view->progress.clear();
    window->takeStack();
    EXPECT_TRUE(node->runner()->isRunningProgram());
    const std::string stack = window->pathToStack(false, nullptr).toStdString();
    EXPECT_NE(stack, first) << "the folder holding the shot is replaced";
    ASSERT_TRUE(tickUntil([&] { return idle() && view->stacksFinished == 1 && jpegsIn(stack).size() == 5; }));
    EXPECT_EQ(jpegsIn(stack).size(), 5u);
    EXPECT_EQ(jpegsIn(first).size(), 1u);
    EXPECT_EQ(camera.captured().size(), 6u);
    EXPECT_EQ(window->numPhotosToShoot(), 5);
    EXPECT_EQ(window->numPhotosShot(), 5);
    EXPECT_EQ(module.position(), start) << "the rail ends where the stack began";
    std::vector<int> sorted = view->progress;
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << "progress only grows during a stack";
    EXPECT_FALSE(node->session()->state(CSession::stShooting));
    ASSERT_TRUE(tickUntil([&] { return window->numImagesInTheStackFolder() == 5; }));
}

// Pause holds the stack between frames, resume finishes it; stop ends a stack midway and
// the rail returns.
TEST_F(MainWindowOnTheBench, StopPauseAndResumeMidStack)
{
    planFiveFrames();
    const int64_t start = module.position();
    window->takeStack();
    const std::string firstStack = window->pathToStack(false, nullptr).toStdString();
    // The second frame is stored: the rail is moving to the third, no shot is under way.
    ASSERT_TRUE(tickUntil([&] { return jpegsIn(firstStack).size() >= 2; })) << lastLines();
    window->pauseShooting();
    ASSERT_TRUE(node->runner()->runningProgram()->isPaused());
    // A move the program asked for before the pause still ends; after it nothing moves.
    ASSERT_TRUE(tickUntil([&] { return !rail->isBusy(); })) << lastLines();
    const size_t atPause = camera.captured().size();
    const int movesAtPause = int(module.framesOf(4).size());
    for (int i = 0; i < 200; ++i)
        runtime->core->onUpdate();
    EXPECT_EQ(camera.captured().size(), atPause);
    EXPECT_EQ(int(module.framesOf(4).size()), movesAtPause);
    EXPECT_TRUE(node->runner()->isRunningProgram());
    EXPECT_TRUE(window->controlState(C::ctStop).enabled);
    window->resumeShooting();
    ASSERT_TRUE(tickUntil([&] { return idle() && view->stacksFinished == 1; })) << lastLines();
    EXPECT_EQ(camera.captured().size(), 5u);
    EXPECT_EQ(jpegsIn(firstStack).size(), 5u);
    EXPECT_EQ(module.position(), start);

    // Stop between two frames: the program ends without the stack-finished notice, and the
    // rail goes back.
    window->takeStack();
    const std::string secondStack = window->pathToStack(false, nullptr).toStdString();
    ASSERT_NE(secondStack, firstStack);
    ASSERT_TRUE(tickUntil([&] { return jpegsIn(secondStack).size() >= 2; })) << lastLines();
    window->stopShooting();
    ASSERT_TRUE(tickUntil([&] { return idle(); })) << lastLines();
    EXPECT_LT(camera.captured().size(), 10u);
    EXPECT_EQ(jpegsIn(secondStack).size(), camera.captured().size() - 5);
    EXPECT_EQ(view->stacksFinished, 1);
    EXPECT_EQ(module.position(), start);
    EXPECT_FALSE(node->session()->state(CSession::stShooting));
    ASSERT_TRUE(tickUntil([&] { return window->controlState(C::ctTakeStack).enabled; }));
    EXPECT_FALSE(window->controlState(C::ctStop).enabled);
}

// The camera goes away in the middle of a stack: the program ends within its bounds without
// the stack-finished notice, what was stored stays, and the controller follows the device
// list to what is left, the rail alone (a virtual camera): no live view, previews or
// autofocus are offered, and, the Trinamic rail having no shutter release of its own, no
// shot, stack or time-lapse either.
TEST_F(MainWindowOnTheBench, ACameraUnpluggedMidStackEndsTheStackAndFollowsWhatIsLeft)
{
    planFiveFrames();
    window->takeStack();
    const std::string stack = window->pathToStack(false, nullptr).toStdString();
    ASSERT_TRUE(tickUntil([&] { return jpegsIn(stack).size() >= 2; })) << lastLines();
    camera.stop();
    ASSERT_TRUE(tickUntil([&] { return !node->runner()->isRunningProgram(); })) << lastLines();
    ASSERT_TRUE(tickUntil([&] { return root->deviceListInfo() && root->deviceListInfo() != node; })) << lastLines();
    const std::shared_ptr<CCamera> left = root->deviceListInfo()->camera();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->isVirtual());
    EXPECT_TRUE(window->cameraConnected());
    window->updateUI();
    for (int id : {C::ctLiveView, C::ctFastPreview, C::ctPreview, C::ctAutofocus, C::ctMirrorLockup, C::ctStop,
                   C::ctTakeShot, C::ctTakeStack, C::ctTimeLapse})
        EXPECT_FALSE(window->controlState(id).enabled) << id;
    EXPECT_EQ(view->stacksFinished, 0);
    const std::vector<std::string> stored = jpegsIn(stack);
    EXPECT_GE(stored.size(), 2u);
    EXPECT_LT(stored.size(), 5u);
    const std::vector<PtpIpResponder::Object> shots = camera.captured();
    for (size_t i = 0; i < stored.size() && i < shots.size(); ++i)
        EXPECT_EQ(fs::file_size(stack + "/" + stored[i]), shots[i].data.size()) << stored[i];
}

// With live view at session start on, the session's start queues a live-view program for the
// core tick: the camera's live view runs and the switch shows it; the switch turns it off
// again through a program of its own.
class MainWindowWithLiveViewAtStart : public MainWindowOnTheBench
{
public:
    MainWindowWithLiveViewAtStart() { startLiveView = true; }
};

TEST_F(MainWindowWithLiveViewAtStart, TheSessionStartSwitchesLiveViewOnAndTheSwitchOff)
{
    ASSERT_TRUE(tickUntil([&] { return camera.liveViewOn() && idle() && window->controlState(C::ctLiveView).pushed; }))
        << lastLines();
    EXPECT_TRUE(node->session()->state(CSession::stLiveView));
    EXPECT_TRUE(window->controlState(C::ctLiveView).enabled);
    window->toggleLiveViewState();
    EXPECT_FALSE(window->controlState(C::ctLiveView).enabled) << "disabled until the core tick decides";
    ASSERT_TRUE(tickUntil([&] { return !camera.liveViewOn() && idle() && window->controlState(C::ctLiveView).enabled; }))
        << lastLines();
    EXPECT_FALSE(window->controlState(C::ctLiveView).pushed);
    EXPECT_FALSE(node->session()->state(CSession::stLiveView));
}

// With "switch live view off after shooting" on, the end of a stack switches live view off
// once; a later single shot leaves it as it was.
TEST_F(MainWindowWithLiveViewAtStart, LiveViewGoesOffAfterAStackButNotAfterALaterShot)
{
    CSettings(false).setValue("Preferences/Shooting/DisableLvAfterShooting", ZQVariant(true));
    ASSERT_TRUE(tickUntil([&] { return camera.liveViewOn() && idle() && window->controlState(C::ctLiveView).pushed; }))
        << lastLines();
    planFiveFrames();
    window->takeStack();
    const std::string stack = window->pathToStack(false, nullptr).toStdString();
    ASSERT_TRUE(tickUntil([&] {
        return idle() && view->stacksFinished == 1 && !camera.liveViewOn() && window->controlState(C::ctLiveView).enabled;
    })) << lastLines();
    EXPECT_EQ(jpegsIn(stack).size(), 5u);
    EXPECT_FALSE(window->controlState(C::ctLiveView).pushed);

    window->setLiveViewState(true);
    ASSERT_TRUE(tickUntil([&] { return camera.liveViewOn() && idle() && window->controlState(C::ctLiveView).pushed; }))
        << lastLines();
    window->takeShot();
    ASSERT_TRUE(tickUntil([&] { return idle() && jpegsIn(stack).size() == 6; })) << lastLines();
    // A few more core ticks: no switch is pending.
    for (int i = 0; i < 50; ++i)
        runtime->core->onUpdate();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(camera.liveViewOn());
    EXPECT_TRUE(window->controlState(C::ctLiveView).pushed);
}
