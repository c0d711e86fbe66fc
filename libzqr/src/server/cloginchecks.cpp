#include "server/cloginchecks.h"

#include "core/logger.h"
#include "server/cserver.h"
#include "text/cstring.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {
// Addresses and networks whose wrong passwords are kept at most; beyond it, those whose
// wait has ended are forgotten first.
constexpr size_t kMostTrackedFailures = 4096;
} // namespace

std::string CLoginChecks::networkOf(const std::string& address)
{
    in_addr v4 {};
    in6_addr v6 {};
    unsigned char bytes[4] = {};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        std::memcpy(bytes, &v4, 4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memset(v6.s6_addr + 8, 0, 8);
            char text[INET6_ADDRSTRLEN] = {};
            if (!::inet_ntop(AF_INET6, &v6, text, sizeof text))
                return address;
            return std::string(text) + "/64";
        }
        std::memcpy(bytes, v6.s6_addr + 12, 4);
    } else {
        return address;
    }
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + ".0/24";
}

CLoginChecks::Ticket CLoginChecks::enqueue(const std::string& address, std::function<void()> turnCame)
{
    std::vector<std::function<void()>> tell;
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = m_nextTicket++;
        m_waiting.emplace(ticket, Waiting { address, std::move(turnCame) });
        tell = grantLocked();
    }
    for (const std::function<void()>& f : tell)
        f();
    return ticket;
}

bool CLoginChecks::mayRun(Ticket ticket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running.count(ticket) != 0;
}

bool CLoginChecks::waiting(Ticket ticket) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.count(ticket) != 0;
}

bool CLoginChecks::withdraw(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.erase(ticket) != 0;
}

void CLoginChecks::finish(Ticket ticket)
{
    std::vector<std::function<void()>> tell;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.erase(ticket);
        if (m_running.erase(ticket) == 0)
            return;
        tell = grantLocked();
    }
    for (const std::function<void()>& f : tell)
        f();
}

size_t CLoginChecks::numWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

std::vector<std::function<void()>> CLoginChecks::grantLocked()
{
    std::vector<std::function<void()>> tell;
    while (m_running.size() < kMostAtOnce) {
        std::set<std::string> busy;
        for (const auto& entry : m_running)
            busy.insert(entry.second);
        auto chosen = m_waiting.end();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (busy.count(it->second.address))
                continue;
            if (failuresLocked(it->second.address) == 0) {
                chosen = it;
                break;
            }
            if (chosen == m_waiting.end())
                chosen = it;
        }
        if (chosen == m_waiting.end())
            break;
        m_running.emplace(chosen->first, chosen->second.address);
        tell.push_back(std::move(chosen->second.turnCame));
        m_waiting.erase(chosen);
    }
    return tell;
}

int64_t CLoginChecks::leftMs(const std::map<std::string, Failures>& table, const std::string& key,
                             std::chrono::steady_clock::time_point now)
{
    const auto it = table.find(key);
    if (it == table.end())
        return 0;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now).count();
    return left > 0 ? left : 0;
}

int64_t CLoginChecks::waitLeftMs(const std::string& address, bool* forNetwork) const
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t own = leftMs(m_addressFailures, address, now);
    const int64_t network = leftMs(m_networkFailures, networkOf(address), now);
    if (forNetwork)
        *forNetwork = network > own;
    return std::max(own, network);
}

int64_t CLoginChecks::countFailure(std::map<std::string, Failures>& table, const std::string& key, int free,
                                   std::chrono::steady_clock::time_point now)
{
    if (table.size() >= kMostTrackedFailures && !table.count(key)) {
        std::erase_if(table, [now](const auto& entry) { return entry.second.until <= now; });
        if (table.size() >= kMostTrackedFailures)
            table.erase(table.begin());
    }
    Failures& failed = table[key];
    ++failed.count;
    if (failed.count < free)
        return 0;
    const int doublings = std::min(failed.count - free, 16);
    const int64_t waitMs =
        std::min<int64_t>(static_cast<int64_t>(CServer::kLoginBackoffMs) << doublings, CServer::kMaxLoginBackoffMs);
    failed.until = now + std::chrono::milliseconds(waitMs);
    return waitMs;
}

void CLoginChecks::noteResult(const std::string& address, bool accepted)
{
    const std::string network = networkOf(address);
    int addressCount = 0;
    int networkCount = 0;
    int64_t addressWait = 0;
    int64_t networkWait = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An accepted password clears its address's count, not its network's: a guesser
        // beside an honest host keeps the count it made.
        if (accepted) {
            m_addressFailures.erase(address);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        addressWait = countFailure(m_addressFailures, address, CServer::kFreeLoginFailures, now);
        networkWait = countFailure(m_networkFailures, network, CServer::kFreeNetworkLoginFailures, now);
        addressCount = m_addressFailures[address].count;
        networkCount = m_networkFailures[network].count;
    }
    if (addressWait > 0)
        Logger() << "Server:" << addressCount << "wrong passwords from" << CString(address.c_str()) << "; its next login waits"
                 << addressWait << "ms";
    if (networkWait > 0)
        Logger() << "Server:" << networkCount << "wrong passwords from the network" << CString(network.c_str())
                 << "; the next login of each of its hosts waits" << networkWait << "ms";
}

int CLoginChecks::addressFailures(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_addressFailures.find(address);
    return it == m_addressFailures.end() ? 0 : it->second.count;
}

int CLoginChecks::failuresLocked(const std::string& address) const
{
    const auto own = m_addressFailures.find(address);
    const auto network = m_networkFailures.find(networkOf(address));
    return (own == m_addressFailures.end() ? 0 : own->second.count) +
           (network == m_networkFailures.end() ? 0 : network->second.count);
}

int CLoginChecks::failures(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return failuresLocked(address);
}
