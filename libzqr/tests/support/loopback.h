#pragma once
// Test helpers for real sockets on 127.0.0.1: a listener on a free port and connected
// TCP pairs.

#include "socket/csocket.h"

#include <memory>

namespace qrtest {

// The local port that a socket is bound to (0 when it cannot be read).
unsigned short localPort(const CSocket& socket);

// A TCP listener on 127.0.0.1 with a port chosen by the system.
std::shared_ptr<CSocket> makeListener(int backlog = 16);

// A port on 127.0.0.1 where nothing listens (bound once and released).
unsigned short unusedPort();

struct TcpPair
{
    std::shared_ptr<CSocket> client;
    std::shared_ptr<CSocket> server;
};

// A connected pair over loopback; both sockets are blocking.
TcpPair makeTcpPair();

// Whether a descriptor is in non-blocking mode.
bool isNonBlocking(int fd);

} // namespace qrtest
