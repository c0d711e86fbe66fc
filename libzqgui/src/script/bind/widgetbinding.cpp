// The script side of widgets: the value type "CWidget", the event-filter interface, the
// common widget methods, and the widget's script event filters.
#include "core/logger.h"
#include "core/assertfunction.h"
#include "script/cscriptbind.h"
#include "script/cscripteventfilter.h"
#include "script/cscriptobject.h"
#include "widgets/cimageview.h"
#include "widgets/cprogressbar.h"
#include "widgets/cscrollarea.h"
#include "widgets/cscrollbar.h"
#include "widgets/cslider.h"
#include "widgets/cwidget.h"

void CWidget::registerEventFilter(asIScriptObject* object)
{
    if (!object)
        return;
    auto scriptObject = std::make_shared<CScriptObject>();
    scriptObject->makeObjectFromNativePtr(object);
    scriptObject->setModule(scriptModule());
    m_scriptEventFilters.push_back(std::make_shared<CScriptEventFilter>(scriptObject, this));
}

void CWidget::drawFromScript(std::shared_ptr<CWidget>* self, CPaintEvent* event)
{
    if (!self || !*self) {
        scriptbind::setScriptException(scriptbind::kNullPointerCall);
        return;
    }
    (*self)->onDraw(event);
}

void CWidget::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!scriptbind::nativeEngineOf(engine))
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", QR_ASSERT_FUNCTION, "src/widgets/cwidget", __LINE__);
        return;
    }
    if (scriptbind::registerSharedPointerType<CWidget>(native, engine->isUseGeneric(), "CWidget") < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", QR_ASSERT_FUNCTION, "src/widgets/cwidget", __LINE__);
        return;
    }
    native->RegisterInterface("IWidgetEventFilter");
    registerFuncs(engine, "CWidget");
    // The concrete widget classes with script types of their own register after this.
    CImageView::registerInScriptEngine(engine);
    CProgressBar::registerInScriptEngine(engine);
    CSlider::registerInScriptEngine(engine);
    CScrollBar::registerInScriptEngine(engine);
    CScrollArea::registerInScriptEngine(engine);
}

void CWidget::registerFuncs(const std::shared_ptr<CScriptEngine>& engine, const char* typeName)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native || !typeName)
        return;
    const bool gen = engine->isUseGeneric();
    struct Row
    {
        const char* declaration;
        asSFuncPtr function;
        asDWORD convention;
    };
    const Row rows[] = {
        {"void registerEventFilter(IWidgetEventFilter &) const", QRAS_SPCALL(gen, &CWidget::registerEventFilter)},
        {"void needRedraw()", QRAS_SPCALL(gen, &CWidget::needRedraw)},
        {"CWidget widgetByName(CString) const", QRAS_SPCALL(gen, &CWidget::widgetByName)},
        {"int width() const", QRAS_SPCALL(gen, &CWidget::width)},
        {"int height() const", QRAS_SPCALL(gen, &CWidget::height)},
        {"void onDraw(CPaintEvent@)", QRAS_OBJFIRST(gen, CWidget::drawFromScript)},
    };
    for (const Row& row : rows) {
        if (native->RegisterObjectMethod(typeName, row.declaration, row.function, row.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS",
                             QR_ASSERT_FUNCTION,
                             "src/widgets/cwidget", __LINE__);
            return;
        }
    }
}
