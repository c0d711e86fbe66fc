#pragma once
// The worker thread a rail runs its exchanges with the controller on, so that the core tick
// never waits for the controller.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cfocusdevice.h"
#include "thread/cworkerthread.h"

class CRailWorker
{
public:
    explicit CRailWorker(const std::string& name);
    // Stops the worker after its current job. When the last owner of the rail let go inside
    // one of the jobs, this runs on the worker itself, at the very end of that job: the
    // worker is then joined from a thread of its own.
    ~CRailWorker();
    CRailWorker(const CRailWorker&) = delete;
    CRailWorker& operator=(const CRailWorker&) = delete;

    void enqueue(std::function<void()> job);

    // Runs `job` with the transport, while it still exists, and a key for the rail that does
    // not own it: a rail joins its worker before it goes away.
    template <class Transport>
    void enqueue(const std::weak_ptr<Transport>& transport, CFocusDevice* rail,
                 std::function<void(Transport&, const std::shared_ptr<CFocusDevice>&)> job)
    {
        const std::shared_ptr<CFocusDevice> key(std::shared_ptr<void>(), rail);
        enqueue([transport, key, job = std::move(job)] {
            if (std::shared_ptr<Transport> held = transport.lock()) {
                job(*held, key);
            }
        });
    }

    // Waits, at most `timeoutMs`, until the jobs queued so far have run; false when they
    // did not end in time.
    bool drain(int timeoutMs);

private:
    std::atomic<std::thread::id> m_threadId{};
    std::unique_ptr<CWorkerThreadPool> m_pool;
};
