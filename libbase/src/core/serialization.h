#pragma once
// The binary form of values stored inside byte arrays (settings containers), over CBinaryStream.

#include "core/zqvariant.h"
#include "io/cbinarystream.h"

#include <cstdint>

enum SerializableType : uint32_t {
    stZqVariant = 0,
};

template <typename T>
struct Serializer;

template <>
struct Serializer<ZQVariant>
{
    static void serialize(CBinaryStream& stream, const ZQVariant& value);
    static ZQVariant deserialize(CBinaryStream& stream);
};
