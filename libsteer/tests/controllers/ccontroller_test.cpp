// The controller base and the controller-set base without a camera core: control states,
// the combo-box protocol and queued notifications in the order they were queued, and device
// announcements that subscribe each controller once to the device's session and runner.
#include "controllers/ccontroller.h"
#include "controllers/common/ccntdevicelist.h"
#include "controllers/common/ccntserverlist.h"
#include "controllers/ccontrollersbase.h"
#include "csession.h"
#include "cshoot.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "core/csettings.h"
#include "utilities/ccorefiles.h"

#include "support/cntcorefixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

using qrtest::journal;
using qrtest::RecordingController;
using qrtest::RecordingPrivate;

namespace {

// A set of the base class alone, holding the recording controllers it is given.
class PlainSet : public CControllersBase
{
public:
    void attach(const std::shared_ptr<RecordingController>& controller)
    {
        m_attached.push_back(controller);
        controller->setControllers(std::static_pointer_cast<CControllersBase>(shared_from_this_nothrow()));
    }
    void onUpdate(float ms) override
    {
        CControllersBase::onUpdate(ms);
        for (const auto& controller : m_attached)
            updateController(controller, ms);
    }

private:
    std::vector<std::shared_ptr<RecordingController>> m_attached;
};

std::shared_ptr<CDeviceListInfo> cameraLessNode()
{
    auto node = std::make_shared<CDeviceListInfo>();
    node->init();
    return node;
}

class ControllerBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        journal().clear();
        // Stack folders go into the test's own folder.
        CSettings(false).setValue("Preferences/General/ParentFolder",
                                  ZQVariant(CString(settings.home().makeFolder("Pictures"))));
    }
    void TearDown() override { journal().clear(); }

    PrivateSettings settings;
};

enum Control { cbFirst = 1, cbSecond = 2 };

} // namespace

TEST_F(ControllerBase, AnUnsetControlStateHasItsDefaultsAndThenExists)
{
    RecordingController controller(1);
    ASSERT_EQ(controller.rec().m_controlState.count(7), 0u);
    const CController::ControlState& state = controller.controlState(7);
    EXPECT_EQ(state.currentItemId, -1);
    EXPECT_FALSE(state.value.isValid());
    EXPECT_TRUE(state.comboboxItems.empty());
    EXPECT_FALSE(state.pushed);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(controller.rec().m_controlState.count(7), 1u);
    EXPECT_TRUE(controller.comboboxItems(7).empty());
}

// Everything a controller emits waits in its queue until its tick, and arrives in the
// order it was queued: clear, one add per item, set current, then the state notice.
TEST_F(ControllerBase, QueuedNotificationsArriveOnTheTickInTheOrderQueued)
{
    RecordingController controller(1);
    RecordingPrivate& rec = controller.rec();
    CSignal<Control> clear;
    CSignal<Control, CString, int> add;
    CSignal<Control, int> current;
    std::vector<std::string> view;
    CSlotHolder slots;
    slots += clear.connect(std::function<void(Control)>([&](Control c) { view.push_back("clear " + std::to_string(c)); }));
    slots += add.connect(std::function<void(Control, CString, int)>([&](Control c, CString text, int id) {
        view.push_back("add " + std::to_string(c) + " " + text.toStdString() + " " + std::to_string(id));
    }));
    slots += current.connect(
        std::function<void(Control, int)>([&](Control c, int id) { view.push_back("current " + std::to_string(c) + " " + std::to_string(id)); }));
    slots += controller.signalControlStateChanged().connect(std::function<void()>([&] {
        // A view re-reads the states it shows when told.
        const CController::ControlState& state = controller.controlState(cbFirst);
        view.push_back("state " + std::to_string(state.currentItemId) + " " + std::to_string(state.comboboxItems.size()));
    }));
    slots += rec.notice.connect(std::function<void(std::string)>([&](std::string text) { view.push_back("notice " + text); }));

    rec.refillCombobox(cbFirst, {{10, CString("ten")}, {20, CString("twenty")}}, 20, clear, add, current);
    rec.queueNotice("a");
    rec.refillCombobox(cbSecond, {{5, CString("five")}}, 5, clear, add, current);
    rec.executionQueue().invokeQueued(rec.signalControlStateChanged());
    // The states are there at once; the views hear of them only on the tick.
    EXPECT_EQ(controller.comboboxItems(cbFirst),
              (std::vector<CController::ComboboxItem>{{10, CString("ten")}, {20, CString("twenty")}}));
    EXPECT_EQ(controller.controlState(cbFirst).currentItemId, 20);
    EXPECT_TRUE(view.empty());

    // A view that connects after the queueing hears nothing of it.
    std::vector<std::string> late;
    CSlot lateSlot = rec.notice.connect(std::function<void(std::string)>([&](std::string text) { late.push_back(text); }));

    rec.onUpdate(10.f);
    const std::vector<std::string> expected = {
        "clear 1", "add 1 ten 10", "add 1 twenty 20", "current 1 20", "notice a",
        "clear 2", "add 2 five 5", "current 2 5",   "state 20 2",
    };
    EXPECT_EQ(view, expected);
    EXPECT_TRUE(late.empty());
    rec.onUpdate(10.f);
    EXPECT_EQ(view.size(), expected.size());
}

// Two threads queue emissions, each taking its turn under one lock: the tick delivers them
// in the order they were queued.
TEST_F(ControllerBase, NoticesQueuedFromTwoThreadsArriveInQueueOrderStress)
{
    RecordingController controller(1);
    RecordingPrivate& rec = controller.rec();
    std::vector<int> seen;
    CSlot slot = rec.notice.connect(std::function<void(std::string)>([&](std::string text) { seen.push_back(std::stoi(text)); }));
    std::mutex turn;
    int next = 0;
    auto queueSome = [&] {
        for (int i = 0; i < 500; ++i) {
            std::lock_guard<std::mutex> lock(turn);
            rec.queueNotice(std::to_string(next++));
        }
    };
    std::thread a(queueSome);
    std::thread b(queueSome);
    a.join();
    b.join();
    rec.onUpdate(10.f);
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Announcing a device (again or anew) subscribes each controller once: every program and
// session notice reaches its hook exactly once, and none of an earlier device arrives.
TEST_F(ControllerBase, EachAnnouncementSubscribesOnceToTheCurrentDevice)
{
    auto set = std::make_shared<PlainSet>();
    set->init();
    auto controller = std::make_shared<RecordingController>(3);
    set->attach(controller);
    // A set without a current device calls no hook at attachment.
    EXPECT_TRUE(journal().empty());

    const std::shared_ptr<CDeviceListInfo> first = cameraLessNode();
    const std::shared_ptr<CDeviceListInfo> second = cameraLessNode();
    set->setDeviceListInfo(first);
    set->setDeviceListInfo(first);
    set->setDeviceListInfo(first);
    EXPECT_EQ(set->deviceListInfo(), first);
    journal().clear();
    first->runner()->signalProgramStarted.invoke();
    first->runner()->signalProgramFinished().invoke();
    first->session()->signalSessionStarted().invoke();
    EXPECT_EQ(journal(), (std::vector<std::string>{"3:programStarted", "3:programFinished", "3:sessionStarted"}));

    set->setDeviceListInfo(second);
    journal().clear();
    first->runner()->signalProgramStarted.invoke();
    first->session()->signalStopSessionStarted().invoke();
    EXPECT_TRUE(journal().empty());
    second->runner()->signalProgramTerminated.invoke();
    second->session()->signalStopSessionStarted().invoke();
    EXPECT_EQ(journal(), (std::vector<std::string>{"3:programTerminated", "3:sessionClosing"}));

    // No device: the controller treats it as a closing session, and hears nothing more.
    journal().clear();
    set->setDeviceListInfo(nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"3:noDevice", "3:sessionClosing"}));
    journal().clear();
    second->runner()->signalProgramStarted.invoke();
    EXPECT_TRUE(journal().empty());
}

TEST_F(ControllerBase, TheSetOwnsItsServicesUntilDeinitAndHostsTheSaver)
{
    auto set = std::make_shared<PlainSet>();
    EXPECT_TRUE(set->enableSelectDevice());
    EXPECT_FALSE(set->coreFiles());
    set->init();
    EXPECT_TRUE(set->coreFiles());
    EXPECT_TRUE(std::dynamic_pointer_cast<CCntDeviceList>(set->deviceList()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CCntServerList>(set->serverList()));
    EXPECT_FALSE(set->createNewScript(CString("anything")));
    // The stack-folder service and the saver's host see the same device.
    const std::shared_ptr<CDeviceListInfo> node = cameraLessNode();
    set->setDeviceListInfo(node);
    ASSERT_TRUE(set->currentStoreSignal());
    EXPECT_EQ(set->currentStoreSignal().get(), &node->shoot()->signal_storeImage());
    set->deinit();
    EXPECT_FALSE(set->coreFiles());
    EXPECT_FALSE(set->deviceList());
    EXPECT_FALSE(set->serverList());
    set->setDeviceListInfo(nullptr);
    EXPECT_FALSE(set->currentStoreSignal());
}
