// A 25 MB data phase from the scripted camera, carried through the USB container layer,
// the command runner and the device's answer dispatch to the completion, against a plain
// memcpy of the same bytes measured in the same run (registered first, so it runs
// first). The ratio is reported as the data-phase benchmark's "ratio_to_memcpy" counter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "../libzqr/tests/support/cptptesttransport.h"
#include "command/cptpcommand_common.h"
#include "cptp.h"

namespace {
constexpr size_t kDataPhase = 25u * 1024u * 1024u;

std::vector<uint8_t> payload()
{
    std::vector<uint8_t> bytes(kDataPhase);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 131 + (i >> 12));
    }
    return bytes;
}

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

    size_t received = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool done = false;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
            runner->createCommand(qctGenericPtpTransaction, ptp));
        command->setTransactionParam(0x1009, 1, 0x42);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
                received = t->m_inData.getSize();
                benchmark::DoNotOptimize(t->m_inData.getData());
            })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { done = true; })));
        ptp->addQueue(runner);
        for (int tick = 0; tick < 10 && !done; ++tick) {
            transport->onUpdate(10);
            ptp->onUpdate(10);
        }
        if (!done || received != kDataPhase) {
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
