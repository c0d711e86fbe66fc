#include "cusb.h"

#include <gtest/gtest.h>

#include "core/zqerrors.h"

TEST(CUsb, FacadeWithoutBackend)
{
    auto usb = std::make_shared<CUsb>();
    EXPECT_EQ(usb->updateDeviceList(), ZQ_OK);
    EXPECT_EQ(usb->numDevices(), 0);
    EXPECT_EQ(usb->deviceByOrd(0), nullptr);
    EXPECT_EQ(usb->deviceByBaseParam(1, 2, 3, 4), nullptr);
    EXPECT_EQ(usb->findDevice(nullptr, nullptr), nullptr);
    EXPECT_EQ(usb->deinit(), ZQ_ERR_STATE);
    EXPECT_EQ(usb->init(), ZQ_ERR_STATE);
}

TEST(CUsb, BackendLifecycleAndTableBounds)
{
    auto usb = std::make_shared<CUsb>();
    ASSERT_EQ(usb->beginWork(), ZQ_OK);
    ASSERT_TRUE(usb->getOs());
    EXPECT_EQ(usb->getOs()->usb(), usb);
    EXPECT_TRUE(usb->getOs()->isInited());
    // A machine without USB buses has an empty table; the scan still succeeds.
    EXPECT_EQ(usb->updateDeviceList(), ZQ_OK);
    EXPECT_EQ(usb->deviceByOrd(-1), nullptr);
    EXPECT_EQ(usb->deviceByOrd(usb->numDevices()), nullptr);
    EXPECT_EQ(usb->deinit(), ZQ_OK);
    EXPECT_EQ(usb->deinit(), ZQ_ERR_STATE);
    EXPECT_EQ(usb->updateDeviceList(), ZQ_OK);
    EXPECT_EQ(usb->endWork(), ZQ_OK);
    EXPECT_FALSE(usb->getOs());
}

TEST(CUsb, DeviceWithoutNativeDevice)
{
    CUsbDevice empty(nullptr);
    EXPECT_EQ(empty.open(), 0);
    EXPECT_EQ(empty.getNativeDev(), nullptr);
    EXPECT_FALSE(empty.deviceDescription().valid);
    EXPECT_TRUE(empty.deviceConfig(0).interfaces.empty());
    EXPECT_FALSE(empty.isDead());
    empty.setDead();
    EXPECT_TRUE(empty.isDead());

    auto os = std::make_shared<CUsbDevOsLib>();
    CUsbDevice device(os);
    EXPECT_EQ(device.writeBulk(0x02, nullptr, 0), ZQ_OK);
    EXPECT_EQ(device.readBulk(0x81, nullptr, 0), ZQ_OK);
    EXPECT_EQ(device.writeBulk(0x02, nullptr, 4), ZQ_ERR_ARGUMENT);
    EXPECT_EQ(device.close(), ZQ_ERR_STATE);
    EXPECT_EQ(device.claimInterface(0), ZQ_ERR_STATE);
    EXPECT_EQ(device.controlTransfer(0x80, 0, 0, 0, nullptr, 0), ZQ_ERR_STATE);
    EXPECT_EQ(device.open(), ZQ_ERR_USB_LIBRARY);
    // No descriptor read yet: no configuration either.
    EXPECT_TRUE(device.deviceConfig(0).interfaces.empty());
    EXPECT_EQ(device.deviceClass(), 0);
    EXPECT_TRUE(device == CUsbDevice(os));
    EXPECT_FALSE(device == CUsbDevice(std::make_shared<CUsbDevOsLib>()));
}
