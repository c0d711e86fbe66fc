// The port watcher's pacing and its added/removed announcements, over a port list of the
// test's own.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "impl/serial.h"
#include "qrtestpaths.h"
#include "steppers/cserialportswatcher.h"
#include "support/ptplogcapture.h"

#include <filesystem>
#include <fstream>

namespace {

CSerialPort::PortInfo portInfo(const char* port, const char* description)
{
    CSerialPort::PortInfo info;
    info.port = port;
    info.description = description;
    return info;
}

struct WatcherFixture : ::testing::Test
{
    WatcherFixture()
        : watcher([this] {
              ++polls;
              return ports;
          },
                  [this] {
                      ++pauses;
                      events.push_back("pause");
                  })
    {
        slots += watcher.signalDeviceAdded.connect(
            [this](CSerialPort::PortInfo info) { events.push_back("+" + toStd(info.port)); });
        slots += watcher.signalDeviceRemoved.connect(
            [this](CSerialPort::PortInfo info) { events.push_back("-" + toStd(info.port)); });
    }

    std::vector<CSerialPort::PortInfo> ports;
    int polls = 0;
    int pauses = 0;
    std::vector<std::string> events;
    CSerialPortsWatcher watcher;
    CSlotHolder slots;
};

} // namespace

TEST_F(WatcherFixture, PollsEveryTwoSecondsOfTickTime)
{
    for (int i = 0; i < 3; ++i) {
        watcher.update(500);
    }
    EXPECT_EQ(polls, 0);
    watcher.update(500); // exactly 2000
    EXPECT_EQ(polls, 1);
    watcher.update(1500);
    watcher.update(600); // 2100: polls, and starts again from 0, not from the excess
    EXPECT_EQ(polls, 2);
    watcher.update(1900);
    EXPECT_EQ(polls, 2);
    watcher.update(100);
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(events.empty());
}

TEST_F(WatcherFixture, AnnouncesChangesInKeyOrderAfterOnePause)
{
    ports = {portInfo("/dev/ttyUSB1", "B"), portInfo("/dev/ttyACM0", "A")};
    watcher.update(2000);
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "+/dev/ttyACM0", "+/dev/ttyUSB1"}));

    // Only removals: no pause.
    events.clear();
    ports = {portInfo("/dev/ttyUSB1", "B")};
    watcher.update(2000);
    EXPECT_EQ(events, (std::vector<std::string>{"-/dev/ttyACM0"}));

    // A changed description is a new port: added first, then the old one removed.
    events.clear();
    ports = {portInfo("/dev/ttyUSB1", "C")};
    watcher.update(2000);
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "+/dev/ttyUSB1", "-/dev/ttyUSB1"}));
    ASSERT_EQ(watcher.ports().size(), 1u);
    EXPECT_EQ(toStd(watcher.ports()[0].description), "C");

    events.clear();
    watcher.update(2000);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pauses, 2);
}

// A new port is offered to one transport at a time, in the order they registered: the next
// is asked only once the previous one answered that the port is not its rail; a port taken
// is offered no further; an answer about a port that went away meanwhile counts for nothing.
TEST_F(WatcherFixture, NewPortsAreOfferedToOneTransportAtATimeInOrder)
{
    std::vector<std::string> offers;
    std::map<std::string, CSerialPortsWatcher::Answer> answers;
    auto owner = std::make_shared<int>(0);
    for (const char* name : {"first", "second"}) {
        watcher.addProber(owner, [&, name = std::string(name)](const CSerialPort::PortInfo& port,
                                                               CSerialPortsWatcher::Answer answer) {
            offers.push_back(name + " " + toStd(port.port));
            answers[name + " " + toStd(port.port)] = std::move(answer);
        });
    }
    ports = {portInfo("/dev/ttyUSB0", "a"), portInfo("/dev/ttyUSB1", "b")};
    watcher.update(2000);
    EXPECT_EQ(offers, (std::vector<std::string>{"first /dev/ttyUSB0", "first /dev/ttyUSB1"}));
    EXPECT_EQ(watcher.portsOnOffer(), 2u);

    answers["first /dev/ttyUSB0"](false); // not its rail: the next transport's turn
    answers["first /dev/ttyUSB1"](true);  // its rail: offered no further
    EXPECT_EQ(offers, (std::vector<std::string>{"first /dev/ttyUSB0", "first /dev/ttyUSB1", "second /dev/ttyUSB0"}));
    EXPECT_EQ(watcher.portsOnOffer(), 1u);
    answers["first /dev/ttyUSB0"](false); // a second answer changes nothing
    EXPECT_EQ(offers.size(), 3u);

    // Unplugged while the second transport probes it: its late answer is dropped.
    ports = {portInfo("/dev/ttyUSB1", "b")};
    watcher.update(2000);
    EXPECT_EQ(watcher.portsOnOffer(), 0u);
    answers["second /dev/ttyUSB0"](false);
    EXPECT_EQ(offers.size(), 3u);

    // A transport that has gone is skipped; one that answers at once lets the next go on.
    owner.reset();
    auto other = std::make_shared<int>(0);
    watcher.addProber(other, [&](const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer) {
        offers.push_back("third " + toStd(port.port));
        answer(false);
    });
    ports = {portInfo("/dev/ttyUSB1", "b"), portInfo("/dev/ttyACM0", "c")};
    watcher.update(2000);
    EXPECT_EQ(offers.back(), "third /dev/ttyACM0");
    EXPECT_EQ(watcher.portsOnOffer(), 0u);
}

// With a change probe the ports are listed only when it says so, however much tick time
// passes; the first update asks it too, so the ports a start finds are announced at once.
TEST(SerialPortsWatcherProbe, ListsOnlyWhenTheProbeSaysSo)
{
    int lists = 0;
    bool changed = true;
    std::vector<float> asked;
    CSerialPortsWatcher watcher(
        [&] {
            ++lists;
            return std::vector<CSerialPort::PortInfo>{portInfo("/dev/ttyUSB0", "rail")};
        },
        [] {},
        [&](float ms) {
            asked.push_back(ms);
            return std::exchange(changed, false);
        });
    std::vector<std::string> added;
    CSlotHolder slots;
    slots += watcher.signalDeviceAdded.connect([&](CSerialPort::PortInfo info) { added.push_back(toStd(info.port)); });

    watcher.update(10);
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(added, std::vector<std::string>{"/dev/ttyUSB0"});
    for (int i = 0; i < 20; ++i) {
        watcher.update(CSerialPortsWatcher::kPollIntervalMs);
    }
    EXPECT_EQ(lists, 1);
    changed = true;
    watcher.update(250);
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(asked.size(), 22u);
    EXPECT_EQ(asked.back(), 250.0f);
}

// The whole way without udev: a port whose node appears is listed and announced at the next
// update, heard of in the device folder or, where that cannot be watched, seen at the next
// look at the tty folder; nothing is listed while the folders stay as they were.
TEST(SerialPortsWatcherProbe, APortThatAppearsIsFound)
{
    const std::string folder = testpaths::makeTempFolder("qr-ttyclass-");
    ASSERT_FALSE(folder.empty());
    struct Case
    {
        const char* what;
        std::string deviceFolder;
        float after; // tick time before the update that must find the port
    };
    const Case cases[] = {{"device folder watched", folder, 10.0f},
                          {"tty folder looked at", "", serial::PortChanges::kFallbackIntervalMs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder + "/ttyUSB3");
        int lists = 0;
        auto changes = std::make_shared<serial::PortChanges>(folder, serial::PortChanges::Udev::Never, c.deviceFolder);
        CSerialPortsWatcher watcher(
            [&] {
                ++lists;
                std::vector<CSerialPort::PortInfo> ports;
                for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                    const std::string node = "/dev/" + entry.path().filename().string();
                    ports.push_back(portInfo(node.c_str(), "USB 0403:6001"));
                }
                return ports;
            },
            [] {}, [changes](float ms) { return changes->changed(ms); });
        std::vector<std::string> added;
        CSlotHolder slots;
        slots += watcher.signalDeviceAdded.connect(
            [&](CSerialPort::PortInfo info) { added.push_back(toStd(info.port)); });

        watcher.update(10);
        EXPECT_EQ(lists, 1);
        for (int i = 0; i < 5; ++i) {
            watcher.update(serial::PortChanges::kFallbackIntervalMs);
        }
        EXPECT_EQ(lists, 1);
        EXPECT_TRUE(added.empty());

        std::ofstream(folder + "/ttyUSB3").put('x');
        watcher.update(c.after);
        EXPECT_EQ(lists, 2);
        EXPECT_EQ(added, std::vector<std::string>{"/dev/ttyUSB3"});
    }

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
