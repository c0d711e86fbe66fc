#pragma once
// Runs tests of this program inside a network namespace of their own: only loopback,
// ICMP datagram sockets allowed for every group, nothing reaching a real network.
#include <string>

namespace qrtest {

// Runs this test program again in a new network namespace, limited to the tests that
// match filter. Returns its exit status, or -1 when no namespace can be made here.
int runInNetworkNamespace(const std::string& filter);

// Like runInNetworkNamespace, but runs the shell commands of setup inside the namespace
// (after loopback is up) instead of the ping set-up. Where a plain namespace cannot be
// made, one owned by a new user namespace is used. -1 when neither can be made.
int runInNetworkNamespaceWith(const std::string& filter, const std::string& setup);

// True inside the program started by runInNetworkNamespace.
bool inNetworkNamespace();

} // namespace qrtest
