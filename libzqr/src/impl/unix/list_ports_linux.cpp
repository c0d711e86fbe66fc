// The serial ports of the computer from udev: every tty node that belongs to a device
// (virtual consoles have none, and legacy UARTs without hardware report type 0), with the
// strings and ids of the USB device that carries it.
#include <dirent.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "impl/serial.h"

namespace serial {

namespace {

struct UdevDeleter
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string rtrim(const std::string& text)
{
    const size_t end = text.find_last_not_of(" \t\f\v\n\r");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string sysattr(udev_device* device, const char* name)
{
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? rtrim(value) : std::string();
}

// A USB id as the kernel writes it: four hex digits. Anything else reads as 0.
uint16_t hexId(const std::string& text)
{
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return 0;
    }
    return uint16_t(std::strtoul(text.c_str(), nullptr, 16));
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// The description names the product and always carries "USB" and the ids, so that rail
// transports can tell USB adapters apart; the common CH340 adapter reports only a generic
// product string, so it is named explicitly.
std::string usbPortDescription(const std::string& product, uint16_t vendorId, uint16_t productId)
{
    char ids[32];
    std::snprintf(ids, sizeof(ids), "USB %04x:%04x", vendorId, productId);
    std::string name = rtrim(product);
    if (vendorId == 0x1a86 && productId == 0x7523 && lower(name).find("ch340") == std::string::npos) {
        name = name.empty() ? "CH340" : "CH340 " + name;
    }
    return name.empty() ? std::string(ids) : name + " (" + ids + ")";
}

std::string usbHardwareId(uint16_t vendorId, uint16_t productId, const std::string& serialNumber)
{
    if (vendorId == 0 || productId == 0) {
        return "n/a";
    }
    char text[128];
    const int n = std::snprintf(text, sizeof(text), "USB VID:PID=%04x:%04x SNR=%s", vendorId, productId,
                                serialNumber.empty() ? "None" : serialNumber.c_str());
    return (n > 0 && n < int(sizeof(text))) ? std::string(text) : std::string("n/a");
}

namespace {

constexpr const char* kTtyClass = "/sys/class/tty";

// The tty devices' paths under the class folder, without the virtual terminals and
// pseudo-terminals (dozens on any system): their links lead into /sys/devices/virtual/tty/,
// where no device is their parent, so they are no ports. They are passed over by their link
// alone, since udev's look at one device reads a dozen files and the ports are listed again
// whenever a tty comes or goes. Null when the class folder cannot be read.
std::unique_ptr<std::vector<std::string>> ttyDevicePaths()
{
    DIR* folder = opendir(kTtyClass);
    if (!folder) {
        return nullptr;
    }
    auto paths = std::make_unique<std::vector<std::string>>();
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string(kTtyClass) + "/" + entry->d_name;
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, size_t(length)).find("/devices/virtual/tty/") != std::string::npos) {
            continue;
        }
        paths->push_back(path);
    }
    closedir(folder);
    std::sort(paths->begin(), paths->end());
    return paths;
}

// Every tty device udev knows, for a system whose class folder cannot be read.
std::vector<std::string> enumeratedTtyPaths(udev* context)
{
    std::vector<std::string> paths;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return paths;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        if (const char* syspath = udev_list_entry_get_name(entry)) {
            paths.push_back(syspath);
        }
    }
    return paths;
}

} // namespace

std::vector<PortInfo> list_ports()
{
    std::vector<PortInfo> ports;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) {
        return ports;
    }
    const std::unique_ptr<std::vector<std::string>> classPaths = ttyDevicePaths();
    const std::vector<std::string> paths = classPaths ? *classPaths : enumeratedTtyPaths(context.get());
    for (const std::string& syspath : paths) {
        std::unique_ptr<udev_device, UdevDeleter> device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
        if (!device) {
            continue;
        }
        const char* node = udev_device_get_devnode(device.get());
        if (!node || !*node || !udev_device_get_parent(device.get())) {
            continue;
        }
        if (sysattr(device.get(), "type") == "0") {
            continue;
        }
        PortInfo info{node, "n/a", "n/a"};
        // Owned by `device`, not referenced separately.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        if (usb) {
            const uint16_t vendorId = hexId(sysattr(usb, "idVendor"));
            const uint16_t productId = hexId(sysattr(usb, "idProduct"));
            info.description = usbPortDescription(sysattr(usb, "product"), vendorId, productId);
            info.hardwareId = usbHardwareId(vendorId, productId, sysattr(usb, "serial"));
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

} // namespace serial
