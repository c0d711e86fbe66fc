#pragma once
// The PTP transport for cameras on USB: still-image class devices (6/1/1) found through
// libusb, each served by its own I/O thread, with sessions and transaction ids kept here.
// Every result reaches the PTP layer from onUpdateCore, on the core tick thread.

#include <deque>
#include <functional>
#include <memory>

#include "cptptransport.h"
#include "transports/cptptransportusbworker.h"

class CPtpTransportUsbPrivate;

// One USB camera: its command queue on the tick side and its I/O worker.
class CPtpTransportUsbDevice : public CPtpTransportDevice
{
public:
    enum CommandKind : int { ckOpenSession = 0, ckCloseSession = 1, ckTransaction = 2 };

    struct Command
    {
        CommandKind kind = ckTransaction;
        std::shared_ptr<CPtpTransaction> transaction;
    };

    CPtpTransportUsbDevice(std::shared_ptr<CPtpUsbDeviceWorker> worker, void* nativeHandle, const CString& name);
    ~CPtpTransportUsbDevice() override;

    const PtpUsbIdentity& identity() const { return m_worker->identity(); }
    const std::shared_ptr<CPtpUsbDeviceWorker>& worker() const { return m_worker; }
    // Events the camera sent on its interrupt endpoint, delivered on the core tick.
    CSignal<PtpUsbEvent>& signal_event() { return m_signalEvent; }

    // False while a session is being opened or closed: no queued command starts then.
    bool m_ready = true;
    std::deque<Command> m_commands;
    // The one pass-through command on the wire. It stays here until its answer has been
    // handed to the PTP layer.
    std::shared_ptr<CPtpTransaction> m_inFlight;
    // The session command on the wire while m_ready is false.
    CommandKind m_sessionCommand = ckOpenSession;

private:
    std::shared_ptr<CPtpUsbDeviceWorker> m_worker;
    CSignal<PtpUsbEvent> m_signalEvent;
};

class CPtpTransportUsb : public CPtpTransport
{
public:
    CPtpTransportUsb();
    ~CPtpTransportUsb() override;

    bool init() override;
    bool deinit() override;
    bool start() override;
    bool stop() override;
    bool open(const DevicePtr& device) override;
    bool close(const DevicePtr& device) override;
    // Lets the camera go as if it had left the bus (what it owed fails, it leaves the device
    // list) and has the scan find it again after the pause of a camera that could not be
    // claimed, so that its entry can connect it anew.
    bool closeConnection(const DevicePtr& device) override;
    bool openSession(const DevicePtr& device) override;
    bool closeSession(const DevicePtr& device) override;
    int sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction) override;
    void onUpdateCore(float ms) override;
    void removeDevice(const DevicePtr& device) override;

    // Bound of every single USB transfer of devices found from now on.
    void setTransferTimeoutMs(unsigned ms);
    unsigned transferTimeoutMs() const;

    // Serves a device over the given pipes: the way the scan announces every camera it
    // opens, and the way tests announce a scripted one. The device is added on a later tick
    // once it has been named. `release` runs when its I/O has ended.
    std::shared_ptr<CPtpUsbDeviceWorker> adoptDevice(std::unique_ptr<IPtpUsbIo> io, const PtpUsbIdentity& identity,
                                                     void* nativeHandle, std::function<void()> release = {});
    // Waits until an I/O thread has a result for the tick; for callers with nothing else
    // to do meanwhile (tests, benchmarks).
    bool waitForIo(unsigned timeoutMs);

private:
    std::shared_ptr<CPtpTransportUsbDevice> usbDevice(const DevicePtr& device, const char* function);
    void runCommand(const std::shared_ptr<CPtpTransportUsbDevice>& device);
    void deliver(PtpUsbNotice& notice);
    void deviceLost(const std::shared_ptr<CPtpTransportUsbDevice>& device);

    std::shared_ptr<CPtpTransportUsbPrivate> d;
};
