#include "render/cgraphiccontext.h"

#include "font/cache/cfontcache.h"
#include "render/cgraphiccontextprovider.h"
#include "render/cshadersystem.h"
#include "texturesystem/ctexturesystem.h"

#include <cmath>
#include <vector>

struct CGraphicContextImpl
{
    std::shared_ptr<CGraphicContextProvider> provider;
    CGlProgram currentProgram;
    std::vector<CMatrix4f> modelViewStack;
    std::vector<CTexture> textures;
    CTextureSystem textureSystem;
    CFontCache fontCache;
    CShaderSystem shaderSystem;
    CSizex<float> windowSize;
};

CGraphicContext::CGraphicContext() = default;

CGraphicContext::CGraphicContext(const std::shared_ptr<CGraphicContextProvider>& provider)
    : d(std::make_shared<CGraphicContextImpl>())
{
    d->provider = provider;
    d->textureSystem.init();
}

bool CGraphicContext::isValid() const { return d && d->provider; }
std::shared_ptr<CGraphicContextProvider> CGraphicContext::provider() const { return d ? d->provider : nullptr; }

void CGraphicContext::createStandardObjects()
{
    if (isValid())
        d->provider->createStandardObjects();
}

bool CGraphicContext::isCreatedStandardObjects() const { return isValid() && d->provider->isCreatedStandardObjects(); }
int CGraphicContext::maxTextureSize() const { return isValid() ? d->provider->maxTextureSize() : 0; }

void CGraphicContext::setBlendMode(const CBlendMode& mode)
{
    if (isValid())
        d->provider->setBlendMode(mode);
}

bool CGraphicContext::isSupportedVertexBuffer() const { return isValid() && d->provider->isSupportedVertexBuffer(); }
bool CGraphicContext::isSupportedVertexArray() const { return isValid() && d->provider->isSupportedVertexArray(); }
bool CGraphicContext::isSupportedFramebuffer() const { return isValid() && d->provider->isSupportedFramebuffer(); }

void CGraphicContext::setClipRect(const CRectx<int>& rect)
{
    if (isValid())
        d->provider->setClipRect(rect);
}

void CGraphicContext::resetClipRect()
{
    if (isValid())
        d->provider->resetClipRect();
}

void CGraphicContext::setStandardProgram(StandardProgram program)
{
    if (isValid())
        d->provider->setStandatdProgram(program);
}

CGlProgram CGraphicContext::standardProgram(StandardProgram program) const
{
    return isValid() ? d->provider->standardProgram(program) : CGlProgram();
}

void CGraphicContext::setCurrentProgram(CGlProgram& program)
{
    if (!isValid())
        return;
    d->currentProgram = program;
    d->provider->setGlProgram(program.provider());
}

CGlProgram CGraphicContext::currentProgram() const { return isValid() ? d->currentProgram : CGlProgram(); }

void CGraphicContext::resetCurrentProgram()
{
    if (!isValid())
        return;
    d->currentProgram = CGlProgram();
    d->provider->resetGlProgram();
}

void CGraphicContext::setMatrixProjection(const CMatrix4f& matrix)
{
    if (isValid())
        d->provider->setMatrixProjection(matrix);
}

CMatrix4f CGraphicContext::matrixProjection() const
{
    return isValid() ? d->provider->matrixProjection() : CMatrix4f();
}

void CGraphicContext::setMatrixModelView(const CMatrix4f& matrix)
{
    if (isValid())
        d->provider->setMatrixModelView(matrix);
}

CMatrix4f CGraphicContext::matrixModelView() const
{
    return isValid() ? d->provider->matrixModelView() : CMatrix4f();
}

void CGraphicContext::pushMatrixModelView()
{
    if (isValid())
        d->modelViewStack.push_back(d->provider->matrixModelView());
}

void CGraphicContext::popMatrixModelView()
{
    if (!isValid() || d->modelViewStack.empty())
        return;
    const CMatrix4f top = d->modelViewStack.back();
    d->modelViewStack.pop_back();
    d->provider->setMatrixModelView(top);
}

void CGraphicContext::clear(const CColorf& color)
{
    if (isValid())
        d->provider->clear(color);
}

void CGraphicContext::setPrimitivesArray(const CPrimitivesArray& array)
{
    if (isValid())
        d->provider->setPrimitivesArray(array.data());
}

void CGraphicContext::resetPrimitivesArray()
{
    if (isValid())
        d->provider->resetPrimitivesArray();
}

void CGraphicContext::setCurrentVertexBuffer(const CVertexBuffer& buffer)
{
    if (isValid())
        d->provider->setCurrentVertexBuffer(buffer.provider());
}

void CGraphicContext::resetVertexBuffer(const CVertexBuffer& buffer)
{
    if (isValid())
        d->provider->resetVertexBuffer(buffer.provider());
}

void CGraphicContext::drawPrimitives(PrimitiveType type, int first, int count)
{
    if (isValid())
        d->provider->drawPrimitives(type, first, count);
}

void CGraphicContext::drawPrimitives(PrimitiveType type, int count, const CPrimitivesArray& array)
{
    if (!isValid())
        return;
    setPrimitivesArray(array);
    d->provider->drawPrimitives(type, 0, count);
    resetPrimitivesArray();
}

void CGraphicContext::setTexture(int unit, const CTexture& texture)
{
    if (!isValid())
        return;
    if (!texture.isValid()) {
        if (unit >= 0)
            resetTexture(size_t(unit));
        return;
    }
    if (unit < 0)
        return;
    if (d->textures.size() <= size_t(unit))
        d->textures.resize(size_t(unit) + 1);
    d->textures[size_t(unit)] = texture;
    d->provider->setTexture(unit, texture.provider());
}

void CGraphicContext::resetTexture(size_t unit)
{
    if (!isValid() || unit >= d->textures.size() || !d->textures[unit].isValid())
        return;
    d->provider->resetTexture(int(unit));
    d->textures[unit] = CTexture();
}

void CGraphicContext::resetAllTextures()
{
    if (!isValid())
        return;
    for (size_t unit = 0; unit < d->textures.size(); ++unit)
        resetTexture(unit);
}

CTexture CGraphicContext::texture(int unit) const
{
    if (!isValid() || unit < 0 || size_t(unit) >= d->textures.size())
        return CTexture();
    return d->textures[size_t(unit)];
}

void CGraphicContext::onSurfaceSizeChanged(int width, int height)
{
    if (!isValid())
        return;
    d->provider->onWindowSizeChanged(CSizex<int>(width, height));
    d->windowSize = CSizex<float>(float(width), float(height));
}

CSizex<float> CGraphicContext::windowSize() const
{
    if (!isValid())
        return CSizex<float>();
    if (auto frameBuffer = d->provider->currentFrameBufferProvider()) {
        const CSizex<int> size = frameBuffer->sizeOfColorBuffer();
        return CSizex<float>(float(size.width()), float(size.height()));
    }
    return d->windowSize;
}

CSizex<int> CGraphicContext::windowSize_sc() const
{
    const CSizex<float> size = windowSize();
    return CSizex<int>(int(std::trunc(size.width())), int(std::trunc(size.height())));
}

CTextureSystem& CGraphicContext::textureSystem()
{
    static CTextureSystem fallback;
    return d ? d->textureSystem : fallback;
}

CFontCache& CGraphicContext::fontCache()
{
    static CFontCache fallback;
    return d ? d->fontCache : fallback;
}

CShaderSystem& CGraphicContext::shaderSystem() const
{
    static CShaderSystem fallback;
    return isValid() ? d->shaderSystem : fallback;
}

void CGraphicContext::setShaderSystem(const CShaderSystem& shaders)
{
    if (isValid() && &shaders != &d->shaderSystem)
        d->shaderSystem = shaders;
}

bool CGraphicContext::shaderSystemIsEmpty() const { return !isValid() || d->shaderSystem.empty(); }

void CGraphicContext::destroyData()
{
    if (!isValid())
        return;
    d->provider->resetGlProgram();
    d->currentProgram = CGlProgram();
    d->fontCache.onResetAllObjects();
    d->textureSystem.onResetAllObjects();
    while (!d->textures.empty())
        d->textures.pop_back();
    d->provider->destroyStandardObjects();
}

// As destroyData, for a GPU context that is already gone: handles are dropped without
// deleting their GPU objects.
void CGraphicContext::forgetAllObjects()
{
    if (!isValid())
        return;
    d->provider->resetGlProgram();
    d->currentProgram = CGlProgram();
    d->fontCache.onForgetObjects();
    d->textureSystem.onForgetObjects();
    while (!d->textures.empty())
        d->textures.pop_back();
    d->provider->forgetStandardObjects();
}
