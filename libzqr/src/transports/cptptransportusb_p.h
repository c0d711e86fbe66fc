#pragma once
// State of CPtpTransportUsb: the libusb context and the thread that scans the bus and
// handles libusb's events, the devices it has opened, and the tick side's bookkeeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transports/cptptransportusb.h"

struct libusb_context;
struct libusb_device;
struct timeval;
struct udev;
struct udev_monitor;

class CPtpTransportUsbPrivate
{
public:
    // A device the scan has seen: a camera it serves, or anything else it leaves alone
    // until the device leaves the bus. The scan holds a libusb reference to each.
    struct Seen
    {
        std::shared_ptr<CPtpUsbDeviceWorker> worker;
        // A camera that could not be opened or claimed (another program may hold it) is
        // tried again at retryAt; the pause doubles after each failure, up to a limit.
        bool retry = false;
        unsigned attempts = 0;
        std::chrono::steady_clock::time_point retryAt;
    };

    // The first pause before a camera that could not be claimed is tried again, and the
    // longest one.
    static constexpr unsigned kFirstRetryPauseMs = 500;
    static constexpr unsigned kMaxRetryPauseMs = 8000;

    // open and close are answered on the next tick, like everything else.
    struct Report
    {
        std::weak_ptr<CPtpTransportDevice> device;
        bool opened = true;
    };

    explicit CPtpTransportUsbPrivate(CPtpTransportUsb* owner) : m_owner(owner) {}

    bool initLibusb();
    void deinitLibusb();
    bool startScanning();
    void stopScanning();
    // Drops the references to the devices seen; after stopScanning only.
    void forgetSeen();
    void scanMain();
    // Has the scan thread end its loop (stopScanning waits for it); any thread may call it.
    void requestStop();
    // Has the scan thread look at the bus again now; any thread may call it.
    void requestRescan();
    // How long the scan thread may wait in libusb's event handling.
    timeval eventWait() const;
    // The scan thread's wait in libusb's event handling, until something happens (an event,
    // a transfer, the wait's end), or none when a stop or a rescan is already asked for.
    void waitForEvents();
    // True once the scan thread has finished this many passes over the bus.
    bool waitForScanPasses(unsigned passes, unsigned timeoutMs);
    void scan();
    void openCamera(libusb_device* device, Seen& seen);
    // Schedules the next attempt for a camera that could not be opened or claimed.
    void scheduleRetry(Seen& seen);
    // True when a camera that could not be claimed is due for another attempt.
    bool retryDue() const;
    // Ends a worker's I/O (its native handle closes) and forgets it; on the tick.
    void retire(const std::shared_ptr<CPtpUsbDeviceWorker>& worker);
    // The camera of a worker let go by the program is looked for again by the scan; any
    // thread. takeLetGo is true (once) for such a worker; on the scan thread.
    void markLetGo(const std::shared_ptr<CPtpUsbDeviceWorker>& worker);
    bool takeLetGo(const std::shared_ptr<CPtpUsbDeviceWorker>& worker);

    CPtpTransportUsb* m_owner;
    std::shared_ptr<CPtpUsbMailbox> m_mailbox = std::make_shared<CPtpUsbMailbox>();
    std::atomic<unsigned> m_timeoutMs{CPtpUsbProtocol::kDefaultTimeoutMs};
    bool m_inited = false;

    // Scan thread side.
    libusb_context* m_context = nullptr;
    std::thread m_scanThread;
    std::atomic<bool> m_stopScan{false};
    std::atomic<bool> m_rescan{false};
    bool m_hotplug = false;
    int m_hotplugHandle = 0;
    udev* m_udev = nullptr;
    udev_monitor* m_udevMonitor = nullptr;
    std::map<libusb_device*, Seen> m_seen;
    std::mutex m_scanPassMutex;
    std::condition_variable m_scanPassDone;
    unsigned m_scanPasses = 0;

    // Tick side.
    std::map<CPtpUsbDeviceWorker*, std::weak_ptr<CPtpTransportUsbDevice>> m_byWorker;
    // Every worker made, for deinit; the scan thread adds to it too.
    std::mutex m_workersMutex;
    std::vector<std::shared_ptr<CPtpUsbDeviceWorker>> m_workers;
    // Workers whose camera the program let go, for the scan to find it again.
    std::mutex m_letGoMutex;
    std::vector<std::shared_ptr<CPtpUsbDeviceWorker>> m_letGo;
    std::deque<Report> m_reports;
};
