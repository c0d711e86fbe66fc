#pragma once
// A Canon device bound to the scripted camera, with access to the state a test needs to
// set up (camera model, storage lists, session flags) and helpers for event records.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "cptpcanon.h"
#include "support/cptptesttransport.h"
#include "support/ptpbytes.h"

class TestCanon : public CPtpCanon
{
public:
    using CPtpCanon::m_cfnValues;
    using CPtpCanon::m_evfModeCheckState;
    using CPtpCanon::m_eventPollTime;
    using CPtpCanon::m_keepAliveTime;
    using CPtpCanon::m_lvDisplayMode;
    using CPtpCanon::m_lvEvfMode;
    using CPtpCanon::m_savedDisplayMode;
    using CPtpCanon::m_savedEvfMode;
    using CPtpCanon::m_captureDestinationSet;
    using CPtpCanon::m_startingVideoCapture;

    void setModel(int32_t model) { m_cameraModel = model; }
    void setSessionOpenFinished(bool v) { m_sessionOpenFinished = v; }
    void markSessionOpen(bool finished)
    {
        m_sessionOpened = true;
        m_sessionOpenFinished = finished;
    }
    void setVideoRecInProgress(bool v) { m_videoRecInProgress = v; }
    uint32_t activeCard() const { return m_activeMemoryCardId; }
    void setActiveCard(uint32_t id) { m_activeMemoryCardId = id; }
    // Cards present: the storage list and, per card, its free space.
    void setCards(const std::vector<std::pair<uint32_t, uint64_t>>& cards)
    {
        m_storageIDs.clear();
        m_storageInfo.clear();
        m_storageIDs.push_back(0x00010000);
        for (const auto& [id, free] : cards) {
            m_storageIDs.push_back(id);
            PtpStorageInfo info;
            info.storageID = id;
            info.freeSpaceInBytes = free;
            m_storageInfo[id] = info;
        }
    }
    // A descriptor as the camera would have reported it.
    void setDesc(uint16_t code, uint32_t current, std::vector<uint32_t> values = {}, bool writable = true)
    {
        DevicePropDesc d;
        d.propCode = code;
        d.currentValue = ZQVariant(current);
        d.setAllowed = writable;
        d.formFlag = DevicePropDesc::ffEnumeration;
        for (uint32_t v : values) {
            d.enumeration.push_back(ZQVariant(v));
        }
        setProperty(code, d);
    }
};

// Event records written field by field.
namespace canonevents {
inline PtpBytes& value(PtpBytes& b, uint16_t code, uint32_t v)
{
    return b.u32(16).u32(0xC189).u32(code).u32(v);
}
inline PtpBytes& desc(PtpBytes& b, uint16_t code, uint32_t flags, std::vector<uint32_t> values)
{
    b.u32(uint32_t(20 + 4 * values.size())).u32(0xC18A).u32(code).u32(flags).u32(uint32_t(values.size()));
    for (uint32_t v : values) {
        b.u32(v);
    }
    return b;
}
inline PtpBytes& end(PtpBytes& b)
{
    return b.u32(8).u32(0);
}
}

class CanonFixture : public ::testing::Test
{
protected:
    using Answer = CPtpTestTransport::Answer;

    void SetUp() override
    {
        transport = std::make_shared<CPtpTestTransport>();
        ASSERT_TRUE(transport->init());
        device = transport->addTestDevice("Scripted EOS");
        canon = std::make_shared<TestCanon>();
        canon->setDevice(device);
        canon->setModel(62); // a current body: shutter-button and extended movie operations
        Answer ok;
        for (uint16_t code : {0x9101, 0x9102, 0x9105, 0x9107, 0x910F, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117,
                              0x9118, 0x911A, 0x911D, 0x9125, 0x9126, 0x9128, 0x9129, 0x9133, 0x9134, 0x9153,
                              0x9154, 0x9155, 0x9158, 0x9159, 0x9160}) {
            transport->setDefaultAnswer(uint16_t(code), ok);
        }
        Answer noEvents;
        noEvents.data = {8, 0, 0, 0, 0, 0, 0, 0};
        transport->setDefaultAnswer(0x9116, noEvents);
        // A card's StorageInfo: an answer without it is an error.
        Answer storage;
        storage.data = PtpBytes().u16(4).u16(2).u16(0).u64(32ull << 30).u64(8ull << 30).u32(900).str("CF").str("EOS");
        transport->setDefaultAnswer(0x9102, storage);
    }

    void TearDown() override
    {
        canon->deinit();
        transport->deinit();
    }

    void tick(float ms = 10)
    {
        transport->onUpdate(ms);
        canon->onUpdate(ms);
    }

    bool tickUntil(const std::function<bool()>& done, int limit = 2000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            tick();
        }
        return done();
    }

    bool idle() { return canon->numQueues() == 0 && transport->pendingCount() == 0; }

    // Delivers an event list as the answer of a GetEvent transaction.
    void deliverEvents(const std::vector<uint8_t>& bytes, uint16_t retCode = PTP_RC_OK)
    {
        auto t = std::make_shared<CPtpTransaction>(0x9116, 0);
        t->m_retCode = retCode;
        if (!bytes.empty()) {
            t->m_inData = CByteArray(bytes.data(), bytes.size());
        }
        canon->receivedEventList(t);
    }

    // The operation codes the camera received, in order.
    std::vector<uint16_t> codes() const
    {
        std::vector<uint16_t> out;
        for (const auto& r : transport->requests()) {
            out.push_back(r.code);
        }
        return out;
    }
    // The codes without the event polls.
    std::vector<uint16_t> codesNoPolls() const
    {
        std::vector<uint16_t> out;
        for (const auto& r : transport->requests()) {
            if (r.code != 0x9116) {
                out.push_back(r.code);
            }
        }
        return out;
    }
    // The (property, value) pairs of every Canon property write the camera received.
    std::vector<std::pair<uint32_t, uint32_t>> writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& r : transport->requests()) {
            if (r.code == 0x9110 && r.outData.size() >= 12) {
                auto u32 = [&](size_t o) {
                    return uint32_t(r.outData[o]) | uint32_t(r.outData[o + 1]) << 8
                           | uint32_t(r.outData[o + 2]) << 16 | uint32_t(r.outData[o + 3]) << 24;
                };
                out.emplace_back(u32(4), u32(8));
            }
        }
        return out;
    }

    std::shared_ptr<CPtpTestTransport> transport;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<TestCanon> canon;
};
