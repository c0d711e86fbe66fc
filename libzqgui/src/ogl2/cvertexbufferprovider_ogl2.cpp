#include "ogl2/cvertexbufferprovider_ogl2.h"

#include "ogl2/wrap/zq_gl2_calls_p.h"

#include <algorithm>
#include <cstdint>

GLenum glDataTypeOf(VertexAttributeDataType type)
{
    switch (type) {
    case vdtUnsignedShort:
        return GL_UNSIGNED_SHORT;
    case vdtUnsignedInt:
        return GL_UNSIGNED_INT;
    case vdtFloat:
        return GL_FLOAT;
    case vdtShort:
    default:
        return GL_SHORT;
    }
}

CVertexBufferProvider_OGL2::CVertexBufferProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : CVertexBufferProvider(gcProvider)
{
    ZQ_GL_CHECKED(zqGenBuffers(1, &m_buffer));
    m_glType = 0;
}

CVertexBufferProvider_OGL2::~CVertexBufferProvider_OGL2()
{
    if (ZQ_GL2::functions)
        ZQ_GL_CHECKED(zqDeleteBuffers(1, &m_buffer));
}

void CVertexBufferProvider_OGL2::setBufferType(CVertexBuffer::BufferType type)
{
    m_bufferType = type;
    switch (int(type)) {
    case 0:
        m_glType = 0;
        break;
    case 1:
        m_glType = GL_ARRAY_BUFFER;
        break;
    case 2:
        m_glType = GL_ELEMENT_ARRAY_BUFFER;
        break;
    default:
        break; // an unknown type keeps the previous target
    }
}

void CVertexBufferProvider_OGL2::bind()
{
    ZQ_GL_CHECKED(zqBindBuffer(m_glType, m_buffer));
}

void CVertexBufferProvider_OGL2::unbind()
{
    ZQ_GL_CHECKED(zqBindBuffer(m_glType, 0));
}

void CVertexBufferProvider_OGL2::setBufferData(void* data, size_t size, bool staticDraw)
{
    ZQ_GL_CHECKED(zqBufferData(m_glType, size, data, staticDraw ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW));
}

void CVertexBufferProvider_OGL2::enableVertexAttribute(uint32_t location)
{
    ZQ_GL_CHECKED(zqEnableVertexAttribArray(location));
    m_enabledLocations.push_back(location);
}

void CVertexBufferProvider_OGL2::disableVertexAttribute(uint32_t location)
{
    ZQ_GL_CHECKED(zqDisableVertexAttribArray(location));
    m_enabledLocations.erase(std::remove(m_enabledLocations.begin(), m_enabledLocations.end(), location),
                             m_enabledLocations.end());
}

void CVertexBufferProvider_OGL2::setVertexAttributeData(uint32_t location, size_t size,
                                                        VertexAttributeDataType dataType, bool normalized,
                                                        uint32_t stride, uint32_t offset)
{
    const GLenum glDataType = glDataTypeOf(dataType);
    ZQ_GL_CHECKED(zqVertexAttribPointer(location, (GLint) size, glDataType,
                                        (GLboolean) (normalized ? GL_TRUE : GL_FALSE), stride,
                                        reinterpret_cast<const void*>(static_cast<uintptr_t>(offset))));
}

void CVertexBufferProvider_OGL2::preDraw()
{
    for (uint32_t location : m_enabledLocations)
        ZQ_GL_CHECKED(zqEnableVertexAttribArray(location));
}

void CVertexBufferProvider_OGL2::postDraw()
{
    for (uint32_t location : m_enabledLocations)
        ZQ_GL_CHECKED(zqDisableVertexAttribArray(location));
}

bool CVertexBufferProvider_OGL2::isSupported()
{
    return ZQ_GL2::functions && zqGenBuffers && zqBindBuffer && zqDeleteBuffers;
}

CVertexArrayProvider_OGL2::CVertexArrayProvider_OGL2()
{
    ZQ_GL_CHECKED(zqGenVertexArrays(1, &m_buffer));
}

CVertexArrayProvider_OGL2::~CVertexArrayProvider_OGL2()
{
    if (ZQ_GL2::functions)
        ZQ_GL_CHECKED(zqDeleteVertexArrays(1, &m_buffer));
}

void CVertexArrayProvider_OGL2::bind()
{
    ZQ_GL_CHECKED(zqBindVertexArray(m_buffer));
}

void CVertexArrayProvider_OGL2::unbind()
{
    ZQ_GL_CHECKED(zqBindVertexArray(0));
}

bool CVertexArrayProvider_OGL2::isSupported()
{
    return ZQ_GL2::functions && zqGenVertexArrays && zqDeleteVertexArrays && zqBindVertexArray;
}
