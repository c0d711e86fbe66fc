// A focus stack set up with the focus-bracketing controller on the real tick loop: the core
// runtime with its camera core, the user's entry for the PTP/IP test camera (a Nikon body on
// loopback) and, in turn, its lens (driven in live view), a Trinamic module and a WeMacro
// rail answering on pseudo-terminals and a StackShot behind the FTDI backend. The near and
// far points are set by hand drives, the interval on the controller, the main window shoots
// the stack, and at every exposure the lens or rail stands where the plan puts that frame.
#include "ccamera.h"
#include "cfocusdevice.h"
#include "controllers/remote/ccntfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "csession.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "steppers/ftdi/cftdi.h"

#include "support/cntcorefixture.h"
#include "support/nikonlvframes.h"
#include "support/ptpipresponder.h"
#include "steppers/stackshotemulator.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/wemacroptyresponder.h"

#include <gtest/gtest.h>

#include <mutex>

using F = CCntFocusBracketing;
using qrtest::Rail;

namespace {

enum class Drive { Lens, Trinamic, StackShot, WeMacro };

std::vector<uint8_t> shotBytes(uint32_t n)
{
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    for (size_t i = 0; i < 32 * 1024 + 13 * n; ++i)
        bytes.push_back(uint8_t(i * 131 + n * 7));
    return bytes;
}

Rail railOf(Drive drive)
{
    switch (drive) {
    case Drive::Trinamic: return Rail::TrinamicOnPty;
    case Drive::StackShot: return Rail::StackShotOverFtdi;
    case Drive::WeMacro: return Rail::WeMacroOnPty;
    case Drive::Lens: break;
    }
    return Rail::None;
}

class FocusBracketingOnTheBench : public ::testing::TestWithParam<Drive>
{
protected:
    void SetUp() override
    {
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        // Each exposure notes where the lens or the rail stands.
        camera.setCaptureImage([this](uint32_t n) {
            const double at = position();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_exposedAt.push_back(at);
            }
            return shotBytes(n);
        });
        camera.setLiveViewFrame([](uint32_t) {
            return qrtest::nikonNewFrame(qrtest::nikonWholeFrame(64, 48), 384, {0xFF, 0xD8, 0xFF, 0xD9});
        });
        ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
        ASSERT_TRUE(module.ok() && weMacro.ok());
        if (GetParam() == Drive::Trinamic)
            qrtest::enableTrinamicPort(module.path());
        else if (GetParam() == Drive::WeMacro)
            qrtest::enableWeMacroPort(weMacro.path());
        CFtdi::setBackendForTesting(&stackShot);
        runtime = std::make_unique<qrtest::CoreRuntime>(railOf(GetParam()));
        {
            CSettings ini(false);
            ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
            ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
            ini.setValue("Focusbracketing/DoFCalcAutoMode", ZQVariant(false));
            ini.setValue("Preferences/Canon/UseLvForShooting", ZQVariant(false));
            // The lens moves only in live view.
            ini.setValue("Preferences/General/StartLvOnStartup", ZQVariant(GetParam() == Drive::Lens));
        }
        root = runtime->createRootSet();
        ASSERT_TRUE(root);
        focus = root->focusBracketing();
        window = root->mainWindow();
        ASSERT_TRUE(focus && window);
        plugInRail();
        ASSERT_TRUE(runtime->connectCamera(camera));
        node = runtime->cameraNode;
        ASSERT_TRUE(tickUntil([&] {
            const std::shared_ptr<CFocusDevice> d = node->camera()->defaultFocusDevice(CFocusDevice::rlFocus);
            return root->deviceListInfo() == node && d && (GetParam() == Drive::Lens ? d->deviceType() == 0 : d == rail);
        }));
        device = node->camera()->defaultFocusDevice(CFocusDevice::rlFocus);
        // The step buttons are usable once the device can move (the lens: live view runs).
        ASSERT_TRUE(tickUntil([&] { return idle() && focus->controlState(F::ctSaveNear).enabled; }));
    }

    void TearDown() override
    {
        focus.reset();
        window.reset();
        root.reset();
        device.reset();
        rail.reset();
        node.reset();
        runtime.reset();
        camera.stop();
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
    }

    void plugInRail()
    {
        const qrtest::BenchCoreFactory& factory = *runtime->factory;
        CSerialPort::PortInfo port;
        port.description = CString("usb serial");
        switch (GetParam()) {
        case Drive::Lens: return;
        case Drive::Trinamic:
            ASSERT_TRUE(factory.trinamic);
            port.port = CString(module.path().c_str());
            factory.trinamic->deviceAdded(port);
            break;
        case Drive::WeMacro:
            ASSERT_TRUE(factory.wemacro);
            port.port = CString(weMacro.path().c_str());
            factory.wemacro->deviceAdded(port);
            break;
        case Drive::StackShot: {
            ASSERT_TRUE(factory.stackShot);
            bool taken = false;
            factory.stackShot->ftdiDeviceAdded(stackShot.newContext(), CString("StackShot"), taken);
            ASSERT_TRUE(taken);
            break;
        }
        }
        ASSERT_TRUE(tickUntil([&] { return (rail = railNode()) != nullptr; }));
    }

    std::shared_ptr<CDeviceListInfo> railEntry() const
    {
        const std::shared_ptr<CDeviceListInfo> top = runtime->factory->deviceList->deviceListInfo();
        std::lock_guard<CMutex> lock(top->mutexOfDevices());
        for (int i = 0; i < top->numOfInfo(); ++i)
            if (std::shared_ptr<CDeviceListInfo> n = top->infoByOrd(i); n && n->isFocusDevice())
                return n;
        return nullptr;
    }
    std::shared_ptr<CFocusDevice> railNode() const
    {
        const std::shared_ptr<CDeviceListInfo> entry = railEntry();
        return entry ? entry->focusDevice() : nullptr;
    }
    // The rail's controller fails the next move in its own way: the Trinamic module and the
    // StackShot refuse it, the WeMacro controller never reports its end. `fail` false makes
    // it answer as before.
    void railFails(bool fail)
    {
        switch (GetParam()) {
        case Drive::Lens: break;
        case Drive::Trinamic:
            module.setMode(fail ? qrtest::TmclModule::Mode::RefuseMoves : qrtest::TmclModule::Mode::Normal);
            break;
        case Drive::StackShot:
            stackShot.setMode(fail ? qrtest::StackShotEmulator::Mode::RefuseMove : qrtest::StackShotEmulator::Mode::Normal);
            break;
        case Drive::WeMacro:
            weMacro.setMode(fail ? qrtest::WeMacroPtyResponder::Mode::Silent : qrtest::WeMacroPtyResponder::Mode::Normal);
            break;
        }
    }
    bool movingControls(bool enabled) const
    {
        for (int id = F::ctHugeStepToCamera; id <= F::ctSaveFar; ++id)
            if (focus->controlState(id).enabled != enabled)
                return false;
        return true;
    }

    // Where the lens or the rail stands, in the device's own units.
    double position() const
    {
        switch (GetParam()) {
        case Drive::Lens: return double(camera.lensPosition());
        case Drive::Trinamic: return double(module.position());
        case Drive::StackShot: return stackShot.carriage();
        case Drive::WeMacro: return double(const_cast<qrtest::WeMacroPtyResponder&>(weMacro).place());
        }
        return 0;
    }
    std::vector<double> exposedAt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exposedAt;
    }

    bool tickUntil(const std::function<bool()>& done, int seconds = 120) { return runtime->tickUntil(done, seconds); }
    bool idle() const { return !node->runner()->isRunningProgram() && !device_busy(); }
    bool device_busy() const { return device && device->isBusy(); }
    // A hand drive through the controller, to its end.
    void drive(F::Direction direction, F::StepSize step)
    {
        focus->driveLens(direction, step);
        ASSERT_TRUE(tickUntil([&] { return idle(); }));
    }

    PtpIpResponder camera;
    qrtest::TmclPtyResponder module;
    qrtest::WeMacroPtyResponder weMacro;
    qrtest::StackShotEmulator stackShot;
    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<F> focus;
    std::shared_ptr<CCntMainWindow> window;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<CFocusDevice> rail;
    std::shared_ptr<CFocusDevice> device;

private:
    std::mutex m_mutex;
    std::vector<double> m_exposedAt;
};

} // namespace

TEST_P(FocusBracketingOnTheBench, HandDrivenPointsAndTheStackThatReachesThem)
{
    // The near point here; two big steps (25 each) towards infinity, the far point.
    focus->storeNearPoint(true);
    ASSERT_TRUE(tickUntil([&] { return focus->controlState(F::ctSaveNear).pushed; }));
    const double nearAt = position();
    drive(F::dirToInfinity, F::ssBig);
    drive(F::dirToInfinity, F::ssBig);
    focus->storeFarPoint(true);
    ASSERT_TRUE(tickUntil([&] { return focus->controlState(F::ctSaveFar).pushed; }));
    const double farAt = position();
    EXPECT_NE(farAt, nearAt);
    EXPECT_EQ(focus->distance(), 50);
    EXPECT_EQ(focus->distancePositionStr().toStdString(), "50 / 50");

    // Ten steps between shots: six shots from the near point to the far one.
    focus->setInterval(10);
    EXPECT_EQ(focus->numSteps(), 10);
    EXPECT_EQ(focus->numShots(), 6);
    ASSERT_TRUE(tickUntil([&] { return window->controlState(CCntMainWindow::ctTakeStack).enabled; }));
    window->takeStack();
    ASSERT_TRUE(tickUntil([&] { return idle() && camera.captured().size() == 6 && focus->controlState(F::ctSaveNear).enabled; }));

    const std::vector<double> at = exposedAt();
    ASSERT_EQ(at.size(), 6u);
    for (size_t k = 0; k < at.size(); ++k)
        EXPECT_NEAR(at[k], nearAt + double(k) * (farAt - nearAt) / 5.0, 1e-6) << "frame " << k;
    EXPECT_NEAR(position(), farAt, 1e-6) << "the stack ends at the far point";
    EXPECT_EQ(focus->distancePositionStr().toStdString(), "50 / 50");
    EXPECT_FALSE(node->session()->state(CSession::stShooting));

    // Back to the near point by the go-to button.
    focus->moveToNearPoint();
    ASSERT_TRUE(tickUntil([&] { return idle() && position() == nearAt; }));
    ASSERT_TRUE(tickUntil([&] { return focus->distancePositionStr() == CString("0 / 50"); }));
}

// A rail whose move failed stays attached out of service: its moving controls are off and
// the controller names the failure. Its controller answering again and the rail picked
// again in the device list, it serves: the controls come back and a step moves it.
TEST_P(FocusBracketingOnTheBench, ARailThatFailedServesAgainWhenPickedAgain)
{
    if (GetParam() == Drive::Lens)
        GTEST_SKIP() << "the camera's lens is no rail";
    railFails(true);
    focus->driveLens(F::dirToInfinity, F::ssSmall);
    ASSERT_TRUE(tickUntil([&] { return rail->lastError() != ZQ_OK && idle() && movingControls(false); }));
    EXPECT_FALSE(focus->focusDeviceFailureKey().isEmpty());

    railFails(false);
    const unsigned int id = railEntry()->infoId();
    runtime->factory->deviceList->toggleConnectedState(id);
    ASSERT_TRUE(tickUntil([&] { return node->camera()->defaultFocusDevice(CFocusDevice::rlFocus) != rail; }));
    runtime->factory->deviceList->toggleConnectedState(id);
    ASSERT_TRUE(tickUntil([&] {
        return node->camera()->defaultFocusDevice(CFocusDevice::rlFocus) == rail && idle() && movingControls(true);
    })) << "the rail picked again stays out of service, error " << rail->lastError();
    EXPECT_EQ(rail->lastError(), ZQ_OK);
    EXPECT_TRUE(focus->focusDeviceFailureKey().isEmpty());
    const double before = position();
    drive(F::dirToInfinity, F::ssSmall);
    EXPECT_NE(position(), before) << "the rail picked again does not move";
    EXPECT_EQ(rail->lastError(), ZQ_OK);
}

INSTANTIATE_TEST_SUITE_P(Drives, FocusBracketingOnTheBench,
                         ::testing::Values(Drive::Lens, Drive::Trinamic, Drive::StackShot, Drive::WeMacro),
                         [](const ::testing::TestParamInfo<Drive>& info) {
                             switch (info.param) {
                             case Drive::Lens: return std::string("NikonLens");
                             case Drive::Trinamic: return std::string("TrinamicOnPty");
                             case Drive::StackShot: return std::string("StackShotOverFtdi");
                             case Drive::WeMacro: return std::string("WeMacroOnPty");
                             }
                             return std::string();
                         });
