// Decoding plus the full display analysis of a live-view JPEG, against the JPEG library's
// own decode of the same frame in the same run, in CPU time of the whole process (run it
// pinned to one core: taskset -c 2 liveview_decode_bench). Our decode is first checked to
// give the library's pixels exactly, so that both sides do the same work. Two frames: a
// synthetic 1024x680 one and the real 1056x704 frame of a Canon camera from the shared
// recordings (QR_SHARED_DIR, or ../shared beside the checkout; skipped when absent). The
// ratio is reported as the "ratio_to_turbojpeg" counter and the frame rate on one core as "fps".
#include "cliveviewunpacker.h"
#include "pairedratios.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "qrtestpaths.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 680;
// The real camera answer starts with its JPEG record: 8 header bytes, then the stream.
constexpr size_t kCanonJpegRecord = 464126;

enum Frame : int64_t
{
    frSynthetic = 0,
    frCanon = 1,
};

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A frame with smooth areas, edges and fine texture, compressed as a camera would.
std::vector<uint8_t> syntheticJpeg()
{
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
}

std::string sharedFolder()
{
    return testpaths::sharedDir() + "/ptp-captures";
}

std::vector<uint8_t> canonJpeg()
{
    std::ifstream in(sharedFolder() + "/canon-eos-viewfinder-data.bin", std::ios::binary);
    const std::vector<uint8_t> answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (answer.size() < kCanonJpegRecord)
        return {};
    return std::vector<uint8_t>(answer.begin() + 8, answer.begin() + kCanonJpegRecord);
}

const std::vector<uint8_t>& frameJpeg(int64_t frame)
{
    static const std::vector<uint8_t> synthetic = syntheticJpeg();
    static const std::vector<uint8_t> canon = canonJpeg();
    return frame == frCanon ? canon : synthetic;
}

// The JPEG library's own decode of a frame into RGB, with the fast transform and plain
// upsampling that live view asks of it.
class TurboDecoder
{
public:
    TurboDecoder() : m_handle(tjInitDecompress()) {}
    ~TurboDecoder() { tjDestroy(m_handle); }
    TurboDecoder(const TurboDecoder&) = delete;
    TurboDecoder& operator=(const TurboDecoder&) = delete;

    bool open(const std::vector<uint8_t>& jpeg)
    {
        int subsampling = 0;
        int colourspace = 0;
        if (jpeg.empty() || tjDecompressHeader3(m_handle, jpeg.data(), jpeg.size(), &m_width, &m_height, &subsampling,
                                                &colourspace) != 0)
            return false;
        m_rgb.resize(size_t(m_width) * size_t(m_height) * 3);
        return true;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<uint8_t>& rgb() const { return m_rgb; }
    void decode(const std::vector<uint8_t>& jpeg)
    {
        tjDecompress2(m_handle, jpeg.data(), jpeg.size(), m_rgb.data(), m_width, 0, m_height, TJPF_RGB,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        benchmark::DoNotOptimize(m_rgb.data());
    }

private:
    tjhandle m_handle;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_rgb;
};

// The largest difference of any sample between our decode of the frame and the JPEG
// library's; -1 when the two differ in size or ours failed. Both must be the same work
// for the ratio to mean anything.
int largestDecodeDifference(const CByteArray& bytes, TurboDecoder& turbo, const std::vector<uint8_t>& jpeg)
{
    turbo.decode(jpeg);
    const ZQImageFile ours = CLiveViewUnpacker::unpackLiveViewFrame(bytes, false);
    if (!ours.isCreated() || ours.width() != turbo.width() || ours.height() != turbo.height() ||
        ours.numChannels() != 3 || ours.bytesPerPixel() != 3)
        return -1;
    int largest = 0;
    const size_t rowBytes = size_t(turbo.width()) * 3;
    for (int y = 0; y < turbo.height(); ++y) {
        const uint8_t* a = ours.scanline(y);
        const uint8_t* b = turbo.rgb().data() + size_t(y) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i)
            largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

// arg 0: which frame.
void BM_TurboJpegDecode(benchmark::State& state)
{
    const auto& jpeg = frameJpeg(state.range(0));
    TurboDecoder turbo;
    if (!turbo.open(jpeg)) {
        state.SkipWithError("frame not available");
        return;
    }
    const double t0 = processCpuSeconds();
    for (auto _ : state) {
        turbo.decode(jpeg);
    }
    const double seconds = (processCpuSeconds() - t0) / double(state.iterations());
    state.counters["fps"] = 1.0 / seconds;
}

// arg 0: which frame; arg 1: 0 decode and histogram only (the default settings), 1
// averaging, focus peaking and brightness boost as well. Every iteration also decodes the
// frame with the JPEG library alone, the two taking turns at going first; the ratio of the
// two CPU times, summed over the run, is "ratio_to_turbojpeg", and the median of the
// iterations' own ratios, with its quartiles and extremes, "ratio_round". Pairing them
// keeps the ratio steady on a loaded machine.
void BM_LiveViewDecodeAndAnalyse(benchmark::State& state)
{
    const auto& jpeg = frameJpeg(state.range(0));
    TurboDecoder turbo;
    if (!turbo.open(jpeg)) {
        state.SkipWithError("frame not available");
        return;
    }
    const CByteArray bytes(jpeg.data(), jpeg.size());
    const int difference = largestDecodeDifference(bytes, turbo, jpeg);
    if (difference != 0) {
        state.SkipWithError(("our decode differs from the JPEG library's, by " + std::to_string(difference)).c_str());
        return;
    }
    CLiveViewUnpacker unpacker;
    if (state.range(1) == 1) {
        unpacker.setAveraging(1);
        unpacker.setEnableDetectFocus(true);
        unpacker.setBrightnessBoost(1);
    }
    double ours = 0;
    double baseline = 0;
    benchpairs::RoundRatios ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        benchpairs::inTurn(
            oursFirst,
            [&] {
                const double t0 = processCpuSeconds();
                ZQImageFile picture = CLiveViewUnpacker::unpackLiveViewFrame(bytes, false);
                CLiveViewUnpacker::IMAGE record = unpacker.analyseImage(
                    std::move(picture), CLiveViewUnpacker::ikLiveView, CLiveViewUnpacker::kRotationNone);
                benchmark::DoNotOptimize(record.image.scanline(0));
                a = processCpuSeconds() - t0;
            },
            [&] {
                const double t0 = processCpuSeconds();
                turbo.decode(jpeg);
                b = processCpuSeconds() - t0;
            });
        ours += a;
        baseline += b;
        if (b > 0)
            ratios.add(a / b);
    }
    state.counters["fps"] = double(state.iterations()) / ours;
    // The share of the pixels the peaking paints: how much of the frame takes the full paint.
    state.counters["marked"] = double(unpacker.highlightedPixels()) / (double(turbo.width()) * turbo.height());
    if (baseline > 0)
        state.counters["ratio_to_turbojpeg"] = ours / baseline;
    ratios.report(state, "ratio_round");
}

} // namespace

BENCHMARK(BM_TurboJpegDecode)->Arg(frSynthetic)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LiveViewDecodeAndAnalyse)
    ->Args({frSynthetic, 0})
    ->Args({frSynthetic, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_TurboJpegDecode)->Arg(frCanon)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LiveViewDecodeAndAnalyse)
    ->Args({frCanon, 0})
    ->Args({frCanon, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
