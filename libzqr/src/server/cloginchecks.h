#pragma once
// The password checks of a server's connections, in the order they run, and the wrong
// passwords counted per address and per network. A check costs a core for tens of
// milliseconds: only a few run at once and one at a time per address, the rest wait first
// come, and those from an address or network that gave wrong passwords wait behind the
// others, so a host that keeps guessing cannot crowd out a client it has never seen.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CLoginChecks
{
public:
    // Checks that run at one time.
    static constexpr size_t kMostAtOnce = 2;
    using Ticket = uint64_t;

    // The network `address` belongs to, as "a.b.c.0/24" or "prefix::/64"; an IPv4 address
    // written as IPv6 (::ffff:a.b.c.d) is taken as IPv4, and text that is no address is its
    // own network.
    static std::string networkOf(const std::string& address);

    // Queues the check of a connection from `address`: `turnCame` is called, without a lock
    // held and on any thread, once it may run (at once when a place is free).
    Ticket enqueue(const std::string& address, std::function<void()> turnCame);
    // Whether the check of `ticket` may run now.
    bool mayRun(Ticket ticket) const;
    // Whether `ticket` still waits for its turn.
    bool waiting(Ticket ticket) const;
    // Takes out a check that still waits for its turn (its connection gives way to another);
    // false when it runs already or is gone.
    bool withdraw(Ticket ticket);
    // The check of `ticket` is over, ran or not, or its connection ended: its place goes to
    // the next one. Nothing for a ticket that is gone.
    void finish(Ticket ticket);
    size_t numWaiting() const;

    // Milliseconds `address` must still wait before its next check, for its own wrong
    // passwords or for its network's (0: none; the waits are those of CServer); `forNetwork` tells which wait is the longer.
    int64_t waitLeftMs(const std::string& address, bool* forNetwork = nullptr) const;
    // The outcome of a check: a wrong password counts for the address and its network and
    // may start their wait; an accepted one clears the address's count.
    void noteResult(const std::string& address, bool accepted);
    // Wrong passwords from `address` since its last accepted one.
    int addressFailures(const std::string& address) const;
    // Those and the wrong passwords from its network.
    int failures(const std::string& address) const;

private:
    struct Waiting
    {
        std::string address;
        std::function<void()> turnCame;
    };
    struct Failures
    {
        int count = 0;
        std::chrono::steady_clock::time_point until {};
    };

    // Hands free places to waiting checks: those without wrong passwords first, each group
    // first come, none while its address has one running. Returns whom to tell.
    std::vector<std::function<void()>> grantLocked();
    int failuresLocked(const std::string& address) const;
    static int64_t leftMs(const std::map<std::string, Failures>& table, const std::string& key,
                          std::chrono::steady_clock::time_point now);
    // Counts one more wrong password of `key`; returns the wait it starts (0: none).
    static int64_t countFailure(std::map<std::string, Failures>& table, const std::string& key, int free,
                                std::chrono::steady_clock::time_point now);

    mutable std::mutex m_mutex;
    Ticket m_nextTicket = 1;
    // Ordered by ticket, so first come is first.
    std::map<Ticket, Waiting> m_waiting;
    std::map<Ticket, std::string> m_running;
    std::map<std::string, Failures> m_addressFailures;
    std::map<std::string, Failures> m_networkFailures;
};
