// The first focus stack from camera to named files, without a window. The camera core
// starts with its real device list, server list and rail registry; the server list holds the
// user's entry for a Nikon body on Wi-Fi (our PTP/IP test camera on loopback), the user
// selects its node, which connects the entry over the real PTP/IP transport, and a rail (a Trinamic module answering on a pseudo-terminal, or a StackShot whose
// controller answers behind the FTDI backend), a ten-frame focus stack runs through the
// node's program creator and runner, and the image saver puts every download into a new
// stack folder under the names of the templates. A write that fails leaves that image on
// the card and tells the user once for that file; the image saver is not a step of the
// program, so the stack keeps shooting and ends as planned, with the rail where it began.
#include "ccamera.h"
#include "ccamskeleton.h"
#include "cfocusdevice.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "csession.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"
#include "steppers/csteppers.h"
#include "steppers/ftdi/cftdi.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"
#include "utilities/cimagesaverhost.h"

#include "support/camerabench.h"
#include "support/ptpipresponder.h"
#include "support/saverfixture.h"
#include "support/steerfixture.h"
#include "support/tickuntil.h"
#include "steppers/stackshotemulator.h"
#include "steppers/tmclptyresponder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using qrtest::BenchCore;
using qrtest::BenchCoreFactory;
using qrtest::Rail;
using qrtest::kCameraAddress;

namespace {

constexpr int kFrames = 10;
constexpr int kInterval = 10;

time_t fixedClock()
{
    return 1772694489; // 2026-03-05 07:08:09 UTC
}

// What the camera makes of the n-th shot: a real JPEG made by imagemagick, followed by
// bytes of the shot's own after its end marker (which decoders leave alone), so that every
// frame differs. Without imagemagick, JPEG-framed bytes of the shot's own.
std::vector<uint8_t> shotBytes(uint32_t n)
{
    const std::string& picture = samplePictures().jpeg;
    std::vector<uint8_t> bytes;
    if (!picture.empty()) {
        const std::string jpeg = readFile(picture);
        bytes.assign(jpeg.begin(), jpeg.end());
    } else {
        bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    }
    for (size_t i = 0; i < 200 * 1024 + 17 * n; ++i) {
        bytes.push_back(uint8_t(i * 131 + n * 7 + (i >> 9)));
    }
    return bytes;
}

// The StackShot controller behind the FTDI backend: every move answers at once and the
// status word shows motion for two queries after it; it keeps its carriage's place.
class StackShotController : public qrtest::StackShotEmulator
{
public:
    StackShotController() { pollsPerMove = 2; }
    double position() const { return carriage(); }
};

// The image saver's host as the controllers will be: the stack folder service, and the
// store signal of the device list's current camera.
class DeviceListSaverHost : public CImageSaverHost
{
public:
    explicit DeviceListSaverHost(std::shared_ptr<CDeviceList> list) : m_list(std::move(list))
    {
        m_slot = m_list->signal_currentCameraChanged().connect([this](unsigned int) { m_changed.invoke(); });
    }
    std::shared_ptr<CCoreFiles> coreFiles() const override { return files; }
    CSignal<>& signalCurrentDeviceChanged() override { return m_changed; }
    std::shared_ptr<CStoreImageSignal> currentStoreSignal() const override
    {
        const std::shared_ptr<CDeviceListInfo> info = m_list->currentCameraInfo();
        const std::shared_ptr<CShoot> shoot = info ? info->shoot() : nullptr;
        return shoot ? std::shared_ptr<CStoreImageSignal>(shoot, &shoot->signal_storeImage()) : nullptr;
    }

    std::shared_ptr<CCoreFiles> files = std::make_shared<CCoreFiles>();

private:
    std::shared_ptr<CDeviceList> m_list;
    CSignal<> m_changed;
    CSlot m_slot;
};

// Fails writes of the image saver the way a failing disk does: the `failAt`-th file
// written (from 1) gets EIO. (A full disk, ENOSPC, has a message of its
// own that names the folder; the whole-program failure tests read that one.)
std::atomic<int> g_filesWritten{0};
std::atomic<int> g_failAt{0};
ssize_t writeFailingOnce(int fd, const void* data, size_t size)
{
    const int n = g_filesWritten.fetch_add(1) + 1;
    if (n == g_failAt.load()) {
        errno = EIO;
        return -1;
    }
    return ::write(fd, data, size);
}

// The objects of one format, in order: the shots' JPEG files or their NEF files.
std::vector<PtpIpResponder::Object> ofFormat(const std::vector<PtpIpResponder::Object>& objects, uint16_t format)
{
    std::vector<PtpIpResponder::Object> out;
    for (const PtpIpResponder::Object& o : objects) {
        if (o.format == format)
            out.push_back(o);
    }
    return out;
}
constexpr uint16_t kJpeg = 0x3801;
constexpr uint16_t kNef = 0x3000;

std::string bytesOf(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

class FirstStack : public ::testing::TestWithParam<Rail>
{
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        CNaming::setTimeSource(&fixedClock);
        parent = settings.home().makeFolder("Pictures");
        {
            CSettings ini(false);
            // The camera shoots RAW + JPEG; RAW files stay on the card, JPEG files are
            // downloaded and deleted from it: the camera shoots to its card (a shot of JPEG
            // alone that is not kept would go to its buffer), and each JPEG's card copy
            // goes once it is saved.
            ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(2));
            ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
            ini.setValue("Focusbracketing/DoFCalcAutoMode", ZQVariant(false));
            // The lens is in manual focus, so the camera shoots without live view.
            ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
        }

        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.setSettingValues(0x5004, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                                PtpIpResponder::kNikonCompressionRawJpegFine);
        camera.setCaptureImage(&shotBytes);
        ASSERT_TRUE(camera.start(kCameraAddress, 0));
        // No Wi-Fi network: the server list's access-point probe stays off.
        CServerList::setWifiSsidSource([] { return CString(); });
        CFtdi::setBackendForTesting(&controller);

        ASSERT_TRUE(module.ok());
        // The pseudo-terminal is a port the user enabled for Trinamic modules.
        qrtest::enableTrinamicPort(module.path());
        bench = std::make_unique<BenchCore>(GetParam());
        ASSERT_TRUE(bench->ok());
        factory = bench->factory;
        list = bench->list;
        ASSERT_TRUE(factory->stackShot || factory->trinamic);

        host = std::make_shared<DeviceListSaverHost>(list);
        host->files->setDefaultParentFolder(CString(parent));
        saver = std::make_unique<CImageSaver>();
        saver->setControllers(host);
    }

    void TearDown() override
    {
        CImageSaver::setWriteFunctionForTesting(nullptr);
        saver.reset();
        host.reset();
        list.reset();
        factory.reset();
        bench.reset();
        camera.stop();
        CServerList::setWifiSsidSource(CServerList::SsidSource());
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
        CNaming::setTimeSource(nullptr);
    }

    void tick() { bench->tick(); }
    bool tickUntil(const std::function<bool()>& done, int seconds = 60) { return bench->tickUntil(done, seconds); }
    std::shared_ptr<CDeviceListInfo> nodeWhere(const std::function<bool(const CDeviceListInfo&)>& test) const
    {
        return bench->nodeWhere(test);
    }

    // The user selects the Wi-Fi camera's entry; the entry connects to the camera, the
    // device list makes a Nikon camera of it and starts its session; the rail plugged in
    // meanwhile joins it.
    void selectCameraAndRail()
    {
        if (factory->trinamic) {
            CSerialPort::PortInfo port;
            port.port = CString(module.path().c_str());
            port.description = CString("pseudo-terminal");
            factory->trinamic->deviceAdded(port);
        } else {
            bool taken = false;
            factory->stackShot->ftdiDeviceAdded(controller.newContext(), CString("StackShot"), taken);
            ASSERT_TRUE(taken);
        }
        ASSERT_TRUE(tickUntil(
            [&] { return nodeWhere([](const CDeviceListInfo& n) { return n.isFocusDevice(); }) != nullptr; }));

        // The user's entry for the camera, and the pairing profile the camera knows this
        // computer by.
        CServerListInfo entry;
        const std::shared_ptr<CDeviceListInfo> node = bench->addNikonEntry(camera, CByteArray("QuorvanBench0001", 16), entry);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type(), dtWifiCamera);
        list->toggleConnectedState(node->infoId());

        ASSERT_TRUE(tickUntil([&] {
            const std::shared_ptr<CCamera> current = list->currentCamera();
            return current && current->isSessionStarted() && list->selectedFocusDevice() != CDeviceList::kNoId;
        }));
        cameraNode = list->currentCameraInfo();
        ASSERT_EQ(cameraNode, node);
        EXPECT_EQ(entry.connectedTo(), 2u) << "the entry reached a Nikon camera";
        const std::vector<uint8_t> initiator = camera.initiatorGuid();
        EXPECT_EQ(std::string(initiator.begin(), initiator.end()), "QuorvanBench0001");
        ASSERT_TRUE(cameraNode->camera()->isNikon());
        rail = nodeWhere([](const CDeviceListInfo& n) { return n.isFocusDevice(); })->focusDevice();
        ASSERT_NE(rail, nullptr);
        ASSERT_TRUE(tickUntil([&] { return cameraNode->camera()->defaultFocusDevice(CFocusDevice::rlFocus) == rail; }));
    }

    // The near point here, the far point (kFrames - 1) intervals towards infinity: a plan of
    // kFrames shots. The rail waits at the far point.
    void planStack()
    {
        CStackInfo& plan = *cameraNode->stackInfo();
        plan.clearPointInfo();
        plan.setDirection(CFocusDevice::dirToInfinity);
        plan.storeNearestPoint();
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, (kFrames - 1) * kInterval), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return !rail->isBusy(); }));
        plan.storeFarPoint();
        plan.setNumSteps(kInterval, true);
        ASSERT_EQ(plan.numShots(), kFrames);
    }

    // Runs the stack through the node's creator and runner until the runner is idle again;
    // the new files of the stack folder it chose.
    std::string runStack()
    {
        host->files->setPathStack(CString()); // a new stack folder for this stack
        const std::shared_ptr<CProgramRunner> runner = cameraNode->runner();
        EXPECT_TRUE(cameraNode->creator()->takeStack(nullptr, false));
        EXPECT_TRUE(runner->isRunningProgram());
        EXPECT_TRUE(tickUntil([&] { return !runner->isRunningProgram() && !rail->isBusy(); }, 120));
        return host->files->pathToStack(false, nullptr).toStdString();
    }

    // Where the carriage is: the module's microsteps, or the controller's distance.
    double railPosition() const
    {
        return factory && factory->trinamic ? double(module.position()) : controller.position();
    }
    int railMoves() const
    {
        return factory && factory->trinamic ? int(module.framesOf(4).size()) : controller.moveCount();
    }

    PrivateSettings settings;
    std::string parent;
    PtpIpResponder camera;
    StackShotController controller;
    qrtest::TmclPtyResponder module;
    std::unique_ptr<BenchCore> bench;
    std::shared_ptr<BenchCoreFactory> factory;
    std::shared_ptr<CDeviceList> list;
    std::shared_ptr<DeviceListSaverHost> host;
    std::unique_ptr<CImageSaver> saver;
    std::shared_ptr<CDeviceListInfo> cameraNode;
    std::shared_ptr<CFocusDevice> rail;
};

std::vector<std::string> expectedNames(int from, int count)
{
    std::vector<std::string> names;
    for (int i = from; i < from + count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img_%03d.jpg", i);
        names.push_back(name);
    }
    return names;
}

} // namespace

TEST_P(FirstStack, TenFramesLandNamedInANewStackFolderAndTheRailReturns)
{
    selectCameraAndRail();
    if (HasFatalFailure())
        return;
    planStack();
    if (HasFatalFailure())
        return;
    const double start = railPosition();
    const int movesBefore = railMoves();
    CapturedBalloons balloons;

    const std::string stack = runStack();

    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(fs::path(stack).parent_path(), fs::path(parent));
    EXPECT_EQ(fs::path(stack).filename(), "2026.03.05_001");
    const std::vector<PtpIpResponder::Object> shots = ofFormat(camera.captured(), kJpeg);
    ASSERT_EQ(shots.size(), size_t(kFrames));
    const std::vector<PtpIpResponder::Object> raws = ofFormat(camera.captured(), kNef);
    ASSERT_EQ(raws.size(), size_t(kFrames));
    for (const PtpIpResponder::Object& raw : raws) {
        EXPECT_NE(raw.storage, 0u) << "every shot went to the card";
    }
    ASSERT_EQ(entriesOf(stack), expectedNames(1, kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(readFile(stack + "/" + expectedNames(1 + i, 1)[0]) == bytesOf(shots[size_t(i)].data))
            << "frame " << i + 1 << " is not what the camera served";
    }
    // Every JPEG's card copy went, each only after its file was stored; the NEF files
    // stayed on the card.
    std::vector<uint32_t> handles;
    for (const PtpIpResponder::Object& shot : shots) {
        handles.push_back(shot.handle);
    }
    EXPECT_EQ(camera.deleted(), handles);
    EXPECT_TRUE(ofFormat(camera.objects(), kJpeg).empty());
    EXPECT_EQ(ofFormat(camera.objects(), kNef).size(), size_t(kFrames));

    EXPECT_NEAR(railPosition(), start, 1e-3) << "the rail ends where the stack began";
    EXPECT_EQ(railMoves() - movesBefore, kFrames) << "one move to the near point, nine between the frames";
    EXPECT_FALSE(cameraNode->session()->state(CSession::stShooting));
    for (const CapturedBalloons::Balloon& balloon : balloons.balloons) {
        EXPECT_EQ(balloon.text.find("CC_Image_Save_Failed"), std::string::npos) << balloon.text;
    }
}

// A failed save does not end the stack: the saver stores what the program downloaded, after
// the program's steps, and tells the user about each file it could not write.
TEST_P(FirstStack, AWriteFailureStopsTheStackKeepsThatImageOnTheCardAndTellsTheUser)
{
    selectCameraAndRail();
    if (HasFatalFailure())
        return;
    planStack();
    if (HasFatalFailure())
        return;
    CapturedBalloons balloons;
    CapturedLog log;
    g_filesWritten = 0;
    g_failAt = 5;
    CImageSaver::setWriteFunctionForTesting(&writeFailingOnce);

    const std::string stack = runStack();

    // The picture that could not be written ends the stack before its next shot: five shots,
    // the first four saved byte for byte, no partial file left of the fifth.
    const std::vector<PtpIpResponder::Object> shots = ofFormat(camera.captured(), kJpeg);
    ASSERT_EQ(shots.size(), 5u) << "the stack must not shoot on after a picture that could not be saved";
    ASSERT_EQ(entriesOf(stack), expectedNames(1, 4)) << "the four saved pictures, and no partial file";
    for (int i = 0; i < 4; ++i) {
        const std::string name = expectedNames(1 + i, 1)[0];
        EXPECT_TRUE(readFile(stack + "/" + name) == bytesOf(shots[size_t(i)].data)) << name;
    }
    // Nothing that was not saved left the card: the fifth frame is still there, the only
    // JPEG file there.
    const std::vector<PtpIpResponder::Object> onCard = ofFormat(camera.objects(), kJpeg);
    ASSERT_EQ(onCard.size(), 1u);
    EXPECT_EQ(onCard[0].handle, shots[4].handle);
    EXPECT_TRUE(onCard[0].data == shots[4].data);
    for (uint32_t handle : camera.deleted())
        EXPECT_NE(handle, shots[4].handle);

    // The user is told; the log names the file that could not be written.
    size_t failures = 0;
    for (const CapturedBalloons::Balloon& balloon : balloons.balloons) {
        if (balloon.text.rfind("CC_Image_Save_Failed", 0) == 0)
            ++failures;
    }
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(log.count("Error writing " + stack + "/img_005.jpg"), 1u);
    EXPECT_EQ(log.count("Error writing"), 1u);
    EXPECT_FALSE(cameraNode->runner()->isRunningProgram());
    EXPECT_FALSE(cameraNode->session()->state(CSession::stShooting));
}

INSTANTIATE_TEST_SUITE_P(Rails, FirstStack, ::testing::Values(Rail::TrinamicOnPty, Rail::StackShotOverFtdi),
                         [](const ::testing::TestParamInfo<Rail>& info) {
                             return std::string(info.param == Rail::TrinamicOnPty ? "TrinamicOnPty" : "StackShotOverFtdi");
                         });
