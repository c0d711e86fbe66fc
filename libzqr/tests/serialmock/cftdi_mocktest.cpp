// One FTDI chip through the real libftdi, on a mocked USB bus (../shared/tools/usb-ptp-mock
// under umockdev, posing with the FTDI vendor and product ids): the USB layer finds it, and
// opening it reads its strings over the (mocked) wire, whatever the open itself answers.
// The outer run starts the harness and this test inside it; the inner run
// (QR_FTDIMOCK_CHILD set) opens the chip. Skips when ../shared or umockdev is absent.

#include <libusb.h>
#include <unistd.h>

#include <ftdi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cusb.h"
#include "steppers/ftdi/cftdi.h"
#include "support/mockchild.h"
#include "support/ptplogcapture.h"
#include "qrtestpaths.h"

namespace fs = std::filesystem;

namespace {

// The mocked FTDI chip (0403:6001) as the USB layer lists it, or null.
std::shared_ptr<CUsbDevice> mockedChip(CUsb& usb)
{
    usb.updateDeviceList();
    std::shared_ptr<CUsbDevice> chip;
    for (int i = 0; i < usb.numDevices(); ++i) {
        std::shared_ptr<CUsbDevice> device = usb.deviceByOrd(i);
        if (device && device->getNativeDev() && device->vendor() == 0x0403 && device->product() == 0x6001) {
            chip = device;
        }
    }
    return chip;
}

// Runs the current test again (the inner run, QR_FTDIMOCK_CHILD set) inside the mock harness
// posing as the chip, with the harness's `verbosity`; `output` receives what it printed.
// False, with why, when the harness cannot run here.
bool runInsideChipMock(const char* verbosity, std::string* output, std::string& why)
{
    const std::string script = usbPtpMockScript();
    if (script.empty()) {
        why = "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
        return false;
    }
    if (!usbPtpMockRunnable()) {
        why = "umockdev or umtp-responder is not installed";
        return false;
    }
    const std::string dir = testpaths::makeTempFolder("qr-ftdimock-");
    if (dir.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return true;
    }
    runSelfInChild({"/usr/bin/python3", script, "--storage", dir, verbosity, "--vid", "0403", "--pid", "6001",
                    "--manufacturer", "FTDI", "--product", "StackShot 3X", "--serial", "FT0001", "--"},
                   "QR_FTDIMOCK_CHILD", 240, {}, output);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return true;
}

} // namespace

TEST(CFtdiMock, OpensAChipFoundByTheUsbLayer)
{
    if (!std::getenv("QR_FTDIMOCK_CHILD")) {
        std::string why;
        if (!runInsideChipMock("-q", nullptr, why)) {
            GTEST_SKIP() << why;
        }
        return;
    }

    PtpLogCapture log;
    auto usb = std::make_shared<CUsb>();
    ASSERT_EQ(usb->beginWork(), 0);
    std::shared_ptr<CUsbDevice> chip = mockedChip(*usb);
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

namespace {

// Opens a chip as libftdi does on the USB level (the device opened, the serial driver to be
// attached again on release, the interface claimed), without the chip's own vendor requests,
// which the PTP responder behind the mock does not answer.
class UsbLevelOpen : public CFtdi::Backend
{
public:
    int openDev(ftdi_context* ftdi, libusb_device* dev) override
    {
        if (libusb_open(dev, &ftdi->usb_dev) != 0) {
            ftdi->usb_dev = nullptr;
            return -4;
        }
        if (ftdi->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE) {
            libusb_set_auto_detach_kernel_driver(ftdi->usb_dev, 1);
        }
        if (libusb_claim_interface(ftdi->usb_dev, ftdi->interface) != 0) {
            libusb_close(ftdi->usb_dev);
            ftdi->usb_dev = nullptr;
            return -5;
        }
        return 0;
    }
};

} // namespace

// A chip that was opened is given back when it is closed: its interface is released and the
// system's serial driver attached again (the usbfs requests the mocked bus sees), before the
// device is closed. The outer run reads the harness's log of every request.
TEST(CFtdiMock, ClosingAChipGivesItBackToItsSerialDriver)
{
    if (!std::getenv("QR_FTDIMOCK_CHILD")) {
        std::string why;
        std::string output;
        if (!runInsideChipMock("-vv", &output, why)) {
            GTEST_SKIP() << why;
        }
        const size_t begin = output.find("FTDI close begins");
        const size_t end = output.find("FTDI close ends");
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << output;
        const std::string closing = output.substr(begin, end - begin);
        const size_t released = closing.find("ioctl RELEASEINTERFACE");
        EXPECT_NE(released, std::string::npos) << "the interface was not released:\n" << closing;
        // USBDEVFS_IOCTL(CONNECT): the serial driver is asked to take the chip again.
        EXPECT_NE(closing.find("ioctl IOCTL", released == std::string::npos ? 0 : released), std::string::npos)
            << "the serial driver was not attached again:\n" << closing;
        return;
    }

    UsbLevelOpen usbLevel;
    CFtdi::setBackendForTesting(&usbLevel);
    auto usb = std::make_shared<CUsb>();
    ASSERT_EQ(usb->beginWork(), 0);
    std::shared_ptr<CUsbDevice> chip = mockedChip(*usb);
    ASSERT_TRUE(chip) << "the USB layer did not find the mocked chip";
    FT_HANDLE handle = nullptr;
    CString description;
    ASSERT_EQ(CFtdi::openFtdiDevice(chip, handle, description), 0);
    ASSERT_NE(handle, nullptr);
    // The harness logs each request before it answers it, so its lines land between these.
    std::fprintf(stderr, "FTDI close begins\n");
    CFtdi::close(handle);
    std::fprintf(stderr, "FTDI close ends\n");
    CFtdi::setBackendForTesting(nullptr);
    chip.reset();
    usb->endWork();
}
