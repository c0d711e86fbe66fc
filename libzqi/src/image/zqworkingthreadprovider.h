#pragma once
// The process-wide pool of parked worker threads that parallel loops borrow. Workers are
// made on demand, parked between runs and stopped by DeleteAllThreads.

#include "zqmultithreading.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum JobStatus : int32_t {
    jsIdle = 0,     // parked in the pool
    jsReserved = 1, // taken by GetThreads
    jsPosted = 2,   // a job is waiting for the worker
    jsRunning = 3,
    jsDone = 4,
};

// A worker's current job and the status that the worker and its run hand to each other.
struct ThreadJob {
    // Written under `mutex`; read without it by the short spins that come before a wait.
    std::atomic<JobStatus> status{jsIdle};
    std::condition_variable condition;
    std::mutex mutex;
    double postedTime = 0.0;
    double runStartTime = 0.0;
    double runEndTime = 0.0;
    double collectedTime = 0.0;
    ZQThreadingContext context;
    ZQThreadingJob job;
    bool result = true;

    void SetStatus(JobStatus s);
    JobStatus Status();

    // Polls the status for a few tens of microseconds: true as soon as it is `wanted`.
    // A run's caller uses it for a worker whose share is about to end, instead of paying
    // a sleep and a wake-up.
    bool SpinForStatus(JobStatus wanted) const;
    // Takes back a posted job that the worker has not started: true when it was taken
    // back (the worker will not run it), false when the worker has it already.
    bool Withdraw();

    // True at once when the status is `wanted`, false at once for a duration below one
    // unit. Otherwise waits on the condition at most `duration` at a time: false when a
    // wait times out; with `once` true after the first notified wait, else true as soon
    // as the status is `wanted`.
    template <typename Rep, typename Period>
    bool WaitForStatus(JobStatus wanted, std::chrono::duration<Rep, Period> duration, bool once)
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (status == wanted)
            return true;
        if (duration.count() < 1)
            return false;
        for (;;) {
            if (condition.wait_for(hold, duration) == std::cv_status::timeout)
                return status == wanted;
            if (once || status == wanted)
                return true;
        }
    }
};

// A thread of the pool: RunThread is its body; it sets `finished` when that returns.
class ZQThread {
public:
    virtual ~ZQThread();
    virtual bool RunThread() = 0;
    virtual bool TerminateThread();

    // Starts the thread; false when the system refuses a new thread.
    bool Start();
    // Waits until the thread has ended; the caller must have asked it to end.
    void Join();
    bool IsFinished() const { return m_finished.load(); }

protected:
    ZQThread() = default;

    std::thread m_thread;
    std::atomic<bool> m_terminate{false};
    std::atomic<bool> m_finished{false};
};

class ZQMTWorkingThread : public ZQThread {
public:
    ZQMTWorkingThread() = default;
    ~ZQMTWorkingThread() override;
    bool RunThread() override;
    bool TerminateThread() override;
    bool IsTerminating() const { return m_terminate.load(); }

    ThreadJob m_job;

private:
    void RunJob();
};

class ZQWorkingThreadProvider {
public:
    using Worker = std::shared_ptr<ZQMTWorkingThread>;

    // The process-wide pool; made on first use and never destroyed, so a worker or an
    // image that outlives the program's other statics still finds it.
    static ZQWorkingThreadProvider& TheProvider();

    // Reserves n idle workers into `out`, making new ones when none is idle. False when the
    // system refused a thread; `out` then holds the workers that could be reserved.
    bool GetThreads(std::vector<Worker>& out, int n);
    // Parks the workers of a finished run again.
    bool ReleaseThreads(const std::vector<Worker>& workers);
    // Wakes every parked worker that has a job posted (or is asked to stop) with one
    // notification; the poster has already set the statuses.
    void WakeParked();
    // A worker's wait between runs: until `ready` holds, waking at least once a second.
    template <typename Ready>
    void Park(Ready ready)
    {
        std::unique_lock<std::mutex> hold(m_parkMutex);
        while (!ready())
            m_parked.wait_for(hold, std::chrono::seconds(1));
    }
    // True on a thread of the pool.
    bool IsAlreadyThreaded() const;
    size_t WorkerCount();

    // Takes every worker out of the pool, asks each to stop and joins it: an idle worker
    // stops at once, one still lent to a run stops once that run has released it. Later
    // runs make fresh workers. False, with nothing done, on a worker of the pool itself.
    static bool DeleteAllThreads();

private:
    ZQWorkingThreadProvider() = default;

    std::recursive_mutex m_mutex;
    std::vector<Worker> m_workers;
    // Every idle worker sleeps on this one condition, so a run wakes all its workers with
    // one call instead of one wake-up after another.
    std::mutex m_parkMutex;
    std::condition_variable m_parked;
};

// Stops and joins every worker of the pool (see ZQWorkingThreadProvider::DeleteAllThreads).
bool zq_DeleteAllThreads();
