#pragma once
// Ticks a PTP device at the beats the core's driver takes: the busy beat while a queue
// runs, else a slow beat, either the fixed quarter second or the one that reaches the
// device's next poll (as the driver does with the time the device notes due).

#include "core/tickdue.h"
#include "core/tickpace.h"

#include <algorithm>
#include <cmath>
#include <functional>

enum class SlowBeat { QuarterSecond, NextPoll };

struct DriverBeatsRun
{
    int slowBeats = 0;
    // Slow beats after which the device had queued nothing for the camera.
    int emptySlowBeats = 0;
};

struct DrivenDevice
{
    std::function<bool()> idle;
    std::function<void(float)> tick;
    std::function<float()> msUntilNextPoll;
};

inline DriverBeatsRun runAtDriverBeats(const DrivenDevice& device, SlowBeat pace, float totalMs)
{
    DriverBeatsRun run;
    for (float clock = 0; clock < totalMs;) {
        const bool slow = device.idle();
        float beat = float(coretickpace::kBeatMs);
        if (slow && pace == SlowBeat::QuarterSecond) {
            beat = float(coretickpace::kIdleBeatMs);
        } else if (slow) {
            const float due = device.msUntilNextPoll();
            beat = due < 0 ? float(coretickpace::kLongestIdleBeatMs)
                           : std::clamp(std::ceil(due), float(coretickpace::kBeatMs),
                                        float(coretickpace::kLongestIdleBeatMs));
        }
        device.tick(beat);
        clock += beat;
        if (slow) {
            ++run.slowBeats;
            run.emptySlowBeats += device.idle() ? 1 : 0;
        }
    }
    return run;
}
