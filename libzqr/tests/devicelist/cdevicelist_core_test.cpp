// The device list as a core service: the camera-core root starts, ticks and stops it, and its
// server nodes follow the entries of the server list.
#include "ccamskeleton.h"
#include "ccameravirtual.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelisthooks.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/cserverlistentries.h"
#include "network/cserverlist.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "support/camcorefakes.h"

#include <gtest/gtest.h>

namespace {

// The core's fakes, with the real device list (without PTP transports, so that no USB bus
// or network is touched).
class RealListFactory : public FakeCamCoreFactory
{
public:
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton&) override
    {
        list = std::make_shared<CDeviceList>(false);
        return list;
    }
    std::shared_ptr<CDeviceList> list;
};

} // namespace

TEST(DeviceListCore, TheCoreRootRunsTheDeviceList)
{
    const auto factory = std::make_shared<RealListFactory>();
    auto root = CCamSkeleton::create(factory);
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    ASSERT_TRUE(factory->list);
    EXPECT_EQ(std::dynamic_pointer_cast<CDeviceList>(getDeviceList()), factory->list);
    const std::shared_ptr<CDeviceListInfo> tree = factory->list->deviceListInfo();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(factory->list->virtualCamera());
    // Published nowhere until sharing is switched on.
    EXPECT_EQ(getServer(), nullptr);
    root->onUpdate(50.f);
    root->onUpdateCore(50.f);
    int rounds = 0;
    while (root->endWork() != ZQ_OK && ++rounds < 100) {
    }
    EXPECT_TRUE(factory->list->isFinished());
    root.reset();
    CCamSkeleton::destroy();
}

TEST(DeviceListCore, ServerNodesFollowTheirEntries)
{
    CServerList::setResolver([](const CString& address, unsigned short) { return address; });
    const auto servers = std::make_shared<CServerList>();
    const auto list = std::make_shared<CDeviceList>(false);
    ASSERT_EQ(list->beginWork(), ZQ_OK);
    list->setServerEntries(std::make_shared<CServerListEntries>(servers));
    const std::shared_ptr<CDeviceListInfo> tree = list->deviceListInfo();

    ASSERT_EQ(servers->addServer(CString("Studio"), CString("127.0.0.1"), 4316, stAuto), ZQ_OK);
    ASSERT_EQ(tree->numOfInfo(), 1);
    const std::shared_ptr<CDeviceListInfo> node = tree->infoByOrd(0);
    const unsigned int entryId = node->serverId();
    EXPECT_NE(entryId, CDeviceListInfo::kNoId);
    EXPECT_EQ(node->type(), dtServer);
    EXPECT_EQ(node->name(), CString("Studio"));
    EXPECT_FALSE(node->connected());
    EXPECT_FALSE(node->connecting());
    EXPECT_FALSE(node->isConnectedRemoteServer());

    int infoChanges = 0;
    CSlot changes = node->signal_infoChanged().connect([&](unsigned int, unsigned int) { ++infoChanges; });
    CServerListInfo entry = servers->serverInfoById(entryId);
    const struct
    {
        ServerType entryType;
        DeviceType nodeType;
    } kinds[] = { { stCanonWft, dtWifiCamera }, { stRemoteServer, dtServer }, { stNikonWifi, dtWifiCamera } };
    for (const auto& kind : kinds) {
        entry.setType(kind.entryType);
        EXPECT_EQ(node->type(), kind.nodeType) << int(kind.entryType);
    }
    entry.setName(CString("Renamed"));
    EXPECT_EQ(node->name(), CString("Renamed"));
    EXPECT_EQ(infoChanges, 4);

    // A second list entry gets a node of its own; removing an entry removes its node.
    ASSERT_EQ(servers->addServer(CString("Other"), CString("127.0.0.2"), 4316, stRemoteServer), ZQ_OK);
    EXPECT_EQ(tree->numOfInfo(), 2);
    ASSERT_EQ(servers->removeServerById(entryId), ZQ_OK);
    ASSERT_EQ(tree->numOfInfo(), 1);
    EXPECT_EQ(tree->infoByOrd(0)->name(), CString("Other"));
    // A node whose entry has gone neither connects nor counts as connecting.
    node->startConnecting();
    EXPECT_FALSE(node->connecting());

    tree->removeAllInfos();
    CDeviceListInfo::setServerEntries(nullptr);
    CServerList::setResolver(CServerList::Resolver());
}

// A Canon camera reached over Wi-Fi learns the service it was reached through from the
// description its node's server-list entry keeps; without an entry the kind is unknown.
TEST(DeviceListCore, CanonCameraReadsItsWifiServiceKindFromItsEntry)
{
    CServerList::setResolver([](const CString& address, unsigned short) { return address; });
    const auto servers = std::make_shared<CServerList>();
    const auto list = std::make_shared<CDeviceList>(false);
    ASSERT_EQ(list->beginWork(), ZQ_OK);
    list->setServerEntries(std::make_shared<CServerListEntries>(servers));
    const std::shared_ptr<CDeviceListInfo> tree = list->deviceListInfo();
    ASSERT_EQ(servers->addServer(CString("EOS"), CString("192.168.1.2"), 15740, stCanonWft), ZQ_OK);
    ASSERT_EQ(tree->numOfInfo(), 1);
    const std::shared_ptr<CDeviceListInfo> node = tree->infoByOrd(0);
    const auto camera = std::make_shared<CCameraPtpCanon>();
    EXPECT_EQ(canonWifiServiceKind(camera), -1) << "a camera without a node";
    camera->setDeviceListInfo(node);

    CServerListInfo entry = servers->serverInfoById(node->serverId());
    for (int kind : { 1, 2, 0 }) {
        CWftDevice::CanonCameraInfo info;
        info.serviceKind = kind;
        entry.setCanonWftInfo(info);
        EXPECT_EQ(canonWifiServiceKind(camera), kind);
    }
    ASSERT_EQ(servers->removeServerById(node->serverId()), ZQ_OK);
    EXPECT_EQ(canonWifiServiceKind(camera), -1) << "the entry has gone";

    camera->setDeviceListInfo(nullptr);
    tree->removeAllInfos();
    CDeviceListInfo::setServerEntries(nullptr);
    CServerList::setResolver(CServerList::Resolver());
}
