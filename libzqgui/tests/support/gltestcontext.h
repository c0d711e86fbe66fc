#pragma once
// Test helper: one process-wide GUI application and a current OpenGL context drawing into
// a small frame buffer object, on the X display the test command starts (Xvfb, Mesa's
// software renderer) through Qt's xcb platform. Tests skip when no display is there.

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOffscreenSurface>

#include <memory>
#include <string>

class GlTestContext
{
public:
    // Null, with the reason in `why`, when no GL context can be made.
    static GlTestContext* instance(std::string* why);
    // The QApplication that every GUI test shares, or null without a display.
    static bool ensureApplication(std::string* why);

    void makeCurrent();
    // A fresh w by h frame buffer object, bound, with the viewport set to it.
    QOpenGLFramebufferObject* bindTarget(int w, int h);
    // RGBA bytes of the pixel at (x, y) of the bound target, y counted from the bottom.
    void readPixel(int x, int y, unsigned char rgba[4]);

    QOpenGLContext* context() const { return m_context.get(); }

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_target;
};
