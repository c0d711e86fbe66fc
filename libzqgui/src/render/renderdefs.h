#pragma once
// Enumerations shared by the drawing layer's front objects and its backends.

#include <cstdint>

enum RenderType : int32_t {
    rtNone = 0,
    rtOpenGL2 = 1,
};

// Element sizes: 2 bytes for the short types, 4 for the others. Backends read any value
// outside 0..3 as vdtShort.
enum VertexAttributeDataType : int32_t {
    vdtShort = 0,
    vdtUnsignedShort = 1,
    vdtUnsignedInt = 2,
    vdtFloat = 3,
};

// Attribute slots of a primitives array: 0..3 are the shader attributes "position",
// "color", "texCoord" and "texCoord1"; aiIndices is the element index array.
enum AttributeIndex : int32_t {
    aiNone = -1,
    aiPosition = 0,
    aiColor = 1,
    aiTexCoord = 2,
    aiTexCoord1 = 3,
    aiIndices = 4,
};

inline int vertexAttributeDataTypeSize(VertexAttributeDataType type)
{
    return (type == vdtUnsignedInt || type == vdtFloat) ? 4 : 2;
}
