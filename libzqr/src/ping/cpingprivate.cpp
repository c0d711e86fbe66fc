#include "ping/cpingprivate.h"

#include <algorithm>
#include <mutex>

CPingPrivate::~CPingPrivate()
{
    std::lock_guard lock(m_mutex);
    m_addresses.clear();
}

void CPingPrivate::addAddress(const CString& address, int periodMs)
{
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_addresses) {
        if (entry->m_address == address && entry->m_period != -1) {
            entry->m_period = std::min(entry->m_period, periodMs);
            ++entry->m_refCount;
            return;
        }
    }
    std::shared_ptr<CAddress> entry = createNewAddress();
    entry->m_address = address;
    entry->m_period = periodMs;
    fillAddress(entry);
    m_addresses.push_back(entry);
}

void CPingPrivate::clear()
{
    std::lock_guard lock(m_mutex);
    m_addresses.clear();
}

void CPingPrivate::removeAddressByAddress(const CString& address)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it) {
        if ((*it)->m_address != address)
            continue;
        if ((*it)->m_refCount <= 1)
            m_addresses.erase(it);
        else
            --(*it)->m_refCount;
        return;
    }
}

std::shared_ptr<CPingPrivate::CAddress> CPingPrivate::firstEntry(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_addresses)
        if (entry->m_address == address)
            return entry;
    return nullptr;
}

bool CPingPrivate::isAvailableAddress(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = firstEntry(address);
    return entry && entry->m_available;
}

bool CPingPrivate::isAddressAdded(const CString& address) const
{
    return firstEntry(address) != nullptr;
}

double CPingPrivate::pingTime(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = firstEntry(address);
    return entry ? entry->m_pingTime : 0.0;
}

std::shared_ptr<CPingPrivate::CAddress> CPingPrivate::createNewAddress() const
{
    return std::make_shared<CAddress>();
}

void CPingPrivate::fillAddress(std::shared_ptr<CAddress>&) const {}

size_t CPingPrivate::entryCount(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_addresses.begin(), m_addresses.end(),
                                             [&](const auto& e) { return e->m_address == address; }));
}

int CPingPrivate::period(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = firstEntry(address);
    return entry ? entry->m_period : 0;
}

uint32_t CPingPrivate::refCount(const CString& address) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = firstEntry(address);
    return entry ? entry->m_refCount : 0;
}
