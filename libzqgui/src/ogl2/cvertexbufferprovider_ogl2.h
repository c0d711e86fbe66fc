#pragma once
// OpenGL 2 buffer objects holding vertex or index data, and vertex-array objects (the core
// or ARB calls where the context has them).

#include "render/cgraphiccontextprovider.h"

#include <qopengl.h>

#include <vector>

// The GL element type of a vertex attribute type; values outside the enumeration read as GL_SHORT.
GLenum glDataTypeOf(VertexAttributeDataType type);

class CVertexBufferProvider_OGL2 : public CVertexBufferProvider
{
public:
    explicit CVertexBufferProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    ~CVertexBufferProvider_OGL2() override;

    void setBufferType(CVertexBuffer::BufferType type) override;
    void bind() override;
    void unbind() override;
    // The buffer must be bound by the caller.
    void setBufferData(void* data, size_t size, bool staticDraw) override;
    void enableVertexAttribute(uint32_t location) override;
    void disableVertexAttribute(uint32_t location) override;
    void setVertexAttributeData(uint32_t location, size_t size, VertexAttributeDataType dataType, bool normalized,
                                uint32_t stride, uint32_t offset) override;
    // Enable (and disable) every remembered location, in order, duplicates included.
    void preDraw() override;
    void postDraw() override;

    static bool isSupported();

    GLuint bufferName() const { return m_buffer; }
    GLenum glType() const { return m_glType; }
    const std::vector<uint32_t>& enabledLocations() const { return m_enabledLocations; }

private:
    GLuint m_buffer = 0;
    GLenum m_glType = 0;
    std::vector<uint32_t> m_enabledLocations;
};

class CVertexArrayProvider_OGL2 : public CVertexArrayProvider
{
public:
    CVertexArrayProvider_OGL2();
    ~CVertexArrayProvider_OGL2() override;

    void bind() override;
    void unbind() override;

    static bool isSupported();

    GLuint arrayName() const { return m_buffer; }

private:
    GLuint m_buffer = 0;
};
