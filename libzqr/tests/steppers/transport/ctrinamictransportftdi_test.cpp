// The Trinamic FTDI transport against a module emulated behind the FTDI backend: the probe
// and its line set-up, whole 9-byte replies (a late one never taken for the next command's),
// chips that are not Trinamic modules freed, busy chips retried without reopening an attached
// one, a removed rail's chip freed.

#include <gtest/gtest.h>

#include <ftdi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "cusb.h"
#include "steppers/ftdi/cftdi.h"
#include "steppers/ftdi/ctrinamic.h"
#include "steppers/tmclchip.h"
#include "steppers/transport/ctrinamictransportftdi.h"
#include "support/ptplogcapture.h"
#include "support/tickuntil.h"
#include "support/tokenusbdev.h"

namespace {

using qrtest::TmclChip;

struct TrinamicFtdi : ::testing::Test
{
    void SetUp() override
    {
        CFtdi::setBackendForTesting(&chip);
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        });
        transport = std::make_shared<CTrinamicTransportFtdi>();
        slotAdded = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rails.push_back(d); });
        slotRemoved = transport->signalDeviceRemoved.connect([this](std::shared_ptr<CFocusDevice> d) {
            ++removed;
            d->close();
        });
    }
    void TearDown() override
    {
        // The rails' workers finish their exchange before the emulated chip goes.
        for (const auto& rail : rails) {
            rail->close();
        }
        rails.clear();
        transport.reset();
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
    }

    static std::shared_ptr<CUsbDevice> usbDevice(unsigned short vendor = 0x0403)
    {
        return std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(vendor));
    }
    // Ticks the transport until its probes have answered.
    bool settle()
    {
        return qrtest::tickWhilePeersProgress([this] { transport->update(10.0f); },
                                              [this] { return transport->probesInFlight() == 0; }, 20);
    }

    TmclChip chip;
    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CTrinamicTransportFtdi> transport;
    std::vector<std::shared_ptr<CFocusDevice>> rails;
    int removed = 0;
    CSlot slotAdded;
    CSlot slotRemoved;
    PtpLogCapture log;
};

} // namespace

TEST_F(TrinamicFtdi, ModuleAnsweringTheFirmwareRequestBecomesARail)
{
    auto device = usbDevice();
    transport->usbDeviceAdded(device);
    ASSERT_TRUE(settle());
    ASSERT_EQ(rails.size(), 1u);
    auto rail = std::dynamic_pointer_cast<CTrinamic>(rails[0]);
    ASSERT_TRUE(rail);
    EXPECT_EQ(toStd(rail->name()), "Trinamic");
    EXPECT_EQ(rail->kind(), CTrinamic::ttFtdi);
    EXPECT_EQ(chip.resets.load(), 1);
    EXPECT_EQ(chip.baud.load(), 9600);
    const auto frames = chip.module.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], (qrtest::TmclModule::Frame{0x01, 0x88, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A}));

    // Torque 50 % of the FTDI scale, 1500; then a move that waits for the motor.
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([] {}, [this] { return chip.module.framesOf(5).size() >= 4; }, 20));
    EXPECT_EQ(chip.module.axisParameter(6), 750u);
    CFocusDevice::setSettingsReader([](const char* key, const ZQVariant& def) {
        return std::string(key) == "Preferences/Trinamic/StepType" ? ZQVariant(1)
               : std::string(key) == "Preferences/Trinamic/StepSize" ? ZQVariant(2.5)
                                                                      : def;
    });
    rail->loadSettings();
    EXPECT_EQ(rail->moveValue(CFocusDevice::dirToInfinity, 1), 89);
    EXPECT_EQ(rail->moveValue(CFocusDevice::dirToCamera, 1), -89);
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 1), ZQ_OK);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([&] { rail->updateTime(10.0f); }, [&] { return !rail->isBusy(); }, 20));
    EXPECT_EQ(rail->lastError(), 0);
    EXPECT_EQ(chip.module.position(), -89);

    // Unplugged: one removal, the chip freed; a second report changes nothing.
    const int freedBefore = chip.freed.load();
    transport->usbDeviceRemoved(device);
    transport->usbDeviceRemoved(device);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(chip.freed.load(), freedBefore + 1);
    EXPECT_EQ(transport->linkOf(rail), nullptr);
}

// A module whose replies come late and in pieces is still found, and a move on it still
// ends where it was sent: each exchange reads its whole reply before the next command goes
// out, the move is followed by speed queries only until the motor stands.
TEST_F(TrinamicFtdi, AModuleWhoseRepliesComeLateAndInPiecesIsFoundAndMoved)
{
    chip.emptyReadsBeforeReply = 3;
    chip.bytesPerRead = 2;
    chip.module.setMotion(4);
    transport->usbDeviceAdded(usbDevice());
    ASSERT_TRUE(settle());
    ASSERT_EQ(rails.size(), 1u);
    auto rail = std::dynamic_pointer_cast<CTrinamic>(rails[0]);
    ASSERT_TRUE(rail);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([] {}, [this] { return chip.module.framesOf(5).size() >= 4; }, 20));
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([&] { rail->updateTime(10.0f); }, [&] { return !rail->isBusy(); }, 20));
    chip.module.clearFrames();
    const int32_t value = rail->moveValue(CFocusDevice::dirToInfinity, 3);
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 3), ZQ_OK);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([&] { rail->updateTime(10.0f); }, [&] { return !rail->isBusy(); }, 60));
    EXPECT_EQ(rail->lastError(), 0);
    EXPECT_EQ(chip.module.position(), value);
    {
        std::lock_guard<std::mutex> lock(chip.mutex);
        EXPECT_EQ(chip.commandsBeforeReplyRead, 0);
    }
    // The move, the four speed queries that found the motor turning and the one that found
    // it standing, then the target and the actual position.
    const auto frames = chip.module.frames();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0][1], 4);
    for (size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(std::make_pair(frames[i][1], frames[i][2]), std::make_pair(uint8_t(6), uint8_t(3))) << "command " << i;
    }
    EXPECT_EQ(frames[6][2], 0);
    EXPECT_EQ(frames[7][2], 1);
}

// A reply that comes after its command timed out (a module slowed down, a loaded machine)
// is not taken as the reply to the commands after it, even when it comes while the next
// command waits for its own: each later command reads its own.
TEST_F(TrinamicFtdi, AReplyAfterItsTimeOutIsNotTakenForTheNextCommands)
{
    const auto link = std::make_shared<CFtdiLink>(nullptr, ftdi_new());
    const auto exchange = [&](TrinamicCommand command, uint8_t type, int32_t value = 0) {
        return transport->performTransaction(
            link, transport->composeCommand(command, type, ZQVariant(value), CTrinamicTransport::kMotor,
                                            CTrinamicTransport::kModuleAddress));
    };
    // Two axis parameters that tell their replies apart.
    ASSERT_TRUE(exchange(tcSetAxisParameter, 4, 111).ok);
    ASSERT_TRUE(exchange(tcSetAxisParameter, 5, 222).ok);
    {
        std::lock_guard<std::mutex> lock(chip.mutex);
        chip.nextReplyLateBy = std::chrono::milliseconds(CTrinamicTransport::kTransferTimeoutMs * 3 / 2);
    }
    EXPECT_FALSE(exchange(tcGetAxisParameter, 4).ok) << "the reply came within the time-out";
    for (const auto& [type, value] : {std::pair<uint8_t, int32_t>{5, 222}, {4, 111}, {5, 222}}) {
        const CTrinamicTransport::Response reply = exchange(tcGetAxisParameter, type);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.value, value) << "axis parameter " << int(type);
    }
}

// Only a chip that names itself a Trinamic module, or one the user enabled, is opened and
// probed: any other FTDI chip is an ordinary serial adapter, whose strings are read (without
// opening it, so the system keeps its driver) and which is left alone. A probed chip that
// does not answer as a module is freed, and the system's driver comes back to it.
TEST_F(TrinamicFtdi, ChipsThatAreNotModulesAreFreed)
{
    struct Case
    {
        const char* what;
        unsigned short vendor;
        const char* description;
        bool enabled;
        qrtest::TmclModule::Mode mode;
        int cutReplyTo;
        int contexts;
        int opens;
        int probes;
    };
    const Case cases[] = {
        {"another vendor is never opened", 0x1234, "TMCM-1160", false, qrtest::TmclModule::Mode::Normal, -1, 0, 0, 0},
        {"a StackShot is left to its own transport", 0x0403, "StackShot", false, qrtest::TmclModule::Mode::Normal, -1,
         1, 0, 0},
        {"a StackShot even when enabled", 0x0403, "StackShot", true, qrtest::TmclModule::Mode::Normal, -1, 1, 0, 0},
        {"an ordinary FTDI adapter", 0x0403, "FT232R USB UART", false, qrtest::TmclModule::Mode::Normal, -1, 1, 0, 0},
        {"an adapter the user enabled, silent", 0x0403, "FT232R USB UART", true, qrtest::TmclModule::Mode::Silent, -1,
         1, 1, 1},
        {"silent module", 0x0403, "TMCM-1160", false, qrtest::TmclModule::Mode::Silent, -1, 1, 1, 1},
        {"wrong checksum", 0x0403, "Trinamic Motion Control", false, qrtest::TmclModule::Mode::WrongChecksum, -1, 1,
         1, 1},
        {"another module's address", 0x0403, "TMCM-1160", false, qrtest::TmclModule::Mode::WrongAddress, -1, 1, 1, 1},
        {"reply without its checksum byte", 0x0403, "TMCM-1160", false, qrtest::TmclModule::Mode::Normal, 8, 1, 1, 1},
        {"two-byte reply", 0x0403, "TMCM-1160", false, qrtest::TmclModule::Mode::Normal, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip.opened = 0;
        chip.openDevs = 0;
        chip.freed = 0;
        chip.module.clearFrames();
        chip.module.setMode(c.mode);
        chip.chipDescription = c.description;
        chip.cutReplyTo = c.cutReplyTo;
        settings[CTrinamicTransportFtdi::kEnabledChipsKey] =
            c.enabled ? ZQVariant(CStringList{CString(c.description)}) : ZQVariant(CStringList());
        transport->usbDeviceAdded(usbDevice(c.vendor));
        ASSERT_TRUE(settle());
        EXPECT_TRUE(rails.empty());
        EXPECT_EQ(chip.opened.load(), c.contexts);
        EXPECT_EQ(chip.openDevs.load(), c.opens);
        EXPECT_EQ(chip.freed.load(), c.contexts);
        EXPECT_EQ(chip.module.framesOf(0x88).size(), size_t(c.probes));
    }
    EXPECT_EQ(chip.opensWithoutReattach.load(), 0);
}

TEST_F(TrinamicFtdi, BusyChipsAreRetriedAndAnAttachedChipIsNeverReopened)
{
    chip.openResult = -3;
    auto device = usbDevice();
    transport->usbDeviceAdded(device);
    EXPECT_EQ(transport->pendingCount(), 1u);
    chip.openResult = 0;
    transport->update(10.0f);
    EXPECT_EQ(transport->pendingCount(), 0u);
    ASSERT_TRUE(settle());
    ASSERT_EQ(rails.size(), 1u);
    // Reported again (or retried) while attached: not opened again.
    const int opens = chip.opened.load();
    transport->usbDeviceAdded(device);
    for (int i = 0; i < 25; ++i) {
        transport->update(10.0f);
    }
    EXPECT_EQ(chip.opened.load(), opens);
    EXPECT_EQ(rails.size(), 1u);

    // A chip that stays busy is tried on 20 more ticks, then dropped.
    chip.openResult = -3;
    transport->usbDeviceAdded(usbDevice());
    const int before = chip.opened.load();
    for (int i = 0; i < 25; ++i) {
        transport->update(10.0f);
    }
    EXPECT_EQ(chip.opened.load() - before, 20);
    EXPECT_EQ(transport->pendingCount(), 0u);
}

TEST_F(TrinamicFtdi, TheFtdiLayerCallbackFormTakesOnlyModules)
{
    FT_HANDLE handle = ftdi_new();
    bool handled = false;
    transport->ftdiDeviceAdded(handle, CString("whatever"), handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(rails.size(), 1u);
    transport->ftdiDeviceRemoved(handle);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(chip.freed.load(), 1);

    chip.module.setMode(qrtest::TmclModule::Mode::Silent);
    FT_HANDLE other = ftdi_new();
    transport->ftdiDeviceAdded(other, CString("whatever"), handled);
    EXPECT_FALSE(handled);
    ftdi_free(other);
}
