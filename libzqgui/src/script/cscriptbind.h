#pragma once
// Helpers that every script registration uses: one spelling for a native or a generic
// binding of the same function, the value-type behaviours of objects held by shared
// pointer, and the member calls through such a pointer (spw::Caller).

#include "script/cscriptengine.h"

#include <angelscript.h>

#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// Generic-convention wrappers of native functions: each reads the arguments from the
// generic call in order, calls the function and stores its result as the call's return.
namespace scriptbind::generic {

template <class P>
P arg(asIScriptGeneric* g, asUINT index)
{
    void* address = g->GetAddressOfArg(index);
    // A reference (or an object passed by value) arrives as the object's address.
    if constexpr (std::is_reference_v<P>)
        return **static_cast<std::remove_reference_t<P>**>(address);
    else
        return *static_cast<P*>(address);
}

template <class R, class Call>
void invoke(asIScriptGeneric* g, Call&& call)
{
    if constexpr (std::is_void_v<R>)
        call();
    else if constexpr (std::is_reference_v<R>)
        g->SetReturnAddress(const_cast<void*>(static_cast<const void*>(&call())));
    else if constexpr (std::is_pointer_v<R>)
        g->SetReturnObject(const_cast<void*>(static_cast<const void*>(call())));
    else
        new (g->GetAddressOfReturnLocation()) R(call());
}

template <auto F>
struct Fn;
template <class R, class... A, R (*F)(A...)>
struct Fn<F>
{
    static void call(asIScriptGeneric* g) { run(g, std::index_sequence_for<A...>{}); }
    template <size_t... I>
    static void run(asIScriptGeneric* g, std::index_sequence<I...>)
    {
        invoke<R>(g, [&]() -> R { return F(arg<A>(g, asUINT(I))...); });
    }
};

// The object is the function's first parameter.
template <auto F>
struct ObjFirst;
template <class R, class O, class... A, R (*F)(O, A...)>
struct ObjFirst<F>
{
    static void call(asIScriptGeneric* g) { run(g, std::index_sequence_for<A...>{}); }
    template <size_t... I>
    static void run(asIScriptGeneric* g, std::index_sequence<I...>)
    {
        O object = static_cast<O>(g->GetObject());
        invoke<R>(g, [&]() -> R { return F(object, arg<A>(g, asUINT(I))...); });
    }
};

// The object is the function's last parameter.
template <auto F>
struct ObjLast;
template <class R, class... P, R (*F)(P...)>
struct ObjLast<F>
{
    using Params = std::tuple<P...>;
    using O = std::tuple_element_t<sizeof...(P) - 1, Params>;
    static void call(asIScriptGeneric* g) { run(g, std::make_index_sequence<sizeof...(P) - 1>{}); }
    template <size_t... I>
    static void run(asIScriptGeneric* g, std::index_sequence<I...>)
    {
        O object = static_cast<O>(g->GetObject());
        invoke<R>(g, [&]() -> R { return F(arg<std::tuple_element_t<I, Params>>(g, asUINT(I))..., object); });
    }
};

template <auto M>
struct Method;
template <class C, class R, class... A, R (C::*M)(A...)>
struct Method<M>
{
    static void call(asIScriptGeneric* g) { run(g, std::index_sequence_for<A...>{}); }
    template <size_t... I>
    static void run(asIScriptGeneric* g, std::index_sequence<I...>)
    {
        C* object = static_cast<C*>(g->GetObject());
        invoke<R>(g, [&]() -> R { return (object->*M)(arg<A>(g, asUINT(I))...); });
    }
};
template <class C, class R, class... A, R (C::*M)(A...) const>
struct Method<M>
{
    static void call(asIScriptGeneric* g) { run(g, std::index_sequence_for<A...>{}); }
    template <size_t... I>
    static void run(asIScriptGeneric* g, std::index_sequence<I...>)
    {
        const C* object = static_cast<const C*>(g->GetObject());
        invoke<R>(g, [&]() -> R { return (object->*M)(arg<A>(g, asUINT(I))...); });
    }
};

} // namespace scriptbind::generic

// Each expands to the two arguments "function pointer, calling convention" of an AngelScript
// registration call; `gen` picks the generic wrapper of the same function.
#define QRAS_CDECL(gen, f)                                                                     \
    (gen) ? asFUNCTION((scriptbind::generic::Fn<f>::call)) : asFUNCTION(f),                    \
        (gen) ? asCALL_GENERIC : asCALL_CDECL
#define QRAS_OBJLAST(gen, f)                                                                   \
    (gen) ? asFUNCTION((scriptbind::generic::ObjLast<f>::call)) : asFUNCTION(f),               \
        (gen) ? asCALL_GENERIC : asCALL_CDECL_OBJLAST
#define QRAS_OBJFIRST(gen, f)                                                                  \
    (gen) ? asFUNCTION((scriptbind::generic::ObjFirst<f>::call)) : asFUNCTION(f),              \
        (gen) ? asCALL_GENERIC : asCALL_CDECL_OBJFIRST
#define QRAS_METHOD(gen, C, m)                                                                 \
    (gen) ? asFUNCTION((scriptbind::generic::Method<&C::m>::call)) : asMETHOD(C, m),           \
        (gen) ? asCALL_GENERIC : asCALL_THISCALL
#define QRAS_METHODPR(gen, C, m, p, r)                                                         \
    (gen) ? asFUNCTION((scriptbind::generic::Method<static_cast<r(C::*) p>(&C::m)>::call))     \
          : asMETHODPR(C, m, p, r),                                                            \
        (gen) ? asCALL_GENERIC : asCALL_THISCALL
// The generic form alone, for rows that exist only on the generic path.
#define QRAS_GENERIC_CDECL(f) asFUNCTION((scriptbind::generic::Fn<f>::call)), asCALL_GENERIC
#define QRAS_GENERIC_OBJLAST(f) asFUNCTION((scriptbind::generic::ObjLast<f>::call)), asCALL_GENERIC

namespace scriptbind {

// The AngelScript engine of a host, null when there is no host or it has no engine.
inline asIScriptEngine* nativeEngineOf(const std::shared_ptr<CScriptEngine>& engine)
{
    return engine ? engine->nativeEngine() : nullptr;
}

// Sets the script exception on the running script, if any.
void setScriptException(const char* text);
// The text every member call on an empty shared-pointer value raises.
inline constexpr const char* kNullPointerCall = "Attempting to call member function of a null pointer";

// Value-type flags that match how the C++ compiler really passes T: the constructor,
// destructor, assignment and copy bits from the type's traits, plus the register class of
// small trivially copyable types, which native calls returning T by value rely on.
template <class T, asDWORD registerClass = 0>
constexpr asDWORD valueTypeFlags()
{
    return asOBJ_VALUE | asGetTypeTraits<T>() | registerClass;
}

// Behaviours of a script value whose value is a std::shared_ptr<T>.
template <class T>
void spConstruct(std::shared_ptr<T>* self)
{
    new (self) std::shared_ptr<T>();
}
template <class T>
void spCopyConstruct(std::shared_ptr<T>* self, const std::shared_ptr<T>& other)
{
    new (self) std::shared_ptr<T>(other);
}
template <class T>
void spDestroy(std::shared_ptr<T>* self)
{
    self->~shared_ptr<T>();
}
template <class T>
std::shared_ptr<T>& spAssign(std::shared_ptr<T>* self, const std::shared_ptr<T>& other)
{
    *self = other;
    return *self;
}

// Registers `name` as a value type holding a std::shared_ptr<T> with its four behaviours
// ("void f()", "void f(const <name>& in)", the destructor, "<name> &opAssign(const <name> &in)").
// Returns the first negative AngelScript result, or 0.
template <class T>
int registerSharedPointerType(asIScriptEngine* engine, bool gen, const char* name)
{
    const std::string type(name);
    int r = engine->RegisterObjectType(name, sizeof(std::shared_ptr<T>), valueTypeFlags<std::shared_ptr<T>>());
    if (r < 0)
        return r;
    r = engine->RegisterObjectBehaviour(name, asBEHAVE_CONSTRUCT, "void f()", QRAS_OBJFIRST(gen, spConstruct<T>));
    if (r < 0)
        return r;
    r = engine->RegisterObjectBehaviour(name, asBEHAVE_CONSTRUCT, ("void f(const " + type + "& in)").c_str(),
                                        QRAS_OBJFIRST(gen, spCopyConstruct<T>));
    if (r < 0)
        return r;
    r = engine->RegisterObjectBehaviour(name, asBEHAVE_DESTRUCT, "void f()", QRAS_OBJFIRST(gen, spDestroy<T>));
    if (r < 0)
        return r;
    return engine->RegisterObjectMethod(name, (type + " &opAssign(const " + type + " &in)").c_str(),
                                        QRAS_OBJFIRST(gen, spAssign<T>));
}

} // namespace scriptbind

// Member calls through a script value that holds a std::shared_ptr<Holder>: Caller<M>::f
// takes the pointer first (registered object-first), raises the null-pointer exception on
// an empty value and returns a default result, and otherwise calls M on the object. The
// holder may be a base of M's class; the value is then checked to be of that class.
namespace spw {

template <class C, class Holder>
C* target(std::shared_ptr<Holder>* self)
{
    if (!self || !*self)
        return nullptr;
    if constexpr (std::is_same_v<C, Holder> || std::is_base_of_v<C, Holder>)
        return self->get();
    else
        return dynamic_cast<C*>(self->get());
}

template <class R>
R nullResult()
{
    scriptbind::setScriptException(scriptbind::kNullPointerCall);
    if constexpr (!std::is_void_v<R>)
        return R();
}

template <auto M, class Holder = void>
struct Caller;

template <class C, class R, class... A, R (C::*M)(A...), class Holder>
struct Caller<M, Holder>
{
    using H = std::conditional_t<std::is_void_v<Holder>, C, Holder>;
    static R f(std::shared_ptr<H>* self, A... args)
    {
        C* object = target<C>(self);
        if (!object)
            return nullResult<R>();
        return (object->*M)(args...);
    }
};

template <class C, class R, class... A, R (C::*M)(A...) const, class Holder>
struct Caller<M, Holder>
{
    using H = std::conditional_t<std::is_void_v<Holder>, C, Holder>;
    static R f(std::shared_ptr<H>* self, A... args)
    {
        const C* object = target<C>(self);
        if (!object)
            return nullResult<R>();
        return (object->*M)(args...);
    }
};

} // namespace spw

// The member call M through a shared-pointer value, natively or through the generic wrapper
// of the same function (the generic form is what the generic path registers).
#define QRAS_SPCALL(gen, ...) QRAS_OBJFIRST(gen, (spw::Caller<__VA_ARGS__>::f))
