// The programs a Canon camera starts by itself, run by a real device node over the scripted
// Canon device: the download program for an image that arrives while no program runs, and
// the test shot, whose end gives the user's download flags back.
#include "program/ccanonprograms.h"

#include "core/cmessageshower.h"
#include "cshoot.h"
#include "devicelist/cdevicelisthooks.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"
#include "support/canonfixture.h"
#include "support/ptpbytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

class CanonPrograms : public ::testing::Test
{
protected:
    using Answer = CPtpTestTransport::Answer;

    void SetUp() override
    {
        savedNodeHooks = CCameraPtp::deviceListHooks();
        savedCanonHooks = CCameraPtpCanon::programHooks();
        auto reader = [this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        };
        CCameraPtp::setSettingsReader(reader);
        programsettings::setReader(reader);
        settings["Preferences/General/StartLvOnStartup"] = ZQVariant(false);

        // The hooks the device list installs, with downloads written to a scratch folder.
        installDeviceListHooks();
        CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
        hooks.stackPath = [](const std::shared_ptr<CDeviceListInfo>&) { return CString(::testing::TempDir()); };
        // Every time the camera asks its node to store, counted before the node stores.
        hooks.storeImages = [this, store = hooks.storeImages](const std::shared_ptr<CDeviceListInfo>& n) {
            ++storeRequests;
            store(n);
        };
        CCameraPtp::setDeviceListHooks(hooks);

        transport = std::make_shared<CPtpTestTransport>();
        ASSERT_TRUE(transport->init());
        device = transport->addTestDevice("Canon EOS 5D Mark IV");
        for (uint16_t code : {0x9105, 0x9110, 0x9114, 0x9115, 0x9117, 0x911A, 0x911D, 0x9125, 0x9128, 0x9129}) {
            transport->setDefaultAnswer(code, Answer());
        }
        Answer noEvents;
        noEvents.data = {8, 0, 0, 0, 0, 0, 0, 0};
        transport->setDefaultAnswer(0x9116, noEvents);
        ptp = std::make_shared<TestCanon>();
        ptp->setDevice(device);
        ptp->setModel(62);
        PTPDeviceInfo info;
        info.manufacturer = CString("Canon Inc.");
        info.model = CString("Canon EOS 5D Mark IV");
        ptp->setDeviceInfo(info);
        ptp->markSessionOpen(true);
        camera = std::make_shared<CCameraPtpCanon>();
        camera->init();
        camera->setPtp(ptp);

        node = std::make_shared<CDeviceListInfo>();
        node->init();
        node->setCamera(camera);
        node->shoot()->sessionStarted();
        // The stand-in saver stores every image it is asked to and says so, as the saver does.
        slots += node->shoot()->signal_storeImage().connect([this](ImageData d, ImageNamingParams params) {
            stored.push_back(params);
            d.stored.invoke(0);
        });
    }

    void TearDown() override
    {
        node->setCamera(nullptr);
        node.reset();
        camera.reset();
        ptp->deinit();
        transport->deinit();
        CCameraPtp::setDeviceListHooks(savedNodeHooks);
        CCameraPtpCanon::setProgramHooks(savedCanonHooks);
        CCameraPtpCanon::unregisterClass();
        CCameraPtp::setSettingsReader(CCameraPtp::SettingsReader());
        programsettings::setReader({});
    }

    void tick(float ms = 10)
    {
        transport->onUpdate(ms);
        ptp->onUpdate(ms);
        camera->onUpdate(ms);
        node->onUpdate(ms);
    }

    bool tickUntil(const std::function<bool()>& done, int limit = 5000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            tick();
        }
        return done();
    }

    bool running() { return node->runner()->isRunningProgram(); }

    static ObjectInfo inRam(uint32_t handle, uint32_t size)
    {
        ObjectInfo info(pdtCanon, handle);
        info.storageID = 0x00030000;
        info.objectFormat = 0x3801;
        info.objectCompressedSize = size;
        info.filename = CString("IMG_0001.JPG");
        return info;
    }

    static Answer data(std::vector<uint8_t> bytes, uint16_t retCode = 0x2001)
    {
        Answer a;
        a.data = std::move(bytes);
        a.retCode = retCode;
        return a;
    }

    std::map<std::string, ZQVariant> settings;
    CCameraPtp::DeviceListHooks savedNodeHooks;
    CCameraPtpCanon::ProgramHooks savedCanonHooks;
    std::shared_ptr<CPtpTestTransport> transport;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<TestCanon> ptp;
    std::shared_ptr<CCameraPtpCanon> camera;
    std::shared_ptr<CDeviceListInfo> node;
    std::vector<ImageNamingParams> stored;
    int storeRequests = 0;
    CSlotHolder slots;
};

} // namespace

TEST_F(CanonPrograms, TheDeviceListGivesTheCanonCameraItsPrograms)
{
    const CCameraPtpCanon::ProgramHooks hooks = CCameraPtpCanon::programHooks();
    EXPECT_TRUE(bool(hooks.startDownloadProgram));
    EXPECT_TRUE(bool(hooks.startTestShot));
}

TEST_F(CanonPrograms, AnImageArrivingWithoutAProgramIsDownloadedAndStoredByTheDownloadProgram)
{
    std::vector<uint8_t> jpeg(4000);
    for (size_t i = 0; i < jpeg.size(); ++i) {
        jpeg[i] = uint8_t(i * 13 + 5);
    }
    transport->setDefaultAnswer(0x1009, data(jpeg));
    ptp->signal_objectInRAM.invoke(inRam(0x61, uint32_t(jpeg.size())));
    ASSERT_TRUE(running());
    std::shared_ptr<CCameraProgram> program = node->runner()->runningProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->role(), CCameraProgram::prCanonDownload);
    EXPECT_EQ(std::string(program->comment().data(), size_t(program->comment().dataSize())), "download image (Canon)");

    ASSERT_TRUE(tickUntil([&] { return !running() && transport->pendingCount() == 0; }));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(storeRequests, 1);
    EXPECT_EQ(transport->requestCount(0x1009), 1u);
    // The buffered image is released once it has been stored.
    EXPECT_TRUE(tickUntil([&] { return transport->requestCount(0x9117) == 1 && transport->pendingCount() == 0; }));
    EXPECT_EQ(transport->requestCount(0x9117), 1u);
    EXPECT_EQ(camera->queuedObjects(), 0u);

    // The download program's end stores once: a later program's end stores nothing more.
    std::shared_ptr<CCameraProgram> other = node->creator()->createDefaultProgram();
    other->pause(100);
    ASSERT_EQ(other->execAsync(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !running(); }));
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(storeRequests, 1);
}

TEST_F(CanonPrograms, TestShotRunsAsItsOwnProgramAndAFailedOneGivesTheFlagsBack)
{
    camera->setDownloadFlags(CCamera::LeaveInTheCamera);
    // The shutter button is refused: the test shot fails.
    transport->setDefaultAnswer(0x9128, data({}, 0x2002));
    ASSERT_EQ(camera->readMaxImageSize(), ZQ_OK);
    ASSERT_TRUE(running());
    std::shared_ptr<CCameraProgram> program = node->runner()->runningProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->role(), CCameraProgram::prMaxImageSizeTest);
    EXPECT_EQ(std::string(program->comment().data(), size_t(program->comment().dataSize())), "Test shot");
    // The image is for the computer only while the test shot runs.
    EXPECT_EQ(camera->downloadFlags(), 0u);

    ASSERT_TRUE(tickUntil([&] { return !running(); }, 20000));
    EXPECT_GE(transport->requestCount(0x9128), 1u);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(camera->downloadFlags(), CCamera::LeaveInTheCamera);
}

TEST_F(CanonPrograms, TerminatedTestShotGivesTheFlagsBack)
{
    camera->setDownloadFlags(CCamera::LeaveInTheCamera);
    // The shutter button answers late: the test shot is stopped while it waits.
    Answer late;
    late.delayMs = 3000;
    transport->setDefaultAnswer(0x9128, late);
    ASSERT_EQ(camera->readMaxImageSize(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return transport->requestCount(0x9128) > 0; }));
    EXPECT_EQ(camera->downloadFlags(), 0u);
    // Stopped, and (as the user answers the wait for the image) not waiting for the image.
    std::shared_ptr<CCameraProgram> program = node->runner()->runningProgram();
    ASSERT_NE(program, nullptr);
    node->runner()->terminateProgram();
    program->cancelWaitingForImages();
    ASSERT_TRUE(tickUntil([&] { return !running(); }, 20000));
    EXPECT_EQ(camera->downloadFlags(), CCamera::LeaveInTheCamera);
    EXPECT_TRUE(stored.empty());
}

// The test shot fires the shutter without the user asking: the user is told as it starts,
// once, with a notice; a test shot that cannot start (no program for the camera) says
// nothing.
TEST_F(CanonPrograms, TestShotTellsTheUserAsItStarts)
{
    std::vector<std::string> notices;
    CSlot told = CMessageShower::instance().signalShowBalloon.connect(
        std::function<void(const CString&, CMessageShower::MessageType)>(
            [&](const CString& text, CMessageShower::MessageType type) {
                notices.emplace_back(text.data(), size_t(text.dataSize()));
                EXPECT_EQ(type, CMessageShower::mtInfo);
            }));
    // The shutter button is refused, which ends the test shot soon after its start.
    transport->setDefaultAnswer(0x9128, data({}, 0x2002));
    ASSERT_EQ(camera->readMaxImageSize(), ZQ_OK);
    ASSERT_TRUE(running());
    EXPECT_EQ(notices, std::vector<std::string>{"CC_Canon_Test_Shot"});
    ASSERT_TRUE(tickUntil([&] { return !running(); }, 20000));
    EXPECT_EQ(notices.size(), 1u);

    // A camera without a node has no program to run the test shot.
    notices.clear();
    auto alone = std::make_shared<CCameraPtpCanon>();
    EXPECT_NE(CCanonPrograms::startTestShot(alone, CCameraPtpCanon::TestShotPlan()), ZQ_OK);
    EXPECT_TRUE(notices.empty());
    told.disconnect();
}
