#pragma once
// The OpenGL 2 drawing backend: a display-window provider that makes the context provider,
// and the context provider, which records state changes and sends only those that differ
// from what GL already has, just before each draw.

#include "render/cgraphiccontextprovider.h"

#include <qopengl.h>

#include <map>
#include <utility>
#include <vector>

class CGlProgramProvider_OGL2;

class CDisplayWindowProvider_OGL2 : public CDisplayWindowProvider
{
public:
    explicit CDisplayWindowProvider_OGL2(const std::shared_ptr<CDisplayWindow>& window);
    ~CDisplayWindowProvider_OGL2() override;

    bool init() override;
};

class CGraphicContextProvider_OGL2 : public CGraphicContextProvider
{
public:
    explicit CGraphicContextProvider_OGL2(const std::shared_ptr<CDisplayWindowProvider>& displayWindowProvider);
    ~CGraphicContextProvider_OGL2() override;

    std::shared_ptr<CFrameBufferProvider> createFrameBufferProvider() override;
    bool isSupportedFramebuffer() override;
    std::shared_ptr<CGlProgramProvider> createProgramProvider() override;
    std::shared_ptr<CVertexBufferProvider> createVertexBufferProvider(CVertexBuffer::BufferType type) override;
    bool isSupportedVertexBuffer() override;
    bool isSupportedVertexArray() override;
    std::shared_ptr<CVertexArrayProvider> createVertexArrayProvider() override;
    void createStandardObjects() override;
    void destroyStandardObjects() override;
    void forgetStandardObjects() override;
    bool isCreatedStandardObjects() override;
    void setBlendMode(const CBlendMode& mode) override;
    int maxTextureSize() override;
    int maxAttributes() override;
    int maxTextures() override;
    void setClipRect(const CRectx<int>& rect) override;
    void resetClipRect() override;
    void setGlProgram(const std::shared_ptr<CGlProgramProvider>& program) override;
    void setStandatdProgram(CGraphicContext::StandardProgram program) override;
    void resetGlProgram() override;
    void setMatrixProjection(const CMatrix4f& matrix) override;
    void setMatrixModelView(const CMatrix4f& matrix) override;
    void clear(const CColorf& color) override;
    void setPrimitivesArray(const std::shared_ptr<CPrimitivesArrayData>& data) override;
    void resetPrimitivesArray() override;
    void setCurrentVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer) override;
    void resetVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer) override;
    void drawPrimitives(CGraphicContext::PrimitiveType type, int first, int count) override;
    void setTexture(int unit, const std::shared_ptr<CTextureProvider>& texture) override;
    void resetTexture(int unit) override;
    void onWindowSizeChanged(const CSizex<int>& size) override;
    std::shared_ptr<CTextureProvider> realCreateTextureProvider() override;

    // Whether a GL context was current and its entry points were found when this provider
    // was made. Without them nothing is created and the provider's context is not used.
    bool hasGl() const { return m_hasGl; }

    static GLenum toEnum(VertexAttributeDataType type);
    static int sizeOfDataType(VertexAttributeDataType type);
    static GLenum blendFactor(CBlendMode::BlendFunction function);

    // A texture being deleted: GL unbinds it from every unit, so the cache must not keep it
    // (GL may hand the same name to the next texture).
    void forgetTextureName(GLuint name);

    // The standard program of value 1..3, or an empty handle.
    CGlProgram builtInProgram(CGraphicContext::StandardProgram program) const;

private:
    using AttributeRecord = CPrimitivesArrayData::Entry;
    using BufferEntry = std::pair<std::weak_ptr<CVertexBufferProvider>, bool>;

    void applyStates();
    // Unbinds the buffers whose reset is pending, before anything else of a draw is sent.
    void releaseVertexBuffers();
    void requestVertexBuffer(const std::shared_ptr<CVertexBufferProvider>& buffer, bool set);
    std::shared_ptr<CGraphicContextProvider> self();

    std::map<GLenum, bool> m_appliedCapabilities, m_pendingCapabilities;
    bool m_blendChanged = false;
    struct
    {
        GLenum srcFunc = 0;
        GLenum dstFunc = 0;
    } m_blend;
    std::weak_ptr<CGlProgramProvider_OGL2> m_currentProgram;
    std::map<uint32_t, bool> m_pendingAttribArrays, m_appliedAttribArrays;
    std::map<uint32_t, AttributeRecord> m_pendingAttribPointers, m_appliedAttribPointers;
    std::vector<uint32_t> m_usedAttribLocations;
    AttributeRecord m_indexArray;
    bool m_hasIndexArray = false;
    std::vector<BufferEntry> m_pendingVertexBuffers, m_activeVertexBuffers;
    bool m_hasIndexBuffer = false;
    VertexAttributeDataType m_indexDataType = vdtUnsignedInt;
    // The texture unit GL has active (-1 until one was chosen) and the name bound on each unit.
    int m_activeUnit = -1;
    std::map<int, GLuint> m_pendingTextures, m_appliedTextures;
    CGlProgram m_programs[3];
    bool m_hasGl = false;
};
