// The core runtime over a real camera core (libusb finding no devices, the real device
// list, rail registry and server list): its versions and log lines, its sets, a shutdown
// that gives up within its bound, and controllers that follow the PTP/IP test camera as it
// connects, shoots and goes.
#include "controllers/ccntcore.h"
#include "utilities/clocationprovider.h"
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccontrollersremote.h"
#include "ccamera.h"
#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include "qr_version.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>

using qrtest::CoreRuntime;
using qrtest::journal;
using qrtest::RecordingController;
using qrtest::RecordingMakers;

namespace {

size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// A device list that never finishes closing: the camera core's shutdown waits on it forever.
class StuckDeviceList : public ICamDeviceList
{
public:
    int beginWork() override { return ZQ_OK; }
    int endWork() override { return ZQ_OK; }
    bool isFinished() const override { return false; }
    void onUpdate(float) override {}
    void onUpdateCore(float) override {}
    CServer* server() const override { return nullptr; }
};

class StuckFactory : public qrtest::CoreRuntimeFactory
{
public:
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton&) override { return std::make_shared<StuckDeviceList>(); }
};

// The end of the log, shown when the camera did not do what a test waited for.
std::string lastLines(const CapturedLog& log, size_t count = 60)
{
    const std::vector<std::string> lines = log.lines();
    std::string text;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

} // namespace

TEST(CoreRuntime, LogsItsVersionsAndStartsTheCameraCore)
{
    // The program's version is the project's one, as the command line shows it.
    EXPECT_EQ(CCntCore::versionString(), CString(QR_VERSION_STRING " M"));
    EXPECT_EQ(CCntCore::version(), (std::vector<int>{QR_VERSION_MAJOR, QR_VERSION_MINOR, QR_VERSION_PATCH}));
    CapturedLog log;
    CoreRuntime runtime;
    EXPECT_EQ(cntCore(), runtime.core);
    EXPECT_TRUE(runtime.core->coreCreated());
    ASSERT_TRUE(camSkeleton());
    EXPECT_TRUE(camSkeleton()->isInited());
    EXPECT_TRUE(runtime.core->scriptEngine());
    // The geotags' position provider is there and installed for the image saver; with
    // geotagging off it has not started.
    ASSERT_TRUE(runtime.core->locationProvider());
    EXPECT_EQ(installedLocationProvider(), runtime.core->locationProvider());
    EXPECT_FALSE(runtime.core->locationProvider()->isStarted());
    EXPECT_FALSE(runtime.core->initialized());
    EXPECT_TRUE(log.contains("Quorvan Remote version " QR_VERSION_STRING " M"));
    EXPECT_TRUE(log.contains(std::string("Built with Qt ") + QT_VERSION_STR));
    EXPECT_TRUE(log.contains(std::string("Using Qt ") + qVersion()));
    // The Qt it runs on is the one it was built with: no assertion about it.
    EXPECT_FALSE(log.contains("QT_VERSION_STR"));
    // Every registration with the script host went through.
    EXPECT_FALSE(log.contains("result >= asSUCCESS"));
    EXPECT_FALSE(log.contains("ret >= asSUCCESS"));
}

TEST(CoreRuntime, HoldsItsSetsInOrderAndRefusesUnknownTypes)
{
    CoreRuntime runtime;
    CCntCore& core = *runtime.core;
    EXPECT_EQ(core.numControllers(), 0);
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    EXPECT_EQ(core.numControllers(), 1);
    EXPECT_EQ(core.controllersByOrd(0), root);
    for (int index : {-1, 1, 100})
        EXPECT_FALSE(core.controllersByOrd(index)) << index;
    // 2 is no set at all.
    EXPECT_FALSE(core.createControllers(nullptr, CCntCore::ControllersType(2)));
    EXPECT_EQ(core.numControllers(), 1);
    core.addControllers(nullptr);
    EXPECT_EQ(core.numControllers(), 1);
    core.removeAllControllers();
    EXPECT_EQ(core.numControllers(), 0);
}

TEST(CoreRuntime, TicksPassWholeMillisecondsToEverySet)
{
    RecordingMakers makers{{CControllersRemote::ctMainWindow, &qrtest::makeRecording<0>}};
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    auto recording = root->controllerAs<RecordingController>(CControllersRemote::ctMainWindow);
    ASSERT_TRUE(recording);
    recording->rec().noteUpdates = true;
    for (int i = 0; i < 5; ++i)
        runtime.core->onUpdate();
    ASSERT_EQ(recording->rec().updates.size(), 5u);
    for (float ms : recording->rec().updates) {
        EXPECT_GE(ms, 0.f);
        EXPECT_EQ(ms, float(int(ms)));
    }
    // Each tick runs every set's update, then every set's core update.
    EXPECT_EQ(countOf(journal(), "0:update"), 5u);
    EXPECT_EQ(countOf(journal(), "0:updateCore"), 5u);
    EXPECT_EQ(journal()[journal().size() - 2], "0:update");
    EXPECT_EQ(journal().back(), "0:updateCore");
}

// Ticks less than a millisecond apart lose no time: what a tick leaves over its whole
// milliseconds counts towards the next, so the waits timed by ticks (a camera command's
// pause) end however fast the loop runs.
TEST(CoreRuntime, FastTicksAddUpToTheTimeThatPassed)
{
    using Clock = std::chrono::steady_clock;
    RecordingMakers makers{{CControllersRemote::ctMainWindow, &qrtest::makeRecording<0>}};
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    auto recording = root->controllerAs<RecordingController>(CControllersRemote::ctMainWindow);
    ASSERT_TRUE(recording);
    const Clock::time_point before = Clock::now();
    runtime.core->onUpdate();
    const Clock::time_point after = Clock::now();
    recording->rec().noteUpdates = true;
    Clock::time_point lastCall = after;
    int ticks = 0;
    while (ticks < 20000 && (lastCall - after < std::chrono::milliseconds(60) || ticks < 2)) {
        lastCall = Clock::now();
        runtime.core->onUpdate();
        ++ticks;
    }
    const Clock::time_point end = Clock::now();
    float sum = 0.0f;
    for (float ms : recording->rec().updates)
        sum += ms;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<float, std::milli>(d).count(); };
    EXPECT_GE(sum, ms(lastCall - after) - 1.0f) << ticks << " ticks";
    // The first tick may leave less than a millisecond from before it over.
    EXPECT_LE(sum, ms(end - before) + 1.0f) << ticks << " ticks";
}

TEST(CoreRuntime, DeinitReleasesTheSetsAndTheCameraCore)
{
    std::weak_ptr<CControllersRemote> weakRoot;
    std::weak_ptr<CCntCore> weakCore;
    {
        CoreRuntime runtime;
        weakRoot = runtime.createRootSet();
        weakCore = runtime.core;
        int pumped = 0;
        runtime.core->setCallbackProcessEvents(CCallback<>(std::function<void()>([&] { ++pumped; })));
        runtime.core->deinit();
        EXPECT_FALSE(weakRoot.lock());
        EXPECT_EQ(runtime.core->numControllers(), 0);
        EXPECT_FALSE(camSkeleton());
        EXPECT_FALSE(runtime.core->coreCreated());
        EXPECT_FALSE(runtime.core->initialized());
        // A second deinit finds nothing to do.
        runtime.core->deinit();
        runtime.core.reset();
    }
    EXPECT_FALSE(weakCore.lock());
    EXPECT_FALSE(cntCore());
    // Without a runtime the notice goes nowhere.
    CCntCore::sendPreferencesChangedNotification();
}

// A camera core that never reports that it finished does not hold the program forever:
// the shutdown pumps the application's events, gives up after its bound with a log line and
// lets the core go.
TEST(CoreRuntime, ShutdownGivesUpOnACameraCoreThatNeverFinishes)
{
    PrivateSettings settings;
    CapturedLog log;
    const int previousLimit = CCntCore::shutdownLimitMs();
    CCntCore::setShutdownLimitMs(300);
    auto core = CCntCore::create();
    core->init(std::make_shared<StuckFactory>());
    ASSERT_TRUE(camSkeleton());
    int pumped = 0;
    core->setCallbackProcessEvents(CCallback<>(std::function<void()>([&] { ++pumped; })));
    core->deinit();
    EXPECT_GT(pumped, 0);
    EXPECT_TRUE(log.contains("the camera core has not finished after 300 ms; giving up waiting for it"));
    EXPECT_FALSE(camSkeleton());
    core.reset();
    CCntCore::setShutdownLimitMs(previousLimit);
}

// The set follows the camera core's current camera: the PTP/IP test camera connects (every
// controller hears of the device, its session downloads into the set's stack folder), shoots
// (the controllers hear of the program; the main script controller republishes the stored
// image on its tick) and goes when the user disconnects it (the controllers hear of no device).
TEST(CoreRuntime, ControllersFollowACameraThatConnectsShootsAndGoes)
{
    RecordingMakers makers{{CControllersRemote::ctMainWindow, &qrtest::makeRecording<0>},
                           {CControllersRemote::ctPrefUserDefines, &qrtest::makeRecording<23>}};
    CapturedLog log;
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    CoreRuntime runtime;
    {
        // The camera shoots to its card (the RAW stays there); the JPEG is downloaded.
        CSettings ini(false);
        ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
        ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
        ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
    }
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntMain> main = root->mainController();
    ASSERT_TRUE(main);
    std::vector<std::string> images;
    CSlot imageSlot = main->signalImageDownloaded().connect(std::function<void(CDownloadedData, CString)>(
        [&](CDownloadedData, CString extension) { images.push_back(extension.toStdString()); }));
    EXPECT_FALSE(root->deviceListInfo());
    EXPECT_TRUE(journal() == std::vector<std::string>({"0:init", "23:init"}));
    journal().clear();

    ASSERT_TRUE(runtime.connectCamera(camera));
    ASSERT_TRUE(runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; }));
    EXPECT_EQ(countOf(journal(), "0:device"), 1u);
    EXPECT_EQ(countOf(journal(), "23:device"), 1u);
    // The controllers heard of it in ascending id.
    EXPECT_LT(std::find(journal().begin(), journal().end(), "0:device"),
              std::find(journal().begin(), journal().end(), "23:device"));
    const std::string stack = runtime.cameraNode->session()->pathToStack().toStdString();
    EXPECT_EQ(std::filesystem::path(stack).parent_path(), std::filesystem::path(runtime.parent));
    EXPECT_FALSE(main->programRunning());
    // The camera's property notices reach every controller once.
    const std::shared_ptr<CCameraProperties> properties = runtime.cameraNode->camera()->properties();
    ASSERT_TRUE(properties);
    properties->signalPropertyChanged().invoke(ptIso);
    EXPECT_EQ(countOf(journal(), "0:property"), 1u);
    EXPECT_EQ(countOf(journal(), "23:property"), 1u);

    // A shot: the runner's notices reach every controller once.
    journal().clear();
    ASSERT_TRUE(runtime.cameraNode->creator()->takeShot(nullptr));
    ASSERT_TRUE(runtime.tickUntil([&] { return !main->programRunning() && !images.empty(); }, 120))
        << lastLines(log);
    EXPECT_EQ(countOf(journal(), "0:programStarted"), 1u);
    EXPECT_EQ(countOf(journal(), "23:programStarted"), 1u);
    EXPECT_EQ(countOf(journal(), "0:programFinished"), 1u);
    EXPECT_EQ(images, std::vector<std::string>{"jpg"});
    ASSERT_EQ(camera.captured().size(), 1u);
    // The set's image saver put the download into the set's stack folder.
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime.parent))
        if (entry.is_regular_file())
            stored.push_back(entry.path().string());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::filesystem::path(stored[0]).extension(), ".jpg");

    // The user disconnects the camera: no current device, and a closing session for all.
    journal().clear();
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    ASSERT_TRUE(runtime.tickUntil([&] { return !root->deviceListInfo(); }));
    EXPECT_EQ(countOf(journal(), "0:noDevice"), 1u);
    EXPECT_EQ(countOf(journal(), "23:noDevice"), 1u);
    EXPECT_GE(countOf(journal(), "0:sessionClosing"), 1u);
    EXPECT_FALSE(main->programRunning());
    // The closing session ended the property notices of the camera that went.
    journal().clear();
    properties->signalPropertyChanged().invoke(ptIso);
    EXPECT_EQ(countOf(journal(), "0:property"), 0u);
    runtime.cameraNode.reset();
    camera.stop();
}

// With device selection switched off the set keeps its device whatever the camera core
// makes current.
TEST(CoreRuntime, ASetWithSelectionOffKeepsItsDevice)
{
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    root->setEnableSelectDevice(false);
    ASSERT_TRUE(runtime.connectCamera(camera));
    for (int i = 0; i < 20; ++i)
        runtime.core->onUpdate();
    EXPECT_FALSE(root->deviceListInfo());
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    runtime.cameraNode.reset();
    camera.stop();
}
