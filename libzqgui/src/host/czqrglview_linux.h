#pragma once
// CZqrGlView: the OpenGL surface of a host widget, a QOpenGLWidget that draws into its own
// frame buffer object (RGBA8, depth 24, stencil 8, double buffered, OpenGL 2.1
// compatibility). It reports to its CZqrWidget through four callbacks: the context is
// ready, the surface size in pixels, a new screen density, and a frame to draw.

#include "callback/callback.h"

#include <QOpenGLWidget>

class CZqrWidget;
class QScreen;

class CZqrGlView : public QOpenGLWidget
{
public:
    explicit CZqrGlView(CZqrWidget* parent);
    ~CZqrGlView() override;

    // The surface format every host view asks for.
    static QSurfaceFormat surfaceFormat();

    // Makes the view's context current with its frame buffer bound; nothing before the
    // context exists.
    void setActive();
    // Schedules the composition of the view's frame into its window; Qt calls paintGL
    // for it from the event loop.
    void flip();

    void setCallbackContextReady(const CCallback<>& callback) { m_contextReady = callback; }
    void setCallbackSurfaceSize(const CCallback<int, int>& callback) { m_surfaceSize = callback; }
    void setCallbackDensity(const CCallback<float>& callback) { m_density = callback; }
    void setCallbackDraw(const CCallback<>& callback) { m_draw = callback; }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    bool event(QEvent* e) override;

private:
    // On a new screen: the density first; then always the surface size in pixels.
    void checkCurrentDisplay();

    CZqrWidget* m_parentWidget;
    QScreen* m_lastScreen = nullptr;
    CCallback<> m_contextReady;
    CCallback<int, int> m_surfaceSize;
    CCallback<float> m_density;
    CCallback<> m_draw;
};
