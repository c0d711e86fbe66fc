#pragma once
// Cuts one connection's received byte stream into whole messages by their header's
// length field, refusing lengths that cannot be a message.

#include "io/cnetmsg.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CNetMsgCutter
{
public:
    enum Result
    {
        NeedMore = 0,  // no whole message is waiting yet
        Message = 1,   // one message was cut off
        Malformed = -1 // a header's length is impossible; the connection must be closed
    };

    CNetMsgCutter();

    // The largest message accepted, header included (at least the header's 16 bytes).
    void setMaxMessageSize(uint32_t bytes);
    uint32_t maxMessageSize() const;

    // Adds received bytes; ignored once the stream has been found malformed.
    void append(const void* data, size_t len);
    void append(const CByteArray& bytes);
    // Room for up to `len` more bytes at the end of the stream, so a socket can receive
    // straight into it; commit() then adds the `len` bytes that did arrive. Empty when the
    // stream is malformed or memory ran out.
    unsigned char* appendSpace(size_t len);
    void commit(size_t len);
    // How many bytes a receive should ask for: the rest of the message under way when that
    // is more than `least`, at most `most` (the bytes are taken only as they arrive).
    size_t wantedBytes(size_t least, size_t most) const;

    // Cuts the next message off the front of what has arrived. The message holds exactly
    // its declared length, so its readers cannot run into the next message.
    Result next(CNetMsg& out);

    bool isMalformed() const;
    size_t pendingBytes() const;
    // Forgets everything, the malformed state included (for a new connection), and gives
    // the memory back.
    void reset();

private:
    // Moves what waits to the front, then makes room for `more` bytes after it.
    bool reserve(size_t more);
    void release();

    std::unique_ptr<unsigned char[]> m_bytes;
    size_t m_capacity = 0;
    size_t m_size = 0;
    size_t m_start = 0;
    uint32_t m_maxSize = NETMSG_DEFAULT_MAX_SIZE;
    bool m_malformed = false;
};
