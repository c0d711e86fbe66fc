#pragma once
// Runs a list of commands on a PTP device as the device runs every list, and waits for
// its end with the test's own way of ticking.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "cptp.h"
#include "cptpqueuerunner.h"

namespace qrtest {

// `until` ticks until its condition holds and says whether it did. The list's result, or 1
// (and a test failure) when it never ended.
inline int runQueue(const std::shared_ptr<CPtp>& ptp, const std::shared_ptr<CPtpQueueRunner>& runner,
                    const std::function<bool(const std::function<bool()>&)>& until)
{
    bool finished = false;
    int result = 1;
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int r) {
        finished = true;
        result = r;
    })));
    ptp->addQueue(runner);
    EXPECT_TRUE(until([&] { return finished; }));
    return result;
}

} // namespace qrtest
