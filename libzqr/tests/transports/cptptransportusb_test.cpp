#include "transports/cptptransportusb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <libusb.h>

#include "command/cptpcommand_common.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"
#include "support/fakeptpusbio.h"
#include "transports/cptptransportusb_p.h"
#include "transports/cptptransportusbprotocol.h"

namespace {

constexpr unsigned kWaitMs = 30000;

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        v[i] = uint8_t(i * 7 + (i >> 9));
    }
    return v;
}

bool sameBytes(const CByteArray& got, const std::vector<uint8_t>& want)
{
    return got.getSize() == want.size() && (want.empty() || std::memcmp(got.getData(), want.data(), want.size()) == 0);
}

// A PTP string: length byte (with the terminator) and UTF-16LE characters.
void putString(std::vector<uint8_t>& out, const char* text)
{
    const size_t n = std::strlen(text);
    out.push_back(uint8_t(n ? n + 1 : 0));
    for (size_t i = 0; n && i <= n; ++i) {
        out.push_back(uint8_t(i < n ? text[i] : 0));
        out.push_back(0);
    }
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

std::vector<uint8_t> deviceInfo(const char* manufacturer, const char* model)
{
    std::vector<uint8_t> d;
    put16(d, 100);
    put32(d, 6);
    put16(d, 100);
    putString(d, "");
    put16(d, 0);
    for (int i = 0; i < 5; ++i) {
        put32(d, 0);   // five empty arrays
    }
    putString(d, manufacturer);
    putString(d, model);
    putString(d, "1.0");
    putString(d, "SERIAL");
    return d;
}

} // namespace

// ---------------------------------------------------------------------------
// Containers on the pipes

TEST(PtpUsbProtocol, DataPhasesOfEverySizeArriveWhole)
{
    // Sizes around the packet and read-chunk boundaries, where zero-length packets and
    // continuation reads happen.
    const size_t sizes[] = {0, 1, 500, 501, 512, 1000, CPtpUsbProtocol::kReadChunk - 12, CPtpUsbProtocol::kReadChunk,
                            CPtpUsbProtocol::kReadChunk + 1, 3 * CPtpUsbProtocol::kReadChunk + 5};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> payload = pattern(size);
        FakePtpUsbIo io([&](const FakePtpUsbIo::Request&) {
            FakePtpUsbIo::Reply r;
            r.hasData = true;
            r.data = payload;
            return r;
        });
        CPtpUsbProtocol protocol(io);
        ASSERT_EQ(protocol.openSession().retCode, PTP_RC_OK);
        CPtpTransaction request(0x1009, 1, 42);
        PtpUsbAnswer answer = protocol.transact(request);
        ASSERT_EQ(answer.status, PtpUsbStatus::ok);
        EXPECT_EQ(answer.retCode, PTP_RC_OK);
        EXPECT_TRUE(answer.hasData);
        EXPECT_TRUE(sameBytes(answer.inData, payload));
        // The next transaction still frames correctly after any zero-length packet.
        CPtpTransaction next(0x1001, 0);
        EXPECT_EQ(protocol.transact(next).retCode, PTP_RC_OK);
    }
}

TEST(PtpUsbProtocol, CommandAndDataContainersAndZeroLengthPackets)
{
    struct Case
    {
        size_t outSize;
        int zeroLengthPackets;   // a data container that ends on a packet boundary needs one
    };
    const Case cases[] = {{10, 0}, {500, 1}, {2000, 0}, {1012, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outSize);
        FakePtpUsbIo io([](const FakePtpUsbIo::Request&) { return FakePtpUsbIo::Reply(); });
        CPtpUsbProtocol protocol(io);
        protocol.openSession();
        CPtpTransaction request(0x100D, 0);
        request.m_outData = CByteArray(pattern(c.outSize).data(), c.outSize);
        EXPECT_EQ(protocol.transact(request).retCode, PTP_RC_OK);
        const auto requests = io.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].code, 0x100D);
        EXPECT_TRUE(requests[1].hasData);
        EXPECT_EQ(requests[1].outData, pattern(c.outSize));
        EXPECT_EQ(io.zeroLengthWrites(), c.zeroLengthPackets);
    }
}

TEST(PtpUsbProtocol, SessionAndTransactionIdsAreKeptByTheTransport)
{
    FakePtpUsbIo io([](const FakePtpUsbIo::Request&) { return FakePtpUsbIo::Reply(); });
    CPtpUsbProtocol protocol(io);
    protocol.openSession();
    CPtpTransaction a(0x1001, 0), b(0x1004, 0);
    protocol.transact(a);
    protocol.transact(b);
    protocol.closeSession();
    protocol.openSession();
    protocol.transact(a);
    const auto r = io.requests();
    ASSERT_EQ(r.size(), 6u);
    // OpenSession carries id 0 and the new session id; the session's transactions count from 1.
    EXPECT_EQ(r[0].code, CPtpUsbProtocol::kOpOpenSession);
    EXPECT_EQ(r[0].transactionId, 0u);
    EXPECT_EQ(r[0].params, std::vector<uint32_t>{1});
    EXPECT_EQ(r[1].transactionId, 1u);
    EXPECT_EQ(r[2].transactionId, 2u);
    EXPECT_EQ(r[3].code, CPtpUsbProtocol::kOpCloseSession);
    EXPECT_EQ(r[3].transactionId, 3u);
    EXPECT_EQ(r[4].params, std::vector<uint32_t>{2});
    EXPECT_EQ(r[5].transactionId, 1u);
    // The command container: length, type 1, code, id, parameters, little-endian.
    const auto writes = io.writes();
    const std::vector<uint8_t> open = {16, 0, 0, 0, 1, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(writes.front(), open);
}

TEST(PtpUsbProtocol, ContainersOfAnEarlierTransactionAreDropped)
{
    bool first = true;
    FakePtpUsbIo io([&](const FakePtpUsbIo::Request& request) {
        FakePtpUsbIo::Reply r;
        if (first && request.code == 0x1001) {
            first = false;
            // What a transaction that timed out left on the pipe.
            r.stale.push_back(FakePtpUsbIo::container(PTP_USB_CONTAINER_DATA, 0x1009, 77, pattern(3000)));
            r.stale.push_back(FakePtpUsbIo::container(PTP_USB_CONTAINER_RESPONSE, PTP_RC_OK, 77, {}));
        }
        r.hasData = true;
        r.data = pattern(20);
        r.retCode = 0x2002;
        return r;
    });
    CPtpUsbProtocol protocol(io);
    protocol.openSession();
    CPtpTransaction request(0x1001, 0);
    PtpUsbAnswer answer = protocol.transact(request);
    EXPECT_EQ(answer.retCode, 0x2002);
    EXPECT_TRUE(sameBytes(answer.inData, pattern(20)));
}

TEST(PtpUsbProtocol, FailuresOnThePipeEndWithAnIoError)
{
    struct Case
    {
        const char* name;
        FakePtpUsbIo::Reply reply;
        PtpUsbStatus status;
    };
    FakePtpUsbIo::Reply silent;
    silent.silent = true;
    FakePtpUsbIo::Reply lost;
    lost.lose = true;
    FakePtpUsbIo::Reply cut;
    cut.hasData = true;
    cut.data = pattern(5000);
    cut.cutDataAt = 1000;
    FakePtpUsbIo::Reply flood;
    for (int i = 0; i < 100; ++i) {
        flood.stale.push_back(FakePtpUsbIo::container(PTP_USB_CONTAINER_RESPONSE, PTP_RC_OK, 77, {}));
    }
    const Case cases[] = {
        {"no answer", silent, PtpUsbStatus::timeout},
        {"only containers of another transaction", flood, PtpUsbStatus::io},
        {"device gone", lost, PtpUsbStatus::noDevice},
        {"data phase cut short", cut, PtpUsbStatus::io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePtpUsbIo io([&](const FakePtpUsbIo::Request& request) {
            return request.code == CPtpUsbProtocol::kOpOpenSession ? FakePtpUsbIo::Reply() : c.reply;
        });
        CPtpUsbProtocol protocol(io);
        protocol.setTimeoutMs(50);
        protocol.openSession();
        CPtpTransaction request(0x1009, 1, 1);
        PtpUsbAnswer answer = protocol.transact(request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.retCode, PTP_RC_IO_ERROR);
        EXPECT_FALSE(answer.hasData);
    }
}

TEST(PtpUsbProtocol, TimeOutCancelsTheTransactionWithClassRequests)
{
    const uint8_t cancel = CPtpUsbProtocol::kRequestCancel;
    const uint8_t status = CPtpUsbProtocol::kRequestGetDeviceStatus;
    const uint8_t reset = CPtpUsbProtocol::kRequestDeviceReset;
    struct Case
    {
        const char* name;
        std::deque<uint16_t> statuses;
        std::vector<uint8_t> requests;
    };
    const Case cases[] = {
        {"ready at once", {PTP_RC_OK}, {cancel, status}},
        {"busy, then ready", {CPtpUsbProtocol::kRcDeviceBusy, CPtpUsbProtocol::kRcTransactionCancelled, PTP_RC_OK},
         {cancel, status, status, status}},
        {"an error status", {0x2002}, {cancel, status, reset, status}},
        {"status request stalls", {0, PTP_RC_OK}, {cancel, status, reset, status}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool silentOnce = true;
        FakePtpUsbIo io([&](const FakePtpUsbIo::Request& request) {
            FakePtpUsbIo::Reply r;
            if (request.code == 0x1009 && silentOnce) {
                silentOnce = false;
                r.silent = true;
            }
            return r;
        });
        io.setDeviceStatuses(c.statuses);
        CPtpUsbProtocol protocol(io);
        protocol.setTimeoutMs(50);
        protocol.openSession();
        ASSERT_TRUE(io.classRequests().empty());
        CPtpTransaction stuck(0x1009, 1, 1);
        EXPECT_EQ(protocol.transact(stuck).status, PtpUsbStatus::timeout);
        const uint32_t id = protocol.lastTransactionId();
        const std::vector<FakePtpUsbIo::ClassRequest> seen = io.classRequests();
        std::vector<uint8_t> codes;
        for (const auto& r : seen) {
            codes.push_back(r.request);
        }
        EXPECT_EQ(codes, c.requests);
        ASSERT_FALSE(seen.empty());
        // Cancellation code 0x4001 and the transaction id, little-endian.
        const std::vector<uint8_t> payload = {0x01, 0x40, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
                                              uint8_t(id >> 24)};
        EXPECT_EQ(seen.front().data, payload);
        // The session goes on with the next transaction.
        CPtpTransaction next(0x1009, 1, 1);
        EXPECT_EQ(protocol.transact(next).retCode, PTP_RC_OK);
    }
}

TEST(PtpUsbProtocol, CutDataOfACancelledTransactionIsDropped)
{
    bool first = true;
    FakePtpUsbIo io([&](const FakePtpUsbIo::Request& request) {
        FakePtpUsbIo::Reply r;
        if (first && request.code == 0x1001) {
            first = false;
            // A data phase the device stopped after 700 of 3000 bytes when it was cancelled.
            std::vector<uint8_t> cut = FakePtpUsbIo::container(PTP_USB_CONTAINER_DATA, 0x1009, 77, pattern(3000));
            cut.resize(12 + 700);
            r.stale.push_back(cut);
        }
        r.hasData = true;
        r.data = pattern(20);
        return r;
    });
    CPtpUsbProtocol protocol(io);
    protocol.openSession();
    CPtpTransaction request(0x1001, 0);
    PtpUsbAnswer answer = protocol.transact(request);
    EXPECT_EQ(answer.status, PtpUsbStatus::ok);
    EXPECT_EQ(answer.retCode, PTP_RC_OK);
    EXPECT_TRUE(sameBytes(answer.inData, pattern(20)));
}

TEST(PtpUsbProtocol, EventContainers)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool ok;
        uint16_t code;
        int numParams;
        uint32_t param0;
    };
    const Case cases[] = {
        {FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x4002, 1, {5, 0, 0, 0}), true, 0x4002, 1, 5},
        {FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x4008, 1, {}), true, 0x4008, 0, 0},
        {FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x4001, 1, std::vector<uint8_t>(20, 1)), true, 0x4001, 3,
         0x01010101},
        {FakePtpUsbIo::container(PTP_USB_CONTAINER_RESPONSE, 0x2001, 1, {}), false, 0, 0, 0},
        {std::vector<uint8_t>(8, 0), false, 0, 0, 0},
        {{40, 0, 0, 0, 4, 0, 2, 0x40, 1, 0, 0, 0, 5, 0, 0, 0}, false, 0, 0, 0},   // claims more than arrived
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        PtpUsbEvent e;
        const bool ok = CPtpUsbProtocol::parseEvent(cases[i].bytes.data(), cases[i].bytes.size(), e);
        EXPECT_EQ(ok, cases[i].ok);
        if (ok) {
            EXPECT_EQ(e.code, cases[i].code);
            EXPECT_EQ(e.numParams, cases[i].numParams);
            EXPECT_EQ(e.params[0], cases[i].param0);
        }
    }
}

TEST(PtpUsbProtocol, DeviceNamesCarryMakerAndModel)
{
    struct Case
    {
        uint16_t vendor;
        const char* manufacturer;
        const char* product;
        const char* name;
    };
    const Case cases[] = {
        {0x04A9, "Canon Inc.", "Canon EOS 60D", "Canon EOS 60D"},
        {0x04B0, "Nikon Corporation", "D750", "Nikon D750"},
        {0x04B0, "NIKON", "NIKON DSC D850", "NIKON DSC D850"},
        {0x04A9, "", "EOS R5", "Canon EOS R5"},
        {0x1D6B, "Viveris Technologies", "", "Viveris"},
        {0x1234, "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPtpUsbProtocol::deviceName(c.vendor, CString(c.manufacturer, -1), CString(c.product, -1)),
                  CString(c.name, -1));
    }
}

// ---------------------------------------------------------------------------
// The transport's queue over scripted pipes

class PtpUsbTransportFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        transport = std::make_shared<CPtpTransportUsb>();
        ASSERT_TRUE(transport->init());
        slotAdded = transport->signal_deviceAdded().connect(
            [this](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> d) { added.push_back(d); });
        slotRemoved = transport->signal_deviceRemoved().connect(
            [this](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> d) { removed.push_back(d); });
    }

    void TearDown() override { transport->deinit(); }

    FakePtpUsbIo* adopt(FakePtpUsbIo::Handler handler, const char* manufacturer = "Canon Inc.",
                        const char* product = "Canon EOS 5D Mark IV", uint16_t vendor = 0x04A9)
    {
        auto io = std::make_unique<FakePtpUsbIo>(std::move(handler));
        FakePtpUsbIo* raw = io.get();
        PtpUsbIdentity identity;
        identity.vendorId = vendor;
        identity.manufacturer = CString(manufacturer, -1);
        identity.product = CString(product, -1);
        transport->adoptDevice(std::move(io), identity, raw);
        EXPECT_TRUE(pumpUntil([&] { return !added.empty(); }));
        device = added.empty() ? nullptr : std::dynamic_pointer_cast<CPtpTransportUsbDevice>(added.back());
        return raw;
    }

    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            transport->waitForIo(20);
            transport->onUpdateCore(10);
        }
        return true;
    }

    std::shared_ptr<CPtpTransportUsb> transport;
    std::shared_ptr<CPtpTransportUsbDevice> device;
    std::vector<std::shared_ptr<CPtpTransportDevice>> added;
    std::vector<std::shared_ptr<CPtpTransportDevice>> removed;
    CSlot slotAdded;
    CSlot slotRemoved;
};

TEST_F(PtpUsbTransportFixture, ModelComesFromDeviceInfoWhenTheUsbStringsDoNotName)
{
    FakePtpUsbIo* io = adopt(
        [](const FakePtpUsbIo::Request& r) {
            FakePtpUsbIo::Reply reply;
            if (r.code == CPtpUsbProtocol::kOpGetDeviceInfo && r.transactionId == 0) {
                reply.retCode = CPtpUsbProtocol::kRcSessionNotOpen;
            } else if (r.code == CPtpUsbProtocol::kOpGetDeviceInfo) {
                reply.hasData = true;
                reply.data = deviceInfo("Nikon Corporation", "D750");
            }
            return reply;
        },
        "", "PTP device", 0x1234);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_name, CString("Nikon D750"));
    std::vector<uint16_t> codes;
    for (const auto& r : io->requests()) {
        codes.push_back(r.code);
    }
    // Outside a session first; the short session of its own closes again.
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x1001, 0x1002, 0x1001, 0x1003}));
}

TEST_F(PtpUsbTransportFixture, CommandsRunOneAtATimeAndCompleteOnTheTick)
{
    FakePtpUsbIo* io = adopt([](const FakePtpUsbIo::Request& r) {
        FakePtpUsbIo::Reply reply;
        reply.hasData = r.code == 0x1009;
        reply.data = pattern(700);
        return reply;
    });
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_name, CString("Canon EOS 5D Mark IV"));

    std::vector<int> sessionResults;
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    std::vector<std::thread::id> threads;
    CSlot s1 = transport->signal_sessionOpened(device).connect([&](int r) { sessionResults.push_back(r); });
    CSlot s2 = transport->signal_transactionComplete(device).connect([&](std::shared_ptr<CPtpTransaction> t) {
        completed.push_back(t);
        threads.push_back(std::this_thread::get_id());
    });

    // Queued behind the session open: the step that sendPtpRequest runs starts the open,
    // and both transactions wait until its answer has been delivered.
    ASSERT_TRUE(transport->openSession(device));
    auto a = std::make_shared<CPtpTransaction>(0x1009, 1, 1);
    auto b = std::make_shared<CPtpTransaction>(0x1001, 0);
    io->hold(true);
    EXPECT_EQ(transport->sendPtpRequest(device, a), 1);
    EXPECT_EQ(transport->sendPtpRequest(device, b), 1);
    EXPECT_FALSE(device->m_ready);
    EXPECT_EQ(device->m_commands.size(), 2u);
    ASSERT_TRUE(io->waitForRequests(1));
    transport->onUpdateCore(10);
    EXPECT_EQ(io->requests().size(), 1u);
    // One pass-through command in flight: b waits while a's answer is held back.
    io->holdCode(0x1009);
    io->hold(false);
    ASSERT_TRUE(pumpUntil([&] { return !sessionResults.empty(); }));
    EXPECT_EQ(sessionResults.front(), 0);
    ASSERT_TRUE(pumpUntil([&] { return device->m_inFlight != nullptr; }));
    ASSERT_TRUE(io->waitForRequests(2));
    for (int i = 0; i < 5; ++i) {
        transport->onUpdateCore(10);
    }
    EXPECT_EQ(device->m_inFlight, a);
    EXPECT_EQ(device->m_commands.size(), 1u);
    EXPECT_TRUE(completed.empty());
    io->holdCode(0);
    ASSERT_TRUE(pumpUntil([&] { return completed.size() == 2; }));
    EXPECT_EQ(completed[0], a);
    EXPECT_EQ(completed[1], b);
    EXPECT_TRUE(sameBytes(a->m_inData, pattern(700)));
    EXPECT_EQ(a->m_retCode, PTP_RC_OK);
    for (const auto& id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(PtpUsbTransportFixture, FailedSessionOpenReleasesTheQueueWithItsError)
{
    adopt([](const FakePtpUsbIo::Request& r) {
        FakePtpUsbIo::Reply reply;
        reply.retCode = r.code == CPtpUsbProtocol::kOpOpenSession ? 0x2002 : PTP_RC_OK;
        return reply;
    });
    ASSERT_TRUE(device);
    std::vector<int> sessionResults;
    bool done = false;
    CSlot s1 = transport->signal_sessionOpened(device).connect([&](int r) { sessionResults.push_back(r); });
    CSlot s2 = transport->signal_transactionComplete(device).connect([&](std::shared_ptr<CPtpTransaction>) { done = true; });
    transport->openSession(device);
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    transport->sendPtpRequest(device, t);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_EQ(sessionResults.size(), 1u);
    EXPECT_EQ(sessionResults.front(), 0x2002);
    EXPECT_TRUE(device->m_ready);
}

TEST_F(PtpUsbTransportFixture, DeviceLostFailsPendingAndQueuedTransactions)
{
    adopt([](const FakePtpUsbIo::Request& r) {
        FakePtpUsbIo::Reply reply;
        reply.lose = r.code == 0x1009;
        return reply;
    });
    ASSERT_TRUE(device);
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    CSlot s = transport->signal_transactionComplete(device).connect(
        [&](std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); });
    auto a = std::make_shared<CPtpTransaction>(0x1009, 1, 1);
    auto b = std::make_shared<CPtpTransaction>(0x1001, 0);
    transport->sendPtpRequest(device, a);
    transport->sendPtpRequest(device, b);
    ASSERT_TRUE(pumpUntil([&] { return !removed.empty(); }));
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0], a);
    EXPECT_EQ(a->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_EQ(b->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_TRUE(transport->devices().empty());
}

// A camera that stops answering and stays so: after a reset that does not bring it back,
// or after a few time-outs in a row although it says it is ready, it is given up as lost,
// so that what was asked of it fails now rather than one full time-out per command for good.
TEST_F(PtpUsbTransportFixture, ACameraThatStaysStuckIsGivenUpAsLost)
{
    const struct
    {
        const char* what;
        uint16_t status; // what Get Device Status keeps answering (0: stalls)
        size_t triedBeforeGivingUp;
    } cases[] = {
        {"the reset does not bring it back", 0, 1},
        {"ready by its status, yet silent", PTP_RC_OK, size_t(CPtpUsbProtocol::kMaxConsecutiveTimeouts)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        added.clear();
        removed.clear();
        transport->setTransferTimeoutMs(50);
        FakePtpUsbIo* io = adopt([](const FakePtpUsbIo::Request&) {
            FakePtpUsbIo::Reply reply;
            reply.silent = true;
            return reply;
        });
        ASSERT_TRUE(device);
        io->setLastingDeviceStatus(c.status);
        std::vector<std::shared_ptr<CPtpTransaction>> completed;
        CSlot s = transport->signal_transactionComplete(device).connect(
            [&](std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); });
        const size_t asked = 6;
        for (size_t i = 0; i < asked; ++i) {
            transport->sendPtpRequest(device, std::make_shared<CPtpTransaction>(0x1009, 1, uint32_t(i + 1)));
        }
        ASSERT_TRUE(pumpUntil([&] { return !removed.empty(); })) << "the stuck camera was kept";
        EXPECT_EQ(removed.front(), added.front());
        EXPECT_EQ(io->requests().size(), c.triedBeforeGivingUp);
        ASSERT_EQ(completed.size(), asked) << "every command ends";
        for (const auto& t : completed) {
            EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
        }
        EXPECT_TRUE(transport->devices().empty());
    }
}

// A USB camera that drops the session the device holds open: the request it refused is
// sent again in a session opened anew, whose transaction ids count from 1 again; a camera
// that refuses the new session is let go, as a camera that left the bus is: it leaves the
// device list, so that it shows as not connected.
TEST_F(PtpUsbTransportFixture, DroppedSessionIsOpenedAgainOrTheCameraLetGo)
{
    struct Camera
    {
        std::atomic<bool> session{false};
        std::atomic<bool> refuseOpen{false};
    };
    auto camera = std::make_shared<Camera>();
    FakePtpUsbIo* io = adopt([camera](const FakePtpUsbIo::Request& r) {
        FakePtpUsbIo::Reply reply;
        if (r.code == CPtpUsbProtocol::kOpOpenSession) {
            reply.retCode = camera->refuseOpen ? 0x2002 : PTP_RC_OK;
            camera->session = !camera->refuseOpen;
        } else if (r.code != CPtpUsbProtocol::kOpGetDeviceInfo && !camera->session) {
            reply.retCode = CPtpUsbProtocol::kRcSessionNotOpen;
        } else if (r.code == 0x1015) {
            reply.hasData = true;
            reply.data = {7, 0};
        }
        return reply;
    });
    ASSERT_TRUE(device);
    std::shared_ptr<CPtp> ptp = CPtp::createPtp(pdtGeneric, device);
    ASSERT_TRUE(ptp);
    const auto pump = [&](const std::function<bool()>& done) {
        return pumpUntil([&] {
            ptp->onUpdate(10);
            return done();
        });
    };
    ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
    ASSERT_EQ(ptp->openSession(nullptr), ZQ_OK);
    ASSERT_TRUE(pump([&] { return ptp->isSessionOpened() && ptp->numQueues() == 0; }));

    std::vector<int> results;
    std::vector<CByteArray> values;
    std::vector<uint16_t> answers;
    const auto readValue = [&] {
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command =
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
        command->setTransactionParam(0x1015, 1, 0x5005);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>(
                [&](std::shared_ptr<CPtpTransaction> t) {
                    values.push_back(t->m_inData);
                    answers.push_back(t->m_retCode);
                })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) { results.push_back(r); })));
        ptp->addQueue(runner);
    };

    camera->session = false;
    size_t before = io->requests().size();
    readValue();
    ASSERT_TRUE(pump([&] { return results.size() == 1; }));
    EXPECT_EQ(results.front(), 0);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(sameBytes(values.front(), {7, 0}));
    std::vector<FakePtpUsbIo::Request> sent = io->requests();
    ASSERT_EQ(sent.size(), before + 3);
    EXPECT_EQ(sent[before].code, 0x1015);
    EXPECT_EQ(sent[before + 1].code, CPtpUsbProtocol::kOpOpenSession);
    EXPECT_EQ(sent[before + 2].code, 0x1015);
    EXPECT_EQ(sent[before + 2].transactionId, 1u) << "the new session's first transaction";
    EXPECT_TRUE(removed.empty());

    camera->session = false;
    camera->refuseOpen = true;
    before = io->requests().size();
    readValue();
    ASSERT_TRUE(pump([&] { return !removed.empty(); })) << "the camera was kept";
    EXPECT_EQ(answers, (std::vector<uint16_t>{PTP_RC_OK, PTP_RC_SESSION_NOT_OPEN}));
    EXPECT_TRUE(ptp->sessionLost());
    EXPECT_TRUE(transport->devices().empty());
    sent = io->requests();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before + 1].code, CPtpUsbProtocol::kOpOpenSession);
    ptp->deinit();
}

TEST_F(PtpUsbTransportFixture, InterruptEventsReachTheTick)
{
    FakePtpUsbIo* io = adopt([](const FakePtpUsbIo::Request&) { return FakePtpUsbIo::Reply(); });
    ASSERT_TRUE(device);
    std::vector<PtpUsbEvent> events;
    CSlot s = device->signal_event().connect([&](PtpUsbEvent e) { events.push_back(e); });
    io->pushEvent(FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x4002, 1, {9, 0, 0, 0}));
    io->pushEvent({1, 2, 3});   // not a container: dropped
    io->pushEvent(FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x400D, 1, {}));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].code, 0x4002);
    EXPECT_EQ(events[0].params[0], 9u);
    EXPECT_EQ(events[1].code, 0x400D);
}

TEST_F(PtpUsbTransportFixture, OpenAndCloseAnswerOnTheNextTick)
{
    adopt([](const FakePtpUsbIo::Request&) { return FakePtpUsbIo::Reply(); });
    ASSERT_TRUE(device);
    std::vector<int> opened;
    CSlot s = transport->signal_deviceOpened(device).connect([&](int r) { opened.push_back(r); });
    EXPECT_TRUE(transport->open(device));
    EXPECT_TRUE(opened.empty());
    transport->onUpdateCore(10);
    EXPECT_EQ(opened, std::vector<int>{0});
}

TEST_F(PtpUsbTransportFixture, DeviceOfAnotherTransportIsRefused)
{
    auto other = std::make_shared<CPtpTransportDevice>(nullptr, CString("other"));
    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    EXPECT_EQ(transport->sendPtpRequest(other, t), 0);
    EXPECT_FALSE(transport->openSession(other));
    EXPECT_FALSE(transport->closeSession(other));
}

TEST_F(PtpUsbTransportFixture, RaceEventsAndChainedTransactionsAcrossThreads)
{
    FakePtpUsbIo* io = adopt([](const FakePtpUsbIo::Request& r) {
        FakePtpUsbIo::Reply reply;
        reply.hasData = true;
        reply.data = std::vector<uint8_t>(r.params.empty() ? 1 : size_t(r.params[0] % 1500 + 1), uint8_t(r.params[0]));
        return reply;
    });
    ASSERT_TRUE(device);
    constexpr uint32_t kTransactions = 100;
    constexpr int kEvents = 200;
    std::vector<std::shared_ptr<CPtpTransaction>> sent;
    size_t completed = 0;
    bool ordered = true;
    int events = 0;
    CSlot se = device->signal_event().connect([&](PtpUsbEvent) { ++events; });
    // Each completion sends the next transaction from inside its own handler.
    CSlot sc = transport->signal_transactionComplete(device).connect([&](std::shared_ptr<CPtpTransaction> t) {
        ordered = ordered && completed < sent.size() && sent[completed] == t &&
                  t->m_inData.getSize() == t->m_params[0] % 1500 + 1;
        ++completed;
        if (sent.size() < kTransactions) {
            sent.push_back(std::make_shared<CPtpTransaction>(0x1009, 1, uint32_t(sent.size())));
            transport->sendPtpRequest(device, sent.back());
        }
    });
    std::thread camera([&] {
        for (int i = 0; i < kEvents; ++i) {
            io->pushEvent(FakePtpUsbIo::container(PTP_USB_CONTAINER_EVENT, 0x4002, 1, {uint8_t(i), 0, 0, 0}));
        }
    });
    sent.push_back(std::make_shared<CPtpTransaction>(0x1009, 1, 0));
    transport->sendPtpRequest(device, sent.back());
    const bool done = pumpUntil([&] { return completed == kTransactions && events == kEvents; });
    camera.join();
    ASSERT_TRUE(done) << completed << " transactions, " << events << " events";
    EXPECT_TRUE(ordered);
}

// ---------------------------------------------------------------------------
// The bus scan thread

// With nothing to do the scan thread sleeps in libusb's event handling for as long as
// nothing happens; a rescan asked for from another thread and a stop both end that wait.
// The limits are generous and only catch a thread that went on sleeping.
TEST(PtpUsbScan, RescanAndStopEndTheIdleWait)
{
    constexpr unsigned kHangLimitMs = 60000;
    CPtpTransportUsb owner;
    CPtpTransportUsbPrivate scan(&owner);
    if (!scan.initLibusb()) {
        GTEST_SKIP() << "libusb cannot be initialised here";
    }
    ASSERT_TRUE(scan.startScanning());
    ASSERT_TRUE(scan.waitForScanPasses(1, kHangLimitMs)) << "the first scan never ran";
    // Each request comes once the previous pass is over, so the thread is waiting (or about
    // to wait) when it arrives.
    for (unsigned pass = 2; pass <= 4; ++pass) {
        scan.requestRescan();
        if (!scan.waitForScanPasses(pass, kHangLimitMs)) {
            ADD_FAILURE() << "rescan " << pass << " was not served";
            break;
        }
    }
    const auto stopping = std::chrono::steady_clock::now();
    scan.stopScanning();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(kHangLimitMs));
    scan.forgetSeen();
    scan.deinitLibusb();
}

// A stop or a rescan sets its flag, then interrupts whichever thread handles libusb's events.
// When a camera worker's transfer was handling them, the interrupt is spent there; the scan
// thread's wait that follows must still end at once, since the request is already made.
// (It used to wait its whole length, an hour, so a quit hung and a camera went unseen.)
TEST(PtpUsbScan, ARequestWhoseInterruptAnotherThreadSpentEndsTheNextWait)
{
    constexpr unsigned kHangLimitMs = 60000;
    const std::pair<const char*, std::function<void(CPtpTransportUsbPrivate&)>> requests[] = {
        {"rescan", [](CPtpTransportUsbPrivate& scan) { scan.requestRescan(); }},
        {"stop", [](CPtpTransportUsbPrivate& scan) { scan.requestStop(); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        CPtpTransportUsb owner;
        CPtpTransportUsbPrivate scan(&owner);
        if (!scan.initLibusb()) {
            GTEST_SKIP() << "libusb cannot be initialised here";
        }
        // A bus with hotplug: the scan thread's idle wait is its longest.
        scan.m_hotplug = true;
        request(scan);
        // A worker's synchronous transfer handles the events now, and the interrupt with them.
        std::thread([&scan] {
            timeval none{0, 0};
            libusb_handle_events_timeout_completed(scan.m_context, &none, nullptr);
        }).join();
        std::promise<void> waited;
        std::future<void> ended = waited.get_future();
        std::thread waiter([&] {
            scan.waitForEvents();
            waited.set_value();
        });
        const bool endedAtOnce = ended.wait_for(std::chrono::milliseconds(kHangLimitMs)) == std::future_status::ready;
        if (!endedAtOnce) {
            libusb_interrupt_event_handler(scan.m_context);
        }
        waiter.join();
        EXPECT_TRUE(endedAtOnce) << "the scan thread waited on with the request unseen";
        scan.m_hotplug = false;
        scan.deinitLibusb();
    }
}
