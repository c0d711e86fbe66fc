// The StackShot rail and its FTDI transport against a controller emulated behind the FTDI
// backend: the frames, moves that end on the status word, refused and garbled replies, an
// unplugged controller, and the chip freed when the rail goes.

#include <gtest/gtest.h>

#include <ftdi.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "cusb.h"
#include "steppers/ftdi/cftdi.h"
#include "steppers/ftdi/cstackshot.h"
#include "steppers/ftdi/cstackshotframe.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/stackshotemulator.h"
#include "support/ptplogcapture.h"
#include "support/tokenusbdev.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const CByteArray& a)
{
    const auto* p = static_cast<const uint8_t*>(a.getData());
    return p ? Bytes(p, p + a.getSize()) : Bytes();
}

Bytes floatBytes(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using qrtest::StackShotEmulator;

struct StackShotFixture : ::testing::Test
{
    void SetUp() override
    {
        CFtdi::setBackendForTesting(&emulator);
        CFocusDevice::setSettingsReader([this](const char* key, const ZQVariant& def) {
            auto it = settings.find(key);
            return it == settings.end() ? def : it->second;
        });
    }
    void TearDown() override
    {
        // The rail's worker finishes its exchange before the emulated controller goes.
        if (added) {
            added->close();
        }
        transport.reset();
        CFtdi::setBackendForTesting(nullptr);
        CFocusDevice::setSettingsReader({});
    }

    std::shared_ptr<CStackShot> plugIn(const char* description = "StackShot")
    {
        transport = std::make_shared<CStackShotTransportFtdi>();
        slot = transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { added = d; });
        handle = ftdi_new();
        bool taken = false;
        transport->ftdiDeviceAdded(handle, CString(description), taken);
        EXPECT_TRUE(taken);
        return std::dynamic_pointer_cast<CStackShot>(added);
    }

    // Polls the rail as the core tick does, until it is idle; false on a hang.
    static bool waitIdle(const std::shared_ptr<CStackShot>& rail, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (rail->isBusy()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    StackShotEmulator emulator;
    std::map<std::string, ZQVariant> settings;
    std::shared_ptr<CStackShotTransportFtdi> transport;
    std::shared_ptr<CFocusDevice> added;
    CSlot slot;
    FT_HANDLE handle = nullptr;
    PtpLogCapture log;
};

} // namespace

TEST(StackShotFrame, RequestsAndRepliesAsTheControllerSpeaksThem)
{
    EXPECT_EQ(toBytes(stackshot::buildRequest(0x1005, 0, CByteArray())), (Bytes{0x55, 0x10, 0x05, 0x00, 0x00, 0x69}));
    const Bytes move = {1, 1, 0, 0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(toBytes(stackshot::buildRequest(0x1000, 1, CByteArray(move.data(), move.size()))),
              cat(cat({0x55, 0x10, 0x00, 0x01, 0x07}, move), {0x69}));
    EXPECT_EQ(stackshot::buildRequest(0x1000, 1, CByteArray(std::string(75, 'x').data(), 75)).getSize(), 0u);

    struct Case
    {
        const char* what;
        Bytes reply;
        bool ok;
        uint32_t status;
        Bytes data;
    };
    const Case cases[] = {
        {"status word", {0xAA, 0x10, 0x05, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77}, true, 2, {1, 0, 0, 0}},
        {"length byte differs", {0xAA, 0x10, 0x05, 0x02, 0x03, 0x01, 0x00, 0x00, 0x77}, true, 2, {}},
        {"refusal where data were due", {0xAA, 0x10, 0x05, 0x13, 0x00, 0x00}, false, 0x13, {}},
        {"ok nibble in other bits", {0xAA, 0x10, 0x05, 0x12, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77}, true, 0x12, {1, 0, 0, 0}},
        {"status not ok", {0xAA, 0x10, 0x05, 0x13, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77}, false, 0x13, {1, 0, 0, 0}},
        {"wrong start byte", {0xAB, 0x10, 0x05, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77}, false, 6, {}},
        {"wrong code", {0xAA, 0x10, 0x04, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77}, false, 6, {}},
        {"short reply", {0xAA, 0x10, 0x05, 0x02, 0x04}, false, 6, {}},
        {"long reply", {0xAA, 0x10, 0x05, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x77, 0x00}, false, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = stackshot::parseReply(c.reply.data(), c.reply.size(), 0x1005, 4);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(toBytes(r.data), c.data);
    }
}

TEST_F(StackShotFixture, StepTypesGiveDistanceUnitsAndPhysicalSteps)
{
    struct Case
    {
        int stepType;
        double stepSize;
        int steps;
        uint8_t unit;
        float distance;
        double metresPerStep;
    };
    const Case cases[] = {
        {0, 100, 3, 2, 300.0f, 100 * 5e-07},
        {1, 0.05, 10, 1, 0.5f, 0.05 * 0.001},
        {2, 0.002, 1, 0, 2.0f, 0.002 * 2.54e-02},
    };
    auto rail = plugIn();
    for (const Case& c : cases) {
        settings["Preferences/StackShot/StepType"] = c.stepType;
        settings["Preferences/StackShot/StepSize"] = c.stepSize;
        rail->loadSettings();
        SCOPED_TRACE(c.stepType);
        EXPECT_EQ(rail->distanceUnit(), c.unit);
        EXPECT_NEAR(rail->physicalStepSize(), c.metresPerStep, c.metresPerStep * 1e-6);
        EXPECT_EQ(toBytes(rail->moveData(CFocusDevice::dirToCamera, c.steps)),
                  cat({1, c.unit, 0}, floatBytes(float(c.steps) * float(c.stepSize) * (c.unit == 0 ? 1000.0f : 1.0f))));
        // The direction byte follows the direction and the inversion only; the distance is absolute.
        EXPECT_EQ(toBytes(rail->moveData(CFocusDevice::dirToInfinity, -c.steps))[0], 0);
    }
    settings["Preferences/StackShot/Invert"] = true;
    rail->loadSettings();
    EXPECT_EQ(toBytes(rail->moveData(CFocusDevice::dirToCamera, 1))[0], 0);
}

TEST_F(StackShotFixture, MoveEndsWhenTheStatusWordShowsNoMotion)
{
    settings["Preferences/StackShot/StepType"] = 1;
    settings["Preferences/StackShot/StepSize"] = 0.05;
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    int driven = 0;
    CSlot s = rail->signalLensDriven().connect(
        [&](std::shared_ptr<CFocusDevice>, CFocusDevice::Direction, int n) { driven += n; });
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 10), ZQ_OK);
    EXPECT_TRUE(rail->isBusy());
    EXPECT_EQ(rail->driveLens(CFocusDevice::dirToCamera, 10), ZQ_ERR_BUSY);
    ASSERT_TRUE(waitIdle(rail));
    EXPECT_EQ(rail->lastError(), 0);
    EXPECT_EQ(driven, 10);
    const auto moves = emulator.requestsWithCode(0x1000);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], cat(cat({0x55, 0x10, 0x00, 0x01, 0x07, 1, 1, 0}, floatBytes(0.5f)), {0x69}));
    EXPECT_GE(emulator.requestsWithCode(0x1005).size(), 4u);
    // init() set the shortest acceleration time.
    const auto accel = emulator.requestsWithCode(0x108C);
    ASSERT_EQ(accel.size(), 1u);
    EXPECT_EQ(accel[0], cat(cat({0x55, 0x10, 0x8C, 0x01, 0x04}, floatBytes(0.01f)), {0x69}));
}

// Over a line whose replies come late and in pieces, each exchange still reads its whole
// reply before the next request goes out: the move first, then status queries only. The
// rail stays busy for as long as the controller reports motion, however many queries that
// takes, and stops asking once the controller has reported the rail stopped.
TEST_F(StackShotFixture, AMoveIsPolledUntilTheControllerReportsItStoppedOverASlowLine)
{
    emulator.emptyReadsBeforeReply = 3;
    emulator.bytesPerRead = 3;
    emulator.pollsPerMove = 0;
    emulator.holdMotion = true;
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    const auto statusCount = [this] {
        std::lock_guard<std::mutex> lock(emulator.mutex);
        return emulator.statusAnswers.size();
    };
    ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 4), ZQ_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (statusCount() < 5 && std::chrono::steady_clock::now() < deadline) {
        rail->processResults();
        if (rail->lastError() != 0) {
            break;
        }
        std::this_thread::yield();
    }
    ASSERT_GE(statusCount(), 5u) << "the rail stopped asking while the controller reported motion";
    EXPECT_TRUE(rail->isBusy());
    EXPECT_EQ(rail->lastError(), 0);
    emulator.holdMotion = false;
    ASSERT_TRUE(waitIdle(rail));
    EXPECT_EQ(rail->lastError(), 0);
    rail->close();

    std::lock_guard<std::mutex> lock(emulator.mutex);
    EXPECT_EQ(emulator.requestsBeforeReplyRead, 0);
    // The acceleration time init() set, the move, then status queries and the close.
    std::vector<unsigned int> codes;
    for (const auto& r : emulator.requests) {
        codes.push_back((unsigned(r[1]) << 8) | r[2]);
    }
    ASSERT_GE(codes.size(), 7u);
    EXPECT_EQ(codes[0], 0x108Cu);
    EXPECT_EQ(codes[1], 0x1000u);
    for (size_t i = 2; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i], 0x1005u) << "request " << i;
    }
    // Motion reported until the last answer, which reported the rail stopped.
    ASSERT_EQ(emulator.statusAnswers.size(), codes.size() - 2);
    for (size_t i = 0; i + 1 < emulator.statusAnswers.size(); ++i) {
        EXPECT_TRUE(emulator.statusAnswers[i]) << "status " << i;
    }
    EXPECT_FALSE(emulator.statusAnswers.back());
    EXPECT_EQ(emulator.position, 400.0);
}

TEST_F(StackShotFixture, SpeedIsLimitedAndKept)
{
    auto rail = plugIn();
    EXPECT_EQ(rail->setMovementSpeed(1.0), ZQ_OK);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.00495);
    EXPECT_EQ(rail->setMovementSpeed(0.0), ZQ_OK);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.0001);
    // The result is the controller's answer: a refused speed fails and is not kept; so
    // does one the controller never answers.
    emulator.refuseSpeed = true;
    EXPECT_EQ(rail->setMovementSpeed(0.002), ZQ_ERR_FAILED);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.0001);
    emulator.refuseSpeed = false;
    emulator.setMode(StackShotEmulator::Mode::Silent);
    EXPECT_NE(rail->setMovementSpeed(0.002), ZQ_OK);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.0001);
    emulator.setMode(StackShotEmulator::Mode::Normal);
    rail->close();
    const auto speeds = emulator.requestsWithCode(0x108B);
    ASSERT_EQ(speeds.size(), 4u);
    EXPECT_EQ(speeds[0], cat(cat({0x55, 0x10, 0x8B, 0x01, 0x05, 0x01}, floatBytes(float(0.00495 * 1000.0))), {0x69}));
    EXPECT_EQ(speeds[1], cat(cat({0x55, 0x10, 0x8B, 0x01, 0x05, 0x01}, floatBytes(float(0.0001 * 1000.0))), {0x69}));
}

// A reply that comes after its command timed out (a controller slowed down, a loaded machine)
// is not taken as the reply to the commands after it, even when it comes while the next
// command waits for its own: each later command reads its own.
TEST_F(StackShotFixture, AReplyAfterItsTimeOutIsNotTakenForTheNextCommands)
{
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    // Waits for the exchanges the rail began with (its speed is set on its worker after them).
    ASSERT_EQ(rail->setMovementSpeed(0.001), ZQ_OK);
    {
        // The controller refuses a speed, and says so only after the exchange has timed out.
        std::lock_guard<std::mutex> lock(emulator.mutex);
        emulator.refuseSpeed = true;
        emulator.nextReplyLateBy = std::chrono::milliseconds(CStackShotTransportFtdi::kTransferTimeoutMs * 3 / 2);
    }
    EXPECT_NE(rail->setMovementSpeed(0.002), ZQ_OK) << "the reply came within the time-out";
    {
        std::lock_guard<std::mutex> lock(emulator.mutex);
        emulator.refuseSpeed = false;
    }
    for (const double speed : {0.003, 0.004}) {
        EXPECT_EQ(rail->setMovementSpeed(speed), ZQ_OK) << "speed " << speed;
        EXPECT_DOUBLE_EQ(rail->movementSpeed(), speed);
    }
    rail->close();
    EXPECT_EQ(emulator.requestsWithCode(0x108B).size(), 4u);
}

// A move travels as a single-precision float: up to 2^24 units it is exact, beyond that it
// would be another distance, so the move is refused without a frame and the rail stays usable.
TEST_F(StackShotFixture, MovesBeyondWhatTheCommandCarriesAreRefused)
{
    struct Case
    {
        int stepType;
        double stepSize;
        int steps;
        bool sent;
    };
    const Case cases[] = {
        {0, 1.0, 16777216, true},          // 2^24 rail steps: exact
        {0, 1.0, 16777217, false},         // one more is not
        {0, 100.0, 2000000000, false},     // 2e11 steps
        {0, 100.0, -2000000000, false},    // the same towards the camera
        {1, 0.05, 100000, true},           // 5000 mm
        {2, 0.01, 2000, true},             // 20000 thousandths of an inch
        {2, 0.01, 2000000, false},         // 2e7 thousandths
    };
    auto rail = plugIn();
    ASSERT_TRUE(rail);
    emulator.pollsPerMove = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepType << " " << c.stepSize << " " << c.steps);
        settings["Preferences/StackShot/StepType"] = c.stepType;
        settings["Preferences/StackShot/StepSize"] = c.stepSize;
        rail->loadSettings();
        const size_t before = emulator.requestsWithCode(0x1000).size();
        const int rc = rail->driveLens(CFocusDevice::dirToInfinity, c.steps);
        ASSERT_TRUE(waitIdle(rail));
        EXPECT_EQ(rc == ZQ_OK, c.sent);
        EXPECT_EQ(emulator.requestsWithCode(0x1000).size() - before, c.sent ? 1u : 0u);
        EXPECT_EQ(rail->lastError(), 0) << "a refused move leaves the rail usable";
    }
}

TEST_F(StackShotFixture, BadRepliesPutTheRailInErrorInsteadOfBusyForever)
{
    struct Case
    {
        const char* what;
        StackShotEmulator::Mode mode;
        bool modeAfterMove;
    };
    const Case cases[] = {
        {"move refused", StackShotEmulator::Mode::RefuseMove, false},
        {"wrong start byte", StackShotEmulator::Mode::WrongStart, false},
        {"wrong code echoed", StackShotEmulator::Mode::WrongCode, false},
        {"unplugged mid-move", StackShotEmulator::Mode::Silent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.setMode(StackShotEmulator::Mode::Normal);
        emulator.pollsPerMove = 1000000;
        auto rail = plugIn();
        ASSERT_TRUE(rail);
        bool finished = false;
        CSlot s = rail->signalMovementFinished().connect([&](std::shared_ptr<CFocusDevice>) { finished = true; });
        if (!c.modeAfterMove) {
            emulator.setMode(c.mode);
        }
        ASSERT_EQ(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        if (c.modeAfterMove) {
            // Wait until the controller has reported motion at least once.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (emulator.requestsWithCode(0x1005).empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            emulator.setMode(c.mode);
        }
        ASSERT_TRUE(waitIdle(rail));
        EXPECT_NE(rail->lastError(), 0);
        EXPECT_TRUE(finished);
        EXPECT_NE(rail->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        EXPECT_NE(rail->shoot(), ZQ_OK);
        transport->ftdiDeviceRemoved(handle);
        transport.reset();
        emulator.requests.clear();
    }
}

TEST_F(StackShotFixture, RemovalClosesTheRailAndFreesTheChip)
{
    auto rail = plugIn("StackShot 3X");
    ASSERT_TRUE(rail);
    std::shared_ptr<CFocusDevice> removed;
    CSlot s = transport->signalDeviceRemoved.connect([&](std::shared_ptr<CFocusDevice> d) {
        removed = d;
        d->close();
    });
    transport->ftdiDeviceRemoved(handle);
    EXPECT_EQ(removed, rail);
    EXPECT_EQ(emulator.freed.load(), 1);
    EXPECT_EQ(emulator.requestsWithCode(0x110E).size(), 1u);
    ASSERT_FALSE(emulator.bitModes.empty());
    EXPECT_EQ(emulator.bitModes.back(), 0xF0);
    EXPECT_EQ(transport->handleForFocusDevice(rail), nullptr);
}

TEST_F(StackShotFixture, OnlyStackShotChipsAreTaken)
{
    transport = std::make_shared<CStackShotTransportFtdi>();
    bool taken = true;
    transport->ftdiDeviceAdded(reinterpret_cast<FT_HANDLE>(&taken), CString("FT232R USB UART"), taken);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(CStackShotTransportFtdi::isStackShot(nullptr, CString("Cognisys STACKSHOT")));
}

TEST_F(StackShotFixture, UsbChipsAreProbedRetriedAndReleased)
{
    transport = std::make_shared<CStackShotTransportFtdi>();
    std::vector<std::shared_ptr<CFocusDevice>> rails;
    CSlot a = transport->signalDeviceAdded.connect([&](std::shared_ptr<CFocusDevice> d) { rails.push_back(d); });
    CSlot r = transport->signalDeviceRemoved.connect([&](std::shared_ptr<CFocusDevice> d) { d->close(); });

    // Another vendor is not looked at; another FTDI chip has its strings read and is never
    // opened, so the system keeps its serial driver.
    transport->usbDeviceAdded(std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x1234)));
    EXPECT_EQ(emulator.opened, 0);
    emulator.chipDescription = "FT232R USB UART";
    transport->usbDeviceAdded(std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x0403)));
    EXPECT_EQ(emulator.opened, 1);
    EXPECT_EQ(emulator.openDevs, 0);
    EXPECT_EQ(emulator.freed.load(), 1);
    EXPECT_TRUE(rails.empty());
    EXPECT_TRUE(emulator.requests.empty());

    // A busy chip waits; once attached it leaves the waiting list and is never reopened.
    emulator.chipDescription = "StackShot";
    emulator.openResult = -3;
    auto chip = std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x0403));
    transport->usbDeviceAdded(chip);
    EXPECT_EQ(transport->pendingCount(), 1u);
    emulator.openResult = 0;
    transport->update(10.0f);
    ASSERT_EQ(rails.size(), 1u);
    // Opened so that the system's serial driver comes back once the chip is let go.
    ASSERT_FALSE(emulator.givesDriverBack.empty());
    for (bool back : emulator.givesDriverBack) {
        EXPECT_TRUE(back);
    }
    EXPECT_EQ(transport->pendingCount(), 0u);
    const int opens = emulator.opened;
    transport->usbDeviceAdded(chip);
    EXPECT_EQ(emulator.opened, opens);
    EXPECT_EQ(rails.size(), 1u);

    // Unplugged: the rail goes and its chip is freed.
    const int freedBefore = emulator.freed.load();
    transport->usbDeviceRemoved(chip);
    EXPECT_EQ(emulator.freed.load(), freedBefore + 1);
    EXPECT_EQ(transport->handleForFocusDevice(rails[0]), nullptr);

    // A chip that stays busy is tried on 20 more ticks, then dropped.
    emulator.openResult = -3;
    auto busy = std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x0403));
    transport->usbDeviceAdded(busy);
    const int before = emulator.opened;
    for (int i = 0; i < 21; ++i) {
        transport->update(10.0f);
    }
    EXPECT_EQ(emulator.opened - before, 20);
    EXPECT_EQ(transport->pendingCount(), 0u);
}
