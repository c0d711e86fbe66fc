// The serial port over a pseudo-terminal pair: line settings as the system really holds them
// (read back with stty), time limits, short replies, silence, lines and failures.

#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "impl/serial.h"
#include "impl/unix/unix.h"
#include "support/ptypair.h"

using namespace serial;

namespace {

Timeout readTimeout(uint32_t constantMs)
{
    Timeout t;
    t.interByteTimeout = Timeout::max();
    t.readTimeoutConstant = constantMs;
    t.writeTimeoutConstant = 1000;
    return t;
}

// The output speed as the kernel's own record holds it (stty of this system shows only
// the rates the terminal interface names). The record is 44 bytes, the speed its last field.
uint32_t kernelOutputSpeed(int fd)
{
    unsigned char record[44] = {};
    if (ioctl(fd, _IOR('T', 0x2A, unsigned char[44]), record) != 0) {
        return 0;
    }
    uint32_t speed = 0;
    std::memcpy(&speed, record + 40, sizeof(speed));
    return speed;
}

bool hasWord(const std::string& stty, const std::string& word)
{
    // stty separates its settings by spaces, semicolons and line ends.
    size_t pos = 0;
    while ((pos = stty.find(word, pos)) != std::string::npos) {
        const bool startOk = pos == 0 || stty[pos - 1] == ' ' || stty[pos - 1] == '\n' || stty[pos - 1] == ';';
        const size_t end = pos + word.size();
        const bool endOk = end == stty.size() || stty[end] == ' ' || stty[end] == '\n' || stty[end] == ';';
        if (startOk && endOk) {
            return true;
        }
        pos = end;
    }
    return false;
}

class SerialPty : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "no pseudo-terminal available"; }
    void TearDown() override { Serial::SerialImpl::setSetAttrHookForTesting(nullptr); }
    PtyPair pty;
};

} // namespace

TEST_F(SerialPty, AppliesLineSettingsAsSttySeesThem)
{
    struct Case
    {
        uint32_t baud;
        stopbits_t stop;
        flowcontrol_t flow;
        std::vector<std::string> words;
    };
    // Pseudo-terminals force eight data bits without parity; those two are checked on the
    // written record in the next test.
    const Case cases[] = {
        {9600, stopbitsOne, flowcontrolNone, {"speed 9600 baud;", "-cstopb", "-crtscts", "-ixon", "-ixoff"}},
        {115200, stopbitsTwo, flowcontrolHardware, {"speed 115200 baud;", "cstopb", "crtscts", "-ixon"}},
        {250000, stopbitsOne, flowcontrolSoftware, {"-crtscts", "ixon", "ixoff"}},
        {7200, stopbitsOneAndHalf, flowcontrolNone, {"cstopb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Serial port(pty.path(), c.baud, readTimeout(100), bytesizeEight, parityNone, c.stop, c.flow);
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(kernelOutputSpeed(pty.slave()), c.baud);
        const std::string stty = pty.stty();
        for (const std::string& w : c.words) {
            if (w.rfind("speed", 0) == 0) {
                EXPECT_NE(stty.find(w), std::string::npos) << w << "\n" << stty;
            } else {
                EXPECT_TRUE(hasWord(stty, w)) << w << "\n" << stty;
            }
        }
        for (const char* raw : {"-icanon", "-echo", "-isig", "-iexten", "-opost", "-icrnl", "-inlcr", "-igncr",
                                "clocal", "cread", "min = 0", "time = 0"}) {
            EXPECT_TRUE(hasWord(stty, raw)) << raw << "\n" << stty;
        }
    }
}

namespace {
// The control flags of each record written: the kernel record starts with the input,
// output, control and local flags (the flag values are the same as <termios.h> gives).
std::vector<tcflag_t> g_written;
int recordingSetAttr(int fd, const void* settings)
{
    tcflag_t flags[4];
    std::memcpy(flags, settings, sizeof(flags));
    g_written.push_back(flags[2]);
    return Serial::SerialImpl::systemSetAttr(fd, settings);
}
int refusingSetAttr(int, const void*)
{
    errno = EINVAL;
    return -1;
}
} // namespace

TEST_F(SerialPty, WritesDataBitsAndParityIntoTheRecord)
{
    g_written.clear();
    Serial::SerialImpl::setSetAttrHookForTesting(&recordingSetAttr);
    Serial port(pty.path(), 9600, readTimeout(100), bytesizeSeven, parityOdd, stopbitsOne, flowcontrolNone);
    ASSERT_EQ(g_written.size(), 1u);
    EXPECT_EQ(g_written[0] & CSIZE, tcflag_t(CS7));
    EXPECT_EQ(g_written[0] & (PARENB | PARODD), tcflag_t(PARENB | PARODD));
    port.setParity(parityEven);
    port.setBytesize(bytesizeFive);
    ASSERT_EQ(g_written.size(), 3u);
    EXPECT_EQ(g_written[1] & (PARENB | PARODD), tcflag_t(PARENB));
    EXPECT_EQ(g_written[2] & CSIZE, tcflag_t(CS5));
}

TEST_F(SerialPty, RefusedSettingIsReportedAndNotKept)
{
    Serial port(pty.path(), 9600, readTimeout(100));
    Serial::SerialImpl::setSetAttrHookForTesting(&refusingSetAttr);
    try {
        port.setBaudrate(250000);
        FAIL() << "a refused rate must be reported";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getErrorNumber(), EINVAL);
        EXPECT_NE(std::string(e.what()).find("IO Exception (22)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(port.getBaudrate(), 9600u);
    Serial::SerialImpl::setSetAttrHookForTesting(nullptr);
    EXPECT_NE(pty.stty().find("speed 9600 baud;"), std::string::npos);

    // Settings the line cannot take are refused before they reach the system, alike.
    try {
        port.setParity(parityMark);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "OS does not support mark or space parity");
    }
    EXPECT_EQ(port.getParity(), parityNone);
    EXPECT_THROW(port.setBytesize(bytesize_t(9)), std::invalid_argument);
    EXPECT_EQ(port.getBytesize(), bytesizeEight);
    // The port still works with its previous settings.
    port.setBaudrate(115200);
    EXPECT_NE(pty.stty().find("speed 115200 baud;"), std::string::npos);
}

TEST_F(SerialPty, OpensExclusively)
{
    Serial port(pty.path(), 9600, readTimeout(100));
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPty, ReadsWhatIsWaitingWithoutWaiting)
{
    Serial port(pty.path(), 9600, readTimeout(0));
    pty.send("abc");
    // Wait until the bytes are on the slave side, then a zero time limit returns them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port.available() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(port.read(10), "abc");
    EXPECT_EQ(port.read(10), "");
}

TEST_F(SerialPty, SilenceEndsAReadAtItsTimeLimit)
{
    Serial port(pty.path(), 9600, readTimeout(300));
    const auto start = std::chrono::steady_clock::now();
    uint8_t buffer[9];
    EXPECT_EQ(port.read(buffer, sizeof(buffer)), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(SerialPty, ShortReplyReturnsWhatArrived)
{
    Serial port(pty.path(), 9600, readTimeout(500));
    // A responder of our own: answers a 4-byte request with 4 bytes where 9 were asked for.
    std::thread responder([&] {
        const std::string request = pty.receive(4);
        if (request == "PING") {
            pty.send("PONG");
        }
    });
    EXPECT_EQ(port.write(std::string("PING")), 4u);
    std::vector<uint8_t> reply;
    EXPECT_EQ(port.read(reply, 9), 4u);
    responder.join();
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "PONG");
}

TEST_F(SerialPty, FullReplyWithInterByteLimit)
{
    Timeout t = readTimeout(2000);
    t.interByteTimeout = 1000;
    Serial port(pty.path(), 115200, t);
    pty.send("123456789");
    EXPECT_EQ(port.read(9), "123456789");
}

TEST_F(SerialPty, ReadsLines)
{
    struct Case
    {
        std::string input;
        std::string eol;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nb\n", "\n", {"a\n", "b\n"}},
        {"a\nb", "\n", {"a\n", "b"}},
        {"x\r\ny", "\r\n", {"x\r\n", "y"}},
        {"ab", "", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Serial port(pty.path(), 9600, readTimeout(200));
        pty.send(c.input);
        EXPECT_EQ(port.readlines(100, c.eol), c.lines);
    }
    Serial port(pty.path(), 9600, readTimeout(200));
    pty.send("ab\ncd");
    std::string line;
    EXPECT_EQ(port.readline(line, 100, "\n"), 3u);
    EXPECT_EQ(line, "ab\n");
    EXPECT_EQ(port.read(5), "cd");
}

TEST_F(SerialPty, WritesReachThePeer)
{
    Serial port(pty.path(), 9600, readTimeout(100));
    EXPECT_EQ(port.write(nullptr, 0), 0u);
    const std::vector<uint8_t> frame = {0x55, 0x00, 0xFF, 0x69};
    EXPECT_EQ(port.write(frame), frame.size());
    EXPECT_EQ(pty.receive(4), std::string("\x55\x00\xFF\x69", 4));
}

TEST_F(SerialPty, VanishedPeerIsAnErrorNotSilence)
{
    Serial port(pty.path(), 9600, readTimeout(60000));
    pty.closeMaster();
    // Depending on where the hang-up is seen: the byte count query or the read fails, long
    // before the read's 60 s limit (the bound sits far from both).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(port.read(4), std::exception);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "waited out the time limit";
    Timeout interByte = readTimeout(5000);
    interByte.interByteTimeout = 1000;
    port.setTimeout(interByte);
    try {
        port.read(4);
        FAIL() << "a hung-up line must not read as silence";
    } catch (const SerialException& e) {
        EXPECT_STREQ(e.what(), "SerialException device reports readiness to read but returned no data "
                               "(device disconnected?) failed.");
    }
}

TEST_F(SerialPty, ByteTimeFollowsTheFrame)
{
    struct Case
    {
        uint32_t baud;
        bytesize_t size;
        parity_t parity;
        stopbits_t stop;
        uint32_t ns;
    };
    const Case cases[] = {
        {9600, bytesizeEight, parityNone, stopbitsOne, 1041660},
        {9600, bytesizeSeven, parityEven, stopbitsTwo, 104166 * 11},
        {9600, bytesizeEight, parityNone, stopbitsOneAndHalf, 104166 * 10 + 52083},
        {0, bytesizeEight, parityNone, stopbitsOne, 0},
    };
    for (const Case& c : cases) {
        Serial::SerialImpl impl(pty.path(), c.baud, c.size, c.parity, c.stop, flowcontrolNone);
        EXPECT_EQ(impl.byteTimeNs(), c.ns) << c.baud;
    }
}

TEST(Serial, FailuresAreExceptionsWithTheirTexts)
{
    Serial closed;
    EXPECT_FALSE(closed.isOpen());
    EXPECT_EQ(closed.available(), 0u);
    try {
        closed.open();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Empty port is invalid.");
    }
    try {
        closed.getCTS();
        FAIL();
    } catch (const PortNotOpenedException& e) {
        EXPECT_STREQ(e.what(), "PortNotOpenedException Serial::getCTS failed.");
    }
    EXPECT_THROW(closed.read(1), PortNotOpenedException);
    EXPECT_THROW(closed.write(std::string("x")), PortNotOpenedException);
    EXPECT_THROW(closed.setRTS(true), PortNotOpenedException);
    try {
        Serial missing("/nonexistent/ttyUSB9");
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(e.getErrorNumber(), ENOENT);
    }
    // Not a terminal: the attributes cannot be read, and nothing stays open.
    try {
        Serial notTty("/dev/null");
        FAIL();
    } catch (const IOException& e) {
        EXPECT_NE(std::string(e.what()).find("IO Exception: "), std::string::npos) << e.what();
    }
}

TEST_F(SerialPty, OpenTwiceAndReopenOnAnotherPath)
{
    PtyPair other;
    ASSERT_TRUE(other.ok());
    Serial port(pty.path(), 9600, readTimeout(200));
    try {
        port.open();
        FAIL();
    } catch (const SerialException& e) {
        EXPECT_STREQ(e.what(), "SerialException Serial port already open. failed.");
    }
    port.setPort(other.path());
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.getPort(), other.path());
    other.send("z");
    EXPECT_EQ(port.read(1), "z");
}

TEST(MillisecondTimer, CountsDownOnTheMonotonicClock)
{
    MillisecondTimer t(1000);
    const int64_t left = t.remaining();
    EXPECT_LE(left, 1000);
    EXPECT_GT(left, 0);
    MillisecondTimer expired(0);
    EXPECT_LE(expired.remaining(), 0);
    const timespec ts = timespec_from_ms(2500);
    EXPECT_EQ(ts.tv_sec, 2);
    EXPECT_EQ(ts.tv_nsec, 500000000);
}

// One thread writes requests while another reads the answers: the two locks are separate,
// so neither waits for the other, and no byte is lost or doubled.
TEST_F(SerialPty, RaceReaderAndWriterThreads)
{
    constexpr int kFrames = 200;
    Serial port(pty.path(), 115200, readTimeout(10000));
    // The responder echoes every byte back.
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop.load()) {
            pollfd p{pty.master(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(pty.master(), buffer, sizeof(buffer));
            if (n > 0) {
                pty.send(std::string(buffer, size_t(n)));
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i) {
            const std::string frame = "F" + std::to_string(1000 + i);
            ASSERT_EQ(port.write(frame), frame.size());
        }
    });
    std::string received;
    for (int i = 0; i < kFrames; ++i) {
        const std::string frame = port.read(5);
        ASSERT_EQ(frame.size(), 5u) << "after " << i << " frames";
        received += frame;
    }
    writer.join();
    stop.store(true);
    echo.join();
    std::string expected;
    for (int i = 0; i < kFrames; ++i) {
        expected += "F" + std::to_string(1000 + i);
    }
    EXPECT_EQ(received, expected);
}
