// How a USB port is described and identified; the listing itself runs on a mocked udev
// tree (serialmock).

#include <gtest/gtest.h>

#include "impl/serial.h"

TEST(SerialPortNames, DescriptionAndHardwareId)
{
    struct Case
    {
        const char* product;
        uint16_t vendorId;
        uint16_t productId;
        std::string serialNumber;
        const char* description;
        const char* hardwareId;
    };
    const Case cases[] = {
        {"FT232R USB UART", 0x0403, 0x6001, "A1B2C3", "FT232R USB UART (USB 0403:6001)", "USB VID:PID=0403:6001 SNR=A1B2C3"},
        {"FT232R USB UART", 0x0403, 0x6001, "", "FT232R USB UART (USB 0403:6001)", "USB VID:PID=0403:6001 SNR=None"},
        {"Rail \t\n", 0xfedc, 0x8001, "x", "Rail (USB fedc:8001)", "USB VID:PID=fedc:8001 SNR=x"},
        {"", 0x1a86, 0x7523, "", "CH340 (USB 1a86:7523)", "USB VID:PID=1a86:7523 SNR=None"},
        {"USB-Serial CH340", 0x1a86, 0x7523, "", "USB-Serial CH340 (USB 1a86:7523)", "USB VID:PID=1a86:7523 SNR=None"},
        {"", 0x2341, 0x0043, "", "USB 2341:0043", "USB VID:PID=2341:0043 SNR=None"},
        // Without both ids the device cannot be named by them.
        {"Odd", 0x0000, 0x1234, "S", "Odd (USB 0000:1234)", "n/a"},
        // 101 characters of serial number still fit the 127 of the text; 102 do not.
        {"P", 0x0403, 0x6001, std::string(101, 'S'), "P (USB 0403:6001)", nullptr},
        {"P", 0x0403, 0x6001, std::string(102, 'S'), "P (USB 0403:6001)", "n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(serial::usbPortDescription(c.product, c.vendorId, c.productId), c.description);
        const std::string id = serial::usbHardwareId(c.vendorId, c.productId, c.serialNumber);
        if (c.hardwareId) {
            EXPECT_EQ(id, c.hardwareId);
        } else {
            EXPECT_EQ(id, "USB VID:PID=0403:6001 SNR=" + c.serialNumber);
        }
    }
}
