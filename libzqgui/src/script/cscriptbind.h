#pragma once
// Helpers that every script registration uses: one spelling for a native or a generic
// binding of the same function, the value-type behaviours of objects held by shared
// pointer, and the member calls through such a pointer (spw::Caller).

#include "script/cscriptengine.h"

#include <angelscript.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

class CAnimate;
class CFont;
class CString;

// AngelScript keeps script values on its own stack at 4-byte boundaries. Values whose C++
// type needs 8-byte alignment (listed by Relocatable) are therefore moved, bit for bit, into
// aligned storage around every native call and moved back after it: Aligned<f>::call has
// f's signature with those objects passed by address (void*), and is what gets registered.
namespace scriptbind {

template <class T>
struct Relocatable : std::false_type
{
};
template <class T>
struct Relocatable<std::shared_ptr<T>> : std::true_type
{
};
template <>
struct Relocatable<CString> : std::true_type
{
};
template <>
struct Relocatable<CFont> : std::true_type
{
};
template <>
struct Relocatable<CAnimate> : std::true_type
{
};

template <class T>
constexpr bool isRelocatable = Relocatable<std::remove_cv_t<T>>::value;

// A reference returned by a native call: the address of the referenced object.
struct ReturnedRef
{
    void* address;
};

// A relocatable value returned by value: its bytes, at any alignment.
template <size_t N>
struct ReturnedBytes
{
    ReturnedBytes() = default;
    ReturnedBytes(const ReturnedBytes& other) { std::memcpy(bytes, other.bytes, N); }
    ~ReturnedBytes() {}
    unsigned char bytes[N];
};

// A relocatable value passed by value: the callee gets the address of the caller's object.
template <size_t N>
struct PassedBytes
{
    PassedBytes(const PassedBytes& other) { std::memcpy(bytes, other.bytes, N); }
    ~PassedBytes() {}
    unsigned char bytes[N];
};

template <class T>
struct IsPassedBytes : std::false_type
{
};
template <size_t N>
struct IsPassedBytes<PassedBytes<N>> : std::true_type
{
};

// Ends the life of a relocatable object at an address of AngelScript's choosing: it is
// destroyed in an aligned copy of its bytes, and nothing is moved back (a destroyed object
// has no bytes worth keeping). The destroy behaviour of such a type takes this form, not
// that of an Aligned call, which moves the object back after the call.
template <class T>
void destroyRelocated(void* address)
{
    alignas(T) unsigned char storage[sizeof(T)];
    std::memcpy(storage, address, sizeof(T));
    reinterpret_cast<T*>(storage)->~T();
}

// The object at an address of AngelScript's choosing, seen in aligned storage for one call.
template <class T>
class Moved
{
public:
    explicit Moved(void* address) : m_address(address) { std::memcpy(m_storage, address, sizeof(T)); }
    ~Moved()
    {
        if constexpr (!std::is_const_v<T>)
            std::memcpy(m_address, m_storage, sizeof(T));
    }
    Moved(const Moved&) = delete;
    Moved& operator=(const Moved&) = delete;
    T* get() { return reinterpret_cast<T*>(m_storage); }
    void* address() const { return m_address; }

private:
    void* m_address;
    alignas(T) unsigned char m_storage[sizeof(T)];
};

template <class P>
struct Passed
{
    using type = P;
};
template <class T>
    requires isRelocatable<T>
struct Passed<T>
{
    using type = PassedBytes<sizeof(T)>;
};
template <class T>
    requires isRelocatable<T>
struct Passed<T&>
{
    using type = std::conditional_t<std::is_const_v<T>, const void*, void*>;
};
template <class T>
    requires isRelocatable<T>
struct Passed<T*>
{
    using type = std::conditional_t<std::is_const_v<T>, const void*, void*>;
};

template <class R>
struct Returned
{
    using type = R;
};
template <class T>
    requires isRelocatable<T>
struct Returned<T&>
{
    using type = ReturnedRef;
};
template <class T>
    requires isRelocatable<T>
struct Returned<T>
{
    using type = ReturnedBytes<sizeof(T)>;
};

// One parameter as the wrapped function takes it, from what the registered function got.
template <class P>
struct Unpacked
{
    explicit Unpacked(typename Passed<P>::type value) : m_value(value) {}
    P get() { return m_value; }
    P m_value;
};
template <class T>
    requires isRelocatable<T>
struct Unpacked<T>
{
    // A view of the caller's object; the caller destroys it, the callee gets its own copy.
    explicit Unpacked(const PassedBytes<sizeof(T)>& value) { std::memcpy(m_storage, value.bytes, sizeof(T)); }
    T& get() { return *reinterpret_cast<T*>(m_storage); }
    alignas(T) unsigned char m_storage[sizeof(T)];
};
template <class T>
    requires isRelocatable<T>
struct Unpacked<T&>
{
    explicit Unpacked(typename Passed<T&>::type value) : m_moved(const_cast<void*>(value)) {}
    T& get() { return *m_moved.get(); }
    Moved<T> m_moved;
};
template <class T>
    requires isRelocatable<T>
struct Unpacked<T*>
{
    explicit Unpacked(typename Passed<T*>::type value) : m_moved(const_cast<void*>(value)) {}
    T* get() { return m_moved.get(); }
    Moved<T> m_moved;
};

template <auto F>
struct Aligned;
template <class R, class... P, R (*F)(P...)>
struct Aligned<F>
{
    using Result = typename Returned<R>::type;

    static Result call(typename Passed<P>::type... values)
    {
        return run(std::index_sequence_for<P...>{}, values...);
    }

private:
    template <size_t... I>
    static Result run(std::index_sequence<I...>, typename Passed<P>::type... values)
    {
        std::tuple<Unpacked<P>...> unpacked{values...};
        if constexpr (std::is_void_v<R>) {
            F(std::get<I>(unpacked).get()...);
        } else if constexpr (std::is_same_v<Result, ReturnedRef>) {
            R result = F(std::get<I>(unpacked).get()...);
            // A reference to one of the moved objects names that object's own address.
            void* address = static_cast<void*>(const_cast<std::remove_cv_t<std::remove_reference_t<R>>*>(&result));
            ((address = addressOf(std::get<I>(unpacked), address)), ...);
            return ReturnedRef{address};
        } else if constexpr (std::is_same_v<Result, R>) {
            return F(std::get<I>(unpacked).get()...);
        } else {
            Result bytes;
            // The value is moved out bit for bit; the aligned original is not destroyed.
            alignas(R) unsigned char storage[sizeof(R)];
            new (storage) R(F(std::get<I>(unpacked).get()...));
            std::memcpy(bytes.bytes, storage, sizeof(R));
            return bytes;
        }
    }

    template <class U>
    static void* addressOf(U& unpacked, void* address)
    {
        if constexpr (requires { unpacked.m_moved; }) {
            if (static_cast<const void*>(unpacked.m_moved.get()) == address)
                return unpacked.m_moved.address();
        }
        return address;
    }
};

// A member function as a free function taking the object first.
template <auto M>
struct AsFree;
template <class C, class R, class... A, R (C::*M)(A...)>
struct AsFree<M>
{
    static R call(C* object, A... args) { return (object->*M)(args...); }
};
template <class C, class R, class... A, R (C::*M)(A...) const>
struct AsFree<M>
{
    static R call(const C* object, A... args) { return (object->*M)(args...); }
};

} // namespace scriptbind

// Generic-convention wrappers of native functions: each reads the arguments from the
// generic call in order, calls the function and stores its result as the call's return.
namespace scriptbind::generic {

template <class P>
P arg(asIScriptGeneric* g, asUINT index)
{
    if constexpr (IsPassedBytes<P>::value)
        return *static_cast<P*>(g->GetArgObject(index));
    if constexpr (std::is_pointer_v<P> || std::is_reference_v<P>) {
        // An object the script passes by value, taken by the function by reference.
        int typeId = 0;
        asDWORD flags = 0;
        g->GetFunction()->GetParam(index, &typeId, &flags);
        if ((typeId & asTYPEID_MASK_OBJECT) && !(typeId & asTYPEID_OBJHANDLE) && !(flags & asTM_INOUTREF)) {
            if constexpr (std::is_pointer_v<P>)
                return static_cast<P>(g->GetArgObject(index));
            else
                return *static_cast<std::remove_reference_t<P>*>(g->GetArgObject(index));
        }
    }
    // The argument slots lie at 4-byte boundaries: they are read bytewise. A reference
    // arrives as the object's address.
    const void* address = g->GetAddressOfArg(index);
    if constexpr (std::is_reference_v<P>) {
        std::remove_reference_t<P>* object = nullptr;
        std::memcpy(&object, address, sizeof(object));
        return *object;
    } else {
        P value;
        std::memcpy(static_cast<void*>(&value), address, sizeof(P));
        return value;
    }
}

template <class R, class Call>
void invoke(asIScriptGeneric* g, Call&& call)
{
    if constexpr (std::is_void_v<R>)
        call();
    else if constexpr (std::is_same_v<R, ReturnedRef>)
        g->SetReturnAddress(call().address);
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

} // namespace scriptbind::generic

// Each expands to the two arguments "function pointer, calling convention" of an AngelScript
// registration call; `gen` picks the generic wrapper of the same function. Both forms go
// through Aligned (see above).
#define QRAS_ALIGNED(f) scriptbind::Aligned<f>::call
#define QRAS_CDECL(gen, f)                                                                     \
    (gen) ? asFUNCTION((scriptbind::generic::Fn<QRAS_ALIGNED(f)>::call)) : asFUNCTION(QRAS_ALIGNED(f)), \
        (gen) ? asCALL_GENERIC : asCALL_CDECL
#define QRAS_OBJLAST(gen, f)                                                                   \
    (gen) ? asFUNCTION((scriptbind::generic::ObjLast<QRAS_ALIGNED(f)>::call)) : asFUNCTION(QRAS_ALIGNED(f)), \
        (gen) ? asCALL_GENERIC : asCALL_CDECL_OBJLAST
#define QRAS_OBJFIRST(gen, f)                                                                  \
    (gen) ? asFUNCTION((scriptbind::generic::ObjFirst<QRAS_ALIGNED(f)>::call)) : asFUNCTION(QRAS_ALIGNED(f)), \
        (gen) ? asCALL_GENERIC : asCALL_CDECL_OBJFIRST
// A member function, bound as a free function taking the object first.
#define QRAS_METHOD(gen, C, m) QRAS_OBJFIRST(gen, (scriptbind::AsFree<&C::m>::call))
#define QRAS_METHODPR(gen, C, m, p, r) QRAS_OBJFIRST(gen, (scriptbind::AsFree<static_cast<r(C::*) p>(&C::m)>::call))
// The generic form alone, for rows that exist only on the generic path.
#define QRAS_GENERIC_CDECL(f) asFUNCTION((scriptbind::generic::Fn<QRAS_ALIGNED(f)>::call)), asCALL_GENERIC
#define QRAS_GENERIC_OBJLAST(f) asFUNCTION((scriptbind::generic::ObjLast<QRAS_ALIGNED(f)>::call)), asCALL_GENERIC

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

// Value-type flags that match how the C++ compiler really passes and places T: the
// constructor, destructor, assignment and copy bits from the type's traits, the register
// class of small trivially copyable types (native calls returning T by value rely on it),
// and 8-byte alignment where T needs it.
template <class T, asDWORD registerClass = 0>
constexpr asDWORD valueTypeFlags()
{
    // Values the script keeps on its own stack are placed at 8-byte boundaries only when asked.
    constexpr asDWORD align = alignof(T) >= 8 ? asDWORD(asOBJ_APP_CLASS_ALIGN8) : 0;
    return asOBJ_VALUE | asGetTypeTraits<T>() | registerClass | align;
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
void spDestroy(void* self)
{
    destroyRelocated<std::shared_ptr<T>>(self);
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
