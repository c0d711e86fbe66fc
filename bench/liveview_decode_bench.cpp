// Decoding plus the full display analysis of a 1024x680 live-view JPEG, against the
// JPEG library's own decode of the same frame in the same run. The ratio is reported as
// the "ratio_to_turbojpeg" counter and the frame rate on one core as "fps".
#include "cliveviewunpacker.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 680;

double g_turboSecondsPerFrame = 0;

// A frame with smooth areas, edges and fine texture, compressed as a camera would.
const std::vector<uint8_t>& frameJpeg()
{
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const bool block = ((x / 64) + (y / 64)) % 2 == 0;
                const double wave = 60.0 * std::sin(x * 0.05) * std::cos(y * 0.03);
                uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                const int base = (block ? 150 : 80) + int(wave) + int((noise >> 24) % 24);
                p[0] = uint8_t(std::clamp(base + 20, 0, 255));
                p[1] = uint8_t(std::clamp(base, 0, 255));
                p[2] = uint8_t(std::clamp(base - 30 + (x * 40) / kWidth, 0, 255));
            }
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_422, 85, 0);
        std::vector<uint8_t> bytes(out, out + size);
        tjFree(out);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

void BM_TurboJpegDecode(benchmark::State& state)
{
    const auto& jpeg = frameJpeg();
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), kWidth, 0, kHeight, TJPF_RGB,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        benchmark::DoNotOptimize(rgb.data());
    }
    const auto t1 = std::chrono::steady_clock::now();
    tjDestroy(handle);
    g_turboSecondsPerFrame = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    state.counters["fps"] = 1.0 / g_turboSecondsPerFrame;
}

// arg 0: decode and histogram only (the default settings); 1: averaging, focus peaking
// and brightness boost as well.
void BM_LiveViewDecodeAndAnalyse(benchmark::State& state)
{
    const auto& jpeg = frameJpeg();
    const CByteArray bytes(jpeg.data(), jpeg.size());
    CLiveViewUnpacker unpacker;
    if (state.range(0) == 1) {
        unpacker.setAveraging(1);
        unpacker.setEnableDetectFocus(true);
        unpacker.setBrightnessBoost(1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ZQImageFile picture = CLiveViewUnpacker::unpackImage(bytes, false, nullptr);
        CLiveViewUnpacker::IMAGE record =
            unpacker.analyseImage(std::move(picture), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
        benchmark::DoNotOptimize(record.image.scanline(0));
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    state.counters["fps"] = 1.0 / seconds;
    if (g_turboSecondsPerFrame > 0)
        state.counters["ratio_to_turbojpeg"] = seconds / g_turboSecondsPerFrame;
}

} // namespace

BENCHMARK(BM_TurboJpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveViewDecodeAndAnalyse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
