#pragma once
// Test helpers for the camera model: a camera, a focus device and a replicated property
// with a small value table whose state travels to mirrors.

#include "ccamera.h"
#include "ccameraproperties.h"
#include "cfocusdevice.h"
#include "io/cnetmsg.h"

#include <mutex>
#include <string>
#include <vector>

namespace qrtest {

class TestCamera : public CCamera
{
public:
    bool savingToFlashRequested() const override { return false; }
    CSignal<std::shared_ptr<CFocusDevice>>& added() { return m_signalFocusDeviceAdded; }
    CSignal<std::shared_ptr<CFocusDevice>>& removed() { return m_signalFocusDeviceRemoved; }
    void addImage(const IMAGE& image) { m_downloadedImages.push_back(image); }
};

class TestFocusDevice : public CFocusDevice
{
public:
    explicit TestFocusDevice(int type, std::string name = "device") : m_type(type), m_name(std::move(name)) {}
    int deviceType() const override { return m_type; }
    CString name() const override { return CString(m_name.c_str()); }
    int driveLens(Direction direction, int steps) override
    {
        lastDirection = direction;
        lastSteps = steps;
        ++drives;
        return ZQ_OK;
    }
    int shoot() override
    {
        ++shots;
        return ZQ_ERR_STATE;
    }
    void onPreferencesChanged() override { ++preferenceChanges; }
    void updateTime(float ms) override { elapsed += ms; }
    // A device out of service with `error` until its init.
    int lastError() const override { return error; }
    void init() override
    {
        ++inits;
        error = ZQ_OK;
    }
    using CFocusDevice::driveLens;

    int drives = 0;
    int shots = 0;
    int error = ZQ_OK;
    int inits = 0;
    int preferenceChanges = 0;
    float elapsed = 0;
    Direction lastDirection = dirToCamera;
    int lastSteps = -1;

private:
    int m_type;
    std::string m_name;
};

// A property with items by name and id. Its kind is fixed at construction, as for the
// real property classes; its replication object type is that of the ISO property (15)
// unless given.
class TestProperty : public CCameraPropBase
{
public:
    static constexpr uint32_t kObjectType = 15;

    TestProperty(enPropType type = ptIso, std::vector<std::string> names = {}, std::vector<uint32_t> ids = {},
                 int32_t current = -1, uint32_t objectType = kObjectType)
        : m_type(type), m_names(std::move(names)), m_ids(std::move(ids)), m_current(current), m_objectType(objectType)
    {
    }

    uint32_t objectType() const override { return m_objectType; }
    void sendState(CNetMsg& msg) override
    {
        CCameraPropBase::sendState(msg);
        std::lock_guard<CMutex> guard(m_mutex);
        msg.writeUInt32(uint32_t(m_current));
        msg.writeUInt32(uint32_t(m_names.size()));
        for (size_t i = 0; i < m_names.size(); ++i) {
            msg << CString(m_names[i].c_str());
            msg.writeUInt32(m_ids[i]);
        }
    }
    void recvState(CNetMsg& msg) override
    {
        CCameraPropBase::recvState(msg);
        std::lock_guard<CMutex> guard(m_mutex);
        m_current = int32_t(msg.readUInt32());
        const uint32_t n = msg.readUInt32();
        m_names.clear();
        m_ids.clear();
        for (uint32_t i = 0; i < n && i < 1000; ++i) {
            CString name;
            msg >> name;
            m_names.push_back(name.isEmpty() ? std::string() : std::string(name.data(), size_t(name.dataSize())));
            m_ids.push_back(msg.readUInt32());
        }
    }

    enPropType type() const override { return m_type; }
    int readProp() override
    {
        ++reads;
        if (pendingChange) {
            pendingChange = false;
            propChanged();
        }
        return ZQ_OK;
    }
    int requestUpdate() override { return ZQ_OK; }
    bool canWrite() const override { return true; }
    int32_t numItems() const override
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return int32_t(m_names.size());
    }
    CString itemName(int32_t ord) const override
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return ord >= 0 && size_t(ord) < m_names.size() ? CString(m_names[size_t(ord)].c_str()) : CString();
    }
    uint32_t itemId(int32_t ord) const override
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return ord >= 0 && size_t(ord) < m_ids.size() ? m_ids[size_t(ord)] : 0xFFFFFFFFu;
    }
    int32_t currentItem() const override
    {
        std::lock_guard<CMutex> guard(m_mutex);
        return m_current;
    }
    int setValue(uint32_t id) override
    {
        {
            std::lock_guard<CMutex> guard(m_mutex);
            for (size_t i = 0; i < m_ids.size(); ++i) {
                if (m_ids[i] == id) {
                    m_current = int32_t(i);
                }
            }
        }
        propChanged();
        return ZQ_OK;
    }
    void inited() override { ++initedCalls; }

    int reads = 0;
    int initedCalls = 0;
    bool pendingChange = false;

private:
    enPropType m_type;
    std::vector<std::string> m_names;
    std::vector<uint32_t> m_ids;
    int32_t m_current;
    uint32_t m_objectType;
};

} // namespace qrtest
