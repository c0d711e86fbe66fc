#pragma once
// The Canon camera over a scripted Canon device: the device reports a Canon body, the
// camera is the Canon class with its properties, lens device and queue.

#include "support/cameraptpfixture.h"
#include "support/canonfixture.h"

#include "ptp/canon/ccameraptpcanon.h"

namespace qrtest {

class CanonCameraFixture : public CameraPtpFixtureT<TestCanon>
{
protected:
    void SetUp() override
    {
        CCameraPtpCanon::registerClass();
        CameraPtpFixtureT<TestCanon>::SetUp();
        Answer ok;
        for (uint16_t code : {0x9110, 0x9114, 0x9115, 0x9116, 0x911A, 0x9125, 0x9128, 0x9129, 0x9155, 0x9133,
                              0x910F, 0x9105, 0x9117, 0x9118, 0x911D}) {
            transport->setDefaultAnswer(uint16_t(code), ok);
        }
        Answer noEvents;
        noEvents.data = {8, 0, 0, 0, 0, 0, 0, 0};
        transport->setDefaultAnswer(0x9116, noEvents);
        canon = std::dynamic_pointer_cast<CCameraPtpCanon>(camera);
        ASSERT_NE(canon, nullptr);
    }

    void TearDown() override
    {
        // The camera must go while the test's program stand-ins are still installed.
        canon.reset();
        CameraPtpFixtureT<TestCanon>::TearDown();
        CCameraPtpCanon::setProgramHooks(CCameraPtpCanon::ProgramHooks());
        CCameraPtpCanon::unregisterClass();
    }

    const char* deviceName() const override { return "Canon EOS 5D Mark IV"; }
    virtual int32_t cameraModel() const { return 62; }

    std::shared_ptr<TestCanon> makeDevice() override
    {
        auto d = std::make_shared<TestCanon>();
        d->setDevice(device);
        d->setModel(cameraModel());
        PTPDeviceInfo info;
        info.manufacturer = CString("Canon Inc.");
        info.model = CString(deviceName());
        d->setDeviceInfo(info);
        return d;
    }

    template <class Prop>
    std::shared_ptr<Prop> prop(enPropType type)
    {
        return std::dynamic_pointer_cast<Prop>(camera->properties()->propertyByType(type));
    }

    // Gives the device a descriptor and lets the camera re-read the property.
    void report(const DevicePropDesc& d)
    {
        ptp->setProperty(d.propCode, d);
        camera->propertyUnpacked(d.propCode);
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

    std::shared_ptr<CCameraPtpCanon> canon;
};

} // namespace qrtest
