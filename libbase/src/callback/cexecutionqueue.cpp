#include "callback/cexecutionqueue.h"

#include "core/ctickwake.h"
#include "core/tickpace.h"

#include <mutex>

void CExecutionQueue::invokeQueued(const std::function<void()>& f, unsigned int key)
{
    if (!f)
        throw std::bad_function_call();
    std::shared_ptr<CTickWake> host;
    Drainer drainer = Drainer::Nobody;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (key != 0) {
            for (const QueueEntry& entry : m_entries) {
                if (entry.key == key)
                    return;
            }
        }
        unsigned int id = ++m_lastId;
        if (id == 0)
            id = ++m_lastId;   // 0 means "nothing runs": skipped when the counter wraps
        m_entries.push_back(QueueEntry{f, key, id});
        drainer = m_drainer;
        if (drainer == Drainer::Host)
            host = m_drainingHost.lock();
    }
    // Drained on a beat now rather than on the next one of a slow clock; queued on the
    // draining tick's thread after this beat's drain, in another pass of the beat or at the
    // host's next full-pace beat (see core/tickpace.h).
    if (host) {
        coretickpace::hostCallQueued(host);
        return;
    }
    coretickpace::callQueued(m_drainedInBeat.load(std::memory_order_relaxed));
    // Not drained yet: whichever tick drains it is woken.
    if (drainer == Drainer::Nobody)
        coretickpace::wakeHosts();
}

void CExecutionQueue::processQueue()
{
    // Noted as the drain ends: what its calls queue meanwhile it runs itself.
    struct NoteDrain {
        std::atomic<uint64_t>& beat;
        ~NoteDrain() { beat.store(coretickpace::currentBeat(), std::memory_order_relaxed); }
    } noteDrain{m_drainedInBeat};
    std::unique_lock<CMutex> lock(m_mutex);
    m_drainingHost = coretickpace::currentHost();
    m_drainer = m_drainingHost.expired() ? Drainer::Core : Drainer::Host;
    while (!m_entries.empty()) {
        if (m_entries.front().id == m_runningId)
            return;   // another drain runs this entry; one drain at a time
        m_runningId = m_entries.front().id;
        const std::function<void()> call = m_entries.front().call;
        lock.unlock();

        // On every way out of the call, the entry goes and the running mark is cleared, so
        // a throwing call cannot stall later drains.
        struct Finish {
            CExecutionQueue* queue;
            std::unique_lock<CMutex>& lock;
            ~Finish()
            {
                if (!lock.owns_lock())
                    lock.lock();
                queue->m_runningId = 0;
                queue->m_entries.pop_front();
            }
        };
        {
            Finish finish{this, lock};
            call();
        }
    }
}

std::size_t CExecutionQueue::size() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_entries.size();
}
