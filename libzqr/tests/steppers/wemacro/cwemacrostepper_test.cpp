// The WeMacro rail and its serial transport against a rail controller emulated on a
// pseudo-terminal: the bytes of each command, moves that end on the finished notification,
// exact rollbacks, the limits of one command, a silent or unplugged rail, a command garbled
// on the line, and the probe that finds the rail.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "steppers/csteppers.h"
#include "steppers/transport/cwemacrotransport.h"
#include "steppers/wemacro/cwemacrostepper.h"
#include "steppers/wemacroptyresponder.h"
#include "support/hexbytes.h"
#include "support/ptplogcapture.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "support/scriptedcamera.h"

namespace {

using qrtest::WeMacroBytes;
using qrtest::WeMacroPtyResponder;
using qrtest::weMacroPtyCrc;
using Clock = std::chrono::steady_clock;

struct WeMacroRailFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(responder.ok());
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            std::lock_guard<std::mutex> lock(settingsMutex);
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        });
    }
    void TearDown() override
    {
        if (rail) {
            rail->close();
        }
        rail.reset();
        added.reset();
        transport.reset();
        CFocusDevice::setSettingsReader({});
    }

    CSerialPort::PortInfo portInfo(const char* description) const
    {
        CSerialPort::PortInfo info;
        info.port = CString(responder.path().c_str());
        info.description = CString(description);
        return info;
    }

    // Attaches the rail the way the watcher does for a port named after the rail, and waits
    // until its unit configuration has reached the controller.
    std::shared_ptr<CWemacroStepper> plugIn()
    {
        transport = std::make_shared<CWemacroTransport>();
        slotAdded = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { added = d; });
        transport->deviceAdded(portInfo("WeMacro focus rail"));
        rail = std::dynamic_pointer_cast<CWemacroStepper>(added);
        if (rail) {
            rail->setNotificationGraceMs(300);
            EXPECT_TRUE(responder.waitCommands(1));
        }
        return rail;
    }

    // Polls the rail as the core tick does until it is idle; false on a hang.
    bool waitIdle(int limitMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        while (rail->isBusy()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    void set(const char* key, const ZQVariant& value)
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings[key] = value;
    }

    // No log capture here: the rail's and the probe's workers log from threads of their own.
    WeMacroPtyResponder responder;
    std::mutex settingsMutex;
    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CWemacroTransport> transport;
    std::shared_ptr<CFocusDevice> added;
    std::shared_ptr<CWemacroStepper> rail;
    CSlot slotAdded;
};

} // namespace

TEST(WeMacroDuration, ComesFromTheDeviceUnitsSent)
{
    struct Case
    {
        uint64_t units;
        CWemacroStepper::StepUnit unit;
        uint64_t ms;
    };
    const Case cases[] = {
        {6400, CWemacroStepper::unit_um, 4737}, // 1000 um: 4726.34 ms, rounded up, plus 10
        {3200, CWemacroStepper::unit_mm, 151},  // half a millimetre is not truncated to nothing
        {6400, CWemacroStepper::unit_mm, 292},
        {1, CWemacroStepper::unit_um, 11},
        {0, CWemacroStepper::unit_mm, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWemacroStepper::expectedMovementDurationMs(c.units, c.unit), c.ms) << c.units;
    }
}

TEST(WeMacroRegistry, TheWeMacroTransportIsMadeLast)
{
    const auto makers = CSteppers::defaultTransportMakers();
    ASSERT_FALSE(makers.empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<CWemacroTransport>(makers.back()()));
}

TEST(WeMacroRail, WithoutItsTransportItRefusesEverything)
{
    PtpLogCapture log;
    auto rail = std::make_shared<CWemacroStepper>(nullptr, CString());
    int started = 0;
    CSlot s = rail->signalDriveStarted().connect(
        [&](std::shared_ptr<CFocusDevice>, int, CFocusDevice::Direction) { ++started; });
    EXPECT_EQ(toStd(rail->name()), "Wemacro");
    EXPECT_EQ(rail->deviceType(), 5);
    EXPECT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_ERR_FAILED);
    EXPECT_EQ(started, 1);
    // -16 for a shot without a transport, distinct from a shutter command that failed (-1).
    EXPECT_EQ(rail->shoot(), -16);
    EXPECT_FALSE(rail->updateSettingsAndWriteConfiguration());
    EXPECT_FALSE(rail->isBusy());
    EXPECT_TRUE(log.contains({"transport"}));
}

TEST_F(WeMacroRailFixture, MovesSendDeviceUnitsAndEndOnTheNotification)
{
    struct Case
    {
        const char* what;
        int stepType;
        double stepSize;
        bool invert;
        CFocusDevice::Direction direction;
        int steps;
        const char* configuration;
        const char* move;
        uint64_t expectedMs;
    };
    const Case cases[] = {
        {"10 x 100 um towards infinity", 0, 100, false, CFocusDevice::dirToInfinity, 10,
         "A5 5A 80 00 00 00 00 00 00 00 56 EC", "A5 5A 40 00 00 00 00 00 19 00", 4737},
        {"the same, inverted", 0, 100, true, CFocusDevice::dirToInfinity, 10, "A5 5A 80 00 00 00 00 00 00 00 56 EC",
         "A5 5A 41 00 00 00 00 00 19 00", 4737},
        {"1 x 100 um towards the camera", 0, 100, false, CFocusDevice::dirToCamera, 1,
         "A5 5A 80 00 00 00 00 00 00 00 56 EC", "A5 5A 41 00 00 00 00 00 02 80 0A 21", 483},
        {"1 x 0.5 mm", 1, 0.5, false, CFocusDevice::dirToInfinity, 1, "A5 5A 80 FF 00 00 00 00 00 00 59 E3",
         "A5 5A 40 00 00 00 00 00 0C 80", 151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set("Preferences/Wemacro/StepType", c.stepType);
        set("Preferences/Wemacro/StepSize", c.stepSize);
        set("Preferences/Wemacro/Invert", c.invert);
        const size_t before = responder.commands().size();
        auto r = plugIn();
        ASSERT_TRUE(r);
        EXPECT_EQ(toStd(r->name()), "Wemacro (" + responder.path() + ")");
        ASSERT_TRUE(responder.waitCommands(before + 1));
        EXPECT_EQ(responder.commands()[before], hexBytes(c.configuration));

        std::vector<CFocusDevice::Direction> driven;
        int finished = 0;
        CSlot s1 = r->signalLensDriven().connect(
            [&](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction d, int) { driven.push_back(d); });
        CSlot s2 = r->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { ++finished; });
        ASSERT_EQ(r->driveLens(c.direction, c.steps), ZQ_OK);
        EXPECT_EQ(r->expectedDuration(), c.expectedMs);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(r->lastError(), 0);
        EXPECT_EQ(finished, 1);
        // The requested direction is reported, whatever way the rail is mounted.
        EXPECT_EQ(driven, std::vector<CFocusDevice::Direction>{c.direction});
        const auto all = responder.commands();
        ASSERT_EQ(all.size(), before + 2);
        const WeMacroBytes move = hexBytes(c.move);
        EXPECT_EQ(WeMacroBytes(all.back().begin(), all.back().begin() + long(move.size())), move);
        EXPECT_EQ(responder.rejected(), 0);
        EXPECT_FALSE(r->isBusy());
        EXPECT_EQ(finished, 1);
        rail->close();
        rail.reset();
        transport.reset();
    }
}

TEST_F(WeMacroRailFixture, MoveLastsUntilTheNotificationNotTheExpectedTime)
{
    set("Preferences/Wemacro/StepSize", 0.2); // 1.28 device units: 1 unit, 11 ms expected
    responder.setMode(WeMacroPtyResponder::Mode::Hold);
    ASSERT_TRUE(plugIn());
    rail->setNotificationGraceMs(20000);
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    ASSERT_TRUE(responder.waitCommands(2));
    // Well past the expected time, the rail still moves while the controller says nothing.
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        ASSERT_TRUE(rail->isBusy());
        std::this_thread::yield();
    }
    responder.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(rail->lastError(), 0);
}

TEST_F(WeMacroRailFixture, TheSettlingPauseFollowsTheNotification)
{
    set("Preferences/Wemacro/Pause", 1u);
    ASSERT_TRUE(plugIn());
    const auto sent = Clock::now();
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    EXPECT_EQ(rail->expectedDuration(), 483u + 1000u);
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(1000));
    EXPECT_EQ(rail->lastError(), 0);
}

TEST_F(WeMacroRailFixture, NotificationsInPiecesOrAfterStrayBytesEndTheMove)
{
    for (auto mode : {WeMacroPtyResponder::Mode::Split, WeMacroPtyResponder::Mode::Noise}) {
        responder.setMode(mode);
        if (!rail) {
            ASSERT_TRUE(plugIn());
        }
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 2), ZQ_OK);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(rail->lastError(), 0);
    }
}

TEST_F(WeMacroRailFixture, RollbacksReturnToTheVeryDeviceUnit)
{
    struct Case
    {
        int stepType;
        double stepSize;
        bool invert;
    };
    const Case cases[] = {{0, 0.3, false}, {0, 7.77, true}, {1, 0.00013, false}, {1, 0.05, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepSize);
        set("Preferences/Wemacro/StepType", c.stepType);
        set("Preferences/Wemacro/StepSize", c.stepSize);
        set("Preferences/Wemacro/Invert", c.invert);
        if (!rail) {
            ASSERT_TRUE(plugIn());
        } else {
            rail->onPreferencesChanged();
        }
        const int64_t start = responder.place();
        // A stack of single steps, then the program's rollback in one move.
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
            ASSERT_TRUE(waitIdle());
        }
        const double perUnit = c.stepType == 0 ? 6.4 : 6400.0;
        const int64_t far = responder.place();
        EXPECT_EQ(std::llabs(far - start), std::llround(12 * c.stepSize * perUnit));
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 12), ZQ_OK);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(responder.place(), start);
        // Negative steps go the other way, and come back just as exactly.
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, -5), ZQ_OK);
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, -5), ZQ_OK);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(responder.place(), start);
        EXPECT_EQ(rail->lastError(), 0);
    }
}

TEST_F(WeMacroRailFixture, MovesBeyondOneCommandAreRefusedAndNothingIsSent)
{
    ASSERT_TRUE(plugIn());
    bool finished = false;
    CSlot s = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { finished = true; });
    // INT_MAX steps of 100 um would need more than 32 bits of device units.
    EXPECT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, INT_MAX), ZQ_ERR_ARGUMENT);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(rail->isBusy());
    // The largest move one command holds is still sent.
    set("Preferences/Wemacro/StepSize", 1.0);
    rail->onPreferencesChanged();
    responder.setMode(WeMacroPtyResponder::Mode::Normal);
    const int steps = int(CWemacroStepper::kMaxUnitsPerMove / 6.4); // 335544319 um
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, steps), ZQ_OK);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(responder.place(), -std::llround(steps * 6.4));
    // No move at all sends nothing and is over at once.
    const size_t sent = responder.commands().size();
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 0), ZQ_OK);
    EXPECT_FALSE(rail->isBusy());
    EXPECT_EQ(responder.commands().size(), sent);
    EXPECT_EQ(rail->lastError(), 0);
}

TEST_F(WeMacroRailFixture, ShutterAndConfigurationAsTheRailReceivesThem)
{
    ASSERT_TRUE(plugIn());
    EXPECT_EQ(rail->shoot(), ZQ_OK);
    ASSERT_TRUE(responder.waitCommands(2));
    EXPECT_EQ(responder.commands()[1], hexBytes("A5 5A 04 00 00 00 00 00 00 00 C5 E5"));
    // Every change of the preferences writes the configuration again.
    set("Preferences/Wemacro/Pause", 2u);
    rail->onPreferencesChanged();
    set("Preferences/Wemacro/StepType", 1);
    rail->onPreferencesChanged();
    ASSERT_TRUE(responder.waitCommands(4));
    EXPECT_EQ(responder.commands()[2], hexBytes("A5 5A 80 00 00 00 00 00 00 00 56 EC"));
    EXPECT_EQ(responder.commands()[3], hexBytes("A5 5A 80 FF 00 00 00 00 00 00 59 E3"));
    EXPECT_EQ(rail->stepUnit(), CWemacroStepper::unit_mm);
}

TEST_F(WeMacroRailFixture, AMoveThatIsNeverReportedEndsInAnErrorNotInSuccess)
{
    struct Case
    {
        const char* what;
        WeMacroPtyResponder::Mode mode;
        bool unplugMidMove;
        int error;
    };
    const Case cases[] = {
        {"silent port", WeMacroPtyResponder::Mode::Silent, false, ZQ_ERR_TIMEOUT},
        {"command garbled on the line: wrong CRC", WeMacroPtyResponder::Mode::Garbled, false, ZQ_ERR_TIMEOUT},
        {"notification of the other direction", WeMacroPtyResponder::Mode::OtherMarker, false, ZQ_ERR_TIMEOUT},
        {"unplugged mid-move", WeMacroPtyResponder::Mode::Hold, true, ZQ_ERR_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WeMacroPtyResponder controller;
        ASSERT_TRUE(controller.ok());
        transport = std::make_shared<CWemacroTransport>();
        slotAdded = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { added = d; });
        CSerialPort::PortInfo info;
        info.port = CString(controller.path().c_str());
        info.description = CString("wemacro");
        transport->deviceAdded(info);
        rail = std::dynamic_pointer_cast<CWemacroStepper>(added);
        ASSERT_TRUE(rail);
        rail->setNotificationGraceMs(300);
        ASSERT_TRUE(controller.waitCommands(1));
        controller.setMode(c.mode);
        int finished = 0;
        CSlot s = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { ++finished; });
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        if (c.unplugMidMove) {
            ASSERT_TRUE(controller.waitCommands(2));
            EXPECT_TRUE(rail->isBusy());
            controller.unplug();
        }
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(rail->lastError(), c.error);
        EXPECT_EQ(finished, 1);
        if (c.mode == WeMacroPtyResponder::Mode::Garbled) {
            EXPECT_GT(controller.rejected(), 0);
        }
        // The program that drives the rail stops here.
        EXPECT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), c.error);
        EXPECT_EQ(rail->shoot(), c.error);
        if (!c.unplugMidMove) {
            // Answering again and started afresh, as when picked again in the device list,
            // the rail serves: a move reaches the controller and ends on its notification.
            controller.setMode(WeMacroPtyResponder::Mode::Normal);
            rail->init();
            EXPECT_EQ(rail->lastError(), ZQ_OK);
            const int64_t at = controller.place();
            ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
            ASSERT_TRUE(waitIdle());
            EXPECT_EQ(rail->lastError(), ZQ_OK);
            EXPECT_NE(controller.place(), at) << "the rail started afresh does not move";
        }
        rail->close();
        rail.reset();
        added.reset();
        transport.reset();
    }
}

TEST_F(WeMacroRailFixture, AShotThatCannotBeWrittenStopsTheRail)
{
    ASSERT_TRUE(plugIn());
    responder.unplug();
    // The shot is queued at once; its failed write reaches the tick a little later.
    EXPECT_EQ(rail->shoot(), ZQ_OK);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (rail->lastError() == 0 && Clock::now() < deadline) {
        rail->updateTime(1.0f);
        std::this_thread::yield();
    }
    EXPECT_EQ(rail->lastError(), ZQ_ERR_FAILED);
    EXPECT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_ERR_FAILED);
    EXPECT_EQ(rail->shoot(), ZQ_ERR_FAILED);
}

TEST_F(WeMacroRailFixture, ProbeFindsOnlyARailThatAnswersForwardFinished)
{
    struct Case
    {
        const char* what;
        const char* description;
        WeMacroPtyResponder::Mode mode;
        bool enabled;
        bool probed;
        bool attached;
    };
    const Case cases[] = {
        {"named after the rail: not probed", "WEMACRO Rail", WeMacroPtyResponder::Mode::Silent, false, false, true},
        {"usb port that answers", "USB Serial", WeMacroPtyResponder::Mode::Normal, true, true, true},
        {"answer followed by more bytes", "usb-serial", WeMacroPtyResponder::Mode::Probe, true, true, true},
        {"usb port that is silent", "USB Serial", WeMacroPtyResponder::Mode::Silent, true, true, false},
        {"usb port that answers backward", "USB Serial", WeMacroPtyResponder::Mode::OtherMarker, true, true, false},
        {"half an answer", "USB Serial", WeMacroPtyResponder::Mode::Half, true, true, false},
        {"enabled, but neither usb nor wemacro", "ttyS0", WeMacroPtyResponder::Mode::Normal, true, false, false},
        // Every USB port says "usb": that alone never opens one.
        {"usb port the user did not enable", "USB Serial", WeMacroPtyResponder::Mode::Normal, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WeMacroPtyResponder controller(c.mode);
        ASSERT_TRUE(controller.ok());
        set(CWemacroTransport::kEnabledPortsKey,
            c.enabled ? ZQVariant(CStringList{CString(controller.path().c_str())}) : ZQVariant(CStringList()));
        transport = std::make_shared<CWemacroTransport>();
        std::shared_ptr<CFocusDevice> found;
        std::shared_ptr<CFocusDevice> removed;
        CSlot s1 = transport->signalDeviceAdded.connect([&](std::shared_ptr<CFocusDevice> d) { found = d; });
        CSlot s2 = transport->signalDeviceRemoved.connect([&](std::shared_ptr<CFocusDevice> d) { removed = d; });
        CSerialPort::PortInfo info;
        info.port = CString(controller.path().c_str());
        info.description = CString(c.description);
        transport->deviceAdded(info);
        // The probe runs off the tick; its answer attaches the rail on a later update.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (transport->pendingProbes() > 0 && Clock::now() < deadline) {
            transport->update(10.0f);
            std::this_thread::yield();
        }
        ASSERT_EQ(transport->pendingProbes(), 0u);
        EXPECT_EQ(bool(found), c.attached);
        const auto probes = controller.commandsWithCode(0x40);
        if (c.probed) {
            ASSERT_FALSE(probes.empty());
            // A forward move of no distance: the probe moves nothing.
            EXPECT_EQ(probes[0], hexBytes("A5 5A 40 00 00 00 00 00 00 00 06 E0"));
        } else {
            EXPECT_TRUE(probes.empty());
        }
        if (found) {
            EXPECT_EQ(toStd(found->name()), "Wemacro (" + controller.path() + ")");
            // Reported again while attached: neither probed nor doubled.
            const size_t probeCount = probes.size();
            const std::shared_ptr<CFocusDevice> first = found;
            found.reset();
            transport->deviceAdded(info);
            EXPECT_EQ(transport->pendingProbes(), 0u);
            EXPECT_FALSE(found);
            EXPECT_EQ(controller.commandsWithCode(0x40).size(), probeCount);
            found = first;
            transport->deviceRemoved(info);
            EXPECT_EQ(removed, found);
            found->close();
        }
        transport.reset();
    }
}

TEST_F(WeMacroRailFixture, APortRemovedWhileProbedIsNotAttached)
{
    responder.setMode(WeMacroPtyResponder::Mode::Hold);
    set(CWemacroTransport::kEnabledPortsKey,
        ZQVariant(CStringList{CString(responder.path().c_str()), CString("/nonexistent/ttyUSB9")}));
    transport = std::make_shared<CWemacroTransport>();
    std::shared_ptr<CFocusDevice> found;
    CSlot s = transport->signalDeviceAdded.connect([&](std::shared_ptr<CFocusDevice> d) { found = d; });
    const CSerialPort::PortInfo info = portInfo("USB Serial");
    transport->deviceAdded(info);
    ASSERT_TRUE(responder.waitCommands(1));
    transport->deviceRemoved(info);
    responder.release();
    // Probes answer in order: once a later probe's answer is in, the first one's was too.
    CSerialPort::PortInfo other;
    other.port = CString("/nonexistent/ttyUSB9");
    other.description = CString("USB Serial");
    transport->deviceAdded(other);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (transport->pendingProbes() > 0 && Clock::now() < deadline) {
        transport->update(10.0f);
        std::this_thread::yield();
    }
    EXPECT_EQ(transport->pendingProbes(), 0u);
    EXPECT_FALSE(found);
}

namespace {

// A rail that drives the camera of a device node whose stack plan has stored points.
struct WeMacroPlanFixture : WeMacroRailFixture, qrtest::ProgramFixture
{
    CStackInfo& plan() { return *node->stackInfo(); }
};

} // namespace

TEST_F(WeMacroPlanFixture, OnlyANewStepClearsTheStoredPoints)
{
    ASSERT_TRUE(plugIn());
    rail->setCamera(camera);
    ASSERT_EQ(camera->deviceListInfo(), node);
    plan().loadSettings();
    plan().sessionStarted();
    plan().storeNearestPoint();
    ASSERT_TRUE(plan().isStoredNearest());

    set("Preferences/Wemacro/Pause", 3u);
    rail->onPreferencesChanged();
    EXPECT_TRUE(plan().isStoredNearest());
    EXPECT_TRUE(balloons.empty());
    // The configuration is written again all the same.
    ASSERT_TRUE(responder.waitCommands(2));
    EXPECT_EQ(responder.commands()[1], hexBytes("A5 5A 80 00 00 00 00 00 00 00 56 EC"));

    set("Preferences/Wemacro/StepSize", 25.0);
    rail->onPreferencesChanged();
    EXPECT_FALSE(plan().somePointSet());
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(toStd(balloons[0]), "CC_RESETFOCUSPOINTS");
}
