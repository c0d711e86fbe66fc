// Cost of taking one live-view frame apart and handing it on: the Nikon frame header of a
// 1024x680 frame parsed, the picture cut out and handed to the session (whose frame signal
// has one listener), against a plain copy of the frame's bytes. Both run in every
// iteration, alternating which goes first, and the "ratio" counter is hand-over time over
// copy time (it should stay under 1.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cameramodel.h"
#include "csession.h"
#include "ptp/cptpliveview.h"

namespace {

using Clock = std::chrono::steady_clock;

// About what a 1024x680 live-view JPEG of good quality weighs.
constexpr size_t kPictureBytes = 160 * 1024;
constexpr uint32_t kHeaderLength = 0x1F8;
constexpr int kFramesPerRound = 64;

CByteArray makeFrame()
{
    std::vector<uint8_t> v(8 + kHeaderLength + kPictureBytes, 0);
    v[0] = uint8_t(kHeaderLength >> 24);
    v[1] = uint8_t(kHeaderLength >> 16);
    v[2] = uint8_t(kHeaderLength >> 8);
    v[3] = uint8_t(kHeaderLength);
    auto be16 = [&](size_t at, uint16_t value) {
        v[at] = uint8_t(value >> 8);
        v[at + 1] = uint8_t(value);
    };
    be16(8 + 4, 1024);
    be16(8 + 6, 680);
    be16(8 + 8, 1024);
    be16(8 + 10, 680);
    be16(8 + 16, 256);
    be16(8 + 18, 170);
    uint8_t* picture = v.data() + 8 + kHeaderLength;
    for (size_t i = 0; i < kPictureBytes; ++i) {
        picture[i] = uint8_t(i * 131 + (i >> 9));
    }
    picture[0] = 0xFF;
    picture[1] = 0xD8;
    picture[kPictureBytes - 2] = 0xFF;
    picture[kPictureBytes - 1] = 0xD9;
    return CByteArray(v.data(), v.size());
}

double runHandOver(const CByteArray& frame, CSession& session)
{
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) {
        CPTPNikonLiveView reader{int32_t(cmNikonD850)};
        reader.assignLvObject(frame);
        CCameraLV::LiveViewInfo info;
        reader.makeLvInfo(info);
        if (info.image.getSize() != kPictureBytes) {
            std::abort();
        }
        session.onDownloadedLiveView(info);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runCopy(const CByteArray& frame)
{
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) {
        CByteArray copy(frame.getData(), frame.getSize());
        benchmark::DoNotOptimize(copy.getData());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LiveViewFrameHandOverVsCopy(benchmark::State& state)
{
    const CByteArray frame = makeFrame();
    auto session = std::make_shared<CSession>();
    size_t received = 0;
    CSlotHolder slots;
    slots += session->signalDownloadedLV().connect(
        [&received](const CCameraLV::LiveViewInfo& info) { received += info.image.getSize(); });
    runHandOver(frame, *session);
    runCopy(frame);
    double handOverTotal = 0;
    double copyTotal = 0;
    bool handOverFirst = true;
    for (auto _ : state) {
        double handOver = 0;
        double copy = 0;
        if (handOverFirst) {
            handOver = runHandOver(frame, *session);
            copy = runCopy(frame);
        } else {
            copy = runCopy(frame);
            handOver = runHandOver(frame, *session);
        }
        handOverFirst = !handOverFirst;
        handOverTotal += handOver;
        copyTotal += copy;
        state.SetIterationTime(handOver);
    }
    benchmark::DoNotOptimize(received);
    const double frames = double(state.iterations()) * kFramesPerRound;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["hand_over_us"] = benchmark::Counter(1e6 * handOverTotal / frames);
    state.counters["copy_us"] = benchmark::Counter(1e6 * copyTotal / frames);
    state.counters["ratio"] = benchmark::Counter(copyTotal > 0 ? handOverTotal / copyTotal : 0);
}

} // namespace

BENCHMARK(BM_LiveViewFrameHandOverVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
