#include "transports/cptptransportusb.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <libudev.h>
#include <libusb.h>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "transports/cptptransportusb_p.h"
#include "transports/cptptransportusbio_libusb.h"

namespace {

const char* const kFile = "src/transports/cptptransportusb";
// Without libusb's hotplug, libusb's events are handled in slices between looks at the udev
// monitor, whose descriptor libusb's own wait cannot watch.
constexpr long kEventSliceUs = 100000;
// With hotplug the scan thread sleeps in libusb's event handling until something happens:
// a hotplug callback, a transfer, a stop or a rescan asked for (both interrupt the wait), or
// the next attempt at a camera that could not be claimed. This only bounds one wait.
constexpr auto kIdleWait = std::chrono::hours(1);

int LIBUSB_CALL hotplugChanged(libusb_context*, libusb_device*, libusb_hotplug_event, void* user)
{
    // Usually called on the scan thread inside its event handling; when a device worker's
    // synchronous transfer was handling events at the time, the interrupt ends the scan
    // thread's wait as well.
    static_cast<CPtpTransportUsbPrivate*>(user)->requestRescan();
    return 0;
}

// The still-image interface (class 6, subclass 1, protocol 1) of the active configuration
// and its bulk and interrupt endpoints.
bool findStillImageInterface(libusb_device* device, CPtpUsbIoLibusb::Endpoints& endpoints)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.bInterfaceClass != LIBUSB_CLASS_IMAGE || alt.bInterfaceSubClass != 1 ||
                alt.bInterfaceProtocol != 1) {
                continue;
            }
            CPtpUsbIoLibusb::Endpoints e;
            e.interfaceNumber = alt.bInterfaceNumber;
            for (int k = 0; k < alt.bNumEndpoints; ++k) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[k];
                const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                const size_t packet = ep.wMaxPacketSize & 0x7FF;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in && !e.bulkIn) {
                    e.bulkIn = ep.bEndpointAddress;
                    e.bulkPacket = packet ? packet : e.bulkPacket;
                } else if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && !e.bulkOut) {
                    e.bulkOut = ep.bEndpointAddress;
                } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && !e.interrupt) {
                    e.interrupt = ep.bEndpointAddress;
                    e.interruptPacket = packet ? packet : e.interruptPacket;
                }
            }
            if (e.bulkIn && e.bulkOut) {
                endpoints = e;
                found = true;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// The programs that have the device node of bus:address open, as "name (pid N)", found by
// comparing the node with every open file in /proc; empty when none can be seen (a process
// of another user hides its files).
CString programsHoldingDevice(uint8_t bus, uint8_t address)
{
    char node[64];
    std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", unsigned(bus), unsigned(address));
    struct stat wanted {};
    if (::stat(node, &wanted) != 0) {
        return CString();
    }
    std::string found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return CString();
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) {
            continue;
        }
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            struct stat st {};
            if (fd->d_name[0] != '.' && ::stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 &&
                st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (!holds) {
            continue;
        }
        std::string name;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::getline(comm, name);
        found += (found.empty() ? "" : ", ") + (name.empty() ? std::string("?") : name) + " (pid " +
                 std::to_string(pid) + ")";
    }
    ::closedir(proc);
    return CString(found.c_str(), -1);
}

CString readString(libusb_device_handle* handle, uint8_t index)
{
    if (!index) {
        return CString();
    }
    unsigned char text[256] = {};
    // libusb's string reader bounds its control transfers with a time-out of its own.
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text) - 1);
    if (n <= 0) {
        return CString();
    }
    return CString(reinterpret_cast<const char*>(text), n);
}

} // namespace

// ---------------------------------------------------------------------------
// CPtpTransportUsbDevice

CPtpTransportUsbDevice::CPtpTransportUsbDevice(std::shared_ptr<CPtpUsbDeviceWorker> worker, void* nativeHandle,
                                               const CString& name)
    : CPtpTransportDevice(nativeHandle, name), m_worker(std::move(worker))
{
}

CPtpTransportUsbDevice::~CPtpTransportUsbDevice()
{
    m_nativeHandle = nullptr;
}

// ---------------------------------------------------------------------------
// CPtpTransportUsbPrivate: the scan thread

bool CPtpTransportUsbPrivate::initLibusb()
{
    const int r = libusb_init(&m_context);
    if (r != LIBUSB_SUCCESS) {
        Logger() << QR_LOG_FUNCTION << "libusb_init failed with error" << r;
        m_context = nullptr;
        return false;
    }
    return true;
}

void CPtpTransportUsbPrivate::deinitLibusb()
{
    if (m_context) {
        libusb_exit(m_context);
        m_context = nullptr;
    }
}

bool CPtpTransportUsbPrivate::startScanning()
{
    if (!m_context) {
        return false;
    }
    if (m_scanThread.joinable()) {
        return true;
    }
    m_hotplug = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
    if (m_hotplug) {
        const int r = libusb_hotplug_register_callback(
            m_context, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            hotplugChanged, this, &m_hotplugHandle);
        m_hotplug = r == LIBUSB_SUCCESS;
    }
    if (!m_hotplug) {
        // Without libusb's hotplug the bus is scanned again whenever udev reports a change.
        m_udev = udev_new();
        m_udevMonitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
        if (m_udevMonitor) {
            udev_monitor_filter_add_match_subsystem_devtype(m_udevMonitor, "usb", "usb_device");
            udev_monitor_enable_receiving(m_udevMonitor);
        }
    }
    m_stopScan = false;
    m_rescan = true;
    m_scanThread = std::thread([this] { scanMain(); });
    return true;
}

void CPtpTransportUsbPrivate::stopScanning()
{
    if (m_scanThread.joinable()) {
        requestStop();
        m_scanThread.join();
    }
    if (m_hotplug && m_context) {
        libusb_hotplug_deregister_callback(m_context, m_hotplugHandle);
        m_hotplug = false;
    }
    if (m_udevMonitor) {
        udev_monitor_unref(m_udevMonitor);
        m_udevMonitor = nullptr;
    }
    if (m_udev) {
        udev_unref(m_udev);
        m_udev = nullptr;
    }
}

void CPtpTransportUsbPrivate::forgetSeen()
{
    // Kept across stop and start, so that a restarted scan does not open a camera twice.
    for (auto& entry : m_seen) {
        libusb_unref_device(entry.first);
    }
    m_seen.clear();
}

void CPtpTransportUsbPrivate::requestStop()
{
    m_stopScan = true;
    if (m_context) {
        libusb_interrupt_event_handler(m_context);
    }
}

void CPtpTransportUsbPrivate::requestRescan()
{
    m_rescan = true;
    if (m_context) {
        libusb_interrupt_event_handler(m_context);
    }
}

void CPtpTransportUsbPrivate::waitForEvents()
{
    // A stop or a rescan sets its flag, then interrupts whichever thread handles libusb's
    // events. That may be a camera worker's transfer rather than this thread: the interrupt
    // is then spent there, and a flag read before this thread took libusb's event lock would
    // leave it waiting the whole wait (up to an hour) with the request unseen. So the flags
    // are read under the lock, where no other thread handles events: a request is either
    // seen here or its interrupt is still pending and ends the wait below at once.
    if (libusb_try_lock_events(m_context) == 0) {
        if (!m_stopScan && !m_rescan && libusb_event_handling_ok(m_context) != 0) {
            timeval wait = eventWait();
            libusb_handle_events_locked(m_context, &wait);
        }
        libusb_unlock_events(m_context);
        return;
    }
    // Another thread handles the events: this one waits until that thread gives them up
    // (each of its waits ends by an interrupt) or a transfer completes. The flags are read
    // under the waiters' lock, which that thread's wake-up takes too.
    libusb_lock_event_waiters(m_context);
    if (!m_stopScan && !m_rescan && libusb_event_handler_active(m_context) != 0) {
        timeval wait = eventWait();
        libusb_wait_for_event(m_context, &wait);
    }
    libusb_unlock_event_waiters(m_context);
}

timeval CPtpTransportUsbPrivate::eventWait() const
{
    if (!m_hotplug) {
        return timeval{0, kEventSliceUs};
    }
    const auto now = std::chrono::steady_clock::now();
    auto until = now + kIdleWait;
    for (const auto& entry : m_seen) {
        if (!entry.second.worker && entry.second.retry) {
            until = std::min(until, entry.second.retryAt);
        }
    }
    // Rounded up: a wait that ends a little early would only come back for nothing.
    const auto us = std::max<long long>(
        0, std::chrono::ceil<std::chrono::microseconds>(until - now).count());
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

void CPtpTransportUsbPrivate::scanMain()
{
    while (!m_stopScan) {
        if (m_rescan.exchange(false)) {
            scan();
            {
                std::lock_guard<std::mutex> lock(m_scanPassMutex);
                ++m_scanPasses;
            }
            m_scanPassDone.notify_all();
        }
        waitForEvents();
        if (retryDue()) {
            m_rescan = true;
        }
        if (m_udevMonitor) {
            pollfd p{udev_monitor_get_fd(m_udevMonitor), POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                if (udev_device* changed = udev_monitor_receive_device(m_udevMonitor)) {
                    udev_device_unref(changed);
                }
                m_rescan = true;
            }
        }
    }
}

void CPtpTransportUsbPrivate::scan()
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0 || !list) {
        Logger() << "CPtpTransportUsb: libusb_get_device_list returned error" << int(count);
        return;
    }
    std::map<libusb_device*, bool> present;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        if (!device) {
            continue;
        }
        present[device] = true;
        auto known = m_seen.find(device);
        if (known != m_seen.end()) {
            Seen& seen = known->second;
            if (seen.worker && takeLetGo(seen.worker)) {
                // Let go by the program: opened again after the first pause, as a camera
                // that could not be claimed is.
                seen.worker.reset();
                scheduleRetry(seen);
            }
            if (!seen.worker && seen.retry && std::chrono::steady_clock::now() >= seen.retryAt) {
                openCamera(device, seen);
            }
            continue;
        }
        // Our own reference: the entry stays valid whatever later scans return.
        libusb_ref_device(device);
        Seen& seen = m_seen[device];
        openCamera(device, seen);
    }
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.worker) {
            PtpUsbNotice notice;
            notice.kind = PtpUsbNotice::lost;
            notice.worker = it->second.worker;
            m_mailbox->post(std::move(notice));
        }
        libusb_unref_device(it->first);
        it = m_seen.erase(it);
    }
    libusb_free_device_list(list, 1);
}

void CPtpTransportUsbPrivate::openCamera(libusb_device* device, Seen& seen)
{
    CPtpUsbIoLibusb::Endpoints endpoints;
    if (!findStillImageInterface(device, endpoints)) {
        return;
    }
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
        return;
    }
    libusb_device_handle* handle = nullptr;
    const bool firstAttempt = seen.attempts == 0;
    int r = libusb_open(device, &handle);
    if (r != LIBUSB_SUCCESS) {
        // Typically a permission problem: the udev rule gives the logged-in user access.
        if (firstAttempt) {
            Logger() << "CPtpTransportUsb: cannot open camera" << descriptor.idVendor << descriptor.idProduct
                     << "libusb error" << r << ", trying again later";
        }
        scheduleRetry(seen);
        return;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, endpoints.interfaceNumber);
    if (r != LIBUSB_SUCCESS) {
        if (firstAttempt) {
            const CString holders = r == LIBUSB_ERROR_BUSY ? programsHoldingDevice(libusb_get_bus_number(device),
                                                                                  libusb_get_device_address(device))
                                                           : CString();
            Logger() << "CPtpTransportUsb: cannot claim the camera interface, libusb error" << r
                     << (holders.isEmpty() ? CString(", trying again later")
                                           : CString(", the camera is in use by ") + holders
                                                 + ", trying again once it is free");
        }
        libusb_close(handle);
        scheduleRetry(seen);
        return;
    }
    if (!firstAttempt) {
        Logger() << "CPtpTransportUsb: camera" << descriptor.idVendor << descriptor.idProduct << "claimed after"
                 << seen.attempts << "failed attempts";
    }
    seen.retry = false;
    seen.attempts = 0;
    PtpUsbIdentity identity;
    identity.vendorId = descriptor.idVendor;
    identity.productId = descriptor.idProduct;
    identity.bus = libusb_get_bus_number(device);
    identity.address = libusb_get_device_address(device);
    identity.manufacturer = readString(handle, descriptor.iManufacturer);
    identity.product = readString(handle, descriptor.iProduct);
    identity.serial = readString(handle, descriptor.iSerialNumber);
    const int iface = endpoints.interfaceNumber;
    auto io = std::make_unique<CPtpUsbIoLibusb>(m_context, handle, endpoints);
    seen.worker = m_owner->adoptDevice(std::move(io), identity, device, [handle, iface] {
        libusb_release_interface(handle, iface);
        libusb_close(handle);
    });
}

void CPtpTransportUsbPrivate::scheduleRetry(Seen& seen)
{
    unsigned pause = kFirstRetryPauseMs;
    for (unsigned i = 0; i < seen.attempts && pause < kMaxRetryPauseMs; ++i) {
        pause *= 2;
    }
    ++seen.attempts;
    seen.retry = true;
    seen.retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(pause, kMaxRetryPauseMs));
}

bool CPtpTransportUsbPrivate::waitForScanPasses(unsigned passes, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_scanPassMutex);
    return m_scanPassDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_scanPasses >= passes; });
}

bool CPtpTransportUsbPrivate::retryDue() const
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto& entry : m_seen) {
        if (!entry.second.worker && entry.second.retry && now >= entry.second.retryAt) {
            return true;
        }
    }
    return false;
}

void CPtpTransportUsbPrivate::markLetGo(const std::shared_ptr<CPtpUsbDeviceWorker>& worker)
{
    std::lock_guard<std::mutex> lock(m_letGoMutex);
    m_letGo.push_back(worker);
}

bool CPtpTransportUsbPrivate::takeLetGo(const std::shared_ptr<CPtpUsbDeviceWorker>& worker)
{
    std::lock_guard<std::mutex> lock(m_letGoMutex);
    const auto found = std::find(m_letGo.begin(), m_letGo.end(), worker);
    if (found == m_letGo.end()) {
        return false;
    }
    m_letGo.erase(found);
    return true;
}

void CPtpTransportUsbPrivate::retire(const std::shared_ptr<CPtpUsbDeviceWorker>& worker)
{
    worker->stop();
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), worker), m_workers.end());
}

// ---------------------------------------------------------------------------
// CPtpTransportUsb

CPtpTransportUsb::CPtpTransportUsb() : d(std::make_shared<CPtpTransportUsbPrivate>(this))
{
}

CPtpTransportUsb::~CPtpTransportUsb()
{
    if (d->m_inited) {
        deinit();
    }
}

bool CPtpTransportUsb::init()
{
    if (d->m_inited) {
        return true;
    }
    if (!d->initLibusb()) {
        return false;
    }
    d->m_inited = true;
    return true;
}

bool CPtpTransportUsb::deinit()
{
    d->stopScanning();
    d->forgetSeen();
    removeAllDevices();
    std::vector<std::shared_ptr<CPtpUsbDeviceWorker>> workers;
    {
        std::lock_guard<std::mutex> lock(d->m_workersMutex);
        workers.swap(d->m_workers);
    }
    for (const auto& worker : workers) {
        worker->stop();
    }
    d->m_mailbox->takeAll();
    d->m_byWorker.clear();
    d->m_reports.clear();
    {
        std::lock_guard<std::mutex> lock(d->m_letGoMutex);
        d->m_letGo.clear();
    }
    d->deinitLibusb();
    d->m_inited = false;
    return CPtpTransport::deinit();
}

bool CPtpTransportUsb::start()
{
    return d->m_inited && d->startScanning();
}

bool CPtpTransportUsb::stop()
{
    if (!d->m_inited) {
        return false;
    }
    d->stopScanning();
    return true;
}

void CPtpTransportUsb::setTransferTimeoutMs(unsigned ms)
{
    d->m_timeoutMs = ms;
}

unsigned CPtpTransportUsb::transferTimeoutMs() const
{
    return d->m_timeoutMs;
}

std::shared_ptr<CPtpUsbDeviceWorker> CPtpTransportUsb::adoptDevice(std::unique_ptr<IPtpUsbIo> io,
                                                                   const PtpUsbIdentity& identity, void* nativeHandle,
                                                                   std::function<void()> release)
{
    auto worker = std::make_shared<CPtpUsbDeviceWorker>(std::move(io), identity, d->m_mailbox, std::move(release));
    worker->setTimeoutMs(d->m_timeoutMs);
    worker->setNativeHandle(nativeHandle);
    {
        std::lock_guard<std::mutex> lock(d->m_workersMutex);
        d->m_workers.push_back(worker);
    }
    worker->start();
    return worker;
}

bool CPtpTransportUsb::waitForIo(unsigned timeoutMs)
{
    return d->m_mailbox->waitForNotice(timeoutMs);
}

std::shared_ptr<CPtpTransportUsbDevice> CPtpTransportUsb::usbDevice(const DevicePtr& device, const char* function)
{
    auto usb = std::dynamic_pointer_cast<CPtpTransportUsbDevice>(device);
    if (!usb) {
        triggerAssertion("deviceUsb != nullptr", function, kFile, __LINE__);
    }
    return usb;
}

bool CPtpTransportUsb::open(const DevicePtr& device)
{
    if (!d->m_inited || !device) {
        return false;
    }
    d->m_reports.push_back(CPtpTransportUsbPrivate::Report{device, true});
    return true;
}

bool CPtpTransportUsb::close(const DevicePtr& device)
{
    if (!d->m_inited || !device) {
        return false;
    }
    d->m_reports.push_back(CPtpTransportUsbPrivate::Report{device, false});
    return true;
}

bool CPtpTransportUsb::closeConnection(const DevicePtr& device)
{
    if (!d->m_inited) {
        return false;
    }
    auto usb = usbDevice(device,
                         QR_ASSERT_FUNCTION);
    if (!usb) {
        return false;
    }
    Logger() << "CPtpTransportUsb: letting go of" << usb->m_name << "; it is looked for again";
    if (usb->worker()) {
        d->markLetGo(usb->worker());
    }
    deviceLost(usb);
    d->requestRescan();
    return true;
}

bool CPtpTransportUsb::openSession(const DevicePtr& device)
{
    if (!d->m_inited) {
        return false;
    }
    auto usb = usbDevice(device, QR_ASSERT_FUNCTION);
    if (!usb) {
        return false;
    }
    usb->m_commands.push_back(CPtpTransportUsbDevice::Command{CPtpTransportUsbDevice::ckOpenSession, nullptr});
    return true;
}

bool CPtpTransportUsb::closeSession(const DevicePtr& device)
{
    if (!d->m_inited) {
        return false;
    }
    auto usb =
        usbDevice(device, QR_ASSERT_FUNCTION);
    if (!usb) {
        return false;
    }
    usb->m_commands.push_back(CPtpTransportUsbDevice::Command{CPtpTransportUsbDevice::ckCloseSession, nullptr});
    return true;
}

int CPtpTransportUsb::sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction)
{
    if (!d->m_inited || !transaction) {
        return 0;
    }
    auto usb = usbDevice(device, QR_ASSERT_FUNCTION);
    if (!usb) {
        return 0;
    }
    usb->m_commands.push_back(CPtpTransportUsbDevice::Command{CPtpTransportUsbDevice::ckTransaction, transaction});
    runCommand(usb);
    return 1;
}

void CPtpTransportUsb::runCommand(const std::shared_ptr<CPtpTransportUsbDevice>& device)
{
    // One command at a time per camera: a session command holds the queue until its
    // answer, a pass-through command until its answer has been delivered.
    if (!device || !device->m_ready || device->m_inFlight || device->m_commands.empty() || !device->worker()) {
        return;
    }
    CPtpTransportUsbDevice::Command command = std::move(device->m_commands.front());
    device->m_commands.pop_front();
    switch (command.kind) {
    case CPtpTransportUsbDevice::ckOpenSession:
        device->m_ready = false;
        device->m_sessionCommand = command.kind;
        device->worker()->post(CPtpUsbDeviceWorker::jobOpenSession);
        break;
    case CPtpTransportUsbDevice::ckCloseSession:
        device->m_ready = false;
        device->m_sessionCommand = command.kind;
        device->worker()->post(CPtpUsbDeviceWorker::jobCloseSession);
        break;
    case CPtpTransportUsbDevice::ckTransaction: {
        const CPtpTransaction& t = *command.transaction;
        // The I/O thread gets a copy of the request; the transaction itself is touched on
        // the tick only.
        auto request = std::make_unique<CPtpTransaction>(t.m_code, t.m_numParams, t.m_params[0], t.m_params[1],
                                                         t.m_params[2]);
        request->m_params[3] = t.m_params[3];
        request->m_params[4] = t.m_params[4];
        if (!t.m_outData.isEmpty()) {
            request->m_outData = CByteArray(t.m_outData.getData(), t.m_outData.getSize());
        }
        device->m_inFlight = command.transaction;
        device->worker()->post(CPtpUsbDeviceWorker::jobTransaction, std::move(request));
        break;
    }
    }
}

void CPtpTransportUsb::onUpdateCore(float)
{
    std::deque<CPtpTransportUsbPrivate::Report> reports;
    reports.swap(d->m_reports);
    for (const auto& report : reports) {
        if (DevicePtr device = report.device.lock()) {
            if (report.opened) {
                signal_deviceOpened(device).invoke(0);
            } else {
                signal_deviceClosed(device).invoke(0);
            }
        }
    }
    std::deque<PtpUsbNotice> notices = d->m_mailbox->takeAll();
    for (PtpUsbNotice& notice : notices) {
        deliver(notice);
    }
    const std::vector<DevicePtr> devices = m_devices;
    for (const DevicePtr& device : devices) {
        runCommand(std::dynamic_pointer_cast<CPtpTransportUsbDevice>(device));
    }
}

void CPtpTransportUsb::deliver(PtpUsbNotice& notice)
{
    if (!notice.worker) {
        return;
    }
    CPtpUsbDeviceWorker* key = notice.worker.get();
    auto found = d->m_byWorker.find(key);
    std::shared_ptr<CPtpTransportUsbDevice> device =
        found != d->m_byWorker.end() ? found->second.lock() : std::shared_ptr<CPtpTransportUsbDevice>();

    switch (notice.kind) {
    case PtpUsbNotice::ready: {
        if (found != d->m_byWorker.end()) {
            return;
        }
        auto made = std::make_shared<CPtpTransportUsbDevice>(notice.worker, notice.worker->nativeHandle(),
                                                             notice.worker->name());
        d->m_byWorker[key] = made;
        Logger() << "CPtpTransportUsb: found ptp device with name" << made->m_name;
        addDevice(made);
        return;
    }
    case PtpUsbNotice::lost:
        if (device) {
            deviceLost(device);
        } else {
            d->m_byWorker.erase(key);
            d->retire(notice.worker);
        }
        return;
    case PtpUsbNotice::sessionOpened:
    case PtpUsbNotice::sessionClosed:
        if (!device) {
            return;
        }
        // The device is ready again whatever the answer: a failed open releases it with
        // its error instead of leaving the queue waiting for good.
        device->m_ready = true;
        if (notice.kind == PtpUsbNotice::sessionOpened) {
            signal_sessionOpened(device).invoke(notice.result);
        } else {
            signal_sessionClosed(device).invoke(notice.result);
        }
        return;
    case PtpUsbNotice::transactionDone: {
        if (!device || !device->m_inFlight) {
            return;
        }
        std::shared_ptr<CPtpTransaction> transaction = device->m_inFlight;
        PtpUsbAnswer& answer = notice.answer;
        transaction->m_retCode = answer.retCode;
        if (answer.hasData) {
            transaction->m_inData = std::move(answer.inData);
        }
        signal_transactionComplete(device).invoke(transaction);
        // Erased only once the answer has been handed over.
        if (device->m_inFlight == transaction) {
            device->m_inFlight.reset();
        }
        return;
    }
    case PtpUsbNotice::cameraEvent:
        if (device) {
            device->signal_event().invoke(notice.event);
        }
        return;
    }
}

void CPtpTransportUsb::deviceLost(const std::shared_ptr<CPtpTransportUsbDevice>& device)
{
    // Everything the camera still owed fails now, so that no caller waits for good.
    if (!device->m_ready) {
        device->m_ready = true;
        if (device->m_sessionCommand == CPtpTransportUsbDevice::ckOpenSession) {
            signal_sessionOpened(device).invoke(int(PTP_RC_IO_ERROR));
        } else {
            signal_sessionClosed(device).invoke(int(PTP_RC_IO_ERROR));
        }
    }
    std::vector<std::shared_ptr<CPtpTransaction>> failed;
    if (device->m_inFlight) {
        failed.push_back(device->m_inFlight);
        device->m_inFlight.reset();
    }
    std::deque<CPtpTransportUsbDevice::Command> queued;
    queued.swap(device->m_commands);
    for (auto& command : queued) {
        if (command.transaction) {
            failed.push_back(command.transaction);
        }
    }
    for (const auto& transaction : failed) {
        transaction->m_retCode = PTP_RC_IO_ERROR;
        signal_transactionComplete(device).invoke(transaction);
    }
    removeDevice(device);
}

void CPtpTransportUsb::removeDevice(const DevicePtr& device)
{
    if (auto usb = std::dynamic_pointer_cast<CPtpTransportUsbDevice>(device)) {
        if (usb->worker()) {
            d->m_byWorker.erase(usb->worker().get());
            d->retire(usb->worker());
        }
    }
    CPtpTransport::removeDevice(device);
}
