#include "render/cgraphiccontextprovider.h"

#include "render/cdisplaywindow.h"

CDisplayWindowProvider::CDisplayWindowProvider(const std::shared_ptr<CDisplayWindow>& window) : m_window(window) {}
CDisplayWindowProvider::~CDisplayWindowProvider() = default;

CGraphicContext& CDisplayWindowProvider::gc() { return m_gc; }

void CDisplayWindowProvider::setActive()
{
    if (auto window = m_window.lock())
        window->setActive();
}

void CDisplayWindowProvider::restoreMainFrameBuffer()
{
    if (auto window = m_window.lock())
        window->restoreMainFBO();
}

void CDisplayWindowProvider::onSurfaceSizeChanged(int width, int height)
{
    m_gc.onSurfaceSizeChanged(width, height);
}

CSizex<int> CDisplayWindowProvider::size() const
{
    auto window = m_window.lock();
    return window ? window->size() : CSizex<int>();
}

CTextureProvider::CTextureProvider(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : m_gcProvider(gcProvider)
{
}

CTextureProvider::~CTextureProvider() = default;

std::shared_ptr<CGraphicContextProvider> CTextureProvider::gcProvider() const { return m_gcProvider.lock(); }

void CTextureProvider::prepareTexCoord(CVector2<float>& coord) const
{
    if (m_enlarged && !m_isPowerOfTwo) {
        coord.x *= m_scaleX;
        coord.y *= m_scaleY;
    }
}

int CTextureProvider::nextPowerOf2(int value) const
{
    int result = 1;
    while (result < value && result <= (1 << 29))
        result *= 2;
    return result;
}

bool CTextureProvider::calckTextureSize(const CSizex<int>& size)
{
    auto gc = m_gcProvider.lock();
    if (!gc)
        return false;
    const int maxSize = gc->maxTextureSize();
    if (size.width() < 1 || size.width() > maxSize || size.height() < 1 || size.height() > maxSize)
        return false;
    m_size = size;
    m_potWidth = nextPowerOf2(size.width());
    m_potHeight = nextPowerOf2(size.height());
    if (m_potWidth == size.width() && m_potHeight == size.height()) {
        m_isPowerOfTwo = true;
    } else {
        m_isPowerOfTwo = false;
        m_scaleX = float(size.width()) / float(m_potWidth);
        m_scaleY = float(size.height()) / float(m_potHeight);
    }
    return true;
}

CVertexBufferProvider::CVertexBufferProvider(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : m_gcProvider(gcProvider)
{
}

CVertexBufferProvider::~CVertexBufferProvider() = default;

CGraphicContextProvider::CGraphicContextProvider(const std::weak_ptr<CDisplayWindowProvider>& displayWindowProvider)
    : m_displayWindowProvider(displayWindowProvider)
{
}

CGraphicContextProvider::~CGraphicContextProvider() = default;

std::shared_ptr<CDisplayWindowProvider> CGraphicContextProvider::displayWindowProvider() const
{
    return m_displayWindowProvider.lock();
}

std::shared_ptr<CTextureProvider> CGraphicContextProvider::createTextureProvider()
{
    if (!m_texturePool.empty()) {
        auto provider = m_texturePool.back();
        m_texturePool.pop_back();
        return provider;
    }
    return realCreateTextureProvider();
}

void CGraphicContextProvider::destroyTextureProvider(const std::shared_ptr<CTextureProvider>&) {}

void CGraphicContextProvider::setCurrentFrameBufferProvider(const std::shared_ptr<CFrameBufferProvider>& provider)
{
    m_currentFrameBuffer = provider;
}

std::shared_ptr<CFrameBufferProvider> CGraphicContextProvider::currentFrameBufferProvider() const
{
    return m_currentFrameBuffer.lock();
}

void CGraphicContextProvider::setActive()
{
    if (auto provider = m_displayWindowProvider.lock())
        provider->setActive();
}

void CGraphicContextProvider::destroyStandardObjects() { m_texturePool.clear(); }

void CGraphicContextProvider::restoreMainFrameBuffer()
{
    if (auto provider = m_displayWindowProvider.lock())
        provider->restoreMainFrameBuffer();
}

CGlProgram CGraphicContextProvider::standardProgram(CGraphicContext::StandardProgram) { return CGlProgram(); }
