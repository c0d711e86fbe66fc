#include "steppers/cserialportswatcher.h"

#include "core/tickdue.h"
#include "impl/serial.h"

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

CSerialPortsWatcher::CSerialPortsWatcher(Lister lister, Pause pause, ChangeProbe probe)
    : m_pause(pause ? std::move(pause) : Pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); })),
      m_probe(probe || lister ? std::move(probe) : systemProbe())
{
    m_lister = lister ? std::move(lister) : Lister(&CSerialPort::listPorts);
}

CSerialPortsWatcher::ChangeProbe CSerialPortsWatcher::systemProbe(std::function<std::vector<CString>()> paths,
                                                                  const std::string& deviceFolder)
{
    auto changes = std::make_shared<serial::PortChanges>("/sys/class/tty", serial::PortChanges::Udev::IfRunning,
                                                         deviceFolder);
    serial::PortChanges::Paths named;
    if (paths) {
        named = [paths] {
            std::vector<std::string> result;
            for (const CString& path : paths()) {
                result.push_back(path.toStdString());
            }
            return result;
        };
    }
    return [changes, named](float ms) {
        const bool changed = changes->changed(ms, named);
        // udev's events, like the fallback's looks, are taken on a pass, which may wait a
        // little for one that comes anyway.
        coretickpace::noteDueWindow(changes->msUntilLook(), coretickpace::kLookMayWaitMs);
        return changed;
    };
}

bool CSerialPortsWatcher::due(float ms)
{
    if (m_probe) {
        return m_probe(ms);
    }
    m_elapsed += ms;
    if (m_elapsed < kPollIntervalMs) {
        coretickpace::noteDueWindow(kPollIntervalMs - m_elapsed, coretickpace::kLookMayWaitMs);
        return false;
    }
    m_elapsed = 0.0f;
    coretickpace::noteDueWindow(kPollIntervalMs, coretickpace::kLookMayWaitMs);
    return true;
}

void CSerialPortsWatcher::update(float ms)
{
    if (!due(ms)) {
        return;
    }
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
        // A transport's answer about a port that went away is stale.
        m_offers.erase(info.port);
        signalDeviceRemoved.invoke(info);
    }
    m_ports = current;
    // The offers start once the transports have heard of every removal: a port that came
    // back under the same path (another description) is offered afresh.
    for (const CSerialPort::PortInfo& info : added) {
        if (m_probers.empty()) {
            continue;
        }
        PortOffer& offer = m_offers[info.port];
        offer = PortOffer();
        offer.port = info;
        offer.generation = ++m_generation;
        offerOn(info.port);
    }
}

void CSerialPortsWatcher::addProber(const std::weak_ptr<void>& owner, Offer offer)
{
    if (offer) {
        m_probers.push_back(Prober{owner, std::move(offer)});
    }
}

void CSerialPortsWatcher::offerOn(const CString& path)
{
    for (;;) {
        auto it = m_offers.find(path);
        if (it == m_offers.end() || it->second.waiting) {
            return;
        }
        PortOffer& offer = it->second;
        if (offer.taken || offer.next >= m_probers.size()) {
            m_offers.erase(it);
            return;
        }
        const Prober prober = m_probers[offer.next++];
        const std::shared_ptr<void> owner = prober.owner.lock();
        if (!owner) {
            continue;
        }
        offer.waiting = true;
        offer.inCall = true;
        const CSerialPort::PortInfo port = offer.port;
        const uint64_t generation = offer.generation;
        std::weak_ptr<int> alive = m_alive;
        prober.offer(port, [this, alive, path, generation](bool taken) {
            if (alive.lock()) {
                answered(path, generation, taken);
            }
        });
        // The offer may have gone meanwhile (the transport answered at once and took it).
        it = m_offers.find(path);
        if (it == m_offers.end() || it->second.generation != generation) {
            return;
        }
        it->second.inCall = false;
        // Still waiting: the transport answers after its probe.
    }
}

void CSerialPortsWatcher::answered(const CString& path, uint64_t generation, bool taken)
{
    auto it = m_offers.find(path);
    if (it == m_offers.end() || it->second.generation != generation || !it->second.waiting) {
        return;
    }
    PortOffer& offer = it->second;
    offer.waiting = false;
    offer.taken = taken;
    if (offer.inCall) {
        // Answered from inside the offer: offerOn goes on by itself.
        return;
    }
    offerOn(path);
}
