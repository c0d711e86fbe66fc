#include "core/zqvariant.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char* const kSource = "src/core/zqvariant";

// Rounds half up and truncates toward zero, saturating where the double lies outside int64.
int64_t roundedToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    const double v = d + 0.5;
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int truncatedToInt(float f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 2147483647.0f)
        return std::numeric_limits<int>::max();
    if (f <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(f);
}

bool splitPair(const CString& text, CString& first, CString& second)
{
    const CStringList parts = CStringList::splitString(text, CString(";"), false, false);
    if (parts.size() != 2)
        return false;
    first = parts[0];
    second = parts[1];
    return true;
}

} // namespace

int64_t ZQVariant::asSigned() const
{
    int64_t v;
    std::memcpy(&v, &m_number, sizeof(v));
    return v;
}

uint64_t ZQVariant::asUnsigned() const
{
    return m_number;
}

double ZQVariant::asDouble() const
{
    double v;
    std::memcpy(&v, &m_number, sizeof(v));
    return v;
}

bool ZQVariant::asBool() const
{
    return (m_number & 0xFF) != 0;
}

ZQVariant& ZQVariant::operator=(const ZQVariant& other)
{
    if (this == &other)
        return *this;
    clear();
    m_number = other.m_number;
    m_type = other.m_type;
    m_string = other.m_string;
    m_stringList = other.m_stringList;
    m_byteArray = other.m_byteArray;
    m_size = other.m_size;
    m_point = other.m_point;
    return *this;
}

ZQVariant& ZQVariant::operator=(unsigned long long value)
{
    clear();
    m_number = value;
    m_type = UInt;
    return *this;
}

ZQVariant& ZQVariant::operator=(long long value)
{
    clear();
    std::memcpy(&m_number, &value, sizeof(value));
    m_type = Int;
    return *this;
}

ZQVariant& ZQVariant::operator=(double value)
{
    clear();
    std::memcpy(&m_number, &value, sizeof(value));
    m_type = Double;
    return *this;
}

ZQVariant& ZQVariant::operator=(bool value)
{
    clear();
    m_number = value ? 1 : 0;
    m_type = Bool;
    return *this;
}

ZQVariant& ZQVariant::operator=(const char* text)
{
    clear();
    m_string = CString(text, -1);
    m_type = String;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CString& text)
{
    const CString copy = text; // the text may belong to this variant
    clear();
    m_string = copy;
    m_type = String;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CStringList& list)
{
    const CStringList copy = list;
    clear();
    m_stringList = copy;
    m_type = StringList;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CByteArray& bytes)
{
    const CByteArray copy = bytes;
    clear();
    m_byteArray = copy;
    m_type = ByteArray;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CSizex<int>& size)
{
    clear();
    m_size = CSizex<float>(static_cast<float>(size.width()), static_cast<float>(size.height()));
    m_type = Size;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CSizex<float>& size)
{
    const CSizex<float> copy = size;
    clear();
    m_size = copy;
    m_type = Size;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CPointx<int>& point)
{
    clear();
    m_point = CPointx<float>(static_cast<float>(point.x_sc()), static_cast<float>(point.y_sc()));
    m_type = Point;
    return *this;
}

ZQVariant& ZQVariant::operator=(const CPointx<float>& point)
{
    const CPointx<float> copy = point;
    clear();
    m_point = copy;
    m_type = Point;
    return *this;
}

void ZQVariant::clear()
{
    m_number = 0;
    m_type = Invalid;
    m_string = CString();
    m_stringList = CStringList();
    m_byteArray = CByteArray();
    m_size = CSizex<float>();
    m_point = CPointx<float>();
}

int64_t ZQVariant::toInt64(bool losslessConvert) const
{
    switch (m_type) {
    case Invalid:
        return 0;
    case Int:
    case UInt:
        return asSigned();
    case Double:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return roundedToInt64(asDouble());
    case Bool:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return asBool() ? 1 : 0;
    case String: {
        bool ok = false;
        const int64_t v = m_string.toInt64(&ok);
        if (!ok)
            triggerAssertion_x("ok", CString("String ") + m_string + " cannot be converted to int", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return v;
    }
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return 0;
    }
}

uint64_t ZQVariant::toUInt64(bool losslessConvert) const
{
    switch (m_type) {
    case Invalid:
        return 0;
    case Int:
    case UInt:
        return asUnsigned();
    case Double:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return static_cast<uint64_t>(roundedToInt64(asDouble()));
    case Bool:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return asBool() ? 1 : 0;
    case String: {
        bool ok = false;
        const uint64_t v = m_string.toUInt64(&ok);
        if (!ok) {
            triggerAssertion_x("ok", CString("String ") + m_string + " cannot be converted to uint", QR_ASSERT_FUNCTION, kSource, __LINE__);
            triggerAssertion("ok", QR_ASSERT_FUNCTION, kSource, __LINE__);
        }
        return v;
    }
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return 0;
    }
}

int32_t ZQVariant::toInt32(bool losslessConvert) const
{
    const int64_t v = toInt64(losslessConvert);
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return static_cast<int32_t>(v);
    Logger() << QR_LOG_FUNCTION << "Value" << static_cast<long long>(v) << "is out of bounds for int32_t";
    triggerAssertion_u("Value out of bounds", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

uint32_t ZQVariant::toUInt32(bool losslessConvert) const
{
    const uint64_t v = toUInt64(losslessConvert);
    if (v <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(v);
    Logger() << QR_LOG_FUNCTION << "Value" << static_cast<unsigned long long>(v) << "is out of bounds for uint32_t";
    triggerAssertion_u("Value out of bounds", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return static_cast<uint32_t>(v);
}

double ZQVariant::toDouble(bool losslessConvert) const
{
    switch (m_type) {
    case Invalid:
        return 0.0;
    case Int:
        return static_cast<double>(asSigned());
    case UInt:
        return static_cast<double>(asUnsigned());
    case Double:
        return asDouble();
    case Bool:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return asBool() ? 1.0 : 0.0;
    case String: {
        bool ok = false;
        const double v = m_string.toDouble(&ok);
        if (!ok) {
            Logger() << QR_LOG_FUNCTION << "String" << m_string << "cannot be converted to double";
            triggerAssertion("ok", QR_ASSERT_FUNCTION, kSource, __LINE__);
        }
        return v;
    }
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return 0.0;
    }
}

float ZQVariant::toFloat(bool losslessConvert) const
{
    const double val = toDouble(losslessConvert);
    const float f = static_cast<float>(val);
    if (!(std::fabs(val - static_cast<double>(f)) < 0.000001))
        triggerAssertion("fabs(val - (double)f) < 0.000001", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return f;
}

bool ZQVariant::toBool(bool losslessConvert) const
{
    switch (m_type) {
    case Invalid:
        return false;
    case Int:
    case UInt:
    case Double:
        if (losslessConvert)
            triggerAssertion("!losslessConvert", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return m_type == Double ? asDouble() != 0.0 : m_number != 0;
    case Bool:
        return asBool();
    case String: {
        bool ok = false;
        const bool v = m_string.toBool(&ok);
        if (!ok) {
            Logger() << QR_LOG_FUNCTION << "String " << m_string << " cannot be converted to bool";
            triggerAssertion("ok", QR_ASSERT_FUNCTION, kSource, __LINE__);
        }
        return v;
    }
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return false;
    }
}

CString ZQVariant::toString() const
{
    switch (m_type) {
    case Invalid:
        return CString();
    case Int:
        return CString(static_cast<long long>(asSigned()));
    case UInt:
        return CString(static_cast<unsigned long long>(asUnsigned()), -1, 10, ' ');
    case Double:
        return CString(asDouble());
    case Bool:
        return CString(asBool() ? "1" : "0");
    case String:
        return m_string;
    case StringList:
        return m_stringList.join(CString("\r\n"));
    case ByteArray:
        return m_byteArray.generateDump(false);
    case Size:
        return CString("%1;%2").arg(CString(m_size.width())).arg(CString(m_size.height()));
    case Point:
        return CString("%1;%2").arg(CString(m_point.x_sc())).arg(CString(m_point.y_sc()));
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return CString();
    }
}

CStringList ZQVariant::toStringList() const
{
    CStringList result;
    switch (m_type) {
    case Invalid:
        return result;
    case Int:
    case UInt:
    case Double:
    case Bool:
    case String:
        result.push_back(toString());
        return result;
    case StringList:
        return m_stringList;
    case ByteArray:
        if (m_byteArray.isString()) {
            result.push_back(CString(static_cast<const char*>(m_byteArray.getData()), static_cast<int>(m_byteArray.getSize())));
            return result;
        }
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return result;
    }
}

CByteArray ZQVariant::toByteArray() const
{
    switch (m_type) {
    case ByteArray:
        return m_byteArray;
    case String:
        return m_string.toUtf8();
    case Invalid:
        return CByteArray();
    default:
        triggerAssertion_u("Not implemented for this type", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return CByteArray();
    }
}

CSizex<float> ZQVariant::toSizef() const
{
    if (m_type == Invalid)
        return CSizex<float>();
    if (m_type == Size)
        return m_size;
    if (m_type == String) {
        CString a, b;
        if (splitPair(m_string, a, b))
            return CSizex<float>(static_cast<float>(a.toDouble(nullptr)), static_cast<float>(b.toDouble(nullptr)));
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return CSizex<float>();
}

CPointx<float> ZQVariant::toPointf() const
{
    if (m_type == Invalid)
        return CPointx<float>();
    if (m_type == Point)
        return m_point;
    if (m_type == String) {
        CString a, b;
        if (splitPair(m_string, a, b))
            return CPointx<float>(static_cast<float>(a.toDouble(nullptr)), static_cast<float>(b.toDouble(nullptr)));
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return CPointx<float>();
}

// Stored components are truncated toward zero (also negative ones).
CSizex<int> ZQVariant::toSize() const
{
    if (m_type == Invalid)
        return CSizex<int>();
    if (m_type == Size)
        return CSizex<int>(truncatedToInt(m_size.width()), truncatedToInt(m_size.height()));
    if (m_type == String) {
        CString a, b;
        if (splitPair(m_string, a, b))
            return CSizex<int>(a.toInt(nullptr), b.toInt(nullptr));
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return CSizex<int>();
}

CPointx<int> ZQVariant::toPoint() const
{
    if (m_type == Invalid)
        return CPointx<int>();
    if (m_type == Point)
        return CPointx<int>(truncatedToInt(m_point.x_sc()), truncatedToInt(m_point.y_sc()));
    if (m_type == String) {
        CString a, b;
        if (splitPair(m_string, a, b))
            return CPointx<int>(a.toInt(nullptr), b.toInt(nullptr));
    }
    triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return CPointx<int>();
}

CByteArray ZQVariant::bytesForComparison() const
{
    if (m_type == Invalid)
        return CByteArray();
    return toByteArray();
}

bool ZQVariant::operator==(const ZQVariant& other) const
{
    if (m_type == Invalid)
        return other.m_type == Invalid;
    if (m_type == ByteArray || other.m_type == ByteArray)
        return bytesForComparison() == other.bytesForComparison();
    if (m_type == String || other.m_type == String)
        return toString() == other.toString();
    if (m_type == StringList || other.m_type == StringList) {
        const CStringList a = toStringList();
        const CStringList b = other.toStringList();
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    if (m_type == Size || other.m_type == Size) {
        const CSizex<float> a = toSizef();
        const CSizex<float> b = other.toSizef();
        return std::fabs(a.width() - b.width()) <= 0.000001f && std::fabs(a.height() - b.height()) <= 0.000001f;
    }
    if (m_type == Point || other.m_type == Point) {
        const CPointx<float> a = toPointf();
        const CPointx<float> b = other.toPointf();
        return std::fabs(a.x_sc() - b.x_sc()) <= 0.000001f && std::fabs(a.y_sc() - b.y_sc()) <= 0.000001f;
    }
    return m_number == other.m_number;
}

bool ZQVariant::operator<(const ZQVariant& other) const
{
    if (m_type == Invalid)
        return other.m_type != Invalid;
    if (m_type == ByteArray || other.m_type == ByteArray) {
        const CByteArray a = bytesForComparison();
        const CByteArray b = other.bytesForComparison();
        const size_t na = a.getSize();
        const size_t nb = b.getSize();
        // A shorter left side is never less; a longer one is, so the order stays strict and
        // no byte beyond the shorter array is read.
        if (na != nb)
            return na > nb;
        const auto* pa = static_cast<const unsigned char*>(a.getData());
        const auto* pb = static_cast<const unsigned char*>(b.getData());
        for (size_t i = 0; i < na; ++i)
            if (pa[i] != pb[i])
                return pa[i] < pb[i];
        return false;
    }
    if (m_type == String || other.m_type == String)
        return toString() < other.toString();
    if (m_type == Size || other.m_type == Size) {
        triggerAssertion_u("Suspicious operation", QR_ASSERT_FUNCTION, kSource, __LINE__);
        const CSizex<float> a = toSizef();
        const CSizex<float> b = other.toSizef();
        return a.width() * a.height() < b.width() * b.height();
    }
    if (m_type == Point || other.m_type == Point) {
        const CPointx<float> a = toPointf();
        const CPointx<float> b = other.toPointf();
        return a.x_sc() < b.x_sc() && a.y_sc() < b.y_sc();
    }
    if (m_type != other.m_type)
        triggerAssertion("m_type == other.m_type", QR_ASSERT_FUNCTION, kSource, __LINE__);
    switch (m_type) {
    case Int:
        return asSigned() < other.asSigned();
    case UInt:
        return asUnsigned() < other.asUnsigned();
    case Double:
        return asDouble() < other.asDouble();
    default:
        triggerAssertion_u(CString("operator< not defined for type %1").arg(CString(static_cast<int>(m_type))), QR_ASSERT_FUNCTION,
                           kSource, __LINE__);
        return false;
    }
}
