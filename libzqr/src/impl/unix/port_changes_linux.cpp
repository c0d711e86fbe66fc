// Whether the serial ports may have changed: udev's tty events, or a cheap look at the
// tty class folder's names where udev does not run (a container, a system without it).
#include <dirent.h>
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "impl/serial.h"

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

} // namespace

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

PortChanges::PortChanges(std::string classFolder, Udev udev)
    : m_classFolder(std::move(classFolder))
    , m_monitor(udev == Udev::IfRunning ? Monitor::open() : nullptr)
{
}

PortChanges::~PortChanges() = default;

bool PortChanges::listening() const
{
    return m_monitor != nullptr;
}

bool PortChanges::changed(float ms, const Paths& paths)
{
    if (m_first) {
        // The state the next looks compare with.
        m_first = false;
        udevSaidSo();
        lookedAtChanged(paths);
        return true;
    }
    // Both are asked, so that each takes its news and only reports what is newer.
    const bool heard = udevSaidSo();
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

bool PortChanges::lookedAtChanged(const Paths& paths)
{
    bool changed = false;
    if (!m_monitor) {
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
