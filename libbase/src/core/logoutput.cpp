// Log output of the library's value types: byte arrays, string lists, variants and GUIDs.

#include "core/cbytearray.h"
#include "core/logger.h"
#include "core/zqvariant.h"
#include "math/size.h"
#include "system/cguid.h"
#include "text/cstringlist.h"

Logger& Logger::operator<<(const CByteArray& bytes)
{
    if (bytes.isEmpty()) {
        addSpaceIfNecessary();
        m_text += "[empty CByteArray]";
        return *this;
    }
    CString dump = bytes.generateDump(true);
    if (m_flags & lmNoSpace)
        dump.pop_back(1);
    m_text += dump;
    return *this;
}

Logger& Logger::operator<<(const CStringList& list)
{
    if (list.empty())
        return *this;
    for (size_t i = 0; i < list.size(); ++i) {
        m_text += list[i];
        m_text += "\n";
    }
    m_text.pop_back(1);
    return *this;
}

Logger& Logger::operator<<(const ZQVariant& value)
{
    switch (value.type()) {
    case ZQVariant::Int:
        return *this << value.toInt32(true);
    case ZQVariant::UInt:
        return *this << value.toUInt32(true);
    case ZQVariant::Double:
        return *this << value.toDouble(true);
    case ZQVariant::Bool:
        m_text += value.toBool(true) ? "1" : "0";
        return *this;
    case ZQVariant::String:
        m_text += value.toString();
        return *this;
    default:
        return *this;
    }
}

Logger& Logger::operator<<(const CGuid& guid)
{
    return *this << guid.guidString();
}

template Logger& Logger::operator<<(const CSizex<int>& size);
template Logger& Logger::operator<<(const CSizex<float>& size);
