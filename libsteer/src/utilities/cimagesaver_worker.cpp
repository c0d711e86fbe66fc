#include "utilities/cimagesaver_p.h"

namespace imagesaver {

void SaveWorker::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SaveWorker::hand(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_handed;
        ++m_underway;
        // Started with the first save: a program that never saves has no idle thread.
        if (!m_thread.joinable())
            m_thread = std::thread(&SaveWorker::run, this);
    }
    m_wake.notify_one();
}

bool SaveWorker::waitForSaves(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t target = m_handed;
    return m_finished.wait_for(lock, bound, [&] { return m_done >= target; });
}

void SaveWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            // Asked to stop, the worker still finishes what it was handed: those are pictures.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        const std::function<void()> answer = job();
        // The save's own copy of the download goes before the save counts as finished: once
        // its answer has run, no copy of it is left on this thread.
        job = Job();
        m_answers.invokeQueued([this, answer] {
            --m_underway;
            if (answer)
                answer();
        });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done;
        }
        m_finished.notify_all();
    }
}

} // namespace imagesaver
