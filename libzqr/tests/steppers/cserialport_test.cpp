// The rail's serial port wrapper: failures of the port layer become a log line and a
// neutral result; reads give exactly the bytes that arrived.

#include <gtest/gtest.h>

#include <cstring>

#include <stdlib.h>
#include <unistd.h>

#include "steppers/cserialport.h"
#include "support/ptplogcapture.h"
#include "support/ptypair.h"
#include "qrtestpaths.h"

TEST(CSerialPort, PortThatCannotOpenIsNeutral)
{
    PtpLogCapture log;
    CSerialPort port("/nonexistent/ttyUSB7", 9600, 100, 8, CSerialPort::pNone, CSerialPort::sbOne,
                     CSerialPort::fcNone);
    int exceptionLines = 0;
    for (const std::string& line : log.lines()) {
        exceptionLines += line.find("Exception occurred:") != std::string::npos;
    }
    EXPECT_EQ(exceptionLines, 1);
    EXPECT_TRUE(log.contains({"CSerialPort::CSerialPort Exception occurred:", "IO Exception"}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.read(9).getSize(), 0u);
    EXPECT_EQ(port.write("abc", 3), 0u);
    EXPECT_TRUE(port.port().isEmpty());
    EXPECT_TRUE(port.close());
}

TEST(CSerialPort, ReadReturnsExactlyWhatArrived)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    CSerialPort port(pty.path().c_str(), 9600, 300, 8, CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(toStd(port.port()), pty.path());
    pty.send(std::string("\x01\x02\x03\x04", 4));
    const CByteArray got = port.read(9);
    ASSERT_EQ(got.getSize(), 4u);
    EXPECT_EQ(std::memcmp(got.getData(), "\x01\x02\x03\x04", 4), 0);
    const uint8_t command[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(port.write(CByteArray(command, sizeof(command))), 9u);
    EXPECT_EQ(pty.receive(9), std::string(reinterpret_cast<const char*>(command), 9));
    EXPECT_TRUE(port.close());
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.close());
    port.open();
    EXPECT_TRUE(port.isOpen());
}

TEST(CSerialPort, ListsThePortsWithoutThrowing)
{
    // Whatever this machine has; the content is checked on a mocked bus.
    for (const CSerialPort::PortInfo& info : CSerialPort::listPorts()) {
        EXPECT_FALSE(info.port.isEmpty());
    }
}

// A device whose node is removed (its adapter unplugged) while its descriptor does not hang
// up yet: the short read that follows is a failure of the port, not a silent controller.
TEST(CSerialPort, APortWhoseDeviceNodeWentIsFailedNotSilent)
{
    PtpLogCapture log;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string folder = testpaths::makeTempFolder("qrserial");
    ASSERT_FALSE(folder.empty());
    const std::string node = folder + "/ttyRail0";
    ASSERT_EQ(symlink(pty.path().c_str(), node.c_str()), 0);
    CSerialPort port(node.c_str(), 9600, 50, 8, CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.read(3).getSize(), 0u);
    EXPECT_FALSE(port.lastTransferFailed()) << "a silent port read as failed";
    pty.send("ab");
    EXPECT_EQ(port.read(2).getSize(), 2u);
    EXPECT_FALSE(port.lastTransferFailed());

    ASSERT_EQ(unlink(node.c_str()), 0);
    rmdir(folder.c_str());
    EXPECT_EQ(port.read(3).getSize(), 0u);
    EXPECT_TRUE(port.lastTransferFailed()) << "a port whose node is gone read as silent";
    // Bytes that still come whole are not a failure, whatever became of the node.
    pty.send("cd");
    EXPECT_EQ(port.read(2).getSize(), 2u);
    EXPECT_FALSE(port.lastTransferFailed());
}

TEST(CSerialPort, TellsAFailedPortFromASilentOne)
{
    PtpLogCapture log;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    CSerialPort port(pty.path().c_str(), 9600, 50, 8, CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.read(3).getSize(), 0u);
    EXPECT_FALSE(port.lastTransferFailed());
    // The other end hangs up, as an unplugged adapter does.
    pty.closeMaster();
    EXPECT_EQ(port.read(3).getSize(), 0u);
    EXPECT_TRUE(port.lastTransferFailed());
    EXPECT_TRUE(port.close());
    EXPECT_EQ(port.read(3).getSize(), 0u);
    EXPECT_TRUE(port.lastTransferFailed());
}
