#pragma once
// Signals, slots and callbacks: how the parts of the program notify each other.
//
// CSignal<Args...> is a multicast signal that holds its subscribers weakly: connect()
// returns the only strong reference to the connection, which a subscriber keeps in a CSlot
// or CSlotHolder member, so destroying the subscriber ends its subscriptions.
// CCallback<Args...> is a single-target completion that turns inert once the object it is
// bound to (a CCallableObject) is destroyed.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "thread/cmutex.h"

// The standard enable_shared_from_this, with a lookup that answers an empty pointer instead
// of throwing when the object is not (or no longer) owned by a shared pointer.
template <class T>
class enable_shared_from_this_nothrow : public std::enable_shared_from_this<T>
{
public:
    std::shared_ptr<T> shared_from_this_nothrow() const
    {
        return std::const_pointer_cast<T>(this->weak_from_this().lock());
    }
};

// The base of a CCallableObject that needs no other base.
class CDummy
{
};

// ---------------------------------------------------------------------------------------
// Signals

template <class... Args>
class CSignal
{
public:
    using Function = std::function<void(Args...)>;
    // The connection lock and the only strong reference to the connected function.
    using Connection = std::pair<std::shared_ptr<CMutex>, std::shared_ptr<Function>>;

    CSignal() = default;

    // A copy reaches the same live functions through its own copy of the (weak) list, and
    // has its own mutex. Deferred emission relies on this.
    CSignal(const CSignal& other) : m_connections(other.snapshotList()) {}

    CSignal& operator=(const CSignal& other)
    {
        if (this != &other) {
            auto list = other.snapshotList();
            std::lock_guard<CMutex> guard(m_mutex);
            m_connections.swap(list);
        }
        return *this;
    }

    Connection connect(const Function& f)
    {
        Connection handle(std::make_shared<CMutex>(), std::make_shared<Function>(f));
        std::lock_guard<CMutex> guard(m_mutex);
        m_connections.emplace_back(handle.first, std::weak_ptr<Function>(handle.second));
        return handle;
    }

    // The handle must not outlive `object`: keep it in a CSlot member of that object.
    template <class Target, class Base>
    Connection connect(Target* object, void (Base::*method)(Args...))
    {
        return connect(Function([object, method](Args... args) { (object->*method)(std::forward<Args>(args)...); }));
    }

    template <class Target, class Base>
    Connection connect(Target* object, void (Base::*method)(Args...) const)
    {
        return connect(Function([object, method](Args... args) { (object->*method)(std::forward<Args>(args)...); }));
    }

    // Forwards every emission to `other`; the handle must not outlive `other`.
    Connection connect(const CSignal& other)
    {
        const CSignal* target = &other;
        return connect(Function([target](Args... args) { target->invoke(std::forward<Args>(args)...); }));
    }

    // Calls the live connections in connection order, on this thread, with no lock held.
    template <class... CallArgs>
    void invoke(CallArgs&&... args) const
    {
        std::vector<std::shared_ptr<Function>> snapshot = takeSnapshot();
        if (snapshot.size() == 1) {
            callOne(*snapshot.front(), std::forward<CallArgs>(args)...);
            return;
        }
        // Several subscribers each get the caller's values, never a moved-from one.
        for (const std::shared_ptr<Function>& f : snapshot)
            callOne(*f, args...);
    }

    // True when no connection has been made or every one has been purged. Dead connections
    // count until the next emission purges them.
    bool isEmpty() const
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return m_connections.empty();
    }

private:
    using Entry = std::pair<std::shared_ptr<CMutex>, std::weak_ptr<Function>>;

    template <class... CallArgs>
    static void callOne(const Function& f, CallArgs&&... args)
    {
        f(std::forward<CallArgs>(args)...);   // an empty function throws std::bad_function_call
    }

    std::vector<Entry> snapshotList() const
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return m_connections;
    }

    std::vector<std::shared_ptr<Function>> takeSnapshot() const
    {
        std::vector<std::shared_ptr<Function>> snapshot;
        std::lock_guard<CMutex> guard(m_mutex);
        snapshot.reserve(m_connections.size());
        std::vector<Entry> live;
        live.reserve(m_connections.size());
        for (Entry& entry : m_connections) {
            std::shared_ptr<Function> strong;
            {
                std::lock_guard<CMutex> connectionGuard(*entry.first);
                strong = entry.second.lock();
            }
            if (strong) {
                snapshot.push_back(std::move(strong));
                live.push_back(std::move(entry));
            }
        }
        m_connections.swap(live);
        return snapshot;
    }

    mutable std::vector<Entry> m_connections;
    mutable CMutex m_mutex;
};

// Holds one connection; destroying or disconnecting the slot ends it.
class CSlot
{
public:
    using Handle = std::pair<std::shared_ptr<CMutex>, std::shared_ptr<void>>;

    CSlot();
    CSlot(const Handle& handle);
    template <class F>
    CSlot(const std::pair<std::shared_ptr<CMutex>, std::shared_ptr<F>>& handle) : CSlot(Handle(handle))
    {
    }
    // A slot is an owner: it can be moved (into a container), never shared by copying.
    CSlot(CSlot&& other) noexcept;
    CSlot& operator=(CSlot&& other) noexcept;
    CSlot(const CSlot&) = delete;
    CSlot& operator=(const CSlot&) = delete;
    ~CSlot();

    // Replaces the held connection; the old one ends unless held elsewhere.
    CSlot& operator=(const Handle& handle);
    template <class F>
    CSlot& operator=(const std::pair<std::shared_ptr<CMutex>, std::shared_ptr<F>>& handle)
    {
        return *this = Handle(handle);
    }

    void disconnect();
    bool isConnected() const;

private:
    Handle takeConnection();

    Handle m_connection;
    mutable CMutex m_mutex;
};

// A subscriber's set of connections; they all end when the holder is destroyed.
class CSlotHolder
{
public:
    // Drops the slots that are no longer connected, then keeps the new connection.
    CSlotHolder& operator+=(const CSlot::Handle& handle);
    template <class F>
    CSlotHolder& operator+=(const std::pair<std::shared_ptr<CMutex>, std::shared_ptr<F>>& handle)
    {
        return *this += CSlot::Handle(handle);
    }

    std::size_t size() const { return m_slots.size(); }

private:
    std::deque<CSlot> m_slots;
};

// ---------------------------------------------------------------------------------------
// Callbacks

namespace detail {

class CCallbackImplBase : public enable_shared_from_this_nothrow<CCallbackImplBase>
{
public:
    virtual ~CCallbackImplBase() = default;

    // Set once the bound object is destroyed. Read and written only under m_guard, which
    // an invoke holds for the whole call: releasing the object's callbacks therefore waits
    // for a call running on another thread, and a call that starts later sees the flag.
    bool m_objectGone = false;
    // Recursive, so that a call that destroys its own target on this thread goes on.
    CMutex m_guard;
    // When the object was owned by a shared pointer at binding time, each call holds it
    // alive for its duration; once the last owner has let go, no call starts. This closes
    // the window in which the object's own destructor runs before its CCallableObject base
    // can mark the callbacks gone.
    std::weak_ptr<const void> m_owner;
    bool m_hasOwner = false;
};

template <class... Args>
class CCallbackImplBaseWithArguments : public CCallbackImplBase
{
public:
    std::function<void(Args...)> m_function;
};

template <class... Args>
class CFunctionCallbackImpl : public CCallbackImplBaseWithArguments<Args...>
{
};

template <class Target, class... Args>
class CMethodCallbackImpl : public CCallbackImplBaseWithArguments<Args...>
{
public:
    Target* m_target = nullptr;
};

class CCallbackBase
{
public:
    virtual ~CCallbackBase() = default;

protected:
    std::shared_ptr<CCallbackImplBase> m_impl;
};

} // namespace detail

// An object that callbacks can be bound to: when it is destroyed, every callback bound to
// it turns inert. Base is CDummy, enable_shared_from_this_nothrow<T> or another class.
//
// Calls on other threads and destruction: a callback never starts once the object's
// destruction is under way, and a call in progress finishes before it goes on, when the
// object is owned by a shared pointer at the time the callback is made (the usual case), or
// when the derived class calls releaseCallbacks() first thing in its destructor. Otherwise
// the derived destructor runs before this base can stop the callbacks.
template <class Base = CDummy>
class CCallableObject : public Base
{
public:
    using Base::Base;
    CCallableObject() = default;
    // Callbacks belong to the object they were bound to, never to a copy of it.
    CCallableObject(const CCallableObject& other) : Base(other) {}
    CCallableObject& operator=(const CCallableObject& other)
    {
        Base::operator=(other);
        return *this;
    }

    virtual ~CCallableObject() { releaseCallbacks(); }

    void addCallback(const std::shared_ptr<detail::CCallbackImplBase>& impl)
    {
        std::lock_guard<CMutex> guard(m_callbacksMutex);
        m_callbacksForThisObject.insert(impl);
    }

    void removeCallback(const std::shared_ptr<detail::CCallbackImplBase>& impl)
    {
        std::lock_guard<CMutex> guard(m_callbacksMutex);
        auto it = m_callbacksForThisObject.find(impl);
        if (!(it != m_callbacksForThisObject.end())) {
            triggerAssertion("it != m_callbacksForThisObject.end()",
                             QR_ASSERT_FUNCTION,
                             "src/callback/callback.h", __LINE__);
            return;
        }
        m_callbacksForThisObject.erase(it);
    }

protected:
    // Turns every callback bound to this object inert, waiting for calls in progress on
    // other threads. The destructor does it; a derived class whose callbacks use members it
    // tears down calls it first thing in its own destructor. Calling it again is harmless.
    void releaseCallbacks()
    {
        std::multiset<std::shared_ptr<detail::CCallbackImplBase>> callbacks;
        {
            std::lock_guard<CMutex> guard(m_callbacksMutex);
            callbacks.swap(m_callbacksForThisObject);
        }
        // Registry lock released first: a call in progress may itself bind new callbacks.
        for (const auto& impl : callbacks) {
            std::lock_guard<CMutex> guard(impl->m_guard);
            impl->m_objectGone = true;
        }
    }

private:
    std::multiset<std::shared_ptr<detail::CCallbackImplBase>> m_callbacksForThisObject;
    CMutex m_callbacksMutex;
};

template <class... Args>
class CCallback : public detail::CCallbackBase
{
public:
    using Function = std::function<void(Args...)>;

    CCallback() = default;

    // Bound to no object: never turns inert.
    CCallback(Function f)
    {
        auto impl = std::make_shared<detail::CFunctionCallbackImpl<Args...>>();
        impl->m_function = std::move(f);
        m_impl = std::move(impl);
    }

    // Runs f until `object` is destroyed.
    template <class T>
    CCallback(T* object, Function f)
    {
        auto impl = std::make_shared<detail::CFunctionCallbackImpl<Args...>>();
        impl->m_function = std::move(f);
        bindTo(object, impl);
    }

    // Calls the method on `object` until the object is destroyed.
    template <class T, class B>
    CCallback(T* object, void (B::*method)(Args...))
    {
        auto impl = std::make_shared<detail::CMethodCallbackImpl<T, Args...>>();
        impl->m_target = object;
        impl->m_function = [object, method](Args... args) { (object->*method)(std::forward<Args>(args)...); };
        bindTo(object, impl);
    }

    void invoke(Args... args) const
    {
        const std::shared_ptr<detail::CCallbackImplBase> keep = m_impl;   // lives through the call
        if (!keep)
            return;
        auto* impl = static_cast<detail::CCallbackImplBaseWithArguments<Args...>*>(keep.get());
        std::shared_ptr<const void> owner;   // released after the guard: may destroy the object
        std::lock_guard<CMutex> guard(impl->m_guard);
        if (impl->m_objectGone)
            return;
        if (impl->m_hasOwner) {
            owner = impl->m_owner.lock();
            if (!owner)
                return;   // the object's destruction has begun
        }
        impl->m_function(std::forward<Args>(args)...);   // empty: std::bad_function_call
    }

    void clear() { m_impl.reset(); }
    bool isEmpty() const { return !m_impl; }

private:
    template <class T>
    void bindTo(T* object, const std::shared_ptr<detail::CCallbackImplBase>& impl)
    {
        m_impl = impl;
        if (!object) {
            triggerAssertion("m_target", QR_ASSERT_FUNCTION, "src/callback/callback.h", __LINE__);
            impl->m_objectGone = true;   // nothing to register with: stays inert
            return;
        }
        if constexpr (requires { object->weak_from_this(); }) {
            impl->m_owner = object->weak_from_this();
            impl->m_hasOwner = !impl->m_owner.expired();
        }
        object->addCallback(impl);
    }
};
