#include "host/czqrglview_linux.h"

#include "core/logger.h"
#include "host/czqrwidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>

CZqrGlView::CZqrGlView(CZqrWidget* parent) : QOpenGLWidget(parent), m_parentWidget(parent)
{
    setFormat(surfaceFormat());
    // The view only draws: pointer input goes to the host widget beneath it, which also
    // gets moves without a pressed button (Qt gives those only to widgets that track).
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CZqrGlView::~CZqrGlView()
{
    // The callbacks reach into the parent, which is being taken apart.
    m_contextReady.clear();
    m_surfaceSize.clear();
    m_density.clear();
    m_draw.clear();
}

QSurfaceFormat CZqrGlView::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

void CZqrGlView::setActive()
{
    // makeCurrent also binds defaultFramebufferObject(); before the context exists Qt
    // would only warn.
    if (context())
        makeCurrent();
}

void CZqrGlView::flip()
{
    update();
}

void CZqrGlView::initializeGL()
{
    QOpenGLFunctions* f = context()->functions();
    const auto text = [f](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(f->glGetString(name));
        return value ? value : "";
    };
    Logger() << "void CZqrGlView::initializeGL()" << "Vendor = " << text(GL_VENDOR);
    Logger() << "void CZqrGlView::initializeGL()" << "version = " << text(GL_VERSION);
    Logger() << "void CZqrGlView::initializeGL()" << "renderer = " << text(GL_RENDERER);
    if (m_parentWidget)
        m_contextReady.invoke();
}

void CZqrGlView::resizeGL(int, int)
{
    checkCurrentDisplay();
}

void CZqrGlView::paintGL()
{
    if (m_parentWidget)
        m_draw.invoke();
}

bool CZqrGlView::event(QEvent* e)
{
    const bool handled = QOpenGLWidget::event(e);
    // Qt sends this to every widget of a window that moved to another screen; the base
    // has made its frame buffer for the new density by now.
    if (e->type() == QEvent::ScreenChangeInternal && context())
        checkCurrentDisplay();
    return handled;
}

void CZqrGlView::checkCurrentDisplay()
{
    if (!m_parentWidget)
        return;
    QScreen* current = screen();
    if (current && current != m_lastScreen) {
        m_lastScreen = current;
        Logger() << "void CZqrGlView::checkCurrentDisplay()" << "Current monitor ID ="
                 << int(QGuiApplication::screens().indexOf(current));
        const auto ratio = float(devicePixelRatioF());
        Logger() << "void CZqrGlView::checkCurrentDisplay()" << "ratio = " << ratio;
        m_density.invoke(ratio);
    }
    // Qt gives sizes in device-independent pixels; the surface is counted in real ones.
    const qreal ratio = devicePixelRatioF();
    m_surfaceSize.invoke(int(width() * ratio), int(height() * ratio));
}
