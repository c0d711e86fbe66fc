// Overhead per item of the image library's parallel loop, against the same work split over
// plain std::threads (one contiguous share each, threads made for the run) and against
// OpenMP's schedule(dynamic,1), on as many threads, in every iteration. The order of the
// three alternates between iterations; each result is checked against a serial run. The
// counters give microseconds per item of each and the ratios of the loop to the two.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "zqmultithreading.h"

namespace {

using Clock = std::chrono::steady_clock;

// The work of one item: a few rounds of mixing per unit, like a short row of pixels.
uint64_t item(int index, int units)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(index);
    for (int u = 0; u < units; ++u) {
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h += static_cast<uint64_t>(u);
    }
    return h;
}

int threadCount()
{
    return std::min(ZQMultiThreading::GetNumberOfProcessors(false), 64);
}

double runLoop(std::vector<uint64_t>& out, int units)
{
    const int n = static_cast<int>(out.size());
    const auto start = Clock::now();
    ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) {
            while (c->ClaimNext())
                out[static_cast<size_t>(c->index)] = item(c->index, units);
            return true;
        },
        0, n - 1, true, 0, nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runThreads(std::vector<uint64_t>& out, int units)
{
    const int n = static_cast<int>(out.size());
    const int t = threadCount();
    const auto start = Clock::now();
    auto share = [&](int k) {
        const int first = static_cast<int>(static_cast<int64_t>(n) * k / t);
        const int end = static_cast<int>(static_cast<int64_t>(n) * (k + 1) / t);
        for (int i = first; i < end; ++i)
            out[static_cast<size_t>(i)] = item(i, units);
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < t; ++k)
        threads.emplace_back(share, k);
    share(0);
    for (auto& th : threads)
        th.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runOpenMp(std::vector<uint64_t>& out, int units)
{
    const int n = static_cast<int>(out.size());
    const auto start = Clock::now();
#pragma omp parallel for schedule(dynamic, 1) num_threads(threadCount())
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)] = item(i, units);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ParallelLoopVsThreadsVsOpenMp(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    const int units = static_cast<int>(state.range(1));
    std::vector<uint64_t> serial(static_cast<size_t>(items));
    for (int i = 0; i < items; ++i)
        serial[static_cast<size_t>(i)] = item(i, units);
    std::vector<uint64_t> loopOut(serial.size()), threadOut(serial.size()), ompOut(serial.size());
    auto check = [&](const std::vector<uint64_t>& got) {
        if (got != serial) {
            state.SkipWithError("a parallel result differs from the serial one");
            return false;
        }
        return true;
    };
    // Warm-up: the pool's workers and OpenMP's team exist before anything is timed.
    runLoop(loopOut, units);
    runThreads(threadOut, units);
    runOpenMp(ompOut, units);

    double loopTotal = 0, threadTotal = 0, ompTotal = 0;
    int order = 0;
    for (auto _ : state) {
        std::fill(loopOut.begin(), loopOut.end(), 0);
        std::fill(threadOut.begin(), threadOut.end(), 0);
        std::fill(ompOut.begin(), ompOut.end(), 0);
        double loop = 0, threads = 0, omp = 0;
        for (int k = 0; k < 3; ++k) {
            switch ((order + k) % 3) {
            case 0: loop = runLoop(loopOut, units); break;
            case 1: threads = runThreads(threadOut, units); break;
            default: omp = runOpenMp(ompOut, units); break;
            }
        }
        order = (order + 1) % 3;
        if (!check(loopOut) || !check(threadOut) || !check(ompOut))
            break;
        loopTotal += loop;
        threadTotal += threads;
        ompTotal += omp;
        state.SetIterationTime(loop);
    }
    const double perItem = 1e6 / (static_cast<double>(state.iterations()) * items);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
    state.counters["threads"] = threadCount();
    state.counters["loop_us_per_item"] = loopTotal * perItem;
    state.counters["std_thread_us_per_item"] = threadTotal * perItem;
    state.counters["openmp_us_per_item"] = ompTotal * perItem;
    state.counters["ratio_vs_std_thread"] = threadTotal > 0 ? loopTotal / threadTotal : 0;
    state.counters["ratio_vs_openmp"] = ompTotal > 0 ? loopTotal / ompTotal : 0;
}

} // namespace

// (items, units of work per item): many tiny items show the cost of claiming one index at a
// time; fewer, larger items are the shape of image rows.
BENCHMARK(BM_ParallelLoopVsThreadsVsOpenMp)
    ->Args({10000, 1})
    ->Args({10000, 50})
    ->Args({2000, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);
