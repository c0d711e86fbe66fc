#include "core/ctickwake.h"

#include <utility>

CTickWake::CTickWake(std::function<void()> post) : m_post(std::move(post)) {}

void CTickWake::wake()
{
    {
        // Posted under the lock, so that release() cannot return while a post still uses
        // the driver.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
        if (!m_posted && m_post) {
            m_posted = true;
            m_posts.fetch_add(1, std::memory_order_relaxed);
            m_post();
        }
    }
    m_woken.notify_all();
}

void CTickWake::tickBegins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted = false;
    m_pending = false;
}

void CTickWake::release()
{
    setPost(nullptr);
}

void CTickWake::setPost(std::function<void()> post)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_post.swap(post);
        m_posted = false;
    }
    // Whatever the previous post held goes outside the lock.
}

bool CTickWake::waitForWake(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool woken = m_woken.wait_until(lock, until, [&] { return m_pending; });
    m_pending = false;
    return woken;
}
