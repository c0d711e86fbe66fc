#pragma once
// One network message: a 16-byte header (magic "ZQPT", total length, type, sequence,
// little-endian) followed by a payload written and read with typed encoders.

#include "core/cbytearray.h"

#include <cstdint>

class CGuid;
class CString;
class CStringList;
class ZQVariant;

// The message header as it is laid out on the wire (every number little-endian).
struct NETMSGHDR
{
    char magic[4];
    uint32_t length;
    uint32_t type;
    uint32_t sequence;
};

constexpr uint32_t NETMSG_HEADER_SIZE = 16;
// Messages larger than this are refused by default when they are cut out of a stream.
constexpr uint32_t NETMSG_DEFAULT_MAX_SIZE = 64u * 1024u * 1024u;

class CNetMsg : public CByteArray
{
public:
    CNetMsg();
    explicit CNetMsg(const CByteArray& bytes);
    // Takes the bytes over without touching their share count.
    explicit CNetMsg(CByteArray&& bytes) noexcept;
    CNetMsg(const CNetMsg& other) = default;
    CNetMsg(CNetMsg&& other) noexcept = default;
    CNetMsg& operator=(const CNetMsg& other) = default;
    CNetMsg& operator=(CNetMsg&& other) noexcept = default;
    ~CNetMsg() override;

    // The whole message, header included, sharing its bytes.
    CByteArray data() const;

    // Appends a header with zero magic, length and sequence and the given type.
    void createHeader(unsigned int type);
    // The first 16 bytes (or a default header for a shorter message); moves the read
    // position past the header when it is still at 0.
    NETMSGHDR header();
    void setHeader(const NETMSGHDR& h, bool insert);
    // Stores the total byte count in the first 4 bytes (headerless datagrams).
    void calcMsgSize();

    unsigned long write(const void* data, unsigned long n);
    // Takes up to n bytes from the read position; a null data pointer skips them.
    unsigned long read(void* data, unsigned long n);
    void setReadPos(int pos);
    uint32_t readPos() const;
    uint32_t dataLeft() const;

    // Little-endian fixed-size fields; missing bytes at the end read as zero.
    void writeUInt32(uint32_t v);
    uint32_t readUInt32();

    CNetMsg& operator<<(const CString& v);
    CNetMsg& operator<<(const CByteArray& v);
    CNetMsg& operator<<(const CGuid& v);
    CNetMsg& operator<<(const CStringList& v);
    CNetMsg& operator<<(const ZQVariant& v);

    CNetMsg& operator>>(CString& v);
    CNetMsg& operator>>(CByteArray& v);
    CNetMsg& operator>>(CGuid& v);
    CNetMsg& operator>>(CStringList& v);
    CNetMsg& operator>>(ZQVariant& v);

    static NETMSGHDR defaultHeader();
    static void encodeHeader(const NETMSGHDR& h, unsigned char out[NETMSG_HEADER_SIZE]);
    static NETMSGHDR decodeHeader(const unsigned char in[NETMSG_HEADER_SIZE]);

private:
    // Replaces the first n bytes without writing into storage that a copy may share.
    void overwriteFront(const void* bytes, unsigned long n);
    // Reads a count, then takes up to that many bytes; false when the count was cut.
    bool readCounted(CByteArray& out, const char* what);

    uint32_t m_readPos = 0;
};
