#pragma once
// The standard PTP settings as property objects: fixed codes, kinds and labels, the
// host-timed bulb list of the shutter speed and the automatic-ISO item.

#include "ptp/ccameraptppropbase.h"

#include <memory>
#include <vector>

// Whether, and for how long, the shooting program holds the shutter open itself.
class CBulbShutter
{
public:
    virtual ~CBulbShutter() = default;
    virtual bool isBulbExposureDurationSet() = 0;
    virtual float exposureDuration() = 0;
};

class CPtpPropAeMode : public CCameraPtpPropBase
{
public:
    explicit CPtpPropAeMode(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptExposureMode; }
    CString itemName(int32_t ord) const override;
};

class CPtpPropIso;

// The automatic-ISO switch of an ISO property: 0 off, 1 on. Owned by the ISO property.
class CPtpPropAutoIso : public CCameraPtpPropBase
{
public:
    CPtpPropAutoIso(const std::weak_ptr<CCameraPtp>& camera, CPtpPropIso* isoProp);
    enPropType type() const override { return ptAutoIso; }
    CString itemName(int32_t ord) const override;
    void propChanged() override;

private:
    CPtpPropIso* m_isoProp;
};

class CPtpPropIso : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kAutoIsoId = 0xFFFFFFFE;

    explicit CPtpPropIso(const std::weak_ptr<CCameraPtp>& camera);
    ~CPtpPropIso() override;
    enPropType type() const override { return ptIso; }
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    int setValue(uint32_t id) override;
    void inited() override;

    const std::shared_ptr<CPtpPropAutoIso>& autoIso() const { return m_autoIso; }

private:
    std::shared_ptr<CPtpPropAutoIso> m_autoIso;
};

class CPtpPropExpTime;

// The host-timed bulb choice of a shutter-speed property.
class CNikonPropBulbShutter : public CBulbShutter
{
public:
    explicit CNikonPropBulbShutter(CCameraPtpPropBase* prop) : m_prop(prop) {}
    bool isBulbExposureDurationSet() override;
    float exposureDuration() override;

private:
    CCameraPtpPropBase* m_prop;
};

class CPtpPropExpTime : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kBulbId = 0xFFFFFFFF;
    static constexpr uint32_t kFlashSyncId = 0xFFFFFFFE;
    static constexpr uint32_t kTimeId = 0xFFFFFFFD;
    static constexpr uint32_t kCustomExposureId = 0xFFFFFFFC;

    explicit CPtpPropExpTime(const std::weak_ptr<CCameraPtp>& camera);
    ~CPtpPropExpTime() override;
    enPropType type() const override { return ptShutterSpeed; }
    int readProp() override;
    bool canWrite() const override;
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    int setValue(uint32_t id) override;
    int32_t itemOrdById(uint32_t id) const override;
    void requestComplete(int result) override;
    virtual float duration(int32_t ord);

    const std::shared_ptr<CNikonPropBulbShutter>& bulbShutter() const { return m_bulbShutter; }
    uint32_t selectedBulbId() const;
    void updateBulbShList();
    void aeModeChanged(enPropType type);
    void preferencesChanged();

    // The custom host-timed exposure in seconds, from the settings.
    static uint32_t customExposureSeconds();
    // The label of the custom host-timed exposure: its time, then the word in parentheses.
    static CString customExposureLabel();
    // A whole number of seconds as minutes and seconds, in the current language.
    static CString durationText(uint32_t seconds);

private:
    bool bulbAvailable() const;
    int32_t baseCount() const;

    std::shared_ptr<CNikonPropBulbShutter> m_bulbShutter;
    std::vector<uint32_t> m_bulbShList;
    uint32_t m_selectedBulbId = kBulbId;
    CSlot m_preferencesSlot;
    CSlot m_propertiesSlot;
};

class CPtpPropAperture : public CCameraPtpPropBase
{
public:
    explicit CPtpPropAperture(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptAperture; }
    CString itemName(int32_t ord) const override;
};

class CPtpPropImageQuality : public CCameraPtpPropBase
{
public:
    CPtpPropImageQuality(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    enPropType type() const override { return ptImageQuality; }
    int32_t bestJpegImageQualityItemIndex() const;
};

class CPtpPropExpComp : public CCameraPtpPropBase
{
public:
    explicit CPtpPropExpComp(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptExposureCompensation; }
    CString itemName(int32_t ord) const override;
};

class CPtpPropBatteryLevel : public CCameraPtpPropBase
{
public:
    explicit CPtpPropBatteryLevel(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptBattery; }
    int32_t numItems() const override { return 1; }
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
};

class CPtpPropFocalLength : public CCameraPtpPropBase
{
public:
    explicit CPtpPropFocalLength(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptFocalLength; }
    int32_t numItems() const override { return 1; }
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override { return 0; }
};

class CPtpPropFocusMode : public CCameraPtpPropBase
{
public:
    explicit CPtpPropFocusMode(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptFocusMode; }
    CString itemName(int32_t ord) const override;
};

class CPtpPropLvZoom : public CCameraPtpPropBase
{
public:
    CPtpPropLvZoom(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    enPropType type() const override { return ptLvZoom; }
};

class CPtpPropWB : public CCameraPtpPropBase
{
public:
    explicit CPtpPropWB(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptWb; }
    int readProp() override;
    CString itemName(int32_t ord) const override;
};

class CPtpPropWb_Temperature : public CCameraPtpPropBase
{
public:
    CPtpPropWb_Temperature(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    enPropType type() const override { return ptWbColorTemp; }
};

class CPtpPropFlashMode : public CCameraPtpPropBase
{
public:
    explicit CPtpPropFlashMode(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptFlashMode; }
    int readProp() override;
    CString itemName(int32_t ord) const override;
};

class CPtpPropFlashComp : public CCameraPtpPropBase
{
public:
    CPtpPropFlashComp(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    enPropType type() const override { return ptFlashCompensation; }
};

class CPtpPropExposureMeter : public CCameraPtpPropBase
{
public:
    explicit CPtpPropExposureMeter(const std::weak_ptr<CCameraPtp>& camera);
    enPropType type() const override { return ptExposureMeter; }
    // The meter counts sixths of an EV.
    float evValue() const;
};

class CPtpPropLvExposureSimulation : public CCameraPtpPropBase
{
public:
    CPtpPropLvExposureSimulation(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    enPropType type() const override { return ptLvExposureSimulation; }
    virtual bool exposureSimulationEnabled() const = 0;
    virtual int enableExposureSimulation(bool on) = 0;
};
