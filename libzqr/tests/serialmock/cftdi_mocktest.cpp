// One FTDI chip through the real libftdi, on a mocked USB bus (../shared/tools/usb-ptp-mock
// under umockdev, posing with the FTDI vendor and product ids): the USB layer finds it, and
// opening it reads its strings over the (mocked) wire, whatever the open itself answers.
// The outer run starts the harness and this test inside it; the inner run
// (QR_FTDIMOCK_CHILD set) opens the chip. Skips when ../shared or umockdev is absent.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cusb.h"
#include "steppers/ftdi/cftdi.h"
#include "support/mockchild.h"
#include "support/ptplogcapture.h"

namespace fs = std::filesystem;

TEST(CFtdiMock, OpensAChipFoundByTheUsbLayer)
{
    if (!std::getenv("QR_FTDIMOCK_CHILD")) {
        const std::string script = usbPtpMockScript();
        if (script.empty()) {
            GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
        }
        if (!usbPtpMockRunnable()) {
            GTEST_SKIP() << "umockdev or umtp-responder is not installed";
        }
        char dir[] = "/tmp/qr-ftdimock-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        runSelfInChild({"/usr/bin/python3", script, "--storage", dir, "-q", "--vid", "0403", "--pid", "6001",
                        "--manufacturer", "FTDI", "--product", "StackShot 3X", "--serial", "FT0001", "--"},
                       "QR_FTDIMOCK_CHILD", 240);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return;
    }

    PtpLogCapture log;
    auto usb = std::make_shared<CUsb>();
    ASSERT_EQ(usb->beginWork(), 0);
    usb->updateDeviceList();
    std::shared_ptr<CUsbDevice> chip;
    for (int i = 0; i < usb->numDevices(); ++i) {
        std::shared_ptr<CUsbDevice> device = usb->deviceByOrd(i);
        if (device && device->getNativeDev() && device->vendor() == 0x0403 && device->product() == 0x6001) {
            chip = device;
        }
    }
    ASSERT_TRUE(chip) << "the USB layer did not find the mocked chip";

    FT_HANDLE handle = nullptr;
    CString description;
    const int result = CFtdi::openFtdiDevice(chip, handle, description);
    std::printf("FTDI open through libftdi answered %d\n", result);
    EXPECT_EQ(toStd(description), "StackShot 3X");
    EXPECT_TRUE(log.contains({"Attempting to open FTDI device", "StackShot 3X"}));
    // The responder behind the mock is no FTDI chip: it may refuse the chip's own requests,
    // which must end as one of the documented codes, with no handle left behind.
    EXPECT_TRUE(result == 0 || result == -1 || result == -18) << result;
    if (result == 0) {
        ASSERT_NE(handle, nullptr);
        CFtdi::close(handle);
    } else {
        EXPECT_EQ(handle, nullptr);
    }
    chip.reset();
    usb->endWork();
}
