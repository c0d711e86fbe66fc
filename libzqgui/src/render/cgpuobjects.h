#pragma once
// Front handles of GPU resources: textures, frame buffers, shader programs, vertex buffers,
// vertex arrays, client-side attribute arrays and blend settings. Each handle shares a
// private part holding a backend object; without that object every call is a no-op.

#include "math/matrix4.h"
#include "math/size.h"
#include "math/vector3.h"
#include "math/vector4.h"
#include "render/renderdefs.h"
#include "text/cstring.h"

#include <array>
#include <memory>

class CGraphicContext;
class CPixelBuffer;
class CTextureProvider;
class CFrameBufferProvider;
class CGlProgramProvider;
class CVertexBufferProvider;
class CVertexArrayProvider;
struct CTexturePrivate;
struct CFrameBufferPrivate;
struct CGlProgramImpl;
struct CVertexBufferPrivate;
struct CVertexArrayPrivate;

class CTexture
{
public:
    enum TextureFormat : int32_t {
        tfRGB = 0,
        tfRGBA = 1,
        // Two bytes a pixel, sampled as (L, L, L, A): coverage-only pictures such as glyphs,
        // at half the memory of four bytes.
        tfLuminanceAlpha = 2,
    };
    // The bytes a pixel of `format` takes.
    static int bytesPerPixel(TextureFormat format);

    CTexture();
    explicit CTexture(CGraphicContext& gc);

    bool create(const CSizex<int>& size, TextureFormat format, bool powerOfTwo);
    int width() const;
    int height() const;
    void prepareTexCoord(CVector2<float>& coord) const;
    bool setImage(const CPixelBuffer& buffer);
    bool setSubImage(int level, const CPixelBuffer& buffer, int x, int y);
    void forgetTexture();
    std::shared_ptr<CTextureProvider> provider() const;
    bool isValid() const;

private:
    std::shared_ptr<CTexturePrivate> d;
};

class CFrameBuffer
{
public:
    CFrameBuffer();
    explicit CFrameBuffer(CGraphicContext& gc);

    void setColorBuffer(CTexture& texture);
    // Attaches the texture filed under `name` in the context's texture system.
    void setColorBuffer(CGraphicContext& gc, const CString& name);
    void setActive();
    void reset();
    std::shared_ptr<CFrameBufferProvider> provider() const;
    bool isValid() const;

private:
    std::shared_ptr<CFrameBufferPrivate> d;
};

class CGlProgram
{
public:
    enum ShaderType : int32_t {
        stVertex = 0,
        stFragment = 1,
    };

    CGlProgram();
    explicit CGlProgram(CGraphicContext& gc);

    bool loadShaderFromFile(ShaderType type, const CString& path);
    bool loadShaderFromString(ShaderType type, const CString& text);
    bool link();
    bool validateProgram();
    void useProgram();
    void addAttribute(const CString& name);
    int attributeLocation(const CString& name) const;
    void addUniform(const CString& name);
    int uniformLocation(const CString& name) const;
    void setUniform(const CString& name, const CMatrix4f& matrix, bool transpose);
    void setUniform(const CString& name, int value);
    void setUniform(const CString& name, const CVector4<float>& value);
    void setUniform(const CString& name, const CVector2<float>& value);
    void forget();
    std::shared_ptr<CGlProgramProvider> provider() const;
    bool isValid() const;

private:
    std::shared_ptr<CGlProgramImpl> d;
};

class CVertexBuffer
{
public:
    enum BufferType : int32_t {
        btNone = 0,
        btArray = 1,
        btElementArray = 2,
    };

    CVertexBuffer();
    CVertexBuffer(CGraphicContext& gc, BufferType type);

    void setBufferType(BufferType type);
    BufferType bufferType() const;
    void setIndexDataType(VertexAttributeDataType type);
    VertexAttributeDataType indexDataType() const;
    void bind();
    void unbind();
    void setBufferData(void* data, size_t bytes, bool staticDraw);
    void enableVertexAttribute(uint32_t location);
    void disableVertexAttribute(uint32_t location);
    void setVertexAttributeData(uint32_t location, size_t size, VertexAttributeDataType type, bool normalized,
                                uint32_t stride, uint32_t offset);
    std::shared_ptr<CVertexBufferProvider> provider() const;
    bool isValid() const;

private:
    std::shared_ptr<CVertexBufferPrivate> d;
};

class CVertexArray
{
public:
    CVertexArray();
    explicit CVertexArray(CGraphicContext& gc);

    void bind();
    void unbind();
    bool isValid() const;

private:
    std::shared_ptr<CVertexArrayPrivate> d;
};

// Up to 16 attribute arrays in the caller's memory. A constant entry keeps its value in
// `constant` and never in `pointer`, so a backend cannot read the value as an address.
struct CPrimitivesArrayData
{
    struct Entry
    {
        int32_t size = 0;
        VertexAttributeDataType dataType = vdtShort;
        int32_t stride = 0;
        bool isConstant = false;
        const void* pointer = nullptr;
        CVector4<float> constant {0.0f, 0.0f, 0.0f, 0.0f};
    };
    static constexpr int kMaxEntries = 16;
    static constexpr int kAttributeCount = 5;

    std::array<Entry, kMaxEntries> entries {};
    uint64_t count = 0;
    std::array<AttributeIndex, kMaxEntries> attributeOfEntry {};
    std::array<int, kAttributeCount> entryOfAttribute {-1, -1, -1, -1, -1};
};

class CPrimitivesArray
{
public:
    CPrimitivesArray();

    std::shared_ptr<CPrimitivesArrayData> data() const { return d; }
    void clear();
    void setAttribute(AttributeIndex index, int size, VertexAttributeDataType type, int stride, const void* data);
    void setAttribute(AttributeIndex index, const CVector4<float>& value);
    void setAttributes(AttributeIndex index, const CVector2<float>* data, int stride);
    void setAttributes(AttributeIndex index, const CVector4<float>* data, int stride);
    void setAttributes(AttributeIndex index, const unsigned short* data, int stride);
    void setAttributes(AttributeIndex index, const unsigned int* data, int stride);
    void setAttributes(AttributeIndex index, const float* data, int size, int stride);

private:
    CPrimitivesArrayData::Entry* entryFor(AttributeIndex index);

    std::shared_ptr<CPrimitivesArrayData> d;
};

class CBlendMode
{
public:
    enum BlendFunction : int32_t {
        bfZero = 0,
        bfOne = 1,
        bfDstColor = 2,
        bfSrcColor = 3,
        bfOneMinusDstColor = 4,
        bfOneMinusSrcColor = 5,
        bfSrcAlpha = 6,
        bfOneMinusSrcAlpha = 7,
        bfDstAlpha = 8,
        bfOneMinusDstAlpha = 9,
        bfSrcAlphaSaturate = 10,
    };

    void setEnableBlend(bool enabled) { m_enabled = enabled; }
    bool isBlendEnabled() const { return m_enabled; }
    void setBlendFunction(BlendFunction src, BlendFunction dest, BlendFunction srcAlpha, BlendFunction destAlpha)
    {
        m_src = src;
        m_dest = dest;
        m_srcAlpha = srcAlpha;
        m_destAlpha = destAlpha;
    }
    BlendFunction blendFunctionSrc() const { return m_src; }
    BlendFunction blendFunctionDest() const { return m_dest; }
    BlendFunction blendFunctionSrcAlpha() const { return m_srcAlpha; }
    BlendFunction blendFunctionDestAlpha() const { return m_destAlpha; }

private:
    bool m_enabled = true;
    BlendFunction m_src = bfSrcAlpha;
    BlendFunction m_dest = bfOneMinusSrcAlpha;
    BlendFunction m_srcAlpha = bfOne;
    BlendFunction m_destAlpha = bfOneMinusSrcAlpha;
};
