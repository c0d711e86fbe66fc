// The serial rail transports together behind one port watcher, as the registry runs them:
// ports of ordinary serial devices are never written to, each port is probed by one
// transport at a time in the registry's order, and a port that answered one transport is
// not offered to the next.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "steppers/cserialportswatcher.h"
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/cwemacrotransport.h"
#include "steppers/wemacro/cwemacrostepper.h"
#include "support/ptplogcapture.h"
#include "support/ptypair.h"
#include "support/tickuntil.h"

namespace {

// Everything the port under test has written so far, without waiting.
std::string drain(int master)
{
    std::string got;
    char chunk[256];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            break;
        }
        const ssize_t n = ::read(master, chunk, sizeof(chunk));
        if (n <= 0) {
            break;
        }
        got.append(chunk, size_t(n));
    }
    return got;
}

// The watcher with the registry's serial transports, in the registry's order.
struct SerialProbes : ::testing::Test
{
    void SetUp() override
    {
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        });
    }
    void TearDown() override
    {
        stop();
        CFocusDevice::setSettingsReader({});
    }

    void start(std::vector<CSerialPort::PortInfo> ports)
    {
        watcher = std::make_shared<CSerialPortsWatcher>([ports] { return ports; }, [] {});
        trinamic = std::make_shared<CTrinamicTransportCom>();
        wemacro = std::make_shared<CWemacroTransport>();
        slots += trinamic->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rails.push_back(d); });
        slots += wemacro->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rails.push_back(d); });
        trinamic->watch(*watcher);
        wemacro->watch(*watcher);
    }
    // One watcher poll, then ticks until every port has had its answer.
    bool settle()
    {
        watcher->update(CSerialPortsWatcher::kPollIntervalMs);
        return qrtest::tickWhilePeersProgress(
            [this] {
                trinamic->update(10.0f);
                wemacro->update(10.0f);
            },
            [this] { return watcher->portsOnOffer() == 0; }, 30);
    }
    void stop()
    {
        for (const auto& rail : rails) {
            rail->close();
        }
        rails.clear();
        trinamic.reset();
        wemacro.reset();
        watcher.reset();
    }

    static CSerialPort::PortInfo port(const std::string& path, const char* description, uint16_t vendor,
                                      uint16_t product)
    {
        CSerialPort::PortInfo info;
        info.port = CString(path.c_str());
        info.description = CString(description);
        info.vendorId = vendor;
        info.productId = product;
        return info;
    }

    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CSerialPortsWatcher> watcher;
    std::shared_ptr<CTrinamicTransportCom> trinamic;
    std::shared_ptr<CWemacroTransport> wemacro;
    std::vector<std::shared_ptr<CFocusDevice>> rails;
    CSlotHolder slots;
    PtpLogCapture log;
};

} // namespace

// Devices that are not rails, described as the port listing describes them: nothing is
// written to them. A Trinamic module that does not answer gets the Trinamic probe (it is a
// known Trinamic adapter) and nothing else; a WeMacro probe is never sent to any of them.
TEST_F(SerialProbes, PortsOfOtherDevicesReceiveNothing)
{
    struct Case
    {
        const char* description;
        uint16_t vendor;
        uint16_t product;
        bool trinamicProbe;
    };
    const Case cases[] = {
        {"Arduino Uno (USB 2341:0043)", 0x2341, 0x0043, false},
        {"CH340 USB2.0-Serial (USB 1a86:7523)", 0x1a86, 0x7523, false},
        {"FT232R USB UART (USB 0403:6001)", 0x0403, 0x6001, false},
        {"EC25 LTE modem (USB 2c7c:0125)", 0x2c7c, 0x0125, false},
        {"u-blox 7 - GPS/GNSS Receiver (USB 1546:01a7)", 0x1546, 0x01a7, false},
        {"Trinamic TMCM-1160 (USB 2a3c:0100)", 0x2a3c, 0x0100, true},
    };
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<CSerialPort::PortInfo> ports;
    for (const Case& c : cases) {
        ptys.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(ptys.back()->ok());
        ports.push_back(port(ptys.back()->path(), c.description, c.vendor, c.product));
    }
    start(ports);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(rails.empty());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].description);
        const std::string written = drain(ptys[i]->master());
        if (cases[i].trinamicProbe) {
            // The Trinamic probe asks the actual speed, and nothing else reaches the port.
            EXPECT_EQ(written, std::string("\x01\x06\x03\x00\x00\x00\x00\x00\x0A", 9));
        } else {
            EXPECT_EQ(written.size(), 0u) << "bytes written to a device that is not a rail";
        }
    }
}

// A Trinamic module on a port that both transports may probe (the user enabled it for
// both) is probed by the Trinamic transport alone and attached every time; the WeMacro
// transport is never offered it.
TEST_F(SerialProbes, ATrinamicModuleIsAttachedEveryTimeWithEveryTransportRunning)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        qrtest::TmclPtyResponder module;
        ASSERT_TRUE(module.ok());
        settings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{CString(module.path().c_str())};
        settings[CWemacroTransport::kEnabledPortsKey] = CStringList{CString(module.path().c_str())};
        start({port(module.path(), "Trinamic module (USB 2a3c:0100)", 0x2a3c, 0x0100)});
        ASSERT_TRUE(settle());
        ASSERT_EQ(rails.size(), 1u);
        EXPECT_TRUE(std::dynamic_pointer_cast<CTrinamic>(rails[0]));
        EXPECT_EQ(wemacro->pendingProbes(), 0u);
        // Every frame the module saw was a well-formed TMCL command: no WeMacro bytes.
        for (const auto& frame : module.frames()) {
            EXPECT_EQ(frame[0], 0x01);
        }
        stop();
    }
}

// The other way round: a port that fails the Trinamic probe is offered to the WeMacro
// transport only once that probe has ended; a WeMacro rail there is found and attached.
TEST_F(SerialProbes, APortThatIsNotATrinamicModuleGoesToTheNextTransport)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    settings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{CString(pty.path().c_str())};
    settings[CWemacroTransport::kEnabledPortsKey] = CStringList{CString(pty.path().c_str())};
    start({port(pty.path(), "USB Serial", 0, 0)});
    watcher->update(CSerialPortsWatcher::kPollIntervalMs);
    // The Trinamic probe comes first and alone: the next transport waits for its answer.
    EXPECT_EQ(pty.receive(9), std::string("\x01\x06\x03\x00\x00\x00\x00\x00\x0A", 9));
    EXPECT_EQ(drain(pty.master()).size(), 0u);
    EXPECT_EQ(wemacro->pendingProbes(), 0u);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([this] { trinamic->update(10.0f); },
                                               [this] { return trinamic->probesInFlight() == 0; }, 30));
    // Now the WeMacro probe: a forward move of no distance, which the rail answers.
    const std::string probe = pty.receive(12);
    EXPECT_EQ(probe, std::string("\xA5\x5A\x40\x00\x00\x00\x00\x00\x00\x00\x06\xE0", 12));
    pty.send(std::string("\x5A\xA5\xF5", 3));
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([this] { wemacro->update(10.0f); },
                                               [this] { return watcher->portsOnOffer() == 0; }, 30));
    ASSERT_EQ(rails.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CWemacroStepper>(rails[0]));
}
