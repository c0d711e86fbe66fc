#pragma once
// Cuts one connection's received byte stream into whole messages by their header's
// length field, refusing lengths that cannot be a message. A large message is received
// straight into its own storage, so it is handed on without being copied.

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
    // straight into it; commit() then adds the bytes that did arrive (at most `len`). While
    // a large message is under way and `len` is no more than its missing part, the room is
    // in that message's own storage. Empty when the stream is malformed or memory ran out.
    unsigned char* appendSpace(size_t len);
    void commit(size_t len);
    // How many bytes a receive should ask for: the rest of the message under way when that
    // is more than `least`, at most `most` (the bytes are taken only as they arrive). While
    // a large message is received into its own storage, no more than its missing part, so
    // the receive does not run into the next message.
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
    // When the first waiting message is large and not all there, moves its bytes into
    // storage of its own, where the rest is received.
    void beginLargeMessage();
    // Grows the large message's storage to hold `more` bytes after those received, never
    // beyond its length.
    bool reserveLarge(size_t more);
    // Moves up to the large message's missing part from the front of the store into it.
    void takeIntoLarge();
    size_t largeMissing() const { return m_largeLength - m_largeFilled; }

    std::unique_ptr<unsigned char[]> m_bytes;
    size_t m_capacity = 0;
    size_t m_size = 0;
    size_t m_start = 0;
    uint32_t m_maxSize = NETMSG_DEFAULT_MAX_SIZE;
    bool m_malformed = false;
    // The large message under way (m_largeLength 0: none), its storage grown as its bytes
    // arrive, and how many of them it holds.
    CByteArray m_large;
    size_t m_largeFilled = 0;
    uint32_t m_largeLength = 0;
    // The last appendSpace() gave room in the large message's storage.
    bool m_spaceInLarge = false;
};
