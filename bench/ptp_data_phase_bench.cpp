// A 25 MB data phase from the scripted camera, carried through the USB container layer,
// the command runner and the device's answer dispatch to the completion, against a plain
// memcpy of the same bytes measured in the same run (registered first, so it runs
// first). The ratio is reported as the data-phase benchmark's "ratio_to_memcpy" counter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "cptp.h"
#include "ptpbenchsupport.h"

namespace {
using ptpbench::kDataPhase;
using ptpbench::payload;

double g_memcpySecondsPerIteration = 0;

void BM_Memcpy25MB(benchmark::State& state)
{
    const std::vector<uint8_t> source = payload();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A fresh destination each time, as the data phase gets a fresh buffer.
        std::unique_ptr<uint8_t[]> destination(new uint8_t[kDataPhase]);
        std::memcpy(destination.get(), source.data(), kDataPhase);
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    const auto t1 = std::chrono::steady_clock::now();
    g_memcpySecondsPerIteration = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataPhase));
}

void BM_PtpDataPhase25MB(benchmark::State& state)
{
    auto transport = std::make_shared<CPtpTestTransport>();
    transport->init();
    auto device = transport->addTestDevice("Bench camera");
    std::shared_ptr<CPtp> ptp = CPtp::createPtp(pdtGeneric, device);
    CPtpTestTransport::Answer answer;
    answer.data = payload();
    transport->setDefaultAnswer(0x1009, answer); // GetObject

    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (ptpbench::runGetObject(*transport, ptp) != kDataPhase) {
            state.SkipWithError("the data phase did not complete");
            break;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    // The memcpy benchmark is registered first, so it has run in this same process.
    if (g_memcpySecondsPerIteration > 0) {
        state.counters["ratio_to_memcpy"] = seconds / g_memcpySecondsPerIteration;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataPhase));
    ptp->deinit();
    transport->deinit();
}

} // namespace

BENCHMARK(BM_Memcpy25MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtpDataPhase25MB)->Unit(benchmark::kMillisecond);
