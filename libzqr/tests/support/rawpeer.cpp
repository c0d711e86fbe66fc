#include "support/rawpeer.h"

#include "core/zqerrors.h"
#include "socket/csocketname.h"
#include "support/nettree.h"
#include "text/cstring.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qrtest {

CByteArray message(uint32_t type, const std::vector<uint32_t>& numbers, const char* text)
{
    CNetMsg msg;
    msg.createHeader(type);
    for (uint32_t n : numbers)
        msg.writeUInt32(n);
    if (text)
        msg << CString(text);
    NETMSGHDR h = msg.header();
    std::memcpy(h.magic, "ZQPT", 4);
    h.length = static_cast<uint32_t>(msg.getSize());
    msg.setHeader(h, false);
    return msg.data();
}

CByteArray rawHeader(uint32_t length, uint32_t type)
{
    unsigned char bytes[16] = { 'Z', 'Q', 'P', 'T' };
    const uint32_t fields[3] = { length, type, 0 };
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i)
            bytes[4 + f * 4 + i] = static_cast<unsigned char>(fields[f] >> (8 * i));
    return CByteArray(bytes, sizeof(bytes));
}

CByteArray join(const std::vector<CByteArray>& parts)
{
    std::string all;
    for (const CByteArray& p : parts)
        all.append(static_cast<const char*>(p.getData()), p.getSize());
    return CByteArray(all.data(), all.size());
}

CByteArray repeat(const CByteArray& bytes, size_t count)
{
    std::string all;
    all.reserve(bytes.getSize() * count);
    for (size_t i = 0; i < count; ++i)
        all.append(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return CByteArray(all.data(), all.size());
}

std::vector<uint32_t> typesOf(std::vector<CNetMsg>& msgs)
{
    std::vector<uint32_t> types;
    for (CNetMsg& m : msgs)
        types.push_back(m.header().type);
    return types;
}

size_t virtualClients(CServer& server)
{
    size_t n = 0;
    for (size_t i = 0; i < server.numClients(); ++i)
        n += server.clientByOrd(static_cast<int>(i)).isVirtualClient() ? 1 : 0;
    return n;
}

bool honestClientServed(Instance& serving, Instance& local, const CString& password)
{
    Mirror m(local, password);
    if (m.connectTo(serving) != ZQ_OK)
        return false;
    return local.waiter.waitFor([&] {
        const auto child = objectAt(m.root, { 0, 0 });
        return m.root->numNetObjects() == 2 && child && child->value() == 33;
    });
}

RawPeer::RawPeer(unsigned short port, int receiveBuffer, const char* from)
{
    m_socket.createTcp();
    if (receiveBuffer > 0)
        ::setsockopt(m_socket.handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    if (from) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1
            || ::bind(m_socket.handle(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
            return;
    }
    m_connected = m_socket.connect(CSocketName(CString("127.0.0.1"), port), -1) == ZQ_OK;
    // The limit only catches a hang: a loaded machine may take seconds to check a password.
    m_socket.setRecvTimeout(60000);
}

void RawPeer::send(const CByteArray& bytes)
{
    const auto* p = static_cast<const char*>(bytes.getData());
    size_t sent = 0;
    while (sent < bytes.getSize()) {
        const int r = m_socket.send(p + sent, bytes.getSize() - sent);
        if (r <= 0)
            return; // the server closed; what is left does not matter
        sent += static_cast<size_t>(r);
    }
}

bool RawPeer::sendUntilStalled(const CByteArray& unit, int quietMs)
{
    const auto* p = static_cast<const char*>(unit.getData());
    size_t offset = 0;
    for (;;) {
        const ssize_t r = ::send(m_socket.handle(), p + offset, unit.getSize() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            offset = (offset + static_cast<size_t>(r)) % unit.getSize();
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd w { m_socket.handle(), POLLOUT, 0 };
        if (::poll(&w, 1, quietMs) == 0)
            return true;
    }
}

void RawPeer::cut(std::vector<CNetMsg>& out)
{
    while (m_pending.size() >= 16) {
        uint32_t length = 0;
        std::memcpy(&length, m_pending.data() + 4, 4);
        if (length < 16 || m_pending.size() < length)
            break;
        out.emplace_back(CByteArray(m_pending.data(), length));
        m_pending.erase(m_pending.begin(), m_pending.begin() + length);
    }
}

bool RawPeer::readUntilClosed(std::vector<CNetMsg>& out)
{
    char chunk[65536];
    for (;;) {
        const int r = m_socket.recv(chunk, sizeof(chunk));
        if (r == 0)
            break;
        if (r < 0)
            return m_socket.lastError() != ZQ_ERR_WOULD_BLOCK && m_socket.lastError() != ZQ_ERR_TIMEOUT;
        m_pending.insert(m_pending.end(), chunk, chunk + r);
        cut(out);
    }
    return true;
}

bool RawPeer::readMessages(size_t count, std::vector<CNetMsg>& out)
{
    char chunk[4096];
    while (out.size() < count) {
        const int r = m_socket.recv(chunk, sizeof(chunk));
        if (r <= 0)
            return false;
        m_pending.insert(m_pending.end(), chunk, chunk + r);
        cut(out);
    }
    return true;
}

} // namespace qrtest
