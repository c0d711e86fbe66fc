#pragma once
// Lists the serial ports when they may have changed and announces the ports that appeared
// and those that went away: when its change probe says so (udev's events, or a cheap look at
// the system's tty names), or, given a lister but no probe, every two seconds of core-tick
// time. A new port is also offered to the rail transports that
// look for their rails on ports, one transport at a time in the order they registered: the
// next one is asked only once the previous one has answered that the port is not its rail,
// so that two probes never talk to one port at once and a port that is a rail is left alone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

    // Called on every update with the tick time since the last one: whether the ports may
    // have changed since it last said so (true on its first call).
    using ChangeProbe = std::function<bool(float ms)>;

    // The answer of a transport to a port offered to it: true when it took the port. Called
    // once, on the core tick, at once or after a probe.
    using Answer = std::function<void(bool taken)>;
    using Offer = std::function<void(const CSerialPort::PortInfo& port, Answer answer)>;

    // An empty lister lists the system's ports; an empty probe with it asks the system's
    // tty events. A lister without a probe is asked every kPollIntervalMs.
    explicit CSerialPortsWatcher(Lister lister = Lister(), Pause pause = Pause(), ChangeProbe probe = ChangeProbe());

    // The system's tty changes, with `paths` (ports a user named) looked at by path too;
    // where udev does not run, the nodes coming and going in `deviceFolder` tell of them.
    static ChangeProbe systemProbe(std::function<std::vector<CString>()> paths = {},
                                   const std::string& deviceFolder = "/dev");

    void update(float ms) override;
    const std::vector<CSerialPort::PortInfo>& ports() const { return m_ports; }

    // Adds a transport to the end of the offer order; it is asked while `owner` lives.
    void addProber(const std::weak_ptr<void>& owner, Offer offer);
    // Ports waiting for a transport's answer.
    size_t portsOnOffer() const { return m_offers.size(); }

    CSignal<CSerialPort::PortInfo> signalDeviceAdded;
    CSignal<CSerialPort::PortInfo> signalDeviceRemoved;

private:
    struct Prober
    {
        std::weak_ptr<void> owner;
        Offer offer;
    };
    struct PortOffer
    {
        CSerialPort::PortInfo port;
        size_t next = 0;
        uint64_t generation = 0;
        bool waiting = false;
        bool inCall = false;
        bool taken = false;
    };
    void offerOn(const CString& path);
    void answered(const CString& path, uint64_t generation, bool taken);

    bool due(float ms);

    Lister m_lister;
    Pause m_pause;
    ChangeProbe m_probe;
    std::vector<CSerialPort::PortInfo> m_ports;
    float m_elapsed = 0.0f;
    std::vector<Prober> m_probers;
    std::map<CString, PortOffer> m_offers;
    uint64_t m_generation = 0;
    // Answers that come after the watcher has gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
