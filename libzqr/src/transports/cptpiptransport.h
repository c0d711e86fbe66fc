#pragma once
// The PTP transport for Wi-Fi cameras: every started PTP/IP connection becomes a transport
// device; sessions are opened and closed here, every other transaction goes through the
// device's PTP/IP command channel.

#include <deque>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "cptptransport.h"
#include "thread/cmutex.h"
#include "wft/cwftdevice.h"

class CServiceMdns;
class CServiceSSDP;
class CWft;
class CWftDevice;

class CPtpIpTransportDevice : public CPtpTransportDevice
{
public:
    explicit CPtpIpTransportDevice(const std::shared_ptr<CWftDevice>& wftDevice);
    ~CPtpIpTransportDevice() override;

    std::shared_ptr<CWftDevice> m_wftDevice;
    bool m_sessionOpen = false;
    uint32_t m_sessionId = 0;
    CSlot m_slotTransactionComplete;
    CSlot m_slotBeginDownloading;
    CSlot m_slotEndDownloading;
    CSlot m_slotDownloadPercent;
    CSlot m_slotEvent;
    // The camera's events (event channel), on the tick.
    CSignal<PtpIpEvent> m_signalEvent;
};

class CPtpIpTransport : public CPtpTransport
{
public:
    // Time the camera may stay silent while a transaction is outstanding.
    static constexpr int kTransactionTimeoutMs = 50000;

    CPtpIpTransport();
    ~CPtpIpTransport() override;

    bool isPtpIpTransport() const override;
    bool init() override;
    bool deinit() override;
    bool start() override;
    bool stop() override;
    bool open(const DevicePtr& device) override;
    bool close(const DevicePtr& device) override;
    // Stops the camera's connection; the device leaves the transport on the next tick.
    bool closeConnection(const DevicePtr& device) override;
    bool openSession(const DevicePtr& device) override;
    bool closeSession(const DevicePtr& device) override;
    int sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction) override;
    void onUpdateCore(float ms) override;
    void addDevice(const DevicePtr& device) override;
    void removeDevice(const DevicePtr& device) override;
    DevicePtr findDevice(void* handle) override;

    std::shared_ptr<CWft> wft() const { return m_wft; }
    std::shared_ptr<CWftDevice> wftDeviceFromTransportDevice(const DevicePtr& device) const;
    // Start and stop finding cameras on the network; both return true. Known devices stay
    // in the camera manager's table when discovery stops.
    bool specialStart();
    bool specialStop();

    // The silence limit of each transaction (kTransactionTimeoutMs unless changed).
    void setTransactionTimeout(int ms) { m_transactionTimeoutMs = ms; }
    int transactionTimeout() const { return m_transactionTimeoutMs; }

    // Slots of the camera manager and of the Wi-Fi devices.
    void deviceStarted(std::shared_ptr<CWftDevice> device);
    void deviceStopped(std::shared_ptr<CWftDevice> device);
    void transactionComplete(std::shared_ptr<CWftDevice> device, std::shared_ptr<CPtpTransaction> transaction);
    void beginDownloading(std::shared_ptr<CWftDevice> device);
    void endDownloading(std::shared_ptr<CWftDevice> device);
    void downloadPercent(std::shared_ptr<CWftDevice> device, float fraction);
    void deviceEvent(std::shared_ptr<CWftDevice> device, PtpIpEvent event);

    // 0 when the device's command channel took the transaction, -1 otherwise.
    int ptpTransaction(const DevicePtr& device, const TransactionPtr& transaction);

private:
    std::shared_ptr<CPtpIpTransportDevice> ipDevice(const DevicePtr& device) const;
    void applyDeviceChanges();
    void failLater(const DevicePtr& device, const TransactionPtr& transaction);

    std::shared_ptr<CServiceSSDP> m_ssdp;
    std::shared_ptr<CServiceMdns> m_mdns;
    std::shared_ptr<CWft> m_wft;
    CSlot m_slotStarted;
    CSlot m_slotStopped;
    int m_transactionTimeoutMs = kTransactionTimeoutMs;

    // Devices started and stopped on the Wi-Fi threads wait here for the tick, so the
    // device list changes only on the tick thread; the lock covers the list too.
    mutable CMutex m_devicesMutex;
    std::deque<std::pair<bool, std::shared_ptr<CWftDevice>>> m_deviceChanges;
    std::vector<std::pair<DevicePtr, TransactionPtr>> m_refused;
};
