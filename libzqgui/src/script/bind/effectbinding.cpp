// The script types of the effects. Every effect script value holds a std::shared_ptr<CEffect>;
// the move and property-animation types hold only effects of their class (or nothing), which
// the downcasts check.
#include "core/logger.h"
#include "core/assertfunction.h"
#include "effects/ceffect.h"
#include "effects/ceffectmove.h"
#include "effects/ceffectpropertyanim.h"
#include "script/bind/scriptbindings.h"
#include "script/cscriptbind.h"

#include <string>

namespace {

using EffectPtr = std::shared_ptr<CEffect>;

template <class E>
EffectPtr downcast(const EffectPtr* self)
{
    return self && std::dynamic_pointer_cast<E>(*self) ? *self : EffectPtr();
}
EffectPtr upcast(const EffectPtr* self)
{
    return self ? *self : EffectPtr();
}

void report(const char* condition, const char* source, int line)
{
    triggerAssertion(condition, QR_ASSERT_FUNCTION,
                     source, line);
}

struct Method
{
    const char* declaration;
    asSFuncPtr function;
    asDWORD convention;
};

// Registers the rows in order; stops and reports at the first failure.
bool registerMethods(asIScriptEngine* engine, const char* type, const Method* rows, size_t count, const char* source)
{
    for (size_t i = 0; i < count; ++i) {
        if (engine->RegisterObjectMethod(type, rows[i].declaration, rows[i].function, rows[i].convention) < asSUCCESS) {
            report("ret >= asSUCCESS", source, __LINE__);
            return false;
        }
    }
    return true;
}

bool registerEnum(asIScriptEngine* engine, const char* name, std::initializer_list<const char*> values)
{
    if (engine->RegisterEnum(name) < asSUCCESS)
        return false;
    int value = 0;
    for (const char* text : values)
        if (engine->RegisterEnumValue(name, text, value++) < asSUCCESS)
            return false;
    return true;
}

// A subclass type: its behaviours, the casts both ways, the common methods, then `more`.
template <class E>
bool registerSubtype(const std::shared_ptr<CScriptEngine>& engine, const char* type, const char* source)
{
    asIScriptEngine* native = engine->nativeEngine();
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<CEffect>(native, gen, type) < asSUCCESS) {
        report("result >= asSUCCESS", source, __LINE__);
        return false;
    }
    const std::string t(type);
    if (native->RegisterObjectMethod("CEffect", ("const " + t + " opImplCast() const").c_str(),
                                     QRAS_OBJLAST(gen, downcast<E>))
            < asSUCCESS
        || native->RegisterObjectMethod(type, "const CEffect opImplCast() const", QRAS_OBJLAST(gen, upcast))
               < asSUCCESS) {
        report("ret >= asSUCCESS", source, __LINE__);
        return false;
    }
    registerEffectFunctions(engine, type);
    return true;
}

} // namespace

void registerEffectFunctions(const std::shared_ptr<CScriptEngine>& engine, const char* typeName)
{
    asIScriptEngine* native = scriptbind::nativeEngineOf(engine);
    if (!native || !typeName)
        return;
    const bool gen = engine->isUseGeneric();
    const Method rows[] = {
        {"void start()", QRAS_SPCALL(gen, &CEffect::start)},
        {gen ? "bool started() const" : "bool started()", QRAS_SPCALL(gen, &CEffect::started)},
        {"void finish()", QRAS_SPCALL(gen, &CEffect::finish)},
        {gen ? "bool finished() const" : "bool finished()", QRAS_SPCALL(gen, &CEffect::finished)},
    };
    registerMethods(native, typeName, rows, std::size(rows), "src/effects/ceffect");
}

void registerEffectsInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    if (!engine)
        return;
    asIScriptEngine* native = engine->nativeEngine();
    if (!(native != nullptr)) {
        report("native_engine != nullptr", "src/effects/ceffect", __LINE__);
        return;
    }
    const bool gen = engine->isUseGeneric();
    if (scriptbind::registerSharedPointerType<CEffect>(native, gen, "CEffect") < asSUCCESS
        || !registerEnum(native, "EffectType", {"Unknown", "Move", "PropertyAnim"})
        || native->RegisterGlobalFunction("CEffect CEffect_createEffect(EffectType)",
                                          QRAS_CDECL(gen, CEffect_createEffect))
               < asSUCCESS) {
        report("result >= asSUCCESS", "src/effects/ceffect", __LINE__);
        return;
    }
    registerEffectFunctions(engine, "CEffect");

    if (registerSubtype<CEffectMove>(engine, "CEffectMove", "src/effects/ceffectmove")) {
        if (!registerEnum(native, "MoveType", {"Left", "Right", "Down", "Up"})
            || !registerEnum(native, "ImageType", {"Old", "New"})) {
            report("ret >= asSUCCESS", "src/effects/ceffectmove", __LINE__);
        } else {
            const Method rows[] = {
                {"void setEffectType(MoveType)", QRAS_SPCALL(gen, &CEffectMove::setEffectType, CEffect)},
                {"MoveType effectType()", QRAS_SPCALL(gen, &CEffectMove::effectType, CEffect)},
                {"void setEffectTime(float)", QRAS_SPCALL(gen, &CEffectMove::setEffectTime, CEffect)},
                {"float effectTime()", QRAS_SPCALL(gen, &CEffectMove::effectTime, CEffect)},
            };
            registerMethods(native, "CEffectMove", rows, std::size(rows), "src/effects/ceffectmove");
        }
    }

    if (registerSubtype<CEffectPropertyAnim>(engine, "CEffectPropertyAnim", "src/effects/ceffectpropertyanim")) {
        if (!registerEnum(native, "Direction", {"Forward", "Back"})) {
            report("ret >= asSUCCESS", "src/effects/ceffectpropertyanim", __LINE__);
        } else {
            const Method rows[] = {
                {"void setEffectTime(float)", QRAS_SPCALL(gen, &CEffectPropertyAnim::setEffectTime, CEffect)},
                {"void setEffectDirection(Direction)",
                 QRAS_SPCALL(gen, &CEffectPropertyAnim::setEffectDirection, CEffect)},
                {"float stage() const", QRAS_SPCALL(gen, &CEffectPropertyAnim::stage, CEffect)},
            };
            registerMethods(native, "CEffectPropertyAnim", rows, std::size(rows), "src/effects/ceffectpropertyanim");
        }
    }
}
