#pragma once
// CTouchEvent and CTouchEventScale: touch gestures (tap, scroll, pinch) at a pixel position.

#include "events/cguievent.h"

class CTouchEvent : public CGuiEvent
{
public:
    CTouchEvent() = default;
    CTouchEvent(EventType type, const CPointx<int>& pos) : m_type(type), m_pos(pos) {}

    EventType eventType() const override { return m_type; }
    void setEventType(EventType type) { m_type = type; }

    CPointx<int> pos() const { return m_pos; }
    CPointx<float> posf() const { return CPointx<float>(float(m_pos.x_sc()), float(m_pos.y_sc())); }
    void setPos(const CPointx<int>& pos) { m_pos = pos; }
    // The pan offset of a scroll gesture.
    CPointx<float> translation() const { return m_translation; }
    void setTranslation(const CPointx<float>& translation) { m_translation = translation; }
    CPointx<float> velocity() const { return m_velocity; }
    void setVelocity(const CPointx<float>& velocity) { m_velocity = velocity; }
    int numOfTouches() const { return m_touches; }
    void setNumOfTouches(int touches) { m_touches = touches; }

private:
    EventType m_type = Unknown;
    CPointx<int> m_pos;
    CPointx<float> m_translation;
    CPointx<float> m_velocity;
    int m_touches = 1;
};

class CTouchEventScale : public CTouchEvent
{
public:
    CTouchEventScale() = default;
    explicit CTouchEventScale(const CPointx<int>& pos) : CTouchEvent(TouchScaleBegan, pos) {}
    // The type is one of the three scale types; another is reported and kept all the same.
    CTouchEventScale(EventType scaleEventType, const CPointx<int>& pos, float scale);

    float scaleFactor() const { return m_scale; }
    void setScaleFactor(float scale) { m_scale = scale; }

private:
    float m_scale = 1.0f;
};
