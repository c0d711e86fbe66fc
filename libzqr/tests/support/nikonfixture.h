#pragma once
// A Nikon device bound to a scripted camera that answers every property read with a
// descriptor of that property, ticked the way the core tick does it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "cameramodel.h"
#include "cptpnikon.h"
#include "support/cptptesttransport.h"
#include "support/ptpbytes.h"

// The scripted camera with a property table: a GetDevicePropDesc is answered from the
// table, or, for a property not in it, with a read-only descriptor of value 0.
class NikonTestTransport : public CPtpTestTransport
{
public:
    static std::vector<uint8_t> propDescU32(uint16_t code, uint32_t value, bool writable,
                                            std::initializer_list<uint32_t> values = {})
    {
        PtpBytes b;
        b.u16(code).u16(0x0006).u8(writable ? 1 : 0).u32(value).u32(value);
        if (values.size() == 0) {
            b.u8(0);
        } else {
            b.u8(2).u16(uint16_t(values.size()));
            for (uint32_t v : values) {
                b.u32(v);
            }
        }
        return b.bytes();
    }

    void setProp(uint16_t code, uint32_t value, bool writable = true, std::initializer_list<uint32_t> values = {})
    {
        Answer a;
        a.data = propDescU32(code, value, writable, values);
        m_props[code] = a;
    }
    void setPropAnswer(uint16_t code, const Answer& answer) { m_props[code] = answer; }

    int sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction) override
    {
        if (transaction && transaction->m_code == 0x1014) {
            const uint16_t code = uint16_t(transaction->m_params[0]);
            auto it = m_props.find(code);
            if (it != m_props.end()) {
                queueAnswer(0x1014, it->second);
            } else {
                Answer a;
                a.data = propDescU32(code, 0, false);
                queueAnswer(0x1014, a);
            }
        }
        return CPtpTestTransport::sendPtpRequest(device, transaction);
    }

    // Operation codes of the requests so far, and the properties read, in order.
    std::vector<uint16_t> codes() const
    {
        std::vector<uint16_t> out;
        for (const Request& r : requests()) {
            out.push_back(r.code);
        }
        return out;
    }
    std::vector<uint16_t> propsRead() const
    {
        std::vector<uint16_t> out;
        for (const Request& r : requests()) {
            if (r.code == 0x1014 && !r.params.empty()) {
                out.push_back(uint16_t(r.params[0]));
            }
        }
        return out;
    }

private:
    std::map<uint16_t, Answer> m_props;
};

// The Nikon device with its object and storage requests recorded instead of sent: those
// belong to the generic device's object layer.
class TestNikon : public CPtpNikon
{
public:
    void setModel(int32_t model) { m_cameraModel = model; }
    void identify() { getDeviceModel(); }
    void markSessionOpen(bool finished)
    {
        m_sessionOpened = true;
        m_sessionOpenFinished = finished;
    }
    void setRecording(bool on) { m_videoRecInProgress = on; }
    const std::vector<uint32_t>& storageIds() const { return m_storageIDs; }
    bool storedInRam(uint32_t handle) const
    {
        auto it = m_imageStoredInRam.find(handle);
        return it != m_imageStoredInRam.end() && it->second;
    }

    int getObjectInfo(uint32_t handle, const RunnerPtr&, bool) override
    {
        objectInfoRequests.push_back(handle);
        return 0;
    }
    int getStorageInfo(uint32_t id, const RunnerPtr&) override
    {
        storageInfoRequests.push_back(id);
        return 0;
    }
    int numberOfMemoryCardsPresent() override { return cards; }

    std::vector<uint32_t> objectInfoRequests;
    std::vector<uint32_t> storageInfoRequests;
    int cards = 1;
};

class NikonFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        transport = std::make_shared<NikonTestTransport>();
        ASSERT_TRUE(transport->init());
        device = transport->addTestDevice("Scripted Nikon");
        nikon = std::make_shared<TestNikon>();
        nikon->setDevice(device);
        ok.retCode = PTP_RC_OK;
        for (uint16_t op : {0x1016, 0x90C0, 0x90C1, 0x90C2, 0x90C3, 0x90C4, 0x90C8, 0x100B, 0x100E, 0x9201, 0x9202,
                            0x9203, 0x9204, 0x9205, 0x9207, 0x920A, 0x920B, 0x920C}) {
            transport->setDefaultAnswer(uint16_t(op), ok);
        }
        CPtpTestTransport::Answer noEvents;
        noEvents.data = {0, 0};
        transport->setDefaultAnswer(0x90C7, noEvents);
    }

    void TearDown() override
    {
        nikon->deinit();
        transport->deinit();
    }

    void tick(float ms = 10)
    {
        transport->onUpdate(ms);
        nikon->onUpdate(ms);
    }

    bool tickUntil(const std::function<bool()>& done, int limit = 1000, float ms = 10)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            tick(ms);
        }
        return done();
    }

    bool idle() { return nikon->numQueues() == 0 && transport->pendingCount() == 0; }

    // Sets the device's copy of a property directly, as if it had been read.
    void knowProp(uint16_t code, uint32_t value, bool writable = true)
    {
        DevicePropDesc d;
        d.propCode = code;
        d.dataType = DevicePropDesc::dtUInt32;
        d.currentValue = ZQVariant(value);
        d.setAllowed = writable;
        nikon->setProperty(code, d);
    }

    static CCallback<int> recordInto(std::vector<int>& results)
    {
        return CCallback<int>(std::function<void(int)>([&results](int r) { results.push_back(r); }));
    }

    std::shared_ptr<NikonTestTransport> transport;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<TestNikon> nikon;
    CPtpTestTransport::Answer ok;
};
