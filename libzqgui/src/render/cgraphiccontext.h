#pragma once
// CGraphicContext: the handle through which widgets draw. It keeps the front-side state
// (current program, model-view stack, texture units, window size) and forwards every
// state change and draw to its backend provider. A handle without provider is inert.

#include "common/ccolor.h"
#include "math/matrix4.h"
#include "math/rect.h"
#include "math/size.h"
#include "render/cgpuobjects.h"

#include <memory>

class CFontCache;
class CShaderSystem;
class CTextureSystem;
class CGraphicContextProvider;
struct CGraphicContextImpl;

class CGraphicContext
{
public:
    enum PrimitiveType : int32_t {
        ptPoints = 0,
        ptLines = 1,
        ptLineStrip = 2,
        ptLineLoop = 3,
        ptTriangles = 4,
        ptTriangleStrip = 5,
        ptTriangleFan = 6,
    };
    enum StandardProgram : int32_t {
        spNone = 0,
        spColor = 1,
        spTexture = 2,
        spTextureAddColor = 3,
    };

    CGraphicContext();
    explicit CGraphicContext(const std::shared_ptr<CGraphicContextProvider>& provider);

    bool isValid() const;
    std::shared_ptr<CGraphicContextProvider> provider() const;

    void createStandardObjects();
    bool isCreatedStandardObjects() const;
    int maxTextureSize() const;
    void setBlendMode(const CBlendMode& mode);
    bool isSupportedVertexBuffer() const;
    bool isSupportedVertexArray() const;
    bool isSupportedFramebuffer() const;
    void setClipRect(const CRectx<int>& rect);
    void resetClipRect();

    void setStandardProgram(StandardProgram program);
    CGlProgram standardProgram(StandardProgram program) const;
    void setCurrentProgram(CGlProgram& program);
    CGlProgram currentProgram() const;
    void resetCurrentProgram();

    void setMatrixProjection(const CMatrix4f& matrix);
    CMatrix4f matrixProjection() const;
    void setMatrixModelView(const CMatrix4f& matrix);
    CMatrix4f matrixModelView() const;
    void pushMatrixModelView();
    void popMatrixModelView();

    void clear(const CColorf& color);
    void setPrimitivesArray(const CPrimitivesArray& array);
    void resetPrimitivesArray();
    void setCurrentVertexBuffer(const CVertexBuffer& buffer);
    void resetVertexBuffer(const CVertexBuffer& buffer);
    void drawPrimitives(PrimitiveType type, int first, int count);
    void drawPrimitives(PrimitiveType type, int count, const CPrimitivesArray& array);

    void setTexture(int unit, const CTexture& texture);
    void resetTexture(size_t unit);
    void resetAllTextures();
    CTexture texture(int unit) const;

    void onSurfaceSizeChanged(int width, int height);
    CSizex<float> windowSize() const;
    CSizex<int> windowSize_sc() const;

    // The context's own texture system, glyph cache and shader registry. A handle without
    // implementation part hands out one process-wide fallback of each; the shader registry's
    // fallback also serves a context without provider.
    CTextureSystem& textureSystem();
    CFontCache& fontCache();
    CShaderSystem& shaderSystem() const;
    // Replaces the registry's contents with a copy of `shaders` (not on an invalid context).
    void setShaderSystem(const CShaderSystem& shaders);
    bool shaderSystemIsEmpty() const;

    void destroyData();
    void forgetAllObjects();

private:
    std::shared_ptr<CGraphicContextImpl> d;
};
