#include "core/serialization.h"

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {
const char* const kSource = "src/core/serialization";
} // namespace

void Serializer<ZQVariant>::serialize(CBinaryStream& stream, const ZQVariant& value)
{
    stream << static_cast<uint32_t>(stZqVariant);
    stream << static_cast<uint32_t>(value.type());
    switch (value.type()) {
    case ZQVariant::Invalid:
        triggerAssertion_u("Invalid ZQVariant value passed", QR_ASSERT_FUNCTION, kSource, 66);
        break;
    case ZQVariant::Int:
        stream << static_cast<int64_t>(value.toInt64(true));
        break;
    case ZQVariant::UInt:
        stream << static_cast<uint64_t>(value.toUInt64(true));
        break;
    case ZQVariant::Double:
        stream << value.toDouble(true);
        break;
    case ZQVariant::Bool:
        stream << value.toBool(true);
        break;
    case ZQVariant::String:
        stream << value.toString();
        break;
    case ZQVariant::ByteArray: {
        const CByteArray bytes = value.toByteArray();
        stream << static_cast<uint32_t>(bytes.getSize());
        if (bytes.getSize() > 0)
            stream.write(bytes.getData(), bytes.getSize());
        break;
    }
    case ZQVariant::Size: {
        const CSizex<float> s = value.toSizef();
        stream << s.width() << s.height();
        break;
    }
    case ZQVariant::Point: {
        const CPointx<float> p = value.toPointf();
        stream << p.x_sc() << p.y_sc();
        break;
    }
    default:
        triggerAssertion_u("Unsupported ZQVariant type", QR_ASSERT_FUNCTION, kSource, 121);
        break;
    }
}

ZQVariant Serializer<ZQVariant>::deserialize(CBinaryStream& stream)
{
    uint32_t tag = 0;
    stream >> tag;
    if (tag != stZqVariant)
        triggerAssertion("type == stZqVariant", QR_ASSERT_FUNCTION, kSource, 131);
    uint32_t type = 0;
    stream >> type;
    switch (type) {
    case ZQVariant::Invalid:
        triggerAssertion_u("Invalid ZQVariant value passed", QR_ASSERT_FUNCTION, kSource, 138);
        return ZQVariant();
    case ZQVariant::Int: {
        int64_t v = 0;
        stream >> v;
        return ZQVariant(static_cast<long long>(v));
    }
    case ZQVariant::UInt: {
        uint64_t v = 0;
        stream >> v;
        return ZQVariant(static_cast<unsigned long long>(v));
    }
    case ZQVariant::Double: {
        double v = 0;
        stream >> v;
        return ZQVariant(v);
    }
    case ZQVariant::Bool: {
        unsigned char v = 0;
        stream >> v;
        return ZQVariant(v != 0);
    }
    case ZQVariant::String: {
        CString text;
        stream >> text;
        return ZQVariant(text);
    }
    case ZQVariant::ByteArray: {
        CByteArray bytes;
        stream >> bytes;
        return ZQVariant(bytes);
    }
    case ZQVariant::Size: {
        float w = 0, h = 0;
        stream >> w >> h;
        return ZQVariant(CSizex<float>(w, h));
    }
    case ZQVariant::Point: {
        float x = 0, y = 0;
        stream >> x >> y;
        return ZQVariant(CPointx<float>(x, y));
    }
    default:
        triggerAssertion_u("Unsupported ZQVariant type", QR_ASSERT_FUNCTION, kSource, 189);
        return ZQVariant();
    }
}
