// The exposure-bracketing data following its camera: the session's start and stop, the
// exposure mode and the shutter-speed, ISO and aperture lists.
#include "cebdata.h"

#include "ccamera.h"
#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "ptp/cptppropgeneric.h"

#include <cmath>
#include <mutex>
#include <string>

namespace {
const char* const kEbFile = "src/cebdata";
} // namespace

void CEbData::setDeviceListInfo(const std::weak_ptr<CDeviceListInfo>& info)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_deviceListInfo = info;
    std::shared_ptr<CDeviceListInfo> node = info.lock();
    std::shared_ptr<CSession> session = node ? node->session() : nullptr;
    if (session) {
        m_slotSessionStarted = session->signalSessionStarted().connect(this, &CEbData::sessionStarted);
        m_slotStopSessionStarted = session->signalStopSessionStarted().connect(this, &CEbData::stopSessionStarted);
    }
}

std::shared_ptr<CCameraPropBase> CEbData::cameraProperty(enPropType kind) const
{
    std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo.lock();
    std::shared_ptr<CCamera> cam = node ? node->camera() : nullptr;
    std::shared_ptr<CCameraProperties> props = cam ? cam->properties() : nullptr;
    return props ? props->propertyByType(kind) : nullptr;
}

void CEbData::sessionStarted()
{
    std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo.lock();
    if (!node) {
        return;
    }
    std::shared_ptr<CCamera> cam = node->camera();
    if (std::shared_ptr<CCameraProperties> props = cam ? cam->properties() : nullptr) {
        m_slotPropertyChanged = props->signalPropertyChanged().connect(this, &CEbData::propertyChanged);
    }
    for (enPropType kind : {ptExposureMode, ptAperture, ptShutterSpeed, ptIso}) {
        propertyChanged(kind);
    }
}

void CEbData::stopSessionStarted()
{
    m_slotPropertyChanged.disconnect();
    bracketingClear();
    m_signalNumPhotosChanged.invoke(m_numPhotos);
}

void CEbData::updateProperties()
{
    std::lock_guard<CMutex> guard(m_mutex);
    ++m_propertyUpdates;
    for (enPropType kind : {ptExposureMode, ptAperture, ptShutterSpeed, ptIso}) {
        propertyChanged(kind);
    }
}

int CEbData::propertyUpdates() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_propertyUpdates;
}

void CEbData::propertyChanged(enPropType kind)
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo.lock();
    std::shared_ptr<CSession> session = node ? node->session() : nullptr;
    if (session && session->state(CSession::stShooting)) {
        // The bracket itself changes these settings; they are read again when it is over.
        return;
    }
    switch (kind) {
    case ptExposureMode:
        onAeModeChanged();
        break;
    case ptIso:
        onIsoChanged();
        break;
    case ptShutterSpeed:
        onShSpeedChanged();
        break;
    case ptAperture:
        onApertureChanged();
        break;
    default:
        break;
    }
}

void CEbData::onAeModeChanged()
{
    std::lock_guard<CMutex> guard(m_mutex);
    std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo.lock();
    std::shared_ptr<CCamera> cam = node ? node->camera() : nullptr;
    if (!cam) {
        return;
    }
    const bool manual = cam->isManualMode();
    if (manual != m_manualExposureMode) {
        m_manualExposureMode = manual;
        updateBracketingData();
        m_signalCameraModeChanged.invoke();
    }
}

void CEbData::applyReplanRule(const std::vector<CAMPROP>& oldList, int32_t EVDATA::*field)
{
    bool changed = false;
    for (const EVDATA& e : m_actualEv) {
        const int32_t ord = e.*field;
        if (ord == -1) {
            continue;
        }
        bool found = false;
        if (ord >= 0 && size_t(ord) < oldList.size()) {
            const CAMPROP& old = oldList[size_t(ord)];
            const std::vector<CAMPROP>& newList =
                field == &EVDATA::tv ? m_tv : (field == &EVDATA::iso ? m_iso : m_aperture);
            for (const CAMPROP& p : newList) {
                found = found || (p.name == old.name && p.nativeIndex == old.nativeIndex);
            }
        }
        if (!found) {
            changed = true;
            break;
        }
    }
    if (manualStep() && !m_actualEv.empty() && !changed) {
        return;
    }
    updateBracketingData();
}

void CEbData::onShSpeedChanged()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const std::vector<CAMPROP> old = m_tv;
    m_tv.clear();
    m_curTv = -1;
    std::shared_ptr<CCameraPropBase> prop = cameraProperty(ptShutterSpeed);
    if (!prop) {
        return;
    }
    std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo.lock();
    std::shared_ptr<CCamera> cam = node ? node->camera() : nullptr;
    std::shared_ptr<CPtpPropExpTime> nikonProp;
    if (cam && cam->isNikon()) {
        nikonProp = std::dynamic_pointer_cast<CPtpPropExpTime>(prop);
        if (!nikonProp) {
            triggerAssertion("nikonProp.get()", QR_ASSERT_FUNCTION, kEbFile, __LINE__);
        }
    }
    m_manualShutterSpeed = false;
    const int32_t currentId = int32_t(prop->currentItemId());
    for (int32_t k = prop->numItems() - 1; k >= 0; --k) {
        const CString name = prop->itemName(k);
        // Canon shutter-speed texts (1/125, 0"5, 30") read as seconds directly; a Nikon
        // property knows each item's time.
        const double t = nikonProp ? double(nikonProp->duration(k)) : tvStringToDouble(name);
        const bool current = currentId == int32_t(prop->itemId(k));
        if (t == 0.0 || t == -1.0 || name.isEmpty()) {
            if (current) {
                m_tv.clear();
                m_curTv = -1;
                m_manualShutterSpeed = false;
                break;
            }
            continue;
        }
        if (current) {
            m_manualShutterSpeed = true;
        }
        m_tv.push_back({name, t, int32_t(prop->itemId(k))});
        if (prop->currentItem() == k) {
            m_curTv = int32_t(m_tv.size()) - 1;
        }
    }
    m_signalTvChanged.invoke();
    applyReplanRule(old, &EVDATA::tv);
}

void CEbData::onIsoChanged()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const std::vector<CAMPROP> old = m_iso;
    m_iso.clear();
    m_curIso = -1;
    std::shared_ptr<CCameraPropBase> prop = cameraProperty(ptIso);
    if (!prop) {
        return;
    }
    m_manualIso = prop->currentItemName().toInt() > 0;
    for (int32_t k = 0; k < prop->numItems(); ++k) {
        const CString name = prop->itemName(k);
        const double v = name.toDouble();
        if (v == 0.0 || name.isEmpty()) {
            continue;
        }
        m_iso.push_back({name, v, int32_t(prop->itemId(k))});
        if (prop->currentItem() == k) {
            m_curIso = int32_t(m_iso.size()) - 1;
        }
    }
    m_signalIsoChanged.invoke();
    applyReplanRule(old, &EVDATA::iso);
}

void CEbData::onApertureChanged()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const std::vector<CAMPROP> old = m_aperture;
    m_aperture.clear();
    m_curAperture = -1;
    std::shared_ptr<CCameraPropBase> prop = cameraProperty(ptAperture);
    if (!prop) {
        return;
    }
    for (int32_t k = 0; k < prop->numItems(); ++k) {
        const CString name = prop->itemName(k);
        const double v = name.toDouble();
        if (v == 0.0 || name.isEmpty()) {
            continue;
        }
        m_aperture.push_back({name, v, int32_t(prop->itemId(k))});
        if (prop->currentItem() == k) {
            m_curAperture = int32_t(m_aperture.size()) - 1;
        }
    }
    applyReplanRule(old, &EVDATA::aperture);
    m_signalApertureChanged.invoke();
}

double CEbData::tvStringToDouble(const CString& text) const
{
    if (text.isEmpty() || text.toLower() == CString("bulb")) {
        return 0.0;
    }
    const std::string s = text.toStdString();
    std::string number;
    double numerator = 0.0;
    bool haveNumerator = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '.' || c == '"') {
            number += '.';
        } else if (c == '/') {
            numerator = CString(number).toDouble();
            haveNumerator = true;
            number.clear();
        }
    }
    const double value = number.empty() ? 0.0 : CString(number).toDouble();
    double seconds;
    if (!haveNumerator || numerator == 0.0) {
        seconds = value;
    } else if (number.empty()) {
        seconds = numerator;
    } else {
        seconds = value == 0.0 ? 0.0 : numerator / value;
    }
    // A text of hundreds of digits overflows; such an item has no usable time.
    return std::isfinite(seconds) ? seconds : 0.0;
}
