#pragma once
// Buffers one connection's traffic over a socket: received bytes go into a ring that a
// reader thread empties, and whole messages queue in a send buffer that is flushed to
// the socket.

#include "core/cbytearray.h"

#include <cstdint>
#include <memory>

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

    // Sizes the send buffer, the receive ring and the chunk of each socket receive.
    int init(unsigned long sendSize, unsigned long ringSize, unsigned long chunkSize);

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
    // -4 for a message shorter than its header.
    int sendNetMsg(const CNetMsg& msg, uint32_t& sequence);
    // Writes the queued bytes to the socket. Bytes that went out are dropped from the
    // buffer even when a later part fails, so nothing is sent twice. Returns the bytes
    // sent, 0 when nothing waited, or a negative code when nothing could be sent.
    int sendDirectly();
    int flush();
    uint32_t sendDataSize() const;

    CEvent& readEvent();

    // Ends every wait of send, recv and read (they return what they have or -1) and
    // refuses further traffic until a new socket is set.
    void abort();
    // abort() and an abortive close of the socket.
    void close();
    bool isClosed() const;

private:
    int appendLocked(const unsigned char* data, unsigned long len);

    std::unique_ptr<CNetBufferPrivate> d;
};
