#include "thread/cworkerthread.h"

#include <exception>
#include <pthread.h>

#include "core/logger.h"
#include "core/assertfunction.h"

namespace {
const char* const kFile = "src/thread/cworkerthread.cpp";
}

CWorkerThreadPool::CWorkerThread::CWorkerThread(JobQueue& queue, const std::string& name)
    : m_queue(queue), m_name(name)
{
}

CWorkerThreadPool::CWorkerThread::~CWorkerThread()
{
    stop();
}

void CWorkerThreadPool::CWorkerThread::start()
{
    if (m_running.load())
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;   // set before the thread exists, so a second start cannot slip in
    m_thread = std::thread(&CWorkerThread::run, this);
    m_tid = m_thread.get_id();
}

void CWorkerThreadPool::CWorkerThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_interrupt = true;
    m_queue.wakeAll();
    if (m_thread.get_id() == std::this_thread::get_id())
        return;   // a job stopping its own worker: the loop ends after it, joined later
    m_thread.join();
    m_interrupt = false;
    m_running = false;
}

void CWorkerThreadPool::CWorkerThread::run()
{
    m_tid = std::this_thread::get_id();
    // The system keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    m_running = true;
    if (m_interrupt.load()) {
        m_running = false;
        return;
    }
    try {
        for (;;) {
            Job job;
            m_queue.pop(job, m_interrupt);
            if (job)
                job();
            if (m_interrupt.load())
                break;
        }
    } catch (const std::exception& e) {
        triggerAssertion_u(CString("std::exception caught: ") + CString(e.what()),
                           QR_ASSERT_FUNCTION, kFile, __LINE__);
    } catch (...) {
        triggerAssertion_u("Unknown exception caught", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
    }
    m_running = false;
}

CWorkerThreadPool::CWorkerThreadPool(unsigned long count, const std::string& name)
    : m_name(name), m_idleWorker(m_queue, std::string())
{
    // Every worker exists before any starts, so the list is never changed while a job
    // looks a worker up in it.
    for (unsigned long i = 1; i <= count; ++i)
        m_workers.emplace_back(m_queue, name + " worker thread #" + std::to_string(i));
    for (CWorkerThread& worker : m_workers)
        worker.start();
}

CWorkerThreadPool::~CWorkerThreadPool()
{
    for (CWorkerThread& worker : m_workers)
        worker.stop();
}

void CWorkerThreadPool::enqueue(const Job& job)
{
    m_queue.push(job);
}

bool CWorkerThreadPool::interrupt_point() const
{
    return workerByTid(std::this_thread::get_id()).interrupt_point();
}

const CWorkerThreadPool::CWorkerThread& CWorkerThreadPool::workerByTid(std::thread::id id) const
{
    for (const CWorkerThread& worker : m_workers) {
        if (worker.tid() == id)
            return worker;
    }
    triggerAssertion_u("Thread with the specified ID not found",
                       QR_ASSERT_FUNCTION,
                       kFile, __LINE__);
    return m_idleWorker;
}
