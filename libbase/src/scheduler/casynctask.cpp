#include "scheduler/casynctask.h"

#include <exception>

#include "core/logger.h"

namespace {
const char* const kFile = "src/scheduler/casynctask.cpp";
}

CAsyncTask<void>::CAsyncTask(const CCallback<>& callback, unsigned long long delayMs, bool detach)
    : CCallback<>(callback), m_start(std::chrono::steady_clock::now()), m_delay(delayMs), m_detached(detach)
{
    // Every member is set before the thread starts; after that the constructor touches only
    // the local thread object, since a detached task may already have deleted itself.
    std::thread thread([this] {
        const bool detached = m_detached;
        exec();
        if (detached)
            delete this;
    });
    if (detach)
        thread.detach();
    else
        m_thread = std::move(thread);
}

CAsyncTask<void>::~CAsyncTask()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();   // destroyed by its own callback: nothing left to wait for
        else
            m_thread.join();
    }
}

void CAsyncTask<void>::exec()
{
    if (m_delay != 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - m_start)
                                 .count();
        const long long remaining = static_cast<long long>(m_delay) - elapsed;
        if (remaining >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
    }
    // An exception must not leave the task's thread: that would end the whole process.
    try {
        if (m_functor)
            callFunctor();
        else
            invoke();
    } catch (const std::exception& e) {
        triggerAssertion_u(CString("std::exception caught: ") + CString(e.what()), "void CAsyncTask<void>::exec()",
                           kFile, __LINE__);
    } catch (...) {
        triggerAssertion_u("Unknown exception caught", "void CAsyncTask<void>::exec()", kFile, __LINE__);
    }
    m_finished = true;
}

void CAsyncTask<void>::callFunctor()
{
    m_functor();
}

void CAsyncTaskScheduler::schedule(const CCallback<>& callback, unsigned int delayMs)
{
    new CAsyncTask<void>(callback, delayMs, true);
}
