#pragma once
// Buffers one connection's traffic over a socket: received bytes go into a ring that a
// reader thread empties, and whole messages queue in a send buffer that is flushed to
// the socket.

#include "core/cbytearray.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CEvent;
class CNetMsg;
class CNetBufferPrivate;
class CSocket;

class CNetBuffer
{
public:
    CNetBuffer();
    ~CNetBuffer();
    CNetBuffer(const CNetBuffer&) = delete;
    CNetBuffer& operator=(const CNetBuffer&) = delete;

    // Sizes the send buffer, the receive ring and the chunk of each socket receive. The
    // memory is taken when first used: the send buffer grows up to sendSize as bytes wait.
    int init(unsigned long sendSize, unsigned long ringSize, unsigned long chunkSize);

    // With a time-out, a sender that finds the send buffer full writes to the socket
    // itself and waits for it to become writable; when no byte has left for timeoutMs,
    // send and sendNetMsg give -19 instead of waiting further. With 0 (the default) they
    // wait for another thread's flush.
    void setSendTimeout(int timeoutMs);
    // With write-through, sendNetMsg writes a message to the socket at once (without
    // blocking), behind any bytes still waiting, in one gathered write, and queues only
    // what the socket did not take. Once the socket has refused bytes, messages are only
    // queued until a flush (sendDirectly) has sent everything that waits.
    void setWriteThrough(bool on);

    // A new socket also ends an earlier close().
    void setSocket(const std::shared_ptr<CSocket>& socket);
    std::shared_ptr<CSocket> socket() const;

    // Receives what the socket has into the ring (waiting while the ring is full) and
    // sets the read event. 0 on success, -5 without a socket, -1 when the socket gave
    // nothing (closed or failed) or the buffer was closed.
    int recv();
    // Takes up to len bytes; with wait, waits until len bytes were taken or the buffer
    // is closed.
    int read(char* data, int len, bool wait);
    CByteArray read();
    uint32_t recvDataSize() const;

    // Queues len bytes as one unit: concurrent senders never interleave inside it. Waits
    // while the send buffer is full; -4 for an empty request, -1 once closed.
    int send(const void* data, unsigned long len);
    // Completes a message's header (magic "ZQPT", its total length, the next sequence
    // number from sequence) and queues it whole. The sequence number is taken under the
    // same lock that orders the bytes, so numbers rise in the order messages go out.
    // -4 for a message shorter than its header, -1 once closed or without an open socket
    // (nothing would ever send the bytes). `waiting`, when given, receives the bytes left
    // queued after the call, so a sender learns without another lock whether to flush.
    int sendNetMsg(const CNetMsg& msg, uint32_t& sequence, size_t* waiting = nullptr);
    // Writes the queued bytes to the socket. Bytes that went out are dropped from the
    // buffer even when a later part fails, so nothing is sent twice. Returns the bytes
    // sent, 0 when nothing waited, -18 when a non-blocking socket took nothing, or another
    // negative code when nothing could be sent (no open socket, closed buffer, a failure).
    int sendDirectly();
    int flush();
    uint32_t sendDataSize() const;
    // How long queued bytes have waited without any of them leaving (0 when none wait).
    int64_t sendStalledMs() const;

    CEvent& readEvent();

    // Ends every wait of send, recv and read (they return what they have or -1) and
    // refuses further traffic until a new socket is set.
    void abort();
    // abort() and an abortive close of the socket, once no write to it is under way.
    void close();
    // abort() and a shutdown of both directions of the socket (the peer sees the end of
    // the stream; a thread waiting on the socket wakes), once no write to it is under
    // way. The descriptor stays open: from here on no write touches it.
    void shutdownSocket();
    bool isClosed() const;
    // Drops every queued and received byte and gives the memory back (for a new
    // connection over the same buffer).
    void discard();

private:
    // Queues len bytes; the writer lock is held. `waiting` receives the bytes queued after.
    int appendLocked(const unsigned char* data, unsigned long len, size_t* waiting = nullptr);
    // Waits for room in a full send buffer by writing to the socket; 0 when there may be
    // room now, a negative code when the sender must give up.
    int makeRoom();
    // Grows the send buffer to hold `needed` bytes (up to its limit); sendMutex is held
    // and is released while the buffer moves.
    void growSendBuffer(std::unique_lock<std::mutex>& lock, size_t needed);

    std::unique_ptr<CNetBufferPrivate> d;
};
