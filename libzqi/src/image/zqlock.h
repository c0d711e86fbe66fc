#pragma once
// A recursive mutex with a hold count, guarding an image's lock bookkeeping.

#include <atomic>
#include <mutex>

class ZQLock {
public:
    void Lock()
    {
        m_mutex.lock();
        ++m_count;
    }
    void Unlock()
    {
        --m_count;
        m_mutex.unlock();
    }
    int HoldCount() const { return m_count.load(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_count{0};
};

// Holds a ZQLock for the lifetime of a scope.
class ZQLockHolder {
public:
    explicit ZQLockHolder(ZQLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ZQLockHolder() { m_lock.Unlock(); }
    ZQLockHolder(const ZQLockHolder&) = delete;
    ZQLockHolder& operator=(const ZQLockHolder&) = delete;

private:
    ZQLock& m_lock;
};
