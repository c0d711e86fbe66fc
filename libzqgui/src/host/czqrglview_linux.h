#pragma once
// CZqrGlView: the OpenGL surface of a host widget, a window of its own (RGBA8, depth 24,
// stencil 8, double buffered, OpenGL 2.1 compatibility) that the host holds in its layout
// through a window container. A frame is drawn straight into that window and swapped: the
// rest of the top-level window is not composed again for it, so a frame costs the view's
// area, not the whole window's. The window takes no input and no focus: pointer events fall
// through to the host widget beneath it. It reports to its CZqrWidget through four
// callbacks: the context is ready, the surface size in pixels, a new screen density, and a
// frame to draw. Its window container owns it: the host holds it weakly.

#include "callback/callback.h"

#include <QImage>
#include <QOpenGLWindow>

class CZqrWidget;
class QScreen;

class CZqrGlView : public QOpenGLWindow
{
public:
    explicit CZqrGlView(CZqrWidget* parent);
    ~CZqrGlView() override;

    // The surface format every host view asks for.
    static QSurfaceFormat surfaceFormat();

    // The widget that holds the view in the host's layout and owns it (a child of the host).
    QWidget* container() const { return m_container; }

    // Makes the view's context current with its frame buffer bound; nothing before the
    // context exists.
    void setActive();
    // Schedules a paint of the view; Qt calls paintGL for it from the event loop and swaps.
    void flip();
    // The view's picture: a paint pass of the window run now, whose frame is read back
    // before it is swapped, at the surface's size in pixels; empty before the context
    // exists or while the window is not exposed.
    QImage grabFramebuffer();
    qreal devicePixelRatioF() const { return devicePixelRatio(); }

    void setCallbackContextReady(const CCallback<>& callback) { m_contextReady = callback; }
    void setCallbackSurfaceSize(const CCallback<int, int>& callback) { m_surfaceSize = callback; }
    void setCallbackDensity(const CCallback<float>& callback) { m_density = callback; }
    void setCallbackDraw(const CCallback<>& callback) { m_draw = callback; }

protected:
    // A window whose platform window is gone (or not made yet) has no surface for its context:
    // Qt would still create the context and call initializeGL or paintGL on it while it
    // cannot be made current. Such an expose, resize, update or paint waits for the platform
    // window.
    bool event(QEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    // On a new screen: the density first; then always the surface size in pixels.
    void checkCurrentDisplay();
    // The back buffer as drawn, top row first.
    QImage readBackBuffer();

    CZqrWidget* m_parentWidget;
    QWidget* m_container = nullptr;
    QScreen* m_lastScreen = nullptr;
    CCallback<> m_contextReady;
    CCallback<int, int> m_surfaceSize;
    CCallback<float> m_density;
    CCallback<> m_draw;
    // Set while grabFramebuffer() runs a paint pass: the pass reads its frame into it.
    QImage* m_grab = nullptr;
};
