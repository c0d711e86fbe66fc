#pragma once
// CAsyncTask runs a callback once, on a thread of its own, after a delay;
// CAsyncTaskScheduler starts such a task and forgets it.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "callback/callback.h"

template <class T>
class CAsyncTask;

template <>
class CAsyncTask<void> : public CCallback<>
{
public:
    // Starts the task's thread at once; it waits out `delayMs` from now, then invokes the
    // callback (nothing happens when the callback is empty or its object is gone). A
    // detached task must be made with new: it deletes itself after running, so the caller
    // must not touch it afterwards.
    CAsyncTask(const CCallback<>& callback, unsigned long long delayMs, bool detach);
    CAsyncTask(const CAsyncTask&) = delete;
    CAsyncTask& operator=(const CAsyncTask&) = delete;
    // Waits for the thread of a task that is not detached.
    ~CAsyncTask() override;

    void exec();
    // Calls the functor; an empty one throws std::bad_function_call.
    void callFunctor();

    bool isFinished() const { return m_finished.load(); }

private:
    // Waits out the delay and invokes the callback; false when the callback deleted the task.
    bool run();

    std::function<void()> m_functor;
    std::chrono::steady_clock::time_point m_start;
    unsigned long long m_delay;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
    // While the callback runs: a flag on the running thread that the destructor sets.
    bool* m_destroyedWhileRunning = nullptr;
};

class CAsyncTaskScheduler
{
public:
    // Invokes `callback` once, `delayMs` from now, on a thread of its own.
    static void schedule(const CCallback<>& callback, unsigned int delayMs);
};
