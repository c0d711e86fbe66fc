#pragma once
// CExecutionQueue: deferred calls that any thread queues and the owner drains on its own
// update tick, in order. A queued emission reaches the subscribers that were connected when
// it was queued and are still alive when it runs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>

#include "callback/callback.h"
#include "thread/cmutex.h"

class CTickWake;

class CExecutionQueue
{
public:
    struct QueueEntry {
        std::function<void()> call;
        unsigned int key = 0;   // 0: no uniqueness key
        unsigned int id = 0;    // sequence number, never 0
    };

    CExecutionQueue() = default;
    CExecutionQueue(const CExecutionQueue&) = delete;
    CExecutionQueue& operator=(const CExecutionQueue&) = delete;

    // Queues a copy of f. A non-zero key that is already queued (the running entry
    // included) drops the request. An empty f throws std::bad_function_call here, so that
    // it can never stall a drain.
    void invokeQueued(const std::function<void()>& f, unsigned int key = 0);

    // Queues an emission of a copy of the signal, with copies of the arguments.
    template <class... SignalArgs, class... Args>
    void invokeQueued(CSignal<SignalArgs...>& signal, const Args&... args)
    {
        invokeQueued(makeEmission(signal, args...), 0);
    }

    template <class... SignalArgs, class... Args>
    void invokeQueuedUniquely(CSignal<SignalArgs...>& signal, unsigned int key, const Args&... args)
    {
        invokeQueued(makeEmission(signal, args...), key);
    }

    // Runs the queued calls on this thread, including those queued meanwhile. Returns at
    // once when another drain (nested, or on another thread) is running. An exception
    // from a call leaves this function after its entry was removed.
    void processQueue();

    // The number of entries waiting, the running one included.
    std::size_t size() const;

private:
    template <class... SignalArgs, class... Args>
    static std::function<void()> makeEmission(CSignal<SignalArgs...>& signal, const Args&... args)
    {
        static_assert(sizeof...(SignalArgs) == sizeof...(Args), "one argument per signal parameter");
        // The copy is taken under the signal's mutex and holds weak references only. The
        // arguments are stored as the signal's own value types, so nothing they point to
        // needs to outlive the queueing call.
        return [copy = CSignal<SignalArgs...>(signal),
                stored = std::tuple<std::decay_t<SignalArgs>...>(args...)]() {
            std::apply([&copy](const auto&... a) { copy.invoke(a...); }, stored);
        };
    }

    std::deque<QueueEntry> m_entries;
    std::atomic<unsigned int> m_lastId{0};
    // The core tick's beat in which the queue was last drained (0: outside one).
    std::atomic<uint64_t> m_drainedInBeat{0};
    // Who drains the queue, as its last drain began: nobody yet, the core's driver, or a
    // window host's tick (m_drainingHost, its wake).
    enum class Drainer { Nobody, Core, Host };
    Drainer m_drainer = Drainer::Nobody;
    std::weak_ptr<CTickWake> m_drainingHost;
    unsigned int m_runningId = 0;
    mutable CMutex m_mutex;
};
