#pragma once
// Writes and reads values in the program's fixed little-endian binary encoding on any device.

#include "core/assertfunction.h"
#include "core/cbytearray.h"
#include "io/ciodevice.h"
#include "text/cstring.h"

#include <cstddef>
#include <type_traits>

namespace binarystream_detail {

// Reports a read that found fewer bytes than the value needs; `function` is the reading
// operator's signature, which names the value's type.
void reportShortRead(const char* function, int line);

} // namespace binarystream_detail

class CBinaryStream
{
public:
    explicit CBinaryStream(CIODevice* device = nullptr) : m_device(device) {}

    void setDevice(CIODevice* device) { m_device = device; }
    CIODevice* device() const { return m_device; }

    int write(const void* data, size_t count);
    int read(void* buffer, size_t count);

    CBinaryStream& operator<<(const CString& text);
    CBinaryStream& operator<<(const CByteArray& bytes);
    CBinaryStream& operator>>(CString& text);
    CBinaryStream& operator>>(CByteArray& bytes);

    template <typename T>
        requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
    CBinaryStream& operator<<(T value)
    {
        write(&value, sizeof(T));
        return *this;
    }

    template <typename T>
        requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
    CBinaryStream& operator>>(T& value)
    {
        const int bytesRead = read(&value, sizeof(T));
        if (bytesRead != static_cast<int>(sizeof(T)))
            binarystream_detail::reportShortRead(QR_ASSERT_FUNCTION, __LINE__);
        return *this;
    }

private:
    CIODevice* m_device;
};
