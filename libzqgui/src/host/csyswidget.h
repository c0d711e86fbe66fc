#pragma once
// CSysWidget: the Qt host of one window manager. A 10 ms timer ticks the window manager,
// the toolkit's animations and a deferred-call queue; redraw requests are coalesced into at
// most one frame per tick; Qt mouse, wheel and gesture input becomes GUI events in pixels.
// Work that ends on another thread (a loaded picture) may wake a tick at once through the
// window manager's tick wake, rather than wait for the timer's next beat.

#include "callback/cexecutionqueue.h"
#include "core/ctickwake.h"
#include "core/tickclock.h"
#include "events/cmouseevent.h"
#include "host/czqrwidget.h"
#include "math/point.h"

#include <QPointF>
#include <QTimer>

#include <chrono>
#include <memory>

class CTouchEvent;
class CWindowManager;
class QGestureEvent;
class QPanGesture;
class QPinchGesture;
class QTapGesture;
class QTouchEvent;

class CSysWidget : public CZqrWidget
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CSysWidget(QWidget* parent = nullptr);
    ~CSysWidget() override;

    void setWindowManager(const std::shared_ptr<CWindowManager>& wm);
    std::shared_ptr<CWindowManager> windowManager() const { return m_windowManager.lock(); }

    // The update timer.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // The timer's current beat in milliseconds: the full pace, or the slow one while
    // nothing counts time and nothing is to be drawn.
    int tickInterval() const { return m_timer.interval(); }

    // One tick: the window manager, the animations, then the queued calls (frames included).
    void onUpdate();
    // Asks for one frame, drawn at the end of the next tick; requests meanwhile are dropped.
    void needRedraw();
    void resetAllObjects();
    // The display window's density factor (1 without one).
    float screenPixelRatio() const;
    // The queue that other threads reach the toolkit through; drained on every tick.
    CExecutionQueue& executionQueue() { return m_queue; }
    // Any thread: one tick as soon as the event loop comes to it (also while the timer is
    // stopped); the window manager hands it to its widgets.
    const std::shared_ptr<CTickWake>& tickWake() const { return m_tickWake; }
    // Ticks run so far, by the timer or woken (for tests).
    uint64_t ticksRun() const { return m_ticks; }

    void drawGL() override;
    void onScreenDensityChanged() override;

    bool event(QEvent* e) override;
    bool gestureEvent(QGestureEvent* e);
    void panGesture(QPanGesture* gesture);
    void pinchGesture(QPinchGesture* gesture);
    void tapGesture(QTapGesture* gesture);
    // Touch points are left to the gesture recognisers.
    bool touchEvent(QTouchEvent* e);
    void sendDragEvent(QMouseEvent* e, CMouseEvent::MouseButtons button);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

    // The gesture handlers read these values of Qt's gestures. Hot spot and tap position are
    // in screen coordinates, the pinch centre as Qt reports it.
    void onPan(Qt::GestureState state, const QPointF& hotSpot, const QPointF& delta);
    void onPinch(Qt::GestureState state, bool scaleChanged, const QPointF& centre, qreal totalScale);
    void onTap(Qt::GestureState state, const QPointF& position);

    // The time of ticks and taps.
    virtual Clock::time_point now() const { return Clock::now(); }

private:
    struct ButtonRecord
    {
        bool pressed = false;
        CPointx<int> pressPosition;
        bool dragging = false;
    };
    enum GestureMode { gmNone = 0, gmPan = 1, gmPinch = 2 };

    // A counted request: the check that draws it is queued when `queueCheck` says none
    // waits yet; the timer goes back to the full pace.
    void queueRedraw(bool queueCheck);
    ButtonRecord* record(CMouseEvent::MouseButtons button);
    bool inputBlocked() const { return m_gestureMode != gmNone || m_tapActive; }
    // Widget coordinates (screen ones for `global`) to pixels: truncated, mapped, times d.
    CPointx<int> pixels(const QPoint& local) const;
    CPointx<int> pixelsFromScreen(const QPointF& global) const;
    CPointx<int> tapPixels(const QPointF& local) const;
    void deliverMouse(CMouseEvent* event);
    // Input in a slow beat: a tick first counts the time up to it, and the tick after it
    // comes at the full pace, where the timers it started note when they are due.
    void tickBeforeInput();
    void tickAfterInput();
    void deliverTouch(CTouchEvent* event);

    std::weak_ptr<CWindowManager> m_windowManager;
    int m_gestureMode = gmNone;
    QPointF m_panOffset;
    Clock::time_point m_tapStart;
    bool m_tapActive = false;
    bool m_longTapSent = false;
    QTimer m_timer;
    base::CTickClock m_tickClock;
    // The hosts' busy notes seen by the last tick.
    uint64_t m_busySeen = 0;
    CExecutionQueue m_queue;
    std::shared_ptr<CTickWake> m_tickWake;
    uint64_t m_ticks = 0;
    ButtonRecord m_buttons[3];   // left, right, middle
    CSlotHolder m_connections;
};
