#pragma once
// The I/O side of one USB camera: a thread that carries the device's commands one at a time
// over its pipes and a thread that reads its interrupt endpoint. Results and events go into
// the transport's mailbox; the core tick takes them out and emits the device signals.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cptptransaction.h"
#include "transports/cptptransportusbprotocol.h"

class CPtpUsbDeviceWorker;

// What the USB strings say about a device.
struct PtpUsbIdentity
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    CString manufacturer;
    CString product;
    CString serial;
};

// One message from an I/O thread to the core tick.
struct PtpUsbNotice
{
    enum Kind { ready, lost, sessionOpened, sessionClosed, transactionDone, cameraEvent };
    Kind kind = ready;
    std::shared_ptr<CPtpUsbDeviceWorker> worker;
    int result = 0;
    PtpUsbAnswer answer;
    PtpUsbEvent event;
};

// The mailbox between the I/O threads and the core tick.
class CPtpUsbMailbox
{
public:
    void post(PtpUsbNotice notice);
    std::deque<PtpUsbNotice> takeAll();
    // Waits until a notice is there or the time is up; for callers that have nothing else
    // to do until the devices answer (tests, benchmarks).
    bool waitForNotice(unsigned timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PtpUsbNotice> m_notices;
};

class CPtpUsbDeviceWorker : public std::enable_shared_from_this<CPtpUsbDeviceWorker>
{
public:
    enum JobKind { jobOpenSession, jobCloseSession, jobTransaction };

    // `release` runs once both threads have ended (it closes the native handle).
    CPtpUsbDeviceWorker(std::unique_ptr<IPtpUsbIo> io, const PtpUsbIdentity& identity,
                        std::shared_ptr<CPtpUsbMailbox> mailbox, std::function<void()> release = {});
    ~CPtpUsbDeviceWorker();
    CPtpUsbDeviceWorker(const CPtpUsbDeviceWorker&) = delete;
    CPtpUsbDeviceWorker& operator=(const CPtpUsbDeviceWorker&) = delete;

    // Starts the threads: the device is named (reading DeviceInfo when the USB strings do
    // not identify it) and then reported ready.
    void start();
    // Cancels what is running and ends both threads; safe to call more than once.
    void stop();

    void setTimeoutMs(unsigned ms);
    // Queues a command for the I/O thread. `request` is a private copy of the transaction's
    // request: the I/O thread never touches the caller's transaction.
    void post(JobKind kind, std::unique_ptr<CPtpTransaction> request = {});

    // The platform's object for the device (the libusb device), set before start().
    void setNativeHandle(void* handle) { m_nativeHandle = handle; }
    void* nativeHandle() const { return m_nativeHandle; }
    const PtpUsbIdentity& identity() const { return m_identity; }
    uint64_t bytesReceived() const { return m_protocol.bytesReceived(); }
    // Set before the ready notice is posted, read only after it has been taken.
    const CString& name() const { return m_name; }

private:
    struct Job
    {
        JobKind kind = jobTransaction;
        std::unique_ptr<CPtpTransaction> request;
    };

    void ioMain();
    void eventMain();
    void notify(PtpUsbNotice::Kind kind, int result = 0, PtpUsbAnswer answer = {});
    void deviceLost();
    // The device stopped answering: reported lost like a device that left the bus.
    void giveUp();
    CString resolveName();

    std::unique_ptr<IPtpUsbIo> m_io;
    PtpUsbIdentity m_identity;
    std::shared_ptr<CPtpUsbMailbox> m_mailbox;
    std::function<void()> m_release;
    CPtpUsbProtocol m_protocol;
    CString m_name;
    void* m_nativeHandle = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    bool m_lost = false;
    bool m_started = false;
    std::thread m_ioThread;
    std::thread m_eventThread;
};
