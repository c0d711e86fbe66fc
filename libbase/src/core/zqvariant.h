#pragma once
// The program's tagged value of ten kinds, with conversions that report lossy or impossible cases.

#include "core/cbytearray.h"
#include "math/point.h"
#include "math/size.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

#include <cstdint>

class ZQVariant
{
public:
    // Also wire values of network messages and of stored container values.
    enum Type : int32_t {
        Invalid = 0,
        Int = 1,
        UInt = 2,
        Double = 3,
        Bool = 4,
        String = 5,
        StringList = 6,
        ByteArray = 7,
        Size = 8,
        Point = 9,
    };

    ZQVariant() = default;
    ZQVariant(const ZQVariant& other) = default;
    ZQVariant(unsigned long long value) { *this = value; }
    ZQVariant(unsigned long value) { *this = value; }
    ZQVariant(unsigned int value) { *this = value; }
    ZQVariant(int value) { *this = value; }
    ZQVariant(long value) { *this = value; }
    ZQVariant(long long value) { *this = value; }
    ZQVariant(double value) { *this = value; }
    ZQVariant(float value) { *this = value; }
    ZQVariant(bool value) { *this = value; }
    ZQVariant(const char* text) { *this = text; }
    ZQVariant(const CString& text) { *this = text; }
    ZQVariant(const CStringList& list) { *this = list; }
    ZQVariant(const CByteArray& bytes) { *this = bytes; }
    ZQVariant(const CSizex<int>& size) { *this = size; }
    ZQVariant(const CSizex<float>& size) { *this = size; }
    ZQVariant(const CPointx<int>& point) { *this = point; }
    ZQVariant(const CPointx<float>& point) { *this = point; }
    explicit ZQVariant(Type type) : m_type(type) {}

    ZQVariant& operator=(const ZQVariant& other);
    ZQVariant& operator=(unsigned long long value);
    ZQVariant& operator=(unsigned long value) { return *this = static_cast<unsigned long long>(value); }
    ZQVariant& operator=(unsigned int value) { return *this = static_cast<unsigned long long>(value); }
    ZQVariant& operator=(long long value);
    ZQVariant& operator=(long value) { return *this = static_cast<long long>(value); }
    ZQVariant& operator=(int value) { return *this = static_cast<long long>(value); }
    ZQVariant& operator=(double value);
    ZQVariant& operator=(float value) { return *this = static_cast<double>(value); }
    ZQVariant& operator=(bool value);
    ZQVariant& operator=(const char* text);
    ZQVariant& operator=(const CString& text);
    ZQVariant& operator=(const CStringList& list);
    ZQVariant& operator=(const CByteArray& bytes);
    ZQVariant& operator=(const CSizex<int>& size);
    ZQVariant& operator=(const CSizex<float>& size);
    ZQVariant& operator=(const CPointx<int>& point);
    ZQVariant& operator=(const CPointx<float>& point);

    void clear();
    bool isValid() const { return m_type != Invalid; }
    Type type() const { return m_type; }

    int32_t toInt32(bool losslessConvert = false) const;
    uint32_t toUInt32(bool losslessConvert = false) const;
    int64_t toInt64(bool losslessConvert = false) const;
    uint64_t toUInt64(bool losslessConvert = false) const;
    double toDouble(bool losslessConvert = false) const;
    float toFloat(bool losslessConvert = false) const;
    bool toBool(bool losslessConvert = false) const;

    CString toString() const;
    CStringList toStringList() const;
    CByteArray toByteArray() const;
    CSizex<int> toSize() const;
    CSizex<float> toSizef() const;
    CPointx<int> toPoint() const;
    CPointx<float> toPointf() const;

    bool operator==(const ZQVariant& other) const;
    bool operator!=(const ZQVariant& other) const { return !(*this == other); }
    bool operator<(const ZQVariant& other) const;
    bool operator>=(const ZQVariant& other) const { return !(*this < other); }

private:
    int64_t asSigned() const;
    uint64_t asUnsigned() const;
    double asDouble() const;
    bool asBool() const;
    CByteArray bytesForComparison() const;

    uint64_t m_number = 0;
    Type m_type = Invalid;
    CString m_string;
    CStringList m_stringList;
    CByteArray m_byteArray;
    CSizex<float> m_size;
    CPointx<float> m_point;
};
