#pragma once
// The abstract carrier of PTP between the initiator and cameras: the list of devices a
// transport sees and the per-device operations, completed through device signals.

#include <memory>
#include <vector>

#include "callback/callback.h"
#include "text/cstring.h"

class CPtpTransaction;
class CPtpTransport;

// One camera on a transport. Concrete transports derive their own device records from it.
class CPtpTransportDevice : public enable_shared_from_this_nothrow<CPtpTransportDevice>
{
public:
    CPtpTransportDevice() = default;
    CPtpTransportDevice(void* nativeHandle, const CString& name) : m_nativeHandle(nativeHandle), m_name(name) {}
    virtual ~CPtpTransportDevice() = default;

    std::shared_ptr<CPtpTransport> transport() const { return m_transport.lock(); }
    void* nativeHandle() const { return m_nativeHandle; }
    const CString& name() const { return m_name; }

    std::weak_ptr<CPtpTransport> m_transport;
    void* m_nativeHandle = nullptr;
    CString m_name;

    CSignal<int> m_signalOpened;
    CSignal<int> m_signalClosed;
    CSignal<int> m_signalSessionOpened;
    CSignal<int> m_signalSessionClosed;
    CSignal<std::shared_ptr<CPtpTransaction>> m_signalTransactionComplete;
    CSignal<> m_signalBeginDownloading;
    CSignal<> m_signalEndDownloading;
    CSignal<float> m_signalDownloadPercent;
};

class CPtpTransport : public enable_shared_from_this_nothrow<CPtpTransport>
{
public:
    enum TransportType : int {
        ttUsb = 0,
        ttPtpIp = 1,
    };

    using DeviceSignal = CSignal<std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice>>;
    using DevicePtr = std::shared_ptr<CPtpTransportDevice>;
    using TransactionPtr = std::shared_ptr<CPtpTransaction>;

    CPtpTransport() = default;
    CPtpTransport(const CPtpTransport&) = delete;
    CPtpTransport& operator=(const CPtpTransport&) = delete;
    virtual ~CPtpTransport();

    // Makes the transport of the given type and initialises it; empty when the type is
    // unknown, no transport of that type is built in, or init() fails.
    static std::shared_ptr<CPtpTransport> createTransport(TransportType type);

    virtual bool isPtpIpTransport() const;
    virtual bool init();
    virtual bool deinit();
    virtual bool start();
    virtual bool stop();
    virtual bool open(const DevicePtr& device);
    virtual bool close(const DevicePtr& device);
    virtual bool openSession(const DevicePtr& device);
    virtual bool closeSession(const DevicePtr& device);
    // Ends the link this transport keeps to the device (a network camera's connection), so
    // that nothing still outstanding on it meets what a later connection sends. False where
    // the transport keeps no link of its own.
    virtual bool closeConnection(const DevicePtr& device);
    virtual int sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction);
    virtual void onUpdate(float ms);
    virtual void onUpdateCore(float ms);
    virtual void addDevice(const DevicePtr& device);
    virtual void removeDevice(const DevicePtr& device);
    virtual DevicePtr findDevice(void* handle);

    void removeAllDevices();
    const std::vector<DevicePtr>& devices() const { return m_devices; }

    DeviceSignal& signal_deviceAdded() { return m_signalDeviceAdded; }
    DeviceSignal& signal_deviceRemoved() { return m_signalDeviceRemoved; }

    // Per-device signals. An empty device gives a harmless process-wide dummy signal.
    static CSignal<int>& signal_deviceOpened(const DevicePtr& device);
    static CSignal<int>& signal_deviceClosed(const DevicePtr& device);
    static CSignal<int>& signal_sessionOpened(const DevicePtr& device);
    static CSignal<int>& signal_sessionClosed(const DevicePtr& device);
    static CSignal<TransactionPtr>& signal_transactionComplete(const DevicePtr& device);
    static CSignal<>& signal_beginDownloading(const DevicePtr& device);
    static CSignal<>& signal_endDownloading(const DevicePtr& device);
    static CSignal<float>& signal_downloadPercent(const DevicePtr& device);

protected:
    std::vector<DevicePtr> m_devices;
    DeviceSignal m_signalDeviceAdded;
    DeviceSignal m_signalDeviceRemoved;
};
