#include "ogl2/cframebufferprovider_ogl2.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "ogl2/ctextureprovider_ogl2.h"
#include "ogl2/wrap/zq_gl2_calls_p.h"

#include <QOpenGLContext>

#ifndef GL_FRAMEBUFFER_BINDING
#define GL_FRAMEBUFFER_BINDING 0x8CA6
#endif

namespace {

using CheckStatusFunction = GLenum (*)(GLenum);

CheckStatusFunction checkStatusFunction()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    auto function = reinterpret_cast<CheckStatusFunction>(context->getProcAddress("glCheckFramebufferStatus"));
    if (!function)
        function = reinterpret_cast<CheckStatusFunction>(context->getProcAddress("glCheckFramebufferStatusEXT"));
    return function;
}

} // namespace

CFrameBufferProvider_OGL2::CFrameBufferProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider)
    : m_gcProvider(gcProvider)
{
    if (gcProvider) {
        gcProvider->setActive();
        ZQ_GL_CHECKED(zqGenFramebuffers(1, &m_buffer));
    }
}

CFrameBufferProvider_OGL2::~CFrameBufferProvider_OGL2()
{
    if (auto gc = m_gcProvider.lock())
        gc->setActive();
    if (m_buffer != 0 && ZQ_GL2::functions)
        ZQ_GL_CHECKED(zqDeleteFramebuffers(1, &m_buffer));
}

bool CFrameBufferProvider_OGL2::isSupported()
{
    return ZQ_GL2::functions && zqGenFramebuffers && zqDeleteFramebuffers && zqBindFramebuffer
           && zqFramebufferTexture2D;
}

GLenum CFrameBufferProvider_OGL2::checkStatus()
{
    CheckStatusFunction function = checkStatusFunction();
    return function ? function(GL_FRAMEBUFFER) : 0;
}

void CFrameBufferProvider_OGL2::setColorBuffer(const std::shared_ptr<CTextureProvider>& texture)
{
    auto gl2 = std::dynamic_pointer_cast<CTextureProvider_OGL2>(texture);
    if (!gl2)
        return;
    if (auto gc = m_gcProvider.lock())
        gc->setActive();
    // The frame buffer bound before is bound again afterwards: a host's own frame buffer is
    // not always 0.
    GLint previous = 0;
    ZQ_GL_CHECKED(glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous));
    ZQ_GL_CHECKED(zqBindFramebuffer(GL_FRAMEBUFFER, m_buffer));
    m_colorBuffer = gl2;
    const GLuint handle = gl2->textureName();
    ZQ_GL_CHECKED(zqFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, handle, 0));
    const GLenum status = checkStatus();
    if (status != 0 && status != GL_FRAMEBUFFER_COMPLETE)
        Logger() << QR_LOG_FUNCTION << "frame buffer incomplete :" << lmHex << unsigned(status);
    ZQ_GL_CHECKED(zqBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous)));
}

void CFrameBufferProvider_OGL2::setActive()
{
    auto gc = m_gcProvider.lock();
    auto outer = gc ? gc->currentFrameBufferProvider() : nullptr;
    // A bind never fails for incompleteness; the draws into an incomplete frame buffer
    // report GL_INVALID_FRAMEBUFFER_OPERATION (see the context provider's draw checks).
    ZQ_GL_CHECKED(zqBindFramebuffer(GL_FRAMEBUFFER, m_buffer));
    if (!gc)
        return;
    auto self = shared_from_this_nothrow();
    gc->setCurrentFrameBufferProvider(self);
    auto texture = m_colorBuffer.lock();
    if (!texture)
        return;
    const CSizex<int> size(texture->width(), texture->height());
    ZQ_GL_CHECKED(glViewport(0, 0, size.width(), size.height()));
    // Only the first activation saves: a second one must not save the fitted matrices as
    // the ones to go back to.
    if (!m_active) {
        m_savedModelView = gc->matrixModelView();
        m_savedProjection = gc->matrixProjection();
        m_outer = (outer && outer != self) ? outer : nullptr;
        m_active = true;
    }
    const float w = float(size.width());
    const float h = float(size.height());
    if (size.width() <= size.height())
        gc->setMatrixProjection(CMatrix4f::ortho2D(0.0f, h > 0 ? w / h : 1.0f, 0.0f, 1.0f, -1.0f, 1.0f));
    else
        gc->setMatrixProjection(CMatrix4f::ortho2D(0.0f, 1.0f, 0.0f, h / w, -1.0f, 1.0f));
    gc->setMatrixModelView(CMatrix4f::identity());
}

void CFrameBufferProvider_OGL2::reset()
{
    auto gc = m_gcProvider.lock();
    const bool wasActive = m_active;
    m_active = false;
    auto outer = m_outer.lock();
    m_outer.reset();
    // Without a fit there is nothing saved: the context keeps its own (valid) matrix.
    if (gc && wasActive)
        gc->setMatrixModelView(m_savedModelView);
    if (gc && outer) {
        // Back into the frame buffer that was active around this one, with its fit.
        ZQ_GL_CHECKED(zqBindFramebuffer(GL_FRAMEBUFFER, 0));
        gc->setCurrentFrameBufferProvider(outer);
        outer->setActive();
        gc->setMatrixProjection(m_savedProjection);
        gc->setMatrixModelView(m_savedModelView);
        return;
    }
    if (gc)
        gc->setCurrentFrameBufferProvider(nullptr);
    ZQ_GL_CHECKED(zqBindFramebuffer(GL_FRAMEBUFFER, 0));
    if (gc) {
        gc->restoreMainFrameBuffer();
        if (auto window = gc->displayWindowProvider())
            gc->onWindowSizeChanged(window->size());
    }
}

CSizex<int> CFrameBufferProvider_OGL2::sizeOfColorBuffer()
{
    auto texture = m_colorBuffer.lock();
    if (!texture)
        return CSizex<int>(0, 0);
    return CSizex<int>(texture->width(), texture->height());
}
