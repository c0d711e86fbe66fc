// The transport base class: its device list and the failures it reports for operations
// a concrete transport does not provide.

#include "cptptransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cptptransaction.h"
#include "support/ptplogcapture.h"

namespace {
// The base class with only init() provided, so every device operation is the base's.
class BareTransport : public CPtpTransport
{
public:
    bool init() override { return true; }
};

using DevicePtr = std::shared_ptr<CPtpTransportDevice>;

TEST(PtpTransport, CreateTransportOfUnknownTypeIsEmpty)
{
    EXPECT_EQ(CPtpTransport::createTransport(CPtpTransport::TransportType(2)), nullptr);
}

TEST(PtpTransport, DeviceListSignalsAndLookup)
{
    PtpLogCapture log;
    auto transport = std::make_shared<BareTransport>();
    std::vector<std::pair<std::string, DevicePtr>> events;
    CSlot added = transport->signal_deviceAdded().connect(
        std::function<void(std::shared_ptr<CPtpTransport>, DevicePtr)>([&](std::shared_ptr<CPtpTransport> t, DevicePtr d) {
            EXPECT_EQ(t, transport);
            events.emplace_back("added", d);
        }));
    CSlot removed = transport->signal_deviceRemoved().connect(
        std::function<void(std::shared_ptr<CPtpTransport>, DevicePtr)>([&](std::shared_ptr<CPtpTransport> t, DevicePtr d) {
            EXPECT_EQ(t, transport);
            events.emplace_back("removed", d);
        }));
    int handle = 0;
    auto a = std::make_shared<CPtpTransportDevice>(&handle, CString("A"));
    auto b = std::make_shared<CPtpTransportDevice>(&handle, CString("B"));
    auto c = std::make_shared<CPtpTransportDevice>(nullptr, CString("C"));
    transport->addDevice(a);
    transport->addDevice(b);
    transport->addDevice(c);
    transport->addDevice(nullptr);
    EXPECT_TRUE(log.contains({"Assertion failed", "device.get()", "src/cptptransport"}));
    EXPECT_TRUE(log.contains({"CPtpTransport::addDevice"}));
    EXPECT_EQ(a->transport(), transport);
    EXPECT_EQ(transport->findDevice(&handle), a); // the first added wins
    EXPECT_EQ(transport->findDevice(nullptr), c);
    int other = 0;
    EXPECT_EQ(transport->findDevice(&other), nullptr);

    // A device of another transport is not removed and nothing is announced.
    auto stranger = std::make_shared<CPtpTransportDevice>();
    transport->removeDevice(stranger);
    transport->removeDevice(nullptr);
    EXPECT_EQ(events.size(), 3u);

    EXPECT_TRUE(transport->deinit());
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3], std::make_pair(std::string("removed"), c));
    EXPECT_EQ(events[4], std::make_pair(std::string("removed"), b));
    EXPECT_EQ(events[5], std::make_pair(std::string("removed"), a));
    EXPECT_TRUE(transport->devices().empty());
}

TEST(PtpTransport, BaseOperationsReportFailureAtOnce)
{
    auto transport = std::make_shared<BareTransport>();
    auto device = std::make_shared<CPtpTransportDevice>();
    transport->addDevice(device);
    std::vector<std::string> reports;
    CSlotHolder slots;
    slots += device->m_signalOpened.connect(std::function<void(int)>([&](int r) { reports.push_back("opened " + std::to_string(r)); }));
    slots += device->m_signalClosed.connect(std::function<void(int)>([&](int r) { reports.push_back("closed " + std::to_string(r)); }));
    slots += device->m_signalSessionOpened.connect(std::function<void(int)>([&](int r) { reports.push_back("session " + std::to_string(r)); }));
    slots += device->m_signalSessionClosed.connect(std::function<void(int)>([&](int r) { reports.push_back("ended " + std::to_string(r)); }));
    std::shared_ptr<CPtpTransaction> completed;
    slots += device->m_signalTransactionComplete.connect(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) { completed = t; }));

    EXPECT_FALSE(transport->open(device));
    EXPECT_FALSE(transport->close(device));
    EXPECT_FALSE(transport->openSession(device));
    EXPECT_FALSE(transport->closeSession(device));
    EXPECT_EQ(reports, (std::vector<std::string>{"opened -1", "closed -1", "session -1", "ended -1"}));

    auto t = std::make_shared<CPtpTransaction>(0x1001, 0);
    EXPECT_EQ(transport->sendPtpRequest(device, t), 0);
    EXPECT_EQ(completed, t); // completed before the call returned
    EXPECT_EQ(t->m_retCode, PTP_RC_IO_ERROR);
    EXPECT_EQ(CPtpTransaction::resultFromResponse(t->m_retCode), -1);

    EXPECT_FALSE(transport->start());
    EXPECT_FALSE(transport->stop());
    EXPECT_FALSE(transport->isPtpIpTransport());
    EXPECT_FALSE(CPtpTransport().init());
    transport->removeAllDevices();
}

TEST(PtpTransport, EmptyDeviceGivesHarmlessDummySignals)
{
    auto transport = std::make_shared<BareTransport>();
    const DevicePtr none;
    int calls = 0;
    CSlot s = CPtpTransport::signal_deviceOpened(none).connect(std::function<void(int)>([&](int) { ++calls; }));
    EXPECT_FALSE(transport->open(none));
    EXPECT_EQ(&CPtpTransport::signal_deviceOpened(none), &CPtpTransport::signal_deviceOpened(none));
    CPtpTransport::signal_transactionComplete(none).invoke(nullptr);
    CPtpTransport::signal_beginDownloading(none).invoke();
    CPtpTransport::signal_downloadPercent(none).invoke(50.0f);
    EXPECT_EQ(transport->sendPtpRequest(none, nullptr), 0);
    EXPECT_EQ(calls, 1);
}

TEST(PtpTransport, DestroyedWithDevicesListedReportsIt)
{
    PtpLogCapture log;
    {
        auto transport = std::make_shared<BareTransport>();
        transport->addDevice(std::make_shared<CPtpTransportDevice>());
    }
    EXPECT_TRUE(log.contains({"Assertion failed", "m_devices.empty()"}));
}
} // namespace
