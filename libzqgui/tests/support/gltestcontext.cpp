#include "support/gltestcontext.h"

#include <QApplication>
#include <QOpenGLFunctions>

#include <cstdlib>

bool GlTestContext::ensureApplication(std::string* why)
{
    if (QApplication::instance())
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *why = "no X display (run under Xvfb, as the test command does)";
        return false;
    }
    // The X display itself, through Qt's xcb platform. Qt's offscreen platform would reset
    // the viewport to its 1 x 1 surface on every makeCurrent, so a draw after the backend
    // makes its context current again (a clip reset, a frame buffer's set-up) would land in
    // one pixel. (The keymap reading of xcb is covered by cmake/asandefaults.cpp.)
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "libzqgui_tests";
    static char* argv[] = {name, nullptr};
    // Lives for the whole run: Qt's GUI state may not be torn down and built again.
    static QApplication* application = new QApplication(argc, argv);
    return application != nullptr;
}

GlTestContext* GlTestContext::instance(std::string* why)
{
    // Never destroyed, like the application it draws with.
    static GlTestContext* shared = nullptr;
    static std::string failure;
    if (shared) {
        return shared;
    }
    if (!failure.empty()) {
        *why = failure;
        return nullptr;
    }
    if (!ensureApplication(&failure)) {
        *why = failure;
        return nullptr;
    }
    auto made = std::make_unique<GlTestContext>();
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    made->m_context = std::make_unique<QOpenGLContext>();
    made->m_context->setFormat(format);
    made->m_surface = std::make_unique<QOffscreenSurface>();
    made->m_surface->setFormat(format);
    made->m_surface->create();
    if (!made->m_context->create() || !made->m_context->makeCurrent(made->m_surface.get())) {
        failure = "no OpenGL context on this display";
        *why = failure;
        return nullptr;
    }
    shared = made.release();
    return shared;
}

void GlTestContext::makeCurrent() { m_context->makeCurrent(m_surface.get()); }

QOpenGLFramebufferObject* GlTestContext::bindTarget(int w, int h)
{
    m_target.reset();
    m_target = std::make_unique<QOpenGLFramebufferObject>(w, h);
    m_target->bind();
    glViewport(0, 0, w, h);
    return m_target.get();
}

void GlTestContext::readPixel(int x, int y, unsigned char rgba[4])
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}
