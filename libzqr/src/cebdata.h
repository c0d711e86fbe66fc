#pragma once
// The exposure-bracketing model of one camera node: how many photos a bracket takes and
// which shutter speed, ISO and aperture each photo uses.

#include "text/cstring.h"
#include "text/cstringlist.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDeviceListInfo;

class CEbData
{
public:
    // One entry of a camera value list.
    struct CAMPROP
    {
        CString name;
        double value = 0.0;
        int32_t nativeIndex = 0;
    };

    // One exposure setting: ordinals in the value lists (-1 none; an aperture of -1 leaves
    // the camera's aperture alone) and the difference in EV from the current setting.
    struct EVDATA
    {
        int32_t tv = -1;
        int32_t iso = -1;
        int32_t aperture = -1;
        double ev = 0.0;
        CString name;
    };

    CEbData();
    ~CEbData();

    void setDeviceListInfo(const std::weak_ptr<CDeviceListInfo>& info);

    int numPhotos() const;
    void setNumPhotos(int count);

    // The plan: one setting per photo.
    void setPlan(const std::vector<EVDATA>& plan);
    EVDATA evByShot(int shot) const;

    void setTvList(const std::vector<CAMPROP>& list);
    void setIsoList(const std::vector<CAMPROP>& list);
    void setApertureList(const std::vector<CAMPROP>& list);
    int32_t tvNativeIndexByOrd(int ord);
    int32_t isoNativeIndexByOrd(int ord);
    int32_t apertureNativeIndexByOrd(int ord);

    // One line per photo of the plan.
    CStringList bracketingInfoSimple() const;

    // Reads the camera's settings back after a program changed and restored them.
    void updateProperties();
    int propertyUpdates() const;

private:
    static int32_t nativeIndex(const std::vector<CAMPROP>& list, int ord);

    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    mutable CMutex m_mutex;
    int m_numPhotos = 0;
    std::vector<EVDATA> m_plan;
    std::vector<CAMPROP> m_tv;
    std::vector<CAMPROP> m_iso;
    std::vector<CAMPROP> m_aperture;
    int m_propertyUpdates = 0;
};
