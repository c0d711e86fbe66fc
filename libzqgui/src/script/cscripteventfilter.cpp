#include "script/cscripteventfilter.h"

#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "script/cscriptcontext.h"
#include "script/cscriptobject.h"
#include "widgets/cwidget.h"

namespace {

constexpr const char* kHandlerNames[] = {"onEvent", "onDraw", "onUpdate", "onMouseMove", "onMouseClick", "onTap"};

} // namespace

CScriptEventFilter::CScriptEventFilter(std::shared_ptr<CScriptObject>& object, CWidget* widget) : m_object(object)
{
    if (widget)
        widget->installEventFilter(this, &CScriptEventFilter::eventFilter);
}

CScriptEventFilter::~CScriptEventFilter()
{
    releaseCallbacks();
}

bool CScriptEventFilter::hasHandler(Handler handler)
{
    Lookup& lookup = m_handlers[handler];
    if (lookup.pending) {
        lookup.pending = false;
        lookup.present = m_object->functionByName(kHandlerNames[handler], false) != nullptr;
    }
    return lookup.present;
}

void CScriptEventFilter::eventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event)
{
    if (!event || !m_object)
        return;
    // `widget` holds the widget, and so this filter, alive for the whole call.
    CScriptObject* object = m_object.get();
    if (hasHandler(hEvent))
        object->callFunctionByName(kHandlerNames[hEvent], event);
    switch (event->eventType()) {
    case CGuiEvent::Paint:
        if (auto* paint = dynamic_cast<CPaintEvent*>(event); paint && hasHandler(hDraw))
            object->callFunctionByName(kHandlerNames[hDraw], paint, &widget);
        break;
    case CGuiEvent::Update:
        if (auto* update = dynamic_cast<CUpdateEvent*>(event); update && hasHandler(hUpdate))
            object->callFunctionByName(kHandlerNames[hUpdate], update);
        break;
    case CGuiEvent::TouchTap:
        if (auto* touch = dynamic_cast<CTouchEvent*>(event); touch && hasHandler(hTap))
            object->callFunctionByName(kHandlerNames[hTap], touch);
        break;
    case CGuiEvent::MouseMove:
        if (auto* mouse = dynamic_cast<CMouseEvent*>(event); mouse && hasHandler(hMouseMove))
            object->callFunctionByName(kHandlerNames[hMouseMove], mouse);
        break;
    case CGuiEvent::MouseClick:
        if (auto* mouse = dynamic_cast<CMouseEvent*>(event); mouse && hasHandler(hMouseClick))
            object->callFunctionByName(kHandlerNames[hMouseClick], mouse);
        break;
    default:
        break;
    }
}
