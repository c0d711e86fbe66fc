#pragma once
// Finds WeMacro rails among the serial ports the watcher reports and carries their 12-byte
// commands. Probes run on a worker of the transport's own and attach their rail on the core
// tick; a rail's commands and reads run on that rail's own worker.

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "callback/cexecutionqueue.h"
#include "steppers/cserialport.h"
#include "steppers/cserialportswatcher.h"
#include "steppers/csteppertransport.h"
#include "thread/cmutex.h"
#include "thread/cworkerthread.h"

// A rail's port, with the path it was made for (kept even when the port failed to open,
// so that the rail is still found when its port goes away).
class CWemacroLink : public CTransportDeviceCom
{
public:
    explicit CWemacroLink(const CString& path);
    CString m_path;
};

class CWemacroTransport : public CStepperTransport
{
public:
    enum WemacroCommand
    {
        MoveForward = 0,
        MoveBackward = 1,
        WriteConfiguration = 2,
        Shutter = 3,
    };

    static constexpr uint32_t kBaudRate = 9600;
    static constexpr uint32_t kPortTimeoutMs = 100;
    static constexpr uint32_t kProbeTimeoutMs = 1000;
    // Settings key: the serial ports (paths) the user enabled for WeMacro rails. Only these
    // ports, or one that names itself a WeMacro rail, are ever opened: the rail's adapter
    // has no USB ids of its own to tell it from any other serial device.
    static constexpr const char* kEnabledPortsKey = "Preferences/Wemacro/EnabledPorts";

    CWemacroTransport();
    ~CWemacroTransport() override;

    // Takes its turn in the offers of the camera core's serial-port watcher.
    void init() override;
    // Registers with `watcher`: offered each new port in turn, told of every removal.
    void watch(CSerialPortsWatcher& watcher);
    // Attaches the rails whose probe has answered.
    void update(float ms) override;

    void deviceAdded(const CSerialPort::PortInfo& port);
    // A port offered by the watcher: `answer` says, once the probe is over, whether the
    // port is a rail (true also while it is being probed or already attached here).
    void offerPort(const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer);
    void deviceRemoved(const CSerialPort::PortInfo& port);
    // Whether the probe may open the port: one the user enabled (or of known ids), and
    // whose description says "usb".
    static bool mayProbe(const CSerialPort::PortInfo& port);
    // The probe: a forward move of no distance, which moves nothing, answered by the
    // forward-finished notification. Blocking (up to the probe's time-out); runs on the
    // probe worker.
    static bool deviceIsWemacro(const CSerialPort::PortInfo& port);

    // One command to the rail's port; true when all 12 bytes were written. Blocking: rails
    // call it on their own worker. Safe to call from any thread.
    bool sendCommand(const std::shared_ptr<CFocusDevice>& device, WemacroCommand command, uint32_t value = 0,
                     uint8_t byte3 = 0, uint8_t byte4 = 0, uint8_t byte5 = 0);
    // Up to `n` bytes from the rail's port within its time-out. `failed`, when given, tells
    // a port that failed (gone, I/O error) from one that had nothing to say.
    CByteArray readData(const std::shared_ptr<CFocusDevice>& device, size_t n, bool* failed = nullptr);

    // Ports whose probe has not answered yet.
    size_t pendingProbes() const { return m_probing.size(); }

private:
    std::shared_ptr<CWemacroLink> linkFor(const CFocusDevice* device) const;
    bool hasRailOn(const CString& path) const;
    void attachRail(const CSerialPort::PortInfo& port);
    void probed(const CSerialPort::PortInfo& port, bool isRail, const CSerialPortsWatcher::Answer& answer);

    // The links as the rails' workers see them; m_devices is the core tick's own.
    mutable CMutex m_linkMutex;
    std::map<const CFocusDevice*, std::shared_ptr<CWemacroLink>> m_links;
    // Port paths being probed; a port removed meanwhile is dropped from here, and its
    // probe's answer with it.
    std::set<CString> m_probing;
    CExecutionQueue m_results;
    // Last member: it is stopped (and its probe ended) before the rest goes away.
    std::unique_ptr<CWorkerThreadPool> m_probeWorker;
};
