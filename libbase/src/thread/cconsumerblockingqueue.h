#pragma once
// CConsumerBlockingQueue: a first-in first-out queue that producers push into and consumer
// threads block on until an item arrives.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

template <class T>
class CConsumerBlockingQueue
{
public:
    explicit CConsumerBlockingQueue(std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max())
        : m_maxSize(maxSize)
    {
    }

    // Appends a copy and wakes one waiting consumer; waits while the queue is over its
    // maximum size.
    void push(const T& item)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_notFull.wait(lock, [this] { return m_items.size() <= m_maxSize; });
            m_items.push_back(item);
        }
        m_notEmpty.notify_one();
    }

    // Takes the first item into `out`, waiting once when the queue is empty. May return
    // with `out` untouched (woken with nothing to take).
    void pop(T& out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_items.empty())
            m_notEmpty.wait(lock);
        if (m_items.empty())
            return;
        takeFront(out);
    }

    // Takes the first item, waiting until there is one or `interrupt` is set; false when it
    // returns without an item. The flag is tested under the queue's mutex, so a wakeAll()
    // after setting it can never be missed.
    bool pop(T& out, const std::atomic<bool>& interrupt)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return !m_items.empty() || interrupt.load(); });
        if (m_items.empty())
            return false;
        takeFront(out);
        return true;
    }

    // Wakes every waiting consumer, e.g. after setting the interrupt flag it waits on.
    void wakeAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notEmpty.notify_all();
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    void takeFront(T& out)
    {
        out = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
    }

    const std::uint64_t m_maxSize;
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<T> m_items;
};
