// The discovery half of the Wi-Fi camera manager: following the SSDP listener's
// announcements (and an mDNS browser's, where one works) into the device table.

#include "wft/cwftdiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "core/logfunction.h"
#include "mdns/cservicemdns.h"
#include "socket/csocketname.h"
#include "ssdp/cservicessdp.h"
#include "thread/cevent.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

namespace {
// One wait for the end of a check's pause is cut at this length.
constexpr int kMaxPauseWaitMs = 3600 * 1000;

bool parseIpv4(const CString& text, uint32_t& out)
{
    in_addr a {};
    const std::string s = text.toStdString();
    if (s.empty() || ::inet_pton(AF_INET, s.c_str(), &a) != 1) {
        return false;
    }
    out = ntohl(a.s_addr);
    return true;
}

// The network neighbourhood of an address: its IPv4 /24, or the address itself.
CString neighbourhood(const CString& address)
{
    uint32_t a = 0;
    if (!parseIpv4(address, a)) {
        return address;
    }
    return CString(static_cast<long long>(a >> 8));
}

CString announcementKey(const SSDP_PACKET& packet)
{
    return packet.sender + "|" + packet.usn + "|" + packet.location;
}

} // namespace

std::vector<WftLocalNetwork> wftLocalNetworks()
{
    std::vector<WftLocalNetwork> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return networks;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) {
            continue;
        }
        WftLocalNetwork n;
        n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        networks.push_back(n);
    }
    ::freeifaddrs(list);
    return networks;
}

bool wftIsOnLocalNetwork(const CString& address, const std::vector<WftLocalNetwork>& networks)
{
    uint32_t a = 0;
    if (!parseIpv4(address, a)) {
        return false;
    }
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) {
        return true;
    }
    for (const WftLocalNetwork& n : networks) {
        if ((a & n.mask) == (n.address & n.mask)) {
            return true;
        }
    }
    return false;
}

bool wftIsCanonCameraAnnouncement(const SSDP_PACKET& packet)
{
    return packet.server.contains(CString("Camera")) && packet.server.contains(CString("Canon"));
}

bool wftCameraAddress(const SSDP_PACKET& packet, const std::vector<WftLocalNetwork>& networks, CString& address,
                      CString& why)
{
    uint32_t host = 0;
    uint32_t sender = 0;
    if (!parseIpv4(packet.sender, sender)) {
        why = CString("sender unknown");
        return false;
    }
    if (!parseIpv4(packet.host, host) || host != sender) {
        why = CString("Location host") + " \"" + packet.host + "\" " + "is not the sender " + packet.sender;
        return false;
    }
    if (!wftIsOnLocalNetwork(packet.sender, networks)) {
        why = CString("sender ") + packet.sender + " is not on a local network";
        return false;
    }
    // The sender's own text: the host text may write the same address differently.
    address = packet.sender;
    return true;
}

void CWft::setServiceSSDP(const std::shared_ptr<CServiceSSDP>& ssdp)
{
    std::lock_guard<std::mutex> control(m_ssdpControlMutex);
    stopSSDPThread();
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_ssdp = ssdp;
    }
    if (ssdp) {
        m_stopSSDP = false;
        m_ssdpThread = std::thread([this] { threadWaitSSDPPacket(); });
    }
}

void CWft::stopSSDPThread()
{
    m_stopSSDP = true;
    // The thread waits on this event (besides the listener's) without a time-out.
    m_checkDone.set();
    if (m_ssdpThread.joinable()) {
        m_ssdpThread.join();
    }
}

std::shared_ptr<CServiceSSDP> CWft::serviceSSDP() const
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    return m_ssdp.lock();
}

void CWft::setServiceMDNS(const std::shared_ptr<CServiceMdns>& mdns)
{
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_mdns = mdns;
    }
    if (mdns) {
        m_slotMdnsDiscovered = mdns->signal_serviceDiscovered().connect(this, &CWft::serviceDiscovered);
        m_slotMdnsRemoved = mdns->signal_serviceRemoved().connect(this, &CWft::serviceRemoved);
    } else {
        m_slotMdnsDiscovered.disconnect();
        m_slotMdnsRemoved.disconnect();
    }
}

std::shared_ptr<CServiceMdns> CWft::serviceMdns() const
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    return m_mdns.lock();
}

void CWft::setCanonCheck(CanonCheck check)
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    m_canonCheck = std::move(check);
}

void CWft::serviceDiscovered(const CString& name, const CSocketName& socketName)
{
    const std::shared_ptr<CServiceMdns> mdns = serviceMdns();
    if (!mdns) {
        return;
    }
    const CString address = socketName.address();
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    if (m_deviceTable.count(address)) {
        return;
    }
    std::shared_ptr<CWftDevice> device = createDevice(address, mdns->isCanonByAddress(address));
    device->setName(name);
    m_discovered.insert(address);
    m_signalDeviceAdded.invoke(device);
}

void CWft::serviceRemoved(const CSocketName& socketName)
{
    const CString address = socketName.address();
    std::shared_ptr<CWftDevice> device;
    {
        std::lock_guard<CMutex> lock(m_mutexDeviceTable);
        auto it = m_deviceTable.find(address);
        // A device for an address the user entered stays.
        if (it == m_deviceTable.end() || !m_discovered.count(address)) {
            return;
        }
        device = it->second.device;
    }
    m_signalDeviceRemoved.invoke(device);
    std::lock_guard<CMutex> lock(m_mutexDeviceTable);
    device->stop();
    auto it = m_deviceTable.find(address);
    if (it != m_deviceTable.end() && it->second.device == device) {
        m_deviceTable.erase(it);
        m_discovered.erase(address);
    }
}

void CWft::threadWaitSSDPPacket()
{
    if (m_stopSSDP) {
        return;
    }
    // The listener is set only before this thread starts; one that is gone already never
    // comes back, and a new one starts a new thread.
    const std::shared_ptr<CServiceSSDP> ssdp = serviceSSDP();
    // A pass runs at once: announcements heard before the thread started count too.
    bool pending = true;
    while (ssdp && !m_stopSSDP) {
        // The thread sleeps until the listener's records change, a check ends, a stop is
        // asked for (it sets m_checkDone too), or the pause of an address whose check timed
        // out is over: then a pass runs although nothing new was heard, so that the address
        // is checked again.
        const bool heard = pending || CEvent::wait(ssdp->event(), m_checkDone, msUntilEarliest(m_checkPausedUntil, kMaxPauseWaitMs)) >= 0;
        if (heard || !m_checkPausedUntil.empty()) {
            pending = false;
            if (m_stopSSDP) {
                break;
            }
            reconcile(*ssdp);
        }
    }
    // Each check ends within its own time limit.
    joinChecks();
}

void CWft::joinChecks()
{
    for (const std::unique_ptr<DescriptionCheck>& check : m_checks) {
        if (check->thread.joinable()) {
            check->thread.join();
        }
    }
    m_checks.clear();
}

void CWft::collectChecks()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_checks.begin(); it != m_checks.end();) {
        DescriptionCheck& check = **it;
        if (!check.done.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        check.thread.join();
        if (!check.ok) {
            Logger() << QR_LOG_FUNCTION << ": no device for" << check.address << ", its description could not be read";
            if (check.info.timedOut) {
                // A host that did not answer in time may be a camera still busy joining the
                // network: it is asked again, not refused for as long as it announces itself.
                // After the short first wait it is asked with the whole time limit once the
                // new addresses had their turn; after that one, only after a pause.
                if (!check.first) {
                    m_checkPausedUntil[check.address] =
                        now + std::chrono::milliseconds(m_timedOutCheckPauseMs.load(std::memory_order_relaxed));
                }
                m_timedOutOnce.insert(check.address);
            } else {
                m_refusedAnnouncements.insert(check.keys.begin(), check.keys.end());
            }
        } else {
            std::lock_guard<CMutex> lock(m_mutexDeviceTable);
            if (!m_deviceTable.count(check.address)) {
                std::shared_ptr<CWftDevice> device = createDevice(check.address, true);
                device->setGuid(check.info.guidBytes);
                device->setName(check.info.friendlyName);
                device->setCanonInfo(check.info);
                m_discovered.insert(check.address);
                m_signalDeviceAdded.invoke(device);
            }
        }
        it = m_checks.erase(it);
    }
    for (auto it = m_checkPausedUntil.begin(); it != m_checkPausedUntil.end();) {
        it = it->second <= now ? m_checkPausedUntil.erase(it) : std::next(it);
    }
}

void CWft::reconcile(CServiceSSDP& ssdp)
{
    std::vector<SSDP_PACKET> announcements;
    {
        std::lock_guard<CMutex> lock(ssdp.mutexPackets());
        for (const auto& entry : ssdp.packets()) {
            if (wftIsCanonCameraAnnouncement(entry.second)) {
                announcements.push_back(entry.second);
            }
        }
    }
    CanonCheck check;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        check = m_canonCheck;
    }
    if (!check) {
        check = [](const CString& address, CWftDevice::CanonCameraInfo& info, int timeoutMs) {
            return CWftDevice::canonCanConnectWithAddress(address, info, timeoutMs);
        };
    }
    collectChecks();
    std::optional<Announced> announced = sortAnnouncements(announcements);
    if (!announced) {
        // An unfinished pass removes nothing.
        return;
    }
    queueInOrderHeard(announced->wanted);
    startChecks(announced->wanted, check);
    forgetUnannounced(*announced);
}

std::optional<CWft::Announced> CWft::sortAnnouncements(const std::vector<SSDP_PACKET>& announcements)
{
    const std::vector<WftLocalNetwork> networks = wftLocalNetworks();
    Announced out;
    for (const SSDP_PACKET& packet : announcements) {
        if (m_stopSSDP) {
            return std::nullopt;
        }
        if (packet.removed) {
            Logger() << QR_LOG_FUNCTION << "canon wft device removed";
            continue;
        }
        const CString key = announcementKey(packet);
        out.keys.insert(key);
        const bool known = m_refusedAnnouncements.count(key) > 0;
        CString address;
        CString why;
        if (!wftCameraAddress(packet, networks, address, why)) {
            if (!known) {
                Logger() << QR_LOG_FUNCTION << ": announcement ignored," << why;
                m_refusedAnnouncements.insert(key);
            }
            continue;
        }
        out.named.insert(address);
        if (existDeviceWithAddress(address) || known) {
            continue;
        }
        auto entry =
            std::find_if(out.wanted.begin(), out.wanted.end(), [&](const auto& w) { return w.first == address; });
        if (entry == out.wanted.end()) {
            out.wanted.emplace_back(address, std::vector<CString>());
            entry = std::prev(out.wanted.end());
        }
        entry->second.push_back(key);
    }
    return out;
}

void CWft::queueInOrderHeard(std::vector<std::pair<CString, std::vector<CString>>>& wanted)
{
    // The order of the records (by name) plays no part: whoever picks names that sort first
    // does not go ahead.
    for (const auto& entry : wanted) {
        if (!m_firstSeen.count(entry.first)) {
            m_firstSeen[entry.first] = m_nextSeen++;
        }
    }
    std::stable_sort(wanted.begin(), wanted.end(), [this](const auto& x, const auto& y) {
        const bool xLate = m_timedOutOnce.count(x.first) > 0;
        const bool yLate = m_timedOutOnce.count(y.first) > 0;
        if (xLate != yLate) {
            return yLate;
        }
        return m_firstSeen[x.first] < m_firstSeen[y.first];
    });
}

void CWft::startChecks(std::vector<std::pair<CString, std::vector<CString>>>& wanted, const CanonCheck& check)
{
    std::map<CString, size_t> perNeighbourhood;
    for (const std::unique_ptr<DescriptionCheck>& c : m_checks) {
        ++perNeighbourhood[neighbourhood(c->address)];
    }
    // The descriptions are read on threads of their own, outside every lock: a host that
    // never answers holds up only its own check, and the hosts of one neighbourhood hold
    // only some of the places. What is left waits for a later pass.
    for (auto& entry : wanted) {
        // Named apart, not as a structured binding: the lambda below captures the address.
        const auto& address = entry.first;
        auto& addressKeys = entry.second;
        if (m_checks.size() >= kMaxDescriptionChecks) {
            break;
        }
        const bool running = std::any_of(m_checks.begin(), m_checks.end(),
                                          [&](const std::unique_ptr<DescriptionCheck>& c) { return c->address == address; });
        if (running || m_checkPausedUntil.count(address)) {
            continue;
        }
        size_t& near = perNeighbourhood[neighbourhood(address)];
        if (near >= kMaxChecksPerNeighbourhood) {
            continue;
        }
        ++near;
        auto job = std::make_unique<DescriptionCheck>();
        job->address = address;
        job->keys = std::move(addressKeys);
        job->first = !m_timedOutOnce.count(address);
        const int timeoutMs = job->first ? kFirstCheckTimeoutMs : CWftDevice::kCanonDescriptionTimeoutMs;
        DescriptionCheck* raw = job.get();
        raw->thread = std::thread([this, raw, check, timeoutMs] {
            raw->ok = check(raw->address, raw->info, timeoutMs);
            raw->done.store(true, std::memory_order_release);
            m_checkDone.set();
        });
        m_checks.push_back(std::move(job));
    }
}

void CWft::forgetUnannounced(const Announced& announced)
{
    // Refusals are forgotten once their announcement is gone, so a camera that comes back
    // is looked at again.
    for (auto it = m_refusedAnnouncements.begin(); it != m_refusedAnnouncements.end();) {
        it = announced.keys.count(*it) ? std::next(it) : m_refusedAnnouncements.erase(it);
    }
    // So is the queue place of an address that no announcement names any more.
    std::erase_if(m_firstSeen, [&](const auto& e) { return !announced.named.count(e.first); });
    std::erase_if(m_timedOutOnce, [&](const CString& a) { return !announced.named.count(a); });

    std::vector<std::pair<CString, std::shared_ptr<CWftDevice>>> gone;
    {
        std::lock_guard<CMutex> lock(m_mutexDeviceTable);
        for (const auto& entry : m_deviceTable) {
            if (m_discovered.count(entry.first) && !announced.named.count(entry.first)) {
                gone.emplace_back(entry.first, entry.second.device);
            }
        }
    }
    for (const auto& entry : gone) {
        removeDiscovered(entry.first, entry.second);
    }
}

void CWft::removeDiscovered(const CString& address, const std::shared_ptr<CWftDevice>& device)
{
    std::unique_lock<CMutex> lock(m_mutexDeviceTable);
    auto it = m_deviceTable.find(address);
    if (it == m_deviceTable.end() || it->second.device != device || !m_discovered.count(address)) {
        return;
    }
    device->stop();
    lock.unlock();
    m_signalDeviceRemoved.invoke(device);
    lock.lock();
    it = m_deviceTable.find(address);
    if (it != m_deviceTable.end() && it->second.device == device) {
        m_deviceTable.erase(it);
        m_discovered.erase(address);
    }
}
