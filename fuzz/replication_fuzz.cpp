// Feeds arbitrary bytes to one end of a replication connection, as a peer's stream would
// arrive: the cutting, the handlers of message types 1 to 9 and the object messages
// below them, on the serving end or the connecting end, before and after the login.
// The serving end is reached as a peer reaches it: a server listening on loopback accepts
// the peers' connections (its admission, with idle peers holding places for pending logins
// first), and its read loop takes the bytes from the socket.
#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cnetobject.h"
#include "server/cpasswordverifier.h"
#include "server/cserver.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

class FuzzObject : public CNetObject
{
public:
    uint32_t objectType() const override { return 1; }
    void sendState(CNetMsg& msg) override
    {
        msg.writeUInt32(m_value);
        msg << m_text;
    }
    void recvState(CNetMsg& msg) override
    {
        m_value = msg.readUInt32();
        msg >> m_text;
    }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&) override
    {
        if (msgId == 7)
            m_value = msg.readUInt32();
    }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }

private:
    uint32_t m_value = 0;
    CString m_text;
};

class FuzzRoot : public CBaseNetObject
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }
};

// The verifier of the password "pw", made once per process with the fewest rounds a stored
// verifier may have: the server's own hashing runs 100,000 rounds, which would turn every
// input into a second of key derivation instead of a look at the message path.
const CPasswordVerifier& passwordVerifier()
{
    static const CPasswordVerifier verifier = [] {
        static constexpr char kPassword[] = "pw";
        const std::array<uint8_t, CPasswordVerifier::kSaltSize> salt{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
        std::array<uint8_t, CPasswordVerifier::kHashSize> hash{};
        if (PKCS5_PBKDF2_HMAC(kPassword, int(sizeof(kPassword) - 1), salt.data(), int(salt.size()),
                              int(CPasswordVerifier::kMinIterations), EVP_sha256(), int(hash.size()), hash.data()) != 1) {
            std::fprintf(stderr, "replication_fuzz: no key derivation\n");
            std::abort();
        }
        auto hex = [](const uint8_t* p, size_t n) {
            static constexpr char kDigits[] = "0123456789abcdef";
            std::string out;
            for (size_t i = 0; i < n; ++i) {
                out += kDigits[p[i] >> 4];
                out += kDigits[p[i] & 15];
            }
            return out;
        };
        const std::string text = std::string(CPasswordVerifier::kScheme) + "$" +
                                 std::to_string(CPasswordVerifier::kMinIterations) + "$" + hex(salt.data(), salt.size()) +
                                 "$" + hex(hash.data(), hash.size());
        CPasswordVerifier v;
        if (!v.fromText(CString(text)) || !v.check(CString(kPassword))) {
            std::fprintf(stderr, "replication_fuzz: the verifier of the fuzz password is refused\n");
            std::abort();
        }
        return v;
    }();
    return verifier;
}

// A wait on the server that makes no headway for this long is a hang: the input is reported.
constexpr int kHangMs = 20000;

[[noreturn]] void hang(const char* what)
{
    std::fprintf(stderr, "replication_fuzz: %s\n", what);
    std::abort();
}

// A loopback port nothing listens on now (bound, read back and released).
unsigned short freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0)
        port = ntohs(sin.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A peer's blocking TCP connection to 127.0.0.1:port (-1 when it failed).
int connectPeer(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A server that stops reading must not hold the peer's send for ever.
    const timeval bound { kHangMs / 1000, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what the server takes; a server that closed the connection takes nothing more.
void sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        data += sent;
        size -= size_t(sent);
    }
}

// Reads the server's answers until it closes the connection: by then it has read every byte
// the peer sent before its own close. The bound is on a silence, not on the whole exchange.
void drainUntilClosed(int fd)
{
    char buffer[4096];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, kHangMs);
        if (ready == 0)
            hang("the server neither answered nor closed a connection whose peer had closed");
        if (ready < 0)
            return;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// The published tree: a root with an object that has a child, and a second object.
std::shared_ptr<FuzzRoot> publishedTree()
{
    auto served = std::make_shared<FuzzRoot>();
    auto top = std::make_shared<FuzzObject>();
    served->addNetObject(top);
    top->addNetObject(std::make_shared<FuzzObject>());
    served->addNetObject(std::make_shared<FuzzObject>());
    return served;
}

// The login a peer that knows the password sends first.
std::vector<uint8_t> loginBytes()
{
    std::vector<uint8_t> bytes;
    const auto add = [&](CNetMsg& msg) {
        NETMSGHDR h = msg.header();
        std::memcpy(h.magic, "ZQPT", 4);
        h.length = static_cast<uint32_t>(msg.getSize());
        msg.setHeader(h, false);
        const CByteArray data = msg.data();
        const auto* first = static_cast<const uint8_t*>(data.getData());
        bytes.insert(bytes.end(), first, first + data.getSize());
    };
    CNetMsg test;
    test.createHeader(CClient::MsgTestConnect);
    add(test);
    CNetMsg login;
    login.createHeader(CClient::MsgClientInfo);
    login << CString("pw");
    add(login);
    return bytes;
}

// The serving end: `idle` peers connect first and send nothing (they wait for their
// login), then the peer of the input sends it (after the login when `login`) in two
// writes, so a message may be split between two reads. Every peer then closes its
// sending side and reads until the server closes the connection.
void serveThroughSockets(const uint8_t* data, size_t size, size_t first, int idle, bool login)
{
    CServer server;
    server.setPasswordVerifier(passwordVerifier());
    // Few places, so a handful of peers reaches the limits of admission.
    server.setMaxConnections(4);
    server.addBaseObject(publishedTree());
    bool listening = false;
    for (int attempt = 0; attempt < 8 && !listening; ++attempt) {
        server.setPort(freePort());
        listening = server.startListening() == ZQ_OK;
    }
    if (!listening)
        hang("the server could not listen on any loopback port");

    std::vector<int> peers;
    for (int i = 0; i < idle; ++i)
        if (const int fd = connectPeer(server.port()); fd >= 0)
            peers.push_back(fd);
    const int peer = connectPeer(server.port());
    if (peer >= 0) {
        if (login) {
            static const std::vector<uint8_t> kLogin = loginBytes();
            sendAll(peer, kLogin.data(), kLogin.size());
        }
        sendAll(peer, data, first);
        sendAll(peer, data + first, size - first);
        peers.push_back(peer);
    }
    for (const int fd : peers)
        ::shutdown(fd, SHUT_WR);
    for (const int fd : peers) {
        drainUntilClosed(fd);
        ::close(fd);
    }
}

// The connecting end, with a linked mirror root as after a link request, before or after its
// login was accepted: the bytes go straight to its stream cutter in two reads.
void connectingEnd(const uint8_t* data, size_t size, size_t first, bool authorised)
{
    CServer server;
    server.setPasswordVerifier(passwordVerifier());
    server.addBaseObject(publishedTree());
    CClient client = server.createClient();
    auto mirror = std::make_shared<FuzzRoot>();
    client.linkToBaseNetObject(0, mirror);
    client.linkToBaseNetObject(1, mirror);
    if (authorised) {
        client.d_ptr()->authorised = true;
        client.d_ptr()->cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    }
    client.d_ptr()->unpackData(CByteArray(data, first));
    if (first < size)
        client.d_ptr()->unpackData(CByteArray(data + first, size - first));
    client.removeAllBaseNetObjects();
    server.removeAllClients();
}

} // namespace

// The first byte chooses the end: bit 0 the serving end (else the connecting end), bit 1 a
// peer that logged in, bits 2 to 4 (serving end) how many idle peers connect first; the
// second where the stream is split between two reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t split = 2 + (size > 2 ? data[1] % (size - 1) : 0);
    data += 2;
    size -= 2;
    const size_t first = split - 2 < size ? split - 2 : size;
    if (mode & 1)
        serveThroughSockets(data, size, first, (mode >> 2) & 7, (mode & 2) != 0);
    else
        connectingEnd(data, size, first, (mode & 2) != 0);
    return 0;
}
