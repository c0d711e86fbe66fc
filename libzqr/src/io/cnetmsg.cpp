#include "io/cnetmsg.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqvariant.h"
#include "system/binarydatamanipulation.h"
#include "system/cguid.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSourcePath = "src/io/cnetmsg";

template <typename T>
T readPlain(CNetMsg& msg)
{
    // Bytes missing at the end count as zero.
    unsigned char bytes[sizeof(T)] = {};
    msg.read(bytes, sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
void writePlain(CNetMsg& msg, T value)
{
    msg.write(&value, sizeof(T));
}

} // namespace

CNetMsg::CNetMsg() = default;

CNetMsg::CNetMsg(const CByteArray& bytes)
    : CByteArray(bytes)
{
}

CNetMsg::CNetMsg(CByteArray&& bytes) noexcept
    : CByteArray(std::move(bytes))
{
}

CNetMsg::~CNetMsg() = default;

CByteArray CNetMsg::data() const
{
    return *this;
}

NETMSGHDR CNetMsg::defaultHeader()
{
    NETMSGHDR h {};
    h.length = 0xFFFFFFFFu;
    h.type = 0xFFFFFFFFu;
    h.sequence = 0;
    return h;
}

void CNetMsg::encodeHeader(const NETMSGHDR& h, unsigned char out[NETMSG_HEADER_SIZE])
{
    std::memcpy(out, h.magic, 4);
    BinaryDataManipulation::htod32a(out + 4, h.length);
    BinaryDataManipulation::htod32a(out + 8, h.type);
    BinaryDataManipulation::htod32a(out + 12, h.sequence);
}

NETMSGHDR CNetMsg::decodeHeader(const unsigned char in[NETMSG_HEADER_SIZE])
{
    NETMSGHDR h {};
    std::memcpy(h.magic, in, 4);
    h.length = BinaryDataManipulation::dtoh32a(in + 4);
    h.type = BinaryDataManipulation::dtoh32a(in + 8);
    h.sequence = BinaryDataManipulation::dtoh32a(in + 12);
    return h;
}

void CNetMsg::createHeader(unsigned int type)
{
    NETMSGHDR h {};
    h.type = type;
    unsigned char bytes[NETMSG_HEADER_SIZE];
    encodeHeader(h, bytes);
    append(bytes, sizeof(bytes));
}

NETMSGHDR CNetMsg::header()
{
    if (getSize() < NETMSG_HEADER_SIZE)
        return defaultHeader();
    const NETMSGHDR h = decodeHeader(static_cast<const unsigned char*>(getData()));
    if (m_readPos == 0)
        m_readPos = NETMSG_HEADER_SIZE;
    return h;
}

void CNetMsg::overwriteFront(const void* bytes, unsigned long n)
{
    // Removing and inserting goes through the array's copy-on-write, so a copy that
    // shares these bytes keeps its own header.
    remove(0, static_cast<int>(n));
    insert(0, bytes, static_cast<unsigned int>(n));
}

void CNetMsg::setHeader(const NETMSGHDR& h, bool insertHeader)
{
    unsigned char bytes[NETMSG_HEADER_SIZE];
    encodeHeader(h, bytes);
    if (insertHeader) {
        if (isEmpty())
            append(bytes, sizeof(bytes));
        else
            insert(0, bytes, sizeof(bytes));
        m_readPos += NETMSG_HEADER_SIZE;
        return;
    }
    if (getSize() < NETMSG_HEADER_SIZE) {
        triggerAssertion("getSize() >= sizeof(NETMSGHDR)", QR_ASSERT_FUNCTION,
                         kSourcePath, __LINE__);
        return;
    }
    overwriteFront(bytes, sizeof(bytes));
}

void CNetMsg::calcMsgSize()
{
    const size_t size = getSize();
    if (size < 4)
        return;
    unsigned char bytes[4];
    BinaryDataManipulation::htod32a(bytes, static_cast<uint32_t>(size));
    overwriteFront(bytes, sizeof(bytes));
}

unsigned long CNetMsg::write(const void* data, unsigned long n)
{
    if (n == 0)
        return 0;
    append(data, n);
    return n;
}

unsigned long CNetMsg::read(void* data, unsigned long n)
{
    const unsigned long take = std::min<unsigned long>(n, dataLeft());
    if (take == 0)
        return 0;
    if (data)
        std::memcpy(data, static_cast<const char*>(getData()) + m_readPos, take);
    m_readPos += static_cast<uint32_t>(take);
    return take;
}

void CNetMsg::setReadPos(int pos)
{
    const size_t size = getSize();
    if (pos < 0)
        pos = 0;
    m_readPos = static_cast<size_t>(pos) > size ? static_cast<uint32_t>(size) : static_cast<uint32_t>(pos);
}

uint32_t CNetMsg::readPos() const
{
    return m_readPos;
}

uint32_t CNetMsg::dataLeft() const
{
    const size_t size = getSize();
    if (m_readPos >= size)
        return 0;
    const size_t left = size - m_readPos;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
}

void CNetMsg::writeUInt32(uint32_t v)
{
    unsigned char bytes[4];
    BinaryDataManipulation::htod32a(bytes, v);
    write(bytes, sizeof(bytes));
}

uint32_t CNetMsg::readUInt32()
{
    // Every message starts with such fields: a whole one is decoded where it lies.
    const size_t size = getSize();
    if (m_readPos < size && size - m_readPos >= 4) {
        const auto* at = static_cast<const unsigned char*>(getData()) + m_readPos;
        m_readPos += 4;
        return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
    }
    unsigned char bytes[4] = {};
    read(bytes, sizeof(bytes));
    return BinaryDataManipulation::dtoh32a(bytes);
}

bool CNetMsg::readCounted(CByteArray& out, const char* what)
{
    const int32_t n = static_cast<int32_t>(readUInt32());
    if (n < 1) {
        out = CByteArray();
        return true;
    }
    // Only the bytes that are really there are taken; the count never sizes anything.
    const uint32_t left = dataLeft();
    const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(n), left);
    out = take ? CByteArray(static_cast<const char*>(getData()) + m_readPos, take) : CByteArray();
    m_readPos += take;
    if (take < static_cast<uint32_t>(n)) {
        Logger() << "Network message:" << what << "promises" << n << "bytes, only" << left << "left";
        return false;
    }
    return true;
}

CNetMsg& CNetMsg::operator<<(const CString& v)
{
    const uint32_t n = static_cast<uint32_t>(v.dataSize());
    writeUInt32(n);
    if (n)
        write(v.data(), n);
    return *this;
}

CNetMsg& CNetMsg::operator<<(const CByteArray& v)
{
    const uint32_t n = static_cast<uint32_t>(v.getSize());
    writeUInt32(n);
    if (n)
        write(v.getData(), n);
    return *this;
}

CNetMsg& CNetMsg::operator<<(const CGuid& v)
{
    return *this << v.guidString();
}

CNetMsg& CNetMsg::operator<<(const CStringList& v)
{
    writeUInt32(static_cast<uint32_t>(v.size()));
    for (const CString& s : v)
        *this << s;
    return *this;
}

CNetMsg& CNetMsg::operator<<(const ZQVariant& v)
{
    const uint8_t valid = v.isValid() ? 1 : 0;
    writePlain(*this, valid);
    if (!valid)
        return *this;
    const uint32_t type = static_cast<uint32_t>(v.type());
    writeUInt32(type);
    switch (type) {
    case ZQVariant::Int:
        writePlain<int64_t>(*this, v.toInt64(true));
        break;
    case ZQVariant::UInt:
        writePlain<uint64_t>(*this, v.toUInt64(true));
        break;
    case ZQVariant::Double:
        writePlain<double>(*this, v.toDouble(true));
        break;
    case ZQVariant::Bool:
        writePlain<uint8_t>(*this, v.toBool(true) ? 1 : 0);
        break;
    case ZQVariant::String:
        *this << v.toString();
        break;
    case ZQVariant::StringList:
        *this << v.toStringList();
        break;
    case ZQVariant::ByteArray:
        *this << v.toByteArray();
        break;
    case ZQVariant::Size: {
        const auto size = v.toSizef();
        writePlain<float>(*this, size.width());
        writePlain<float>(*this, size.height());
        break;
    }
    default:
        triggerAssertion_u("Unhandled ZQVariant type", QR_ASSERT_FUNCTION, kSourcePath,
                           __LINE__);
        break;
    }
    return *this;
}

CNetMsg& CNetMsg::operator>>(CString& v)
{
    CByteArray bytes;
    readCounted(bytes, "text");
    v = bytes.isEmpty() ? CString() : CString(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
    return *this;
}

CNetMsg& CNetMsg::operator>>(CByteArray& v)
{
    readCounted(v, "byte array");
    return *this;
}

CNetMsg& CNetMsg::operator>>(CGuid& v)
{
    CString text;
    *this >> text;
    v = CGuid(text);
    return *this;
}

CNetMsg& CNetMsg::operator>>(CStringList& v)
{
    const int32_t count = static_cast<int32_t>(readUInt32());
    if (count < 1)
        return *this;
    // Every string takes at least one byte of its count field, so a count larger than
    // the bytes left cannot make this loop run long or grow the list without bound.
    int32_t i = 0;
    for (; i < count && dataLeft() > 0; ++i) {
        CString s;
        *this >> s;
        v.push_back(s);
    }
    if (i < count)
        Logger() << "Network message: string list promises" << count << "strings, only" << i << "present";
    return *this;
}

CNetMsg& CNetMsg::operator>>(ZQVariant& v)
{
    const uint8_t flag = readPlain<uint8_t>(*this);
    if (flag == 0) {
        v = ZQVariant();
        return *this;
    }
    const uint32_t type = readUInt32();
    switch (type) {
    case ZQVariant::Invalid:
        v = ZQVariant();
        break;
    case ZQVariant::Int:
        v = ZQVariant(static_cast<long long>(readPlain<int64_t>(*this)));
        break;
    case ZQVariant::UInt:
        v = ZQVariant(static_cast<unsigned long long>(readPlain<uint64_t>(*this)));
        break;
    case ZQVariant::Double:
        v = ZQVariant(readPlain<double>(*this));
        break;
    case ZQVariant::Bool:
        v = ZQVariant(readPlain<uint8_t>(*this) != 0);
        break;
    case ZQVariant::String: {
        CString s;
        *this >> s;
        v = ZQVariant(s);
        break;
    }
    case ZQVariant::StringList: {
        CStringList list;
        *this >> list;
        v = ZQVariant(list);
        break;
    }
    case ZQVariant::ByteArray: {
        CByteArray bytes;
        *this >> bytes;
        v = ZQVariant(bytes);
        break;
    }
    case ZQVariant::Size: {
        const float w = readPlain<float>(*this);
        const float h = readPlain<float>(*this);
        v = ZQVariant(CSizex<float>(w, h));
        break;
    }
    default:
        triggerAssertion_u("Unhandled ZQVariant type", QR_ASSERT_FUNCTION, kSourcePath,
                           __LINE__);
        break;
    }
    return *this;
}
