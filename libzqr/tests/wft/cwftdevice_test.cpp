// One Wi-Fi camera connection: download progress signals over ticks, stop() without a
// connection, and the error texts of a failed start.

#include "wft/cwftdevice.h"

#include <gtest/gtest.h>

#include <string>

#include "core/capplication.h"
#include "core/csettings.h"
#include "support/ptpipresponder.h"
#include "wft/cwft.h"

namespace {

struct Recorder
{
    std::vector<std::string> events;
    CSlot begin, end, percent;

    explicit Recorder(CWftDevice& device)
    {
        begin = device.signal_deviceBeginDownloading().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([this](std::shared_ptr<CWftDevice>) { events.push_back("begin"); }));
        end = device.signal_deviceEndDownloading().connect(
            std::function<void(std::shared_ptr<CWftDevice>)>([this](std::shared_ptr<CWftDevice>) { events.push_back("end"); }));
        percent = device.signal_deviceDownloadPercent().connect(std::function<void(std::shared_ptr<CWftDevice>, float)>(
            [this](std::shared_ptr<CWftDevice>, float f) { events.push_back(std::to_string(int(f * 100))); }));
    }
};

TEST(WftDevice, DownloadProgressIsAnnouncedOnlyForPhasesLongerThanASecond)
{
    auto device = std::make_shared<CWftDevice>();
    Recorder r(*device);
    // A short phase: only its end.
    device->beginDownloading();
    device->onUpdate(400);
    device->downloadPercentChanged(0.5f);
    device->endDownloading();
    EXPECT_EQ(r.events, (std::vector<std::string> { "end" }));

    r.events.clear();
    device->beginDownloading();
    device->downloadPercentChanged(0.25f);
    device->onUpdate(600);
    EXPECT_TRUE(r.events.empty());
    device->onUpdate(600);
    device->downloadPercentChanged(0.75f);
    device->endDownloading();
    device->onUpdate(600);
    EXPECT_EQ(r.events, (std::vector<std::string> { "begin", "25", "75", "end" }));
}

TEST(WftDevice, StopWithoutAConnectionOnlySignals)
{
    auto device = std::make_shared<CWftDevice>();
    int stopped = 0;
    CSlot s = device->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
    device->stop();
    device->stop();
    EXPECT_EQ(stopped, 2);
    EXPECT_FALSE(device->started());
}

TEST(WftDevice, FailedStartNamesTheVendorOrTheConnection)
{
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    camera.setFault(PtpIpResponder::Fault::InitFailCommand);
    CSettings settings(true);
    auto wft = std::make_shared<CWft>();
    wft->setSettings(&settings);
    for (bool canon : { true, false }) {
        const CString address(canon ? "127.0.0.1" : "127.0.0.2", -1);
        std::shared_ptr<CWftDevice> device = wft->createFakeDevice(address, canon);
        device->setAddress(CString("127.0.0.1", -1));
        device->setPort(camera.port());
        EXPECT_EQ(device->start(), -1);
        EXPECT_EQ(device->errorString(),
                  CApplication::translate(canon ? "CC_ErrorInitConnectionCanon" : "CC_ErrorInitConnectionNikon"));
    }
    const uint16_t port = camera.port();
    camera.stop();
    std::shared_ptr<CWftDevice> device = wft->createFakeDevice(CString("127.0.0.1", -1), true);
    device->setPort(port);
    EXPECT_EQ(device->start(), -1);
    EXPECT_EQ(device->errorString(), CApplication::translate("CC_ErrorConnectToSocket"));
}

} // namespace
