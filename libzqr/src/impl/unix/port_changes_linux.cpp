// Whether the serial ports may have changed: udev's tty events; where udev does not run (a
// container, a system without it), the kernel's notices of device nodes coming and going in
// /dev, or, where those cannot be had, a cheap look at the tty class folder's names.
#include <dirent.h>
#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "impl/serial.h"
#include "io/inotifynotices.h"

namespace serial {

namespace {

// Where udev runs, it answers on this socket; without it libudev's monitor hears nothing.
constexpr const char* kUdevControl = "/run/udev/control";

// The names in the folder, sorted; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Device nodes that could be serial ports: "ttyS0", "ttyUSB0", "ttyACM0", "rfcomm0", not
// the virtual consoles ("tty", "tty7") nor any other device.
bool couldBeSerialPort(const char* name)
{
    if (std::strncmp(name, "rfcomm", 6) == 0) {
        return true;
    }
    if (std::strncmp(name, "tty", 3) != 0) {
        return false;
    }
    const char* rest = name + 3;
    return *rest != '\0' && !std::all_of(rest, rest + std::strlen(rest), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The device folder's names coming, going or moving, heard through inotify.
struct PortChanges::DeviceWatch
{
    int fd = -1;

    ~DeviceWatch()
    {
        if (fd >= 0) {
            close(fd);
        }
    }

    // Null where the folder cannot be watched (no inotify, out of watches, no folder).
    static std::unique_ptr<DeviceWatch> open(const std::string& folder)
    {
        if (folder.empty()) {
            return nullptr;
        }
        auto w = std::make_unique<DeviceWatch>();
        w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w->fd < 0 ||
            inotify_add_watch(w->fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) <
                0) {
            return nullptr;
        }
        return w;
    }

    // Takes every queued notice; true when one named a node that could be a serial port,
    // or notices were lost.
    bool drain()
    {
        bool any = false;
        readInotifyNotices(fd, [&](const inotify_event& event, std::string_view name) {
            if ((event.mask & IN_Q_OVERFLOW) || (!name.empty() && couldBeSerialPort(std::string(name).c_str()))) {
                any = true;
            }
        });
        return any;
    }
};

struct PortChanges::Monitor
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;

    ~Monitor()
    {
        if (monitor) {
            udev_monitor_unref(monitor);
        }
        if (context) {
            udev_unref(context);
        }
    }

    // Null where udev's events cannot be had.
    static std::unique_ptr<Monitor> open()
    {
        if (access(kUdevControl, F_OK) != 0) {
            return nullptr;
        }
        auto m = std::make_unique<Monitor>();
        m->context = udev_new();
        m->monitor = m->context ? udev_monitor_new_from_netlink(m->context, "udev") : nullptr;
        // The kernel drops every other subsystem's events before they reach us.
        if (!m->monitor || udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(m->monitor) < 0 || udev_monitor_get_fd(m->monitor) < 0) {
            return nullptr;
        }
        return m;
    }

    // Takes every queued event; true when there was one.
    bool drain()
    {
        bool any = false;
        pollfd ready{udev_monitor_get_fd(monitor), POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device) {
                break;
            }
            udev_device_unref(device);
            any = true;
        }
        return any;
    }
};

PortChanges::PortChanges(std::string classFolder, Udev udev, std::string deviceFolder)
    : m_classFolder(std::move(classFolder))
    , m_monitor(udev == Udev::IfRunning ? Monitor::open() : nullptr)
    , m_devices(m_monitor ? nullptr : DeviceWatch::open(deviceFolder))
{
}

PortChanges::~PortChanges() = default;

bool PortChanges::listening() const
{
    return m_monitor != nullptr;
}

bool PortChanges::watchingDevices() const
{
    return m_devices != nullptr;
}

bool PortChanges::changed(float ms, const Paths& paths)
{
    if (m_first) {
        // The state the next looks compare with.
        m_first = false;
        udevSaidSo();
        devicesSaidSo();
        lookedAtChanged(paths);
        return true;
    }
    // All are asked, so that each takes its news and only reports what is newer.
    bool heard = udevSaidSo();
    heard = devicesSaidSo() || heard;
    m_sinceLook += ms;
    if (m_sinceLook < kFallbackIntervalMs) {
        return heard;
    }
    m_sinceLook = 0.0f;
    return lookedAtChanged(paths) || heard;
}

bool PortChanges::udevSaidSo()
{
    return m_monitor && m_monitor->drain();
}

bool PortChanges::devicesSaidSo()
{
    return m_devices && m_devices->drain();
}

bool PortChanges::lookedAtChanged(const Paths& paths)
{
    bool changed = false;
    if (!m_monitor && !m_devices) {
        std::vector<std::string> names = folderNames(m_classFolder);
        ++m_folderReads;
        changed = names != m_names;
        m_names = std::move(names);
    }
    std::vector<std::string> present;
    for (const std::string& path : paths ? paths() : std::vector<std::string>()) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            present.push_back(path);
        }
    }
    std::sort(present.begin(), present.end());
    changed = changed || present != m_presentPaths;
    m_presentPaths = std::move(present);
    return changed;
}

} // namespace serial
