#include "core/ctickwake.h"

#include <utility>

CTickWake::CTickWake(std::function<void()> post) : m_post(std::move(post)) {}

void CTickWake::wake()
{
    // Posted under the lock, so that release() cannot return while a post still uses the
    // driver.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_posted || !m_post)
        return;
    m_posted = true;
    m_posts.fetch_add(1, std::memory_order_relaxed);
    m_post();
}

void CTickWake::tickBegins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted = false;
}

void CTickWake::release()
{
    std::function<void()> post;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        post.swap(m_post);
    }
    // Whatever the post held goes outside the lock.
}
