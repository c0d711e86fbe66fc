#pragma once
// The rail registry: owns the rail transports and lists the rail focus devices attached.
// Lock order: the device list's lock comes before the registry's. The registry therefore
// never holds its own lock while it calls out (signals, devices, transports): a path that
// holds the registry's lock takes no other lock.

#include <functional>
#include <memory>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "cfocusdevice.h"
#include "thread/cmutex.h"

class CRailWorker;
class CStepperTransport;

class CSteppers : public ICamSteppers
{
public:
    using TransportMaker = std::function<std::shared_ptr<CStepperTransport>()>;

    struct Transport
    {
        std::shared_ptr<CStepperTransport> transport;
        CSlot slotAdded;
        CSlot slotRemoved;
    };

    // The transports beginWork makes, in this order: Trinamic over FTDI, Trinamic over
    // serial ports, StackShot over FTDI, WeMacro. The order decides which transport is
    // offered a new device first.
    static std::vector<TransportMaker> defaultTransportMakers();

    explicit CSteppers(std::vector<TransportMaker> makers = defaultTransportMakers());
    ~CSteppers() override;

    int beginWork() override;
    int endWork() override;
    void update(float elapsedMs) override;

    void addFocusDevice(const std::shared_ptr<CFocusDevice>& device);
    void removeFocusDevice(const std::shared_ptr<CFocusDevice>& device);
    const std::vector<std::shared_ptr<CFocusDevice>>& focusDevices() const { return m_focusDevices; }
    size_t transportCount() const { return m_transports.size(); }

    void deviceAdded(std::shared_ptr<CFocusDevice> device);
    // Takes the rail off the list at once and closes it on a thread of the registry's own:
    // closing waits for the rail's last exchange with its controller, which must not hold
    // up the core tick.
    void deviceRemoved(std::shared_ptr<CFocusDevice> device);
    // Waits, at most `timeoutMs`, until the rails removed so far are closed; false when
    // they were not in time.
    bool waitRailsClosed(int timeoutMs);

    // The longest endWork waits for rails still closing.
    static constexpr int kCloseTimeoutMs = 10000;

    void setFocusBracketingTubeEnabled(bool enabled) { m_focusBracketingTubeEnabled = enabled; }
    bool focusBracketingTubeEnabled() const { return m_focusBracketingTubeEnabled; }

    CSignal<std::shared_ptr<CFocusDevice>> signalDeviceAdded;
    CSignal<std::shared_ptr<CFocusDevice>> signalDeviceRemoved;

private:
    std::vector<TransportMaker> m_makers;
    CMutex m_mutex;
    std::vector<Transport> m_transports;
    std::vector<std::shared_ptr<CFocusDevice>> m_focusDevices;
    bool m_focusBracketingTubeEnabled = false;
    // Closes removed rails off the core tick; made on the first removal.
    std::unique_ptr<CRailWorker> m_closer;
};
