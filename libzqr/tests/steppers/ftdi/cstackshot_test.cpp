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

// A StackShot controller: answers each request frame the way the controller does; the
// status word shows motion for `pollsPerMove` queries after each move.
class StackShotEmulator : public CFtdi::Backend
{
public:
    enum class Mode { Normal, Silent, WrongStart, WrongCode, RefuseMove };

    int writeData(ftdi_context*, const unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Bytes frame(data, data + size);
        requests.push_back(frame);
        pending.clear();
        if (mode == Mode::Silent || size < 6) {
            return size;
        }
        const unsigned int code = (unsigned(frame[1]) << 8) | frame[2];
        uint8_t status = 2;
        Bytes payload;
        if (code == 0x1000) {
            movingPolls = pollsPerMove;
            ++moves;
            if (mode == Mode::RefuseMove) {
                status = 0x12;
            }
        } else if (code == 0x1005) {
            payload = {uint8_t(movingPolls > 0 ? 0x01 : 0x00), 0, 0, 0};
            if (movingPolls > 0) {
                --movingPolls;
            }
        }
        pending = {0xAA, frame[1], frame[2], status, uint8_t(payload.size())};
        pending.insert(pending.end(), payload.begin(), payload.end());
        pending.push_back(0x00);
        if (mode == Mode::WrongStart) {
            pending[0] = 0xAB;
        } else if (mode == Mode::WrongCode) {
            pending[2] ^= 0x01;
        }
        return size;
    }
    int readData(ftdi_context*, unsigned char* data, int size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int n = std::min<int>(size, int(pending.size()));
        std::memcpy(data, pending.data(), size_t(n));
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    int purgeBuffers(ftdi_context*) override { return 0; }
    int usbReset(ftdi_context*) override { return 0; }
    int setBaudrate(ftdi_context*, int) override { return 0; }
    int setLine8N1(ftdi_context*) override { return 0; }
    int disableFlowControl(ftdi_context*) override { return 0; }
    int setBitmode(ftdi_context*, unsigned char mask, unsigned char) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bitModes.push_back(mask);
        return 0;
    }
    void freeContext(ftdi_context* ftdi) override
    {
        ++freed;
        ftdi_free(ftdi);
    }
    ftdi_context* newContext() override
    {
        ++opened;
        return ftdi_new();
    }
    int getStrings(ftdi_context*, libusb_device*, char*, int, char* description, int descLen, char*, int) override
    {
        std::snprintf(description, size_t(descLen), "%s", chipDescription.c_str());
        return 0;
    }
    int openDev(ftdi_context*, libusb_device*) override { return openResult; }
    int nodeAccessError(libusb_device*) override { return 0; }

    std::vector<Bytes> requestsWithCode(unsigned int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Bytes> out;
        for (const Bytes& r : requests) {
            if (r.size() >= 3 && ((unsigned(r[1]) << 8) | r[2]) == code) {
                out.push_back(r);
            }
        }
        return out;
    }
    void setMode(Mode m)
    {
        std::lock_guard<std::mutex> lock(mutex);
        mode = m;
    }

    std::mutex mutex;
    Mode mode = Mode::Normal;
    std::vector<Bytes> requests;
    Bytes pending;
    std::vector<unsigned char> bitModes;
    int pollsPerMove = 3;
    int movingPolls = 0;
    int moves = 0;
    std::atomic<int> freed{0};
    int opened = 0;
    std::string chipDescription = "StackShot";
    int openResult = 0;
};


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
        {"length byte differs", {0xAA, 0x10, 0x05, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x77}, true, 2, {}},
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

TEST_F(StackShotFixture, SpeedIsLimitedAndKept)
{
    auto rail = plugIn();
    EXPECT_EQ(rail->setMovementSpeed(1.0), ZQ_OK);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.00495);
    EXPECT_EQ(rail->setMovementSpeed(0.0), ZQ_OK);
    EXPECT_DOUBLE_EQ(rail->movementSpeed(), 0.0001);
    rail->close();
    const auto speeds = emulator.requestsWithCode(0x108B);
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0], cat(cat({0x55, 0x10, 0x8B, 0x01, 0x05, 0x01}, floatBytes(float(0.00495 * 1000.0))), {0x69}));
    EXPECT_EQ(speeds[1], cat(cat({0x55, 0x10, 0x8B, 0x01, 0x05, 0x01}, floatBytes(float(0.0001 * 1000.0))), {0x69}));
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

    // Another vendor is not opened; another FTDI chip is opened and closed again.
    transport->usbDeviceAdded(std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x1234)));
    EXPECT_EQ(emulator.opened, 0);
    emulator.chipDescription = "FT232R USB UART";
    transport->usbDeviceAdded(std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x0403)));
    EXPECT_EQ(emulator.opened, 1);
    EXPECT_EQ(emulator.freed.load(), 1);
    EXPECT_TRUE(rails.empty());

    // A busy chip waits; once attached it leaves the waiting list and is never reopened.
    emulator.chipDescription = "StackShot";
    emulator.openResult = -3;
    auto chip = std::make_shared<CUsbDevice>(std::make_shared<qrtest::TokenUsbDevOs>(0x0403));
    transport->usbDeviceAdded(chip);
    EXPECT_EQ(transport->pendingCount(), 1u);
    emulator.openResult = 0;
    transport->update(10.0f);
    ASSERT_EQ(rails.size(), 1u);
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
