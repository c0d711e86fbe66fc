#include "cpb_modelabstract.h"

#include <algorithm>
#include <mutex>

CPB_ModelAbstract::CPB_ModelAbstract() = default;

CPB_ModelAbstract::~CPB_ModelAbstract() = default;

void CPB_ModelAbstract::init() {}

CString CPB_ModelAbstract::name() const { return CString(); }

bool CPB_ModelAbstract::canMoveUp() const { return false; }

std::shared_ptr<CPB_ModelAbstract> CPB_ModelAbstract::moveUp() { return nullptr; }

bool CPB_ModelAbstract::canImport(const std::shared_ptr<CPB_Clipboard>&) const { return false; }

bool CPB_ModelAbstract::canCreateAlbum() const { return false; }

void CPB_ModelAbstract::importData(const std::shared_ptr<CPB_Clipboard>&, const std::function<void(bool&)>&) {}

void CPB_ModelAbstract::importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>&, unsigned int,
                                            const std::function<void(bool&)>&)
{
}

bool CPB_ModelAbstract::createAlbum(const CString&) { return false; }

bool CPB_ModelAbstract::createAlbumIntoGroup(unsigned int, const CString&) { return false; }

uint64_t CPB_ModelAbstract::numItemsToImport(const std::shared_ptr<CPB_Clipboard>&) { return 0; }

bool CPB_ModelAbstract::addGroupOfItems(const CString& name, unsigned int groupId)
{
    if (groupById(groupId))
        return false;
    auto group = std::make_shared<CPBM_GroupOfItems>();
    group->setName(name);
    group->setGroupId(groupId);
    group->setModel(shared_from_this_nothrow());
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_groups.emplace(groupId, group).second)
        return false;
    m_groupOrder.push_back(groupId);
    m_signalGroupAdded.invoke(groupId);
    markChanged();
    return true;
}

std::shared_ptr<CPBM_GroupOfItems> CPB_ModelAbstract::groupById(unsigned int groupId) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_groups.find(groupId);
    return it == m_groups.end() ? nullptr : it->second;
}

void CPB_ModelAbstract::removeGroup(unsigned int groupId)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_groups.erase(groupId))
        return;
    // Each id is in the order once.
    const auto it = std::find(m_groupOrder.begin(), m_groupOrder.end(), groupId);
    if (it != m_groupOrder.end())
        m_groupOrder.erase(it);
    m_signalGroupRemoved.invoke(groupId);
    markChanged();
}

void CPB_ModelAbstract::clearGroups()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_groups.clear();
    m_groupOrder.clear();
    markChanged();
}

unsigned long CPB_ModelAbstract::numGroups() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return static_cast<unsigned long>(m_groupOrder.size());
}

unsigned int CPB_ModelAbstract::groupIdByOrd(unsigned long ord) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return ord < m_groupOrder.size() ? m_groupOrder[ord] : kNoId;
}

void CPB_ModelAbstract::onUpdate()
{
    // Cleared before the emission, so that a change made while the signal runs is
    // announced at the next tick.
    if (m_changed.exchange(false))
        m_signalChanged.invoke();
}

void CPB_ModelAbstract::emitChangedNow()
{
    m_changed.exchange(false);
    m_signalChanged.invoke();
}
