#pragma once
// The PTP/IP transport against our own PTP/IP camera on 127.0.0.1, for tests that speak
// to the camera one raw transaction at a time: the connection, a generic PTP device bound
// to it, its session, and each transaction waited for.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/csettings.h"
#include "cptp.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"
#include "support/ptpipresponder.h"
#include "support/tickuntil.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

namespace qrtest {

// Bytes of a fixed pseudo-random pattern, different for each seed.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

class PtpIpTransportFixture : public ::testing::Test
{
protected:
    // What a suite makes of the camera before it starts (a personality, settings).
    virtual void prepareCamera() {}

    void SetUp() override
    {
        prepareCamera();
        ASSERT_TRUE(camera.start());
        transport = std::make_shared<CPtpIpTransport>();
        ASSERT_TRUE(transport->init());
        transport->wft()->setSettings(&settings);
        wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
        wftDevice->setPort(camera.port());
        wftDevice->setHandshakeTimeout(5000);
    }

    void TearDown() override
    {
        if (ptp) {
            ptp->deinit();
        }
        wftDevice->stop();
        transport->onUpdateCore(1);
        transport->deinit();
        camera.stop();
    }

    void tick()
    {
        transport->onUpdateCore(10);
        if (ptp) {
            ptp->onUpdate(10);
        }
    }

    // Ticks until `done` holds; the limit only catches a camera or client that stands still.
    bool tickUntil(const std::function<bool()>& done, int seconds = 30)
    {
        return qrtest::tickWhilePeersProgress([this] { tick(); }, done, seconds);
    }

    // Starts the connection and binds a PTP device (generic unless told) to its transport
    // device.
    void connect(PtpDeviceType type = pdtGeneric)
    {
        ASSERT_EQ(wftDevice->start(), 0);
        ASSERT_TRUE(tickUntil([&] { return !transport->devices().empty(); }));
        device = transport->devices().front();
        ptp = CPtp::createPtp(type, device);
        ASSERT_NE(ptp, nullptr);
        completions = device->m_signalTransactionComplete.connect(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([this](std::shared_ptr<CPtpTransaction> t) {
                completed.push_back(t);
            }));
    }

    void openSession()
    {
        int opened = 1;
        CSlot s = ptp->signal_sessionOpened().connect(std::function<void(int)>([&](int r) { opened = r; }));
        ptp->open(nullptr);
        ptp->openSession(nullptr);
        ASSERT_TRUE(tickUntil([&] { return opened != 1 && ptp->numQueues() == 0; }));
        ASSERT_EQ(opened, 0);
        ASSERT_TRUE(camera.sessionOpen());
    }

    // Sends one raw transaction and waits for the transport's completion of it.
    std::shared_ptr<CPtpTransaction> transact(uint16_t code, std::vector<uint32_t> params = {})
    {
        auto t = std::make_shared<CPtpTransaction>(code, int(params.size()), params.size() > 0 ? params[0] : 0,
                                                   params.size() > 1 ? params[1] : 0, params.size() > 2 ? params[2] : 0);
        const size_t before = completed.size();
        EXPECT_EQ(transport->sendPtpRequest(device, t), 1);
        EXPECT_TRUE(tickUntil([&] { return completed.size() > before; }));
        return t;
    }

    // A transaction without parameters that sends `data` to the camera.
    std::shared_ptr<CPtpTransaction> transactOut(uint16_t code, const std::vector<uint8_t>& data)
    {
        auto t = std::make_shared<CPtpTransaction>(code, 0);
        t->m_outData = CByteArray(data.data(), int(data.size()));
        const size_t before = completed.size();
        EXPECT_EQ(transport->sendPtpRequest(device, t), 1);
        EXPECT_TRUE(tickUntil([&] { return completed.size() > before; }));
        return t;
    }

    // The handles of every storage's objects.
    std::vector<uint32_t> handlesOnTheCard()
    {
        const std::shared_ptr<CPtpTransaction> t = transact(0x1007, {0xFFFFFFFF, 0, 0});
        EXPECT_EQ(t->m_retCode, PTP_RC_OK);
        std::vector<uint32_t> handles;
        CPtpDataReader r(t->m_inData.getData(), t->m_inData.getSize());
        EXPECT_TRUE(r.array(handles));
        return handles;
    }

    static constexpr uint16_t kInvalidHandle = 0x2009;

    // A request the camera refuses, and the code it refuses it with.
    struct Refusal
    {
        const char* what;
        uint16_t code;
        std::vector<uint32_t> params;
        uint16_t answer;
    };
    void expectRefused(const std::vector<Refusal>& cases)
    {
        for (const Refusal& c : cases)
            EXPECT_EQ(transact(c.code, c.params)->m_retCode, c.answer) << c.what;
    }

    static std::vector<uint8_t> bytesOf(const CByteArray& data)
    {
        const auto* begin = static_cast<const uint8_t*>(data.getData());
        return std::vector<uint8_t>(begin, begin + data.getSize());
    }

    PtpIpResponder camera;
    CSettings settings { true };
    std::shared_ptr<CPtpIpTransport> transport;
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<CPtp> ptp;
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    CSlot completions;
};

// The same with the connection made and the session open before each test.
class PtpIpSessionFixture : public PtpIpTransportFixture
{
protected:
    void SetUp() override
    {
        PtpIpTransportFixture::SetUp();
        if (HasFatalFailure())
            return;
        connect();
        if (HasFatalFailure())
            return;
        openSession();
    }
};

} // namespace qrtest
