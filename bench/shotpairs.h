#pragma once
// Shared by the shot-to-file benchmarks: the totals of the repetitions that pair a shot
// with its bare data phase, and the counters they report.

#include <benchmark/benchmark.h>

namespace shotbench {

struct PairTotals
{
    double dataSeconds = 0;
    double shotSeconds = 0;
    long ticks = 0;

    // One repetition's pair; the shot is the repetition's time.
    void add(benchmark::State& state, double data, double shot, long shotTicks)
    {
        dataSeconds += data;
        shotSeconds += shot;
        ticks += shotTicks;
        state.SetIterationTime(shot);
    }

    // "shot_ms", "data_phase_ms", "ratio_to_data_phase" (both sides summed over the same
    // repetitions) and "ticks_per_shot", with the tick period they ran at.
    void report(benchmark::State& state, int periodMs) const
    {
        if (state.iterations() == 0 || dataSeconds <= 0) {
            return;
        }
        const double n = double(state.iterations());
        state.counters["tick_ms"] = periodMs;
        state.counters["shot_ms"] = shotSeconds / n * 1e3;
        state.counters["data_phase_ms"] = dataSeconds / n * 1e3;
        state.counters["ratio_to_data_phase"] = shotSeconds / dataSeconds;
        state.counters["ticks_per_shot"] = double(ticks) / n;
    }
};

} // namespace shotbench
