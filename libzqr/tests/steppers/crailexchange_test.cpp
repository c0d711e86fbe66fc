// Every rail link against a controller that answers one request late, or gets one reply
// wrong: the Trinamic module on a serial port and behind an FTDI chip, the StackShot
// controller behind its chip, and the WeMacro rail's move notifications. Whatever the delay
// or fault, a reply is only ever taken for the request it answers; the link gets back in step
// and the rail moves again.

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

// One reply gone wrong, as the controller's line sometimes has it.
enum class Fault
{
    Missing,
    Short,
    Doubled,
    Late,
    FailedRead,
};

const char* nameOf(Fault fault)
{
    switch (fault) {
    case Fault::Missing: return "missing";
    case Fault::Short: return "short";
    case Fault::Doubled: return "doubled";
    case Fault::Late: return "late";
    case Fault::FailedRead: return "failed read";
    }
    return "?";
}

qrtest::FtdiReplyLine::Fault ftdiFault(Fault fault)
{
    using F = qrtest::FtdiReplyLine::Fault;
    switch (fault) {
    case Fault::Missing: return F::Missing;
    case Fault::Short: return F::Short;
    case Fault::Doubled: return F::Doubled;
    case Fault::Late: return F::Late;
    case Fault::FailedRead: return F::FailedRead;
    }
    return F::None;
}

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
    // The next reply goes wrong; false when this link's model cannot show the fault.
    virtual bool faultNextReply(Fault fault) = 0;
    // Whether a move is sent, accepted and carried out.
    virtual bool moves() = 0;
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

// A relative move of 500 microsteps: accepted, and the module's target is 500 further on.
bool tmclMoves(CTrinamicTransport& transport, const std::shared_ptr<CTransportDevice>& link)
{
    const auto send = [&](TrinamicCommand command, uint8_t type, uint32_t value) {
        return transport.performTransaction(link, transport.composeCommand(command, type, ZQVariant(value),
                                                                           CTrinamicTransport::kMotor,
                                                                           CTrinamicTransport::kModuleAddress));
    };
    const CTrinamicTransport::Response before = send(tcGetAxisParameter, 0, 0);
    const CTrinamicTransport::Response moved = send(tcMoveToPosition, 1, 500);
    const CTrinamicTransport::Response after = send(tcGetAxisParameter, 0, 0);
    return before.ok && moved.ok && after.ok && after.value == before.value + 500;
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
        EXPECT_TRUE(qrtest::tickWhilePeersProgress([] {}, [&] { return m_module.frames().size() > before; }, 20));
        m_module.setReplyLatency(milliseconds(0));
        return got;
    }
    bool faultNextReply(Fault fault) override
    {
        using F = qrtest::TmclPtyResponder::Fault;
        switch (fault) {
        case Fault::Missing: m_module.faultNextReply(F::Missing); return true;
        case Fault::Short: m_module.faultNextReply(F::Short); return true;
        case Fault::Doubled: m_module.faultNextReply(F::Doubled); return true;
        case Fault::Late: delayNextReply(kTimeout + kTimeout / 4); return true;
        case Fault::FailedRead: return false; // a pseudo-terminal's read does not fail alone
        }
        return false;
    }
    bool moves() override { return tmclMoves(m_transport, m_link); }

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
    bool faultNextReply(Fault fault) override
    {
        m_controller.faultReply(ftdiFault(fault), 1, kFtdiTimeout + kFtdiTimeout / 4);
        return true;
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
    TrinamicFtdiLink() : m_link(std::make_shared<CFtdiLink>(nullptr, ftdi_new()))
    {
        m_link->m_timeoutMs = int(kFtdiTimeout.count());
        primeParameters(m_controller.module);
    }
    bool ready() const override { return m_link->m_handle != nullptr; }
    void sendStrayReplyAhead() override { sendAhead(strayTmclReply()); }
    Got exchange(int n) override { return tmclExchange(m_transport, m_link, n); }
    bool moves() override { return tmclMoves(m_transport, m_link); }

private:
    CTrinamicTransportFtdi m_transport;
    std::shared_ptr<CFtdiLink> m_link;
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
        // Its own reply carries the number of the controller's latest status answer (a link
        // getting back in step asks for the status first).
        return after > before && word[2] == uint8_t(after) ? Got::Own : Got::Other;
    }

    bool moves() override
    {
        const double before = m_controller.carriage();
        if (m_rail->driveLens(CFocusDevice::dirToInfinity, 1) != ZQ_OK) {
            return false;
        }
        if (!qrtest::tickWhilePeersProgress([this] { m_rail->updateTime(10.0f); }, [this] { return !m_rail->isBusy(); },
                                            20)) {
            return false;
        }
        return m_rail->lastError() == ZQ_OK && m_controller.carriage() > before;
    }
    const std::shared_ptr<CFocusDevice>& rail() const { return m_rail; }
    qrtest::StackShotEmulator& controller() { return m_controller; }
    CStackShotTransportFtdi& transport() { return *m_transport; }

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
        if (!qrtest::tickWhilePeersProgress([this] { m_rail->updateTime(10.0f); }, [this] { return !m_rail->isBusy(); },
                                            20)) {
            return Got::Failed;
        }
        if (m_rail->lastError() != 0) {
            return Got::Failed;
        }
        return m_responder.notificationsSent() > before ? Got::Own : Got::Other;
    }
    bool faultNextReply(Fault) override { return false; }
    bool moves() override { return exchange(0) == Got::Own; }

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

// One reply goes wrong (never sent, cut short, sent twice, late past the time-out, or its
// read failing) in the middle of a session. No request is ever answered with another's
// reply; the fault costs its own request and at most the one after it, which the link drops
// while it gets back in step; every later request gets its own answer and the rail moves.
TEST(RailLinkRecovery, OneReplyGoneWrongCostsAtMostTwoRequestsAndTheRailMovesOn)
{
    const Fault faults[] = {Fault::Missing, Fault::Short, Fault::Doubled, Fault::Late, Fault::FailedRead};
    for (const auto& [name, make] : requestReplyLinks()) {
        for (const Fault fault : faults) {
            const std::unique_ptr<LinkUnderTest> link = make();
            ASSERT_TRUE(link->ready()) << name;
            std::string trace;
            std::vector<Got> got;
            for (int n = 0; n < 8; ++n) {
                if (n == 2 && !link->faultNextReply(fault)) {
                    break;
                }
                got.push_back(link->exchange(n));
                trace += letter(got.back());
            }
            if (got.size() < 8) {
                continue;
            }
            const std::string row = std::string(name) + ", " + nameOf(fault) + " reply";
            ::testing::Test::RecordProperty(row, trace);
            SCOPED_TRACE(row + ": " + trace);
            EXPECT_EQ(trace.find('X'), std::string::npos) << "a request took another's reply for its own";
            EXPECT_EQ(trace.substr(0, 2), "oo");
            EXPECT_EQ(trace.substr(4), "oooo") << "the link is not back in step";
            EXPECT_TRUE(link->moves()) << "the recovered rail does not move";
        }
    }
}

// As an attacker would have it: a controller that goes silent for good is declared lost
// within a bound of exchanges (and sends nothing once lost); its failure says so; close and
// init bring it back without a replug; a second fault after the recovery is survived too.
TEST(RailLinkRecovery, ASilentControllerIsLostInBoundAndComesBackThroughCloseAndInit)
{
    StackShotLink link;
    ASSERT_TRUE(link.ready());
    qrtest::StackShotEmulator& controller = link.controller();
    constexpr unsigned int kStatus = 0x1005;
    const auto status = [&] { return link.transport().sendCommand(link.rail(), kStatus, 0, CByteArray(), 4); };
    ASSERT_TRUE(status().ok);

    controller.setMode(qrtest::StackShotEmulator::Mode::Silent);
    int exchanges = 0;
    railexchange::Outcome outcome = railexchange::Outcome::Answered;
    while (outcome != railexchange::Outcome::Lost && exchanges < 10) {
        outcome = status().outcome;
        ++exchanges;
    }
    EXPECT_EQ(outcome, railexchange::Outcome::Lost);
    EXPECT_LE(exchanges, 1 + railexchange::kMaxFailedResyncs) << "a silent controller is not declared lost in bound";
    const size_t sent = controller.requestsWithCode(kStatus).size();
    EXPECT_EQ(status().outcome, railexchange::Outcome::Lost);
    EXPECT_EQ(controller.requestsWithCode(kStatus).size(), sent) << "a lost link still writes";

    // Its move fails unsent; its line is there, so the user is told that it stopped
    // answering (lost is a line that failed: a device gone).
    controller.setMode(qrtest::StackShotEmulator::Mode::Normal);
    ASSERT_EQ(link.rail()->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
    ASSERT_TRUE(qrtest::tickWhilePeersProgress([&] { link.rail()->updateTime(10.0f); },
                                               [&] { return !link.rail()->isBusy(); }, 20));
    EXPECT_EQ(link.rail()->lastError(), ZQ_ERR_TIMEOUT);
    EXPECT_STREQ(CFocusDevice::failureTextKey(link.rail()->lastError()), "CC_Focus_Device_Not_Answering");

    link.rail()->close();
    link.rail()->init();
    EXPECT_EQ(link.rail()->lastError(), ZQ_OK);
    EXPECT_TRUE(link.moves()) << "close and init did not bring the rail back";

    // The second fault, after the recovery.
    controller.faultReply(qrtest::FtdiReplyLine::Fault::Missing, 1);
    EXPECT_FALSE(status().ok);
    EXPECT_TRUE(status().ok) << "the link is not back in step after a second fault";
    EXPECT_TRUE(link.moves());
}

// The rail's failure says which it was: the controller refused the move, or did not answer.
TEST(RailLinkRecovery, ARailsFailureSaysWhetherTheMoveWasRefusedOrNotAnswered)
{
    const std::pair<qrtest::StackShotEmulator::Mode, int> cases[] = {
        {qrtest::StackShotEmulator::Mode::RefuseMove, ZQ_ERR_FAILED},
        {qrtest::StackShotEmulator::Mode::Silent, ZQ_ERR_TIMEOUT},
    };
    for (const auto& [mode, error] : cases) {
        StackShotLink link;
        ASSERT_TRUE(link.ready());
        link.controller().setMode(mode);
        ASSERT_EQ(link.rail()->driveLens(CFocusDevice::dirToInfinity, 1), ZQ_OK);
        ASSERT_TRUE(qrtest::tickWhilePeersProgress([&] { link.rail()->updateTime(10.0f); },
                                                   [&] { return !link.rail()->isBusy(); }, 20));
        EXPECT_EQ(link.rail()->lastError(), error) << int(mode);
    }
}

namespace {

// A line that is there but whose controller never answers, or a line that fails every
// transfer (its device gone).
class DeadLine : public CRailLine
{
public:
    explicit DeadLine(bool fails) : m_fails(fails) {}
    bool discardInput() override { return !m_fails; }
    bool write(const uint8_t*, size_t) override
    {
        ++writes;
        return !m_fails;
    }
    int read(uint8_t*, size_t, int) override { return m_fails ? -1 : 0; }
    int timeoutMs() const override { return 1; }
    int writes = 0;

private:
    bool m_fails;
};

} // namespace

// Every outcome of a failed exchange tells the user one thing throughout: a silent controller
// on a line that is there is not answering, until its link is given up too; a line that fails
// is a device gone. Neither link writes once it is given up, and a reset starts it afresh.
TEST(RailLinkRecovery, ASilentLineIsNotAnsweringAndAFailingLineIsLostThroughout)
{
    const uint8_t query[] = {1, 2, 3};
    railexchange::Request request;
    request.bytes = query;
    request.size = sizeof(query);
    request.frameSize = [](const uint8_t*, size_t) { return size_t(4); };
    const struct
    {
        bool fails;
        railexchange::Failure told;
        int error;
        railexchange::Outcome first, given;
    } cases[] = {
        {false, railexchange::Failure::NotAnswering, ZQ_ERR_TIMEOUT, railexchange::Outcome::TimedOut,
         railexchange::Outcome::Lost},
        {true, railexchange::Failure::Lost, ZQ_ERR_NOT_CONNECTED, railexchange::Outcome::Failed,
         railexchange::Outcome::Gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails ? "failing line" : "silent line");
        DeadLine line(c.fails);
        CRailLinkSync sync;
        std::vector<railexchange::Outcome> outcomes;
        for (int i = 0; i < 2 + railexchange::kMaxFailedResyncs; ++i)
            outcomes.push_back(railexchange::exchange(line, sync, request, request, "test").outcome);
        EXPECT_EQ(outcomes.front(), c.first);
        EXPECT_EQ(outcomes.back(), c.given);
        EXPECT_TRUE(railexchange::linkLost(outcomes.back()));
        for (const railexchange::Outcome outcome : outcomes) {
            EXPECT_EQ(railexchange::failureOf(outcome), c.told) << railexchange::nameOf(outcome);
            EXPECT_EQ(railError(outcome), c.error) << railexchange::nameOf(outcome);
        }
        const int writes = line.writes;
        EXPECT_EQ(railexchange::exchange(line, sync, request, request, "test").outcome, c.given);
        EXPECT_EQ(line.writes, writes) << "a link given up still writes";
        sync.reset();
        EXPECT_FALSE(sync.lost || sync.lineFailed);
    }
}
