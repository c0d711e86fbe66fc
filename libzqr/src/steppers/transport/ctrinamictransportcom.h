#pragma once
// Finds Trinamic modules on the serial ports the port watcher reports and carries their TMCL
// exchanges. A new port is probed on the transport's worker; the rail is attached when the
// probe's answer comes back on the core tick.

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "steppers/cserialportswatcher.h"
#include "steppers/transport/ctrinamictransport.h"

class CTrinamicTransportCom : public CTrinamicTransport
{
public:
    static constexpr uint32_t kBaudRate = 9600;
    // Settings key: the serial ports (paths) the user enabled for Trinamic modules beyond
    // the known adapters.
    static constexpr const char* kEnabledPortsKey = "Preferences/Trinamic/EnabledPorts";

    CTrinamicTransportCom();
    ~CTrinamicTransportCom() override;

    // Takes its turn in the serial-port watcher's offers and listens to its removals.
    void init() override;
    // Registers with `watcher`: offered each new port in turn, told of every removal.
    void watch(CSerialPortsWatcher& watcher);
    Response performTransaction(const std::shared_ptr<CTransportDevice>& device, const CByteArray& command) override;

    void deviceAdded(const CSerialPort::PortInfo& port);
    // A port offered by the watcher: `answer` says, once the probe is over, whether the
    // port is a module (true also while it is being probed or already attached here).
    void offerPort(const CSerialPort::PortInfo& port, CSerialPortsWatcher::Answer answer);
    void deviceRemoved(const CSerialPort::PortInfo& port);

    // Whether the port may be probed at all: a known Trinamic adapter or a port the user
    // enabled, and never a CH340 adapter unless it names a Trinamic module.
    static bool mayProbe(const CSerialPort::PortInfo& port);
    // Asks the module on the port for its actual speed. Blocking.
    bool isTrinamic(const CSerialPort::PortInfo& port);
    // The USB ids of the adapters Trinamic modules show up as.
    static const std::vector<std::pair<uint16_t, uint16_t>>& knownAdapters();

private:
    static std::shared_ptr<CTransportDeviceCom> makeLink(const CString& path);
    bool probeLink(const std::shared_ptr<CTransportDeviceCom>& link);

    CSlot m_slotPortRemoved;
    // Ports being probed on the worker: not probed twice at once.
    std::set<CString> m_probing;
};
