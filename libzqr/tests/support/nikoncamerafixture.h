#pragma once
// The Nikon camera over the scripted Nikon device, with a live view whose running and
// lens-driving states the test sets.

#include "ccameralv.h"
#include "ptp/nikon/ccameraptpnikon.h"
#include "support/cameraptpfixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qrtest {
// A live view that reports what the test sets: running or not, the lens driving or not.
class NikonScriptedLiveView : public CCameraLV, public ICameraPtpLiveView
{
public:
    bool started = true;
    bool driving = false;
    int driveStarts = 0;
    bool isStarted() const override { return started; }
    void sessionStarted() override {}
    void propertyUnpacked(uint16_t) override {}
    void focusDriveStarted() override
    {
        driving = true;
        ++driveStarts;
    }
    bool focusDriving() override { return driving; }
};

class NikonCameraTest : public CameraPtpFixtureT<TestNikon>
{
protected:
    void SetUp() override
    {
        CCameraPtpNikon::setLiveViewFactory([this](const std::shared_ptr<CCameraPtp>& cam) -> std::shared_ptr<CCameraLV> {
            if (!cam) {
                return nullptr;
            }
            lv = std::make_shared<NikonScriptedLiveView>();
            return lv;
        });
        CameraPtpFixtureT<TestNikon>::SetUp();
        for (uint16_t op : {0x1016, 0x9204, 0x90C2}) {
            transport->setDefaultAnswer(op, Answer());
        }
        Answer noEvents;
        noEvents.data = {0, 0};
        transport->setDefaultAnswer(0x90C7, noEvents);
    }

    void TearDown() override
    {
        CameraPtpFixtureT<TestNikon>::TearDown();
        CCameraPtpNikon::setLiveViewFactory(CCameraPtpNikon::LiveViewFactory());
    }

    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        auto c = std::make_shared<CCameraPtpNikon>();
        c->init();
        c->setPtp(ptp);
        return c;
    }

    CCameraPtpNikon& nikon() { return static_cast<CCameraPtpNikon&>(*camera); }

    void build(int32_t model)
    {
        ptp->setModel(model);
        camera->createModelSpecificObjects();
    }

    void know(uint16_t code, uint32_t value, std::vector<uint32_t> values = {}, bool writable = true)
    {
        DevicePropDesc d = enumDesc(code, value, values, writable);
        d.dataType = DevicePropDesc::dtUInt32;
        if (values.empty()) {
            d.formFlag = DevicePropDesc::ffNone;
        }
        ptp->setProperty(code, d);
        camera->propertyUnpacked(code);
    }

    void liveViewOn(bool on) { know(0xD1A2, on ? 1 : 0); }

    std::shared_ptr<NikonScriptedLiveView> lv;
};

} // namespace qrtest
