// The device list and its nodes: the child list and its ids, the selection of one camera and
// one focus device with the current camera, and the step that follows a started session
// while other threads change the tree.
#include "ccameravirtual.h"
#include "core/zqerrors.h"
#include "csession.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/devicelisttestcamera.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qrtest;

namespace {

constexpr unsigned int kNone = 0xFFFFFFFFu;

std::shared_ptr<CDeviceListInfo> node(const std::string& name = {})
{
    auto info = std::make_shared<CDeviceListInfo>();
    info->init();
    info->setName(CString(name.c_str()));
    return info;
}

struct ListFixture
{
    ListFixture()
    {
        EXPECT_EQ(list->beginWorkWithoutTransports(), ZQ_OK);
        slots.push_back(list->signal_currentCameraChanged().connect([this](unsigned int id) {
            currents.push_back(id);
        }));
        slots.push_back(list->signal_addedSelectedDevice().connect([this](unsigned int id) {
            events.push_back("+" + nameOf(id));
        }));
        slots.push_back(list->signal_removedSelectedDevice().connect([this](unsigned int id) {
            events.push_back("-" + nameOf(id));
        }));
    }
    ~ListFixture()
    {
        for (auto& [name, info] : nodes) {
            if (auto session = info->session(); session && session->camera())
                if (auto cam = std::dynamic_pointer_cast<SessionCamera>(session->camera()))
                    cam->open = false;
        }
        if (auto root = list->deviceListInfo())
            root->removeAllInfos();
    }

    std::string nameOf(unsigned int id) const
    {
        for (const auto& [name, info] : nodes) {
            if (info->infoId() == id)
                return name;
        }
        return "?";
    }
    unsigned int idOf(const std::string& name) { return nodes.at(name)->infoId(); }

    void addCamera(const std::string& name)
    {
        auto camera = std::make_shared<SessionCamera>();
        cameras[name] = camera;
        nodes[name] = list->addCameraNode(camera, nullptr);
    }
    void addRail(const std::string& name)
    {
        auto rail = std::make_shared<TestFocusDevice>(1, name);
        rails[name] = rail;
        list->focusDeviceAdded(rail);
        auto root = list->deviceListInfo();
        nodes[name] = root->infoByOrd(root->numOfInfo() - 1);
    }
    std::string selection()
    {
        std::string out;
        for (const auto& [name, info] : nodes) {
            if (list->isSelectedInfo(info->infoId()))
                out += (out.empty() ? "" : ",") + name;
        }
        return out;
    }
    std::string current()
    {
        if (currents.empty())
            return "";
        return currents.back() == kNone ? "none" : nameOf(currents.back());
    }

    std::shared_ptr<CDeviceList> list = std::make_shared<CDeviceList>();
    std::map<std::string, std::shared_ptr<CDeviceListInfo>> nodes;
    std::map<std::string, std::shared_ptr<SessionCamera>> cameras;
    std::map<std::string, std::shared_ptr<TestFocusDevice>> rails;
    std::vector<unsigned int> currents;
    std::vector<std::string> events;
    std::vector<CSlot> slots;
};

} // namespace

TEST(DeviceNode, FreshNodeAndChildListBounds)
{
    CDeviceListInfo fresh;
    EXPECT_EQ(fresh.type(), dtNone);
    EXPECT_EQ(fresh.infoId(), kNone);
    EXPECT_EQ(fresh.serverId(), kNone);
    EXPECT_TRUE(fresh.name().isEmpty());
    EXPECT_TRUE(fresh.runner());
    EXPECT_TRUE(fresh.creator());
    EXPECT_FALSE(fresh.session());
    EXPECT_EQ(fresh.objectType(), 1u);

    auto root = node();
    root->addInfo(nullptr);
    EXPECT_EQ(root->numOfInfo(), 0);
    root->addInfo(node("a"));
    EXPECT_EQ(root->removeInfoByOrd(-1), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(root->removeInfoByOrd(root->numOfInfo()), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(root->numOfInfo(), 1);
    EXPECT_FALSE(root->infoByServerId(kNone));
}

TEST(DeviceNode, LookupsReachGrandchildrenAndCamerasAtAnyDepth)
{
    ListFixture f;
    auto root = f.list->deviceListInfo();
    auto child = node("child"), grand = node("grand"), great = node("great");
    root->addInfo(child);
    child->addInfo(grand);
    grand->addInfo(great);
    EXPECT_EQ(root->findInfoByInfoId(grand->infoId(), true), grand);
    EXPECT_FALSE(root->findInfoByInfoId(great->infoId(), true));
    EXPECT_FALSE(root->findInfoByInfoId(grand->infoId(), false));
    EXPECT_FALSE(f.list->deviceListInfoById(grand->infoId()));
    EXPECT_EQ(f.list->deviceListInfoById(child->infoId()), child);

    auto camera = std::make_shared<SessionCamera>();
    great->setCamera(camera);
    EXPECT_TRUE(root->existCameraInList(camera));
    EXPECT_TRUE(f.list->existCameraInList(camera));
    EXPECT_TRUE(root->existCameraInList(nullptr)) << "the root holds no camera";
    EXPECT_FALSE(root->existCameraInList(std::make_shared<SessionCamera>()));
}

TEST(DeviceNode, CameraReplacementTellsTheParent)
{
    struct Case
    {
        DeviceType type;
        std::vector<std::string> expected;
    };
    for (const Case& c : { Case { dtCamera, { "disconnected", "connected" } }, Case { dtFocusDevice, { "connected" } } }) {
        SCOPED_TRACE(int(c.type));
        auto root = node();
        auto child = node("c");
        child->setIntoType(c.type);
        root->addInfo(child);
        child->setCamera(std::make_shared<SessionCamera>());
        std::vector<std::string> heard;
        CSlot a = root->signal_deviceConnected().connect([&](unsigned int) { heard.push_back("connected"); });
        CSlot b = root->signal_deviceDisconnected().connect([&](unsigned int) { heard.push_back("disconnected"); });
        auto second = std::make_shared<SessionCamera>();
        child->setCamera(second);
        EXPECT_EQ(heard, c.expected);
        EXPECT_EQ(child->session()->camera(), second);
        EXPECT_EQ(second->deviceListInfo(), child);
    }
}

TEST(DeviceNode, NameChangeSignalsOnlyUnderAParent)
{
    auto orphan = node();
    int heard = 0;
    CSlot s = orphan->signal_infoChanged().connect([&](unsigned int, unsigned int) { ++heard; });
    orphan->setName(CString("x"));
    EXPECT_EQ(heard, 0);
    auto root = node();
    root->addInfo(orphan);
    orphan->setName(CString("y"));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(orphan->name().toStdString(), "y");
}

TEST(DeviceList, IdsAreReusedSmallestFirst)
{
    ListFixture f;
    auto root = f.list->deviceListInfo();
    std::vector<std::shared_ptr<CDeviceListInfo>> n;
    for (int i = 0; i < 3; ++i) {
        n.push_back(node());
        root->addInfo(n.back());
        EXPECT_EQ(n.back()->infoId(), unsigned(i));
    }
    root->removeInfoById(1);
    auto again = node(), next = node();
    root->addInfo(again);
    root->addInfo(next);
    EXPECT_EQ(again->infoId(), 1u);
    EXPECT_EQ(next->infoId(), 3u);
    EXPECT_EQ(f.list->allocId(), 4u);
    f.list->freeId(2);
    f.list->freeId(2);
    EXPECT_EQ(f.list->allocId(), 2u);
    EXPECT_EQ(f.list->allocId(), 5u);
}

TEST(DeviceList, RemovingANodeWithARunningSessionWaits)
{
    ListFixture f;
    f.addCamera("cam");
    ASSERT_TRUE(f.cameras["cam"]->open);
    auto root = f.list->deviceListInfo();
    EXPECT_EQ(root->removeInfoByOrd(0), ZQ_ERR_WOULD_BLOCK);
    EXPECT_EQ(root->numOfInfo(), 1);
    EXPECT_EQ(f.list->endWork(), ZQ_ERR_WOULD_BLOCK);
    f.cameras["cam"]->open = false;
    EXPECT_EQ(root->removeInfoByOrd(0), ZQ_OK);
    EXPECT_EQ(f.list->endWork(), ZQ_OK);
    EXPECT_TRUE(f.list->isFinished());
}

TEST(DeviceList, SelectionRules)
{
    // Each step: an action on a named device ("camera X" arrives, "rail X" arrives, "toggle X"),
    // then the selection (by name, in name order) and the last current device announced.
    struct Step
    {
        const char* action;
        const char* selection;
        const char* current;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        { "first camera is selected and current; a second one is not",
          { { "camera c1", "c1", "c1" }, { "camera c2", "c1", "c1" } } },
        { "selecting a second camera replaces the first",
          { { "camera c1", "c1", "c1" }, { "camera c2", "c1", "c1" }, { "toggle c2", "c2", "c2" } } },
        { "a rail with no camera stands on the virtual camera",
          { { "rail r1", "", "" }, { "toggle r1", "r1", "r1" } } },
        { "a rail that arrives while a camera is in use joins it; a second rail does not",
          { { "camera c1", "c1", "c1" }, { "rail r1", "c1,r1", "c1" }, { "rail r2", "c1,r1", "c1" } } },
        { "deselecting the only camera moves the rail to the virtual camera",
          { { "camera c1", "c1", "c1" }, { "rail r1", "c1,r1", "c1" }, { "toggle c1", "r1", "r1" } } },
        { "deselecting the last device leaves no current camera",
          { { "camera c1", "c1", "c1" }, { "toggle c1", "", "none" } } },
        { "a camera that starts its session picks the first rail the user did not drop",
          { { "rail r1", "", "" }, { "rail r2", "", "" }, { "toggle r1", "r1", "r1" }, { "toggle r1", "", "none" },
            { "camera c1", "c1,r2", "c1" } } },
        { "a camera selected while a rail stands on the virtual camera takes the rail",
          { { "rail r1", "", "" }, { "toggle r1", "r1", "r1" }, { "camera c1", "r1", "r1" }, { "toggle c1", "c1,r1", "c1" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.action);
            const std::string action = s.action;
            const std::string name = action.substr(action.find(' ') + 1);
            if (action.rfind("camera", 0) == 0)
                f.addCamera(name);
            else if (action.rfind("rail", 0) == 0)
                f.addRail(name);
            else
                f.list->toggleConnectedState(f.idOf(name));
            EXPECT_EQ(f.selection(), s.selection);
            EXPECT_EQ(f.current(), s.current);
        }
    }
}

TEST(DeviceList, RailMovesBetweenTheVirtualAndTheRealCamera)
{
    ListFixture f;
    f.addRail("r1");
    f.list->toggleConnectedState(f.idOf("r1"));
    auto virtualCamera = f.list->virtualCamera();
    EXPECT_EQ(f.nodes["r1"]->camera(), virtualCamera);
    EXPECT_EQ(f.list->currentCamera(), virtualCamera);
    f.addCamera("c1");
    f.list->toggleConnectedState(f.idOf("c1"));
    EXPECT_FALSE(f.nodes["r1"]->camera());
    EXPECT_EQ(f.list->currentCamera(), f.cameras["c1"]);
    const auto& onCamera = f.cameras["c1"]->focusDevices(f.rails["r1"]->role());
    EXPECT_NE(std::find(onCamera.begin(), onCamera.end(), f.rails["r1"]), onCamera.end());
    // The rail left the selection for a moment and came back.
    EXPECT_EQ(f.events, (std::vector<std::string> { "+r1", "-r1", "+r1", "+c1" }));
}

// Picking a rail again in the list brings back one that failed (refused, stopped answering,
// its link lost), as its close and init would; a rail in service is picked as it is.
TEST(DeviceList, PickingAFailedRailAgainStartsItAgain)
{
    for (const int error : {ZQ_OK, ZQ_ERR_FAILED, ZQ_ERR_TIMEOUT, ZQ_ERR_NOT_CONNECTED}) {
        SCOPED_TRACE(error);
        ListFixture f;
        f.addCamera("c1");
        f.addRail("r1");
        const auto& rail = f.rails["r1"];
        ASSERT_EQ(f.selection(), "c1,r1");
        rail->error = error;
        const int initsBefore = rail->inits;
        f.list->toggleConnectedState(f.idOf("r1"));
        f.list->toggleConnectedState(f.idOf("r1"));
        EXPECT_EQ(f.selection(), "c1,r1");
        EXPECT_EQ(rail->inits - initsBefore, error == ZQ_OK ? 0 : 1);
        EXPECT_EQ(rail->lastError(), ZQ_OK);
    }
}

TEST(DeviceList, RemovedRailIsDeselectedAndDropped)
{
    ListFixture f;
    f.addCamera("c1");
    f.addRail("r1");
    ASSERT_EQ(f.selection(), "c1,r1");
    f.list->focusDeviceRemoved(f.rails["r1"]);
    EXPECT_EQ(f.selection(), "c1");
    EXPECT_EQ(f.list->deviceListInfo()->numOfInfo(), 1);
    f.list->focusDeviceRemoved(std::make_shared<TestFocusDevice>(1));
    EXPECT_EQ(f.list->deviceListInfo()->numOfInfo(), 1);
}

// A rail that went away (unplugged) while the camera used it leaves the camera without a
// focus device rather than with its lens, and the camera names the rail it lost; a rail the
// user let go hands over to the lens. Either way a rail plugged in again takes its place.
TEST(DeviceList, AnUnpluggedRailLeavesTheLensUnusedUntilTheRailIsBack)
{
    const struct
    {
        const char* road;
        bool unplugged;
    } cases[] = {{"unplugged", true}, {"let go by the user", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        ListFixture f;
        f.addCamera("c1");
        const auto camera = f.cameras["c1"];
        const auto lens = std::make_shared<TestFocusDevice>(0, "lens");
        lens->setRole(CFocusDevice::rlFocus);
        camera->addFocusDevice(lens);
        const auto plug = [&](const std::shared_ptr<TestFocusDevice>& rail) {
            rail->setRole(CFocusDevice::rlFocus);
            f.rails["r1"] = rail;
            f.list->focusDeviceAdded(rail);
            const auto root = f.list->deviceListInfo();
            f.nodes["r1"] = root->infoByOrd(root->numOfInfo() - 1);
        };
        const auto rail = std::make_shared<TestFocusDevice>(1, "r1");
        plug(rail);
        ASSERT_EQ(f.selection(), "c1,r1");
        ASSERT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), rail);

        if (c.unplugged)
            f.list->focusDeviceRemoved(rail);
        else
            f.list->toggleConnectedState(f.idOf("r1"));
        EXPECT_EQ(f.selection(), "c1");
        EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), c.unplugged ? nullptr : lens);
        EXPECT_EQ(camera->lostFocusDeviceName(CFocusDevice::rlFocus).toStdString(), c.unplugged ? "r1" : "");
        EXPECT_EQ(lens->drives, 0);

        if (!c.unplugged)
            f.list->focusDeviceRemoved(rail);
        const auto back = std::make_shared<TestFocusDevice>(1, "r1");
        plug(back);
        EXPECT_EQ(f.selection(), "c1,r1");
        EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), back);
        EXPECT_TRUE(camera->lostFocusDeviceName(CFocusDevice::rlFocus).isEmpty());
    }
}

// A node can leave the tree without the list being told of its device (a server's node
// goes with the rails mirrored under it). It leaves the selection too: ids are reused, and
// the next node with its id is not taken for the selected one.
TEST(DeviceList, ANodeRemovedFromTheTreeLeavesTheSelection)
{
    ListFixture f;
    f.addCamera("c1");
    f.addRail("r1");
    ASSERT_EQ(f.selection(), "c1,r1");
    const unsigned int id = f.idOf("r1");
    const auto root = f.list->deviceListInfo();
    ASSERT_EQ(root->removeInfoByOrd(1), ZQ_OK);
    EXPECT_EQ(f.list->selectedFocusDevice(), kNone);
    auto later = node("later");
    root->addInfo(later);
    ASSERT_EQ(later->infoId(), id);
    EXPECT_FALSE(f.list->isSelectedInfo(id));
    EXPECT_EQ(f.selection(), "c1");
}

namespace {

// A camera whose session opens only when another thread reports it.
class LateCamera : public SessionCamera
{
public:
    int startSession() override
    {
        {
            std::lock_guard lock(mutex);
            ++requests;
        }
        cv.notify_all();
        return 0;
    }
    void reportOpen()
    {
        open = true;
        signalSessionStarted().invoke(std::static_pointer_cast<CCamera>(shared_from_this()));
    }
    std::mutex mutex;
    std::condition_variable cv;
    int requests = 0;
};

} // namespace

TEST(DeviceListRace, SessionStartedStepWhileRailsComeAndGo)
{
    auto list = std::make_shared<CDeviceList>();
    ASSERT_EQ(list->beginWorkWithoutTransports(), ZQ_OK);
    auto camera = std::make_shared<LateCamera>();
    auto cameraNode = list->addCameraNode(camera, nullptr);
    ASSERT_TRUE(cameraNode);
    const unsigned int cameraId = cameraNode->infoId();
    constexpr int kRounds = 20;

    // The camera thread reports each session start the list asks for.
    std::atomic<bool> stop { false };
    std::thread cameraThread([&] {
        for (int seen = 0;;) {
            std::unique_lock lock(camera->mutex);
            if (!camera->cv.wait_for(lock, std::chrono::seconds(20), [&] { return camera->requests > seen || stop; })
                || stop)
                break;
            seen = camera->requests;
            lock.unlock();
            camera->reportOpen();
        }
    });
    // Meanwhile this thread adds and removes rails and toggles the camera.
    for (int i = 0; i < kRounds; ++i) {
        auto rail = std::make_shared<TestFocusDevice>(1, "rail");
        list->focusDeviceAdded(rail);
        list->selectedFocusDevice();
        list->currentCameraInfo();
        list->focusDeviceRemoved(rail);
        if (list->isSelectedInfo(cameraId)) {
            camera->open = false;
            list->toggleConnectedState(cameraId);
        }
        list->toggleConnectedState(cameraId);
    }
    {
        std::lock_guard lock(camera->mutex);
        stop = true;
    }
    camera->cv.notify_all();
    cameraThread.join();
    EXPECT_GE(camera->requests, 1);
    const unsigned int selected = list->selectedCameraId();
    EXPECT_TRUE(selected == cameraId || selected == kNone);
    camera->open = false;
    list->deviceListInfo()->removeAllInfos();
}
