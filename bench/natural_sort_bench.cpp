// Sorting 20,000 camera file names in natural order against a plain byte-order sort of
// the same names in the same run; the "ratio" counter is natural time / byte time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "text/cstring.h"

namespace {
std::vector<CString> shuffledNames()
{
    std::vector<CString> names;
    names.reserve(20000);
    char buffer[32];
    for (int i = 1; i <= 20000; ++i) {
        std::snprintf(buffer, sizeof(buffer), "IMG_%04d.JPG", i);
        names.emplace_back(buffer);
    }
    std::mt19937 random(12345);
    std::shuffle(names.begin(), names.end(), random);
    return names;
}

template<typename Less>
double sortSeconds(const std::vector<CString>& input, Less less)
{
    std::vector<CString> names = input;
    const auto start = std::chrono::steady_clock::now();
    std::sort(names.begin(), names.end(), less);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(names.data());
    return std::chrono::duration<double>(stop - start).count();
}

void NaturalSortAgainstByteSort(benchmark::State& state)
{
    const std::vector<CString> input = shuffledNames();
    double naturalTotal = 0;
    double byteTotal = 0;
    for (auto _ : state) {
        const double byteSeconds =
            sortSeconds(input, [](const CString& a, const CString& b) { return a < b; });
        const double naturalSeconds = sortSeconds(input, CString::naturalSortLessThanComparison);
        byteTotal += byteSeconds;
        naturalTotal += naturalSeconds;
        state.SetIterationTime(naturalSeconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["natural_ms"] = naturalTotal / iterations * 1000.0;
    state.counters["byte_ms"] = byteTotal / iterations * 1000.0;
    state.counters["ratio"] = byteTotal > 0 ? naturalTotal / byteTotal : 0.0;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
} // namespace

BENCHMARK(NaturalSortAgainstByteSort)->UseManualTime()->Unit(benchmark::kMillisecond);
