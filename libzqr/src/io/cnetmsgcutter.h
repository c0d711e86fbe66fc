#pragma once
// Cuts one connection's received byte stream into whole messages by their header's
// length field, refusing lengths that cannot be a message.

#include "io/cnetmsg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // Cuts the next message off the front of what has arrived. The message holds exactly
    // its declared length, so its readers cannot run into the next message.
    Result next(CNetMsg& out);

    bool isMalformed() const;
    size_t pendingBytes() const;
    // Forgets everything, the malformed state included (for a new connection).
    void reset();

private:
    std::vector<unsigned char> m_bytes;
    size_t m_start = 0;
    uint32_t m_maxSize = NETMSG_DEFAULT_MAX_SIZE;
    bool m_malformed = false;
};
