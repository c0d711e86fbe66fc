#include "socket/csocket.h"

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "socket/csocket_p.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr socklen_t kSockaddrInLen = sizeof(sockaddr_in);

void closeDescriptor(int fd)
{
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

timeval toTimeval(int ms)
{
    timeval tv {};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Waits for one descriptor with poll, which, unlike select's fixed sets, accepts any
// descriptor number. Returns poll's result; EINTR restarts the wait.
int waitFor(int fd, short events, int ms)
{
    pollfd p {};
    p.fd = fd;
    p.events = events;
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

size_t clampLength(size_t len)
{
    return len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;
}

} // namespace

CSocketPrivate::~CSocketPrivate()
{
    closeDescriptor(handle.exchange(-1));
    connected = false;
    writeFlag = false;
    recvFlag = false;
}

CSocket::CSocket()
    : d(std::make_shared<CSocketPrivate>())
{
}

CSocket::CSocket(int handle)
    : d(std::make_shared<CSocketPrivate>(handle, true))
{
}

CSocket::CSocket(const CSocket& other)
    : enable_shared_from_this_nothrow<CSocket>()
    , d(other.d)
    , m_lastError(other.m_lastError.load())
    , m_lastSysError(other.m_lastSysError.load())
{
}

CSocket& CSocket::operator=(const CSocket& other)
{
    if (this != &other) {
        d = other.d;
        m_lastError = other.m_lastError.load();
        m_lastSysError = other.m_lastSysError.load();
    }
    return *this;
}

CSocket::~CSocket() = default;

bool CSocket::isOpen() const { return d->handle != -1; }
int CSocket::handle() const { return d->handle; }
bool CSocket::isConnected() const { return d->connected; }
bool CSocket::canWrite() const { return d->writeFlag; }
bool CSocket::canRecv() const { return d->recvFlag; }

void CSocket::setWriteFlag(bool on)
{
    d->writeFlag = on;
    if (on)
        d->signal_needSendData.invoke(shared_from_this_nothrow());
}

void CSocket::setRecvFlag(bool on)
{
    d->recvFlag = on;
    if (on)
        d->signal_needRecvData.invoke(shared_from_this_nothrow());
}

void CSocketPrivate::sent(ssize_t taken, size_t asked)
{
    // A send that took every byte leaves room for more as far as anyone knows: the write
    // flag stays, and the selects that watch the socket sleep on. One that took less, or
    // failed, clears it and wakes them, so that they watch for room and report it.
    if (taken >= 0 && size_t(taken) == asked)
        return;
    if (writeFlag.exchange(false))
        wakeWatchers();
}

void CSocketPrivate::wakeWatchers()
{
    std::lock_guard lock(watchersMutex);
    for (Watcher& w : watchers)
        w.wake.set();
}

void CSocket::addWatcher(const CEvent& wake)
{
    std::lock_guard lock(d->watchersMutex);
    for (CSocketPrivate::Watcher& w : d->watchers) {
        if (w.wake.eventProvider() == wake.eventProvider()) {
            ++w.entries;
            return;
        }
    }
    d->watchers.push_back({ wake, 1 });
}

void CSocket::removeWatcher(const CEvent& wake)
{
    std::lock_guard lock(d->watchersMutex);
    std::erase_if(d->watchers, [&](CSocketPrivate::Watcher& w) {
        return w.wake.eventProvider() == wake.eventProvider() && --w.entries <= 0;
    });
}

CSignal<std::shared_ptr<CSocket>>& CSocket::signal_needRecvData() { return d->signal_needRecvData; }
CSignal<std::shared_ptr<CSocket>>& CSocket::signal_needSendData() { return d->signal_needSendData; }

int CSocket::lastError() const { return m_lastError; }
int CSocket::lastSysError() const { return m_lastSysError; }

int CSocket::errorCodeFor(int sysError)
{
    switch (sysError) {
    case 0:
        return ZQ_OK;
    case ENOMEM:
    case ENOBUFS:
        return ZQ_ERR_ALLOC;
    case EFAULT:
        return ZQ_ERR_ARGUMENT;
    case EBADF:
        return ZQ_ERR_PRECONDITION;
    case EINTR:
    case EAGAIN:
    case EINPROGRESS:
        return ZQ_ERR_WOULD_BLOCK;
    case ETIMEDOUT:
        return ZQ_ERR_TIMEOUT;
    case ENOTCONN:
        return ZQ_ERR_NOT_CONNECTED;
    default:
        return ZQ_ERR_FAILED;
    }
}

void CSocket::recordError(int sysError)
{
    if (sysError == 0)
        return;
    m_lastError = errorCodeFor(sysError);
    m_lastSysError = sysError;
}

void CSocket::checkError()
{
    recordError(errno);
}

int CSocket::createTcp()
{
    return createHandle(SOCK_STREAM, 0);
}

int CSocket::createUdp(int protocol)
{
    return createHandle(SOCK_DGRAM, protocol);
}

int CSocket::createHandle(int type, int protocol)
{
    // A descriptor that is replaced would otherwise leak.
    closeDescriptor(d->handle.exchange(-1));
    errno = 0;
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        checkError();
        return m_lastError != 0 ? m_lastError.load() : ZQ_ERR_FAILED;
    }
    d->handle = fd;
    d->wakeWatchers();
    return ZQ_OK;
}

int CSocket::setNonBlocking(bool on)
{
    // Linux has no per-socket SIGPIPE switch; every send passes MSG_NOSIGNAL instead.
    int value = on ? 1 : 0;
    errno = 0;
    if (::ioctl(d->handle, FIONBIO, &value) != 0) {
        checkError();
        return errorCodeFor(errno ? errno : EBADF);
    }
    return ZQ_OK;
}

int CSocket::setRecvTimeout(int ms)
{
    if (!isOpen())
        return ZQ_ERR_STATE;
    const timeval tv = toTimeval(ms);
    if (::setsockopt(d->handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        const int e = errno;
        recordError(e);
        return errorCodeFor(e);
    }
    return ZQ_OK;
}

int CSocket::setEnableBroadcast()
{
    if (!isOpen())
        return ZQ_ERR_STATE;
    const int one = 1;
    if (::setsockopt(d->handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
        const int e = errno;
        recordError(e);
        return errorCodeFor(e);
    }
    return ZQ_OK;
}

int CSocket::bind(const CSocketName& name, bool reuse)
{
    if (!isOpen())
        return ZQ_ERR_STATE;
    if (reuse) {
        const int one = 1;
        if (::setsockopt(d->handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            const int e = errno;
            recordError(e);
            return errorCodeFor(e);
        }
    }
    sockaddr_in sin {};
    name.toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), kSockaddrInLen);
    if (::bind(d->handle, reinterpret_cast<const sockaddr*>(&sin), kSockaddrInLen) != 0) {
        const int e = errno;
        recordError(e);
        return errorCodeFor(e);
    }
    return ZQ_OK;
}

int CSocket::listen(int backlog)
{
    if (!isOpen())
        return ZQ_ERR_FAILED;
    if (::listen(d->handle, backlog) != 0) {
        const int e = errno;
        recordError(e);
        return errorCodeFor(e);
    }
    return ZQ_OK;
}

int CSocket::addToSubnet(const CSocketName& group)
{
    ip_mreq req {};
    const CString text = group.address();
    if (text.isEmpty() || !text.data() || inet_aton(text.data(), &req.imr_multiaddr) == 0)
        req.imr_multiaddr.s_addr = INADDR_NONE;
    req.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(d->handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof(req)) != 0) {
        const int e = errno;
        recordError(e);
        return errorCodeFor(e);
    }
    return ZQ_OK;
}

int CSocket::connect(const CSocketName& peer, int timeoutMs)
{
    const bool timed = timeoutMs >= 0;
    if (timed) {
        const int r = setNonBlocking(true);
        if (r != ZQ_OK)
            return r;
    }

    sockaddr_in sin {};
    peer.toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), kSockaddrInLen);
    const int fd = d->handle;
    errno = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), kSockaddrInLen) == 0) {
        d->connected = true;
        // A fresh connection must not inherit an old "not connected" state, which
        // would make every send refuse.
        m_lastError = 0;
        m_lastSysError = 0;
    } else {
        const int e = errno;
        recordError(e);
        const int code = errorCodeFor(e);
        if (!timed || code != ZQ_ERR_WOULD_BLOCK)
            return code;

        m_lastError = ZQ_ERR_WOULD_BLOCK;
        for (int attempt = 0; attempt < 5 && m_lastError == ZQ_ERR_WOULD_BLOCK; ++attempt) {
            const int r = waitFor(fd, POLLOUT, timeoutMs);
            if (r == 0)
                continue;
            if (r < 0) {
                checkError();
                break;
            }
            // Writability only says that the attempt has ended; the pending error says
            // whether it ended in a connection (a refusal also makes it writable).
            int soError = 0;
            socklen_t soLen = sizeof(soError);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0)
                soError = errno;
            if (soError != 0) {
                recordError(soError);
                break;
            }
            d->connected = true;
            m_lastError = 0;
            m_lastSysError = 0;
            break;
        }
    }

    if (timed && isOpen()) {
        int off = 0;
        if (::ioctl(fd, FIONBIO, &off) != 0)
            checkError();
    }
    return d->connected ? ZQ_OK : ZQ_ERR_FAILED;
}

std::shared_ptr<CSocket> CSocket::accept(CSocketName& peer)
{
    sockaddr_in sin {};
    socklen_t len = kSockaddrInLen;
    const int fd = ::accept4(d->handle, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return {};
    peer.fromSockaddr(AF_INET, reinterpret_cast<const sockaddr*>(&sin), kSockaddrInLen);
    return std::make_shared<CSocket>(fd);
}

void CSocket::disconnectAbortive()
{
    closeDescriptor(d->handle.exchange(-1));
    d->connected = false;
    d->writeFlag = false;
    d->recvFlag = false;
    d->wakeWatchers();
}

void CSocket::disconnectGraceful(int ms)
{
    const int fd = d->handle.exchange(-1);
    if (fd != -1) {
        ::shutdown(fd, SHUT_RDWR);
        waitFor(fd, POLLIN, ms < 0 ? -1 : ms);
        ::close(fd);
    }
    d->connected = false;
    d->writeFlag = false;
    d->wakeWatchers();
}

int CSocket::send(const void* data, size_t len)
{
    const int fd = d->handle;
    if (fd == -1)
        return ZQ_ERR_STATE;
    if (m_lastError == ZQ_ERR_NOT_CONNECTED)
        return ZQ_ERR_FAILED;
    errno = 0;
    const size_t asked = clampLength(len);
    const ssize_t r = ::send(fd, data, asked, MSG_NOSIGNAL);
    if (r <= 0)
        checkError();
    d->sent(r, asked);
    return static_cast<int>(r);
}

int CSocket::sendTo(const void* data, size_t len, const CSocketName& to)
{
    const int fd = d->handle;
    if (fd == -1)
        return ZQ_ERR_STATE;
    if (m_lastError == ZQ_ERR_NOT_CONNECTED)
        return ZQ_ERR_FAILED;
    sockaddr_in sin {};
    to.toSockaddr(AF_INET, reinterpret_cast<sockaddr*>(&sin), kSockaddrInLen);
    errno = 0;
    const size_t asked = clampLength(len);
    const ssize_t r = ::sendto(fd, data, asked, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin),
                               kSockaddrInLen);
    if (r <= 0)
        checkError();
    d->sent(r, asked);
    return static_cast<int>(r);
}

int CSocket::sendTo(const CByteArray& data, const CSocketName& to)
{
    return sendTo(data.getData(), data.getSize(), to);
}

int CSocket::recv(void* buf, size_t len)
{
    const int fd = d->handle;
    if (fd == -1)
        return ZQ_ERR_FAILED;
    // errno is cleared first: a receive that returns 0 (the peer closed) sets none, and
    // a value left by an unrelated earlier call must not be recorded for it.
    errno = 0;
    const ssize_t r = ::recv(fd, buf, clampLength(len), 0);
    if (r == 0 || r == -1)
        checkError();
    else
        d->recvFlag = false;
    return static_cast<int>(r);
}

int CSocket::recvFrom(void* buf, size_t len, CSocketName& from)
{
    sockaddr_in sin {};
    socklen_t slen = kSockaddrInLen;
    errno = 0;
    const ssize_t r = ::recvfrom(d->handle, buf, clampLength(len), 0, reinterpret_cast<sockaddr*>(&sin), &slen);
    if (r == 0 || r == -1) {
        checkError();
    } else {
        from.fromSockaddr(AF_INET, reinterpret_cast<const sockaddr*>(&sin), static_cast<int>(slen));
        d->recvFlag = false;
    }
    return static_cast<int>(r);
}

int CSocket::recvFrom(CByteArray& buf, CSocketName& from)
{
    // Received into a private copy, so arrays sharing buf's bytes never see the datagram.
    const size_t capacity = buf.getSize();
    std::vector<char> bytes(capacity);
    if (capacity)
        std::memcpy(bytes.data(), buf.getData(), capacity);
    const int r = recvFrom(bytes.data(), capacity, from);
    if (r > 0)
        buf = CByteArray(bytes.data(), capacity);
    return r;
}
