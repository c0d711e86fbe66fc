#pragma once
// The exposure-bracketing model of one camera node: how many photos a bracket takes and
// which shutter speed, ISO and aperture each photo uses, planned from the camera's value
// lists and kept in step with the camera's settings.

#include "callback/callback.h"
#include "ccamerapropbase.h"
#include "core/zqvariant.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CDeviceListInfo;

class CEbData
{
public:
    // One EV-step choice: its label and its size in EV (the integer -1 for the manual step).
    struct STEP
    {
        CString name;
        ZQVariant id;
    };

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

    enum BracketingMode : int32_t
    {
        bmSmart = 0,
        bmTimeFirst = 1,
        bmIsoFirst = 2,
    };

    CEbData();
    ~CEbData();

    void bracketingClear();
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // Step selector.
    int numSteps() const;
    CString stepNameByOrd(int ord) const;
    ZQVariant stepIdByOrd(int ord);
    int stepCurrentOrd() const;
    void setStepById(const ZQVariant& id);
    static const std::vector<STEP>& steps();

    void setBracketingMode(BracketingMode mode);
    BracketingMode bracketingMode() const { return m_bracketingMode; }
    void setNumPhotos(int count);
    int numPhotos() const;
    bool isEnableBracketing() const;
    bool isManualExposureMode() const { return m_manualExposureMode; }
    bool isManualIso() const { return m_manualIso; }
    bool isManualShutterSpeed() const { return m_manualShutterSpeed; }
    bool hasDuplicates() const { return m_hasDuplicates; }

    // Camera value lists.
    int numTv() const;
    CString tvNameByOrd(int ord) const;
    int32_t tvNativeIndexByOrd(int ord);
    int numIso() const;
    CString isoNameByOrd(int ord) const;
    int32_t isoNativeIndexByOrd(int ord);
    int numApertures() const;
    CString apertureNameByOrd(int ord) const;
    int32_t apertureNativeIndexByOrd(int ord);
    int apertureCurrent() const;

    // Candidates and plan.
    int numEv() const;
    CString evNameByOrd(int ord) const;
    EVDATA evByOrd(int ord) const;
    EVDATA evByShot(int shot) const;
    void calcEv(EVDATA& ev) const;
    EVDATA findBestStep(double target) const;
    void recalcActualEvs();
    void updateBracketingData();

    // Manual table.
    void fillManualModeList();
    int numManualEV() const;
    EVDATA manualEVByOrd(int ord) const;
    void setManualEVByOrd(size_t ord, const EVDATA& ev);
    void clearManualMode();
    void endAddManualData();
    void restoreFromManual();

    // Camera hooks.
    void setDeviceListInfo(const std::weak_ptr<CDeviceListInfo>& info);
    void sessionStarted();
    void stopSessionStarted();
    void propertyChanged(enPropType kind);
    // Reads the camera's settings back after a program changed and restored them.
    void updateProperties();
    void onAeModeChanged();
    void onShSpeedChanged();
    void onIsoChanged();
    void onApertureChanged();
    double tvStringToDouble(const CString& text) const;
    // How often the settings were read back after a program (for the shot object's tests).
    int propertyUpdates() const;

    // Texts and hint.
    std::vector<std::pair<CString, bool>> bracketingInfoSimple() const;
    CString bracketingInfoHTML() const;
    void suggestBulbIfNeeded() const;

    CSignal<int>& signalNumPhotosChanged() { return m_signalNumPhotosChanged; }
    CSignal<>& signalCameraModeChanged() { return m_signalCameraModeChanged; }
    CSignal<>& signalApertureChanged() { return m_signalApertureChanged; }
    CSignal<>& signalTvChanged() { return m_signalTvChanged; }
    CSignal<>& signalIsoChanged() { return m_signalIsoChanged; }
    CSignal<bool>& signalDuplicatesChanged() { return m_signalDuplicatesChanged; }
    CSignal<>& signalBracketingDataChanged() { return m_signalBracketingDataChanged; }
    CSignal<>& signalStepChanged() { return m_signalStepChanged; }

private:
    static int32_t nativeIndex(const std::vector<CAMPROP>& list, int ord);
    static CString nameByOrd(const std::vector<CAMPROP>& list, int ord);
    static bool isManualId(const ZQVariant& id);
    static bool hasNearDuplicates(const std::vector<EVDATA>& list);
    bool manualStep() const { return isManualId(m_step); }
    std::shared_ptr<CCameraPropBase> cameraProperty(enPropType kind) const;
    // Re-plans unless hand-edited settings still find every entry they were planned from.
    void applyReplanRule(const std::vector<CAMPROP>& oldList, int32_t EVDATA::*field);

    std::weak_ptr<CDeviceListInfo> m_deviceListInfo;
    mutable CMutex m_mutex;
    int m_numPhotos = 0;
    bool m_manualExposureMode = false;
    bool m_manualIso = false;
    bool m_manualShutterSpeed = false;
    ZQVariant m_step;
    ZQVariant m_stepBeforeManual;
    int32_t m_curAperture = -1;
    int32_t m_curTv = -1;
    int32_t m_curIso = -1;
    BracketingMode m_bracketingMode = bmSmart;
    std::vector<CAMPROP> m_aperture;
    std::vector<CAMPROP> m_iso;
    std::vector<CAMPROP> m_tv;
    std::vector<EVDATA> m_ev;
    std::vector<EVDATA> m_actualEv;
    bool m_hasDuplicates = false;
    std::vector<EVDATA> m_manualData;
    int m_propertyUpdates = 0;
    CSlot m_slotSessionStarted;
    CSlot m_slotStopSessionStarted;
    CSlot m_slotPropertyChanged;
    CSignal<int> m_signalNumPhotosChanged;
    CSignal<> m_signalCameraModeChanged;
    CSignal<> m_signalApertureChanged;
    CSignal<> m_signalTvChanged;
    CSignal<> m_signalIsoChanged;
    CSignal<bool> m_signalDuplicatesChanged;
    CSignal<> m_signalBracketingDataChanged;
    CSignal<> m_signalStepChanged;
};
