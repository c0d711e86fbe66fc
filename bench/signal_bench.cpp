// Cost of a direct emission with one and with several subscribers, and of a queued emission
// with its drain, against a plain std::function call as the baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "callback/callback.h"
#include "callback/cexecutionqueue.h"

namespace {

void BM_PlainFunctionCall(benchmark::State& state)
{
    long sum = 0;
    std::function<void(const std::string&)> f = [&](const std::string& s) { sum += s.size(); };
    const std::string text(64, 'x');
    for (auto _ : state)
        f(text);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PlainFunctionCall);

void BM_SignalEmission(benchmark::State& state)
{
    long sum = 0;
    CSignal<std::string> signal;
    CSlotHolder slots;
    for (int i = 0; i < state.range(0); ++i)
        slots += signal.connect([&](const std::string& s) { sum += s.size(); });
    const std::string text(64, 'x');
    for (auto _ : state)
        signal.invoke(text);
    benchmark::DoNotOptimize(sum);
    state.counters["subscribers"] = double(state.range(0));
}
BENCHMARK(BM_SignalEmission)->Arg(1)->Arg(8);

void BM_QueuedEmissionAndDrain(benchmark::State& state)
{
    long sum = 0;
    CExecutionQueue queue;
    CSignal<std::string> signal;
    CSlot slot(signal.connect([&](const std::string& s) { sum += s.size(); }));
    const std::string text(64, 'x');
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i)
            queue.invokeQueued(signal, text);
        queue.processQueue();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_QueuedEmissionAndDrain);

} // namespace
