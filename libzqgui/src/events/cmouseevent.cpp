#include "events/cmouseevent.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// Qt's whole-pixel position (halves rounded upward) scaled to physical pixels, truncated.
CPointx<int> physicalPosition(const QPointF& local, float density)
{
    const QPoint whole = local.toPoint();
    return CPointx<int>(static_cast<int>(std::trunc(float(whole.x()) * density)),
                        static_cast<int>(std::trunc(float(whole.y()) * density)));
}

CMouseEvent::MouseButtons buttonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return CMouseEvent::LeftButton;
    case Qt::RightButton:
        return CMouseEvent::RightButton;
    case Qt::MiddleButton:
        return CMouseEvent::MiddleButton;
    default:
        return CMouseEvent::NoButton;
    }
}

} // namespace

CMouseEvent::CMouseEvent(QMouseEvent* event, float density)
{
    if (!event)
        return;
    m_pos = physicalPosition(event->localPos(), density);
    m_buttons = buttonOf(event->button());
}

CWheelEvent::CWheelEvent(QWheelEvent* event, float density)
{
    if (!event)
        return;
    setPosition(physicalPosition(event->position(), density));
    // The single-axis delta with its orientation, as the host's wheel reports a notch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const int delta = event->delta();
    const bool horizontal = event->orientation() == Qt::Horizontal;
#pragma GCC diagnostic pop
    if (horizontal)
        m_deltaX = float(delta);
    else
        m_deltaY = float(delta);
}
