// The Kolvane controller: its switch kept in the settings and handed to the rail registry
// when the core starts, so that after a restart the first Nikon camera that connects gets
// the tube; the stack's program, which drives the lens through the tube before the burst,
// and the burst that the camera cannot hold.
#include "controllers/remote/ccntklvfocusbracketing.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "ccamera.h"
#include "ccamskeleton.h"
#include "cfocusdevice.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "klv/cfocusdeviceklv.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"
#include "program/cprogramrunner.h"
#include "steppers/csteppers.h"

#include "core/cmessageshower.h"
#include "program/ccameraprogram.h"

#include "devicelist/devicelisttestcamera.h"
#include "support/camcorefakes.h"
#include "support/camerabench.h"
#include "support/corerun.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using qrtest::CoreRun;

namespace {

std::shared_ptr<CSteppers> registry()
{
    return std::dynamic_pointer_cast<CSteppers>(getSteppers());
}

// The user's entry for the Nikon test camera on Wi-Fi, selected: its node once the camera
// is current with its session started, else null.
std::shared_ptr<CDeviceListInfo> connectNikon(CoreRun& run, const PtpIpResponder& camera)
{
    const std::shared_ptr<CDeviceList> list = run.factory->deviceList;
    if (!list || run.factory->serverList->nikonProfilesList()->addGuid(CByteArray("QuorvanBench0001", 16)) != 0)
        return nullptr;
    CServerListInfo entry;
    entry.setName(CString("Nikon on the bench"));
    entry.setAddress(CString(qrtest::kCameraAddress));
    entry.setPort(camera.port());
    entry.setType(stNikonWifi);
    if (run.factory->serverList->addServer(entry) != ZQ_OK)
        return nullptr;
    const std::shared_ptr<CDeviceListInfo> node = list->deviceListInfo()->infoByServerId(entry.id());
    if (!node)
        return nullptr;
    list->toggleConnectedState(node->infoId());
    const bool up = run.tickUntil([&] {
        const std::shared_ptr<CCamera> current = list->currentCamera();
        return current && current->isSessionStarted();
    });
    return up ? node : nullptr;
}

bool sawRequest(const PtpIpResponder& camera, uint16_t code)
{
    const std::vector<PtpIpResponder::Request> requests = camera.requests();
    return std::any_of(requests.begin(), requests.end(), [code](const PtpIpResponder::Request& r) { return r.code == code; });
}

constexpr uint16_t kNikonMfDrive = 0x9204;

// The message dialogs asked for meanwhile.
struct Dialogs
{
    Dialogs()
    {
        slot = CMessageShower::instance().signalShowDialog.connect(
            [this](const CMessageShower::Dialog& dialog) { shown.push_back(dialog); });
    }
    std::vector<CMessageShower::Dialog> shown;
    CSlot slot;
};

// A plan of `shots` shots two steps apart, by hand, whose nearest point lies five steps
// towards infinity from where the focus is.
void setPlan(CStackInfo& plan, int shots, const std::shared_ptr<CFocusDevice>& device)
{
    plan.setAutoDistanceMode(false);
    plan.setDirection(CFocusDevice::dirToInfinity);
    plan.clearPointInfo();
    plan.storeNearestPoint();
    plan.focusDriven(device, CFocusDevice::dirToInfinity, 5);
    // Set last: storing a point works the count out afresh.
    plan.setNumSteps(2, false);
    plan.setNumShots(shots, false);
}

} // namespace

// The user switches the tube on and ends the program; at the next start no view has asked
// anything yet, and the rail registry already has the switch, so the Nikon test camera gets
// the tube when it connects and the controller's stack goes through it.
TEST(KolvaneController, SwitchOnAfterARestartReachesTheTubeOnTheFirstStack)
{
    PrivateSettings settings;
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(settings.home().makeFolder("Pictures"))));
    {
        CoreRun run;
        const std::shared_ptr<CCntKlvFocusBracketing> klv = run.createRootSet()->klv();
        ASSERT_TRUE(klv);
        EXPECT_TRUE(klv->controlState(0).enabled);
        EXPECT_FALSE(klv->controlState(0).pushed);
        EXPECT_FALSE(registry()->focusBracketingTubeEnabled());
        klv->setKlvBracketingEnabled(true);
        EXPECT_TRUE(klv->controlState(0).pushed);
        EXPECT_TRUE(registry()->focusBracketingTubeEnabled());
        EXPECT_TRUE(CSettings(false).value(CCntKlvFocusBracketing::kEnabledKey, ZQVariant(false)).toBool());
        run.core->removeAllControllers();
    }

    // The next run: no view has asked anything yet, and the registry has the switch.
    CoreRun run;
    EXPECT_FALSE(registry()->focusBracketingTubeEnabled()) << "a new registry starts with the tube off";
    const std::shared_ptr<CControllersRemote> set = run.createRootSet();
    const std::shared_ptr<CCntKlvFocusBracketing> klv = set->klv();
    ASSERT_TRUE(klv);
    EXPECT_TRUE(registry()->focusBracketingTubeEnabled());
    EXPECT_TRUE(klv->controlState(0).pushed);
    EXPECT_FALSE(klv->klvBracketingActive()) << "no camera yet";

    // A view re-reads control 0 at once when asked.
    int announced = 0;
    CSlot slot = klv->signalControlStateChanged().connect([&] { ++announced; });
    klv->updateUi();
    EXPECT_EQ(announced, 1);

    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    const std::shared_ptr<CDeviceListInfo> node = connectNikon(run, camera);
    ASSERT_TRUE(node) << "the Nikon test camera did not connect";
    ASSERT_TRUE(run.tickUntil([&] { return klv->klvBracketingActive(); }));
    const std::shared_ptr<CFocusDevice> tube = node->camera()->defaultFocusDevice(CFocusDevice::rlFocus);
    ASSERT_TRUE(tube);
    EXPECT_EQ(tube->deviceType(), CFocusDeviceKlv::kDeviceType);

    // The test camera reports no room for a burst: the stack is refused with both numbers,
    // and nothing is shot.
    Dialogs dialogs;
    const std::shared_ptr<CStackInfo> plan = node->stackInfo();
    setPlan(*plan, 3, tube);
    ASSERT_EQ(plan->numShots(), 3);
    ASSERT_EQ(plan->numStepsToNearest(), 5);
    klv->shootStack();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, CString("Too many shots requested"));
    EXPECT_EQ(dialogs.shown[0].text,
              CString("3 shots is requested but the camera can only take 0 with the current settings."));
    // The main window may keep live view running; what matters is that no stack started.
    EXPECT_NE(node->runner()->runningProgramRole(), CCameraProgram::prBurstStack);
    EXPECT_NE(node->runner()->runningProgramRole(), CCameraProgram::prFocusStack);
    EXPECT_FALSE(sawRequest(camera, kNikonMfDrive));
    set->deinit();
    run.core->removeAllControllers();
}

namespace {

// A Nikon body whose buffer holds a burst of 20, with its own lens drive.
class BurstNikon : public qrtest::SessionCamera
{
public:
    bool isNikon() const override { return true; }
    bool hasBurstLimits() const override { return true; }
    uint32_t maxNumShotsRAM() override { return 20; }
};

} // namespace

// With the switch on from the start, a Nikon camera that connects gets the tube; the stack's
// program brings the lens to the start of the stack through the tube, then takes the burst.
// A plan longer than the buffer is refused with both numbers.
TEST(KolvaneController, StackProgramDrivesTheLensThroughTheTubeAndRefusesAnOverlongBurst)
{
    PrivateSettings settings;
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(settings.home().makeFolder("Pictures"))));
    CSettings(false).setValue(CCntKlvFocusBracketing::kEnabledKey, ZQVariant(true));
    CoreRun run;
    const std::shared_ptr<CControllersRemote> set = run.createRootSet();
    const std::shared_ptr<CCntKlvFocusBracketing> klv = set->klv();
    ASSERT_TRUE(klv);

    auto camera = std::make_shared<BurstNikon>();
    auto lens = std::make_shared<qrtest::TestFocusDevice>(0, "lens");
    lens->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(lens);
    const std::shared_ptr<CDeviceListInfo> node = run.factory->deviceList->addCameraNode(camera, nullptr);
    ASSERT_TRUE(node);
    ASSERT_TRUE(run.tickUntil([&] { return klv->klvBracketingActive(); }));
    const std::shared_ptr<CFocusDevice> tube = camera->defaultFocusDevice(CFocusDevice::rlFocus);
    ASSERT_EQ(tube->deviceType(), CFocusDeviceKlv::kDeviceType);

    Dialogs dialogs;
    const std::shared_ptr<CStackInfo> plan = node->stackInfo();
    setPlan(*plan, 30, tube);
    ASSERT_EQ(plan->numShots(), 30);
    klv->shootStack();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              CString("30 shots is requested but the camera can only take 20 with the current settings."));
    EXPECT_FALSE(node->runner()->isRunningProgram());
    EXPECT_EQ(lens->drives, 0);

    // Three shots, the nearest point five steps towards infinity: the lens is driven five
    // steps towards the camera first, through the tube, by the burst-stack program. The main
    // window's stack command hands a stack to the tube's controller while the tube is active.
    plan->setNumShots(3, false);
    ASSERT_TRUE(set->mainWindow());
    set->mainWindow()->takeStack();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ASSERT_TRUE(run.tickUntil([&] { return lens->drives > 0; }, 30));
    EXPECT_EQ(lens->lastDirection, CFocusDevice::dirToCamera);
    EXPECT_EQ(lens->lastSteps, 5);
    EXPECT_EQ(node->runner()->runningProgramRole(), CCameraProgram::prBurstStack);
    node->runner()->terminateProgram();
    EXPECT_TRUE(run.tickUntil([&] { return !node->runner()->isRunningProgram(); }));
    camera->open = false;
    set->deinit();
    run.core->removeAllControllers();
}
