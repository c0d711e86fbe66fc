// The script types of the GUI events: reference types without reference counting, since
// scripts only ever see handles to events that native code owns.
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cguievent.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "script/bind/scriptbindings.h"
#include "script/cscriptbind.h"
#include "script/cscriptmath.h"

#include <string>

namespace {

struct EventRegistration
{
    asIScriptEngine* engine;
    bool gen;

    void report(const char* condition, const char* source, int line) const
    {
        triggerAssertion(condition, QR_ASSERT_FUNCTION,
                         source, line);
    }

    // The base methods that every event type repeats; false when one fails.
    template <class E>
    bool baseMethods(const char* type, const char* source) const
    {
        struct Row
        {
            const char* declaration;
            asSFuncPtr function;
            asDWORD convention;
        };
        const Row rows[] = {
            {"EventType eventType() const", QRAS_METHOD(gen, CGuiEvent, eventType)},
            {"void accept()", QRAS_METHOD(gen, CGuiEvent, accept)},
            {"void resetAccepted()", QRAS_METHOD(gen, CGuiEvent, resetAccepted)},
            {"bool isAccepted() const", QRAS_METHOD(gen, CGuiEvent, isAccepted)},
            {"bool isMouseEvent() const", QRAS_METHOD(gen, CGuiEvent, isMouseEvent)},
            {"bool isTouchEvent() const", QRAS_METHOD(gen, CGuiEvent, isTouchEvent)},
        };
        for (const Row& row : rows) {
            if (engine->RegisterObjectMethod(type, row.declaration, row.function, row.convention) < asSUCCESS) {
                report("ret >= asSUCCESS", source, __LINE__);
                return false;
            }
        }
        return true;
    }

    // One event class: its type, the casts to and from its base, the base methods.
    template <class Base, class E>
    bool eventType(const char* type, const char* base, const char* source) const
    {
        if (engine->RegisterObjectType(type, 0, asOBJ_REF | asOBJ_NOCOUNT) < asSUCCESS) {
            report("ret >= asSUCCESS", source, __LINE__);
            return false;
        }
        const std::string t(type);
        const std::string b(base);
        engine->RegisterObjectMethod(base, (t + "@ opCast()").c_str(), QRAS_OBJLAST(gen, (refCast<Base, E>)));
        engine->RegisterObjectMethod(base, ("const " + t + "@ opCast() const").c_str(),
                                     QRAS_OBJLAST(gen, (refCast<Base, E>)));
        engine->RegisterObjectMethod(type, (b + "@ opImplCast()").c_str(), QRAS_OBJLAST(gen, (refCast<E, Base>)));
        engine->RegisterObjectMethod(type, ("const " + b + "@ opImplCast() const").c_str(),
                                     QRAS_OBJLAST(gen, (refCast<E, Base>)));
        baseMethods<E>(type, source);
        return true;
    }
};

CScriptPoint mousePos(const CMouseEvent* event) { return {event->pos().x_sc(), event->pos().y_sc()}; }
CScriptPoint touchPos(const CTouchEvent* event) { return {event->pos().x_sc(), event->pos().y_sc()}; }
CGraphicContext* paintContext(CPaintEvent* event) { return &event->gc(); }

} // namespace

void registerGuiEventsInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native)
        return;
    const EventRegistration r{native, engine->isUseGeneric()};
    const bool gen = r.gen;
    if (native->RegisterEnum("EventType") < asSUCCESS) {
        r.report("ret >= asSUCCESS", "src/events/cguievent", __LINE__);
        return;
    }
    static constexpr const char* kNames[] = {
        "Unknown", "Paint", "Update", "Reset", "PrefChanged", "LanguageChanged", "SurfSizeChanged", "SizeChanged",
        "ScreenDensityFactorChanged", "TouchTap", "TouchDblTap", "TouchLongTap", "TouchScrollBegan", "TouchScroll",
        "TouchScrollEnded", "TouchScaleBegan", "TouchScale", "TouchScaleEnded", "MouseMove", "MouseDown", "MouseUp",
        "MouseClick", "MouseDblClick", "MouseDragBegin", "MouseDrag", "MouseDragEnd", "MouseEnter", "MouseLeave", "Wheel"};
    for (int value = 0; value < int(std::size(kNames)); ++value)
        native->RegisterEnumValue("EventType", kNames[value], value);
    if (native->RegisterObjectType("CGuiEvent", 0, asOBJ_REF | asOBJ_NOCOUNT) < asSUCCESS) {
        r.report("ret >= asSUCCESS", "src/events/cguievent", __LINE__);
        return;
    }
    r.baseMethods<CGuiEvent>("CGuiEvent", "src/events/cguievent");

    if (r.eventType<CGuiEvent, CPaintEvent>("CPaintEvent", "CGuiEvent", "src/events/cpaintevent")
        && native->RegisterObjectMethod("CPaintEvent", "CGraphicContext@ gc()", QRAS_OBJLAST(gen, paintContext))
               < asSUCCESS)
        r.report("ret >= asSUCCESS", "src/events/cpaintevent", __LINE__);
    if (r.eventType<CGuiEvent, CUpdateEvent>("CUpdateEvent", "CGuiEvent", "src/events/cupdateevent")
        && native->RegisterObjectMethod("CUpdateEvent", "float elapsed() const", QRAS_METHOD(gen, CUpdateEvent, elapsed))
               < asSUCCESS)
        r.report("ret >= asSUCCESS", "src/events/cupdateevent", __LINE__);

    struct Pointer
    {
        const char* type;
        bool registered;
    };
    const Pointer mouseTypes[] = {
        {"CMouseEvent", r.eventType<CGuiEvent, CMouseEvent>("CMouseEvent", "CGuiEvent", "src/events/cmouseevent")},
        {"CMouseDragEvent",
         r.eventType<CMouseEvent, CMouseDragEvent>("CMouseDragEvent", "CMouseEvent", "src/events/cmouseevent")},
        {"CWheelEvent", r.eventType<CMouseEvent, CWheelEvent>("CWheelEvent", "CMouseEvent", "src/events/cmouseevent")},
    };
    for (const Pointer& type : mouseTypes)
        if (type.registered
            && native->RegisterObjectMethod(type.type, "CPoint pos() const", QRAS_OBJLAST(gen, mousePos)) < asSUCCESS)
            r.report("ret >= asSUCCESS", "src/events/cmouseevent", __LINE__);
    if (r.eventType<CGuiEvent, CTouchEvent>("CTouchEvent", "CGuiEvent", "src/events/ctouchevent")
        && native->RegisterObjectMethod("CTouchEvent", "CPoint pos() const", QRAS_OBJLAST(gen, touchPos)) < asSUCCESS)
        r.report("ret >= asSUCCESS", "src/events/ctouchevent", __LINE__);
}
