#pragma once
// CZqrWidget: the Qt widget that carries an OpenGL surface for the drawing layer. Choosing
// render type 1 (OpenGL 2) gives it a view filling the widget and a display window with the
// OpenGL 2 backend; it passes the surface size and the screen density on to that display
// window and draws one frame on request through drawGL(), which subclasses fill. A host may
// have the view made on demand instead: until it asks for it, the display window has no
// backend, no OpenGL driver is loaded, and the host paints the widget itself.

#include "callback/credrawrequests.h"
#include "render/renderdefs.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class CDisplayWindow;
class CDisplayWindowProvider;
class CZqrGlView;

class CZqrWidget : public QWidget
{
public:
    explicit CZqrWidget(QWidget* parent = nullptr);
    ~CZqrWidget() override;

    // True when the requested type is in place; 0 releases the view and the display window.
    bool setRenderType(RenderType type);
    RenderType renderType() const { return m_renderType; }
    // Empty for render type 0.
    std::shared_ptr<CDisplayWindow> displayWindow() const { return m_displayWindow; }
    // The view, owned by its window container in the host's layout; null for render type 0
    // and, on demand, until ensureView().
    CZqrGlView* view() const;
    // Set before the render type is chosen: the view is then made by ensureView() only.
    void setViewOnDemand(bool onDemand) { m_viewOnDemand = onDemand; }
    // Makes the view of render type 1 if there is none yet, shown when the widget is; it
    // stays until the render type changes. True when there is a view.
    bool ensureView();

    // Make the view's context current, or show the frame; nothing without a view.
    void setActive();
    void flip();

    // The top-level window that contains the widget.
    QWidget* parentMainWindow() const;
    // Takes the density of the screen the window is on; unless skipResize, tells the
    // display window the surface size in pixels.
    void checkScreenDensity(bool skipResize);

    // Called once the view's OpenGL context exists.
    virtual void initializeGL();
    // The surface size in pixels.
    virtual void resizeGL(int w, int h);
    // Asks for one frame: the view draws it in its paint pass, which calls drawGL().
    virtual void onDraw();
    // The frame's content.
    virtual void drawGL();
    virtual void onScreenDensityChanged();
    // The top-level window is on another screen.
    virtual void onCurrentMonitorChanged();

protected:
    // The redraws asked for (from any thread); a paint pass that starts afterwards draws
    // them, and a request that a paint (asked for another way) has drawn meanwhile needs no
    // frame of its own.
    CRedrawRequests& redrawRequests() { return m_redrawRequests; }

private:
    // A view whose callbacks reach this host, in a container parented to it.
    CZqrGlView* createView();
    // Deletes the view's container, which deletes the view.
    void releaseView();
    // The view's paint pass: the context is current and the view's frame buffer bound.
    void drawFrame();
    // The backend needs a current context: it is set up once the view has one.
    void attachProvider();
    int screenNumber() const;

    RenderType m_renderType = rtNone;
    std::shared_ptr<CDisplayWindow> m_displayWindow;
    int m_densityMonitor = -1;
    int m_drawMonitor = -1;
    CRedrawRequests m_redrawRequests;
    // Weak: the view's container owns it.
    QPointer<CZqrGlView> m_view;
    std::shared_ptr<CDisplayWindowProvider> m_pendingProvider;
    bool m_viewOnDemand = false;
};
