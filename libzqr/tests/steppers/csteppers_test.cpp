// The rail registry: transports in creation order, rails announced with role 1, removal,
// shutdown, and the port policy of the serial probes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "steppers/csteppers.h"
#include "steppers/csteppertransport.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/ctrinamictransportftdi.h"
#include "steppers/transport/cwemacrotransport.h"
#include "support/ptplogcapture.h"

namespace {

std::vector<std::string>* g_journal = nullptr;

void note(const std::string& what)
{
    if (g_journal) {
        g_journal->push_back(what);
    }
}

class TestRail : public CFocusDeviceStepper
{
public:
    explicit TestRail(std::string name) : m_name(std::move(name)) {}
    int deviceType() const override { return 1; }
    CString name() const override { return CString(m_name); }
    void init() override { note("init " + m_name); }
    void close() override { note("close " + m_name); }
    void updateTime(float) override { note("time " + m_name); }

private:
    std::string m_name;
};

class TestTransport : public CStepperTransport
{
public:
    explicit TestTransport(std::string name) : m_name(std::move(name)) {}
    void init() override { note("transport init " + m_name); }
    void deinit() override { note("transport deinit " + m_name); }
    void update(float) override { note("transport update " + m_name); }

    std::shared_ptr<CFocusDevice> plugIn(const std::string& railName)
    {
        auto rail = std::make_shared<TestRail>(railName);
        attachDevice(rail, std::make_shared<CTransportDevice>());
        return rail;
    }
    void attach(const std::shared_ptr<CFocusDevice>& rail) { attachDevice(rail, std::make_shared<CTransportDevice>()); }
    void unplug(const std::shared_ptr<CFocusDevice>& rail)
    {
        const auto link = linkOf(rail);
        detachDevice([&](const std::shared_ptr<CTransportDevice>& l) { return l == link; });
    }

private:
    std::string m_name;
};

struct StepperFixture : ::testing::Test
{
    StepperFixture()
    {
        g_journal = &journal;
        steppers = std::make_shared<CSteppers>(std::vector<CSteppers::TransportMaker>{
            [this] { return first = std::make_shared<TestTransport>("first"); },
            [this] { return second = std::make_shared<TestTransport>("second"); },
        });
        slots += steppers->signalDeviceAdded.connect([](std::shared_ptr<CFocusDevice> d) {
            note("registry added " + toStd(d->name()) + " role " + std::to_string(int(d->role())));
        });
        slots += steppers->signalDeviceRemoved.connect(
            [](std::shared_ptr<CFocusDevice> d) { note("registry removed " + toStd(d->name())); });
    }
    ~StepperFixture() override { g_journal = nullptr; }

    std::vector<std::string> journal;
    std::shared_ptr<CSteppers> steppers;
    std::shared_ptr<TestTransport> first;
    std::shared_ptr<TestTransport> second;
    CSlotHolder slots;
    PtpLogCapture log;
};

} // namespace

TEST_F(StepperFixture, RailsComeAndGoThroughTheTransports)
{
    steppers->update(10); // before beginWork: nothing
    EXPECT_EQ(steppers->beginWork(), 0);
    ASSERT_EQ(steppers->transportCount(), 2u);
    auto rail = second->plugIn("rail A");
    ASSERT_EQ(steppers->focusDevices().size(), 1u);
    EXPECT_EQ(rail->role(), CFocusDevice::rlFocus);
    steppers->update(10);
    second->unplug(rail);
    EXPECT_TRUE(steppers->focusDevices().empty());
    EXPECT_FALSE(second->linkOf(rail));
    // Off the list at once; closed on the registry's own thread.
    ASSERT_TRUE(steppers->waitRailsClosed(20000));
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "transport init first", "transport init second", "init rail A",
                           "registry added rail A role 1", "time rail A", "transport update first",
                           "transport update second", "registry removed rail A", "close rail A"}));
    EXPECT_TRUE(log.contains({"CSteppers::addFocusDevice",
                              "Device added:", "rail A"}));
    EXPECT_TRUE(log.contains({"Device removed:", "rail A"}));
}

TEST_F(StepperFixture, ListEditsAndShutdown)
{
    steppers->beginWork();
    steppers->addFocusDevice(nullptr);
    EXPECT_TRUE(journal.size() == 2u && log.lines().empty());

    auto a = std::make_shared<TestRail>("a");
    auto b = std::make_shared<TestRail>("b");
    steppers->addFocusDevice(a);
    steppers->addFocusDevice(a);
    steppers->addFocusDevice(b);
    EXPECT_EQ(steppers->focusDevices().size(), 3u);
    journal.clear();
    steppers->removeFocusDevice(a);
    EXPECT_EQ(journal, (std::vector<std::string>{"registry removed a"}));
    EXPECT_EQ(steppers->focusDevices().size(), 1u);
    // Not listed: still logged and signalled.
    steppers->removeFocusDevice(a);
    EXPECT_EQ(journal.size(), 2u);

    journal.clear();
    steppers->addFocusDevice(a);
    EXPECT_EQ(steppers->endWork(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"registry added a role 0", "close b", "close a",
                                                 "transport deinit first", "transport deinit second"}));
    journal.clear();
    steppers->endWork();
    steppers->update(10);
    EXPECT_TRUE(journal.empty());
}

// Closing a rail waits for its last exchange with a controller that may be silent for a
// second or more: the registry never does that on the core tick. The removal returns while
// the rail's close still waits, the rail is off the list, and a tick meanwhile does not
// touch it; endWork waits for the close.
TEST_F(StepperFixture, ARemovedRailClosesOffTheCoreTick)
{
    class SlowClosingRail : public TestRail
    {
    public:
        SlowClosingRail() : TestRail("slow") {}
        void close() override
        {
            closingThread = std::this_thread::get_id();
            closing.set_value();
            // Bounded: only catches a hang.
            released.wait_for(std::chrono::seconds(20));
        }
        std::promise<void> closing;
        std::shared_future<void> released;
        std::thread::id closingThread;
    };
    steppers->beginWork();
    std::promise<void> release;
    auto rail = std::make_shared<SlowClosingRail>();
    rail->released = release.get_future().share();
    std::future<void> closing = rail->closing.get_future();
    second->attach(rail);
    ASSERT_EQ(steppers->focusDevices().size(), 1u);
    second->unplug(rail);
    // The removal has returned although the close has not.
    EXPECT_TRUE(steppers->focusDevices().empty());
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(rail->closingThread, std::this_thread::get_id());
    steppers->update(10);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), std::string("time slow")), 0);
    release.set_value();
    EXPECT_TRUE(steppers->waitRailsClosed(20000));
    EXPECT_EQ(steppers->endWork(), 0);
}

TEST(CStepperTransport, ProbesOnlyKnownOrEnabledPorts)
{
    auto port = [](const char* path, uint16_t vid, uint16_t pid) {
        CSerialPort::PortInfo info;
        info.port = path;
        info.vendorId = vid;
        info.productId = pid;
        return info;
    };
    const std::vector<std::pair<uint16_t, uint16_t>> known = {{0x1a86, 0x7523}, {0x2a3c, 0x0100}};
    const std::vector<CString> enabled = {CString("/dev/ttyS3")};
    struct Case
    {
        CSerialPort::PortInfo info;
        bool probe;
    };
    const Case cases[] = {
        {port("/dev/ttyUSB0", 0x1a86, 0x7523), true},
        {port("/dev/ttyACM0", 0x2a3c, 0x0100), true},
        {port("/dev/ttyUSB1", 0x0403, 0x6001), false}, // some other adapter
        {port("/dev/ttyS0", 0, 0), false},
        {port("/dev/ttyS3", 0, 0), true}, // the user named it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStepperTransport::mayProbeSerialPort(c.info, known, enabled), c.probe) << toStd(c.info.port);
    }
}

TEST(CSteppersDefaults, TransportsAreMadeInOfferOrder)
{
    // Each new chip or port is offered to the Trinamic transports before the others.
    const auto makers = CSteppers::defaultTransportMakers();
    ASSERT_EQ(makers.size(), 4u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CTrinamicTransportFtdi>(makers[0]()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CTrinamicTransportCom>(makers[1]()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CStackShotTransportFtdi>(makers[2]()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CWemacroTransport>(makers[3]()));
}
