#include "host/czqrglview_linux.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "host/czqrwidget.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QWidget>

#include <cstring>
#include <vector>

CZqrGlView::CZqrGlView(CZqrWidget* parent) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), m_parentWidget(parent)
{
    setFormat(surfaceFormat());
    // Pointer input passes through the view's window to the host widget beneath it (which
    // also gets moves without a pressed button); keys stay with the widgets' focus.
    setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    m_container = QWidget::createWindowContainer(this, parent);
    m_container->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_container->setFocusPolicy(Qt::NoFocus);
    connect(this, &QWindow::screenChanged, this, [this] {
        if (context())
            checkCurrentDisplay();
    });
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

QImage CZqrGlView::grabFramebuffer()
{
    if (!context() || !isExposed())
        return QImage();
    // The frame is drawn by Qt's own paint pass, which also swaps it: the redraws the
    // pass counts as drawn are then shown too.
    QImage image;
    m_grab = &image;
    // The window marked for a paint, its update request is handled now rather than on a
    // later turn of the event loop.
    update();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(this, &request);
    m_grab = nullptr;
    return image;
}

QImage CZqrGlView::readBackBuffer()
{
    const qreal ratio = devicePixelRatio();
    const int w = int(width() * ratio), h = int(height() * ratio);
    if (w <= 0 || h <= 0)
        return QImage();
    QOpenGLFunctions* f = context()->functions();
    std::vector<uchar> rows(size_t(w) * size_t(h) * 4);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL's rows run bottom up.
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), rows.data() + size_t(h - 1 - y) * size_t(w) * 4, size_t(w) * 4);
    image.setDevicePixelRatio(ratio);
    return image;
}

bool CZqrGlView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Resize:
    case QEvent::UpdateRequest:
    case QEvent::Paint:
        if (!handle())
            return true;
        break;
    default:
        break;
    }
    return QOpenGLWindow::event(event);
}

void CZqrGlView::initializeGL()
{
    QOpenGLFunctions* f = context()->functions();
    const auto text = [f](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(f->glGetString(name));
        return value ? value : "";
    };
    Logger() << QR_LOG_FUNCTION << "Vendor = " << text(GL_VENDOR);
    Logger() << QR_LOG_FUNCTION << "version = " << text(GL_VERSION);
    Logger() << QR_LOG_FUNCTION << "renderer = " << text(GL_RENDERER);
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
    if (m_grab)
        *m_grab = readBackBuffer();
}

void CZqrGlView::checkCurrentDisplay()
{
    if (!m_parentWidget)
        return;
    QScreen* current = screen();
    if (current && current != m_lastScreen) {
        m_lastScreen = current;
        Logger() << QR_LOG_FUNCTION << "Current monitor ID ="
                 << int(QGuiApplication::screens().indexOf(current));
        const auto ratio = float(devicePixelRatio());
        Logger() << QR_LOG_FUNCTION << "ratio = " << ratio;
        m_density.invoke(ratio);
    }
    // Qt gives sizes in device-independent pixels; the surface is counted in real ones.
    const qreal ratio = devicePixelRatio();
    m_surfaceSize.invoke(int(width() * ratio), int(height() * ratio));
}
