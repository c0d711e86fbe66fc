#pragma once
// A camera whose session opens when asked, for the device-list tests.

#include "support/testcamera.h"

#include <atomic>

namespace qrtest {

class SessionCamera : public TestCamera
{
public:
    int startSession() override
    {
        ++starts;
        open = true;
        signalSessionStarted().invoke(std::static_pointer_cast<CCamera>(shared_from_this()));
        return 0;
    }
    int stopSession() override
    {
        ++stops;
        open = false;
        return 0;
    }
    bool isSessionStarted() override { return open; }

    std::atomic<bool> open { false };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
};

} // namespace qrtest
