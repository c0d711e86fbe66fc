#include "io/cnetbuffer.h"

#include "core/zqerrors.h"
#include "io/cnetbuffer_p.h"
#include "io/cnetmsg.h"
#include "socket/csocket.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
constexpr char kMagic[4] = { 'Z', 'Q', 'P', 'T' };

int clampToInt(size_t n)
{
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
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
        std::lock_guard lock(d->sendMutex);
        d->sendBuffer.assign(sendSize, 0);
        d->sendCount = 0;
    }
    {
        std::lock_guard lock(d->chunkMutex);
        d->chunk.assign(chunkSize, 0);
    }
    std::lock_guard lock(d->recvMutex);
    d->ring.assign(ringSize, 0);
    d->ringRead = 0;
    d->ringWrite = 0;
    d->ringCount = 0;
    return ZQ_OK;
}

void CNetBuffer::setSocket(const std::shared_ptr<CSocket>& socket)
{
    std::scoped_lock lock(d->sendMutex, d->recvMutex);
    d->socket = socket;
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
    if (d->chunk.empty())
        return ZQ_ERR_STATE;
    const int received = sock->recv(d->chunk.data(), d->chunk.size());
    if (received < 1)
        return ZQ_ERR_FAILED;

    std::unique_lock lock(d->recvMutex);
    if (d->ring.empty())
        return ZQ_ERR_STATE;
    const size_t ringSize = d->ring.size();
    size_t copied = 0;
    const size_t total = static_cast<size_t>(received);
    while (copied < total) {
        if (d->closed)
            return ZQ_ERR_FAILED;
        if (d->ringCount == ringSize) {
            // Full: wake the reader and wait until it has made room.
            d->readEvent.set();
            d->ringData.notify_all();
            d->ringRoom.wait(lock, [&] { return d->ringCount < ringSize || d->closed; });
            continue;
        }
        const size_t stretch = d->ringWrite >= d->ringRead && d->ringCount < ringSize
                                   ? ringSize - d->ringWrite
                                   : d->ringRead - d->ringWrite;
        const size_t n = std::min(total - copied, stretch);
        std::memcpy(d->ring.data() + d->ringWrite, d->chunk.data() + copied, n);
        d->ringWrite = (d->ringWrite + n) % ringSize;
        d->ringCount += n;
        copied += n;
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
    const size_t ringSize = d->ring.size();
    size_t taken = 0;
    const size_t wanted = static_cast<size_t>(len);
    while (taken < wanted) {
        if (d->ringCount == 0) {
            if (!wait || d->closed)
                break;
            d->ringData.wait(lock, [&] { return d->ringCount > 0 || d->closed; });
            continue;
        }
        const size_t stretch = d->ringRead < d->ringWrite ? d->ringWrite - d->ringRead : ringSize - d->ringRead;
        const size_t n = std::min({ wanted - taken, d->ringCount, stretch });
        std::memcpy(data + taken, d->ring.data() + d->ringRead, n);
        d->ringRead = (d->ringRead + n) % ringSize;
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

int CNetBuffer::appendLocked(const unsigned char* data, unsigned long len)
{
    std::unique_lock lock(d->sendMutex);
    const size_t capacity = d->sendBuffer.size();
    if (capacity == 0)
        return ZQ_ERR_STATE;
    size_t copied = 0;
    while (copied < len) {
        if (d->closed)
            return ZQ_ERR_FAILED;
        const size_t room = capacity - d->sendCount;
        if (room == 0) {
            // Wait for the flusher; the writer lock still keeps other senders out, so
            // the rest of this unit follows on directly in the stream.
            d->sendRoom.wait(lock, [&] { return d->sendCount < capacity || d->closed; });
            continue;
        }
        const size_t n = std::min<size_t>(room, len - copied);
        std::memcpy(d->sendBuffer.data() + d->sendCount, data + copied, n);
        d->sendCount += n;
        copied += n;
    }
    return clampToInt(len);
}

int CNetBuffer::send(const void* data, unsigned long len)
{
    if (!data || len == 0)
        return ZQ_ERR_ARGUMENT;
    std::lock_guard writer(d->writerMutex);
    return appendLocked(static_cast<const unsigned char*>(data), len);
}

int CNetBuffer::sendNetMsg(const CNetMsg& msg, uint32_t& sequence)
{
    const size_t size = msg.getSize();
    if (size < NETMSG_HEADER_SIZE || size > 0xFFFFFFFFu)
        return ZQ_ERR_ARGUMENT;
    const auto* bytes = static_cast<const unsigned char*>(msg.getData());

    std::lock_guard writer(d->writerMutex);
    NETMSGHDR h = CNetMsg::decodeHeader(bytes);
    std::memcpy(h.magic, kMagic, sizeof(kMagic));
    h.length = static_cast<uint32_t>(size);
    h.sequence = sequence++;
    unsigned char head[NETMSG_HEADER_SIZE];
    CNetMsg::encodeHeader(h, head);

    const int r = appendLocked(head, sizeof(head));
    if (r < 0)
        return r;
    if (size > NETMSG_HEADER_SIZE) {
        const int rest = appendLocked(bytes + NETMSG_HEADER_SIZE, size - NETMSG_HEADER_SIZE);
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
    const unsigned char* base = nullptr;
    {
        std::lock_guard lock(d->sendMutex);
        sock = d->socket;
        waiting = d->sendCount;
        base = d->sendBuffer.data();
    }
    if (!sock || !sock->isOpen())
        return ZQ_ERR_FAILED;
    if (waiting == 0)
        return 0;

    // Senders only add bytes after the waiting ones, and the buffer is never reallocated
    // outside init(), so the front can be sent without holding the lock.
    size_t sent = 0;
    int failure = 0;
    while (sent < waiting) {
        const int r = sock->send(base + sent, waiting - sent);
        if (r <= 0) {
            failure = r < 0 ? r : ZQ_ERR_FAILED;
            break;
        }
        sent += static_cast<size_t>(r);
    }

    if (sent > 0) {
        std::lock_guard lock(d->sendMutex);
        const size_t rest = d->sendCount - sent;
        if (rest)
            std::memmove(d->sendBuffer.data(), d->sendBuffer.data() + sent, rest);
        d->sendCount = rest;
        d->sendRoom.notify_all();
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
    if (const std::shared_ptr<CSocket> sock = socket())
        sock->disconnectAbortive();
}

bool CNetBuffer::isClosed() const
{
    std::lock_guard lock(d->sendMutex);
    return d->closed;
}
