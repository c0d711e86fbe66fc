#pragma once
// CScriptEventFilter: hands a widget's events to the handler methods of a script object
// ("onEvent", "onDraw", "onUpdate", "onMouseMove", "onMouseClick", "onTap"). Each handler is
// looked up once; a missing one is remembered as missing. The filter never accepts an event
// itself; a handler may.

#include "callback/callback.h"

#include <array>
#include <memory>

class CGuiEvent;
class CScriptObject;
class CWidget;

class CScriptEventFilter : public CCallableObject<CDummy>
{
public:
    // With a widget, installs itself as that widget's event filter.
    CScriptEventFilter(std::shared_ptr<CScriptObject>& object, CWidget* widget);
    ~CScriptEventFilter() override;

    void eventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);

private:
    enum Handler { hEvent, hDraw, hUpdate, hMouseMove, hMouseClick, hTap, hCount };
    struct Lookup
    {
        bool pending = true;
        bool present = true;
    };

    // True when the script object's class has the handler (looked up on first use).
    bool hasHandler(Handler handler);

    std::shared_ptr<CScriptObject> m_object;
    std::array<Lookup, hCount> m_handlers;
};
