#include "io/cnetbuffer.h"

#include "core/zqerrors.h"
#include "io/cnetbuffer_p.h"
#include "io/cnetmsg.h"
#include "socket/csocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {
constexpr char kMagic[4] = { 'Z', 'Q', 'P', 'T' };
// The send buffer starts this small and doubles as bytes wait.
constexpr size_t kFirstSendAllocation = 16 * 1024;
// A sender waiting for a writable socket looks at the closed flag this often.
constexpr int kRoomPollMs = 50;
// A message up to this size is written through as one piece copied behind its header:
// the system takes one piece of memory for less than a gathered pair, and the copy costs
// less than the difference. Larger ones are gathered from where they lie.
constexpr size_t kContiguousWriteLimit = 4096;

void putLittleEndian32(unsigned char* at, uint32_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

int clampToInt(size_t n)
{
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

bool wouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// The waiting bytes of the send ring as at most two pieces (the second when they wrap);
// sendMutex is held. Returns the number of pieces.
int waitingParts(const CNetBufferPrivate& d, iovec* parts)
{
    if (d.sendCount == 0)
        return 0;
    const size_t first = std::min(d.sendCount, d.sendAllocated - d.sendHead);
    parts[0] = { d.sendBuffer.get() + d.sendHead, first };
    if (first == d.sendCount)
        return 1;
    parts[1] = { d.sendBuffer.get(), d.sendCount - first };
    return 2;
}

// Drops `n` bytes that went out from the front of the send ring; sendMutex is held, and
// flushMutex by the caller that sent them.
void dropSent(CNetBufferPrivate& d, size_t n)
{
    if (n == 0)
        return;
    d.sendCount -= n;
    d.sendHead = (d.sendHead + n) % d.sendAllocated;
    d.sendProgress = std::chrono::steady_clock::now();
    d.sendRoom.notify_all();
}
} // namespace

CNetBufferPrivate::CNetBufferPrivate()
    : readEvent(false, false)
{
}

CNetBuffer::CNetBuffer()
    : d(std::make_unique<CNetBufferPrivate>())
{
}

CNetBuffer::~CNetBuffer() = default;

int CNetBuffer::init(unsigned long sendSize, unsigned long ringSize, unsigned long chunkSize)
{
    {
        std::scoped_lock lock(d->flushMutex, d->sendMutex);
        d->sendBuffer.reset();
        d->sendAllocated = 0;
        d->sendLimit = sendSize;
        d->sendCount = 0;
        d->sendHead = 0;
        d->socketFull = false;
    }
    std::scoped_lock lock(d->chunkMutex, d->recvMutex);
    d->chunkSize = chunkSize;
    d->ring.reset();
    d->ringSize = ringSize;
    d->ringRead = 0;
    d->ringWrite = 0;
    d->ringCount = 0;
    return ZQ_OK;
}

void CNetBuffer::setSendTimeout(int timeoutMs)
{
    std::lock_guard lock(d->sendMutex);
    d->sendTimeoutMs = timeoutMs > 0 ? timeoutMs : 0;
}

void CNetBuffer::setWriteThrough(bool on)
{
    std::lock_guard lock(d->sendMutex);
    d->writeThrough = on;
}

void CNetBuffer::setSocket(const std::shared_ptr<CSocket>& socket)
{
    std::scoped_lock lock(d->sendMutex, d->recvMutex);
    d->socket = socket;
    d->socketFull = false;
    if (socket)
        d->closed = false;
}

std::shared_ptr<CSocket> CNetBuffer::socket() const
{
    std::lock_guard lock(d->sendMutex);
    return d->socket;
}

int CNetBuffer::recv()
{
    const std::shared_ptr<CSocket> sock = socket();
    if (!sock)
        return ZQ_ERR_PRECONDITION;

    std::lock_guard chunkLock(d->chunkMutex);
    unsigned char* target = nullptr;
    size_t room = 0;
    {
        std::unique_lock lock(d->recvMutex);
        if (d->ringSize == 0 || d->chunkSize == 0)
            return ZQ_ERR_STATE;
        if (!d->ring)
            d->ring.reset(new (std::nothrow) unsigned char[d->ringSize]);
        if (!d->ring)
            return ZQ_ERR_ALLOC;
        // Full: wake the reader and wait until it has made room.
        while (d->ringCount == d->ringSize && !d->closed) {
            d->readEvent.set();
            d->ringData.notify_all();
            d->ringRoom.wait(lock, [&] { return d->ringCount < d->ringSize || d->closed; });
        }
        if (d->closed)
            return ZQ_ERR_FAILED;
        const size_t stretch = d->ringWrite >= d->ringRead ? d->ringSize - d->ringWrite : d->ringRead - d->ringWrite;
        room = std::min(stretch, d->chunkSize);
        target = d->ring.get() + d->ringWrite;
    }
    // The socket writes straight into the free part of the ring. The reader never touches
    // it, and only this receiver (one at a time by chunkMutex) moves the write position.
    const int received = sock->recv(target, room);
    if (received < 1)
        return ZQ_ERR_FAILED;
    {
        std::lock_guard lock(d->recvMutex);
        d->ringWrite = (d->ringWrite + static_cast<size_t>(received)) % d->ringSize;
        d->ringCount += static_cast<size_t>(received);
    }
    d->readEvent.set();
    d->ringData.notify_all();
    return ZQ_OK;
}

int CNetBuffer::read(char* data, int len, bool wait)
{
    if (len <= 0 || !data)
        return 0;
    std::unique_lock lock(d->recvMutex);
    size_t taken = 0;
    const size_t wanted = static_cast<size_t>(len);
    while (taken < wanted) {
        if (d->ringCount == 0) {
            if (!wait || d->closed)
                break;
            d->ringData.wait(lock, [&] { return d->ringCount > 0 || d->closed; });
            continue;
        }
        const size_t stretch = d->ringRead < d->ringWrite ? d->ringWrite - d->ringRead : d->ringSize - d->ringRead;
        const size_t n = std::min({ wanted - taken, d->ringCount, stretch });
        std::memcpy(data + taken, d->ring.get() + d->ringRead, n);
        d->ringRead = (d->ringRead + n) % d->ringSize;
        d->ringCount -= n;
        taken += n;
        d->ringRoom.notify_all();
    }
    return static_cast<int>(taken);
}

CByteArray CNetBuffer::read()
{
    const uint32_t waiting = recvDataSize();
    if (waiting == 0)
        return CByteArray();
    std::vector<char> bytes(waiting);
    const int got = read(bytes.data(), clampToInt(waiting), true);
    if (got <= 0)
        return CByteArray();
    return CByteArray(bytes.data(), static_cast<size_t>(got));
}

uint32_t CNetBuffer::recvDataSize() const
{
    std::lock_guard lock(d->recvMutex);
    return static_cast<uint32_t>(d->ringCount);
}

void CNetBuffer::growSendBuffer(std::unique_lock<std::mutex>& lock, size_t needed)
{
    size_t size = d->sendAllocated ? d->sendAllocated : std::min(kFirstSendAllocation, d->sendLimit);
    while (size < needed && size < d->sendLimit)
        size = std::min(size * 2, d->sendLimit);
    if (size <= d->sendAllocated)
        return;
    // A flush may be sending from the old store without sendMutex: take flushMutex first,
    // in the usual order. The writer lock keeps every other sender out meanwhile.
    lock.unlock();
    std::lock_guard flushLock(d->flushMutex);
    lock.lock();
    if (size <= d->sendAllocated)
        return;
    std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[size]);
    if (!bigger)
        return;
    // The waiting bytes move to the front of the new store, in order.
    iovec parts[2];
    const int n = waitingParts(*d, parts);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        std::memcpy(bigger.get() + at, parts[i].iov_base, parts[i].iov_len);
        at += parts[i].iov_len;
    }
    d->sendBuffer = std::move(bigger);
    d->sendAllocated = size;
    d->sendHead = 0;
}

int CNetBuffer::makeRoom()
{
    int timeoutMs = 0;
    int fd = -1;
    {
        std::lock_guard lock(d->sendMutex);
        timeoutMs = d->sendTimeoutMs;
        fd = d->socket ? d->socket->handle() : -1;
    }
    const int r = sendDirectly();
    if (r >= 0)
        return ZQ_OK; // bytes left, or another flush emptied the buffer meanwhile
    if (r != ZQ_ERR_WOULD_BLOCK)
        return r;
    const int64_t stalled = sendStalledMs();
    if (stalled >= timeoutMs)
        return ZQ_ERR_TIMEOUT;
    pollfd p { fd, POLLOUT, 0 };
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(timeoutMs - stalled, kRoomPollMs)));
    return ZQ_OK;
}

int CNetBuffer::appendLocked(const unsigned char* data, unsigned long len, size_t* waiting)
{
    std::unique_lock lock(d->sendMutex);
    if (d->sendLimit == 0)
        return ZQ_ERR_STATE;
    size_t copied = 0;
    while (copied < len) {
        if (d->closed)
            return ZQ_ERR_FAILED;
        const size_t wanted = std::min<size_t>(d->sendLimit, d->sendCount + (len - copied));
        if (d->sendAllocated < wanted)
            growSendBuffer(lock, wanted);
        if (d->closed)
            return ZQ_ERR_FAILED;
        const size_t room = d->sendAllocated - d->sendCount;
        if (room == 0) {
            if (d->sendAllocated < d->sendLimit)
                return ZQ_ERR_ALLOC;
            if (d->sendTimeoutMs == 0) {
                // Wait for the flusher; the writer lock still keeps other senders out, so
                // the rest of this unit follows on directly in the stream.
                d->sendRoom.wait(lock, [&] { return d->sendCount < d->sendAllocated || d->closed; });
                continue;
            }
            lock.unlock();
            const int r = makeRoom();
            lock.lock();
            if (r != ZQ_OK)
                return r;
            continue;
        }
        if (d->sendCount == 0)
            d->sendProgress = std::chrono::steady_clock::now();
        const size_t n = std::min<size_t>(room, len - copied);
        // Behind the waiting bytes, wrapping at the end of the store.
        const size_t tail = (d->sendHead + d->sendCount) % d->sendAllocated;
        const size_t first = std::min(n, d->sendAllocated - tail);
        std::memcpy(d->sendBuffer.get() + tail, data + copied, first);
        std::memcpy(d->sendBuffer.get(), data + copied + first, n - first);
        d->sendCount += n;
        copied += n;
    }
    if (waiting)
        *waiting = d->sendCount;
    return clampToInt(len);
}

int CNetBuffer::send(const void* data, unsigned long len)
{
    if (!data || len == 0)
        return ZQ_ERR_ARGUMENT;
    std::lock_guard writer(d->writerMutex);
    return appendLocked(static_cast<const unsigned char*>(data), len);
}

int CNetBuffer::sendNetMsg(const CNetMsg& msg, uint32_t& sequence, size_t* waiting)
{
    if (waiting)
        *waiting = 0;
    const size_t size = msg.getSize();
    if (size < NETMSG_HEADER_SIZE || size > 0xFFFFFFFFu)
        return ZQ_ERR_ARGUMENT;
    const auto* bytes = static_cast<const unsigned char*>(msg.getData());

    std::lock_guard writer(d->writerMutex);
    // The message's own type stays; magic, length and sequence number are filled in.
    unsigned char head[NETMSG_HEADER_SIZE];
    std::memcpy(head, kMagic, sizeof(kMagic));
    putLittleEndian32(head + 4, static_cast<uint32_t>(size));
    std::memcpy(head + 8, bytes + 8, 4);
    putLittleEndian32(head + 12, sequence++);

    // Write-through: the message goes to the socket at once, behind whatever still waits
    // in the buffer, all in one call; only what the socket does not take is copied into
    // the buffer. While the socket is known to be full the message is only queued: the
    // flush that follows the socket becoming writable sends it with the others.
    size_t done = 0;
    {
        std::lock_guard flushLock(d->flushMutex);
        int fd = -1;
        iovec parts[4];
        int queuedParts = 0;
        size_t queued = 0;
        {
            std::lock_guard lock(d->sendMutex);
            if (d->closed || !d->socket || !d->socket->isOpen())
                return ZQ_ERR_FAILED;
            if (d->writeThrough && !d->socketFull) {
                fd = d->socket->handle();
                queued = d->sendCount;
                queuedParts = waitingParts(*d, parts);
            }
        }
        ssize_t n = -1;
        if (fd != -1 && queued == 0 && size <= kContiguousWriteLimit) {
            unsigned char whole[kContiguousWriteLimit];
            std::memcpy(whole, head, sizeof(head));
            std::memcpy(whole + sizeof(head), bytes + NETMSG_HEADER_SIZE, size - NETMSG_HEADER_SIZE);
            n = ::send(fd, whole, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (fd != -1) {
            int count = queuedParts;
            parts[count++] = { head, sizeof(head) };
            if (size > NETMSG_HEADER_SIZE)
                parts[count++] = { const_cast<unsigned char*>(bytes) + NETMSG_HEADER_SIZE, size - NETMSG_HEADER_SIZE };
            msghdr mh {};
            mh.msg_iov = parts;
            mh.msg_iovlen = static_cast<size_t>(count);
            n = ::sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (fd != -1) {
            const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
            const size_t fromQueue = std::min(sent, queued);
            done = sent - fromQueue;
            std::lock_guard lock(d->sendMutex);
            dropSent(*d, fromQueue);
            d->socketFull = sent < queued + size;
        }
    }
    // Sent whole: what was queued before it went out first, and only this sender (holding
    // the writer lock) could have queued anything since.
    if (done == size)
        return clampToInt(size);
    if (done < sizeof(head)) {
        const int r = appendLocked(head + done, sizeof(head) - done, waiting);
        if (r < 0)
            return r;
        done = sizeof(head);
    }
    if (done < size) {
        const int rest = appendLocked(bytes + done, size - done, waiting);
        if (rest < 0)
            return rest;
    }
    return clampToInt(size);
}

int CNetBuffer::sendDirectly()
{
    std::lock_guard flushLock(d->flushMutex);
    std::shared_ptr<CSocket> sock;
    size_t waiting = 0;
    iovec parts[2];
    int pieces = 0;
    {
        std::lock_guard lock(d->sendMutex);
        if (d->closed)
            return ZQ_ERR_FAILED;
        sock = d->socket;
        waiting = d->sendCount;
        pieces = waitingParts(*d, parts);
    }
    if (!sock || !sock->isOpen())
        return ZQ_ERR_FAILED;
    if (waiting == 0)
        return 0;

    // Senders only add bytes behind the waiting ones, and the buffer moves only under
    // flushMutex, so the front can be sent without holding sendMutex.
    size_t sent = 0;
    int failure = 0;
    for (int i = 0; i < pieces && failure == 0; ++i) {
        const auto* base = static_cast<const unsigned char*>(parts[i].iov_base);
        size_t partSent = 0;
        while (partSent < parts[i].iov_len) {
            const int r = sock->send(base + partSent, parts[i].iov_len - partSent);
            if (r <= 0) {
                const int err = errno;
                failure = r < 0 && wouldBlock(err) ? ZQ_ERR_WOULD_BLOCK : (r < 0 ? r : ZQ_ERR_FAILED);
                break;
            }
            partSent += static_cast<size_t>(r);
        }
        sent += partSent;
    }

    {
        std::lock_guard lock(d->sendMutex);
        dropSent(*d, sent);
        d->socketFull = sent < waiting;
    }
    if (sent == 0 && failure != 0)
        return failure;
    return clampToInt(sent);
}

int CNetBuffer::flush()
{
    return sendDirectly();
}

uint32_t CNetBuffer::sendDataSize() const
{
    std::lock_guard lock(d->sendMutex);
    return static_cast<uint32_t>(d->sendCount);
}

int64_t CNetBuffer::sendStalledMs() const
{
    std::lock_guard lock(d->sendMutex);
    if (d->sendCount == 0)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d->sendProgress)
        .count();
}

CEvent& CNetBuffer::readEvent()
{
    return d->readEvent;
}

void CNetBuffer::abort()
{
    {
        std::scoped_lock lock(d->sendMutex, d->recvMutex);
        d->closed = true;
        d->sendRoom.notify_all();
        d->ringRoom.notify_all();
        d->ringData.notify_all();
    }
    d->readEvent.set();
}

void CNetBuffer::close()
{
    abort();
    // A write that started before the abort ends before the descriptor goes, so it can
    // never land on a descriptor that the system has handed out again.
    std::lock_guard flushLock(d->flushMutex);
    if (const std::shared_ptr<CSocket> sock = socket())
        sock->disconnectAbortive();
}

void CNetBuffer::shutdownSocket()
{
    abort();
    std::lock_guard flushLock(d->flushMutex);
    const std::shared_ptr<CSocket> sock = socket();
    if (sock && sock->isOpen())
        ::shutdown(sock->handle(), SHUT_RDWR);
}

bool CNetBuffer::isClosed() const
{
    std::lock_guard lock(d->sendMutex);
    return d->closed;
}

void CNetBuffer::discard()
{
    {
        std::scoped_lock lock(d->flushMutex, d->sendMutex);
        d->sendBuffer.reset();
        d->sendAllocated = 0;
        d->sendCount = 0;
        d->sendHead = 0;
        d->socketFull = false;
        d->sendRoom.notify_all();
    }
    std::scoped_lock lock(d->chunkMutex, d->recvMutex);
    d->ring.reset();
    d->ringRead = 0;
    d->ringWrite = 0;
    d->ringCount = 0;
    d->ringRoom.notify_all();
}
