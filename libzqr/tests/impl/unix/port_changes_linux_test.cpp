// Whether the serial ports may have changed, on tty and device folders of the test's own
// (udev left out): device nodes coming and going are heard of at once, without any look at
// the tty folder; where the device folder cannot be watched, names and named ports coming
// and going are reported at the look after them, and a quiet system costs one folder read
// a look.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "impl/serial.h"
#include "qrtestpaths.h"

namespace {

struct TtyFolder
{
    TtyFolder() : path(testpaths::makeTempFolder("qr-tty-")) {}
    ~TtyFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    void add(const std::string& name) const { std::ofstream(path + "/" + name).put('x'); }
    void remove(const std::string& name) const { std::remove((path + "/" + name).c_str()); }

    const std::string path;
};

} // namespace

TEST(SerialPortChanges, NamesAndNamedPortsAreSeenAtTheNextLook)
{
    TtyFolder tty;
    TtyFolder named;
    ASSERT_FALSE(tty.path.empty());
    ASSERT_FALSE(named.path.empty());
    tty.add("ttyS0");
    const std::string pty = named.path + "/pts-7";
    const serial::PortChanges::Paths paths = [&] { return std::vector<std::string>{pty}; };

    serial::PortChanges changes(tty.path, serial::PortChanges::Udev::Never, "");
    EXPECT_FALSE(changes.listening());
    EXPECT_FALSE(changes.watchingDevices());
    const float look = serial::PortChanges::kFallbackIntervalMs;

    struct Step
    {
        const char* what;
        std::function<void()> change;
        float ms;
        bool expected;
        uint64_t folderReads; // one at the first call and one a look, none between
    };
    const Step steps[] = {
        {"the first call", [] {}, 0.0f, true, 1},
        {"nothing changed", [] {}, look, false, 2},
        {"a port appears, before the look", [&] { tty.add("ttyUSB0"); }, look / 2, false, 2},
        {"the look after it", [] {}, look / 2, true, 3},
        {"it stays", [] {}, look, false, 4},
        {"it goes", [&] { tty.remove("ttyUSB0"); }, look, true, 5},
        {"a named port appears", [&] { named.add("pts-7"); }, look, true, 6},
        {"the named port stays", [] {}, look, false, 7},
        {"the named port goes", [&] { named.remove("pts-7"); }, look, true, 8},
        {"a name comes and goes between looks", [&] { tty.add("ttyACM0"); tty.remove("ttyACM0"); }, look, false, 9},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(changes.changed(step.ms, paths), step.expected);
        EXPECT_EQ(changes.folderReads(), step.folderReads);
    }
}

// Where udev does not run, the device folder's nodes that could be serial ports are heard of
// at the next call, however little tick time passed; other devices and a quiet folder say
// nothing, and the tty folder is never read. A folder that cannot be watched leaves the looks.
TEST(SerialPortChanges, DeviceNodesAreHeardOfWithoutLooks)
{
    TtyFolder tty;
    TtyFolder dev;
    ASSERT_FALSE(tty.path.empty());
    ASSERT_FALSE(dev.path.empty());
    tty.add("ttyS0");
    EXPECT_FALSE(serial::PortChanges(tty.path, serial::PortChanges::Udev::Never, dev.path + "/missing")
                     .watchingDevices());

    serial::PortChanges changes(tty.path, serial::PortChanges::Udev::Never, dev.path);
    EXPECT_TRUE(changes.watchingDevices());
    const float look = serial::PortChanges::kFallbackIntervalMs;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        float ms;
        bool expected;
    };
    const Step steps[] = {
        {"the first call", [] {}, 0.0f, true},
        {"nothing changed over a look", [] {}, look, false},
        {"a USB serial adapter's node", [&] { dev.add("ttyUSB0"); }, 0.0f, true},
        {"it stays", [] {}, look, false},
        {"a disk's node", [&] { dev.add("sda1"); }, 0.0f, false},
        {"a virtual console's node", [&] { dev.add("tty7"); }, 0.0f, false},
        {"a modem's node", [&] { dev.add("ttyACM0"); }, 0.0f, true},
        {"a Bluetooth serial node", [&] { dev.add("rfcomm0"); }, 0.0f, true},
        {"the adapter's node goes", [&] { dev.remove("ttyUSB0"); }, 0.0f, true},
        {"the disk's node goes", [&] { dev.remove("sda1"); }, look, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(changes.changed(step.ms), step.expected);
        EXPECT_EQ(changes.folderReads(), 0u);
    }
}
