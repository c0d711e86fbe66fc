#pragma once
// The list of started PTP devices: follows the transports' device reports, brings each new
// device to a device object of its vendor's type, and closes them all when it stops.

#include <functional>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "cptpdatasets.h"
#include "thread/cmutex.h"

class CPtp;
class CPtpQueueRunner;
class CPtpSdk;
class CPtpTransport;
class CPtpTransportDevice;

// Makes a device object of a type for a transport device; CPtp::createPtp unless replaced.
using PtpDeviceFactory =
    std::function<std::shared_ptr<CPtp>(PtpDeviceType, const std::shared_ptr<CPtpTransportDevice>&)>;

// Brings one newly seen device to a device object of the right vendor type. A USB device is
// typed from its name at once; a network device is opened first and typed from the model
// its DeviceInfo reports.
class CPtpStarter : public enable_shared_from_this_nothrow<CPtpStarter>
{
public:
    explicit CPtpStarter(const std::shared_ptr<CPtp>& ptp, PtpDeviceFactory factory = PtpDeviceFactory());
    virtual ~CPtpStarter();
    CPtpStarter(const CPtpStarter&) = delete;
    CPtpStarter& operator=(const CPtpStarter&) = delete;

    void onUpdate(float ms);
    void operationComplete(int result);
    void createPtp();

    // The device object: the vendor object once the start is decided, empty when it failed.
    const std::shared_ptr<CPtp>& ptp() const { return m_ptp; }
    // The transport's device the start is for (kept when the start fails).
    const std::shared_ptr<CPtpTransportDevice>& device() const { return m_device; }
    bool isFinished() const { return m_finished; }
    CSignal<std::shared_ptr<CPtpStarter>>& signalFinished() { return m_signalFinished; }

    // The vendor type the device's name implies (1 generic, 2 Nikon, 3 Canon, 4 Sony).
    static int deviceTypeOf(const CPtp& ptp);

private:
    void emitFinished();

    std::shared_ptr<CPtp> m_ptp;
    std::shared_ptr<CPtpTransportDevice> m_device;
    std::shared_ptr<CPtpQueueRunner> m_runner;
    bool m_finished = false;
    bool m_emitted = false;
    PtpDeviceFactory m_factory;
    CSlot m_slotRunner;
    CSignal<std::shared_ptr<CPtpStarter>> m_signalFinished;
};

class CPtpCameraList
{
public:
    struct tagTransport
    {
        std::weak_ptr<CPtpTransport> transport;
        CSlot slotDeviceAdded;
        CSlot slotDeviceRemoved;
    };

    struct tagStarter
    {
        std::shared_ptr<CPtpStarter> starter;
        CSlot slotFinished;
    };

    struct tagPtpDevice
    {
        std::shared_ptr<CPtp> ptp;
        // Close commands are queued and not yet finished.
        bool closing = false;
        CSlot slotCloseFinished;
        // Tick time spent closing since the first close was queued; a device that has not
        // closed within kCloseTimeoutMs is given up, so that stopping always ends.
        bool closeQueued = false;
        float closingMs = 0;
        bool closeAbandoned = false;
    };

    // Tick time after which stop() stops waiting for a device that does not close.
    static constexpr float kCloseTimeoutMs = 5000.0f;

    explicit CPtpCameraList(CPtpSdk* sdk);
    ~CPtpCameraList();
    CPtpCameraList(const CPtpCameraList&) = delete;
    CPtpCameraList& operator=(const CPtpCameraList&) = delete;

    int start();
    // 0 once stopped; ZQ_ERR_WOULD_BLOCK while devices are still closing: call again on
    // later ticks.
    int stop();
    bool isStoped() const { return !m_started; }

    void onUpdate(float ms);
    void onUpdateCore(float ms);

    CSignal<std::shared_ptr<CPtp>>& signal_deviceAdded() { return m_signalDeviceAdded; }
    CSignal<std::shared_ptr<CPtp>>& signal_deviceRemoved() { return m_signalDeviceRemoved; }

    void transportAdded(std::shared_ptr<CPtpTransport> transport);
    void transportRemoved(std::shared_ptr<CPtpTransport> transport);
    void deviceAdded(std::shared_ptr<CPtpTransport> transport, std::shared_ptr<CPtpTransportDevice> device);
    void deviceRemoved(std::shared_ptr<CPtpTransport> transport, std::shared_ptr<CPtpTransportDevice> device);
    void starterFinished(std::shared_ptr<CPtpStarter> starter);

    // Replaces the maker of device objects (tests, and builds that add vendor devices).
    void setDeviceFactory(PtpDeviceFactory factory) { m_factory = std::move(factory); }

    // The started devices, in the order they finished starting.
    std::vector<std::shared_ptr<CPtp>> devices();
    size_t startersCount() const { return m_starters.size(); }

private:
    void closeFinished(const std::weak_ptr<CPtp>& ptp);
    // A network camera's start failed (its connection was made, but the camera could not be
    // opened or did not tell what it is): its connection is closed and the user told.
    void reportFailedStart(const CPtpStarter& starter) const;

    CPtpSdk* m_sdk = nullptr;
    CMutex m_mutex;
    bool m_started = false;
    // stop() has begun: a start that fails now is no news for the user.
    bool m_stopping = false;
    std::vector<tagTransport> m_transports;
    std::vector<tagStarter> m_starters;
    std::vector<tagPtpDevice> m_ptpDevices;
    PtpDeviceFactory m_factory;
    CSignal<std::shared_ptr<CPtp>> m_signalDeviceAdded;
    CSignal<std::shared_ptr<CPtp>> m_signalDeviceRemoved;
    CSlot m_slotTransportAdded;
    CSlot m_slotTransportRemoved;
};
