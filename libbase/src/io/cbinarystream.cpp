#include "io/cbinarystream.h"

#include "core/logger.h"
#include "core/zqerrors.h"

#include <cstring>

void binarystream_detail::reportShortRead(const char* function, int line)
{
    triggerAssertion("bytesRead == sizeof(T)", function, "src/io/cbinarystream", line);
}

int CBinaryStream::write(const void* data, size_t count)
{
    if (!m_device)
        return ZQ_ERR_PRECONDITION;
    return m_device->write(data, static_cast<int>(count));
}

int CBinaryStream::read(void* buffer, size_t count)
{
    if (!m_device)
        return ZQ_ERR_PRECONDITION;
    return m_device->read(buffer, static_cast<int>(count));
}

CBinaryStream& CBinaryStream::operator<<(const CString& text)
{
    if (!m_device)
        return *this;
    const uint32_t count = static_cast<uint32_t>(text.dataSize()) + 1;
    *this << count;
    if (text.dataSize() > 0)
        write(text.data(), text.dataSize());
    const char zero = 0;
    write(&zero, 1);
    return *this;
}

CBinaryStream& CBinaryStream::operator<<(const CByteArray& bytes)
{
    if (!m_device)
        return *this;
    const int32_t count = static_cast<int32_t>(bytes.getSize());
    *this << count;
    if (count > 0)
        write(bytes.getData(), static_cast<size_t>(count));
    return *this;
}

CBinaryStream& CBinaryStream::operator>>(CByteArray& bytes)
{
    int count = 0;
    *this >> count;
    if (count < 1) {
        bytes = CByteArray();
        return *this;
    }
    // The count comes from outside: it must not claim more bytes than the device still has.
    const uint64_t left = m_device ? m_device->bytesLeft() : 0;
    if (static_cast<uint64_t>(count) > left) {
        Logger() << "CBinaryStream: dropped a byte array whose count" << count << "exceeds the" << left
                 << "bytes left";
        bytes = CByteArray();
        if (m_device)
            m_device->seek(static_cast<int64_t>(m_device->size()));
        return *this;
    }
    CByteArray result;
    result.setSize(static_cast<size_t>(count));
    if (result.getSize() != static_cast<size_t>(count) || !result.getData()) {
        bytes = CByteArray();
        return *this;
    }
    const int got = read(const_cast<void*>(result.getData()), static_cast<size_t>(count));
    if (got < count)
        std::memset(static_cast<char*>(const_cast<void*>(result.getData())) + (got > 0 ? got : 0), 0,
                    static_cast<size_t>(count - (got > 0 ? got : 0)));
    bytes = result;
    return *this;
}

CBinaryStream& CBinaryStream::operator>>(CString& text)
{
    CByteArray bytes;
    *this >> bytes;
    text = CString::fromUtf8(bytes);
    return *this;
}
