#include "transports/cptpiptransport.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptptransaction.h"
#include "mdns/cservicemdns.h"
#include "ssdp/cservicessdp.h"
#include "wft/cwft.h"
#include "wft/cwfttransaction.h"

namespace {
const char* const kFile = "src/transports/cptpiptransport";
constexpr uint16_t kOpenSession = 0x1002;
constexpr uint16_t kCloseSession = 0x1003;
constexpr uint16_t kSessionAlreadyOpen = 0x201E;
} // namespace

CPtpIpTransportDevice::CPtpIpTransportDevice(const std::shared_ptr<CWftDevice>& wftDevice)
    : CPtpTransportDevice(wftDevice.get(), CString())
    , m_wftDevice(wftDevice)
{
}

CPtpIpTransportDevice::~CPtpIpTransportDevice()
{
    m_nativeHandle = nullptr;
    m_slotTransactionComplete.disconnect();
    m_slotBeginDownloading.disconnect();
    m_slotEndDownloading.disconnect();
    m_slotDownloadPercent.disconnect();
    m_slotEvent.disconnect();
    m_wftDevice.reset();
}

CPtpIpTransport::CPtpIpTransport()
    : m_wft(std::make_shared<CWft>())
{
}

CPtpIpTransport::~CPtpIpTransport()
{
    m_slotStarted.disconnect();
    m_slotStopped.disconnect();
    specialStop();
}

bool CPtpIpTransport::isPtpIpTransport() const
{
    return true;
}

bool CPtpIpTransport::init()
{
    m_slotStarted = m_wft->signal_deviceStarted().connect(this, &CPtpIpTransport::deviceStarted);
    m_slotStopped = m_wft->signal_deviceStopped().connect(this, &CPtpIpTransport::deviceStopped);
    return true;
}

bool CPtpIpTransport::deinit()
{
    m_slotStarted.disconnect();
    m_slotStopped.disconnect();
    m_wft->setServiceSSDP(nullptr);
    m_wft->setServiceMDNS(nullptr);
    {
        std::lock_guard<CMutex> lock(m_devicesMutex);
        m_deviceChanges.clear();
        m_refused.clear();
    }
    return CPtpTransport::deinit();
}

bool CPtpIpTransport::start()
{
    return true;
}

bool CPtpIpTransport::stop()
{
    specialStop();
    return true;
}

bool CPtpIpTransport::specialStart()
{
    if (m_ssdp || m_mdns) {
        return true;
    }
    m_mdns = std::make_shared<CServiceMdns>();
    m_mdns->start();
    if (m_mdns->started()) {
        m_wft->setServiceMDNS(m_mdns);
    }
    if (m_wft->serviceMdns()) {
        return true;
    }
    m_ssdp = std::make_shared<CServiceSSDP>();
    if (m_ssdp->start() == 0 && m_ssdp->isStarted()) {
        m_wft->setServiceSSDP(m_ssdp);
    } else {
        Logger() << QR_LOG_FUNCTION << ": the SSDP listener did not start";
    }
    return true;
}

bool CPtpIpTransport::specialStop()
{
    m_wft->setServiceSSDP(nullptr);
    m_wft->setServiceMDNS(nullptr);
    if (m_mdns) {
        m_mdns->stop();
        m_mdns.reset();
    }
    if (m_ssdp) {
        m_ssdp->stop();
        m_ssdp.reset();
    }
    return true;
}

bool CPtpIpTransport::open(const DevicePtr& device)
{
    signal_deviceOpened(device).invoke(0);
    return true;
}

bool CPtpIpTransport::close(const DevicePtr& device)
{
    signal_deviceClosed(device).invoke(0);
    return true;
}

bool CPtpIpTransport::closeConnection(const DevicePtr& device)
{
    const std::shared_ptr<CWftDevice> wftDevice = wftDeviceFromTransportDevice(device);
    if (!wftDevice) {
        return false;
    }
    Logger() << QR_LOG_FUNCTION
             << wftDevice->address();
    wftDevice->stop();
    return true;
}

std::shared_ptr<CPtpIpTransportDevice> CPtpIpTransport::ipDevice(const DevicePtr& device) const
{
    return std::dynamic_pointer_cast<CPtpIpTransportDevice>(device);
}

std::shared_ptr<CWftDevice> CPtpIpTransport::wftDeviceFromTransportDevice(const DevicePtr& device) const
{
    const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(device);
    return ip ? ip->m_wftDevice : std::shared_ptr<CWftDevice>();
}

bool CPtpIpTransport::openSession(const DevicePtr& device)
{
    const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(device);
    if (!ip) {
        return false;
    }
    Logger() << QR_LOG_FUNCTION << ": trying to open session";
    if (ip->m_sessionOpen) {
        Logger() << QR_LOG_FUNCTION << ": error opening session  - already opened";
        signal_sessionOpened(device).invoke(0);
        return true;
    }
    ++ip->m_sessionId;
    auto transaction = std::make_shared<CPtpTransaction>(kOpenSession, 1, ip->m_sessionId);
    if (ptpTransaction(device, transaction) != 0) {
        failLater(device, transaction);
    }
    return true;
}

bool CPtpIpTransport::closeSession(const DevicePtr& device)
{
    const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(device);
    if (!ip) {
        return false;
    }
    Logger() << QR_LOG_FUNCTION;
    if (!ip->m_sessionOpen) {
        Logger() << QR_LOG_FUNCTION << ": error closing session  - already closed";
        signal_sessionClosed(device).invoke(0);
        return true;
    }
    auto transaction = std::make_shared<CPtpTransaction>(kCloseSession, 0);
    if (ptpTransaction(device, transaction) != 0) {
        failLater(device, transaction);
    }
    return true;
}

int CPtpIpTransport::sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction)
{
    if (!ipDevice(device) || !transaction) {
        return 0;
    }
    if (ptpTransaction(device, transaction) != 0) {
        // The outcome still arrives on the completion signal, from the next tick.
        failLater(device, transaction);
    }
    return 1;
}

int CPtpIpTransport::ptpTransaction(const DevicePtr& device, const TransactionPtr& transaction)
{
    const std::shared_ptr<CWftDevice> wftDevice = wftDeviceFromTransportDevice(device);
    if (!wftDevice || !transaction) {
        return -1;
    }
    return wftDevice->ptpTransaction()->sendTransaction(transaction, false, m_transactionTimeoutMs) ? 0 : -1;
}

void CPtpIpTransport::failLater(const DevicePtr& device, const TransactionPtr& transaction)
{
    Logger() << QR_LOG_FUNCTION
             << ": the connection did not take the transaction";
    transaction->m_retCode = PTP_RC_IO_ERROR;
    std::lock_guard<CMutex> lock(m_devicesMutex);
    m_refused.emplace_back(device, transaction);
}

void CPtpIpTransport::onUpdateCore(float ms)
{
    m_wft->onUpdateCore(ms);
    std::vector<std::pair<DevicePtr, TransactionPtr>> refused;
    {
        std::lock_guard<CMutex> lock(m_devicesMutex);
        refused.swap(m_refused);
    }
    for (const auto& entry : refused) {
        const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(entry.first);
        if (ip && ip->m_wftDevice) {
            transactionComplete(ip->m_wftDevice, entry.second);
        }
    }
    applyDeviceChanges();
}

void CPtpIpTransport::applyDeviceChanges()
{
    {
        // Nearly every tick has no change, and even an empty queue allocates when it is made.
        std::lock_guard<CMutex> lock(m_devicesMutex);
        if (m_deviceChanges.empty()) {
            return;
        }
    }
    std::deque<std::pair<bool, std::shared_ptr<CWftDevice>>> changes;
    {
        std::lock_guard<CMutex> lock(m_devicesMutex);
        changes.swap(m_deviceChanges);
    }
    for (const auto& change : changes) {
        const std::shared_ptr<CWftDevice>& wftDevice = change.second;
        DevicePtr existing = findDevice(wftDevice.get());
        if (change.first) {
            if (existing) {
                continue;
            }
            auto device = std::make_shared<CPtpIpTransportDevice>(wftDevice);
            device->m_slotTransactionComplete =
                wftDevice->ptpTransaction()->signal_transactionComplete().connect(this, &CPtpIpTransport::transactionComplete);
            device->m_slotBeginDownloading =
                wftDevice->signal_deviceBeginDownloading().connect(this, &CPtpIpTransport::beginDownloading);
            device->m_slotEndDownloading =
                wftDevice->signal_deviceEndDownloading().connect(this, &CPtpIpTransport::endDownloading);
            device->m_slotDownloadPercent =
                wftDevice->signal_deviceDownloadPercent().connect(this, &CPtpIpTransport::downloadPercent);
            device->m_slotEvent = wftDevice->signal_deviceEvent().connect(this, &CPtpIpTransport::deviceEvent);
            addDevice(device);
        } else if (existing) {
            // A request still outstanding on the stopped connection fails now, while its
            // device is still there to carry the answer.
            wftDevice->ptpTransaction()->checkEndOfTransaction();
            removeDevice(existing);
        }
    }
}

void CPtpIpTransport::addDevice(const DevicePtr& device)
{
    std::lock_guard<CMutex> lock(m_devicesMutex);
    CPtpTransport::addDevice(device);
}

void CPtpIpTransport::removeDevice(const DevicePtr& device)
{
    std::lock_guard<CMutex> lock(m_devicesMutex);
    CPtpTransport::removeDevice(device);
}

CPtpTransport::DevicePtr CPtpIpTransport::findDevice(void* handle)
{
    std::lock_guard<CMutex> lock(m_devicesMutex);
    return CPtpTransport::findDevice(handle);
}

void CPtpIpTransport::deviceStarted(std::shared_ptr<CWftDevice> device)
{
    if (!device) {
        return;
    }
    std::lock_guard<CMutex> lock(m_devicesMutex);
    m_deviceChanges.emplace_back(true, device);
}

void CPtpIpTransport::deviceStopped(std::shared_ptr<CWftDevice> device)
{
    if (!device) {
        return;
    }
    std::lock_guard<CMutex> lock(m_devicesMutex);
    m_deviceChanges.emplace_back(false, device);
}

void CPtpIpTransport::transactionComplete(std::shared_ptr<CWftDevice> wftDevice,
                                          std::shared_ptr<CPtpTransaction> transaction)
{
    if (!transaction) {
        triggerAssertion("transaction.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    const DevicePtr device = findDevice(wftDevice.get());
    const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(device);
    if (!ip) {
        return;
    }
    const uint16_t code = transaction->m_retCode;
    if (transaction->m_code == kOpenSession) {
        if (code == PTP_RC_OK || code == kSessionAlreadyOpen) {
            ip->m_sessionOpen = true;
            Logger() << QR_LOG_FUNCTION << ": successfully opened";
            signal_sessionOpened(device).invoke(0);
        } else {
            Logger() << QR_LOG_FUNCTION << ": error open session for device. err = " << lmHexPrefixed << code;
            signal_sessionOpened(device).invoke(-1);
        }
        return;
    }
    if (transaction->m_code == kCloseSession) {
        if (code == PTP_RC_OK) {
            ip->m_sessionOpen = false;
            Logger() << QR_LOG_FUNCTION << ": successfully closed";
            signal_sessionClosed(device).invoke(0);
        } else {
            // A session on a lost connection is gone whatever the camera thinks of it.
            if (code == PTP_RC_IO_ERROR) {
                ip->m_sessionOpen = false;
            }
            Logger() << QR_LOG_FUNCTION << ": Error closing session." << lmHexPrefixed << code;
            signal_sessionClosed(device).invoke(-1);
        }
        return;
    }
    if (code == PTP_RC_SESSION_NOT_OPEN && ip->m_sessionOpen) {
        // The camera has dropped the session: opening it again sends OpenSession instead of
        // taking the old session for open.
        Logger() << QR_LOG_FUNCTION << ": the camera has no session open";
        ip->m_sessionOpen = false;
    }
    signal_transactionComplete(device).invoke(transaction);
}

void CPtpIpTransport::beginDownloading(std::shared_ptr<CWftDevice> wftDevice)
{
    const DevicePtr device = findDevice(wftDevice.get());
    if (!device) {
        triggerAssertion("transportDevice != nullptr", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return;
    }
    signal_beginDownloading(device).invoke();
}

void CPtpIpTransport::endDownloading(std::shared_ptr<CWftDevice> wftDevice)
{
    const DevicePtr device = findDevice(wftDevice.get());
    if (!device) {
        triggerAssertion("transportDevice != nullptr", QR_ASSERT_FUNCTION,
                         kFile, __LINE__);
        return;
    }
    signal_endDownloading(device).invoke();
}

void CPtpIpTransport::downloadPercent(std::shared_ptr<CWftDevice> wftDevice, float fraction)
{
    const DevicePtr device = findDevice(wftDevice.get());
    if (!device) {
        triggerAssertion("transportDevice != nullptr",
                         QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    signal_downloadPercent(device).invoke(fraction);
}

void CPtpIpTransport::deviceEvent(std::shared_ptr<CWftDevice> wftDevice, PtpIpEvent event)
{
    const std::shared_ptr<CPtpIpTransportDevice> ip = ipDevice(findDevice(wftDevice.get()));
    if (ip) {
        ip->m_signalEvent.invoke(event);
    }
}
