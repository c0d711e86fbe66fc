#include "cebdata.h"

#include <mutex>

CEbData::CEbData() = default;
CEbData::~CEbData() = default;

void CEbData::setDeviceListInfo(const std::weak_ptr<CDeviceListInfo>& info)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_deviceListInfo = info;
}

int CEbData::numPhotos() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_numPhotos;
}

void CEbData::setNumPhotos(int count)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_numPhotos = count < 0 ? 0 : count;
}

void CEbData::setPlan(const std::vector<EVDATA>& plan)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_plan = plan;
}

CEbData::EVDATA CEbData::evByShot(int shot) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (shot < 0 || size_t(shot) >= m_plan.size()) {
        return EVDATA();
    }
    return m_plan[size_t(shot)];
}

void CEbData::setTvList(const std::vector<CAMPROP>& list)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_tv = list;
}

void CEbData::setIsoList(const std::vector<CAMPROP>& list)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_iso = list;
}

void CEbData::setApertureList(const std::vector<CAMPROP>& list)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_aperture = list;
}

int32_t CEbData::nativeIndex(const std::vector<CAMPROP>& list, int ord)
{
    if (ord < 0 || size_t(ord) >= list.size()) {
        return -1;
    }
    return list[size_t(ord)].nativeIndex;
}

int32_t CEbData::tvNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_tv, ord);
}

int32_t CEbData::isoNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_iso, ord);
}

int32_t CEbData::apertureNativeIndexByOrd(int ord)
{
    std::lock_guard<CMutex> guard(m_mutex);
    return nativeIndex(m_aperture, ord);
}

CStringList CEbData::bracketingInfoSimple() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    CStringList lines;
    for (const EVDATA& ev : m_plan) {
        lines.push_back(ev.name);
    }
    return lines;
}

void CEbData::updateProperties()
{
    std::lock_guard<CMutex> guard(m_mutex);
    ++m_propertyUpdates;
}

int CEbData::propertyUpdates() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_propertyUpdates;
}
