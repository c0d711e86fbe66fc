#pragma once
// Script types of controllers and controller sets: the value type that holds a facade's
// shared pointer, with the implicit casts to and from its base type ("CController" or
// "CControllersBase"), and the methods registered on it.

#include "core/logger.h"
#include "script/cscriptbind.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace controllerscript {

struct Method
{
    const char* declaration;
    asSFuncPtr function;
    asDWORD convention;
};

// The casts: a value of another class gives an empty value.
template <class T, class Base>
std::shared_ptr<T> fromBase(const std::shared_ptr<Base>* self)
{
    return self ? std::dynamic_pointer_cast<T>(*self) : nullptr;
}

template <class T, class Base>
std::shared_ptr<Base> toBase(const std::shared_ptr<T>* self)
{
    return self ? std::shared_ptr<Base>(*self) : nullptr;
}

// Registers the casts between the script types `name` (holding std::shared_ptr<T>) and
// `baseName` (holding std::shared_ptr<Base>). Returns the first negative result, or 0.
template <class T, class Base>
int registerCasts(asIScriptEngine* native, bool gen, const char* name, const char* baseName)
{
    const std::string type(name);
    const std::string base(baseName);
    const int r = native->RegisterObjectMethod(baseName, ("const " + type + " opImplCast() const").c_str(),
                                               QRAS_OBJLAST(gen, (fromBase<T, Base>)));
    if (r < 0)
        return r;
    return native->RegisterObjectMethod(name, ("const " + base + " opImplCast() const").c_str(),
                                        QRAS_OBJLAST(gen, (toBase<T, Base>)));
}

// Registers `name` as the value type holding std::shared_ptr<T>, its casts with `baseName`
// (holding std::shared_ptr<Base>; none when null) and then `methods` in order. A failure is
// reported with the registering `function` and `source` and ends the registration; false
// then. Methods are usually bound with QRAS_SPCALL, which raises the null-pointer script
// exception for a call on an empty value.
template <class T, class Base>
bool registerType(const std::shared_ptr<CScriptEngine>& engine, const char* name, const char* baseName,
                  const char* function, const char* source, std::initializer_list<Method> methods = {})
{
    if (!(engine != nullptr)) {
        triggerAssertion("engine != nullptr", function, source, __LINE__);
        return false;
    }
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        triggerAssertion("native_engine != nullptr", function, source, __LINE__);
        return false;
    }
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<T>(native, gen, name) < asSUCCESS
        || (baseName && registerCasts<T, Base>(native, gen, name, baseName) < asSUCCESS)) {
        triggerAssertion("result >= asSUCCESS", function, source, __LINE__);
        return false;
    }
    for (const Method& method : methods) {
        if (native->RegisterObjectMethod(name, method.declaration, method.function, method.convention) < asSUCCESS) {
            triggerAssertion("ret >= asSUCCESS", function, source, __LINE__);
            return false;
        }
    }
    return true;
}

} // namespace controllerscript
