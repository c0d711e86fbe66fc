#pragma once
// The Nikon camera settings as property objects: per-model ISO and live-view zoom tables,
// colour temperature on a fixed kelvin list, exposure meter, drive modes, burst and buffer
// limits, noise reduction, the aperture with the command-dial lock, flash compensation,
// exposure simulation, and the image quality made of image size and compression.

#include "ptp/cptppropgeneric.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CPtpQueueRunner;

// ---------------------------------------------------------------------------------------
// Aperture, meter, flash compensation, drive modes and counts

class CPtpPropNikonAperture : public CPtpPropAperture
{
public:
    static constexpr uint16_t kCommandDialCode = 0xD087;
    explicit CPtpPropNikonAperture(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropAperture(camera) {}
    // Unlocks the dial setting around the write when the camera locks the aperture to it:
    // unlock, aperture with its read-back, relock, in this order on one list, whether that
    // list is the caller's or one of its own.
    int setValueSuper(uint32_t id, const std::shared_ptr<CPtpQueueRunner>& runner) override;
};

class CPtpPropNikonExposureMeter : public CPtpPropExposureMeter
{
public:
    explicit CPtpPropNikonExposureMeter(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropExposureMeter(camera) {}
    CString itemName(int32_t ord) const override;
};

class CPtpPropNikonFlashComp : public CPtpPropFlashComp
{
public:
    explicit CPtpPropNikonFlashComp(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropFlashComp(camera, 0xD124) {}
    int32_t numItems() const override { return 1; }
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override { return 0; }
};

class CPtpPropNikonShootingMode : public CCameraPtpPropBase
{
public:
    explicit CPtpPropNikonShootingMode(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x5013) {}
    enPropType type() const override { return ptShootingMode; }
    CString itemName(int32_t ord) const override;
    // The camera's still-capture mode as a shooting mode (CCamera::ShootingMode).
    static uint32_t shootingModeForId(uint32_t id);
};

// A count the camera reports; every item is labelled with the current value.
class CPtpPropNikonNumber : public CCameraPtpPropBase
{
public:
    CPtpPropNikonNumber(const std::weak_ptr<CCameraPtp>& camera, uint16_t code, enPropType type)
        : CCameraPtpPropBase(camera, code), m_type(type)
    {
    }
    enPropType type() const override { return m_type; }
    CString itemName(int32_t ord) const override;

private:
    enPropType m_type;
};

class CPtpPropNikonBurstLength : public CPtpPropNikonNumber
{
public:
    explicit CPtpPropNikonBurstLength(const std::weak_ptr<CCameraPtp>& camera)
        : CPtpPropNikonNumber(camera, 0x5018, ptBurstLength)
    {
    }
};

class CPtpPropNikonMaxBurstLength : public CPtpPropNikonNumber
{
public:
    explicit CPtpPropNikonMaxBurstLength(const std::weak_ptr<CCameraPtp>& camera)
        : CPtpPropNikonNumber(camera, 0xD069, ptMaxBurstLength)
    {
    }
};

class CPtpPropNikonLongExposureNoiseReduction : public CPtpPropNikonNumber
{
public:
    explicit CPtpPropNikonLongExposureNoiseReduction(const std::weak_ptr<CCameraPtp>& camera)
        : CPtpPropNikonNumber(camera, 0xD06B, ptLongExposureNr)
    {
    }
};

class CPtpPropNikonHighIsoNoiseReduction : public CPtpPropNikonNumber
{
public:
    explicit CPtpPropNikonHighIsoNoiseReduction(const std::weak_ptr<CCameraPtp>& camera)
        : CPtpPropNikonNumber(camera, 0xD070, ptHighIsoNr)
    {
    }
};

// The capacities and limits the camera's burst checks look up by kind.
class CPtpPropNikonRamBufferCapacity : public CCameraPtpPropBase
{
public:
    explicit CPtpPropNikonRamBufferCapacity(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD103) {}
    enPropType type() const override { return ptRamBufferCapacity; }
};

class CPtpPropNikonMemoryCardCapacity : public CCameraPtpPropBase
{
public:
    explicit CPtpPropNikonMemoryCardCapacity(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0xD1F1) {}
    enPropType type() const override { return ptFlashCardCapacity; }
};

class CPtpPropNikonBurstShotsCountLimit : public CCameraPtpPropBase
{
public:
    explicit CPtpPropNikonBurstShotsCountLimit(const std::weak_ptr<CCameraPtp>& camera)
        : CCameraPtpPropBase(camera, 0xD1B4)
    {
    }
    enPropType type() const override { return ptBurstShotsCountLimit; }
};

class CPtpPropNikonLvExposureSimulation : public CPtpPropLvExposureSimulation
{
public:
    explicit CPtpPropNikonLvExposureSimulation(const std::weak_ptr<CCameraPtp>& camera)
        : CPtpPropLvExposureSimulation(camera, 0xD1A5)
    {
    }
    CString itemName(int32_t ord) const override;
    bool exposureSimulationEnabled() const override { return currentItemId() != 0; }
    int enableExposureSimulation(bool on) override { return setValue(on ? 1 : 0); }
};

// ---------------------------------------------------------------------------------------
// White-balance colour temperature

// The camera's value is an index into the kelvin list; writable only while the white
// balance is set to a colour temperature.
class CPtpPropNikonWBTemperature : public CPtpPropWb_Temperature
{
public:
    explicit CPtpPropNikonWBTemperature(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropWb_Temperature(camera, 0xD01E) {}
    int readProp() override;
    bool canWrite() const override;
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;

    // The 31 kelvin values, 2500 to 10000.
    static const std::vector<uint32_t> m_valuesList;

protected:
    bool m_colorTempMode = false;
};

// The camera's value is the kelvin value itself.
class CPtpPropNikon_WBTemperature_New : public CPtpPropNikonWBTemperature
{
public:
    explicit CPtpPropNikon_WBTemperature_New(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropNikonWBTemperature(camera) {}
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
};

// ---------------------------------------------------------------------------------------
// Live-view zoom: fixed tables per model

class CPtpPropNikonLvZoom : public CPtpPropLvZoom
{
public:
    explicit CPtpPropNikonLvZoom(const std::weak_ptr<CCameraPtp>& camera);
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;

    struct ZoomStep
    {
        uint32_t id;
        const char* label;
    };

protected:
    // How the current value becomes an ordinal.
    enum CurrentRule
    {
        crValueIsOrdinal,   // the value itself
        crPositionOrNone,   // its position in the table, -1 when absent
        crValueMinusOne,    // value - 1 above 0, else 0
        crPositionOrFirst,  // its position, 0 with a report when absent
    };
    // What an ordinal outside the table gives as id.
    enum OutOfRange
    {
        orOrdinal,          // the ordinal
        orOrdinalReported,  // the ordinal, after a report
        orNextReported,     // the ordinal plus one (0 below 1), after a report
        orFirstReportedD4,  // 0, after the report of the fixed-array check
        orFirstReported,    // 0, after a report
        orUnknownId,        // 0, after the report of the unknown id
        orNone,             // no item
    };
    CPtpPropNikonLvZoom(const std::weak_ptr<CCameraPtp>& camera, const ZoomStep* steps, size_t count,
                        bool labelById, CurrentRule rule, OutOfRange outOfRange);
    const char* labelOfId(uint32_t id) const;

    const ZoomStep* m_steps;
    size_t m_count;
    bool m_labelById;
    CurrentRule m_rule;
    OutOfRange m_outOfRange;
};

class CPtpPropNikonDfLvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonDfLvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD600LvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD600LvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD4LvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD4LvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD3xLvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD3xLvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD7100_D750LvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD7100_D750LvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD810LvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD810LvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD4sLvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD4sLvZoom(const std::weak_ptr<CCameraPtp>& camera);
};

class CPtpPropNikonD850LvZoom : public CPtpPropNikonLvZoom
{
public:
    explicit CPtpPropNikonD850LvZoom(const std::weak_ptr<CCameraPtp>& camera);
    ~CPtpPropNikonD850LvZoom() override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;

private:
    std::vector<uint32_t> m_ids;
};

// ---------------------------------------------------------------------------------------
// ISO: the extended sensitivities labelled per model

class CPtpPropNikonIsoLabels : public CPtpPropIso
{
public:
    struct IsoLabel
    {
        uint32_t id;
        const char* label;
    };
    CString itemName(int32_t ord) const override;

protected:
    CPtpPropNikonIsoLabels(const std::weak_ptr<CCameraPtp>& camera, const IsoLabel* labels, size_t count)
        : CPtpPropIso(camera), m_labels(labels), m_count(count)
    {
    }

private:
    const IsoLabel* m_labels;
    size_t m_count;
};

#define QR_NIKON_ISO_CLASS(Name)                                                                                      \
    class Name : public CPtpPropNikonIsoLabels                                                                        \
    {                                                                                                                 \
    public:                                                                                                           \
        explicit Name(const std::weak_ptr<CCameraPtp>& camera);                                                       \
    };

QR_NIKON_ISO_CLASS(CPtpPropNikonD700_D3Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD3sIso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD3xIso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD800_D4_D600_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD4s_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikon_D750_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD810_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD850_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikon_Df_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD500_D5_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonD7xxx_D5xxxIso)
QR_NIKON_ISO_CLASS(CPtpPropNikon_D5300_Iso)
QR_NIKON_ISO_CLASS(CPtpPropNikonIso_NumbersOnly)
#undef QR_NIKON_ISO_CLASS

// ---------------------------------------------------------------------------------------
// Image quality: the cross product of compression (0x5004) and image size (0x5003)

class CPtpPropNikonImageQuality;

class CPtpPropNikonImageSize : public CCameraPtpPropBase
{
public:
    CPtpPropNikonImageSize(const std::weak_ptr<CCameraPtp>& camera, unsigned short code) : CCameraPtpPropBase(camera, code) {}
    enPropType type() const override { return ptImageSize; }
    int readProp() override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override { return uint32_t(ord); }
    // The entry whose text is the current value, compared whole (case aside), -1 when none.
    int32_t currentItem() const override;
    void requestComplete(int result) override;
    // Entry `ord` of the camera's list as text; empty outside it.
    CString sizeText(int32_t ord) const;

    CPtpPropNikonImageQuality* m_quality = nullptr;
};

class CPtpPropNikonImageSizeRaw : public CPtpPropNikonImageSize
{
public:
    explicit CPtpPropNikonImageSizeRaw(const std::weak_ptr<CCameraPtp>& camera) : CPtpPropNikonImageSize(camera, 0xD0B6) {}
    enPropType type() const override { return ptRawImageSize; }
};

class CPtpPropNikonCompressionSetting : public CCameraPtpPropBase
{
public:
    explicit CPtpPropNikonCompressionSetting(const std::weak_ptr<CCameraPtp>& camera) : CCameraPtpPropBase(camera, 0x5004) {}
    enPropType type() const override { return ptImageCompression; }
    int readProp() override;
    CString itemName(int32_t ord) const override;
    void requestComplete(int result) override;

    CPtpPropNikonImageQuality* m_quality = nullptr;
};

class CPtpPropNikonImageQuality : public CPtpPropImageQuality
{
public:
    static constexpr uint16_t kPlaceholderCode = 0xABCD;
    static constexpr uint32_t kRawOnlySize = 0xFFFF;

    struct Quality
    {
        uint32_t id;
        CString name;
    };

    explicit CPtpPropNikonImageQuality(const std::weak_ptr<CCameraPtp>& camera);
    ~CPtpPropNikonImageQuality() override;

    int readProp() override;
    bool canWrite() const override;
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    // Starts the write of a combined id: (for sized items) a fresh read of the size list,
    // then compression, its read-back, size and the read-backs, on one list. The running
    // program hears the end, a failure at any step included.
    int setValue(uint32_t id) override;
    void inited() override;
    void requestComplete(int result) override;

    void makeQualityList();
    void setImageQuality(int result);

    const std::shared_ptr<CPtpPropNikonImageSize>& imageSize() const { return m_imgSize; }
    const std::shared_ptr<CPtpPropNikonCompressionSetting>& compression() const { return m_compression; }

private:
    std::vector<Quality> m_qualities;
    uint32_t m_currentId = 0xFFFFFFFF;
    CString m_currentName;
    std::shared_ptr<CPtpPropNikonImageSize> m_imgSize;
    std::shared_ptr<CPtpPropNikonCompressionSetting> m_compression;
    uint32_t m_pendingId = 0xFFFFFFFF;
    CSlot m_requestSlot;
};
