#pragma once
// Helpers of the script types of widget classes: the value type of a widget class with its
// casts to and from "CWidget", the common widget methods and its own methods; and the script
// objects that a widget's listeners call.

#include "core/logger.h"
#include "script/cscriptbind.h"
#include "script/cscriptobject.h"
#include "widgets/cwidget.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace widgetscript {

struct Method
{
    const char* declaration;
    asSFuncPtr function;
    asDWORD convention;
};

// The casts: a widget of another class gives an empty value.
template <class T>
std::shared_ptr<T> fromWidget(const std::shared_ptr<CWidget>* self)
{
    return self ? std::dynamic_pointer_cast<T>(*self) : nullptr;
}

template <class T>
std::shared_ptr<CWidget> toWidget(const std::shared_ptr<T>* self)
{
    return self ? std::shared_ptr<CWidget>(*self) : nullptr;
}

// Registers `name` as the script value type holding a std::shared_ptr<T>, the casts, the
// common widget methods and then `methods` in order. Each failure is reported with the
// registering `function` and its `source` path, and ends the registration.
template <class T>
void registerType(const std::shared_ptr<CScriptEngine>& engine, const char* name, const char* function,
                  const char* source, std::initializer_list<Method> methods)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", function, source, __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    const std::string type(name);
    if (scriptbind::registerSharedPointerType<T>(native, gen, name) < asSUCCESS
        || native->RegisterObjectMethod("CWidget", ("const " + type + " opImplCast() const").c_str(),
                                        QRAS_OBJLAST(gen, fromWidget<T>))
               < asSUCCESS
        || native->RegisterObjectMethod(name, "const CWidget opImplCast() const", QRAS_OBJLAST(gen, toWidget<T>))
               < asSUCCESS) {
        triggerAssertion("result >= asSUCCESS", function, source, __LINE__);
        return;
    }
    CWidget::registerFuncs(engine, name);
    for (const Method& method : methods) {
        if (native->RegisterObjectMethod(name, method.declaration, method.function, method.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", function, source, __LINE__);
            return;
        }
    }
}

// The script object of a new listener of `widget`: it holds a reference of its own and
// runs in the widget's script module.
inline std::shared_ptr<CScriptObject> listenerObject(asIScriptObject* object, const CWidget& widget)
{
    auto scriptObject = std::make_shared<CScriptObject>();
    scriptObject->makeObjectFromNativePtr(object);
    scriptObject->setModule(widget.scriptModule());
    return scriptObject;
}

// Removes, keeping the order of the rest, every listener whose script object wraps `object`.
template <class Listener>
void removeListenersOf(std::vector<std::shared_ptr<Listener>>& listeners, asIScriptObject* object)
{
    std::erase_if(listeners, [object](const std::shared_ptr<Listener>& listener) {
        return listener->scriptObject() && listener->scriptObject()->nativeObject() == object;
    });
}

} // namespace widgetscript
