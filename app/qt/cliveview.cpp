#include "qt/cliveview.h"

#include "ccursor.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "common/cpixelbuffer.h"
#include "events/cguievent.h"
#include "render/cdisplaywindow.h"
#include "windowmanager/cwindowmanager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <mutex>

// The cursor files lie in the main window's bundle, which the host may be made before.
static void registerCursorBundle()
{
    Q_INIT_RESOURCE(mainwindow);
}

CLiveView::CLiveView(QWidget* parent) : CSysWidget(parent)
{
    setViewOnDemand(true);
    setAttribute(Qt::WA_MouseTracking);
    loadCursors();
}

CLiveView::~CLiveView()
{
    // The controller lets go of the surface before the surface goes.
    if (const std::shared_ptr<CCntLiveView> controller = m_controller.lock())
        controller->stop();
}

void CLiveView::loadCursors()
{
    static std::once_flag once;
    std::call_once(once, registerCursorBundle);
    m_cursors[CCntLiveView::crArrow] = QCursor(Qt::ArrowCursor);
    // A file that cannot be read leaves the loader's previous cursor, which is stored again.
    zqwidgets::CCursor loader{QString()};
    const char* const files[] = {":/images/mainwindow/cursors/zoom_in.cur", ":/images/mainwindow/cursors/zoom_out.cur",
                                 ":/images/mainwindow/cursors/AF2.cur", ":/images/mainwindow/cursors/AF2_1.cur"};
    size_t index = CCntLiveView::crZoomIn;
    for (const char* file : files) {
        loader.load(QString::fromLatin1(file));
        m_cursors[index++] = loader.cursor();
    }
    m_cursors[CCntLiveView::crClosedHand] = QCursor(Qt::ClosedHandCursor);
}

void CLiveView::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    if (!controllers)
        return;
    const std::shared_ptr<CCntLiveView> controller = controllers->liveView();
    m_controller = controller;
    m_cursorSlot.disconnect();
    m_redrawSlot.disconnect();
    if (!controller)
        return;
    m_cursorSlot = controller->signal_CursorChanged().connect(
        std::function<void(CCntLiveView::Cursor)>([this](CCntLiveView::Cursor cursor) { changeCursor(cursor); }));
    m_redrawSlot = controller->signal_NeedRedraw().connect(std::function<void()>([this] { needRedraw(); }));
}

void CLiveView::changeCursor(CCntLiveView::Cursor cursor)
{
    if (int(cursor) >= 0 && size_t(cursor) < m_cursors.size())
        setCursor(m_cursors[size_t(cursor)]);
}

void CLiveView::needRedraw()
{
    onDraw();
}

void CLiveView::onUpdate()
{
    if (m_autoredraw)
        onDraw();
}

void CLiveView::onDraw()
{
    // Whatever changes with the frame outside this view (the histogram panel) is asked for
    // now, before the view's own update: Qt then repaints both in one composition of the
    // window, where a change made during the view's paint would take a composition of its own.
    const std::shared_ptr<CCntLiveView> controller = m_controller.lock();
    if (controller)
        controller->onBeforeRedraw();
    if (!view() && displayWindow()) {
        if (takeRestingPicture(controller)) {
            update();
            return;
        }
        // Something more than the resting picture: the OpenGL view from now on.
        m_restingText = QImage();
        ensureView();
    }
    CSysWidget::onDraw();
}

bool CLiveView::takeRestingPicture(const std::shared_ptr<CCntLiveView>& controller)
{
    CCntLiveView::RestingPicture picture;
    if (!controller || !controller->restingPicture(picture))
        return false;
    // The paint about to be asked for draws every redraw asked for until now.
    redrawRequests().paintBegins();
    // As OpenGL stores a colour channel: rounded to the nearest of 256 steps.
    const auto channel = [](float value) { return int(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
    m_restingBackground = QColor(channel(picture.background.r), channel(picture.background.g),
                                 channel(picture.background.b));
    const CPixelBuffer& text = picture.text;
    QImage image(text.width(), text.height(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < text.height(); ++y)
        std::memcpy(image.scanLine(y), text.scanline(y), size_t(text.width()) * 4);
    const qreal ratio = devicePixelRatioF();
    image.setDevicePixelRatio(ratio);
    m_restingText = image;
    m_restingCorner = QPoint(picture.textCorner.x, picture.textCorner.y);
    return true;
}

void CLiveView::reportRestingSurfaceSize()
{
    const std::shared_ptr<CDisplayWindow> window = displayWindow();
    if (!window || view())
        return;
    const qreal ratio = devicePixelRatioF();
    const CSizex<int> pixels(int(width() * ratio), int(height() * ratio));
    if (window->size() != pixels)
        window->onSurfaceSizeChanged(pixels.width(), pixels.height());
}

void CLiveView::paintEvent(QPaintEvent* event)
{
    // The OpenGL view covers the widget once it exists.
    if (view()) {
        CSysWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    if (m_restingText.isNull()) {
        // Nothing taken yet (an exposure before the first draw): the picture is asked for.
        painter.fillRect(rect(), palette().window());
        QMetaObject::invokeMethod(this, [this] { onDraw(); }, Qt::QueuedConnection);
        return;
    }
    painter.fillRect(rect(), m_restingBackground);
    const qreal ratio = devicePixelRatioF();
    painter.drawImage(QPointF(m_restingCorner.x() / ratio, m_restingCorner.y() / ratio), m_restingText);
}

void CLiveView::drawGL()
{
    if (const std::shared_ptr<CCntLiveView> controller = m_controller.lock())
        controller->onRedraw();
}

void CLiveView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const std::shared_ptr<CCntLiveView> controller = m_controller.lock();
    if (displayWindow()) {
        if (controller)
            controller->needRedraw();
        return;
    }
    // No view is made here: the resting picture is painted by this widget until the
    // controller's window needs OpenGL (see onDraw).
    if (!setRenderType(rtOpenGL2)) {
        Logger() << QR_LOG_FUNCTION
                 << "Error initializing OGL2";
        QMetaObject::invokeMethod(this, [this] { showMissingDriverMessage(); }, Qt::QueuedConnection);
        return;
    }
    if (controller) {
        controller->setDisplayWindow(displayWindow());
        controller->onSurfaceSizeChanged(CSizex<int>(width(), height()));
        // Without a view the screen's density and the size in pixels come from the widget.
        checkScreenDensity(false);
        reportRestingSurfaceSize();
        controller->needRedraw();
        setWindowManager(controller->wndManager());
        if (const std::shared_ptr<CWindowManager> wm = controller->wndManager()) {
            CScreenDensityChangedEvent density(displayWindow()->screenDensityFactor());
            wm->doEvent(&density);
        }
    }
    start();
    onDraw();
}

void CLiveView::closeEvent(QCloseEvent* event)
{
    if (const std::shared_ptr<CCntLiveView> controller = m_controller.lock())
        controller->stop();
    QWidget::closeEvent(event);
}

void CLiveView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A frame is asked for, not drawn here: only the view's paint pass shows what it draws
    // (it swaps the view's window), yet any draw counts the changes asked for until then as
    // drawn, and those would then never reach the screen.
    const std::shared_ptr<CDisplayWindow> window = displayWindow();
    const std::shared_ptr<CCntLiveView> controller = m_controller.lock();
    if (window && !view()) {
        // The resting picture is made again for the new size.
        reportRestingSurfaceSize();
        if (controller)
            controller->needRedraw();
        return;
    }
    if (window && window->provider() && controller)
        controller->needRedraw();
}

void CLiveView::showMissingDriverMessage()
{
    Logger() << QR_LOG_FUNCTION
             << "Showing missing driver message";
    QMessageBox::critical(this, QStringLiteral("Quorvan Remote"),
                          QString::fromStdString(CApplication::translate("CC_Video_Driver_Is_Missing").toStdString()), QMessageBox::Close);
    QCoreApplication::quit();
}
