// The Wi-Fi camera manager's socket service and device table.

#include "wft/cwft.h"

#include <gtest/gtest.h>

#include "socket/csocket.h"
#include "wft/cwftdevice.h"

namespace {

TEST(Wft, SelectSetTakesRealSocketsOnly)
{
    CWft wft;
    EXPECT_TRUE(wft.selectThreadRunning());
    wft.addSocket(std::shared_ptr<CSocket>());
    EXPECT_EQ(wft.socketCount(), 0u);
    auto socket = std::make_shared<CSocket>();
    ASSERT_EQ(socket->createTcp(), 0);
    wft.addSocket(socket);
    wft.addSocket(socket);
    EXPECT_EQ(wft.socketCount(), 1u);
    wft.removeSocket(std::shared_ptr<CSocket>());
    EXPECT_EQ(wft.socketCount(), 1u);
    wft.removeSocket(socket);
    EXPECT_EQ(wft.socketCount(), 0u);
}

TEST(Wft, DeviceTableByExactAddress)
{
    auto wft = std::make_shared<CWft>();
    const CString address("192.168.1.2", -1);
    std::shared_ptr<CWftDevice> canon = wft->createFakeDevice(address, true);
    ASSERT_NE(canon, nullptr);
    EXPECT_TRUE(canon->isCanonDevice());
    EXPECT_EQ(canon->port(), 15740);
    // The same address gives the same device, whatever the vendor asked for.
    EXPECT_EQ(wft->createFakeDevice(address, false), canon);
    EXPECT_TRUE(wft->existDeviceWithAddress(address));
    EXPECT_FALSE(wft->existDeviceWithAddress(CString("192.168.1.2 ", -1)));
    EXPECT_EQ(wft->deviceByAddress(CString("192.168.1.20", -1)), nullptr);

    // Started and stopped are relayed; clearing the table stops nothing.
    int stopped = 0;
    CSlot s = wft->signal_deviceStopped().connect(
        std::function<void(std::shared_ptr<CWftDevice>)>([&](std::shared_ptr<CWftDevice>) { ++stopped; }));
    canon->stop();
    EXPECT_EQ(stopped, 1);
    wft->removeAllDevices();
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(wft->existDeviceWithAddress(address));
}

TEST(Wft, InitiatorGuidWithoutSettingsIsRandomButStableForTheRun)
{
    CWft wft;
    const CByteArray first = wft.initiatorGuid();
    ASSERT_EQ(first.getSize(), 16u);
    EXPECT_EQ(wft.initiatorGuid(), first);
    EXPECT_NE(CWft::randomGuid(), first);
    EXPECT_EQ(wft.maxDataPhaseSize(), uint64_t(CWft::kDefaultMaxDataMiB) * 1024 * 1024);
}

} // namespace
