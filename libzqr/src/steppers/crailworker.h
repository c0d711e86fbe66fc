#pragma once
// The worker of one rail: runs the rail's exchanges with its hardware in order, off the core
// tick, and ends safely even when the rail's last owner lets go on the worker itself.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CWorkerThreadPool;

class CRailWorker
{
public:
    explicit CRailWorker(const std::string& name);
    // Lets the running job finish and drops the queued ones. Called on the worker itself
    // (from the end of a job that held the rail's last reference), it leaves the join to a
    // thread of its own.
    ~CRailWorker();
    CRailWorker(const CRailWorker&) = delete;
    CRailWorker& operator=(const CRailWorker&) = delete;

    // Runs `job` after the jobs queued before it.
    void enqueue(std::function<void()> job);
    // Waits until the jobs queued so far have run, at most `timeoutMs`; false on time-out.
    bool flush(int timeoutMs);

private:
    std::atomic<std::thread::id> m_thread{};
    std::unique_ptr<CWorkerThreadPool> m_pool;
};
