#include "cptptransport.h"

#include <algorithm>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptptransaction.h"
#include "transports/cptpiptransport.h"
#include "transports/cptptransportusb.h"

namespace {
const char* const kTransportFile = "src/cptptransport";
}

CPtpTransport::~CPtpTransport()
{
    if (!m_devices.empty()) {
        triggerAssertion("m_devices.empty()", QR_ASSERT_FUNCTION, kTransportFile, __LINE__);
    }
}

std::shared_ptr<CPtpTransport> CPtpTransport::createTransport(TransportType type)
{
    std::shared_ptr<CPtpTransport> transport;
    switch (type) {
    case ttUsb:
        transport = std::make_shared<CPtpTransportUsb>();
        break;
    case ttPtpIp:
        transport = std::make_shared<CPtpIpTransport>();
        break;
    default:
        break;
    }
    if (!transport || !transport->init()) {
        return std::shared_ptr<CPtpTransport>();
    }
    return transport;
}

bool CPtpTransport::isPtpIpTransport() const
{
    return false;
}

bool CPtpTransport::init()
{
    return false;
}

bool CPtpTransport::deinit()
{
    removeAllDevices();
    return true;
}

bool CPtpTransport::start()
{
    return false;
}

bool CPtpTransport::stop()
{
    return false;
}

bool CPtpTransport::open(const DevicePtr& device)
{
    signal_deviceOpened(device).invoke(-1);
    return false;
}

bool CPtpTransport::close(const DevicePtr& device)
{
    signal_deviceClosed(device).invoke(-1);
    return false;
}

bool CPtpTransport::closeConnection(const DevicePtr&)
{
    return false;
}

bool CPtpTransport::openSession(const DevicePtr& device)
{
    signal_sessionOpened(device).invoke(-1);
    return false;
}

bool CPtpTransport::closeSession(const DevicePtr& device)
{
    signal_sessionClosed(device).invoke(-1);
    return false;
}

int CPtpTransport::sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction)
{
    if (transaction) {
        transaction->m_retCode = PTP_RC_IO_ERROR;
    }
    signal_transactionComplete(device).invoke(transaction);
    return 0;
}

void CPtpTransport::onUpdate(float)
{
}

void CPtpTransport::onUpdateCore(float)
{
}

void CPtpTransport::addDevice(const DevicePtr& device)
{
    if (!device.get()) {
        triggerAssertion("device.get()", QR_ASSERT_FUNCTION,
                         kTransportFile, __LINE__);
        return;
    }
    device->m_transport = weak_from_this();
    m_devices.push_back(device);
    Logger() << QR_LOG_FUNCTION << __LINE__;
    m_signalDeviceAdded.invoke(shared_from_this_nothrow(), device);
}

void CPtpTransport::removeDevice(const DevicePtr& device)
{
    if (!device) {
        return;
    }
    auto it = std::find(m_devices.begin(), m_devices.end(), device);
    if (it == m_devices.end()) {
        return;
    }
    DevicePtr keep = *it;
    m_devices.erase(it);
    m_signalDeviceRemoved.invoke(shared_from_this_nothrow(), keep);
}

CPtpTransport::DevicePtr CPtpTransport::findDevice(void* handle)
{
    for (const DevicePtr& device : m_devices) {
        if (device && device->m_nativeHandle == handle) {
            return device;
        }
    }
    return DevicePtr();
}

void CPtpTransport::removeAllDevices()
{
    while (!m_devices.empty()) {
        DevicePtr last = m_devices.back();
        const size_t before = m_devices.size();
        removeDevice(last);
        if (m_devices.size() == before) {
            // An override that refuses to remove must not make this loop spin forever.
            m_devices.pop_back();
        }
    }
}

CSignal<int>& CPtpTransport::signal_deviceOpened(const DevicePtr& device)
{
    static CSignal<int> dummy;
    return device ? device->m_signalOpened : dummy;
}

CSignal<int>& CPtpTransport::signal_deviceClosed(const DevicePtr& device)
{
    static CSignal<int> dummy;
    return device ? device->m_signalClosed : dummy;
}

CSignal<int>& CPtpTransport::signal_sessionOpened(const DevicePtr& device)
{
    static CSignal<int> dummy;
    return device ? device->m_signalSessionOpened : dummy;
}

CSignal<int>& CPtpTransport::signal_sessionClosed(const DevicePtr& device)
{
    static CSignal<int> dummy;
    return device ? device->m_signalSessionClosed : dummy;
}

CSignal<CPtpTransport::TransactionPtr>& CPtpTransport::signal_transactionComplete(const DevicePtr& device)
{
    static CSignal<TransactionPtr> dummy;
    return device ? device->m_signalTransactionComplete : dummy;
}

CSignal<>& CPtpTransport::signal_beginDownloading(const DevicePtr& device)
{
    static CSignal<> dummy;
    return device ? device->m_signalBeginDownloading : dummy;
}

CSignal<>& CPtpTransport::signal_endDownloading(const DevicePtr& device)
{
    static CSignal<> dummy;
    return device ? device->m_signalEndDownloading : dummy;
}

CSignal<float>& CPtpTransport::signal_downloadPercent(const DevicePtr& device)
{
    static CSignal<float> dummy;
    return device ? device->m_signalDownloadPercent : dummy;
}
