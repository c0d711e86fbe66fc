#pragma once
// The PTP property: one device property code of a camera, its descriptor turned into items,
// writes through the device's command queue with a read-back, and its network mirror.

#include "ccamerapropbase.h"
#include "cptpdatasets.h"

#include <cstdint>
#include <memory>

class CCameraPtp;
class CNetMsg;
class CPtp;
class CPtpQueueRunner;

class CCameraPtpPropBase : public CCameraPropBase
{
public:
    static constexpr uint32_t kObjectType = 11;
    static constexpr uint32_t kNoItem = 0xFFFFFFFF;
    enum NetMsg : uint32_t
    {
        MsgDescriptor = 8,
        MsgSetValue = 9,
        MsgRequestComplete = 10,
    };

    CCameraPtpPropBase(const std::weak_ptr<CCameraPtp>& camera, unsigned short propCode);
    ~CCameraPtpPropBase() override = 0;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;

    int readProp() override;
    int requestUpdate() override;
    bool canWrite() const override;
    int32_t numItems() const override;
    CString itemName(int32_t ord) const override;
    uint32_t itemId(int32_t ord) const override;
    int32_t currentItem() const override;
    int setValue(uint32_t id) override;
    void inited() override;

    virtual int32_t itemOrdById(uint32_t id) const;
    virtual int setValueSuper(uint32_t id, const std::shared_ptr<CPtpQueueRunner>& runner);
    virtual void requestComplete(int result);

    std::shared_ptr<CPtp> ptp();
    std::shared_ptr<CPtp> ptp() const;
    std::shared_ptr<CCameraPtp> camera() const { return m_camera.lock(); }
    uint16_t propCode() const { return m_propCode; }
    DevicePropDesc desc() const;

    static void writeDescInMsg(CNetMsg& msg, const DevicePropDesc& desc);
    // False when the block is cut short or its count exceeds the bytes present; `desc` then
    // keeps what could be read and an empty enumeration.
    static bool readDescFromMsg(CNetMsg& msg, DevicePropDesc& desc);

protected:
    static constexpr const char* kFile = "src/ptp/ccameraptppropbase";

    // Neither a device nor a mirror: nothing to show.
    bool unbound() const;
    // Replaces the descriptor, tells the container and, when asked, the mirrors.
    void takeDesc(const DevicePropDesc& desc, bool broadcast);

    std::weak_ptr<CCameraPtp> m_camera;
    uint16_t m_propCode;
    DevicePropDesc m_desc;
    bool m_sendDescOnChange = true;
};
