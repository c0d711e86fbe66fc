#pragma once
// The Canon shutter speed: labels and seconds of the camera's speed codes, and the list of
// host-timed bulb exposures offered in front of the camera's own speeds.

#include "ptp/cptppropgeneric.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CPtpPropCanonShSpeed;

// The bulb exposure chosen on a Canon shutter-speed property.
class CCanonPropBulbShutter : public CBulbShutter
{
public:
    explicit CCanonPropBulbShutter(CPtpPropCanonShSpeed* prop) : m_prop(prop) {}
    bool isBulbExposureDurationSet() override;
    float exposureDuration() override;

private:
    CPtpPropCanonShSpeed* m_prop;
};

class CPtpPropCanonShSpeed : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kObjectType = 14;
    static constexpr uint32_t kBulbCode = 0x0C;
    static constexpr uint32_t kCustomExposureId = 0xFFFFFFFE;
    enum NetMsg : uint32_t
    {
        MsgItems = 12,
        MsgFlags = 13,
        MsgBulbSelected = 14,
        MsgCurrentItem = 15,
        MsgCustomExposure = 16,
    };

    explicit CPtpPropCanonShSpeed(const std::weak_ptr<CCameraPtp>& camera);
    ~CPtpPropCanonShSpeed() override;

    uint32_t objectType() const override { return kObjectType; }
    enPropType type() const override { return ptShutterSpeed; }
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    int readProp() override;
    bool canWrite() const override;
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    int setValue(uint32_t id) override;
    int32_t itemOrdById(uint32_t id) const override;

    void preferencesChanged();
    void aeModeChanged(enPropType type);
    void updateBulbShList();
    void realUpdateBulbShList();
    void sendData(CNetMsg& msg);
    void recvData(CNetMsg& msg);
    // Seconds of the item at ord; -1 for Bulb and for an id without a row.
    float duration(int32_t ord) const;
    bool bulbSetInCamera() const;
    const std::shared_ptr<CCanonPropBulbShutter>& bulbShutter() const { return m_bulbShutter; }

    uint32_t selectedBulbId() const;
    uint32_t customExposure() const;
    bool bulbAvailable() const;
    // Seconds of an id, when it has a row.
    bool secondsOf(uint32_t id, float& seconds) const;

    static const float kCustomExposures[12];
    static const float kStandardExposures[11];

private:
    friend class CCanonPropBulbShutter;
    int32_t baseCount() const;
    bool descAllowsSetting() const;
    void sendToClients(CNetMsg& msg);

    std::map<uint32_t, std::pair<float, CString>> m_table;
    std::vector<uint32_t> m_bulbShList;
    uint32_t m_selectedBulbId = kNoItem;
    std::vector<uint32_t> m_mirrorIds;
    uint32_t m_mirrorCurrent = kNoItem;
    bool m_bulbAvailable = false;
    bool m_cameraSpeedsSelectable = false;
    uint32_t m_customExposure = 0;
    std::shared_ptr<CCanonPropBulbShutter> m_bulbShutter;
    CSlot m_preferencesSlot;
    CSlot m_propertiesSlot;
};
