#pragma once
// A generic PTP device bound to the scripted camera, ticked the way the core tick does it:
// the transport first, then the device's front runner.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cptp.h"
#include "support/cptptesttransport.h"

class PtpDeviceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        transport = std::make_shared<CPtpTestTransport>();
        ASSERT_TRUE(transport->init());
        device = transport->addTestDevice("Scripted EOS");
        ptp = CPtp::createPtp(pdtGeneric, device);
        ASSERT_NE(ptp, nullptr);
    }

    void TearDown() override
    {
        if (ptp) {
            ptp->deinit();
        }
        transport->deinit();
    }

    void tick(float ms = 10)
    {
        transport->onUpdate(ms);
        ptp->onUpdate(ms);
    }

    // Ticks until `done` holds, at most `limit` ticks; a bounded wait, never a sleep.
    bool tickUntil(const std::function<bool()>& done, int limit = 500)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            tick();
        }
        return done();
    }

    std::shared_ptr<CPtpTestTransport> transport;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<CPtp> ptp;
};
