// The order of a server's password checks: a few at once, one at a time per address, first
// come, and those from an address or network that gave wrong passwords behind the others; the
// wrong passwords counted per address and per network.
#include "server/cloginchecks.h"
#include "server/cserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LoginChecks, NetworkOfAnAddress)
{
    struct Case
    {
        const char* address;
        const char* network;
    };
    const Case cases[] = {
        { "127.0.0.1", "127.0.0.0/24" },
        { "127.0.0.255", "127.0.0.0/24" },
        { "127.1.2.3", "127.1.2.0/24" },
        { "10.0.3.0", "10.0.3.0/24" },
        { "::ffff:192.168.5.7", "192.168.5.0/24" },
        { "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64" },
        { "2001:db8:1:2::ffff", "2001:db8:1:2::/64" },
        { "2001:db8:1:3::1", "2001:db8:1:3::/64" },
        { "::1", "::/64" },
        // Text that is no address is a network of its own.
        { "not an address", "not an address" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLoginChecks::networkOf(c.address), c.network) << c.address;
}

// Checks queued from `addresses` in that order, each recording its index when its turn
// comes.
struct Queue
{
    CLoginChecks checks;
    std::vector<CLoginChecks::Ticket> tickets;
    std::vector<size_t> turns;

    void add(const std::vector<std::string>& addresses)
    {
        for (const std::string& a : addresses) {
            const size_t index = tickets.size();
            tickets.push_back(checks.enqueue(a, [this, index] { turns.push_back(index); }));
        }
    }
    // Ends the running checks in the order they began, each before the next one is
    // looked at, until none is left; the order of all turns.
    std::vector<size_t> drain()
    {
        for (size_t done = 0; done < turns.size(); ++done) {
            EXPECT_TRUE(checks.mayRun(tickets[turns[done]])) << turns[done];
            checks.finish(tickets[turns[done]]);
        }
        return turns;
    }
};

TEST(LoginChecks, TurnsComeFewAtOnceOnePerAddressAndGuessersLast)
{
    struct Case
    {
        const char* name;
        // Wrong passwords noted before the checks are queued.
        std::vector<std::string> guessed;
        std::vector<std::string> queued;
        std::vector<size_t> order;
    };
    const Case cases[] = {
        { "first come", {}, { "10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.3.1" }, { 0, 1, 2, 3 } },
        // The second check of an address waits for its first, not for later ones.
        { "one at a time per address", {}, { "10.0.0.1", "10.0.0.1", "10.0.1.1", "10.0.2.1" }, { 0, 2, 1, 3 } },
        { "an address that guessed goes behind",
          { "10.0.0.1" },
          { "10.0.0.1", "10.0.0.1", "10.1.0.1", "10.2.0.1" },
          { 2, 3, 0, 1 } },
        // A fresh address of a network that guessed goes behind an unknown one.
        { "a network that guessed goes behind",
          { "10.0.0.1" },
          { "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.1.0.1" },
          { 3, 0, 1, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue q;
        for (const std::string& a : c.guessed)
            q.checks.noteResult(a, false);
        // Checks from elsewhere take every place first, so the case's all wait.
        std::vector<std::string> first;
        for (size_t i = 0; i < CLoginChecks::kMostAtOnce; ++i)
            first.push_back("192.0.2." + std::to_string(1 + i));
        q.add(first);
        ASSERT_EQ(q.turns.size(), CLoginChecks::kMostAtOnce) << "turns given at once";
        q.add(c.queued);
        EXPECT_EQ(q.turns.size(), CLoginChecks::kMostAtOnce) << "a turn beyond the places";
        EXPECT_EQ(q.checks.numWaiting(), c.queued.size());
        std::vector<size_t> order;
        for (const size_t turn : q.drain()) {
            if (turn >= first.size())
                order.push_back(turn - first.size());
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(q.checks.numWaiting(), 0u);
    }
}

TEST(LoginChecks, AWithdrawnOrEndedCheckPassesItsPlaceOn)
{
    Queue q;
    q.add({ "10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.3.1" });
    ASSERT_EQ(q.turns, (std::vector<size_t> { 0, 1 }));
    // A waiting check gives way: it never gets a turn. A running one cannot be withdrawn.
    EXPECT_TRUE(q.checks.withdraw(q.tickets[2]));
    EXPECT_FALSE(q.checks.withdraw(q.tickets[2]));
    EXPECT_FALSE(q.checks.withdraw(q.tickets[0]));
    EXPECT_FALSE(q.checks.waiting(q.tickets[2]));
    EXPECT_TRUE(q.checks.waiting(q.tickets[3]));
    // A connection that ends while its check runs frees the place, once.
    q.checks.finish(q.tickets[0]);
    q.checks.finish(q.tickets[0]);
    EXPECT_EQ(q.turns, (std::vector<size_t> { 0, 1, 3 }));
    EXPECT_TRUE(q.checks.mayRun(q.tickets[3]));
}

TEST(LoginChecks, WrongPasswordsMakeTheAddressAndItsNetworkWait)
{
    CLoginChecks checks;
    // The address's own free wrong passwords, then it waits; its network does not yet.
    for (int i = 0; i < CServer::kFreeLoginFailures; ++i) {
        EXPECT_EQ(checks.waitLeftMs("10.0.0.1"), 0) << i;
        checks.noteResult("10.0.0.1", false);
    }
    bool forNetwork = true;
    EXPECT_GT(checks.waitLeftMs("10.0.0.1", &forNetwork), 0);
    EXPECT_FALSE(forNetwork);
    EXPECT_EQ(checks.waitLeftMs("10.0.0.2"), 0);
    EXPECT_EQ(checks.failures("10.0.0.2"), CServer::kFreeLoginFailures);
    // Fresh addresses of the network give the rest of its free ones: then all of its hosts
    // wait, and nobody elsewhere.
    for (int i = CServer::kFreeLoginFailures; i < CServer::kFreeNetworkLoginFailures; ++i)
        checks.noteResult("10.0.0." + std::to_string(10 + i), false);
    EXPECT_GT(checks.waitLeftMs("10.0.0.200", &forNetwork), 0);
    EXPECT_TRUE(forNetwork);
    EXPECT_EQ(checks.waitLeftMs("10.0.1.1"), 0);
    // An accepted password clears the address's count, not the network's.
    checks.noteResult("10.0.0.1", true);
    EXPECT_EQ(checks.addressFailures("10.0.0.1"), 0);
    EXPECT_EQ(checks.failures("10.0.0.1"), CServer::kFreeNetworkLoginFailures);
}

} // namespace
