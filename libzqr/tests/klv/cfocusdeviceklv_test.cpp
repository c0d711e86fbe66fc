// The Kolvane tube: a focus device that drives the camera's own lens drive and re-emits its
// signals; the device list makes it for a selected Nikon camera while the registry's tube
// switch is on and takes it away with the camera. Also the lock order of the device list
// and the rail registry while a camera is selected and a rail is plugged in at once.
#include "ccamskeleton.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/devicelisttestcamera.h"
#include "klv/cfocusdeviceklv.h"
#include "steppers/csteppers.h"
#include "support/camcorefakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qrtest;

namespace {

class NikonCamera : public SessionCamera
{
public:
    bool isNikon() const override { return true; }
};

// A camera-core root of fakes whose rail registry is the real one (without transports), and a
// device list that follows it.
class RegistryFactory : public FakeCamCoreFactory
{
public:
    std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton&) override
    {
        steppers = std::make_shared<CSteppers>(std::vector<CSteppers::TransportMaker> {});
        return steppers;
    }
    std::shared_ptr<CSteppers> steppers;
};

struct TubeRoot
{
    TubeRoot()
    {
        factory = std::make_shared<RegistryFactory>();
        root = CCamSkeleton::create(factory);
        EXPECT_EQ(root->beginWork(), ZQ_OK);
        EXPECT_EQ(list->beginWorkWithoutTransports(), ZQ_OK);
        list->camSkeletonInited(0);
    }
    ~TubeRoot()
    {
        for (const auto& camera : cameras)
            camera->open = false;
        if (const auto rootInfo = list->deviceListInfo())
            rootInfo->removeAllInfos();
        for (int i = 0; i < 100 && root->endWork() != ZQ_OK; ++i) {
        }
        root.reset();
        CCamSkeleton::destroy();
    }
    CSteppers& steppers() { return *factory->steppers; }

    std::shared_ptr<CDeviceListInfo> addCamera(std::shared_ptr<SessionCamera> camera)
    {
        cameras.push_back(camera);
        return list->addCameraNode(camera, nullptr);
    }
    // The tube devices the camera holds among its focus devices.
    static std::vector<std::shared_ptr<CFocusDevice>> tubesOf(const std::shared_ptr<CCamera>& camera)
    {
        std::vector<std::shared_ptr<CFocusDevice>> tubes;
        for (const auto& device : camera->focusDevices(CFocusDevice::rlFocus)) {
            if (device && device->deviceType() == CFocusDeviceKlv::kDeviceType)
                tubes.push_back(device);
        }
        return tubes;
    }
    // Names of the focus-device nodes in the tree.
    std::vector<std::string> focusNodes() const
    {
        std::vector<std::string> names;
        const auto rootInfo = list->deviceListInfo();
        for (int i = 0; rootInfo && i < rootInfo->numOfInfo(); ++i) {
            const auto node = rootInfo->infoByOrd(i);
            if (node && node->type() == dtFocusDevice)
                names.push_back(node->name().toStdString());
        }
        return names;
    }
    bool registryHolds(const std::shared_ptr<CFocusDevice>& device)
    {
        const auto& devices = steppers().focusDevices();
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    }

    std::shared_ptr<RegistryFactory> factory;
    std::shared_ptr<CCamSkeleton> root;
    std::shared_ptr<CDeviceList> list = std::make_shared<CDeviceList>();
    std::vector<std::shared_ptr<SessionCamera>> cameras;
};

std::shared_ptr<TestFocusDevice> lensDrive()
{
    auto lens = std::make_shared<TestFocusDevice>(0, "lens");
    lens->setRole(CFocusDevice::rlFocus);
    return lens;
}

} // namespace

TEST(KolvaneTube, MadeOnlyForANikonCameraSelectedWithTheSwitchOn)
{
    struct Case
    {
        const char* name;
        bool nikon;
        bool switchOn;
        size_t tubes;
    };
    const Case cases[] = {
        { "Nikon, switch on", true, true, 1 },
        { "Nikon, switch off", true, false, 0 },
        { "Canon, switch on", false, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TubeRoot r;
        r.steppers().setFocusBracketingTubeEnabled(c.switchOn);
        auto camera = c.nikon ? std::make_shared<NikonCamera>() : std::make_shared<SessionCamera>();
        auto lens = lensDrive();
        camera->addFocusDevice(lens);
        const auto node = r.addCamera(camera);
        ASSERT_TRUE(r.list->isSelectedInfo(node->infoId()));
        const auto tubes = TubeRoot::tubesOf(camera);
        ASSERT_EQ(tubes.size(), c.tubes);
        if (c.tubes == 0) {
            EXPECT_TRUE(r.focusNodes().empty());
            EXPECT_TRUE(r.steppers().focusDevices().empty());
            continue;
        }
        // The last of the camera's role-1 devices, in the registry and in the tree.
        EXPECT_EQ(camera->focusDevices(CFocusDevice::rlFocus).back(), tubes[0]);
        EXPECT_EQ(tubes[0]->camera(), camera);
        EXPECT_EQ(tubes[0]->name().toStdString(), "Kolvane");
        EXPECT_TRUE(r.registryHolds(tubes[0]));
        EXPECT_EQ(r.focusNodes(), std::vector<std::string> { "Kolvane" });
    }
}

TEST(KolvaneTube, LeavesWithItsCameraAndComesBackAsANewDevice)
{
    TubeRoot r;
    r.steppers().setFocusBracketingTubeEnabled(true);
    auto camera = std::make_shared<NikonCamera>();
    camera->addFocusDevice(lensDrive());
    const auto node = r.addCamera(camera);
    const auto first = TubeRoot::tubesOf(camera);
    ASSERT_EQ(first.size(), 1u);
    // A rail filed on the camera after the tube does not keep the tube there.
    auto rail = std::make_shared<TestFocusDevice>(1, "rail");
    rail->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(rail);

    r.list->toggleConnectedState(node->infoId());
    EXPECT_FALSE(r.list->isSelectedInfo(node->infoId()));
    EXPECT_TRUE(TubeRoot::tubesOf(camera).empty());
    EXPECT_FALSE(r.registryHolds(first[0]));
    EXPECT_TRUE(r.focusNodes().empty());

    r.list->toggleConnectedState(node->infoId());
    ASSERT_TRUE(r.list->isSelectedInfo(node->infoId()));
    const auto second = TubeRoot::tubesOf(camera);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(r.focusNodes(), std::vector<std::string> { "Kolvane" });
}

TEST(KolvaneTube, DrivesTheLensDriveAndRepeatsItsSignals)
{
    auto camera = std::make_shared<NikonCamera>();
    auto tube = std::make_shared<CFocusDeviceKlv>();
    EXPECT_EQ(tube->role(), CFocusDevice::rlFocus);
    camera->addFocusDevice(tube);

    // No lens drive yet: nothing moves, nothing is busy, and the next drive tries again.
    EXPECT_EQ(tube->driveLens(CFocusDevice::dirToInfinity, 5), 0);
    EXPECT_FALSE(tube->isBusy());
    auto lens = lensDrive();
    camera->addFocusDevice(lens);
    EXPECT_EQ(tube->lensDevice(), lens);

    std::vector<std::string> heard;
    CSlotHolder slots;
    slots += tube->signalDriveStarted().connect(
        [&](std::shared_ptr<CFocusDevice> d, int steps, CFocusDevice::Direction) {
            heard.push_back("started " + std::to_string(steps) + (d == lens ? " by lens" : ""));
        });
    slots += tube->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { heard.push_back("stopped"); });
    slots += tube->signalLensDriven().connect([&](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int steps) {
        heard.push_back("moved " + std::to_string(steps));
    });
    slots += tube->signalMovementProgress().connect(
        [&](std::shared_ptr<CFocusDevice>, int percent) { heard.push_back("progress " + std::to_string(percent)); });
    slots += tube->signalRoleChanged().connect([&](std::shared_ptr<CFocusDevice>) { heard.push_back("role"); });

    EXPECT_EQ(tube->driveLens(CFocusDevice::dirToCamera, 7), ZQ_OK);
    EXPECT_EQ(lens->drives, 1);
    EXPECT_EQ(lens->lastSteps, 7);
    EXPECT_EQ(lens->lastDirection, CFocusDevice::dirToCamera);

    lens->signalDriveStarted().invoke(lens, 3, CFocusDevice::dirToCamera);
    lens->signalMovementFinished().invoke(lens);
    lens->signalLensDriven().invoke(lens, CFocusDevice::dirToCamera, 3);
    lens->signalMovementProgress().invoke(lens, 50);
    lens->signalRoleChanged().invoke(lens);
    EXPECT_EQ(heard, (std::vector<std::string> { "started 3 by lens", "stopped", "moved 3", "progress 50", "role" }));

    // A second drive does not connect the signals twice.
    heard.clear();
    tube->driveLens(CFocusDevice::dirToInfinity, 1);
    lens->signalMovementFinished().invoke(lens);
    EXPECT_EQ(heard, std::vector<std::string> { "stopped" });
}

// Selecting a Nikon camera with the tube switch on holds the device list's lock while it adds
// the tube to the rail registry; a rail plugged in at the same time comes from the registry
// into the device list. Both go on together without waiting on each other.
TEST(KolvaneTubeRace, CameraSelectionWhileRailsArePluggedIn)
{
    TubeRoot r;
    r.steppers().setFocusBracketingTubeEnabled(true);
    auto camera = std::make_shared<NikonCamera>();
    camera->addFocusDevice(lensDrive());
    const unsigned int cameraId = r.addCamera(camera)->infoId();
    constexpr int kRounds = 200;

    std::latch started(2);
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    auto done = [&] {
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        cv.notify_all();
    };
    std::thread selecting([&] {
        started.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            if (r.list->isSelectedInfo(cameraId))
                camera->open = false;
            r.list->toggleConnectedState(cameraId);
        }
        done();
    });
    std::thread plugging([&] {
        started.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            auto rail = std::make_shared<TestFocusDevice>(1, "rail");
            r.steppers().deviceAdded(rail);
            r.steppers().deviceRemoved(rail);
        }
        done();
    });
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished == 2; })) {
            // The threads wait on each other's locks for good: nothing can end them.
            std::fprintf(stderr, "camera selection and rail plug-in deadlocked\n");
            std::abort();
        }
    }
    selecting.join();
    plugging.join();
    // Every rail left again; the tube is there exactly when the camera is selected.
    const bool selected = r.list->isSelectedInfo(cameraId);
    EXPECT_EQ(TubeRoot::tubesOf(camera).size(), selected ? 1u : 0u);
    EXPECT_EQ(r.focusNodes(), selected ? std::vector<std::string> { "Kolvane" } : std::vector<std::string> {});
}
