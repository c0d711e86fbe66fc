#include "host/czqrwidget.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "font/database/cfontdatabase.h"
#include "host/czqrglview_linux.h"
#include "ogl2/cgraphiccontextprovider_ogl2.h"
#include "render/cdisplaywindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

CZqrWidget::CZqrWidget(QWidget* parent) : QWidget(parent)
{
    // Text in this root may need the fallback fonts (Chinese, Japanese, symbols).
    CFontDatabase::ensureSpecialFonts();
}

CZqrWidget::~CZqrWidget()
{
    m_displayWindow.reset();
    m_pendingProvider.reset();
    releaseView();
}

void CZqrWidget::releaseView()
{
    // The container owns the view's window and deletes it with itself.
    QWidget* container = m_view ? m_view->container() : nullptr;
    m_view.clear();
    delete container;
}

bool CZqrWidget::setRenderType(RenderType type)
{
    if (type == m_renderType)
        return true;
    m_displayWindow.reset();
    m_pendingProvider.reset();
    releaseView();
    m_renderType = rtNone;
    if (type == rtNone)
        return true;
    if (type != rtOpenGL2)
        return false;
    m_renderType = type;
    m_displayWindow = std::make_shared<CDisplayWindow>();
    m_displayWindow->setRenderType(rtOpenGL2);
    m_pendingProvider = std::make_shared<CDisplayWindowProvider_OGL2>(m_displayWindow);
    if (m_viewOnDemand || ensureView())
        return true;
    m_displayWindow.reset();
    m_pendingProvider.reset();
    m_renderType = rtNone;
    return false;
}

bool CZqrWidget::ensureView()
{
    if (m_view)
        return true;
    if (m_renderType != rtOpenGL2 || !m_displayWindow)
        return false;
    m_view = createView();
    if (!m_view)
        return false;
    // Make-current binds the view's frame buffer as well: its window's own.
    m_displayWindow->attachToWindow(m_view.data());
    // A view chosen again after a switch to none goes into the layout the first one made.
    QLayout* box = layout();
    if (!box) {
        box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        setLayout(box);
    }
    box->addWidget(m_view->container());
    // A view made for a widget already on screen is shown now, not on a later turn of the
    // event loop.
    if (isVisible())
        m_view->container()->show();
    // The view's OpenGL context exists once Qt has shown and sized it; until then the
    // display window has no backend and its context is not valid.
    if (m_view->context())
        attachProvider();
    return true;
}

CZqrGlView* CZqrWidget::view() const
{
    return m_view.data();
}

CZqrGlView* CZqrWidget::createView()
{
    auto* view = new CZqrGlView(this);
    view->setCallbackContextReady(CCallback<>([this] {
        attachProvider();
        initializeGL();
    }));
    view->setCallbackSurfaceSize(CCallback<int, int>([this](int w, int h) { resizeGL(w, h); }));
    view->setCallbackDensity(CCallback<float>([this](float factor) {
        if (m_displayWindow)
            m_displayWindow->setScreenDensityFactor(factor);
        onScreenDensityChanged();
    }));
    view->setCallbackDraw(CCallback<>([this] { drawFrame(); }));
    return view;
}

void CZqrWidget::attachProvider()
{
    const std::shared_ptr<CDisplayWindowProvider> provider = std::move(m_pendingProvider);
    if (!provider || !m_displayWindow)
        return;
    if (!provider->init()) {
        Logger() << QR_LOG_FUNCTION << "the OpenGL 2 backend did not start";
        return;
    }
    m_displayWindow->setDisplayWindowProvider(provider);
}

void CZqrWidget::setActive()
{
    if (m_view)
        m_view->setActive();
}

void CZqrWidget::flip()
{
    if (m_view)
        m_view->flip();
}

QWidget* CZqrWidget::parentMainWindow() const
{
    QWidget* widget = const_cast<CZqrWidget*>(this);
    for (;;) {
        QWidget* top = widget->window();
        if (top == widget || top->isWindow())
            return top;
        widget = top;
    }
}

int CZqrWidget::screenNumber() const
{
    const QWidget* top = parentMainWindow();
    QScreen* screen = top ? top->screen() : nullptr;
    return int(QGuiApplication::screens().indexOf(screen));
}

void CZqrWidget::checkScreenDensity(bool skipResize)
{
    if (!m_displayWindow)
        return;
    const int number = screenNumber();
    if (number == m_densityMonitor)
        return;
    m_densityMonitor = number;
    Logger() << QR_LOG_FUNCTION << "Current monitor ID =" << number;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (number >= 0 && number < screens.size()) {
        const auto ratio = float(screens[number]->devicePixelRatio());
        Logger() << QR_LOG_FUNCTION << "ratio = " << ratio;
        if (std::fabs(ratio - m_displayWindow->screenDensityFactor()) > 1e-5f) {
            m_displayWindow->setScreenDensityFactor(ratio);
            onScreenDensityChanged();
        }
    } else {
        m_displayWindow->setScreenDensityFactor(1.0f);
    }
    if (!skipResize) {
        // The surface is counted in pixels on the first check as on every later one.
        const float factor = m_displayWindow->screenDensityFactor();
        m_displayWindow->onSurfaceSizeChanged(int(float(width()) * factor), int(float(height()) * factor));
    }
}

void CZqrWidget::initializeGL() {}

void CZqrWidget::resizeGL(int w, int h)
{
    if (m_displayWindow)
        m_displayWindow->onSurfaceSizeChanged(w, h);
}

void CZqrWidget::onDraw()
{
    if (m_view)
        m_view->flip();
}

void CZqrWidget::drawFrame()
{
    // Every redraw asked for until now is drawn by this pass.
    m_redrawRequests.paintBegins();
    const int number = screenNumber();
    if (m_drawMonitor == -1) {
        m_drawMonitor = number;
    } else if (m_drawMonitor != number) {
        m_drawMonitor = number;
        onCurrentMonitorChanged();
    }
    drawGL();
}

void CZqrWidget::drawGL() {}
void CZqrWidget::onScreenDensityChanged() {}
void CZqrWidget::onCurrentMonitorChanged() {}
