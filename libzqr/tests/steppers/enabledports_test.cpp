// The ports and chips the user enabled for the rails, read from the application's own ini
// file: the rail transports check them at every probe, so reading them must never trip the
// settings store's checks, whether the setting is absent or holds a port.

#include <gtest/gtest.h>

#include "cfocusdevice.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/ctrinamictransportftdi.h"
#include "steppers/transport/cwemacrotransport.h"
#include "support/privateini.h"
#include "support/ptplogcapture.h"

namespace {

CSerialPort::PortInfo plainPort(const char* path)
{
    CSerialPort::PortInfo info;
    info.port = CString(path);
    info.description = CString("USB serial");
    return info;
}

} // namespace

TEST(RailEnabledPorts, ReadFromTheIniFileWithoutAssertions)
{
    qrtest::PrivateIniApp app;
    CFocusDevice::setSettingsReader({});
    struct Case
    {
        const char* stored; // nullptr: the key is absent
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, false},
        {"/dev/ttyUSB7", true},
        {"/dev/ttyUSB8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        if (c.stored) {
            app.writeIni(CTrinamicTransportCom::kEnabledPortsKey, c.stored);
            app.writeIni(CWemacroTransport::kEnabledPortsKey, c.stored);
            app.writeIni(CTrinamicTransportFtdi::kEnabledChipsKey, c.stored);
        }
        PtpLogCapture log;
        EXPECT_EQ(CTrinamicTransportCom::mayProbe(plainPort("/dev/ttyUSB7")), c.enabled);
        EXPECT_EQ(CWemacroTransport::mayProbe(plainPort("/dev/ttyUSB7")), c.enabled);
        EXPECT_EQ(CTrinamicTransportFtdi::mayProbeChip(CString("/dev/ttyUSB7"), CString("A1")), c.enabled);
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("Assertion failed"), std::string::npos) << line;
    }
    EXPECT_EQ(CFocusDevice::settingList("Preferences/Absent/List").size(), 0u);
}
