#pragma once
// CMouseEvent, CMouseDragEvent and CWheelEvent: pointer input at a position in physical
// pixels. The host converts Qt's events with the constructors that take them.

#include "events/cguievent.h"

class QMouseEvent;
class QWheelEvent;

// Held keys; no sender in this toolkit sets a bit yet.
using KeyModifiers = int32_t;

class CMouseEvent : public CGuiEvent
{
public:
    enum MouseButtons : int32_t {
        NoButton = 0,
        LeftButton = 1,
        MiddleButton = 2,
        RightButton = 4,
    };

    CMouseEvent(const CPointx<int>& pos, MouseButtons buttons, KeyModifiers modifiers)
        : m_pos(pos), m_modifiers(modifiers), m_buttons(buttons)
    {
    }
    // Qt's local position (whole pixels) times density, truncated; the sender sets the type.
    CMouseEvent(QMouseEvent* event, float density);

    EventType eventType() const override { return m_type; }
    void setEventType(const EventType& type) { m_type = type; }

    CPointx<int> pos() const { return m_pos; }
    CPointx<float> posf() const { return CPointx<float>(float(m_pos.x_sc()), float(m_pos.y_sc())); }
    KeyModifiers keyModifiers() const { return m_modifiers; }
    MouseButtons mouseButton() const { return m_buttons; }

protected:
    CMouseEvent() = default;
    void setPosition(const CPointx<int>& pos) { m_pos = pos; }

private:
    EventType m_type = Unknown;
    CPointx<int> m_pos;
    KeyModifiers m_modifiers = 0;
    MouseButtons m_buttons = NoButton;
};

class CMouseDragEvent : public CMouseEvent
{
public:
    CMouseDragEvent(const CPointx<int>& pos, MouseButtons buttons, KeyModifiers modifiers)
        : CMouseEvent(pos, buttons, modifiers)
    {
    }

    CPointx<int> startPosition() const { return m_start; }
    void setStartPosition(const CPointx<int>& start) { m_start = start; }
    CPointx<int> delta() const { return m_delta; }
    void setDelta(const CPointx<int>& delta) { m_delta = delta; }

private:
    CPointx<int> m_start;
    CPointx<int> m_delta;
};

class CWheelEvent : public CMouseEvent
{
public:
    // Deltas in eighths of a degree: one notch of an ordinary wheel is 120.
    CWheelEvent(float deltaX, float deltaY, const CPointx<int>& pos, MouseButtons buttons, KeyModifiers modifiers)
        : CMouseEvent(pos, buttons, modifiers), m_deltaX(deltaX), m_deltaY(deltaY)
    {
    }
    CWheelEvent(QWheelEvent* event, float density);

    EventType eventType() const override { return Wheel; }
    float deltaX() const { return m_deltaX; }
    float deltaY() const { return m_deltaY; }

private:
    float m_deltaX = 0.0f;
    float m_deltaY = 0.0f;
};
