#include "scheduler/casynctask.h"

#include <exception>
#include <future>

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {
const char* const kFile = "src/scheduler/casynctask.cpp";
}

CAsyncTask<void>::CAsyncTask(const CCallback<>& callback, unsigned long long delayMs, bool detach)
    : CCallback<>(callback), m_start(std::chrono::steady_clock::now()), m_delay(delayMs)
{
    // The thread starts its work only once the constructor has stored (or detached) it, so
    // a callback that deletes the task finds a complete object. After the go-ahead the
    // constructor touches only locals: the task may already be gone.
    std::promise<void> goAhead;
    std::thread thread([this, detach, started = goAhead.get_future()] {
        started.wait();
        if (run() && detach)
            delete this;
    });
    if (detach)
        thread.detach();
    else
        m_thread = std::move(thread);
    goAhead.set_value();
}

CAsyncTask<void>::~CAsyncTask()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Destroyed by its own callback: nothing left to wait for, and the running
            // thread must not touch the task again.
            m_thread.detach();
            if (m_destroyedWhileRunning)
                *m_destroyedWhileRunning = true;
        } else {
            m_thread.join();
        }
    } else if (m_destroyedWhileRunning) {
        // A detached task deleted by its own callback.
        *m_destroyedWhileRunning = true;
    }
}

void CAsyncTask<void>::exec()
{
    run();
}

bool CAsyncTask<void>::run()
{
    if (m_delay != 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - m_start)
                                 .count();
        const long long remaining = static_cast<long long>(m_delay) - elapsed;
        if (remaining >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
    }
    // The callback may delete the task; the destructor then sets this flag, which lives
    // on this thread's stack, and nothing of the task is touched afterwards.
    bool destroyed = false;
    m_destroyedWhileRunning = &destroyed;
    // An exception must not leave the task's thread: that would end the whole process.
    try {
        if (m_functor)
            callFunctor();
        else
            invoke();
    } catch (const std::exception& e) {
        triggerAssertion_u(CString("std::exception caught: ") + CString(e.what()), QR_ASSERT_FUNCTION,
                           kFile, __LINE__);
    } catch (...) {
        triggerAssertion_u("Unknown exception caught", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    if (destroyed)
        return false;
    m_destroyedWhileRunning = nullptr;
    m_finished = true;
    return true;
}

void CAsyncTask<void>::callFunctor()
{
    m_functor();
}

void CAsyncTaskScheduler::schedule(const CCallback<>& callback, unsigned int delayMs)
{
    new CAsyncTask<void>(callback, delayMs, true);
}
