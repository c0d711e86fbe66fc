#pragma once
// Runs tests of this program inside a network namespace of their own: only loopback,
// ICMP datagram sockets allowed for every group, nothing reaching a real network.
#include <chrono>
#include <string>

namespace qrtest {

// Generous: the runs take seconds; the limit only ends a hang before the test runner's.
constexpr std::chrono::seconds kNamespaceRunLimit { 180 };
// The status of a run that was killed at its limit or ended by a signal.
constexpr int kNamespaceRunKilled = 255;

// Runs this test program again in a new network namespace, limited to the tests that
// match filter. Returns its exit status, or -1 when no namespace can be made here. A run
// that passes limit is killed with everything it started, and the calling test fails.
int runInNetworkNamespace(const std::string& filter, std::chrono::seconds limit = kNamespaceRunLimit);

// Like runInNetworkNamespace, but runs the shell commands of setup inside the namespace
// (after loopback is up) instead of the ping set-up. Where a plain namespace cannot be
// made, one owned by a new user namespace is used. -1 when neither can be made.
int runInNetworkNamespaceWith(const std::string& filter, const std::string& setup,
                              std::chrono::seconds limit = kNamespaceRunLimit);

// True inside the program started by runInNetworkNamespace.
bool inNetworkNamespace();

} // namespace qrtest
