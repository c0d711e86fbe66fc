// The image operations on the worker pool against the same operations on the calling
// thread alone, paired in every round (the order alternating): the wall time and the
// processor time of the whole process for each, and the ratios pool / one thread. Both
// sides give the same pixels, checked in every round.
//
// - A 1024 x 680 RGB8 to RGB16 conversion: small enough that waking workers costs about
//   what it saves; the pool must not be slower in wall time than one thread.
// - A live-view-like frame: the conversion, a shrink to 512 x 340 and a halving, one
//   frame after another; processor time per frame as well as wall time.
// - A 6000 x 4000 conversion: large enough that the pool must be clearly faster.
#include <benchmark/benchmark.h>

#include "pairedratios.h"
#include "zqimage.h"
#include "zqmultithreading.h"

#include <time.h>

#include <cstdint>
#include <functional>

namespace {

double wallNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

bool picture(ZQImage& img, int width, int height)
{
    if (!img.Create(width, height, ZQIDF_RGB8, true) || !img.LockData(ZQDataLock::Write, 360000.0))
        return false;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = img.PixelAddress(0, y);
        for (int x = 0; x < width * 3; ++x)
            p[x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x >> 3));
    }
    img.UnlockData(ZQDataLock::Write);
    return true;
}

// One side's work: the target images are made once and reused, like a live view's.
struct Side {
    ZQImage converted, shrunk, halved;
    double wall = 0, cpu = 0;

    explicit Side(bool pool)
    {
        const int flag = pool ? 0 : 1;
        converted.m_disableThreads = flag;
        shrunk.m_disableThreads = flag;
        halved.m_disableThreads = flag;
    }
};

bool convert(Side& side, const ZQImage& source)
{
    return side.converted.CopyImage(&source, ZQIDF_RGB16);
}

bool frame(Side& side, const ZQImage& source)
{
    return convert(side, source) &&
           (side.shrunk.m_width == 512 || side.shrunk.Create(512, 340, ZQIDF_RGB16, true)) &&
           side.shrunk.Draw(&side.converted, nullptr, 0.0, 0.0, -1.0, -1.0, 1.0, itBilinear, 0, nullptr) &&
           side.halved.FastDownSizeBy2(&side.shrunk, false);
}

bool same(Side& a, Side& b)
{
    return a.converted.HasTheSameContent(&b.converted) &&
           (a.shrunk.IsEmpty() || (a.shrunk.HasTheSameContent(&b.shrunk) && a.halved.HasTheSameContent(&b.halved)));
}

// Rounds of `steps` operations on each side, timed apart.
void paired(benchmark::State& state, int width, int height, int steps,
            const std::function<bool(Side&, const ZQImage&)>& operation)
{
    ZQImage source;
    if (!picture(source, width, height)) {
        state.SkipWithError("no source picture");
        return;
    }
    Side pool(true), single(false);
    // Warm-up: the pool's workers exist, the targets are allocated and the running
    // averages have their first measurements.
    for (int i = 0; i < 20; ++i) {
        if (!operation(pool, source) || !operation(single, source)) {
            state.SkipWithError("an operation failed");
            return;
        }
    }
    benchpairs::RoundRatios wallRatios, cpuRatios;
    double poolWall = 0, singleWall = 0, poolCpu = 0, singleCpu = 0;
    bool poolFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Side& side = (k == 0) == poolFirst ? pool : single;
            const double w0 = wallNow(), c0 = cpuNow();
            for (int i = 0; i < steps; ++i)
                operation(side, source);
            side.wall = wallNow() - w0;
            side.cpu = cpuNow() - c0;
        }
        poolFirst = !poolFirst;
        if (!same(pool, single)) {
            state.SkipWithError("the pool and one thread differ");
            return;
        }
        wallRatios.add(pool.wall / single.wall);
        cpuRatios.add(pool.cpu / single.cpu);
        poolWall += pool.wall;
        singleWall += single.wall;
        poolCpu += pool.cpu;
        singleCpu += single.cpu;
        state.SetIterationTime(pool.wall);
    }
    const double n = static_cast<double>(state.iterations()) * steps;
    state.counters["threads"] = ZQMultiThreading::GetNumberOfProcessors(false);
    state.counters["pool_wall_us"] = poolWall / n * 1e6;
    state.counters["one_thread_wall_us"] = singleWall / n * 1e6;
    state.counters["pool_cpu_us"] = poolCpu / n * 1e6;
    state.counters["one_thread_cpu_us"] = singleCpu / n * 1e6;
    wallRatios.report(state, "wall_pool_over_one_thread");
    cpuRatios.report(state, "cpu_pool_over_one_thread");
}

void BM_SmallConversion(benchmark::State& state)
{
    paired(state, 1024, 680, 20, convert);
}

void BM_LiveViewFrames(benchmark::State& state)
{
    paired(state, 1024, 680, 20, frame);
}

void BM_LargeConversion(benchmark::State& state)
{
    paired(state, 6000, 4000, 1, convert);
}

} // namespace

BENCHMARK(BM_SmallConversion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LiveViewFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LargeConversion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
