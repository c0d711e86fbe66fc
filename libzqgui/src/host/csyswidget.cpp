#include "host/csyswidget.h"

#include "core/tickdue.h"
#include "core/tickpace.h"

#include "animate/canimate.h"
#include "events/ctouchevent.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "windowmanager/cwindowmanager.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

CPointx<int> scaled(const QPoint& p, float d)
{
    return CPointx<int>(int(float(p.x()) * d), int(float(p.y()) * d));
}

CPointx<float> scaled(const QPointF& p, float d)
{
    return CPointx<float>(float(p.x()) * d, float(p.y()) * d);
}

bool isOver(Qt::GestureState state)
{
    return state == Qt::GestureFinished || state == Qt::GestureCanceled;
}

} // namespace

CSysWidget::CSysWidget(QWidget* parent) : CZqrWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    grabGesture(Qt::TapGesture);
    grabGesture(Qt::PanGesture);
    grabGesture(Qt::PinchGesture);
    m_timer.setInterval(10);
    // Queued, so that every tick runs from the event loop.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onUpdate(); }, Qt::QueuedConnection);
    m_tapStart = now();
    m_tickClock.restart(m_tapStart);
    // Posted, not called: the waking thread may be any, and the tick belongs to ours.
    m_tickWake = std::make_shared<CTickWake>(
        [this] { QMetaObject::invokeMethod(this, [this] { onUpdate(); }, Qt::QueuedConnection); });
    coretickpace::addHost(m_tickWake);
}

CSysWidget::~CSysWidget()
{
    // A thread that still holds the wake may call it: from here on it posts nothing.
    coretickpace::removeHost(m_tickWake.get());
    m_tickWake->release();
}

void CSysWidget::setWindowManager(const std::shared_ptr<CWindowManager>& wm)
{
    m_windowManager = wm;
    redrawRequests().share(wm ? wm->redrawLedger() : nullptr);
    if (!wm)
        return;
    wm->setTickWake(m_tickWake);
    // The window manager has counted the request before it tells anyone.
    m_connections += wm->signal_needRedraw().connect([this] { queueRedraw(redrawRequests().queueCheck()); });
    onScreenDensityChanged();
}

void CSysWidget::start() { m_timer.start(); }
void CSysWidget::stop() { m_timer.stop(); }

void CSysWidget::onUpdate()
{
    m_tickWake->tickBegins();
    // Work noted for the hosts within the tick is seen at its end; queues drained in it
    // wake this host.
    const coretickpace::HostBeat hostBeat(m_tickWake);
    ++m_ticks;
    const float elapsed = m_tickClock.tick(now());
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock())
        wm->onUpdate(elapsed);
    zqgui::updateStaticData(elapsed);
    m_queue.processQueue();
    // With no animation, effect or balloon counting time and nothing to draw, every tick
    // would find nothing to do: the timer waits for the soonest timer of the host's widgets
    // noted due (a repeat, an indicator's frame), or beats slowly until a redraw is asked
    // for. The core's work keeps its own pace and does not hurry this one.
    const bool busy = coretickpace::hostBusySince(m_busySeen) || m_queue.size() > 0;
    const int beat = coretickpace::nextHostBeatMs(busy);
    if (m_timer.interval() != beat)
        m_timer.setInterval(beat);
}

void CSysWidget::needRedraw()
{
    queueRedraw(redrawRequests().ask());
}

void CSysWidget::queueRedraw(bool queueCheck)
{
    const bool idle = m_queue.size() == 0;
    // A paint asked for another way before the tick (a controller that hears the same
    // window manager flips the view itself) has drawn the request: a second frame would
    // show the same picture again at the cost of a whole window's composition. A request
    // made while the queued check runs queues a check of its own.
    if (queueCheck)
        m_queue.invokeQueued([this] {
            if (redrawRequests().takeCheck())
                onDraw();
        });
    // Asked from any thread: the timer goes back to the full pace on the GUI thread.
    if (idle)
        QMetaObject::invokeMethod(this, [this] { m_timer.setInterval(coretickpace::kBeatMs); }, Qt::QueuedConnection);
}

void CSysWidget::drawGL()
{
    const std::shared_ptr<CDisplayWindow> display = displayWindow();
    if (!display)
        return;
    CGraphicContext& gc = display->gc();
    if (gc.isValid() && !gc.isCreatedStandardObjects())
        gc.createStandardObjects();
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock())
        wm->onRender(gc);
}

void CSysWidget::resetAllObjects()
{
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock()) {
        CResetEvent reset;
        wm->doEvent(&reset);
    }
    // GL objects are deleted in the context that made them: Qt may have left another one
    // current (its own, for composing the window).
    if (const std::shared_ptr<CDisplayWindow> display = displayWindow()) {
        setActive();
        display->gc().destroyData();
    }
}

float CSysWidget::screenPixelRatio() const
{
    const std::shared_ptr<CDisplayWindow> display = displayWindow();
    return display ? display->screenDensityFactor() : 1.0f;
}

void CSysWidget::onScreenDensityChanged()
{
    const std::shared_ptr<CWindowManager> wm = m_windowManager.lock();
    if (!wm)
        return;
    CScreenDensityChangedEvent event(screenPixelRatio());
    wm->doEvent(&event);
}

// ---------------------------------------------------------------------------------------
// Mouse and wheel

CSysWidget::ButtonRecord* CSysWidget::record(CMouseEvent::MouseButtons button)
{
    switch (button) {
    case CMouseEvent::LeftButton:
        return &m_buttons[0];
    case CMouseEvent::RightButton:
        return &m_buttons[1];
    case CMouseEvent::MiddleButton:
        return &m_buttons[2];
    default:
        return nullptr;
    }
}

void CSysWidget::deliverMouse(CMouseEvent* event)
{
    tickBeforeInput();
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock())
        wm->doMouseEvent(event);
    tickAfterInput();
}

void CSysWidget::deliverTouch(CTouchEvent* event)
{
    tickBeforeInput();
    if (const std::shared_ptr<CWindowManager> wm = m_windowManager.lock())
        wm->doTouchEvent(event);
    tickAfterInput();
}

void CSysWidget::tickBeforeInput()
{
    // In a slow beat the time since the last tick is counted now, so that a timer the input
    // starts (a held spin box's first repeat, a click's wait) counts from the input and not
    // from the tick before it.
    if (m_timer.interval() > coretickpace::kBeatMs)
        onUpdate();
}

void CSysWidget::tickAfterInput()
{
    // Input may have started a timer of a widget that notes its time only in a tick: the
    // next tick comes at the full pace, not at the slow beat.
    if (m_timer.interval() > coretickpace::kBeatMs)
        m_timer.setInterval(coretickpace::kBeatMs);
}

CPointx<int> CSysWidget::pixels(const QPoint& local) const
{
    return scaled(local, screenPixelRatio());
}

CPointx<int> CSysWidget::pixelsFromScreen(const QPointF& global) const
{
    return pixels(mapFromGlobal(QPoint(int(global.x()), int(global.y()))));
}

CPointx<int> CSysWidget::tapPixels(const QPointF& local) const
{
    // Qt gives a tap's position in the widget (the touch point's own position), unlike the
    // pan's hot spot and the pinch's centre, which are on the screen.
    return pixels(QPoint(int(local.x()), int(local.y())));
}

void CSysWidget::mousePressEvent(QMouseEvent* e)
{
    // Input needs a window manager and the display window's density.
    if (!e || !windowManager() || !displayWindow() || inputBlocked())
        return;
    CMouseEvent event(e, screenPixelRatio());
    event.setEventType(CGuiEvent::MouseDown);
    deliverMouse(&event);
    if (ButtonRecord* r = record(event.mouseButton())) {
        r->pressed = true;
        r->pressPosition = CPointx<int>(e->localPos().toPoint().x(), e->localPos().toPoint().y());
    }
}

void CSysWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (!e || !windowManager() || !displayWindow() || inputBlocked())
        return;
    for (CMouseEvent::MouseButtons b : {CMouseEvent::LeftButton, CMouseEvent::RightButton, CMouseEvent::MiddleButton}) {
        if (record(b)->pressed) {
            sendDragEvent(e, b);
            return;
        }
    }
    CMouseEvent event(e, screenPixelRatio());
    event.setEventType(CGuiEvent::MouseMove);
    deliverMouse(&event);
}

void CSysWidget::sendDragEvent(QMouseEvent* e, CMouseEvent::MouseButtons button)
{
    ButtonRecord* r = record(button);
    if (!e || !r)
        return;
    const float d = screenPixelRatio();
    const QPoint p = e->localPos().toPoint();
    const QPoint press(r->pressPosition.x_sc(), r->pressPosition.y_sc());
    const CPointx<int> start = scaled(press, d);
    if (!r->dragging) {
        const int distance = std::abs(p.x() - press.x()) + std::abs(p.y() - press.y());
        if (float(distance) < 7.0f * d)
            return;
        r->dragging = true;
        CMouseDragEvent begin(start, button, 0);
        begin.setEventType(CGuiEvent::MouseDragBegin);
        begin.setStartPosition(start);
        deliverMouse(&begin);
    }
    CMouseDragEvent drag(scaled(p, d), button, 0);
    drag.setEventType(CGuiEvent::MouseDrag);
    drag.setStartPosition(start);
    drag.setDelta(scaled(p - press, d));
    deliverMouse(&drag);
}

void CSysWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (!e || !windowManager() || !displayWindow() || m_gestureMode != gmNone)
        return;
    if (m_tapActive) {
        m_tapActive = false;
        return;
    }
    if (!m_buttons[0].pressed && !m_buttons[1].pressed && !m_buttons[2].pressed)
        return;
    CMouseEvent event(e, screenPixelRatio());
    if (ButtonRecord* r = record(event.mouseButton())) {
        if (r->dragging) {
            CMouseDragEvent end(event.pos(), event.mouseButton(), 0);
            end.setEventType(CGuiEvent::MouseDragEnd);
            deliverMouse(&end);
        } else {
            event.setEventType(CGuiEvent::MouseClick);
            deliverMouse(&event);
        }
        r->pressed = false;
        r->dragging = false;
    }
    event.resetAccepted();
    event.setEventType(CGuiEvent::MouseUp);
    deliverMouse(&event);
}

void CSysWidget::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!e || !windowManager() || !displayWindow())
        return;
    CMouseEvent event(e, screenPixelRatio());
    event.setEventType(CGuiEvent::MouseDblClick);
    deliverMouse(&event);
}

void CSysWidget::wheelEvent(QWheelEvent* e)
{
    if (!e || !windowManager() || !displayWindow())
        return;
    CWheelEvent event(e, screenPixelRatio());
    deliverMouse(&event);
}

// ---------------------------------------------------------------------------------------
// Gestures

bool CSysWidget::event(QEvent* e)
{
    if (e && e->type() == QEvent::Gesture)
        return gestureEvent(static_cast<QGestureEvent*>(e));
    return CZqrWidget::event(e);
}

bool CSysWidget::gestureEvent(QGestureEvent* e)
{
    if (QGesture* pan = e->gesture(Qt::PanGesture))
        panGesture(static_cast<QPanGesture*>(pan));
    if (QGesture* pinch = e->gesture(Qt::PinchGesture))
        pinchGesture(static_cast<QPinchGesture*>(pinch));
    if (QGesture* tap = e->gesture(Qt::TapGesture))
        tapGesture(static_cast<QTapGesture*>(tap));
    return true;
}

bool CSysWidget::touchEvent(QTouchEvent*)
{
    return true;
}

void CSysWidget::tapGesture(QTapGesture* gesture)
{
    if (gesture)
        onTap(gesture->state(), gesture->position());
}

void CSysWidget::pinchGesture(QPinchGesture* gesture)
{
    if (gesture)
        onPinch(gesture->state(), gesture->changeFlags().testFlag(QPinchGesture::ScaleFactorChanged),
                gesture->centerPoint(), gesture->totalScaleFactor());
}

void CSysWidget::panGesture(QPanGesture* gesture)
{
    if (gesture)
        onPan(gesture->state(), gesture->hotSpot(), gesture->delta());
}

void CSysWidget::onTap(Qt::GestureState state, const QPointF& position)
{
    switch (state) {
    case Qt::GestureCanceled:
        m_tapActive = false;
        return;
    case Qt::GestureStarted:
        m_tapActive = true;
        m_tapStart = now();
        m_longTapSent = false;
        return;
    case Qt::GestureUpdated: {
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now() - m_tapStart).count();
        if (m_longTapSent || held < 600 || !displayWindow())
            return;
        CTouchEvent longTap(CGuiEvent::TouchLongTap, tapPixels(position));
        deliverTouch(&longTap);
        m_longTapSent = true;
        return;
    }
    case Qt::GestureFinished: {
        // The tap stays active: the mouse release Qt synthesises for it is dropped.
        if (m_longTapSent || !displayWindow())
            return;
        CTouchEvent tap(CGuiEvent::TouchTap, tapPixels(position));
        deliverTouch(&tap);
        return;
    }
    default:
        return;
    }
}

void CSysWidget::onPinch(Qt::GestureState state, bool scaleChanged, const QPointF& centre, qreal totalScale)
{
    if (m_gestureMode == gmPan || !scaleChanged || !displayWindow())
        return;
    // Qt gives the pinch's centre on the screen, like the pan's hot spot.
    const CPointx<int> pos = pixelsFromScreen(centre);
    const auto scale = float(totalScale);
    if (m_gestureMode == gmNone) {
        if (isOver(state) || std::fabs(1.0f - scale) < 0.05f)
            return;
        CTouchEventScale event(CGuiEvent::TouchScaleBegan, pos, 1.0f);
        event.setNumOfTouches(2);
        deliverTouch(&event);
        event.setEventType(CGuiEvent::TouchScale);
        event.setScaleFactor(scale);
        deliverTouch(&event);
        m_gestureMode = gmPinch;
        return;
    }
    const bool over = isOver(state);
    CTouchEventScale event(over ? CGuiEvent::TouchScaleEnded : CGuiEvent::TouchScale, pos, scale);
    event.setNumOfTouches(2);
    deliverTouch(&event);
    if (over)
        m_gestureMode = gmNone;
}

void CSysWidget::onPan(Qt::GestureState state, const QPointF& hotSpot, const QPointF& delta)
{
    if (m_gestureMode == gmPinch || !displayWindow())
        return;
    const float d = screenPixelRatio();
    const CPointx<int> pos = pixelsFromScreen(hotSpot);
    const bool over = isOver(state);
    if (m_gestureMode == gmNone) {
        if (over) {
            m_panOffset = QPointF();
            return;
        }
        // Below the threshold nothing is sent: consumers capture input on the begin event.
        m_panOffset += delta;
        if (float(std::fabs(m_panOffset.x()) + std::fabs(m_panOffset.y())) < 10.0f * d)
            return;
        CTouchEvent began(CGuiEvent::TouchScrollBegan, pos);
        deliverTouch(&began);
        CTouchEvent scroll(CGuiEvent::TouchScroll, pos);
        scroll.setTranslation(scaled(m_panOffset, d));
        deliverTouch(&scroll);
        m_gestureMode = gmPan;
        return;
    }
    m_panOffset += delta;
    CTouchEvent event(over ? CGuiEvent::TouchScrollEnded : CGuiEvent::TouchScroll, pos);
    event.setNumOfTouches(2);
    event.setTranslation(scaled(m_panOffset, d));
    deliverTouch(&event);
    if (over) {
        m_gestureMode = gmNone;
        m_panOffset = QPointF();
    }
}
