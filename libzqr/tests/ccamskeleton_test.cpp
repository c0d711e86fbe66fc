#include "ccamskeleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpcameralist.h"
#include "cptpsdk.h"
#include "cpreferencesnotice.h"
#include "support/camcorefakes.h"
#include "support/cptptesttransport.h"
#include "support/ptpbytes.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

namespace {

using Entries = std::vector<std::string>;

class CamSkeletonTest : public ::testing::Test
{
protected:
    void SetUp() override { factory = std::make_shared<FakeCamCoreFactory>(); }

    void TearDown() override
    {
        if (root) {
            for (int i = 0; i < 100 && root->endWork() != ZQ_OK; ++i) {
            }
        }
        root.reset();
        CCamSkeleton::destroy();
    }

    void makeRoot() { root = CCamSkeleton::create(factory); }

    // The journal entries written by the ticks of the root, without the start-up ones.
    Entries tickCore(float dt)
    {
        factory->journal.clear();
        root->onUpdateCore(dt);
        return factory->journal.entries();
    }

    bool rescannedOn(float dt)
    {
        tickCore(dt);
        return factory->journal.count("usb.updateDeviceList") == 1;
    }

    std::shared_ptr<FakeCamCoreFactory> factory;
    std::shared_ptr<CCamSkeleton> root;
};

TEST_F(CamSkeletonTest, StartTickAndStopRunTheServicesInOrder)
{
    makeRoot();
    EXPECT_EQ(factory->journal.entries(), Entries({"server.construct"}));
    EXPECT_TRUE(root->isFinished());
    EXPECT_FALSE(root->isInited());
    std::vector<int> results;
    CSlot slot = root->signalInitedWithError().connect(std::function<void(int)>([&](int r) { results.push_back(r); }));

    ASSERT_EQ(root->beginWork(), ZQ_OK);
    EXPECT_EQ(factory->journal.entries(),
              Entries({"server.construct", "usb.create", "usb.beginWork", "ftdi.create", "ftdi.init",
                       "watcher.create", "deviceList.create", "deviceList.beginWork", "steppers.create",
                       "steppers.beginWork", "server.start(wait)", "serverList.create", "serverList.beginWork",
                       "serverList.start", "helper.construct"}));
    EXPECT_TRUE(root->isInited());
    EXPECT_FALSE(root->isFinished());
    EXPECT_EQ(results, std::vector<int>({ZQ_OK}));
    // The helper connects while it is made, so it still receives the success.
    EXPECT_EQ(factory->helper->initResults, std::vector<int>({ZQ_OK}));
    EXPECT_TRUE(root->usb() && root->ftdi() && root->deviceList() && root->steppers() && root->serverList() &&
                root->burstStackingHelper() && root->serialPortsWatcher());

    factory->journal.clear();
    root->onUpdate(16);
    EXPECT_EQ(factory->journal.entries(), Entries({"deviceList.onUpdate"}));
    EXPECT_EQ(tickCore(16), Entries({"deviceList.onUpdateCore", "serverList.onUpdate", "usb.updateDeviceList",
                                     "ftdi.update", "steppers.update", "watcher.update"}));
    EXPECT_EQ(tickCore(16),
              Entries({"deviceList.onUpdateCore", "serverList.onUpdate", "steppers.update", "watcher.update"}));

    factory->journal.clear();
    ASSERT_EQ(root->endWork(), ZQ_OK);
    EXPECT_EQ(factory->journal.entries(),
              Entries({"serverList.stop", "serverList.endWork", "deviceList.endWork", "server.stopListening",
                       "server.stop", "steppers.endWork", "usb.endWork", "ftdi.deinit"}));
    EXPECT_TRUE(root->isFinished());
    EXPECT_FALSE(root->isInited());
    EXPECT_FALSE(root->usb() || root->ftdi() || root->deviceList() || root->steppers() || root->serverList() ||
                 root->burstStackingHelper() || root->serialPortsWatcher());
    // Only the server stays: it lives exactly as long as the root.
    EXPECT_NE(root->server(), nullptr);

    factory->journal.clear();
    root->onUpdate(16);
    root->onUpdateCore(2000);
    EXPECT_TRUE(factory->journal.entries().empty()) << "ticks after the stop reach no service";
    root.reset();
    CCamSkeleton::destroy();
    EXPECT_EQ(factory->journal.entries(), Entries({"server.destroy"}));
}

TEST_F(CamSkeletonTest, StartFailuresAreEmittedReturnedAndStillStoppable)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> missing;
        int deviceListResult;
        int serverResult;
        int expected;
        const char* lastEntry; // the last service call of the start
    };
    const Case cases[] = {
        {"no device list", {"deviceList"}, 0, 0, ZQ_ERR_ALLOC, "watcher.create"},
        {"device list refuses", {}, ZQ_ERR_STATE, 0, ZQ_ERR_STATE, "deviceList.beginWork"},
        {"no rail registry", {"steppers"}, 0, 0, ZQ_ERR_ALLOC, "deviceList.beginWork"},
        {"no server", {"server"}, 0, 0, ZQ_ERR_ALLOC, "steppers.beginWork"},
        {"server does not start", {}, 0, ZQ_ERR_FAILED, ZQ_ERR_FAILED, "server.start(wait)"},
        {"no server list", {"serverList"}, 0, 0, ZQ_ERR_ALLOC, "server.start(wait)"},
        {"no helper", {"helper"}, 0, 0, ZQ_ERR_ALLOC, "serverList.start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory = std::make_shared<FakeCamCoreFactory>();
        factory->missing = c.missing;
        factory->deviceListBeginResult = c.deviceListResult;
        factory->serverStartResult = c.serverResult;
        makeRoot();
        std::vector<int> results;
        CSlot slot =
            root->signalInitedWithError().connect(std::function<void(int)>([&](int r) { results.push_back(r); }));

        EXPECT_EQ(root->beginWork(), c.expected);
        EXPECT_EQ(results, std::vector<int>({c.expected}));
        EXPECT_EQ(factory->journal.entries().back(), c.lastEntry);
        EXPECT_FALSE(root->isInited());
        EXPECT_FALSE(root->isFinished()) << "a failed start must still be stopped";

        EXPECT_EQ(root->endWork(), ZQ_OK);
        EXPECT_TRUE(root->isFinished());
        EXPECT_FALSE(root->usb() || root->deviceList());
        root.reset();
        CCamSkeleton::destroy();
    }
}

TEST_F(CamSkeletonTest, UsbRescanPacing)
{
    makeRoot();
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    EXPECT_TRUE(rescannedOn(1)) << "the first core tick rescans at once";
    // Only a sum strictly above 1500 ms rescans.
    EXPECT_FALSE(rescannedOn(700));
    EXPECT_FALSE(rescannedOn(700));
    EXPECT_FALSE(rescannedOn(100));
    EXPECT_TRUE(rescannedOn(1));
    EXPECT_EQ(factory->journal.count("ftdi.update"), 1u);
    // After a long tick the accumulator restarts from 0, not from the excess.
    EXPECT_TRUE(rescannedOn(3000));
    EXPECT_FALSE(rescannedOn(1));
    EXPECT_FALSE(rescannedOn(1499));
    EXPECT_TRUE(rescannedOn(1));
}

TEST_F(CamSkeletonTest, DisabledUsbScanningStillUpdatesFtdiUntilThePreferenceReturns)
{
    factory->settings["Preferences/Internal/EnableUsbScanning"] = ZQVariant(false);
    makeRoot();
    EXPECT_FALSE(root->usbScanningEnabled());
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    int changes = 0;
    CSlot slot = root->signalPreferencesChanged().connect(std::function<void()>([&] { ++changes; }));

    tickCore(2000);
    EXPECT_EQ(factory->journal.count("usb.updateDeviceList"), 0u);
    EXPECT_EQ(factory->journal.count("ftdi.update"), 1u);

    root->preferencesChanged();
    EXPECT_EQ(changes, 1) << "emitted although nothing changed";
    EXPECT_EQ(factory->helper->preferencesChanges, 1);
    factory->settings["Preferences/Internal/EnableUsbScanning"] = ZQVariant(true);
    root->preferencesChanged();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(rescannedOn(2000));
}

TEST_F(CamSkeletonTest, EndWorkWaitsForTheDeviceListWithoutRepeatingFinishedSteps)
{
    factory->deviceListClosingCalls = 2;
    makeRoot();
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    factory->journal.clear();

    EXPECT_EQ(root->endWork(), ZQ_ERR_WOULD_BLOCK);
    EXPECT_FALSE(root->isFinished());
    EXPECT_FALSE(root->isInited());
    EXPECT_EQ(root->endWork(), ZQ_ERR_WOULD_BLOCK);
    EXPECT_NE(root->deviceList(), nullptr) << "nothing is released while the list is closing";
    EXPECT_EQ(root->endWork(), ZQ_OK);
    EXPECT_TRUE(root->isFinished());
    EXPECT_EQ(factory->journal.count("serverList.stop"), 1u);
    EXPECT_EQ(factory->journal.count("deviceList.endWork"), 3u);
    EXPECT_EQ(factory->journal.count("server.stop"), 1u);

    factory->journal.clear();
    EXPECT_EQ(root->endWork(), ZQ_OK);
    EXPECT_TRUE(factory->journal.entries().empty()) << "a finished root stops nothing again";
}

TEST_F(CamSkeletonTest, EndWorkOnANeverStartedRootDoesNothing)
{
    makeRoot();
    factory->journal.clear();
    EXPECT_EQ(root->endWork(), ZQ_OK);
    EXPECT_TRUE(root->isFinished());
    EXPECT_TRUE(factory->journal.entries().empty());
}

TEST_F(CamSkeletonTest, GlobalAccessors)
{
    EXPECT_EQ(camSkeleton(), nullptr);
    EXPECT_EQ(getServer(), nullptr);
    EXPECT_EQ(getDeviceList(), nullptr);
    EXPECT_EQ(getSteppers(), nullptr);
    EXPECT_EQ(getServerList(), nullptr);
    EXPECT_EQ(getBurstStackingHelper(), nullptr);

    int anchor = 0;
    auto* published = reinterpret_cast<CServer*>(&anchor);
    factory->publishedOn = published;
    makeRoot();
    EXPECT_EQ(camSkeleton(), root);
    EXPECT_EQ(getDeviceList(), nullptr) << "no device list before the start";
    EXPECT_EQ(getServer(), nullptr);
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    EXPECT_EQ(getDeviceList(), root->deviceList());
    EXPECT_EQ(getSteppers(), root->steppers());
    EXPECT_EQ(getServerList(), root->serverList());
    EXPECT_EQ(getBurstStackingHelper(), root->burstStackingHelper());
    EXPECT_EQ(getServer(), published);

    CCamSkeleton::destroy();
    EXPECT_EQ(camSkeleton(), nullptr);
    EXPECT_EQ(getServer(), nullptr);
    EXPECT_NE(root->deviceList(), nullptr) << "the root lives on while someone holds it";
}

TEST_F(CamSkeletonTest, SecondRootAndUnfinishedRootAreReported)
{
    PtpLogCapture log;
    makeRoot();
    EXPECT_EQ(log.count("g_camSkeleton == nullptr"), 0u);
    auto first = root;
    makeRoot();
    EXPECT_TRUE(log.contains({"g_camSkeleton == nullptr", "src/ccamskeleton"}));
    EXPECT_EQ(camSkeleton(), root) << "the new root replaces the old one";
    first.reset();
    EXPECT_EQ(log.count("Forgot to deinit cam skeleton"), 0u) << "a never-started root is finished";

    ASSERT_EQ(root->beginWork(), ZQ_OK);
    CCamSkeleton::destroy();
    root.reset();
    EXPECT_TRUE(log.contains({"m_bFinished", "Forgot to deinit cam skeleton", "src/ccamskeleton"}));
}

TEST_F(CamSkeletonTest, FocusDevicesHearThePreferencesOfTheRootFromItsConstruction)
{
    makeRoot();
    EXPECT_EQ(corepreferences::changedSignal(), &root->signalPreferencesChanged());
    auto madeBeforeStart = std::make_shared<qrtest::TestFocusDevice>(1);
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    auto madeWhileRunning = std::make_shared<qrtest::TestFocusDevice>(1);

    root->preferencesChanged();
    EXPECT_EQ(madeWhileRunning->preferenceChanges, 1);
    EXPECT_EQ(madeBeforeStart->preferenceChanges, 1) << "made before the start of work, after the root";

    ASSERT_EQ(root->endWork(), ZQ_OK);
    EXPECT_EQ(corepreferences::changedSignal(), &root->signalPreferencesChanged());
    auto madeAfterEnd = std::make_shared<qrtest::TestFocusDevice>(1);
    root->preferencesChanged();
    EXPECT_EQ(madeAfterEnd->preferenceChanges, 1);
    EXPECT_EQ(madeBeforeStart->preferenceChanges, 2);

    // A device that outlives its root is closed and destroyed without reaching the root.
    CCamSkeleton::destroy();
    root.reset();
    EXPECT_EQ(corepreferences::changedSignal(), nullptr);
    auto madeWithoutRoot = std::make_shared<qrtest::TestFocusDevice>(1);
    EXPECT_EQ(madeWithoutRoot->preferenceChanges, 0);
    madeWhileRunning->close();
    madeWhileRunning.reset();
    madeBeforeStart.reset();
    madeAfterEnd.reset();
    EXPECT_EQ(corepreferences::changedSignal(), nullptr);
}

TEST_F(CamSkeletonTest, ARootWithdrawsOnlyItsOwnPreferencesSignal)
{
    PtpLogCapture log;
    makeRoot();
    auto first = root;
    ASSERT_EQ(first->beginWork(), ZQ_OK);
    makeRoot();
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    EXPECT_EQ(corepreferences::changedSignal(), &root->signalPreferencesChanged());

    ASSERT_EQ(first->endWork(), ZQ_OK);
    first.reset();
    EXPECT_EQ(corepreferences::changedSignal(), &root->signalPreferencesChanged())
        << "ending the old root leaves the running root's signal published";

    // A root destroyed without its end still withdraws its signal.
    CCamSkeleton::destroy();
    root.reset();
    EXPECT_EQ(corepreferences::changedSignal(), nullptr);
    EXPECT_TRUE(log.contains({"Forgot to deinit cam skeleton"}));
}

TEST_F(CamSkeletonTest, BackgroundFlag)
{
    makeRoot();
    EXPECT_FALSE(root->isInBackground());
    root->moveBackground();
    EXPECT_TRUE(root->isInBackground());
    root->moveForeground();
    EXPECT_FALSE(root->isInBackground());
}

// The least device list over the real PTP stack: one scripted network camera that opens,
// reports its DeviceInfo and then never answers its close.
class SdkDeviceList : public FakeCamDeviceList
{
public:
    explicit SdkDeviceList(CamCoreJournal& j) : FakeCamDeviceList(j) {}
    int beginWork() override
    {
        sdk = std::make_unique<CPtpSdk>();
        transport = std::make_shared<NetworkTransport>();
        sdk->addTransport(transport);
        added = sdk->cameraList()->signal_deviceAdded().connect(
            std::function<void(std::shared_ptr<CPtp>)>([this](std::shared_ptr<CPtp> p) { cameras.push_back(p); }));
        sdk->cameraList()->start();
        CPtpTestTransport::Answer info;
        info.data = PtpBytes().u16(100).u32(6).u16(100).str("").u16(0).arr16({0x1001}).arr16({}).arr16({})
                        .arr16({}).arr16({}).str("Scripted Inc.").str("Scripted PTP camera").str("1").str("2");
        transport->queueAnswer(0x1001, info);
        CPtpTestTransport::Report never;
        never.delayMs = 1e12f;
        for (int i = 0; i < 100; ++i) {
            transport->queueReport(CPtpTestTransport::opClose, never);
        }
        transport->addTestDevice("192.0.2.3");
        return 0;
    }
    int endWork() override
    {
        if (sdk && !sdk->cameraList()->isStoped()) {
            sdk->cameraList()->stop();
            return 0;
        }
        sdk.reset();
        return 0;
    }
    bool isFinished() const override { return !sdk; }
    void onUpdate(float ms) override
    {
        if (sdk) {
            sdk->onUpdate(ms);
        }
    }
    void onUpdateCore(float ms) override
    {
        if (sdk) {
            sdk->onUpdateCore(ms);
        }
    }

    class NetworkTransport : public CPtpTestTransport
    {
    public:
        bool isPtpIpTransport() const override { return true; }
    };
    std::unique_ptr<CPtpSdk> sdk;
    std::shared_ptr<NetworkTransport> transport;
    std::vector<std::shared_ptr<CPtp>> cameras;
    CSlot added;
};

class SdkCoreFactory : public FakeCamCoreFactory
{
public:
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton&) override
    {
        sdkList = std::make_shared<SdkDeviceList>(journal);
        return sdkList;
    }
    std::shared_ptr<SdkDeviceList> sdkList;
};

// The owner's shutdown loop ends although the camera never answers its close.
TEST(CamSkeletonShutdown, EndsWhenACameraNeverAnswersItsClose)
{
    auto factory = std::make_shared<SdkCoreFactory>();
    auto root = CCamSkeleton::create(factory);
    ASSERT_EQ(root->beginWork(), ZQ_OK);
    for (int i = 0; i < 100 && factory->sdkList->cameras.empty(); ++i) {
        root->onUpdateCore(30);
        root->onUpdate(30);
    }
    ASSERT_EQ(factory->sdkList->cameras.size(), 1u);
    ASSERT_TRUE(factory->sdkList->cameras[0]->isOpen());

    PtpLogCapture log;
    int passes = 0;
    const int limit = int(CPtpCameraList::kCloseTimeoutMs / 30) + 50;
    while (passes < limit && root->endWork() != ZQ_OK) {
        root->onUpdateCore(30);
        root->onUpdate(30);
        ++passes;
    }
    EXPECT_TRUE(root->isFinished());
    EXPECT_LT(passes, limit);
    EXPECT_TRUE(log.contains({"timed out"}));
    root.reset();
    CCamSkeleton::destroy();
}

// Controllers and the live-view decoder read the flags on their own threads while the GUI
// thread starts, ticks and stops the root and the application moves between background and
// foreground.
TEST_F(CamSkeletonTest, FlagsReadFromOtherThreadsRace)
{
    makeRoot();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)root->isInited();
            (void)root->isFinished();
            (void)root->isInBackground();
            (void)root->usbScanningEnabled();
            reads.fetch_add(1);
        }
    });
    std::thread mover([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            if (i % 2) {
                root->moveBackground();
            } else {
                root->moveForeground();
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(root->beginWork(), ZQ_OK);
        root->onUpdate(16);
        root->onUpdateCore(16);
        root->preferencesChanged();
        ASSERT_EQ(root->endWork(), ZQ_OK);
    }
    while (reads.load() == 0) {
        std::this_thread::yield();
    }
    stop.store(true);
    mover.join();
    reader.join();
    EXPECT_GT(reads.load(), 0);
}

} // namespace
