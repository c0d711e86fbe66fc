#include "steppers/cserialportswatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

CString portKey(const CSerialPort::PortInfo& info)
{
    return info.port + info.description;
}

std::vector<CSerialPort::PortInfo> sortedByKey(std::vector<CSerialPort::PortInfo> ports)
{
    std::stable_sort(ports.begin(), ports.end(),
                     [](const CSerialPort::PortInfo& a, const CSerialPort::PortInfo& b) { return portKey(a) < portKey(b); });
    return ports;
}

// The entries of `from` whose key is not in `other` (both sorted by key), in key order.
std::vector<CSerialPort::PortInfo> missingFrom(const std::vector<CSerialPort::PortInfo>& from,
                                              const std::vector<CSerialPort::PortInfo>& other)
{
    std::vector<CSerialPort::PortInfo> result;
    std::set_difference(from.begin(), from.end(), other.begin(), other.end(), std::back_inserter(result),
                        [](const CSerialPort::PortInfo& a, const CSerialPort::PortInfo& b) { return portKey(a) < portKey(b); });
    return result;
}

} // namespace

CSerialPortsWatcher::CSerialPortsWatcher(Lister lister, Pause pause)
    : m_lister(lister ? std::move(lister) : Lister(&CSerialPort::listPorts)),
      m_pause(pause ? std::move(pause) : Pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }))
{
}

void CSerialPortsWatcher::update(float ms)
{
    m_elapsed += ms;
    if (m_elapsed < kPollIntervalMs) {
        return;
    }
    m_elapsed = 0.0f;
    const std::vector<CSerialPort::PortInfo> current = sortedByKey(m_lister());
    const std::vector<CSerialPort::PortInfo> previous = sortedByKey(m_ports);
    const std::vector<CSerialPort::PortInfo> added = missingFrom(current, previous);
    const std::vector<CSerialPort::PortInfo> removed = missingFrom(previous, current);
    if (!added.empty()) {
        m_pause();
        for (const CSerialPort::PortInfo& info : added) {
            signalDeviceAdded.invoke(info);
        }
    }
    for (const CSerialPort::PortInfo& info : removed) {
        signalDeviceRemoved.invoke(info);
    }
    m_ports = current;
}
