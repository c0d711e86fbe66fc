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
    // Seam for the script host: this registers the "EventType" enumeration, "CGuiEvent" as a
    // reference type without reference counting with its base methods, then the paint,
    // update, mouse (with drag and wheel) and touch event types. Without an engine, or one
    // without a native engine, nothing is registered; until the script host exists that is
    // every engine.
    (void)engine;
}
