// The program's camera-core services: a root started with the production factory, with no
// camera and no rail attached, inside a network namespace of the test's own (the PTP/IP
// transport listens for Wi-Fi cameras over multicast).
#include "ccamcorefactory.h"

#include <chrono>

#include "cburststackinghelper.h"
#include "ccamskeleton.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "cusb.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"
#include "steppers/cserialportswatcher.h"
#include "steppers/csteppers.h"
#include "steppers/ftdi/cftdi.h"
#include "support/netns.h"
#include "support/privateini.h"

#include <gtest/gtest.h>

namespace {

constexpr auto kCoreStopLimit = std::chrono::seconds(30);

// Stops the root the way the program's shutdown does: endWork and a core tick until the
// device list has closed its devices. False when that takes longer than the limit.
bool stopCoreRoot(CCamSkeleton& root)
{
    const auto deadline = std::chrono::steady_clock::now() + kCoreStopLimit;
    while (root.endWork() != ZQ_OK) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        root.onUpdateCore(30.f);
        root.onUpdate(30.f);
    }
    return root.isFinished();
}

} // namespace

TEST(CamCoreFactory, ReadsTheApplicationSettings)
{
    CCamCoreFactory factory;
    const char* const key = "Preferences/Internal/EnableUsbScanning";
    // Without an application object there is no ini file: the default comes back.
    if (!cApp()) {
        EXPECT_EQ(factory.setting(key, ZQVariant(5)).toInt32(), 5);
    }
    qrtest::PrivateIniApp app;
    EXPECT_EQ(factory.setting(key, ZQVariant(7)).toInt32(), 7);
    CSettings(false).setValue(key, ZQVariant(false));
    EXPECT_FALSE(factory.setting(key, ZQVariant(true)).toBool());

    // The root reads the scanning switch through its factory.
    const auto root = std::make_shared<CCamSkeleton>(std::make_shared<CCamCoreFactory>());
    EXPECT_FALSE(root->usbScanningEnabled());
    CSettings(false).setValue(key, ZQVariant(true));
    root->preferencesChanged();
    EXPECT_TRUE(root->usbScanningEnabled());
}

// Only one CCamServer at a time is the server the server list connects through; one that
// goes while a newer one lives leaves the newer one in place.
TEST(CamCoreFactory, TheNewestServerIsTheLocalOne)
{
    auto first = std::make_unique<CCamServer>();
    EXPECT_EQ(CServerList::localServer(), &first->server());
    auto second = std::make_unique<CCamServer>();
    EXPECT_EQ(CServerList::localServer(), &second->server());
    first.reset();
    EXPECT_EQ(CServerList::localServer(), &second->server());
    second.reset();
    EXPECT_EQ(CServerList::localServer(), nullptr);
}

TEST(NetnsCamCoreFactory, StartsTicksAndStopsTheRealServices)
{
    if (!qrtest::inNetworkNamespace()) {
        GTEST_SKIP() << "runs inside the namespace made by CamCoreFactoryInNamespace";
    }
    qrtest::PrivateIniApp app;
    {
        CSettings settings(false);
        settings.setValue(CServerList::kServerNameKey, ZQVariant(CString("Bench")));
        settings.setValue(CServerList::kServerPortKey, ZQVariant(4400u));
        settings.setValue(CServerList::kServerPasswordKey, ZQVariant(CString("focus")));
    }
    // No Wi-Fi network: the server list probes no camera address.
    CServerList::setWifiSsidSource([] { return CString(); });

    auto root = CCamSkeleton::create(std::make_shared<CCamCoreFactory>());
    std::vector<int> inited;
    CSlot initedSlot = root->signalInitedWithError().connect(std::function<void(int)>([&](int r) { inited.push_back(r); }));
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    EXPECT_TRUE(root->isInited());
    EXPECT_EQ(inited, std::vector<int>{ ZQ_OK });

    EXPECT_TRUE(std::dynamic_pointer_cast<CUsb>(root->usb()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CFtdi>(root->ftdi()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSerialPortsWatcher>(root->serialPortsWatcher()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CSteppers>(getSteppers()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper()));
    const auto devices = std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
    const auto servers = std::dynamic_pointer_cast<CServerList>(getServerList());
    auto* const local = dynamic_cast<CCamServer*>(root->server());
    ASSERT_TRUE(devices);
    ASSERT_TRUE(servers);
    ASSERT_TRUE(local);

    // The server runs but listens nowhere until sharing is switched on; the server list
    // gave it this instance's name, port and password from the settings, and the clear
    // password was replaced by a verifier.
    EXPECT_TRUE(local->server().started());
    EXPECT_FALSE(local->server().listeningStarted());
    EXPECT_EQ(CServerList::localServer(), &local->server());
    EXPECT_EQ(local->server().name(), CString("Bench"));
    EXPECT_EQ(local->server().port(), 4400);
    EXPECT_EQ(local->server().type(), CString(CServerList::kServerType));
    EXPECT_TRUE(local->server().checkPassword(CString("focus")));
    EXPECT_FALSE(local->server().checkPassword(CString("other")));
    EXPECT_TRUE(CSettings(false).value(CServerList::kServerPasswordKey, ZQVariant(CString())).toString().isEmpty());

    // Ticks long enough for a USB and FTDI rescan and a serial-port listing.
    for (int i = 0; i < 10; ++i) {
        root->onUpdate(30.f);
        root->onUpdateCore(500.f);
    }
    EXPECT_TRUE(root->isInited());

    // The device list follows the real server list: an entry gives a node, and the node
    // goes with its entry.
    const std::shared_ptr<CDeviceListInfo> tree = devices->deviceListInfo();
    ASSERT_TRUE(tree);
    ASSERT_EQ(servers->addServer(CString("Studio"), CString("127.0.0.1"), 4316, stRemoteServer), ZQ_OK);
    ASSERT_GT(servers->numServers(), 0);
    const unsigned int entryId = servers->infoByOrd(servers->numServers() - 1).id();
    const std::shared_ptr<CDeviceListInfo> node = tree->infoByServerId(entryId);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), CString("Studio"));
    EXPECT_EQ(node->type(), dtServer);
    ASSERT_EQ(servers->removeServerById(entryId), ZQ_OK);
    EXPECT_FALSE(tree->infoByServerId(entryId));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stopCoreRoot(*root));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kCoreStopLimit);
    EXPECT_FALSE(local->server().started());
    EXPECT_FALSE(root->usb());
    EXPECT_FALSE(getDeviceList());
    EXPECT_FALSE(getServerList());

    initedSlot.disconnect();
    root.reset();
    CCamSkeleton::destroy();
    EXPECT_EQ(CServerList::localServer(), nullptr);
    CServerList::setWifiSsidSource(CServerList::SsidSource());
}

TEST(CamCoreFactoryInNamespace, StartsTicksAndStopsTheRealServices)
{
    if (qrtest::inNetworkNamespace()) {
        GTEST_SKIP();
    }
    const int status = qrtest::runInNetworkNamespaceWith("NetnsCamCoreFactory.*", "true");
    if (status < 0) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    EXPECT_EQ(status, 0);
}
