#include "events/cguievent.h"

#include "script/bind/scriptbindings.h"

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
    registerGuiEventsInScriptEngine(engine);
}
