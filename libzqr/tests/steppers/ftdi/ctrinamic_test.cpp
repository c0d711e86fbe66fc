// The Trinamic rail and its serial transport against a module emulated on a pseudo-terminal:
// probing, the axis parameters of the settings, moves and their exact rollback, limit
// switches, an unplugged module mid-move, garbled and silent replies.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "steppers/ftdi/ctrinamic.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "support/ptplogcapture.h"
#include "support/tickuntil.h"

namespace {

using Module = qrtest::TmclPtyResponder;
using Frame = Module::Frame;

// The module, the settings and the transport that finds it.
struct TrinamicPtyRig : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        settings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{CString(module.path().c_str())};
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        });
    }
    void TearDown() override
    {
        if (added) {
            added->close();
        }
        transport.reset();
        added.reset();
        CFocusDevice::setSettingsReader({});
    }

    CSerialPort::PortInfo portInfo() const
    {
        CSerialPort::PortInfo info;
        info.port = CString(module.path().c_str());
        info.description = CString("pseudo-terminal");
        return info;
    }

    // Reports the port as the watcher does and ticks until the probe has answered.
    std::shared_ptr<CTrinamic> plugIn()
    {
        transport = std::make_shared<CTrinamicTransportCom>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { added = d; });
        transport->deviceAdded(portInfo());
        EXPECT_TRUE(qrtest::tickWhilePeersProgress([this] { transport->update(10.0f); },
                                                   [this] { return transport->probesInFlight() == 0; }, 20));
        return std::dynamic_pointer_cast<CTrinamic>(added);
    }

    // Polls the rail as the core tick does, until it is idle; false on a hang.
    static bool waitIdle(const std::shared_ptr<CTrinamic>& rail, int seconds = 20)
    {
        return qrtest::tickWhilePeersProgress([&rail] { rail->updateTime(10.0f); }, [&rail] { return !rail->isBusy(); },
                                              seconds);
    }
    // One move as a program makes it: drive, then wait until the rail is idle.
    static int move(const std::shared_ptr<CTrinamic>& rail, CFocusDevice::Direction direction, int steps)
    {
        const int rc = rail->driveLens(direction, steps);
        EXPECT_TRUE(waitIdle(rail));
        return rc;
    }

    Module module;
    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CTrinamicTransportCom> transport;
    std::shared_ptr<CFocusDevice> added;
    CSlot slot;
};

// The same, with the log lines captured.
struct TrinamicPty : TrinamicPtyRig
{
    PtpLogCapture log;
};

} // namespace

TEST_F(TrinamicPty, ProbedModuleBecomesARailWithTheAxisParametersOfTheSettings)
{
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    EXPECT_EQ(rail->kind(), CTrinamic::ttCom);
    EXPECT_EQ(toStd(rail->name()), "Trinamic (" + module.path() + ")");
    EXPECT_EQ(rail->deviceType(), 2);
    EXPECT_EQ(rail->objectType(), 3u);
    // The probe asked for the actual speed.
    ASSERT_FALSE(module.frames().empty());
    EXPECT_EQ(module.frames()[0], (Frame{0x01, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}));
    // init() wrote the defaults: limit switches on, acceleration 100 %, torque 50 % of 239.
    ASSERT_TRUE(module.waitFor(5, 4));
    struct Write
    {
        uint8_t instruction;
        uint8_t param;
        int32_t value;
    };
    const Write expected[] = {{5, 12, 0}, {5, 13, 0}, {8, 5, 0}, {5, 5, 2047}, {8, 6, 0}, {5, 6, 119}};
    std::vector<Frame> writes;
    for (const Frame& f : module.frames()) {
        if (f[1] == 5 || f[1] == 8) {
            writes.push_back(f);
        }
    }
    ASSERT_EQ(writes.size(), std::size(expected));
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i][1], expected[i].instruction);
        EXPECT_EQ(writes[i][2], expected[i].param);
        EXPECT_EQ(Module::valueOf(writes[i]), expected[i].value);
    }
    // Unplugged: announced once, forgotten, and a second report changes nothing.
    int removed = 0;
    CSlot r = transport->signalDeviceRemoved.connect([&](std::shared_ptr<CFocusDevice> d) {
        ++removed;
        EXPECT_EQ(d, rail);
    });
    transport->deviceRemoved(portInfo());
    transport->deviceRemoved(portInfo());
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(transport->linkOf(rail), nullptr);
}

TEST_F(TrinamicPty, OnlyKnownOrEnabledPortsAreProbed)
{
    auto port = [](const char* path, const char* description, uint16_t vid, uint16_t pid) {
        CSerialPort::PortInfo info;
        info.port = path;
        info.description = description;
        info.vendorId = vid;
        info.productId = pid;
        return info;
    };
    settings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{"/dev/ttyS3", "/dev/ttyUSB9"};
    struct Case
    {
        CSerialPort::PortInfo info;
        bool probe;
    };
    const Case cases[] = {
        {port("/dev/ttyACM0", "TMCM-1161 2a3c:0100", 0x2A3C, 0x0100), true},
        {port("/dev/ttyACM1", "Trinamic Motion Control 2a3c:0100", 0x2A3C, 0x0100), true},
        {port("/dev/ttyS3", "ttyS3", 0, 0), true},                          // the user enabled it
        {port("/dev/ttyUSB9", "USB2.0-Serial CH340 1a86:7523", 0x1a86, 0x7523), false}, // a WeMacro's adapter
        {port("/dev/ttyUSB9", "Trinamic on ch340", 0x1a86, 0x7523), true},
        {port("/dev/ttyUSB0", "FT232R USB UART 0403:6001", 0x0403, 0x6001), false},
        {port("/dev/ttyS0", "ttyS0", 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toStd(c.info.description));
        EXPECT_EQ(CTrinamicTransportCom::mayProbe(c.info), c.probe);
    }
    // A port that may not be probed is never opened.
    settings.erase(CTrinamicTransportCom::kEnabledPortsKey);
    transport = std::make_shared<CTrinamicTransportCom>();
    transport->deviceAdded(portInfo());
    EXPECT_EQ(transport->probesInFlight(), 0);
    EXPECT_TRUE(module.frames().empty());
}

TEST_F(TrinamicPty, MovesRoundHalfAwayFromZeroAndRollBackExactly)
{
    struct Case
    {
        const char* what;
        int stepType;
        double stepSize;
        bool invert;
        CFocusDevice::Direction direction;
        int steps;
        int32_t expected;
    };
    const Case cases[] = {
        {"microsteps", 0, 100, false, CFocusDevice::dirToInfinity, 10, 1000},
        {"degrees towards the camera", 1, 2.5, false, CFocusDevice::dirToCamera, 1, -356},
        {"degrees towards infinity", 1, 2.5, false, CFocusDevice::dirToInfinity, 1, 356},
        {"inverted", 1, 2.5, true, CFocusDevice::dirToCamera, 1, 356},
    };
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings["Preferences/Trinamic/StepType"] = c.stepType;
        settings["Preferences/Trinamic/StepSize"] = c.stepSize;
        settings["Preferences/Trinamic/Invert"] = c.invert;
        rail->loadSettings();
        EXPECT_EQ(rail->moveValue(c.direction, c.steps), c.expected);
    }

    // 2.5 degrees is 355.56 microsteps: seven single steps out and one move of seven back
    // must land on the start, whatever the rounding of each move.
    settings["Preferences/Trinamic/StepType"] = 1;
    settings["Preferences/Trinamic/StepSize"] = 2.5;
    settings["Preferences/Trinamic/Invert"] = false;
    rail->loadSettings();
    int driven = 0;
    int progress = 0;
    CSlot d = rail->signalLensDriven().connect([&](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction dir, int n) {
        driven += dir == CFocusDevice::dirToInfinity ? n : -n;
    });
    CSlot p = rail->signalMovementProgress().connect([&](std::shared_ptr<CFocusDevice>, int v) { progress = v; });
    const int64_t start = module.position();
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(move(rail, CFocusDevice::dirToInfinity, 1), ZQ_OK);
    }
    EXPECT_EQ(module.position() - start, 2489); // round(7 x 355.5556)
    ASSERT_EQ(move(rail, CFocusDevice::dirToCamera, 7), ZQ_OK);
    EXPECT_EQ(module.position(), start);
    EXPECT_EQ(rail->lastError(), 0);
    EXPECT_EQ(driven, 0);
    EXPECT_EQ(progress, 100);
    // The wire form of a move: "relative move by -355" is what the module gets for -355.
    const auto moves = module.framesOf(4);
    ASSERT_EQ(moves.size(), 8u);
    EXPECT_EQ(Module::valueOf(moves[0]), 356);
    EXPECT_EQ(Module::valueOf(moves[1]), 355);
    EXPECT_EQ(Module::valueOf(moves[7]), -2489);
}

TEST_F(TrinamicPty, BusyWhileTheMotorTurnsAndThePauseRunsOnlyWhenShooting)
{
    module.setMotion(3);
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    int finished = 0;
    CSlot f = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { ++finished; });
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    EXPECT_TRUE(rail->isBusy());
    EXPECT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_ERR_BUSY);
    ASSERT_TRUE(waitIdle(rail));
    // At least the three polls that saw the motor turning and the one that saw it stop.
    EXPECT_GE(module.framesOf(6, 3).size(), 1u + 4u);
    // Outside shooting a stopped rail is idle at once, with a finish on every poll.
    finished = 0;
    EXPECT_FALSE(rail->isBusy());
    EXPECT_FALSE(rail->isBusy());
    EXPECT_EQ(finished, 2);
}

// Over a line whose replies come in pieces, each exchange still reads its whole reply
// before the next command goes out: the move first, then speed queries only. The rail stays
// busy for as long as the module reports the motor turning, however many queries that
// takes, and once the module reports it standing, reads the target and actual positions
// and stops asking.
TEST_F(TrinamicPty, AMoveIsPolledUntilTheModuleReportsItStoppedOverASlowLine)
{
    module.setReplyPieces(2, std::chrono::milliseconds(2));
    module.setMotion(0);
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    // The axis parameters init() wrote are through before the move is watched.
    ASSERT_TRUE(module.waitFor(5, 4));
    ASSERT_TRUE(
        qrtest::tickWhilePeersProgress([&rail] { rail->updateTime(10.0f); }, [&rail] { return !rail->isBusy(); }, 20));
    module.clearFrames();
    module.holdMotion(true);
    const int32_t value = rail->moveValue(CFocusDevice::dirToInfinity, 4);
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 4), ZQ_OK);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress(
        [&rail] { rail->updateTime(10.0f); },
        [&] { return module.speedAnswers().size() >= 5 || rail->lastError() != 0; }, 60));
    ASSERT_EQ(rail->lastError(), 0);
    EXPECT_TRUE(rail->isBusy()) << "the rail counted a turning motor as arrived";
    module.holdMotion(false);
    ASSERT_TRUE(waitIdle(rail, 60));
    EXPECT_EQ(rail->lastError(), 0);
    EXPECT_EQ(module.position(), value);

    EXPECT_EQ(module.commandsBeforeReplyEnded(), 0);
    // The move, speed queries, then the target and the actual position.
    const std::vector<Frame> frames = module.frames();
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(frames[0][1], 4);
    EXPECT_EQ(Module::valueOf(frames[0]), value);
    for (size_t i = 1; i + 2 < frames.size(); ++i) {
        EXPECT_EQ(std::make_pair(frames[i][1], frames[i][2]), std::make_pair(uint8_t(6), uint8_t(3))) << "command " << i;
    }
    EXPECT_EQ(std::make_pair(frames[frames.size() - 2][1], frames[frames.size() - 2][2]),
              std::make_pair(uint8_t(6), uint8_t(0)));
    EXPECT_EQ(std::make_pair(frames.back()[1], frames.back()[2]), std::make_pair(uint8_t(6), uint8_t(1)));
    // Turning until the last answer, which found the motor standing.
    const std::vector<bool> speeds = module.speedAnswers();
    ASSERT_EQ(speeds.size(), frames.size() - 3);
    for (size_t i = 0; i + 1 < speeds.size(); ++i) {
        EXPECT_TRUE(speeds[i]) << "speed " << i;
    }
    EXPECT_FALSE(speeds.back());
}

// A reply that comes after its command timed out (a module slowed down, a loaded machine)
// is not taken as the reply to the commands after it, even when it comes while the next
// command waits for its own: each later command reads its own.
TEST_F(TrinamicPty, AReplyAfterItsTimeOutIsNotTakenForTheNextCommands)
{
    CTrinamicTransportCom com;
    const auto link = std::make_shared<CTransportDeviceCom>(CString(module.path().c_str()), CTrinamicTransportCom::kBaudRate,
                                                            uint32_t(CTrinamicTransport::kTransferTimeoutMs), uint8_t(8),
                                                            CSerialPort::pNone, CSerialPort::sbOne, CSerialPort::fcNone);
    const auto exchange = [&](TrinamicCommand command, uint8_t type, int32_t value = 0) {
        return com.performTransaction(link, com.composeCommand(command, type, ZQVariant(value), CTrinamicTransport::kMotor,
                                                               CTrinamicTransport::kModuleAddress));
    };
    // Two axis parameters that tell their replies apart.
    ASSERT_TRUE(exchange(tcSetAxisParameter, 4, 111).ok);
    ASSERT_TRUE(exchange(tcSetAxisParameter, 5, 222).ok);
    module.setReplyLatency(std::chrono::milliseconds(CTrinamicTransport::kTransferTimeoutMs * 3 / 2));
    EXPECT_FALSE(exchange(tcGetAxisParameter, 4).ok) << "the reply came within the time-out";
    module.setReplyLatency(std::chrono::milliseconds(0));
    for (const auto& [type, value] : {std::pair<uint8_t, int32_t>{5, 222}, {4, 111}, {5, 222}}) {
        const CTrinamicTransport::Response reply = exchange(tcGetAxisParameter, type);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.value, value) << "axis parameter " << int(type);
    }
}

TEST_F(TrinamicPty, LimitSwitchesAreOnByDefaultAndFollowTheSetting)
{
    module.setLimits(-1000, 1500);
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    ASSERT_TRUE(module.waitFor(5, 4));
    EXPECT_EQ(module.axisParameter(12), 0u);
    EXPECT_EQ(module.axisParameter(13), 0u);
    // Within the switches a move arrives.
    ASSERT_EQ(move(rail, CFocusDevice::dirToInfinity, 10), ZQ_OK);
    EXPECT_EQ(module.position(), 1000);
    EXPECT_EQ(rail->lastError(), 0);

    // Switched off: parameters 12 and 13 become 1, and only the changed settings are sent.
    module.clearFrames();
    settings["Preferences/Trinamic/EnableLimitSwitches"] = false;
    rail->onPreferencesChanged();
    ASSERT_TRUE(module.waitFor(5, 4));
    EXPECT_EQ(module.axisParameter(12), 1u);
    EXPECT_EQ(module.axisParameter(13), 1u);
    // Nothing changed: nothing is sent.
    module.clearFrames();
    settings["Preferences/Trinamic/MaxSpeed"] = 7;
    rail->onPreferencesChanged();
    ASSERT_EQ(move(rail, CFocusDevice::dirToCamera, 1), ZQ_OK);
    EXPECT_TRUE(module.framesOf(5).empty());
}

// A switch stops the motor short of its target: the motor stands, but the rail is not where
// the program believes, so the move ends in error (and the rail refuses further moves)
// instead of counting as done.
TEST_F(TrinamicPty, AMoveStoppedByALimitSwitchIsAnError)
{
    module.setLimits(-1000, 3000);
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    int finished = 0;
    CSlot s = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { ++finished; });
    ASSERT_EQ(move(rail, CFocusDevice::dirToInfinity, 20), ZQ_OK);
    EXPECT_EQ(rail->lastError(), 0);
    finished = 0;
    ASSERT_EQ(move(rail, CFocusDevice::dirToInfinity, 20), ZQ_OK);
    EXPECT_EQ(module.position(), 3000);
    EXPECT_NE(rail->lastError(), 0);
    EXPECT_GE(finished, 1);
    EXPECT_NE(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    EXPECT_TRUE(log.contains({"short of its target"}));
}

// The move command carries a signed 32-bit count of microsteps. A move at the edge of that
// range is sent; one beyond it is refused before anything is sent, and the count of where
// the rail is stays as it was.
TEST_F(TrinamicPty, MovesBeyondWhatTheCommandCarriesAreRefused)
{
    struct Case
    {
        double stepSize;
        int steps;
        bool sent;
    };
    const Case cases[] = {
        {1.0, 2147483647, true},      // exactly the largest count
        {2.0, 1073741824, false},     // 2^31: one beyond
        {100.0, 2000000000, false},   // 2e11 microsteps
    };
    module.setMotion(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepSize << " x " << c.steps);
        settings["Preferences/Trinamic/EnableLimitSwitches"] = false;
        settings["Preferences/Trinamic/StepSize"] = c.stepSize;
        auto rail = plugIn();
        ASSERT_TRUE(rail);
        module.clearFrames();
        const int64_t before = rail->commandedPosition();
        const int rc = move(rail, CFocusDevice::dirToInfinity, c.steps);
        EXPECT_EQ(rc == ZQ_OK, c.sent);
        EXPECT_EQ(module.framesOf(4).size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(qrtest::TmclModule::valueOf(module.framesOf(4)[0]), c.steps);
        } else {
            EXPECT_EQ(rc, ZQ_ERR_ARGUMENT);
            EXPECT_EQ(rail->commandedPosition(), before);
            EXPECT_EQ(rail->lastError(), 0) << "a refused move leaves the rail usable";
        }
        added->close();
        added.reset();
        transport.reset();
    }
}

TEST_F(TrinamicPty, FaultsPutTheRailInErrorInsteadOfBusyForeverOrStopped)
{
    struct Case
    {
        const char* what;
        Module::Mode mode;
        bool afterMoveStarted;
        bool unplug;
    };
    const Case cases[] = {
        {"move refused", Module::Mode::RefuseMoves, false, false},
        {"silent port", Module::Mode::Silent, false, false},
        {"wrong checksum mid-move", Module::Mode::WrongChecksum, true, false},
        {"another module answers mid-move", Module::Mode::WrongAddress, true, false},
        {"unplugged mid-move", Module::Mode::Normal, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh module for each case: an unplugged one stays unplugged.
        auto fresh = std::make_unique<Module>();
        ASSERT_TRUE(fresh->ok());
        fresh->setMotion(1000000);
        settings[CTrinamicTransportCom::kEnabledPortsKey] = CStringList{CString(fresh->path().c_str())};
        transport = std::make_shared<CTrinamicTransportCom>();
        added.reset();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { added = d; });
        CSerialPort::PortInfo info;
        info.port = CString(fresh->path().c_str());
        transport->deviceAdded(info);
        ASSERT_TRUE(qrtest::tickWhilePeersProgress([this] { transport->update(10.0f); },
                                                   [this] { return transport->probesInFlight() == 0; }, 20));
        auto rail = std::dynamic_pointer_cast<CTrinamic>(added);
        ASSERT_TRUE(rail);
        ASSERT_TRUE(fresh->waitFor(5, 4));
        bool finished = false;
        int driven = 0;
        CSlot f = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { finished = true; });
        CSlot d = rail->signalLensDriven().connect(
            [&](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int n) { driven += n; });
        if (!c.afterMoveStarted) {
            fresh->setMode(c.mode);
        }
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        if (c.afterMoveStarted) {
            // The probe's speed query and the first of the move's.
            ASSERT_TRUE(fresh->waitFor(6, 2));
            if (c.unplug) {
                fresh->unplug();
            } else {
                fresh->setMode(c.mode);
            }
        }
        ASSERT_TRUE(waitIdle(rail));
        EXPECT_NE(rail->lastError(), 0);
        if (c.unplug) {
            // A pulled cable is told as a lost connection, not as a rail that stopped answering.
            EXPECT_EQ(rail->lastError(), ZQ_ERR_NOT_CONNECTED);
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(driven, c.afterMoveStarted ? 1 : 0);
        EXPECT_NE(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        rail->close();
        transport.reset();
        added.reset();
        rail.reset();
    }
}

TEST_F(TrinamicPty, ProbesOfSilentOrGarbledPortsFindNothing)
{
    for (Module::Mode mode : {Module::Mode::Silent, Module::Mode::WrongChecksum, Module::Mode::WrongAddress}) {
        SCOPED_TRACE(int(mode));
        module.setMode(mode);
        EXPECT_FALSE(plugIn());
        EXPECT_TRUE(log.contains({"tmcl"}) || mode == Module::Mode::Silent);
    }
}

TEST_F(TrinamicPty, NoAxisParameterIsWrittenWhenTheSettingsMatchTheFreshRail)
{
    settings["Preferences/Trinamic/MaxAccel"] = 0u;
    settings["Preferences/Trinamic/MaxTorque"] = 256u; // only the low byte counts
    settings["Preferences/Trinamic/EnableLimitSwitches"] = false;
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    // The move is queued after anything init() would have sent.
    ASSERT_EQ(move(rail, CFocusDevice::dirToInfinity, 1), ZQ_OK);
    EXPECT_TRUE(module.framesOf(5).empty());
    EXPECT_TRUE(module.framesOf(8).empty());
}

// The transport and the rail dropped by the core tick while the rail's worker is in the
// middle of an exchange: the rail may go last on its own worker, which must neither hang
// nor touch it after it has gone. (No log capture here: the last worker may still be
// logging while the test ends.)
TEST_F(TrinamicPtyRig, DroppingTheRailMidExchangeRace)
{
    module.setMotion(1000000);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto rail = plugIn();
        ASSERT_TRUE(rail);
        const size_t polls = module.framesOf(6, 3).size();
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        ASSERT_TRUE(module.waitFor(6, polls + 1 + size_t(i)));
        std::weak_ptr<CFocusDevice> gone = rail;
        rail.reset();
        added.reset();
        transport.reset();
        // The last hold may be the worker's: it lets go within one exchange.
        EXPECT_TRUE(qrtest::tickWhilePeersProgress([] {}, [&gone] { return gone.expired(); }, 20));
    }
}
