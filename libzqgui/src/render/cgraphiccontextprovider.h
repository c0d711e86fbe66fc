#pragma once
// The abstract backend ("provider") classes of the drawing layer. A display window holds
// its provider strongly; the provider owns the graphic context; everything a context
// provider makes holds that context provider weakly.

#include "callback/callback.h"
#include "common/ccolor.h"
#include "math/matrix4.h"
#include "math/rect.h"
#include "math/size.h"
#include "math/vector3.h"
#include "math/vector4.h"
#include "render/cgpuobjects.h"
#include "render/cgraphiccontext.h"

#include <memory>
#include <vector>

class CDisplayWindow;
class CGraphicContextProvider;
class CPixelBuffer;

class CDisplayWindowProvider : public enable_shared_from_this_nothrow<CDisplayWindowProvider>
{
public:
    explicit CDisplayWindowProvider(const std::shared_ptr<CDisplayWindow>& window);
    virtual ~CDisplayWindowProvider();

    // The backend creates its context provider and fills gc; false when it cannot start.
    virtual bool init() = 0;
    virtual CGraphicContext& gc();
    virtual void setActive();
    virtual void restoreMainFrameBuffer();
    virtual void onSurfaceSizeChanged(int width, int height);
    CSizex<int> size() const;

protected:
    std::weak_ptr<CDisplayWindow> m_window;
    CGraphicContext m_gc;
};

class CTextureProvider : public enable_shared_from_this_nothrow<CTextureProvider>
{
public:
    explicit CTextureProvider(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    virtual ~CTextureProvider();

    virtual std::shared_ptr<CGraphicContextProvider> gcProvider() const;
    virtual bool create(const CSizex<int>& size, CTexture::TextureFormat format, bool powerOfTwo) = 0;
    virtual void forgetObject() {}
    virtual bool resize(const CSizex<int>& size) = 0;
    virtual int width() const { return m_size.width(); }
    virtual int height() const { return m_size.height(); }
    virtual CSizex<int> size() const { return m_size; }
    virtual void prepareTexCoord(CVector2<float>& coord) const;
    virtual bool setImage(int level, const CPixelBuffer& buffer) = 0;
    virtual bool setSubImage(int level, const CPixelBuffer& buffer, int posX, int posY) = 0;
    virtual int nextPowerOf2(int value) const;
    virtual bool calckTextureSize(const CSizex<int>& size);

    int potWidth() const { return m_potWidth; }
    int potHeight() const { return m_potHeight; }
    bool isPowerOfTwo() const { return m_isPowerOfTwo; }
    bool isEnlarged() const { return m_enlarged; }
    float scaleX() const { return m_scaleX; }
    float scaleY() const { return m_scaleY; }

protected:
    std::weak_ptr<CGraphicContextProvider> m_gcProvider;
    CSizex<int> m_size;
    int m_potWidth = 0;
    int m_potHeight = 0;
    bool m_isPowerOfTwo = false;
    bool m_enlarged = false;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
};

class CVertexBufferProvider : public enable_shared_from_this_nothrow<CVertexBufferProvider>
{
public:
    explicit CVertexBufferProvider(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    virtual ~CVertexBufferProvider();

    virtual void setBufferType(CVertexBuffer::BufferType type) = 0;
    virtual CVertexBuffer::BufferType bufferType() const { return m_bufferType; }
    virtual void setIndexDataType(VertexAttributeDataType type) { m_indexDataType = type; }
    virtual VertexAttributeDataType indexDataType() const { return m_indexDataType; }
    virtual void bind() = 0;
    virtual void unbind() = 0;
    virtual void setBufferData(void* data, size_t bytes, bool staticDraw) = 0;
    virtual void enableVertexAttribute(uint32_t location) = 0;
    virtual void disableVertexAttribute(uint32_t location) = 0;
    virtual void setVertexAttributeData(uint32_t location, size_t size, VertexAttributeDataType type,
                                        bool normalized, uint32_t stride, uint32_t offset) = 0;
    virtual void preDraw() = 0;
    virtual void postDraw() = 0;

protected:
    std::weak_ptr<CGraphicContextProvider> m_gcProvider;
    CVertexBuffer::BufferType m_bufferType = CVertexBuffer::btNone;
    VertexAttributeDataType m_indexDataType = vdtUnsignedShort;
};

class CVertexArrayProvider
{
public:
    virtual ~CVertexArrayProvider() = default;
    virtual void bind() = 0;
    virtual void unbind() = 0;
};

class CGlProgramProvider : public enable_shared_from_this_nothrow<CGlProgramProvider>
{
public:
    virtual ~CGlProgramProvider() = default;
    virtual void forget() = 0;
    virtual bool loadShader(CGlProgram::ShaderType type, const CString& text) = 0;
    virtual bool link() = 0;
    virtual bool validateProgram() = 0;
    virtual void use() = 0;
    virtual void unuse() = 0;
    virtual void addAttribute(const CString& name) = 0;
    virtual int attributeLocation(const CString& name) = 0;
    virtual void addUniform(const CString& name) = 0;
    virtual int uniformLocation(const CString& name) = 0;
    virtual void setUniform(const CString& name, const CMatrix4f& matrix, bool transpose) = 0;
    virtual void setUniform(const CString& name, int value) = 0;
    virtual void setUniform(const CString& name, const CVector4<float>& value) = 0;
    virtual void setUniform(const CString& name, const CVector2<float>& value) = 0;
};

class CFrameBufferProvider : public enable_shared_from_this_nothrow<CFrameBufferProvider>
{
public:
    virtual ~CFrameBufferProvider() = default;
    virtual void setColorBuffer(const std::shared_ptr<CTextureProvider>& texture) = 0;
    virtual void setActive() = 0;
    virtual void reset() = 0;
    virtual CSizex<int> sizeOfColorBuffer() = 0;
};

class CGraphicContextProvider : public enable_shared_from_this_nothrow<CGraphicContextProvider>
{
public:
    explicit CGraphicContextProvider(const std::weak_ptr<CDisplayWindowProvider>& displayWindowProvider);
    virtual ~CGraphicContextProvider();

    virtual std::shared_ptr<CDisplayWindowProvider> displayWindowProvider() const;
    virtual std::shared_ptr<CTextureProvider> createTextureProvider();
    virtual void destroyTextureProvider(const std::shared_ptr<CTextureProvider>& provider);
    virtual std::shared_ptr<CFrameBufferProvider> createFrameBufferProvider() = 0;
    virtual bool isSupportedFramebuffer() = 0;
    virtual void setCurrentFrameBufferProvider(const std::shared_ptr<CFrameBufferProvider>& provider);
    virtual std::shared_ptr<CFrameBufferProvider> currentFrameBufferProvider() const;
    virtual std::shared_ptr<CGlProgramProvider> createProgramProvider() = 0;
    virtual std::shared_ptr<CVertexBufferProvider> createVertexBufferProvider(CVertexBuffer::BufferType type) = 0;
    virtual bool isSupportedVertexBuffer() { return false; }
    virtual bool isSupportedVertexArray() { return false; }
    virtual std::shared_ptr<CVertexArrayProvider> createVertexArrayProvider() = 0;
    virtual void setActive();
    virtual void createStandardObjects() {}
    virtual void destroyStandardObjects();
    virtual void forgetStandardObjects() {}
    virtual bool isCreatedStandardObjects() { return false; }
    virtual void setBlendMode(const CBlendMode& mode) = 0;
    virtual void restoreMainFrameBuffer();
    virtual int maxTextureSize() = 0;
    virtual int maxAttributes() = 0;
    virtual int maxTextures() = 0;
    virtual void setClipRect(const CRectx<int>& rect) = 0;
    virtual void resetClipRect() = 0;
    virtual void setGlProgram(const std::shared_ptr<CGlProgramProvider>& program) = 0;
    virtual void setStandatdProgram(CGraphicContext::StandardProgram program) = 0;
    virtual CGlProgram standardProgram(CGraphicContext::StandardProgram program);
    virtual void resetGlProgram() = 0;
    virtual void setMatrixProjection(const CMatrix4f& matrix) = 0;
    virtual CMatrix4f matrixProjection() const { return m_projection; }
    virtual void setMatrixModelView(const CMatrix4f& matrix) = 0;
    virtual CMatrix4f matrixModelView() const { return m_modelView; }
    virtual void clear(const CColorf& color) = 0;
    virtual void setPrimitivesArray(const std::shared_ptr<CPrimitivesArrayData>& data) = 0;
    virtual void resetPrimitivesArray() = 0;
    virtual void setCurrentVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer) = 0;
    virtual void resetVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer) = 0;
    virtual void drawPrimitives(CGraphicContext::PrimitiveType type, int first, int count) = 0;
    virtual void setTexture(int unit, const std::shared_ptr<CTextureProvider>& texture) = 0;
    virtual void resetTexture(int unit) = 0;
    virtual void onWindowSizeChanged(const CSizex<int>& size) = 0;
    virtual std::shared_ptr<CTextureProvider> realCreateTextureProvider() = 0;

    int textureUnitCount() const { return m_textureUnitCount; }

protected:
    std::weak_ptr<CDisplayWindowProvider> m_displayWindowProvider;
    std::weak_ptr<CFrameBufferProvider> m_currentFrameBuffer;
    CMatrix4f m_projection = CMatrix4f::identity();
    CMatrix4f m_modelView = CMatrix4f::identity();
    std::vector<std::shared_ptr<CTextureProvider>> m_texturePool;
    CRectx<int> m_clipRect;
    int m_textureUnitCount = 0;
};
