// The serial-port listing and the port watcher against a mocked device tree (umockdev): tty
// nodes under USB devices, as udev reports them, appearing and disappearing.
//
// Each test runs twice: the outer run (started by CTest) runs this same executable with only
// that test selected inside umockdev's preload library; the inner run (QR_SERIALMOCK_CHILD
// set) builds the device tree and lists it. The tests skip when umockdev is not installed.

#include <unistd.h>

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "impl/serial.h"
#include "steppers/cserialportswatcher.h"
#include "support/mockchild.h"
#include "qrtestpaths.h"

namespace {

constexpr int kChildLimitSeconds = 120;

bool inChild()
{
    return std::getenv("QR_SERIALMOCK_CHILD") != nullptr;
}

// The outer run: this executable, this test only, inside the preload library.
void runInMock()
{
    if (access("/usr/bin/umockdev-wrapper", X_OK) != 0) {
        GTEST_SKIP() << "umockdev is not installed";
    }
    runSelfInChild({"/usr/bin/umockdev-wrapper"}, "QR_SERIALMOCK_CHILD", kChildLimitSeconds);
}

// The inner run's device tree.
class MockTree
{
public:
    MockTree() : m_testbed(umockdev_testbed_new()) {}
    ~MockTree() { g_object_unref(m_testbed); }
    MockTree(const MockTree&) = delete;
    MockTree& operator=(const MockTree&) = delete;

    // A USB device; an empty serial number is left out.
    std::string addUsb(const char* name, const char* vendor, const char* product, const char* productName,
                       const char* serialNumber)
    {
        gchar* path = nullptr;
        if (*serialNumber) {
            path = umockdev_testbed_add_device(m_testbed, "usb", name, nullptr, "idVendor", vendor, "idProduct",
                                               product, "product", productName, "serial", serialNumber, nullptr,
                                               "DEVTYPE", "usb_device", nullptr);
        } else {
            path = umockdev_testbed_add_device(m_testbed, "usb", name, nullptr, "idVendor", vendor, "idProduct",
                                               product, "product", productName, nullptr, "DEVTYPE", "usb_device",
                                               nullptr);
        }
        return take(path);
    }

    std::string addTty(const char* name, const std::string& parent, const char* typeAttribute = nullptr)
    {
        const std::string devname = std::string("/dev/") + name;
        gchar* path = nullptr;
        if (typeAttribute) {
            path = umockdev_testbed_add_device(m_testbed, "tty", name, parent.empty() ? nullptr : parent.c_str(),
                                               "type", typeAttribute, nullptr, "DEVNAME", devname.c_str(), nullptr);
        } else {
            path = umockdev_testbed_add_device(m_testbed, "tty", name, parent.empty() ? nullptr : parent.c_str(),
                                               nullptr, "DEVNAME", devname.c_str(), nullptr);
        }
        return take(path);
    }

    std::string addPlatform(const char* name)
    {
        return take(umockdev_testbed_add_device(m_testbed, "platform", name, nullptr, nullptr, nullptr));
    }

    void remove(const std::string& syspath) { umockdev_testbed_remove_device(m_testbed, syspath.c_str()); }
    // What udev would announce to its listeners (where udev runs, the watcher hears these).
    void uevent(const std::string& syspath, const char* action)
    {
        umockdev_testbed_uevent(m_testbed, syspath.c_str(), action);
    }

private:
    static std::string take(gchar* path)
    {
        std::string result = path ? path : "";
        g_free(path);
        return result;
    }
    UMockdevTestbed* m_testbed;
};

const serial::PortInfo* find(const std::vector<serial::PortInfo>& ports, const std::string& node)
{
    for (const serial::PortInfo& p : ports) {
        if (p.port == node) {
            return &p;
        }
    }
    return nullptr;
}

} // namespace

TEST(SerialPortListing, TtyNodesUnderUsbDevices)
{
    if (!inChild()) {
        runInMock();
        return;
    }
    MockTree tree;
    tree.addTty("ttyUSB0", tree.addUsb("1-1", "0403", "6001", "FT232R USB UART", ""));
    tree.addTty("ttyACM0", tree.addUsb("1-2", "8a5c", "f001", "Rail Controller  ", "R0042"));
    tree.addTty("ttyUSB1", tree.addUsb("1-3", "1a86", "7523", "USB Serial", "A1B2C3"));
    const std::string platform = tree.addPlatform("serial8250");
    tree.addTty("ttyS0", platform, "4");
    tree.addTty("ttyS1", platform, "0"); // no UART behind it
    tree.addTty("tty5", "");             // a virtual console

    const std::vector<serial::PortInfo> ports = serial::list_ports();
    ASSERT_EQ(ports.size(), 4u);

    const serial::PortInfo* ftdi = find(ports, "/dev/ttyUSB0");
    ASSERT_TRUE(ftdi);
    EXPECT_EQ(ftdi->description, "FT232R USB UART (USB 0403:6001)");
    EXPECT_EQ(ftdi->hardwareId, "USB VID:PID=0403:6001 SNR=None");

    const serial::PortInfo* high = find(ports, "/dev/ttyACM0");
    ASSERT_TRUE(high);
    EXPECT_EQ(high->description, "Rail Controller (USB 8a5c:f001)");
    EXPECT_EQ(high->hardwareId, "USB VID:PID=8a5c:f001 SNR=R0042");

    const serial::PortInfo* ch340 = find(ports, "/dev/ttyUSB1");
    ASSERT_TRUE(ch340);
    EXPECT_EQ(ch340->description, "CH340 USB Serial (USB 1a86:7523)");
    EXPECT_EQ(ch340->hardwareId, "USB VID:PID=1a86:7523 SNR=A1B2C3");

    const serial::PortInfo* uart = find(ports, "/dev/ttyS0");
    ASSERT_TRUE(uart);
    EXPECT_EQ(uart->description, "n/a");
    EXPECT_EQ(uart->hardwareId, "n/a");

    // The rail side keeps the ids for its probe policy.
    bool sawHighVendor = false;
    for (const CSerialPort::PortInfo& info : CSerialPort::listPorts()) {
        if (info.port.toStdString() == "/dev/ttyACM0") {
            sawHighVendor = true;
            EXPECT_EQ(info.vendorId, 0x8a5c);
            EXPECT_EQ(info.productId, 0xf001);
        }
    }
    EXPECT_TRUE(sawHighVendor);
}

TEST(SerialPortListing, WatcherSeesAddAndRemove)
{
    if (!inChild()) {
        runInMock();
        return;
    }
    MockTree tree;
    // The mock makes no node in /dev: the nodes the kernel would make are made in a folder
    // of the test's own, which the watcher watches where udev does not run.
    const std::string devices = testpaths::makeTempFolder("qr-ttydev-");
    ASSERT_FALSE(devices.empty());
    CSerialPortsWatcher watcher(CSerialPortsWatcher::Lister(), [] {},
                                CSerialPortsWatcher::systemProbe({}, devices));
    std::vector<std::string> events;
    CSlotHolder slots;
    slots += watcher.signalDeviceAdded.connect(
        [&](CSerialPort::PortInfo info) { events.push_back("+" + info.port.toStdString()); });
    slots += watcher.signalDeviceRemoved.connect(
        [&](CSerialPort::PortInfo info) { events.push_back("-" + info.port.toStdString()); });

    watcher.update(2000);
    EXPECT_TRUE(events.empty());

    const std::string usb = tree.addUsb("2-1", "1a86", "7523", "USB Serial", "");
    const std::string tty = tree.addTty("ttyUSB3", usb);
    std::ofstream(devices + "/ttyUSB3").put('x');
    tree.uevent(tty, "add");
    // Heard at once, from udev or from the device folder.
    watcher.update(1);
    EXPECT_EQ(events, (std::vector<std::string>{"+/dev/ttyUSB3"}));

    events.clear();
    tree.uevent(tty, "remove");
    tree.remove(tty);
    tree.remove(usb);
    std::filesystem::remove(devices + "/ttyUSB3");
    watcher.update(1);
    EXPECT_EQ(events, (std::vector<std::string>{"-/dev/ttyUSB3"}));
    std::error_code ignored;
    std::filesystem::remove_all(devices, ignored);
}
