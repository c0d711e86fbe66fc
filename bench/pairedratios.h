#pragma once
// Shared by the benchmarks that pair our side with a baseline in every round: the ratio of
// each round, and a verdict that one slow round on a loaded machine cannot swing (the
// median of the rounds' ratios, with their quartiles and extremes as the spread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace benchpairs {

// Runs one round of both sides: `a` first when `aFirst`, else `b` first; `aFirst` flips for
// the next round, so neither side always meets the machine as the other left it.
template <typename A, typename B>
void inTurn(bool& aFirst, A&& a, B&& b)
{
    if (aFirst) {
        a();
        b();
    } else {
        b();
        a();
    }
    aFirst = !aFirst;
}

class RoundRatios
{
public:
    // One round's ratio, as "how many times the baseline's speed".
    void add(double ratio) { m_ratios.push_back(ratio); }
    size_t rounds() const { return m_ratios.size(); }

    // The value below which `fraction` of the rounds lie (linear between neighbours).
    double quantile(double fraction) const
    {
        if (m_ratios.empty()) {
            return 0;
        }
        std::vector<double> sorted = m_ratios;
        std::sort(sorted.begin(), sorted.end());
        const double at = fraction * double(sorted.size() - 1);
        const size_t low = size_t(at);
        const size_t high = std::min(low + 1, sorted.size() - 1);
        return sorted[low] + (sorted[high] - sorted[low]) * (at - double(low));
    }
    double median() const { return quantile(0.5); }

    // "<name>" (the median), "<name>_p25", "<name>_p75", "<name>_min", "<name>_max" and
    // "rounds".
    void report(benchmark::State& state, const std::string& name) const
    {
        state.counters[name] = median();
        state.counters[name + "_p25"] = quantile(0.25);
        state.counters[name + "_p75"] = quantile(0.75);
        state.counters[name + "_min"] = quantile(0);
        state.counters[name + "_max"] = quantile(1);
        state.counters["rounds"] = double(rounds());
    }

private:
    std::vector<double> m_ratios;
};

} // namespace benchpairs
