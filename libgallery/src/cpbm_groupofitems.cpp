#include "cpbm_groupofitems.h"

#include "cpb_modelabstract.h"

#include <mutex>

CPBM_GroupOfItems::CPBM_GroupOfItems() = default;

CPBM_GroupOfItems::~CPBM_GroupOfItems() = default;

void CPBM_GroupOfItems::init() {}

void CPBM_GroupOfItems::addItem(unsigned int itemId, const std::shared_ptr<CPBM_GroupItem>& item)
{
    if (itemId == kNoId || !item)
        return;
    item->id = itemId;
    item->group = weak_from_this();
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_items.try_emplace(itemId, Entry{item, m_order.size()}).second)
        return;
    m_order.push_back(itemId);
    if (const std::shared_ptr<CPB_ModelAbstract> model = m_model.lock()) {
        model->markChanged();
        model->signal_itemAdded().invoke(groupId(), itemId);
    }
}

void CPBM_GroupOfItems::removeItem(unsigned int itemId)
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_items.find(itemId);
    if (it != m_items.end()) {
        m_order[it->second.ord] = kNoId;
        ++m_holes;
        m_items.erase(it);
        if (m_holes > 64 && m_holes * 2 > m_order.size())
            compactOrder();
    }
    if (const std::shared_ptr<CPB_ModelAbstract> model = m_model.lock()) {
        model->markChanged();
        model->signal_itemRemoved().invoke(groupId(), itemId);
    }
}

void CPBM_GroupOfItems::clear()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_items.clear();
    m_order.clear();
    m_holes = 0;
    if (const std::shared_ptr<CPB_ModelAbstract> model = m_model.lock())
        model->markChanged();
}

void CPBM_GroupOfItems::compactOrder() const
{
    if (m_holes == 0)
        return;
    std::size_t kept = 0;
    for (const unsigned int id : m_order) {
        if (id == kNoId)
            continue;
        const auto it = m_items.find(id);
        if (it == m_items.end())
            continue;
        it->second.ord = kept;
        m_order[kept++] = id;
    }
    m_order.resize(kept);
    m_holes = 0;
}

unsigned long CPBM_GroupOfItems::numItems() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return static_cast<unsigned long>(m_items.size());
}

unsigned int CPBM_GroupOfItems::itemIdByOrd(unsigned long ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    compactOrder();
    return ord < m_order.size() ? m_order[ord] : kNoId;
}

bool CPBM_GroupOfItems::itemExist(unsigned int itemId) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_items.count(itemId) != 0;
}

std::shared_ptr<CPBM_GroupItem> CPBM_GroupOfItems::itemById(unsigned int itemId) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_items.find(itemId);
    return it == m_items.end() ? nullptr : it->second.item;
}

std::vector<unsigned int> CPBM_GroupOfItems::itemIds() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    compactOrder();
    return m_order;
}
