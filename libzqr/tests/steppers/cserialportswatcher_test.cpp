// The port watcher's pacing and its added/removed announcements, over a port list of the
// test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steppers/cserialportswatcher.h"
#include "support/ptplogcapture.h"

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
