#pragma once
// CUpdateEvent: one tick, carrying the milliseconds since the previous one.

#include "events/cguievent.h"

class CUpdateEvent : public CGuiEvent
{
public:
    explicit CUpdateEvent(float elapsed) : m_elapsed(elapsed) {}
    EventType eventType() const override { return Update; }
    float elapsed() const { return m_elapsed; }

private:
    float m_elapsed;
};
