// The port watcher's pacing and its added/removed announcements, over a port list of the
// test's own.

#include <gtest/gtest.h>

#include <map>
#include <memory>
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
