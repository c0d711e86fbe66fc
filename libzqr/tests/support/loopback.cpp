#include "support/loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qrtest {

unsigned short localPort(const CSocket& socket)
{
    sockaddr_in sin {};
    socklen_t len = sizeof(sin);
    if (::getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

std::shared_ptr<CSocket> makeListener(int backlog)
{
    auto listener = std::make_shared<CSocket>();
    if (listener->createTcp() != 0 || listener->bind(CSocketName("127.0.0.1", 0), true) != 0
        || listener->listen(backlog) != 0)
        return {};
    return listener;
}

unsigned short unusedPort()
{
    CSocket probe;
    if (probe.createTcp() != 0 || probe.bind(CSocketName("127.0.0.1", 0), false) != 0)
        return 0;
    const unsigned short port = localPort(probe);
    probe.disconnectAbortive();
    return port;
}

TcpPair makeTcpPair()
{
    TcpPair pair;
    auto listener = makeListener(4);
    if (!listener)
        return pair;
    auto client = std::make_shared<CSocket>();
    if (client->createTcp() != 0 || client->connect(CSocketName("127.0.0.1", localPort(*listener)), -1) != 0)
        return pair;
    CSocketName peer;
    pair.server = listener->accept(peer);
    pair.client = client;
    return pair;
}

bool isNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

} // namespace qrtest
