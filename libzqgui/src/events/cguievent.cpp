#include "events/cguievent.h"

bool CGuiEvent::isMouseEvent() const
{
    const EventType type = eventType();
    return type >= MouseMove && type <= Wheel;
}

bool CGuiEvent::isTouchEvent() const
{
    const EventType type = eventType();
    return type >= TouchTap && type <= TouchScaleEnded;
}

void CGuiEvent::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    // Nothing to register against until the script host provides its engine: without a
    // native engine nothing is registered, and so it is today for every engine.
    (void)engine;
}
