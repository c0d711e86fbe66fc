#pragma once
// CDisplayWindow: the drawing surface of one host view. The host tells it the surface size
// and screen density and gives it two callbacks: make the host's GL context current, and
// bind the host's main frame buffer again.

#include "callback/callback.h"
#include "math/size.h"
#include "render/renderdefs.h"

#include <functional>
#include <memory>

class CDisplayWindowProvider;
class CGraphicContext;
class QOpenGLWindow;
struct CDisplayWindowPrivate;

class CDisplayWindow
{
public:
    using Callback = std::function<void()>;

    CDisplayWindow();

    void setRenderType(RenderType type);
    RenderType renderType() const;
    void setDisplayWindowProvider(const std::shared_ptr<CDisplayWindowProvider>& provider);
    std::shared_ptr<CDisplayWindowProvider> provider() const;
    void setScreenDensityFactor(float factor);
    float screenDensityFactor() const;

    // The provider's context, or one process-wide invalid context without a provider.
    CGraphicContext& gc();
    CSizex<int> size() const;

    void setCallbackSetActive(const Callback& callback);
    void setCallbackRestoreMainFBO(const Callback& callback);
    void resetAllCallbacks();
    void setActive();
    void restoreMainFBO();

    void onSurfaceSizeChanged(int width, int height);
    CSignal<CSizex<int>>& signalSurfaceSizeChanged();

    // Installs the callbacks of a host view, a window of its own: its makeCurrent, and a
    // bind of its frame buffer (defaultFramebufferObject(), never a literal 0). The
    // callbacks hold the window weakly: once it is gone they do nothing.
    void attachToWindow(QOpenGLWindow* window);

private:
    std::shared_ptr<CDisplayWindowPrivate> d;
};
