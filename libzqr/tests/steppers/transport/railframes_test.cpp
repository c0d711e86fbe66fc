// The rail command frames as the rails receive them: the TMCL and WeMacro commands in one
// table, the WeMacro CRCs also checked by python3-crcmod, and the checks on replies.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "steppers/transport/ctmclframe.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/cwemacroframe.h"
#include "support/ptplogcapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const CByteArray& a)
{
    const auto* p = static_cast<const uint8_t*>(a.getData());
    return p ? Bytes(p, p + a.getSize()) : Bytes();
}

Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct FrameCase
{
    const char* what;
    CByteArray frame;
    const char* expected;
};

std::vector<FrameCase> frameCases()
{
    const CTrinamicTransportCom trinamic;
    return {
        {"TMCL firmware version, binary form", tmcl::composeCommand(0x88, 1, 0, 0, 1), "01 88 01 00 00 00 00 00 8A"},
        {"TMCL actual speed", tmcl::composeCommand(0x06, 3, 0, 0, 1), "01 06 03 00 00 00 00 00 0A"},
        {"TMCL move by +1000", tmcl::composeCommand(0x04, 1, 1000u, 0, 1), "01 04 01 00 00 00 03 E8 F1"},
        {"TMCL move by -355", tmcl::composeCommand(0x04, 1, uint32_t(-355), 0, 1), "01 04 01 00 FF FF FE 9D 9F"},
        {"TMCL rail move by +1000", trinamic.composeCommand(tcMoveToPosition, 1, ZQVariant(1000u), 0, 1),
         "01 04 01 00 00 00 03 E8 F1"},
        {"TMCL rail move by -355", trinamic.composeCommand(tcMoveToPosition, 1, ZQVariant(uint32_t(-355)), 0, 1),
         "01 04 01 00 FF FF FE 9D 9F"},
        {"TMCL float value 1.5", trinamic.composeCommand(tcSetAxisParameter, 4, ZQVariant(1.5), 0, 1),
         "01 05 04 00 3F C0 00 00 09"},
        {"TMCL invalid value is 0", trinamic.composeCommand(tcGetAxisParameter, 3, ZQVariant(), 0, 1),
         "01 06 03 00 00 00 00 00 0A"},
        {"TMCL bool value is refused", trinamic.composeCommand(tcGetAxisParameter, 3, ZQVariant(true), 0, 1), ""},
        {"WeMacro probe", wemacro::composeCommand(wemacro::cdMoveForward, 0, 0, 0, 1), "A5 5A 40 00 00 00 00 00 00 01 C6 21"},
        {"WeMacro forward 640", wemacro::composeCommand(wemacro::cdMoveForward, 0, 0, 0, 640), "A5 5A 40 00 00 00 00 00 02 80 C6 E0"},
        {"WeMacro backward 640", wemacro::composeCommand(wemacro::cdMoveBackward, 0, 0, 0, 640), "A5 5A 41 00 00 00 00 00 02 80 0A 21"},
        {"WeMacro millimetres", wemacro::composeCommand(wemacro::cdWriteConfiguration, 0xFF, 0, 0, 0), "A5 5A 80 FF 00 00 00 00 00 00 59 E3"},
        {"WeMacro micrometres", wemacro::composeCommand(wemacro::cdWriteConfiguration, 0, 0, 0, 0), "A5 5A 80 00 00 00 00 00 00 00 56 EC"},
        {"WeMacro shutter", wemacro::composeCommand(wemacro::cdShutter, 0, 0, 0, 0), "A5 5A 04 00 00 00 00 00 00 00 C5 E5"},
    };
}

} // namespace

TEST(RailFrames, CommandsAsTheRailsReceiveThem)
{
    for (const FrameCase& c : frameCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toBytes(c.frame), hex(c.expected));
    }
}

TEST(RailFrames, WeMacroCrcAgreesWithCrcmod)
{
    // An independent CRC-16/MODBUS: Debian's python3-crcmod.
    std::string script = "import crcmod.predefined as p\nf = p.mkCrcFun('modbus')\n";
    std::vector<Bytes> frames;
    for (const FrameCase& c : frameCases()) {
        const Bytes b = toBytes(c.frame);
        if (b.size() == wemacro::kCommandSize) {
            frames.push_back(b);
            std::string h;
            char buf[3];
            for (size_t i = 0; i < 10; ++i) {
                std::snprintf(buf, sizeof(buf), "%02x", b[i]);
                h += buf;
            }
            script += "print('%04x' % f(bytes.fromhex('" + h + "')))\n";
        }
    }
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned> crcs;
    unsigned value = 0;
    while (std::fscanf(pipe, "%x", &value) == 1) {
        crcs.push_back(value);
    }
    const int rc = pclose(pipe);
    if (rc != 0 || crcs.empty()) {
        GTEST_SKIP() << "python3-crcmod is not installed";
    }
    ASSERT_EQ(crcs.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(wemacro::crc16Modbus(frames[i].data(), 10), crcs[i]);
        EXPECT_EQ((unsigned(frames[i][10]) << 8) | frames[i][11], crcs[i]);
    }
}

TEST(RailFrames, TmclRepliesNeedLengthChecksumAndAddress)
{
    PtpLogCapture log;
    struct Case
    {
        const char* what;
        Bytes reply;
        bool ok;
        uint8_t status;
        int32_t value;
    };
    const Case cases[] = {
        {"executed", hex("02 01 64 06 FF FF FE 9D 06"), true, 100, -355},
        {"refused", hex("02 01 04 06 00 00 00 00 0D"), false, 4, 0},
        {"wrong checksum", hex("02 01 64 06 00 00 00 00 00"), false, 0, 0},
        {"other module", hex("02 03 64 06 00 00 00 00 6F"), false, 0, 0},
        {"short", hex("02 01 64 06 00 00 00 00"), false, 0, 0},
        {"two bytes", hex("02 01"), false, 0, 0},
        {"long", hex("02 01 64 06 00 00 00 00 6D 00"), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tmcl::Reply r = tmcl::parseReply(c.reply.data(), c.reply.size(), 1);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.value, c.value);
    }
}

TEST(RailFrames, WeMacroNotificationsAreExactlyThreeBytes)
{
    struct Case
    {
        Bytes bytes;
        wemacro::Notification expected;
    };
    const Case cases[] = {
        {hex("5A A5 F5"), wemacro::Notification::ForwardFinished},
        {hex("5A A5 F6"), wemacro::Notification::BackwardFinished},
        {hex("5A A5 F7"), wemacro::Notification::None},
        {hex("5A A5"), wemacro::Notification::None},
        {hex("5A A5 F5 00"), wemacro::Notification::None},
        {hex("A5 5A F5"), wemacro::Notification::None},
        {{}, wemacro::Notification::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wemacro::parseNotification(c.bytes.data(), c.bytes.size()), c.expected);
    }
}
