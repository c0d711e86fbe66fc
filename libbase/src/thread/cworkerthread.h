#pragma once
// CWorkerThreadPool: a fixed set of named worker threads that run jobs from one shared
// blocking queue; a job can ask whether its worker is being stopped.

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "thread/cconsumerblockingqueue.h"

class CWorkerThreadPool
{
public:
    using Job = std::function<void()>;
    using JobQueue = CConsumerBlockingQueue<Job>;

    class CWorkerThread
    {
    public:
        CWorkerThread(JobQueue& queue, const std::string& name);
        CWorkerThread(const CWorkerThread&) = delete;
        CWorkerThread& operator=(const CWorkerThread&) = delete;
        ~CWorkerThread();

        // Starts the thread unless it runs; a thread that already ended is joined first.
        void start();
        // Lets the current job finish, then ends the thread and waits for it.
        void stop();

        bool interrupt_point() const { return m_interrupt.load(); }
        std::thread::id tid() const { return m_tid.load(); }
        const std::string& name() const { return m_name; }
        bool isRunning() const { return m_running.load(); }

    private:
        void run();

        JobQueue& m_queue;
        std::thread m_thread;
        std::atomic<bool> m_running{false};
        std::atomic<bool> m_interrupt{false};
        std::string m_name;
        std::atomic<std::thread::id> m_tid{};
    };

    // Starts `count` workers named `name` + " worker thread #" + 1, 2, ... Throws
    // std::system_error when a thread cannot be created.
    CWorkerThreadPool(unsigned long count, const std::string& name);
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;
    // Stops every worker after its current job; jobs still queued are dropped.
    ~CWorkerThreadPool();

    void enqueue(const Job& job);

    // True when the worker that runs the calling job is being stopped.
    bool interrupt_point() const;

    // The worker whose thread has this id; for an unknown id, reports and answers an idle
    // worker that is never interrupted.
    const CWorkerThread& workerByTid(std::thread::id id) const;

private:
    JobQueue m_queue;
    std::deque<CWorkerThread> m_workers;
    std::string m_name;
    CWorkerThread m_idleWorker;
};
