#pragma once
// The Canon EOS settings as property objects: one vendor property code each, with the
// labels of the camera's raw value codes.

#include "ptp/cptppropgeneric.h"

#include <cstdint>
#include <memory>

class CPtpCanon;

class CPtpPropCanonAEMode : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 12;
    explicit CPtpPropCanonAEMode(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptExposureMode; }
    CString itemName(int32_t ord) const override;
    // P, Tv, Av or M.
    bool isManualMode() const;
    static CString label(uint32_t value);
};

class CPtpPropCanonAperture : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 13;
    explicit CPtpPropCanonAperture(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptAperture; }
    CString itemName(int32_t ord) const override;
    static CString label(uint32_t code);
};

class CPtpPropCanonIso : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 15;
    explicit CPtpPropCanonIso(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptIso; }
    CString itemName(int32_t ord) const override;
    static CString label(uint32_t value);
};

class CPtpPropCanonEv : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 16;
    explicit CPtpPropCanonEv(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptExposureCompensation; }
    CString itemName(int32_t ord) const override;
    static CString label(uint32_t value);
};

class CPtpPropCanonImageQual : public CPtpPropImageQuality
{
public:
    static constexpr uint32_t kObjectType = 17;
    explicit CPtpPropCanonImageQual(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptImageQuality; }
    CString itemName(int32_t ord) const override;
    // The label of one image of a quality word.
    CString stringForIQ(uint32_t format, uint32_t compression, uint32_t size) const;
    CString toHexIQ(uint32_t format, uint32_t compression, uint32_t size) const;
    // The label of a whole quality word: one image, or the first " + " the second.
    CString labelOfWord(uint32_t word) const;
};

class CPtpPropCanonWhiteBalance : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 18;
    explicit CPtpPropCanonWhiteBalance(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptWb; }
    int readProp() override;
    CString itemName(int32_t ord) const override;
    static CString label(uint32_t value);
};

class CPtpPropCanonWBColorTemp : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 19;
    enum NetMsg : uint32_t
    {
        MsgWbChanged = 12,
    };
    explicit CPtpPropCanonWBColorTemp(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptWbColorTemp; }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    bool canWrite() const override;
    CString itemName(int32_t ord) const override;
    // Makes listeners re-read the temperature and tells the mirrors to do the same.
    void wbPropChanged();
};

class CPtpPropCanonFlashComp : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 20;
    explicit CPtpPropCanonFlashComp(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptFlashCompensation; }
    CString itemName(int32_t ord) const override;
    static CString label(uint32_t value);
};

class CPtpPropCanonDOF : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 21;
    explicit CPtpPropCanonDOF(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptDof; }
    CString itemName(int32_t ord) const override;
    uint32_t currentItemId() const override;
};

// Mirror lock-up read from the custom function 0x60F of the given custom-functions code.
class CPtpPropCanonMLU : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 22;
    enum NetMsg : uint32_t
    {
        MsgState = 12,
    };
    CPtpPropCanonMLU(const std::weak_ptr<CCameraPtp>& camera, unsigned short code);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptMlu; }
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    int readProp() override;
    bool canWrite() const override { return false; }
    int32_t numItems() const override { return 0; }
    CString itemName(int32_t) const override { return CString(); }
    uint32_t itemId(int32_t) const override { return kNoItem; }
    int32_t currentItem() const override { return int32_t(kNoItem); }
    int setValue(uint32_t id) override;
    uint32_t currentItemId() const override;

protected:
    // Stores a new state and announces it; nothing when it is unchanged.
    void takeState(uint32_t value);
    std::shared_ptr<CPtpCanon> ptpCanon() const;

    uint32_t m_mluState = 0;
};

// Mirror lock-up read from its own property, on the newer bodies.
class CPtpPropCanonNewMLU : public CPtpPropCanonMLU
{
public:
    explicit CPtpPropCanonNewMLU(const std::weak_ptr<CCameraPtp>& camera);
    int readProp() override;
};

class CPtpPropCanonBatteryLevel : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 23;
    explicit CPtpPropCanonBatteryLevel(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptBattery; }
    CString itemName(int32_t) const override { return CString(); }
    // The level as a percentage.
    int32_t currentItem() const override;
};

// The focal length of the last downloaded image; never written to the camera.
class CPtpPropCanonFocalLength : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 24;
    static constexpr unsigned short kCode = 0xCAFE;
    enum NetMsg : uint32_t
    {
        MsgValue = 12,
    };
    explicit CPtpPropCanonFocalLength(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptFocalLength; }
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    int readProp() override;
    bool canWrite() const override { return false; }
    int32_t numItems() const override { return 1; }
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override { return 0; }
    int setValue(uint32_t id) override;
    double value() const;

private:
    double m_focalLength = 0;
};

class CPtpPropCanonFocusMode : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 25;
    explicit CPtpPropCanonFocusMode(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptFocusMode; }
    int32_t numItems() const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    CString itemName(int32_t ord) const override;

private:
    // True when the current value is not among the listed ones; `d` is the descriptor.
    bool currentOutsideList(DevicePropDesc& d) const;
};

class CPtpPropCanonLvDisplayMode : public CPtpPropLvExposureSimulation
{
public:
    static constexpr uint32_t kObjectType = 26;
    explicit CPtpPropCanonLvDisplayMode(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    CString itemName(int32_t ord) const override;
    bool canWrite() const override;
    bool exposureSimulationEnabled() const override;
    int enableExposureSimulation(bool on) override;
};

class CPtpPropCanonShootingMode : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 27;
    explicit CPtpPropCanonShootingMode(const std::weak_ptr<CCameraPtp>& camera);
    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptShootingMode; }
    CString itemName(int32_t ord) const override;
    int setValue(uint32_t id) override;
    static uint32_t shootingModeForId(uint32_t id);
};
