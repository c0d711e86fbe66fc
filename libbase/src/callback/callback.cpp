#include "callback/callback.h"

#include <algorithm>

CSlot::CSlot() = default;

CSlot::CSlot(const Handle& handle) : m_connection(handle)
{
}

CSlot::CSlot(CSlot&& other) noexcept : m_connection(other.takeConnection())
{
}

CSlot& CSlot::operator=(CSlot&& other) noexcept
{
    if (this != &other)
        *this = other.takeConnection();
    return *this;
}

CSlot::~CSlot()
{
    disconnect();
}

CSlot::Handle CSlot::takeConnection()
{
    std::lock_guard<CMutex> guard(m_mutex);
    Handle taken;
    if (m_connection.first) {
        const std::shared_ptr<CMutex> lock = m_connection.first;
        std::lock_guard<CMutex> connectionGuard(*lock);
        taken = std::move(m_connection);
        m_connection = Handle();
    } else {
        taken = std::move(m_connection);
    }
    return taken;
}

CSlot& CSlot::operator=(const Handle& handle)
{
    std::shared_ptr<void> released;   // the old function ends here, after every lock is gone
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_connection.first) {
            const std::shared_ptr<CMutex> oldLock = m_connection.first;
            std::lock_guard<CMutex> connectionGuard(*oldLock);
            released = std::move(m_connection.second);
            m_connection = handle;
        } else {
            m_connection = handle;
        }
    }
    return *this;
}

void CSlot::disconnect()
{
    std::shared_ptr<void> released;   // destroyed outside the locks: it may run any destructor
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (m_connection.first) {
            std::lock_guard<CMutex> connectionGuard(*m_connection.first);
            released = std::move(m_connection.second);
            m_connection.second.reset();
        } else {
            m_connection.second.reset();
        }
    }
}

bool CSlot::isConnected() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_connection.first && m_connection.second;
}

CSlotHolder& CSlotHolder::operator+=(const CSlot::Handle& handle)
{
    std::erase_if(m_slots, [](const CSlot& slot) { return !slot.isConnected(); });
    m_slots.emplace_back(handle);
    return *this;
}
