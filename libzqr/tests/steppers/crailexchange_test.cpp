// Every rail link against a controller that answers one request late: the Trinamic module on
// a serial port and behind an FTDI chip, the StackShot controller behind its chip, and the
// WeMacro rail's move notifications. Whatever the delay, a reply is only ever taken for the
// request it answers; a link whose late reply came is back in step.

#include <gtest/gtest.h>

#include <ftdi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "steppers/ftdi/cstackshot.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/stackshotemulator.h"
#include "steppers/tmclchip.h"
#include "steppers/tmclptyresponder.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/ctrinamictransportftdi.h"
#include "steppers/transport/cwemacrotransport.h"
#include "steppers/wemacro/cwemacrostepper.h"
#include "steppers/wemacroptyresponder.h"
#include "support/ptplogcapture.h"
#include "support/tickuntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What one exchange came back with.
enum class Got
{
    Own,     // the reply to this very request
    Failed,  // no reply was taken
    Other,   // the reply to another request, taken for this one's
};

char letter(Got got)
{
    return got == Got::Own ? 'o' : got == Got::Failed ? '-' : 'X';
}

// One kind of link with its controller; each exchange's reply tells which request it answers.
class LinkUnderTest
{
public:
    virtual ~LinkUnderTest() = default;
    virtual bool ready() const = 0;
    virtual milliseconds timeout() const = 0;
    // The reply to the next request comes `late` after it, ahead of any reply after it.
    virtual void delayNextReply(milliseconds late) = 0;
    // A well-formed reply to another command goes out ahead of the next reply.
    virtual void sendStrayReplyAhead() = 0;
    virtual Got exchange(int n) = 0;
};

// A module's reply to a command that set an axis parameter: right address and checksum.
std::vector<uint8_t> strayTmclReply()
{
    std::vector<uint8_t> reply = {2, CTrinamicTransport::kModuleAddress, 100, tcSetAxisParameter, 0, 0, 0, 0, 0};
    for (size_t b = 0; b < 8; ++b) {
        reply[8] = uint8_t(reply[8] + reply[b]);
    }
    return reply;
}

// TMCL: request n reads an axis parameter of its own, whose value names it.
constexpr uint8_t kFirstParameter = 20;
constexpr int kParameters = 40;
constexpr int32_t kValueBase = 7000;

uint8_t parameterOf(int n)
{
    return uint8_t(kFirstParameter + n % kParameters);
}

void primeParameters(qrtest::TmclModule& module)
{
    for (int i = 0; i < kParameters; ++i) {
        const uint8_t type = parameterOf(i);
        const uint32_t value = uint32_t(kValueBase + type);
        qrtest::TmclModule::Frame frame = {1, 5, type, 0, uint8_t(value >> 24), uint8_t(value >> 16),
                                           uint8_t(value >> 8), uint8_t(value), 0};
        for (size_t b = 0; b < 8; ++b) {
            frame[8] = uint8_t(frame[8] + frame[b]);
        }
        module.answer(frame);
    }
}

Got tmclExchange(CTrinamicTransport& transport, const std::shared_ptr<CTransportDevice>& link, int n)
{
    const uint8_t type = parameterOf(n);
    const CTrinamicTransport::Response r = transport.performTransaction(
        link, transport.composeCommand(tcGetAxisParameter, type, ZQVariant(0), CTrinamicTransport::kMotor,
                                       CTrinamicTransport::kModuleAddress));
    if (!r.ok) {
        return Got::Failed;
    }
    return r.value == kValueBase + type ? Got::Own : Got::Other;
}

class TrinamicSerialLink : public LinkUnderTest
{
public:
    TrinamicSerialLink()
        : m_link(std::make_shared<CTransportDeviceCom>(CString(m_module.path().c_str()), CTrinamicTransportCom::kBaudRate,
                                                        uint32_t(kTimeout.count()), uint8_t(8), CSerialPort::pNone,
                                                        CSerialPort::sbOne, CSerialPort::fcNone))
    {
        primeParameters(m_module);
    }
    bool ready() const override { return m_module.ok(); }
    milliseconds timeout() const override { return kTimeout; }
    void delayNextReply(milliseconds late) override { m_late = late; }
    void sendStrayReplyAhead() override { m_module.sendAheadOfNextReply(strayTmclReply()); }
    Got exchange(int n) override
    {
        if (m_late.count() == 0) {
            return tmclExchange(m_transport, m_link, n);
        }
        // The module's delay holds for the command it takes meanwhile, not those after it.
        const size_t before = m_module.frames().size();
        m_module.setReplyLatency(m_late);
        m_late = milliseconds(0);
        const Got got = tmclExchange(m_transport, m_link, n);
        EXPECT_TRUE(qrtest::tickUntilDeadline([] {}, [&] { return m_module.frames().size() > before; }, 20));
        m_module.setReplyLatency(milliseconds(0));
        return got;
    }

private:
    static constexpr milliseconds kTimeout{250};
    qrtest::TmclPtyResponder m_module;
    CTrinamicTransportCom m_transport;
    std::shared_ptr<CTransportDeviceCom> m_link;
    milliseconds m_late{0};
};

// The FTDI layer is replaced for the life of one of these links.
class FtdiBackendScope
{
public:
    explicit FtdiBackendScope(CFtdi::Backend* backend) { CFtdi::setBackendForTesting(backend); }
    ~FtdiBackendScope() { CFtdi::setBackendForTesting(nullptr); }
    FtdiBackendScope(const FtdiBackendScope&) = delete;
    FtdiBackendScope& operator=(const FtdiBackendScope&) = delete;
};

constexpr milliseconds kFtdiTimeout{250};

// A link to a controller emulated behind the FTDI layer.
template <class Controller>
class FakeFtdiLink : public LinkUnderTest
{
public:
    milliseconds timeout() const override { return kFtdiTimeout; }
    void delayNextReply(milliseconds late) override
    {
        std::lock_guard<std::mutex> lock(m_controller.mutex);
        m_controller.nextReplyLateBy = late;
    }

protected:
    void sendAhead(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(m_controller.mutex);
        m_controller.strayAhead = bytes;
    }

    Controller m_controller;
    FtdiBackendScope m_scope{&m_controller};
};

class TrinamicFtdiLink : public FakeFtdiLink<qrtest::TmclChip>
{
public:
    TrinamicFtdiLink() : m_link(std::make_shared<CTrinamicLinkFtdi>(nullptr, ftdi_new()))
    {
        m_link->m_timeoutMs = int(kFtdiTimeout.count());
        primeParameters(m_controller.module);
    }
    bool ready() const override { return m_link->m_handle != nullptr; }
    void sendStrayReplyAhead() override { sendAhead(strayTmclReply()); }
    Got exchange(int n) override { return tmclExchange(m_transport, m_link, n); }

private:
    CTrinamicTransportFtdi m_transport;
    std::shared_ptr<CTrinamicLinkFtdi> m_link;
};

// StackShot: status queries, whose word numbers the controller's answers.
class StackShotLink : public FakeFtdiLink<qrtest::StackShotEmulator>
{
public:
    StackShotLink() : m_transport(std::make_shared<CStackShotTransportFtdi>())
    {
        m_slot = m_transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { m_rail = d; });
        bool taken = false;
        m_transport->ftdiDeviceAdded(ftdi_new(), CString("StackShot"), taken);
        auto rail = std::dynamic_pointer_cast<CStackShot>(m_rail);
        // Waits for the exchange the rail began with on its worker.
        if (rail && rail->setMovementSpeed(0.001) == ZQ_OK) {
            m_ftdi = std::dynamic_pointer_cast<CTransportDeviceFtdi>(m_transport->linkOf(rail));
        }
        if (m_ftdi) {
            m_ftdi->m_timeoutMs = int(kFtdiTimeout.count());
        }
    }
    ~StackShotLink() override
    {
        if (m_rail) {
            m_rail->close();
        }
        m_ftdi.reset();
        m_rail.reset();
        m_transport.reset();
    }
    bool ready() const override { return m_ftdi != nullptr; }
    // The controller refusing a speed: shorter than the status reply it comes ahead of.
    void sendStrayReplyAhead() override { sendAhead({0xAA, 0x10, 0x8B, 0x12, 0x00, 0x00}); }
    Got exchange(int) override
    {
        constexpr unsigned int kStatus = 0x1005;
        const size_t before = answers();
        const auto r = m_transport->sendCommand(m_rail, kStatus, 0, CByteArray(), 4);
        const size_t after = answers();
        if (!r.ok || r.status != 2 || r.data.getSize() != 4) {
            return Got::Failed;
        }
        const auto* word = static_cast<const uint8_t*>(r.data.getData());
        return after == before + 1 && word[2] == uint8_t(after) ? Got::Own : Got::Other;
    }

private:
    size_t answers()
    {
        std::lock_guard<std::mutex> lock(m_controller.mutex);
        return m_controller.statusAnswers.size();
    }

    std::shared_ptr<CStackShotTransportFtdi> m_transport;
    std::shared_ptr<CFocusDevice> m_rail;
    std::shared_ptr<CTransportDeviceFtdi> m_ftdi;
    CSlot m_slot;
};

// WeMacro: a move is answered by its finished notification; the move must not end before it.
class WeMacroLink : public LinkUnderTest
{
public:
    WeMacroLink() : m_transport(std::make_shared<CWemacroTransport>())
    {
        m_slot = m_transport->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) {
            m_rail = std::dynamic_pointer_cast<CWemacroStepper>(d);
        });
        CSerialPort::PortInfo port;
        port.port = CString(m_responder.path().c_str());
        port.description = CString("WeMacro focus rail");
        m_transport->deviceAdded(port);
        // The unit configuration the rail begins with.
        m_configured = m_rail && m_responder.waitCommands(1);
    }
    ~WeMacroLink() override
    {
        if (m_rail) {
            m_rail->close();
        }
        m_rail.reset();
        m_transport.reset();
    }
    bool ready() const override { return m_configured; }
    milliseconds timeout() const override { return milliseconds(CWemacroTransport::kPortTimeoutMs); }
    void delayNextReply(milliseconds late) override { m_responder.delayNextNotification(late); }
    // Its notifications name no command, only the direction of a move.
    void sendStrayReplyAhead() override {}
    Got exchange(int) override
    {
        const int before = m_responder.notificationsSent();
        if (m_rail->driveLens(CFocusDevice::dirToInfinity, 1) != ZQ_OK) {
            return Got::Failed;
        }
        if (!qrtest::tickUntilDeadline([this] { m_rail->updateTime(10.0f); }, [this] { return !m_rail->isBusy(); },
                                       20)) {
            return Got::Failed;
        }
        if (m_rail->lastError() != 0) {
            return Got::Failed;
        }
        return m_responder.notificationsSent() > before ? Got::Own : Got::Other;
    }

private:
    qrtest::WeMacroPtyResponder m_responder;
    std::shared_ptr<CWemacroTransport> m_transport;
    std::shared_ptr<CWemacroStepper> m_rail;
    CSlot m_slot;
    bool m_configured = false;
};

} // namespace

using LinkMakers = std::vector<std::pair<const char*, std::function<std::unique_ptr<LinkUnderTest>()>>>;

const LinkMakers& requestReplyLinks()
{
    static const LinkMakers links = {
        {"Trinamic serial", [] { return std::make_unique<TrinamicSerialLink>(); }},
        {"Trinamic FTDI", [] { return std::make_unique<TrinamicFtdiLink>(); }},
        {"StackShot FTDI", [] { return std::make_unique<StackShotLink>(); }},
    };
    return links;
}

// One request's reply comes a quarter of a time-out past 1, 2, 3 and 10 time-outs; the
// requests after it are answered at once. No exchange may take another request's reply
// for its own (a speed for a position, a refusal for the next command); once the late
// reply has come, the link is back in step and every exchange reads its own.
TEST(RailLinkLateReplies, AReplyIsTakenOnlyForTheRequestItAnswers)
{
    LinkMakers links = requestReplyLinks();
    links.emplace_back("WeMacro serial", [] { return std::make_unique<WeMacroLink>(); });
    for (const auto& [name, make] : links) {
        for (const int timeouts : {1, 2, 3, 10}) {
            const std::unique_ptr<LinkUnderTest> link = make();
            ASSERT_TRUE(link->ready()) << name;
            const milliseconds t = link->timeout();
            link->delayNextReply(t * timeouts + t / 4);
            std::string trace;
            std::vector<Got> got;
            // Enough exchanges for the late reply to have come, and two more.
            for (int n = 0; n <= timeouts + 4; ++n) {
                got.push_back(link->exchange(n));
                trace += letter(got.back());
            }
            // What each exchange came back with ("o" its own reply, "-" none, "X" another's).
            const std::string row = std::string(name) + ", reply after " + std::to_string(timeouts) + " time-outs";
            ::testing::Test::RecordProperty(row, trace);
            SCOPED_TRACE(row + ": " + trace);
            for (size_t n = 0; n < got.size(); ++n) {
                EXPECT_NE(got[n], Got::Other) << "exchange " << n << " took another request's reply for its own";
            }
            if (timeouts <= 3) {
                EXPECT_EQ(got[got.size() - 2], Got::Own) << "the link is not back in step";
                EXPECT_EQ(got.back(), Got::Own) << "the link is not back in step";
            }
        }
    }
}

// Ahead of the reply to a request comes a well-formed reply to another command (a reply sent
// twice, a line out of step). It is dropped and logged, never taken for this request's; the
// link drops what follows it for one time-out and is back in step.
TEST(RailLinkStrayReplies, AReplyToAnotherCommandIsDroppedAndTheLinkStaysInStep)
{
    for (const auto& [name, make] : requestReplyLinks()) {
        SCOPED_TRACE(name);
        PtpLogCapture log;
        const std::unique_ptr<LinkUnderTest> link = make();
        ASSERT_TRUE(link->ready());
        EXPECT_EQ(link->exchange(0), Got::Own);
        link->sendStrayReplyAhead();
        EXPECT_EQ(link->exchange(1), Got::Failed);
        EXPECT_EQ(link->exchange(2), Got::Own);
        EXPECT_EQ(link->exchange(3), Got::Own);
        EXPECT_TRUE(log.contains({"a reply to another request dropped"}));
    }
}
