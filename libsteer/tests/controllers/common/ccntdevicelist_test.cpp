// The device-list controller over the real camera core: the root level and its rows, the
// level of a connected remote server (another instance on 127.0.0.1 sharing its device tree
// with a password) while that instance's tree changes on the network read thread, passwords
// that are refused, and the way back when the shown server's node goes.
#include "controllers/common/ccntdevicelist.h"
#include "controllers/common/ccntserverlist.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"

#include "support/cntcorefixture.h"
#include "support/sharinginstance.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qrtest::CoreRuntime;
using qrtest::LocalServer;
using qrtest::SharingInstance;

namespace {

constexpr unsigned int kRoot = CCntDeviceList::kNoId;

// What a view of the controller shows: the rows it was told of, and every notice in order.
struct View
{
    explicit View(CCntDeviceList& list)
    {
        slots += list.signal_clearList().connect([this] {
            events.push_back("clear");
            rows.clear();
        });
        slots += list.signal_infoAdded().connect([this](unsigned int id) {
            events.push_back("added " + std::to_string(id));
            rows.push_back(id);
        });
        slots += list.signal_infoRemoved().connect([this](unsigned int id) {
            events.push_back("removed " + std::to_string(id));
            std::erase(rows, id);
        });
        slots += list.signalControlStateChanged().connect([this] { events.push_back("controls"); });
    }
    std::vector<std::string> events;
    std::vector<unsigned int> rows;
    CSlotHolder slots;
};

std::shared_ptr<CCntDeviceList> deviceListOf(const std::shared_ptr<CControllersRemote>& set)
{
    return set ? std::dynamic_pointer_cast<CCntDeviceList>(set->deviceList()) : nullptr;
}

std::shared_ptr<CCntServerList> serverListOf(const std::shared_ptr<CControllersRemote>& set)
{
    return set ? std::dynamic_pointer_cast<CCntServerList>(set->serverList()) : nullptr;
}

// The ids of the controller's current rows, by position.
std::vector<unsigned int> rowsOf(const CCntDeviceList& list)
{
    std::vector<unsigned int> ids;
    for (int ord = 0; ord < list.numInfos(); ++ord)
        ids.push_back(list.infoIdByOrd(ord));
    return ids;
}

// A Wi-Fi camera's entry; one camera per address.
CServerListInfo addWifiCamera(CServerList& servers, const char* name, unsigned short port, ServerType type, bool stored,
                              const char* address)
{
    CServerListInfo entry = qrtest::serverEntry(name, address, port, type, stored);
    EXPECT_EQ(servers.addServer(entry), ZQ_OK);
    return entry;
}

} // namespace

TEST(DeviceListController, AnnouncesTheRootLevelAndAnswersItsRowQueries)
{
    CoreRuntime runtime;
    CServerList& servers = *runtime.factory->serverList;
    const CServerListInfo nikon = addWifiCamera(servers, "Nikon on Wi-Fi", 15740, stNikonWifi, true, "127.0.0.2");
    const CServerListInfo canon = addWifiCamera(servers, "Canon on Wi-Fi", 15741, stCanonWft, false, "127.0.0.4");
    const std::shared_ptr<CControllersRemote> set = runtime.createRootSet();
    const std::shared_ptr<CCntDeviceList> list = deviceListOf(set);
    ASSERT_TRUE(list);
    const std::shared_ptr<CDeviceListInfo> root = runtime.factory->deviceList->deviceListInfo();
    ASSERT_EQ(root->numOfInfo(), 2);
    const unsigned int nikonRow = root->infoByServerId(nikon.id())->infoId();
    const unsigned int canonRow = root->infoByServerId(canon.id())->infoId();

    // The announcements init() queued reach no view that connects afterwards; a refill does.
    View view(*list);
    runtime.core->onUpdate();
    EXPECT_TRUE(view.events.empty());
    list->setCurrentList(kRoot);
    runtime.core->onUpdate();
    EXPECT_EQ(view.events, (std::vector<std::string>{"clear", "added " + std::to_string(nikonRow),
                                                     "added " + std::to_string(canonRow)}));
    EXPECT_EQ(rowsOf(*list), view.rows);

    struct Row
    {
        unsigned int id;
        int type;
        const char* name;
        unsigned int serverId;
        bool stored;
        bool nikon;
        bool camera; // a Wi-Fi camera's node counts as a camera
    };
    const Row table[] = {
        {nikonRow, CCntDeviceList::dkWifiCamera, "Nikon on Wi-Fi", nikon.id(), true, true, true},
        {canonRow, CCntDeviceList::dkWifiCamera, "Canon on Wi-Fi", canon.id(), false, false, true},
        {12345, CCntDeviceList::dkNone, "", CCntDeviceList::kNoId, false, false, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(list->deviceType(row.id), row.type);
        EXPECT_EQ(list->name(row.id), CString(row.name));
        EXPECT_EQ(list->serverId(row.id), row.serverId);
        EXPECT_EQ(list->infoStored(row.id), row.stored);
        EXPECT_EQ(list->isNikonCamera(row.id), row.nikon);
        EXPECT_FALSE(list->connected(row.id));
        EXPECT_FALSE(list->connecting(row.id));
        EXPECT_EQ(list->isCamera(row.id), row.camera);
        EXPECT_FALSE(list->isRemoteServer(row.id));
        EXPECT_FALSE(list->isSelected(row.id));
    }
    // The level's own node answers the self-or-child queries only.
    EXPECT_EQ(list->serverId(root->infoId()), CCntDeviceList::kNoId);

    // A row that is no connected remote server opens nothing.
    view.events.clear();
    list->showServerDevices(nikonRow);
    runtime.core->onUpdate();
    EXPECT_TRUE(view.events.empty());
    EXPECT_FALSE(list->controlState(0).enabled);

    // The list's own changes reach the view at the next tick.
    servers.removeServerById(canon.id());
    const CServerListInfo third = addWifiCamera(servers, "Third", 15742, stNikonWifi, true, "127.0.0.5");
    const unsigned int thirdRow = root->infoByServerId(third.id())->infoId();
    runtime.core->onUpdate();
    EXPECT_EQ(view.events, (std::vector<std::string>{"removed " + std::to_string(canonRow),
                                                     "added " + std::to_string(thirdRow)}));
    EXPECT_EQ(rowsOf(*list), view.rows);

    // A click on a row that names nothing is logged and passed on to the device list.
    CapturedLog log;
    list->toggleConnectedState(424242);
    EXPECT_TRUE(log.contains("CCntDeviceListPrivate::toggleConnectedState 424242"));
    EXPECT_TRUE(log.contains("DeviceInfo not found"));

    // Without a level every query answers its default.
    list->resetCurrentList();
    EXPECT_EQ(list->numInfos(), 0);
    EXPECT_EQ(list->infoIdByOrd(0), CCntDeviceList::kNoId);
    EXPECT_EQ(list->name(nikonRow), CString());
    std::lock_guard<CMutex> noLevel(list->deviceListMutex());
}

namespace {

// Ends the process with `what` unless it is let go within `limit`: a deadlock of the threads
// under test would otherwise hang the run instead of failing it.
class Watchdog
{
public:
    Watchdog(const char* what, std::chrono::seconds limit)
        : m_thread([this, what, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_for(lock, limit, [this] { return m_done; })) {
                std::fprintf(stderr, "%s\n", what);
                std::abort();
            }
        })
    {
    }
    ~Watchdog() { release(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

// Two instances on 127.0.0.1: the sharing one with two rails plugged in, and this program's
// core with the root set, whose server list holds an entry for the sharing instance.
struct TwoInstances
{
    TwoInstances() : sharing(CString("secret"))
    {
        EXPECT_TRUE(sharing.listening());
        EXPECT_NE(local.port, 0);
        sharing.plugRail(CString("Rail 1"));
        sharing.plugRail(CString("Rail 2"));
        set = runtime.createRootSet();
        list = deviceListOf(set);
        servers = serverListOf(set);
    }
    ~TwoInstances()
    {
        set.reset();
        runtime.core->removeAllControllers();
        // The runtime, and the settings it made for the test, go before the other members:
        // the two servers' connections end first, so no read thread of theirs reads the
        // settings on its way out after that.
        for (CServer* server : {&sharing.server, &local.server}) {
            server->stopListening();
            server->stop();
        }
    }

    // The row of the entry added with `password`.
    unsigned int addEntry(const CString& password)
    {
        servers->addServer(0, CString("Sharing"), CString("127.0.0.1"), sharing.port, stRemoteServer, true, password);
        const std::shared_ptr<CDeviceListInfo> root = runtime.factory->deviceList->deviceListInfo();
        for (int ord = 0; ord < root->numOfInfo(); ++ord) {
            const std::shared_ptr<CDeviceListInfo> node = root->infoByOrd(ord);
            if (node && node->type() == dtServer && !node->connected() && !node->connecting())
                return node->infoId();
        }
        return kRoot;
    }
    std::shared_ptr<CDeviceListInfo> node(unsigned int row) const
    {
        return runtime.factory->deviceList->deviceListInfoById(row);
    }

    SharingInstance sharing;
    LocalServer local;
    CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> set;
    std::shared_ptr<CCntDeviceList> list;
    std::shared_ptr<CCntServerList> servers;
};

} // namespace

TEST(DeviceListController, OpensAConnectedServerAndGoesBackWhenItsNodeGoes)
{
    TwoInstances two;
    ASSERT_TRUE(two.list && two.servers);
    const unsigned int row = two.addEntry(CString("secret"));
    ASSERT_NE(row, kRoot);
    EXPECT_EQ(two.list->deviceType(row), CCntDeviceList::dkRemoteServer);

    // The first click connects the entry; once the other instance is reached, the row is a
    // remote server whose devices the next click shows.
    // The rails' nodes come before all of their fields: the wait lasts until both say what
    // they are.
    two.list->toggleConnectedState(row);
    ASSERT_TRUE(two.runtime.tickUntil([&] {
        if (!two.list->isRemoteServer(row) || two.node(row)->numOfInfo() != 2)
            return false;
        const std::shared_ptr<CDeviceListInfo> server = two.node(row);
        return server->infoByOrd(0)->type() == dtFocusDevice && server->infoByOrd(1)->type() == dtFocusDevice;
    }));
    EXPECT_EQ(two.list->actualName(row), CString("Sharing instance"));

    View view(*two.list);
    two.list->toggleConnectedState(row);
    two.runtime.core->onUpdate();
    const std::shared_ptr<CDeviceListInfo> server = two.node(row);
    const unsigned int rail1 = server->infoByOrd(0)->infoId();
    const unsigned int rail2 = server->infoByOrd(1)->infoId();
    EXPECT_EQ(view.events, (std::vector<std::string>{"clear", "clear", "added " + std::to_string(rail1),
                                                     "added " + std::to_string(rail2), "controls"}));
    EXPECT_TRUE(two.list->controlState(0).enabled);
    EXPECT_EQ(two.list->name(rail1), CString("Rail 1"));
    EXPECT_EQ(two.list->deviceType(rail2), CCntDeviceList::dkFocusDevice);
    EXPECT_EQ(two.list->name(row), CString("Sharing"));

    // The server's entry goes, and its node with it: the controller hears of it and shows
    // the root level again.
    view.events.clear();
    two.servers->removeServerWithId(server->serverId());
    ASSERT_TRUE(two.runtime.tickUntil([&] { return !two.list->controlState(0).enabled; }));
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), "clear"), view.events.end());
    EXPECT_EQ(view.events.back(), "controls");
    EXPECT_EQ(view.rows, rowsOf(*two.list));
    EXPECT_EQ(two.list->numInfos(), two.runtime.factory->deviceList->deviceListInfo()->numOfInfo());
}

TEST(DeviceListController, WrongAndEmptyPasswordsAreRefusedAndNothingIsServed)
{
    TwoInstances two;
    ASSERT_TRUE(two.list && two.servers);
    for (const char* password : {"wrong", ""}) {
        SCOPED_TRACE(password);
        const unsigned int row = two.addEntry(CString(password));
        ASSERT_NE(row, kRoot);
        std::atomic<int> refusals{0};
        CServerListInfo entry = two.runtime.factory->serverList->serverInfoById(two.node(row)->serverId());
        CSlot refused = entry.signal_autorizationFailed().connect([&](unsigned int) { ++refusals; });
        two.list->toggleConnectedState(row);
        ASSERT_TRUE(two.runtime.tickUntil([&] { return refusals.load() > 0 && !two.node(row)->connecting(); }));
        EXPECT_FALSE(two.list->isRemoteServer(row));
        EXPECT_FALSE(two.list->connected(row));
        EXPECT_EQ(two.node(row)->numOfInfo(), 0);
        // The refused connection is closed on both ends.
        ASSERT_TRUE(two.runtime.tickUntil([&] { return two.sharing.connections() == 0; }));
        EXPECT_EQ(two.sharing.list->deviceListInfo()->numClients(), 0u);
        two.servers->removeServerWithId(two.node(row)->serverId());
    }
}

// The other instance's tree changes all the time, so this program's network read thread adds
// and removes mirrored nodes under the shown server's node (holding that node's devices
// mutex) while the GUI thread switches between the root level and the server's level (data
// mutex, then devices mutex). Neither waits for the other for good: a watchdog ends the
// process if the loop does not finish within its bound.
TEST(DeviceListController, ServerLevelFollowsARemoteTreeChangingOnTheReadThreadWithoutDeadlock)
{
    TwoInstances two;
    ASSERT_TRUE(two.list && two.servers);
    const unsigned int row = two.addEntry(CString("secret"));
    ASSERT_NE(row, kRoot);
    two.list->toggleConnectedState(row);
    ASSERT_TRUE(two.runtime.tickUntil([&] { return two.list->isRemoteServer(row) && two.node(row)->numOfInfo() == 2; }));
    View view(*two.list);

    Watchdog watchdog("The device-list controller and the network read thread are deadlocked", std::chrono::seconds(180));

    // The other instance plugs rails in and out; its thread waits until the GUI loop runs.
    std::atomic<bool> guiRunning{false};
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread other([&] {
        while (!guiRunning.load())
            std::this_thread::yield();
        for (int round = 0; !stop.load(); ++round) {
            two.sharing.plugRail(CString("Rail ") + CString(round + 3));
            two.sharing.unplugRail();
            ++changes;
        }
    });
    const std::shared_ptr<CDeviceListInfo> server = two.node(row);
    std::atomic<int> mirrored{0};
    CSlot countAdds = server->signal_infoAdded().connect([&](unsigned int, unsigned int) { ++mirrored; });
    // Long enough for both sides to have changed the tree many times; the time limit only
    // ends a run on a machine too loaded to get there (the counts below then fail).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Mirroring is paced by the network round trips, far slower than the other side's changes
    // on some machines: a few dozen mirrored additions already cross the two threads' locks
    // many times, which is what the watchdog above is for.
    for (int pass = 0; (pass < 200 || changes.load() < 100 || mirrored.load() < 20)
                       && std::chrono::steady_clock::now() < giveUp;
         ++pass) {
        guiRunning = true;
        two.list->showServerDevices(pass % 2 ? kRoot : row);
        two.runtime.core->onUpdate();
        two.list->numInfos();
    }
    stop = true;
    other.join();
    watchdog.release();
    EXPECT_GE(changes.load(), 100);
    EXPECT_GE(mirrored.load(), 20);

    // Once the trees agree again, the server's level, the controller's rows and the view's
    // rows are the same.
    two.list->showServerDevices(row);
    ASSERT_TRUE(two.runtime.tickUntil([&] { return server->numOfInfo() == 2; }));
    two.runtime.core->onUpdate();
    std::vector<unsigned int> children;
    for (int ord = 0; ord < server->numOfInfo(); ++ord)
        children.push_back(server->infoByOrd(ord)->infoId());
    EXPECT_EQ(rowsOf(*two.list), children);
    EXPECT_EQ(view.rows, children);
}

// A remote rail is granted while its server's entry is removed. The network read thread
// reports the grant to the device list while it holds the lock of the remote tree; the GUI
// thread removes the server's node, and the mirrored rails under it, which takes that lock
// too. The read thread is held inside the grant until the GUI thread holds the device list's
// or the root's lock inside the removal, or for a second, so each round meets the two
// threads head on.
TEST(DeviceListController, RemoteRailGrantedWhileItsServerEntryIsRemovedRace)
{
    Watchdog watchdog("A grant on the read thread and the removal of its server's entry are deadlocked",
                      std::chrono::seconds(180));

    // Shared with the read thread's handler, which may outlive a failed round.
    struct Gate
    {
        std::atomic<bool> answered{false};
        std::atomic<bool> removing{false};
        std::atomic<bool> removed{false};
    };
    // Each round has instances of its own: the removed node's rail stays in the selection.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        TwoInstances two;
        ASSERT_TRUE(two.list && two.servers);
        const std::shared_ptr<CDeviceListInfo> root = two.runtime.factory->deviceList->deviceListInfo();
        const unsigned int row = two.addEntry(CString("secret"));
        ASSERT_NE(row, kRoot);
        two.list->toggleConnectedState(row);
        ASSERT_TRUE(two.runtime.tickUntil([&] { return two.list->isRemoteServer(row) && two.node(row)->numOfInfo() == 2; }));
        const std::shared_ptr<CDeviceListInfo> server = two.node(row);
        const std::shared_ptr<CDeviceListInfo> rail = server->infoByOrd(0);
        const std::shared_ptr<CDeviceListInfo> other = server->infoByOrd(1);
        ASSERT_TRUE(rail && other);
        const unsigned int entryId = server->serverId();

        const auto gate = std::make_shared<Gate>();
        struct Release
        {
            std::shared_ptr<Gate> gate;
            ~Release() { gate->removed = true; }
        } release{gate};
        const std::shared_ptr<CDeviceList> deviceList = two.runtime.factory->deviceList;
        CSlot answer = rail->signal_connectingStateChanged().connect([gate, root, deviceList](unsigned int, bool connecting) {
            if (connecting || gate->answered.exchange(true))
                return;
            const auto busy = [](CMutex& mutex) {
                if (!mutex.tryLock())
                    return true;
                mutex.unlock();
                return false;
            };
            std::optional<std::chrono::steady_clock::time_point> removingSince;
            while (!gate->removed.load()) {
                if (gate->removing.load()) {
                    // Released once the GUI thread holds the list's or the root's lock inside
                    // the removal. A removal that takes neither before it needs the tree lock
                    // held here is not kept waiting for ever: a second after it began, the
                    // grant goes on and the two threads meet at that lock.
                    if (busy(deviceList->deviceListMutex()) || busy(root->mutexOfDevices()))
                        return;
                    const auto now = std::chrono::steady_clock::now();
                    if (!removingSince)
                        removingSince = now;
                    else if (now - *removingSince > std::chrono::seconds(1))
                        return;
                }
                std::this_thread::yield();
            }
        });

        // The rail is asked for; its answer is held on the read thread while the entry goes.
        two.list->toggleConnectedState(rail->infoId());
        ASSERT_TRUE(two.runtime.tickUntil([&] { return gate->answered.load(); }));
        gate->removing = true;
        two.servers->removeServerWithId(entryId);
        gate->removed = true;
        EXPECT_NE(two.runtime.factory->serverList->serverInfoById(entryId).id(), entryId);
        EXPECT_FALSE(server->infoById(other->infoId()));
        // The granted rail's started session holds its node, and the server's, until it has
        // stopped; the device list removes the node on a later tick.
        ASSERT_TRUE(two.runtime.tickUntil([&] { return !two.node(row); }));
        two.runtime.core->onUpdate();
        EXPECT_EQ(two.list->numInfos(), root->numOfInfo());
    }
    watchdog.release();
}
