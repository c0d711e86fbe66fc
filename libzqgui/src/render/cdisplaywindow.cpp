#include "render/cdisplaywindow.h"

#include "render/cgraphiccontext.h"
#include "render/cgraphiccontextprovider.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QPointer>

struct CDisplayWindowPrivate
{
    RenderType renderType = rtNone;
    std::shared_ptr<CDisplayWindowProvider> provider;
    CSizex<int> surfaceSize;
    CDisplayWindow::Callback setActive;
    CDisplayWindow::Callback restoreMainFBO;
    CSignal<CSizex<int>> signalSurfaceSizeChanged;
    float screenDensityFactor = 1.0f;
};

CDisplayWindow::CDisplayWindow() : d(std::make_shared<CDisplayWindowPrivate>()) {}

void CDisplayWindow::setRenderType(RenderType type) { d->renderType = type; }
RenderType CDisplayWindow::renderType() const { return d->renderType; }

void CDisplayWindow::setDisplayWindowProvider(const std::shared_ptr<CDisplayWindowProvider>& provider)
{
    d->provider = provider;
}

std::shared_ptr<CDisplayWindowProvider> CDisplayWindow::provider() const { return d->provider; }
void CDisplayWindow::setScreenDensityFactor(float factor) { d->screenDensityFactor = factor; }
float CDisplayWindow::screenDensityFactor() const { return d->screenDensityFactor; }

CGraphicContext& CDisplayWindow::gc()
{
    if (d->provider)
        return d->provider->gc();
    static CGraphicContext invalid;
    return invalid;
}

CSizex<int> CDisplayWindow::size() const { return d->surfaceSize; }
void CDisplayWindow::setCallbackSetActive(const Callback& callback) { d->setActive = callback; }
void CDisplayWindow::setCallbackRestoreMainFBO(const Callback& callback) { d->restoreMainFBO = callback; }

void CDisplayWindow::resetAllCallbacks()
{
    d->setActive = nullptr;
    d->restoreMainFBO = nullptr;
}

void CDisplayWindow::setActive()
{
    if (d->setActive)
        d->setActive();
}

void CDisplayWindow::restoreMainFBO()
{
    if (d->restoreMainFBO)
        d->restoreMainFBO();
}

void CDisplayWindow::onSurfaceSizeChanged(int width, int height)
{
    d->surfaceSize = CSizex<int>(width, height);
    if (d->provider)
        d->provider->onSurfaceSizeChanged(width, height);
    d->signalSurfaceSizeChanged.invoke(CSizex<int>(width, height));
}

CSignal<CSizex<int>>& CDisplayWindow::signalSurfaceSizeChanged() { return d->signalSurfaceSizeChanged; }

void CDisplayWindow::attachToWindow(QOpenGLWindow* window)
{
    // Make-current is the window's makeCurrent; the main frame buffer its
    // defaultFramebufferObject().
    QPointer<QOpenGLWindow> guard(window);
    setCallbackSetActive([guard]() {
        if (guard)
            guard->makeCurrent();
    });
    setCallbackRestoreMainFBO([guard]() {
        if (!guard)
            return;
        if (QOpenGLContext* context = QOpenGLContext::currentContext())
            context->functions()->glBindFramebuffer(GL_FRAMEBUFFER, guard->defaultFramebufferObject());
    });
}
