#pragma once
// The base of every rail transport, the links between a rail and its FTDI chip or serial
// port, and the base of the rail focus devices.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "callback/callback.h"
#include "callback/cexecutionqueue.h"
#include "cfocusdevice.h"
#include "steppers/crailexchange.h"
#include "steppers/cserialport.h"
#include "steppers/ftdi/cftdi.h"

class CUsbDevice;

// A rail's link to its hardware; transports cast it to their own kind.
class CTransportDevice
{
public:
    virtual ~CTransportDevice();
    // Whether the link is in step with its controller (guarded by the I/O lock of the
    // transport that carries the link's exchanges).
    CRailLinkSync m_sync;
};

class CTransportDeviceFtdi : public CTransportDevice
{
public:
    // The bound on each transfer over the chip, unless a transport or a test sets another.
    static constexpr int kDefaultTimeoutMs = 1000;

    CTransportDeviceFtdi(const std::shared_ptr<CUsbDevice>& usbDevice, FT_HANDLE handle)
        : m_usbDevice(usbDevice), m_handle(handle)
    {
    }
    // The handle stays open: the transport that opened it closes it.
    std::weak_ptr<CUsbDevice> m_usbDevice;
    FT_HANDLE m_handle = nullptr;
    // The bound on each transfer over this link.
    std::atomic<int> m_timeoutMs{kDefaultTimeoutMs};
    // One request and its reply over the chip, each transfer bounded by the link's
    // time-out; under the I/O lock of the transport that carries the link's exchanges.
    railexchange::Result exchange(const railexchange::Request& request, const railexchange::Request& resync,
                                  const CString& who);
};

class CTransportDeviceCom : public CTransportDevice
{
public:
    template <class... Args>
    explicit CTransportDeviceCom(Args&&... args) : m_port(std::forward<Args>(args)...)
    {
    }
    CSerialPort m_port;
    // One request and its reply over the port (opened first if it is not), each transfer
    // bounded by the port's time-out; under the I/O lock of the transport that carries the
    // link's exchanges.
    railexchange::Result exchange(const railexchange::Request& request, const railexchange::Request& resync,
                                  const CString& who);
};

// The error a rail fails with when a command did not go through: ZQ_ERR_FAILED when the
// controller answered and refused it, ZQ_ERR_TIMEOUT when its line is there but it did not
// answer in step (the link given up on a silent controller too), and ZQ_ERR_NOT_CONNECTED
// when the line itself failed: the device is gone.
int railError(railexchange::Outcome outcome);

// Watches one kind of link for rails of one kind, makes a focus device for each rail it
// finds and carries that rail's commands.
class CStepperTransport : public CCallableObject<enable_shared_from_this_nothrow<CStepperTransport>>
{
public:
    CStepperTransport();
    ~CStepperTransport() override;

    virtual void init();
    virtual void deinit();
    // Puts the rail's hardware into its resting state when the rail closes.
    virtual void close(const std::shared_ptr<CFocusDevice>& device);
    virtual void update(float ms);
    // A rail starting again (its init): a lost link is given another chance, and one left out
    // of step is resynchronised before its next request. Blocking on the transport's I/O lock:
    // called on the rail's worker.
    virtual void resetLink(const std::shared_ptr<CFocusDevice>& rail);

    // The link of an attached rail; empty for a rail this transport does not hold.
    std::shared_ptr<CTransportDevice> linkOf(const std::shared_ptr<CFocusDevice>& device) const;

    // Whether a transport may open a serial port to look for its rail: only a port of a
    // known adapter (`knownIds`: vendor and product ids) or one the user named. Any other
    // port may carry another device that a probe's bytes would disturb.
    static bool mayProbeSerialPort(const CSerialPort::PortInfo& port,
                                   const std::vector<std::pair<uint16_t, uint16_t>>& knownIds,
                                   const std::vector<CString>& userEnabledPorts);

    CSignal<std::shared_ptr<CFocusDevice>> signalDeviceAdded;
    CSignal<std::shared_ptr<CFocusDevice>> signalDeviceRemoved;

protected:
    // Whether a rail is attached through this FTDI chip: such a chip is never opened again.
    bool isAttached(const std::shared_ptr<CUsbDevice>& device) const;
    // Enters the rail with its link (replacing the link of the same rail), initialises it
    // and announces it.
    void attachDevice(const std::shared_ptr<CFocusDevice>& device, const std::shared_ptr<CTransportDevice>& link);
    // Announces the removal of the rail whose link `matches` accepts, and forgets it.
    // Returns the rail, empty when none matched.
    template <class Match>
    std::shared_ptr<CFocusDevice> detachDevice(Match matches)
    {
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if (matches(it->second)) {
                std::shared_ptr<CFocusDevice> device = it->first;
                signalDeviceRemoved.invoke(device);
                m_devices.erase(device);
                return device;
            }
        }
        return nullptr;
    }

    std::map<std::shared_ptr<CFocusDevice>, std::shared_ptr<CTransportDevice>> m_devices;
    CSlotHolder m_slots;
};

// The base of the rail focus devices, with the settings every rail has and the error that
// put the rail out of service.
class CFocusDeviceStepper : public CFocusDevice
{
public:
    CFocusDeviceStepper();
    ~CFocusDeviceStepper() override;

    // The error that ended the last move (0 when none); a rail in error refuses moves. It
    // is read from any thread: the panel shows it while the core tick drives the rail.
    int lastError() const override { return m_error.load(); }
    // Runs the results the rail's worker has delivered (the core tick does it in updateTime).
    void processResults() { m_results.processQueue(); }

protected:
    // Puts the rail out of service with `error`, or back into it with 0; a change between
    // the two is announced through signalServiceChanged().
    void setError(int error);
    // The start of every rail's init: a rail that failed or was closed starts again. The
    // results its worker left are run first, so a failure reported late cannot put the rail
    // back out of service; then it stands still and serves.
    void startAfresh();

    float m_stepSize = 1.0f;
    uint32_t m_pause = 0;
    bool m_invert = false;

    // Core tick state, updated only from m_results.
    bool m_moving = false;
    // Set while the rail closes: the worker's jobs end early.
    std::atomic<bool> m_stopping{false};
    // What the worker hands back to the core tick.
    CExecutionQueue m_results;

private:
    std::atomic<int> m_error{0};
};
