#pragma once
// Polls the serial ports every two seconds of core-tick time and announces the ports that
// appeared and those that went away.

#include <functional>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "steppers/cserialport.h"

class CSerialPortsWatcher : public ICamSerialPortsWatcher
{
public:
    using Lister = std::function<std::vector<CSerialPort::PortInfo>()>;
    // Called before announcing new ports; by default a 30 ms sleep that lets a new adapter's
    // driver settle before transports open the port.
    using Pause = std::function<void()>;

    static constexpr float kPollIntervalMs = 2000.0f;

    // An empty lister lists the system's ports.
    explicit CSerialPortsWatcher(Lister lister = Lister(), Pause pause = Pause());

    void update(float ms) override;
    const std::vector<CSerialPort::PortInfo>& ports() const { return m_ports; }

    CSignal<CSerialPort::PortInfo> signalDeviceAdded;
    CSignal<CSerialPort::PortInfo> signalDeviceRemoved;

private:
    Lister m_lister;
    Pause m_pause;
    std::vector<CSerialPort::PortInfo> m_ports;
    float m_elapsed = 0.0f;
};
