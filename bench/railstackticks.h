#pragma once
// The stack the rail benchmarks run: shots taken the way the core tick drives a rail (its
// time, then the stack program's step, every 5 ms), with the duration of every tick.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "cfocusdevice.h"

// The durations of the ticks, in milliseconds, sorted.
inline std::vector<double> railStackTicks(CFocusDevice& rail, int shots)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ticks;
    int taken = 0;
    bool moving = false;
    while (taken < shots) {
        const auto start = Clock::now();
        rail.updateTime(5.0f);
        if (!moving) {
            rail.shoot();
            rail.driveLens(CFocusDevice::dirToInfinity, 1);
            moving = true;
        } else if (!rail.isBusy()) {
            moving = false;
            ++taken;
        }
        ticks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

// Reports the tick count, the longest tick and the 99th percentile; answers the latter.
inline double reportRailTicks(benchmark::State& state, const std::vector<double>& sorted)
{
    const double p99 = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    state.counters["ticks"] = double(sorted.size());
    state.counters["longest_ms"] = sorted.empty() ? 0.0 : sorted.back();
    state.counters["p99_ms"] = p99;
    return p99;
}
