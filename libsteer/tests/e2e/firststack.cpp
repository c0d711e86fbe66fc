// The first focus stack from camera to named files, without a window. The camera core
// starts with its real device list, server list and rail registry. Over Wi-Fi the server
// list holds the user's entry for a Nikon body (our PTP/IP test camera on loopback), the user
// selects its node, which connects the entry over the real PTP/IP transport; over USB the
// same camera is plugged into the mocked bus, where the device list finds it and connects it
// over the real USB transport by itself. A rail (a Trinamic module answering on a
// pseudo-terminal, or a StackShot whose controller answers behind the FTDI backend) joins,
// a ten-frame focus stack runs through the node's program creator and runner, and the image
// saver puts every download into a new stack folder under the names of the templates. A
// write that fails leaves that image on the card, tells the user once for that file and
// stops the stack before its next shot.
#include "e2e/firststack.h"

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

#include "support/mockchild.h"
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using firststack::Road;
using qrtest::BenchCore;
using qrtest::BenchCoreFactory;
using qrtest::Rail;
using qrtest::kCameraAddress;

namespace {

constexpr int kFrames = 10;
constexpr int kInterval = 10;
// The whole inner run over USB; generous, it only catches hangs.
constexpr int kInsideTheMockSeconds = 240;
// The folder the outer run made for the stacks, handed to the run inside the mock.
constexpr const char* kPicturesVariable = "QR_USBSTACK_PICTURES";
// The first stack folder of the fixed day.
constexpr const char* kFirstStackFolder = "2026.03.05_001";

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

size_t failedSaveBalloons(const CapturedBalloons& balloons)
{
    size_t failures = 0;
    for (const CapturedBalloons::Balloon& balloon : balloons.balloons) {
        if (balloon.text.find("CC_Image_Save_Failed") != std::string::npos)
            ++failures;
    }
    return failures;
}

// The road the camera was reached by: over Wi-Fi the program's own pairing, over USB only
// the mock (its command and event channels), never the network besides it.
void expectReachedBy(const PtpIpResponder& camera, Road road)
{
    if (road == Road::WiFi) {
        const std::vector<uint8_t> initiator = camera.initiatorGuid();
        EXPECT_EQ(std::string(initiator.begin(), initiator.end()), "QuorvanBench0001");
    } else {
        EXPECT_EQ(camera.initiatorName(), "usb-ptp-mock");
        EXPECT_EQ(camera.connectionsAccepted(), 2u) << "the camera was reached besides the USB mock";
    }
}

} // namespace

namespace firststack {

std::string railName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.rail == Rail::TrinamicOnPty ? "TrinamicOnPty" : "StackShotOverFtdi";
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << (c.road == Road::WiFi ? "Wi-Fi, " : "USB, ") << (c.rail == Rail::TrinamicOnPty ? "Trinamic" : "StackShot");
}

} // namespace firststack

// Each program instantiates the cases of its road; a build of only some tests may leave out
// the file that does.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FirstStack);

// The camera core, the rail and the image saver: the part of the bench that runs where the
// stack is shot.
struct FirstStack::Core
{
    Core(Road road, const PtpIpResponder* wifiCamera) : road(road), wifiCamera(wifiCamera) {}

    ~Core()
    {
        cameraAnnounced.disconnect();
        CImageSaver::setWriteFunctionForTesting(nullptr);
        saver.reset();
        host.reset();
        rail.reset();
        cameraNode.reset();
        list.reset();
        factory.reset();
        bench.reset();
        CServerList::setWifiSsidSource(CServerList::SsidSource());
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
        CNaming::setTimeSource(nullptr);
    }

    void start(Rail kind, const std::string& pictures)
    {
        CNaming::setTimeSource(&fixedClock);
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
        // No Wi-Fi network: the server list's access-point probe stays off.
        CServerList::setWifiSsidSource([] { return CString(); });
        CFtdi::setBackendForTesting(&controller);

        ASSERT_TRUE(module.ok());
        railPort = module.path();
        if (road == Road::Usb) {
            // Inside the mock's test bed every path under /dev is taken for a device of its
            // bus: the terminal is reached through a link outside /dev.
            railPort = portLink.file("rail");
            std::error_code error;
            fs::create_symlink(module.path(), railPort, error);
            ASSERT_FALSE(error) << error.message();
        }
        // The pseudo-terminal is a port the user enabled for Trinamic modules.
        qrtest::enableTrinamicPort(railPort);
        bench = std::make_unique<BenchCore>(kind);
        ASSERT_TRUE(bench->ok());
        factory = bench->factory;
        list = bench->list;
        ASSERT_TRUE(factory->stackShot || factory->trinamic);
        // The device list names the current camera once its session has started for all who
        // follow it (the stack plan among them), which comes after the camera itself has
        // opened the session.
        cameraAnnounced = list->signal_currentCameraChanged().connect([this](unsigned int id) { announcedCamera = id; });

        host = std::make_shared<DeviceListSaverHost>(list);
        host->files->setDefaultParentFolder(CString(pictures));
        saver = std::make_unique<CImageSaver>();
        saver->setControllers(host);
    }

    // The saver's answers run on the tick's passes, as the controller set runs them.
    bool tickUntil(const std::function<bool()>& done, int seconds = 60)
    {
        return bench->tickUntil(
            [&] {
                if (saver)
                    saver->processAnswers();
                return done();
            },
            seconds);
    }
    std::shared_ptr<CDeviceListInfo> nodeWhere(const std::function<bool(const CDeviceListInfo&)>& test) const
    {
        return bench->nodeWhere(test);
    }

    // The rail plugged in joins the device list; then the camera: over Wi-Fi the user
    // selects the camera's entry, which connects to the camera, and the device list makes a
    // Nikon camera of it and starts its session; over USB the device list finds the camera
    // on the bus and, as the only camera, connects it by itself.
    void selectCameraAndRail()
    {
        if (factory->trinamic) {
            CSerialPort::PortInfo port;
            port.port = CString(railPort.c_str());
            port.description = CString("pseudo-terminal");
            factory->trinamic->deviceAdded(port);
        } else {
            bool taken = false;
            factory->stackShot->ftdiDeviceAdded(controller.newContext(), CString("StackShot"), taken);
            ASSERT_TRUE(taken);
        }
        ASSERT_TRUE(tickUntil(
            [&] { return nodeWhere([](const CDeviceListInfo& n) { return n.isFocusDevice(); }) != nullptr; }));

        CServerListInfo entry;
        std::shared_ptr<CDeviceListInfo> node;
        if (road == Road::WiFi) {
            // The user's entry for the camera, and the pairing profile the camera knows this
            // computer by.
            node = bench->addNikonEntry(*wifiCamera, CByteArray("QuorvanBench0001", 16), entry);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->type(), dtWifiCamera);
            list->toggleConnectedState(node->infoId());
        }
        // Over USB the camera may have started its session before the rail joined; either
        // way the user plans the stack only once the session has started for the plan too.
        ASSERT_TRUE(tickUntil([&] {
            const std::shared_ptr<CDeviceListInfo> current = list->currentCameraInfo();
            return current && current->camera()->isSessionStarted() && announcedCamera == current->infoId()
                && list->selectedFocusDevice() != CDeviceList::kNoId;
        })) << "the camera's session never started";
        cameraNode = list->currentCameraInfo();
        ASSERT_NE(cameraNode, nullptr);
        if (road == Road::WiFi) {
            EXPECT_EQ(cameraNode, node);
            EXPECT_EQ(entry.connectedTo(), 2u) << "the entry reached a Nikon camera";
        } else {
            EXPECT_EQ(cameraNode->type(), dtCamera) << "the camera was not found on the USB bus";
        }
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

    // The camera and the rail joined and the plan made, as each test begins.
    void ready()
    {
        ASSERT_NO_FATAL_FAILURE(selectCameraAndRail());
        ASSERT_NO_FATAL_FAILURE(planStack());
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

    Road road;
    const PtpIpResponder* wifiCamera;
    StackShotController controller;
    qrtest::TmclPtyResponder module;
    TempDir portLink;
    std::string railPort;
    std::unique_ptr<BenchCore> bench;
    std::shared_ptr<BenchCoreFactory> factory;
    std::shared_ptr<CDeviceList> list;
    std::shared_ptr<DeviceListSaverHost> host;
    std::unique_ptr<CImageSaver> saver;
    std::shared_ptr<CDeviceListInfo> cameraNode;
    std::shared_ptr<CFocusDevice> rail;
    std::atomic<unsigned int> announcedCamera{CDeviceList::kNoId};
    CSlot cameraAnnounced;
};

FirstStack::FirstStack() = default;
FirstStack::~FirstStack() = default;

bool FirstStack::insideTheMock() const
{
    return GetParam().road == Road::Usb && std::getenv("QR_USBMOCK_CHILD") != nullptr;
}

void FirstStack::SetUp()
{
    if (GetParam().road == Road::Usb && !insideTheMock()) {
        if (usbPtpMockScript().empty())
            GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
        if (!usbPtpIpMockRunnable())
            GTEST_SKIP() << "umockdev, its GObject bindings or Debian's python3 are not installed";
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    m_settings = std::make_unique<PrivateSettings>();
    if (insideTheMock()) {
        const char* pictures = std::getenv(kPicturesVariable);
        ASSERT_NE(pictures, nullptr) << kPicturesVariable << " is not set in the run inside the mock";
        m_pictures = pictures;
        return;
    }
    m_pictures = m_settings->home().makeFolder("Pictures");
    m_camera = std::make_unique<PtpIpResponder>();
    m_camera->setPersonality(PtpIpResponder::Personality::Nikon);
    m_camera->setSettingValues(0x5004, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                               PtpIpResponder::kNikonCompressionRawJpegFine);
    m_camera->setCaptureImage(&shotBytes);
    ASSERT_TRUE(m_camera->start(kCameraAddress, 0));
}

void FirstStack::TearDown()
{
    // The core ends before its camera goes.
    m_core.reset();
    if (m_camera)
        m_camera->stop();
    m_camera.reset();
    m_settings.reset();
}

void FirstStack::onTheCore(const std::function<void(Core&)>& drive)
{
    if (GetParam().road == Road::Usb && !insideTheMock()) {
        // The mock reaches the camera as its PTP/IP initiator, plugs it into its bus and runs
        // this test again inside its test bed.
        const std::string camera = std::string(kCameraAddress) + ":" + std::to_string(m_camera->port());
        std::vector<std::string> command = {"/usr/bin/python3", usbPtpMockScript(), "--ptpip", camera, "-q", "--"};
        // The inner run's output comes through a pipe: line by line, so that a run stopped at
        // the time limit still shows how far it came.
        if (::access("/usr/bin/stdbuf", X_OK) == 0)
            command.insert(command.end(), {"/usr/bin/stdbuf", "-oL"});
        runSelfInChild(command, "QR_USBMOCK_CHILD", kInsideTheMockSeconds, {{kPicturesVariable, m_pictures}});
        return;
    }
    m_core = std::make_unique<Core>(GetParam().road, m_camera.get());
    ASSERT_NO_FATAL_FAILURE(m_core->start(GetParam().rail, m_pictures));
    drive(*m_core);
}

TEST_P(FirstStack, TenFramesLandNamedInANewStackFolderAndTheRailReturns)
{
    onTheCore([&](Core& core) {
        ASSERT_NO_FATAL_FAILURE(core.ready());
        const double start = core.railPosition();
        const int movesBefore = core.railMoves();
        CapturedBalloons balloons;

        const std::string stack = core.runStack();

        EXPECT_EQ(stack, (fs::path(pictures()) / kFirstStackFolder).string());
        EXPECT_NEAR(core.railPosition(), start, 1e-3) << "the rail ends where the stack began";
        EXPECT_EQ(core.railMoves() - movesBefore, kFrames) << "one move to the near point, nine between the frames";
        EXPECT_FALSE(core.cameraNode->session()->state(CSession::stShooting));
        EXPECT_EQ(failedSaveBalloons(balloons), 0u);
    });
    const PtpIpResponder* const cam = camera();
    if (HasFatalFailure() || !cam)
        return;
    expectReachedBy(*cam, GetParam().road);
    const std::string stack = (fs::path(pictures()) / kFirstStackFolder).string();
    const std::vector<PtpIpResponder::Object> shots = ofFormat(cam->captured(), kJpeg);
    ASSERT_EQ(shots.size(), size_t(kFrames));
    const std::vector<PtpIpResponder::Object> raws = ofFormat(cam->captured(), kNef);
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
    EXPECT_EQ(cam->deleted(), handles);
    EXPECT_TRUE(ofFormat(cam->objects(), kJpeg).empty());
    EXPECT_EQ(ofFormat(cam->objects(), kNef).size(), size_t(kFrames));
}

// The picture that could not be written ends the stack before its next shot, stays on the
// card, and the user is told about it once.
TEST_P(FirstStack, AWriteFailureStopsTheStackKeepsThatImageOnTheCardAndTellsTheUser)
{
    onTheCore([&](Core& core) {
        ASSERT_NO_FATAL_FAILURE(core.ready());
        CapturedBalloons balloons;
        CapturedLog log;
        g_filesWritten = 0;
        g_failAt = 5;
        CImageSaver::setWriteFunctionForTesting(&writeFailingOnce);

        const std::string stack = core.runStack();

        // The user is told; the log names the file that could not be written.
        EXPECT_EQ(failedSaveBalloons(balloons), 1u);
        EXPECT_EQ(log.count("Error writing " + stack + "/img_005.jpg"), 1u);
        EXPECT_EQ(log.count("Error writing"), 1u);
        EXPECT_FALSE(core.cameraNode->runner()->isRunningProgram());
        EXPECT_FALSE(core.cameraNode->session()->state(CSession::stShooting));
    });
    const PtpIpResponder* const cam = camera();
    if (HasFatalFailure() || !cam)
        return;
    // Five shots, the first four saved byte for byte, no partial file left of the fifth.
    const std::string stack = (fs::path(pictures()) / kFirstStackFolder).string();
    const std::vector<PtpIpResponder::Object> shots = ofFormat(cam->captured(), kJpeg);
    ASSERT_EQ(shots.size(), 5u) << "the stack must not shoot on after a picture that could not be saved";
    ASSERT_EQ(entriesOf(stack), expectedNames(1, 4)) << "the four saved pictures, and no partial file";
    for (int i = 0; i < 4; ++i) {
        const std::string name = expectedNames(1 + i, 1)[0];
        EXPECT_TRUE(readFile(stack + "/" + name) == bytesOf(shots[size_t(i)].data)) << name;
    }
    // Nothing that was not saved left the card: the fifth frame is still there, the only
    // JPEG file there.
    const std::vector<PtpIpResponder::Object> onCard = ofFormat(cam->objects(), kJpeg);
    ASSERT_EQ(onCard.size(), 1u);
    EXPECT_EQ(onCard[0].handle, shots[4].handle);
    EXPECT_TRUE(onCard[0].data == shots[4].data);
    for (uint32_t handle : cam->deleted())
        EXPECT_NE(handle, shots[4].handle);
}
