#include "cptpcameralist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpsdk.h"
#include "support/cptptesttransport.h"
#include "support/ptpbytes.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

namespace {

// The scripted camera on a transport that counts its starts and stops, as USB or PTP/IP.
class CountingTransport : public CPtpTestTransport
{
public:
    explicit CountingTransport(bool network) : m_network(network) {}
    bool isPtpIpTransport() const override { return m_network; }
    bool start() override { ++starts; return true; }
    bool stop() override { ++stops; return true; }
    int starts = 0;
    int stops = 0;

private:
    bool m_network;
};

// Stands in for the vendor device classes: a device object that reports the type it was
// made for, so the typing the starter did can be seen from outside.
class TypedPtp : public CPtp
{
public:
    explicit TypedPtp(PtpDeviceType type) : m_type(type) {}
    PtpDeviceType deviceType() const override { return m_type; }

private:
    PtpDeviceType m_type;
};

std::shared_ptr<CPtp> makeTypedPtp(PtpDeviceType type, const std::shared_ptr<CPtpTransportDevice>& device)
{
    if (type != pdtGeneric && type != pdtNikon && type != pdtCanon) {
        return nullptr;
    }
    auto ptp = std::make_shared<TypedPtp>(type);
    ptp->setDevice(device);
    return ptp;
}

std::vector<uint8_t> deviceInfoFor(const std::string& manufacturer, const std::string& model)
{
    return PtpBytes()
        .u16(100)
        .u32(0x0000000B)
        .u16(200)
        .str("")
        .u16(0)
        .arr16({0x1001, 0x1002, 0x1003})
        .arr16({})
        .arr16({})
        .arr16({})
        .arr16({0x3801})
        .str(manufacturer)
        .str(model)
        .str("1-1.0.0")
        .str("0001");
}

// The value after `key` in a device-summary line ("Model: D850", "  Model: Canon EOS R",
// "... library.c(2):   Model: Canon EOS 5D Mark III"), else "". The key must start the line
// or follow a blank.
std::string fieldValue(const std::string& line, const std::string& key)
{
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at != 0 && line[at - 1] != ' ' && line[at - 1] != '\t') {
            continue;
        }
        const size_t begin = line.find_first_not_of(" \t", at + key.size());
        const size_t end = line.find_last_not_of(" \t\r");
        return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
    }
    return std::string();
}

class PtpCameraListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sdk = std::make_unique<CPtpSdk>();
        list = sdk->cameraList();
        list->setDeviceFactory(makeTypedPtp);
        usb = std::make_shared<CountingTransport>(false);
        wifi = std::make_shared<CountingTransport>(true);
        sdk->addTransport(usb);
        sdk->addTransport(wifi);
        added = list->signal_deviceAdded().connect(
            std::function<void(std::shared_ptr<CPtp>)>([this](std::shared_ptr<CPtp> p) { addedDevices.push_back(p); }));
        removed = list->signal_deviceRemoved().connect(std::function<void(std::shared_ptr<CPtp>)>(
            [this](std::shared_ptr<CPtp> p) { removedDevices.push_back(p); }));
        ASSERT_EQ(list->start(), ZQ_OK);
    }

    void TearDown() override
    {
        for (int i = 0; i < 1000 && list->stop() != ZQ_OK; ++i) {
            tick();
        }
        sdk.reset();
    }

    // One pass of the core loop: the update pass, then the core pass.
    void tick(float ms = 30)
    {
        sdk->onUpdate(ms);
        sdk->onUpdateCore(ms);
    }

    bool tickUntil(const std::function<bool()>& done, int limit = 500)
    {
        for (int i = 0; i < limit && !done(); ++i) {
            tick();
        }
        return done();
    }

    // A camera on the network transport that has been opened and typed from its DeviceInfo.
    std::shared_ptr<CPtp> startNetworkCamera(const std::string& manufacturer, const std::string& model)
    {
        CPtpTestTransport::Answer info;
        info.data = deviceInfoFor(manufacturer, model);
        wifi->queueAnswer(0x1001, info);
        wifi->addTestDevice("192.0.2.1");
        if (!tickUntil([&] { return !addedDevices.empty(); })) {
            return nullptr;
        }
        return addedDevices.back();
    }

    std::unique_ptr<CPtpSdk> sdk;
    std::shared_ptr<CPtpCameraList> list;
    std::shared_ptr<CountingTransport> usb;
    std::shared_ptr<CountingTransport> wifi;
    std::vector<std::shared_ptr<CPtp>> addedDevices;
    std::vector<std::shared_ptr<CPtp>> removedDevices;
    CSlot added;
    CSlot removed;
};

TEST_F(PtpCameraListTest, UsbCamerasAreTypedFromTheirNamesOnTheNextCoreTick)
{
    struct Case
    {
        const char* name;
        int type; // 0: never announced
    };
    const Case cases[] = {
        {"Canon EOS 80D", pdtCanon}, {"CANON EOS 5D MARK III", pdtCanon}, {"D850", pdtNikon},
        {"Nikon D850", pdtNikon},    {"nikon canon", pdtNikon},           {"Scripted camera", pdtGeneric},
        {"", pdtGeneric},            {"ILCE-7RM2", 0},                    {"Sony Alpha", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        addedDevices.clear();
        auto device = usb->addTestDevice(c.name);
        EXPECT_TRUE(addedDevices.empty()) << "announced only on the next core tick";
        EXPECT_EQ(list->startersCount(), 1u);
        sdk->onUpdateCore(30);
        EXPECT_EQ(list->startersCount(), 0u);
        if (c.type == 0) {
            EXPECT_TRUE(addedDevices.empty());
            EXPECT_EQ(log.count("Assertion failed"), 1u);
            EXPECT_TRUE(log.contains({"ptp", "src/cptpcameralist"}));
        } else {
            ASSERT_EQ(addedDevices.size(), 1u);
            EXPECT_EQ(addedDevices[0]->deviceType(), c.type);
            EXPECT_EQ(addedDevices[0]->device(), device);
            EXPECT_EQ(addedDevices[0]->transport(), usb);
            EXPECT_TRUE(log.contains({"CPtpCameraList::starterFinished "}));
        }
        EXPECT_TRUE(usb->requests().empty()) << "no PTP command is sent to type a USB camera";
        usb->removeDevice(device);
    }
}

// The model texts real bodies report in their DeviceInfo, as a USB device name.
TEST_F(PtpCameraListTest, RealModelTextsAreTypedByVendor)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent: no real camera summaries to read";
    }
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.size() < 12 || file.substr(file.size() - 12) != ".summary.txt") {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line, model, maker;
        while (std::getline(in, line) && (model.empty() || maker.empty())) {
            if (model.empty()) {
                model = fieldValue(line, "Model:");
            }
            if (model.empty()) {
                model = fieldValue(line, "Modell:"); // a summary written in German
            }
            if (maker.empty()) {
                maker = fieldValue(line, "Manufacturer:");
            }
        }
        SCOPED_TRACE(file + ": " + maker + " / " + model);
        ASSERT_FALSE(model.empty());
        const int expected = maker.find("Canon") != std::string::npos   ? pdtCanon
                             : maker.find("Nikon") != std::string::npos ? pdtNikon
                                                                        : 0;
        ASSERT_NE(expected, 0);

        addedDevices.clear();
        auto device = usb->addTestDevice(model.c_str());
        sdk->onUpdateCore(30);
        ASSERT_EQ(addedDevices.size(), 1u);
        EXPECT_EQ(addedDevices[0]->deviceType(), expected);
        usb->removeDevice(device);
        ++checked;
    }
    EXPECT_GE(checked, 7);
}

TEST_F(PtpCameraListTest, NetworkCameraIsOpenedAndTypedFromItsDeviceInfo)
{
    PtpLogCapture log;
    std::shared_ptr<CPtp> camera = startNetworkCamera("Canon Inc.", "Canon EOS 5D Mark III");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(addedDevices.size(), 1u);
    EXPECT_EQ(camera->deviceType(), pdtCanon);
    EXPECT_EQ(toStd(camera->deviceInfo().model), "Canon EOS 5D Mark III") << "DeviceInfo moves to the vendor object";
    EXPECT_TRUE(camera->isOpen());
    EXPECT_EQ(wifi->requestCount(0x1001), 1u);
    EXPECT_EQ(list->startersCount(), 0u);
    EXPECT_TRUE(log.contains({"CPtpStarter::operationComplete"}));
    EXPECT_EQ(list->devices(), std::vector<std::shared_ptr<CPtp>>({camera}));
}

TEST_F(PtpCameraListTest, NetworkCameraWhoseStartFailsIsNeverAnnounced)
{
    struct Case
    {
        const char* name;
        std::function<void(CountingTransport&)> script;
    };
    const Case cases[] = {
        {"DeviceInfo refused",
         [](CountingTransport& t) {
             CPtpTestTransport::Answer fail;
             fail.retCode = 0x2002;
             t.setDefaultAnswer(0x1001, fail);
         }},
        {"open fails",
         [](CountingTransport& t) {
             CPtpTestTransport::Report fail;
             fail.result = -1;
             for (int i = 0; i < 100; ++i) {
                 t.queueReport(CPtpTestTransport::opOpen, fail);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        addedDevices.clear();
        wifi = std::make_shared<CountingTransport>(true);
        sdk->addTransport(wifi);
        c.script(*wifi);
        wifi->addTestDevice("192.0.2.2");
        ASSERT_TRUE(tickUntil([&] { return list->startersCount() == 0; }, 2000));
        EXPECT_TRUE(addedDevices.empty());
        EXPECT_EQ(log.count("Assertion failed"), 1u);
        EXPECT_TRUE(log.contains({"ptp", "src/cptpcameralist"}));
    }
}

TEST_F(PtpCameraListTest, DeviceRemovedBeforeItsStartEndsIsNeverAnnounced)
{
    for (CountingTransport* transport : {usb.get(), wifi.get()}) {
        SCOPED_TRACE(transport->isPtpIpTransport() ? "network" : "usb");
        auto device = transport->addTestDevice("Canon EOS 80D");
        EXPECT_EQ(list->startersCount(), 1u);
        transport->removeDevice(device);
        EXPECT_EQ(list->startersCount(), 0u);
        for (int i = 0; i < 20; ++i) {
            tick();
        }
        EXPECT_TRUE(addedDevices.empty());
        EXPECT_TRUE(removedDevices.empty());
    }
}

TEST_F(PtpCameraListTest, RemovedDeviceIsAnnouncedAndDropped)
{
    auto device = usb->addTestDevice("D750");
    sdk->onUpdateCore(30);
    ASSERT_EQ(addedDevices.size(), 1u);
    usb->removeDevice(device);
    EXPECT_EQ(removedDevices, addedDevices);
    EXPECT_TRUE(list->devices().empty());
}

TEST_F(PtpCameraListTest, StopClosesOpenCamerasThenStopsTheTransports)
{
    std::shared_ptr<CPtp> camera = startNetworkCamera("Nikon Corporation", "D850");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->deviceType(), pdtNikon);
    ASSERT_TRUE(camera->isOpen());
    CPtpTestTransport::Report slowClose;
    slowClose.delayMs = 100;
    wifi->queueReport(CPtpTestTransport::opClose, slowClose);

    EXPECT_EQ(list->stop(), ZQ_ERR_WOULD_BLOCK);
    EXPECT_TRUE(camera->isDestroyStarted());
    tick();
    EXPECT_EQ(list->stop(), ZQ_ERR_WOULD_BLOCK) << "the close is still running";
    EXPECT_TRUE(removedDevices.empty());
    ASSERT_TRUE(tickUntil([&] { return !camera->isOpen(); }));
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    EXPECT_EQ(list->stop(), ZQ_OK);
    EXPECT_EQ(removedDevices, std::vector<std::shared_ptr<CPtp>>({camera}));
    EXPECT_TRUE(list->isStoped());
    EXPECT_EQ(usb->stops, 1);
    EXPECT_EQ(wifi->stops, 1);
    EXPECT_EQ(list->stop(), ZQ_OK) << "a stopped list stops at once";
    EXPECT_EQ(removedDevices.size(), 1u);
}

TEST_F(PtpCameraListTest, StopWithClosedCamerasEndsAtOnce)
{
    usb->addTestDevice("Canon EOS 1300D");
    usb->addTestDevice("D5300");
    sdk->onUpdateCore(30);
    ASSERT_EQ(addedDevices.size(), 2u);
    EXPECT_EQ(list->stop(), ZQ_OK);
    EXPECT_EQ(removedDevices, addedDevices);
    EXPECT_TRUE(list->isStoped());
}

// A camera that never answers its close must not hold shutdown up for good: after a bounded
// amount of tick time the list gives it up and stops.
TEST_F(PtpCameraListTest, StopIsBoundedWhenACameraNeverAnswersItsClose)
{
    std::shared_ptr<CPtp> camera = startNetworkCamera("Canon Inc.", "Canon EOS R");
    ASSERT_NE(camera, nullptr);
    CPtpTestTransport::Report never;
    never.delayMs = 1e12f;
    for (int i = 0; i < 100; ++i) {
        wifi->queueReport(CPtpTestTransport::opClose, never);
    }
    PtpLogCapture log;
    int calls = 0;
    int result = ZQ_ERR_WOULD_BLOCK;
    const int limit = int(CPtpCameraList::kCloseTimeoutMs / 30) + 20;
    while (calls < limit && (result = list->stop()) != ZQ_OK) {
        ++calls;
        tick(30);
    }
    EXPECT_EQ(result, ZQ_OK);
    EXPECT_GT(calls, int(CPtpCameraList::kCloseTimeoutMs / 30) - 2) << "the close is given its time first";
    EXPECT_TRUE(camera->isOpen()) << "the camera never reported its close";
    EXPECT_EQ(removedDevices, std::vector<std::shared_ptr<CPtp>>({camera}));
    EXPECT_TRUE(log.contains({"CPtpCameraList: closing", "timed out"}));
    EXPECT_TRUE(list->isStoped());
}

TEST_F(PtpCameraListTest, TransportsAreStartedWithTheListAndStoppedWhenRemoved)
{
    EXPECT_EQ(usb->starts, 1) << "added before start: started by start()";
    EXPECT_EQ(wifi->starts, 1);
    auto late = std::make_shared<CountingTransport>(false);
    sdk->addTransport(late);
    EXPECT_EQ(late->starts, 1) << "added while started: started at once";

    list->transportRemoved(late);
    EXPECT_EQ(late->stops, 1);
    late->addTestDevice("Canon EOS 80D");
    EXPECT_EQ(list->startersCount(), 0u) << "a forgotten transport is no longer followed";
    late->deinit();
}

TEST_F(PtpCameraListTest, EmptyArgumentsAreReported)
{
    PtpLogCapture log;
    list->deviceAdded(nullptr, nullptr);
    list->starterFinished(nullptr);
    list->transportAdded(nullptr);
    list->transportRemoved(nullptr);
    EXPECT_TRUE(log.contains({"transport && device", "src/cptpcameralist"}));
    EXPECT_TRUE(log.contains({"starter", "src/cptpcameralist"}));
    EXPECT_EQ(log.count("Assertion failed"), 2u);
}

// A network camera that never answers its DeviceInfo does not keep its start waiting: the
// request times out after the longer network limit and the start fails.
TEST(PtpStarterWatchdog, NetworkStartWhoseDeviceInfoNeverComesFails)
{
    auto transport = std::make_shared<CountingTransport>(true);
    auto device = transport->addTestDevice("Wi-Fi camera");
    auto ptp = CPtp::createPtp(pdtGeneric, device);
    ASSERT_NE(ptp, nullptr);
    ptp->setTimeLimits(PtpTimeLimits{1000.0f, 5000.0f, 3.0f});
    CPtpTestTransport::Answer never;
    never.neverAnswer = true;
    transport->queueAnswer(0x1001, never);
    auto starter = std::make_shared<CPtpStarter>(ptp, PtpDeviceFactory());
    int finished = 0;
    CSlot s = starter->signalFinished().connect(
        std::function<void(std::shared_ptr<CPtpStarter>)>([&](std::shared_ptr<CPtpStarter>) { ++finished; }));
    int ticks = 0;
    while (finished == 0 && ticks < 200) {
        transport->onUpdate(100);
        starter->onUpdate(100);
        ++ticks;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_GE(ticks, 30);   // the network limit: three times the 1 s limit
    EXPECT_EQ(starter->ptp(), nullptr);
    EXPECT_EQ(transport->requestCount(0x1001), 1u);
    ptp->deinit();
    transport->deinit();
}

} // namespace
