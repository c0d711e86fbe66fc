// Drives a network camera's whole handshake against a camera on 127.0.0.1 whose answers are
// the input: the first two bytes (little-endian) give how many of the rest the camera sends
// on the command channel once it has read the Init Command Request; what follows it sends on
// the event channel once that channel has brought its Init Event Request. Each channel's
// bytes end with the camera closing that channel for writing, so every input ends quickly.
// A start that succeeds must have been answered with an Init Command Ack and a bare Init
// Event Ack: anything else taken for a connection aborts.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/cloggeros.h"
#include "core/logger.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "wft/cwftpacket.h"

namespace {

// How long the camera waits for the event channel once it has answered on the command
// channel before it closes the command channel; what the device does in that time decides
// nothing of its checks, only how quickly an input ends.
constexpr int kQuietMs = 50;
// A bound on every wait of the camera and the device: only a hang reaches it.
constexpr int kBoundMs = 5000;

class QuietLog : public CLoggerOs
{
public:
    void writeString(const CString&, bool) override {}
};

struct Camera
{
    int listen = -1;
    uint16_t port = 0;
};

Camera& camera()
{
    static Camera c = [] {
        Camera made;
        made.listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (made.listen < 0 || ::bind(made.listen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(made.listen, 8) != 0 || ::getsockname(made.listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::abort();
        }
        made.port = ntohs(a.sin_port);
        return made;
    }();
    return c;
}

bool readable(int fd, int ms)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, ms) > 0;
}

int acceptWithin(int ms)
{
    return readable(camera().listen, ms) ? ::accept4(camera().listen, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Drops connections an earlier input's device made that its camera never took up.
void dropStaleConnections()
{
    for (int fd; (fd = acceptWithin(0)) >= 0;) {
        ::close(fd);
    }
}

// The event channel's connection, once the device makes it within `ms`; -1 when it does not,
// or closes the command channel first (its handshake has failed).
int acceptEventChannel(int commandFd, int ms)
{
    pollfd p[2] = { { camera().listen, POLLIN, 0 }, { commandFd, POLLIN, 0 } };
    if (::poll(p, 2, ms) <= 0) {
        return -1;
    }
    if (p[0].revents & POLLIN) {
        return ::accept4(camera().listen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

// Reads one packet (as its length field says, within a bound); false on a close or silence.
bool readPacket(int fd)
{
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    while (bytes.size() < 4 || bytes.size() < size_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24)) {
        if (!readable(fd, kBoundMs)) {
            return false;
        }
        const ssize_t r = ::recv(fd, chunk, sizeof(chunk), 0);
        if (r <= 0) {
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + r);
        if (bytes.size() > 4096) {
            return true;
        }
    }
    return true;
}

void sendAll(int fd, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t r = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (r <= 0) {
            return;
        }
        sent += size_t(r);
    }
}

// The camera's side of one handshake; the descriptors it opened are left for the caller,
// which closes them once the device has finished.
void serve(const uint8_t* command, size_t commandSize, const uint8_t* event, size_t eventSize, int& commandFd,
           int& eventFd)
{
    commandFd = acceptWithin(kBoundMs);
    if (commandFd < 0 || !readPacket(commandFd)) {
        return;
    }
    sendAll(commandFd, command, commandSize);
    eventFd = acceptEventChannel(commandFd, kQuietMs);
    if (eventFd < 0) {
        ::shutdown(commandFd, SHUT_WR);
        eventFd = acceptEventChannel(commandFd, kBoundMs);
    }
    if (eventFd < 0 || !readPacket(eventFd)) {
        return;
    }
    sendAll(eventFd, event, eventSize);
    ::shutdown(eventFd, SHUT_WR);
}

// Whether `bytes` start with a whole packet of `type` (and, when given, of that length).
bool startsWith(const uint8_t* bytes, size_t size, uint32_t type, uint32_t length = 0)
{
    CWftPacketParser parser;
    parser.append(bytes, size);
    WftPacket packet;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    bool end = false;
    return parser.next(packet, payload, payloadSize, end) == CWftPacketParser::Packet && packet.type == type &&
           (length == 0 || packet.length == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietLog* quiet = [] {
        auto* log = new QuietLog();
        Logger::m_loggerOs = log;
        return log;
    }();
    (void)quiet;
    static const std::shared_ptr<CWft> wft = std::make_shared<CWft>();
    if (size < 2) {
        return 0;
    }
    size_t commandSize = size_t(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    if (commandSize > size) {
        commandSize = size;
    }
    const uint8_t* event = data + commandSize;
    const size_t eventSize = size - commandSize;

    dropStaleConnections();
    int commandFd = -1;
    int eventFd = -1;
    std::thread peer([&] { serve(data, commandSize, event, eventSize, commandFd, eventFd); });
    auto device = std::make_shared<CWftDevice>();
    device->setWft(wft);
    device->setAddress(CString("127.0.0.1", -1));
    device->setPort(camera().port);
    device->setHandshakeTimeout(kBoundMs);
    const int result = device->start();
    peer.join();
    if (result == 0 &&
        (!startsWith(data, commandSize, wptInitCommandAck) || !startsWith(event, eventSize, wptInitEventAck, kWftHeaderSize))) {
        // A camera that did not answer the handshake was taken for connected.
        std::abort();
    }
    device->stop();
    for (int fd : { commandFd, eventFd }) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return 0;
}
