#pragma once
// Test helpers for the replication protocol spoken by hand: messages built byte by byte,
// a plain TCP peer that sends them and cuts what comes back, and counts of a server's
// connections.

#include "core/cbytearray.h"
#include "io/cnetmsg.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "text/cstring.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrtest {

// A whole message as a sender completes it: magic and length set, sequence 0.
CByteArray message(uint32_t type, const std::vector<uint32_t>& numbers = {}, const char* text = nullptr);
// A bare header with any length and type.
CByteArray rawHeader(uint32_t length, uint32_t type);
CByteArray join(const std::vector<CByteArray>& parts);
// `count` copies of the same bytes.
CByteArray repeat(const CByteArray& bytes, size_t count);
std::vector<uint32_t> typesOf(std::vector<CNetMsg>& msgs);
// The serving ends of connections a server holds.
size_t virtualClients(CServer& server);

struct Instance;

// Whether an honest connection from `local` still gets the whole published tree of
// `serving` (the test tree of Instance).
bool honestClientServed(Instance& serving, Instance& local, const CString& password);

// A plain TCP peer that connects to 127.0.0.1, sends bytes and cuts what comes back into
// messages.
class RawPeer
{
public:
    // A receive buffer size other than 0 is set before connecting, so a peer that stops
    // reading holds back little. `from` is the loopback address the peer connects from
    // (127.0.0.1 when empty), so a test can play several hosts.
    explicit RawPeer(unsigned short port, int receiveBuffer = 0, const char* from = nullptr);

    bool connected() const { return m_connected; }
    int handle() const { return m_socket.handle(); }
    void send(const CByteArray& bytes);
    // Sends without blocking until the socket takes no more for `quietMs` (the peer stopped
    // reading) or the connection fails; false on a failure.
    bool sendUntilStalled(const CByteArray& unit, int quietMs);
    void close() { m_socket.disconnectAbortive(); }

    // Reads until the server closes (true) or nothing came for a minute (false).
    bool readUntilClosed(std::vector<CNetMsg>& out);
    // Reads exactly `count` messages (false on a close or a time-out before).
    bool readMessages(size_t count, std::vector<CNetMsg>& out);

private:
    void cut(std::vector<CNetMsg>& out);

    CSocket m_socket;
    bool m_connected = false;
    std::vector<char> m_pending;
};

} // namespace qrtest
