#pragma once
// Writes and reads values in the program's fixed little-endian binary encoding on any device.

#include "core/cbytearray.h"
#include "io/ciodevice.h"
#include "text/cstring.h"

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace binarystream_detail {

// The spelling of a type's name as it appears in read-failure reports.
template <typename T>
constexpr std::string_view typeName()
{
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, char>) return "char";
    else if constexpr (std::is_same_v<T, signed char>) return "signed char";
    else if constexpr (std::is_same_v<T, unsigned char>) return "unsigned char";
    else if constexpr (std::is_same_v<T, short>) return "short";
    else if constexpr (std::is_same_v<T, unsigned short>) return "unsigned short";
    else if constexpr (std::is_same_v<T, int>) return "int";
    else if constexpr (std::is_same_v<T, unsigned int>) return "unsigned int";
    else if constexpr (std::is_same_v<T, long>) return "long";
    else if constexpr (std::is_same_v<T, unsigned long>) return "unsigned long";
    else if constexpr (std::is_same_v<T, long long>) return "long long";
    else if constexpr (std::is_same_v<T, unsigned long long>) return "unsigned long long";
    else if constexpr (std::is_same_v<T, float>) return "float";
    else if constexpr (std::is_same_v<T, double>) return "double";
    else if constexpr (std::is_same_v<T, long double>) return "long double";
    else if constexpr (std::is_same_v<T, char16_t>) return "char16_t";
    else if constexpr (std::is_same_v<T, char32_t>) return "char32_t";
    else if constexpr (std::is_same_v<T, wchar_t>) return "wchar_t";
    else {
        // Enumerations: the compiler's own spelling of the type, cut out of this function's signature.
        constexpr std::string_view sig = __PRETTY_FUNCTION__;
        constexpr std::string_view key = "T = ";
        constexpr size_t start = sig.find(key) + key.size();
        constexpr size_t end = sig.find_first_of(";]", start);
        return sig.substr(start, end - start);
    }
}

void reportShortRead(std::string_view type);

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
            binarystream_detail::reportShortRead(binarystream_detail::typeName<T>());
        return *this;
    }

private:
    CIODevice* m_device;
};
