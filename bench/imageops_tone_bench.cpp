// Colour conversion and table lookup of the image library against OpenCV's cvtColor and
// LUT on the same bytes: 16-bit RGB to YUV and back (OpenCV's YCrCb, whose Cr and Cb are
// our V and U), and 8-bit RGB through the sRGB-to-linear table. Every iteration runs both
// on a fresh copy of one picture, in alternating order, after a warm-up that also checks
// that the two results agree. The counters give milliseconds per megapixel of each and
// the ratio of ours to OpenCV's (target: at most 1.5); argument 0 lets both use every
// core, argument 1 keeps both on one thread.
#include <benchmark/benchmark.h>

#include "pairedratios.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "zqcurves.h"
#include "zqimage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A picture with smooth gradients and fine texture, so neither side meets only a few
// distinct values.
template <typename T>
std::vector<T> picture(int scale)
{
    std::vector<T> s(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            T* p = &s[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<T>((x * 255 / kWidth) * scale + (noise >> 28));
            p[1] = static_cast<T>((y * 255 / kHeight) * scale + (noise >> 24 & 15));
            p[2] = static_cast<T>(((x + y) % 256) * scale);
        }
    return s;
}

template <typename T>
void load(ZQImage& img, const std::vector<T>& samples)
{
    const size_t row = static_cast<size_t>(kWidth) * 3;
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(img.PixelAddress(0, y), samples.data() + row * y, row * sizeof(T));
}

template <typename T>
bool agree(const ZQImage& img, const cv::Mat& mat, int tolerance)
{
    for (int y = 0; y < kHeight; ++y) {
        const T* a = reinterpret_cast<const T*>(img.PixelAddress(0, y));
        const T* b = mat.ptr<T>(y);
        for (int i = 0; i < kWidth * 3; ++i)
            if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > tolerance)
                return false;
    }
    return true;
}

double seconds(const std::function<void()>& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Operation {
    int cvType;
    // Prepares the input of each side (untimed), then the two timed runs.
    std::function<void(ZQImage&)> prepareOurs;
    std::function<void(cv::Mat&)> prepareTheirs;
    std::function<bool(ZQImage&)> ours;
    std::function<void(const cv::Mat&, cv::Mat&)> theirs;
    std::function<bool(const ZQImage&, const cv::Mat&)> check;
};

void runComparison(benchmark::State& state, const Operation& op, ZQI_DataFormat format)
{
    ZQImage img;
    if (!img.Create(kWidth, kHeight, format, true) || !img.LockData(ZQDataLock::ReadWrite, 360000.0)) {
        state.SkipWithError("no image");
        return;
    }
    // Argument 1 runs both sides on one thread, which shows the work per core apart from
    // how each spreads it over a loaded machine.
    const bool oneThread = state.range(0) == 1;
    img.m_disableThreads = oneThread ? 1 : 0;
    const int cvThreads = cv::getNumThreads();
    cv::setNumThreads(oneThread ? 1 : cvThreads);
    cv::Mat input(kHeight, kWidth, op.cvType), output;
    // Warm-up: the worker pool, OpenCV's threads and the tables exist before anything is
    // timed, and the two results are compared.
    op.prepareOurs(img);
    op.prepareTheirs(input);
    op.ours(img);
    op.theirs(input, output);
    if (!op.check(img, output)) {
        img.UnlockData(ZQDataLock::ReadWrite);
        cv::setNumThreads(cvThreads);
        state.SkipWithError("our result differs from OpenCV's");
        return;
    }
    double oursTotal = 0, theirsTotal = 0;
    bool oursFirst = true;
    // Each side's input is copied just before its own run: the copy leaves the tail of
    // the picture in the cache, and a copy made for both sides up front would favour
    // whichever was copied last.
    const auto runOurs = [&] {
        op.prepareOurs(img);
        return seconds([&] { op.ours(img); });
    };
    const auto runTheirs = [&] {
        op.prepareTheirs(input);
        return seconds([&] { op.theirs(input, output); });
    };
    for (auto _ : state) {
        double a = 0, b = 0;
        benchpairs::inTurn(oursFirst, [&] { a = runOurs(); }, [&] { b = runTheirs(); });
        oursTotal += a;
        theirsTotal += b;
        state.SetIterationTime(a);
    }
    if (!op.check(img, output))
        state.SkipWithError("our result differs from OpenCV's");
    img.UnlockData(ZQDataLock::ReadWrite);
    cv::setNumThreads(cvThreads);
    const double perMp = 1e3 / (static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6);
    state.counters["ms_per_MP"] = oursTotal * perMp;
    state.counters["opencv_ms_per_MP"] = theirsTotal * perMp;
    state.counters["ratio_vs_opencv"] = theirsTotal > 0 ? oursTotal / theirsTotal : 0;
}

// The image is locked by the benchmark, so the conversions (which take no lock) run on it
// directly.
void BM_RGBtoYUV16_vs_cvtColor(benchmark::State& state)
{
    const std::vector<uint16_t> rgb = picture<uint16_t>(256);
    Operation op;
    op.cvType = CV_16UC3;
    op.prepareOurs = [&](ZQImage& img) {
        load(img, rgb);
        img.m_colorSpace = ZQICS_RGB;
    };
    op.prepareTheirs = [&](cv::Mat& m) { std::memcpy(m.data, rgb.data(), rgb.size() * sizeof(uint16_t)); };
    op.ours = [](ZQImage& img) { return img.RGBtoYUV(ZQICS_YUV); };
    op.theirs = [](const cv::Mat& in, cv::Mat& out) { cv::cvtColor(in, out, cv::COLOR_RGB2YCrCb); };
    op.check = [](const ZQImage& img, const cv::Mat& m) { return agree<uint16_t>(img, m, 32); };
    runComparison(state, op, ZQIDF_RGB16);
}

void BM_YUVtoRGB16_vs_cvtColor(benchmark::State& state)
{
    // Both sides start from OpenCV's YCrCb of the picture.
    const std::vector<uint16_t> rgb = picture<uint16_t>(256);
    cv::Mat src(kHeight, kWidth, CV_16UC3, const_cast<uint16_t*>(rgb.data())), ycc;
    cv::cvtColor(src, ycc, cv::COLOR_RGB2YCrCb);
    std::vector<uint16_t> yuv(ycc.ptr<uint16_t>(0), ycc.ptr<uint16_t>(0) + rgb.size());
    Operation op;
    op.cvType = CV_16UC3;
    op.prepareOurs = [&](ZQImage& img) {
        load(img, yuv);
        img.m_colorSpace = ZQICS_YUV;
    };
    op.prepareTheirs = [&](cv::Mat& m) { std::memcpy(m.data, yuv.data(), yuv.size() * sizeof(uint16_t)); };
    op.ours = [](ZQImage& img) { return img.YUVtoRGB(ZQICS_RGB); };
    op.theirs = [](const cv::Mat& in, cv::Mat& out) { cv::cvtColor(in, out, cv::COLOR_YCrCb2RGB); };
    op.check = [](const ZQImage& img, const cv::Mat& m) { return agree<uint16_t>(img, m, 160); };
    runComparison(state, op, ZQIDF_RGB16);
}

void BM_LinearTable8_vs_LUT(benchmark::State& state)
{
    const std::vector<uint8_t> rgb = picture<uint8_t>(1);
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v)
        table.at<uint8_t>(v) = static_cast<uint8_t>((sRGB_Gamma_to_Linear()[v * 256] >> 8) & 0xFF);
    Operation op;
    op.cvType = CV_8UC3;
    op.prepareOurs = [&](ZQImage& img) {
        load(img, rgb);
        img.m_colorSpace = ZQICS_RGB;
    };
    op.prepareTheirs = [&](cv::Mat& m) { std::memcpy(m.data, rgb.data(), rgb.size()); };
    op.ours = [](ZQImage& img) { return img.toLinearRGB(); };
    op.theirs = [&table](const cv::Mat& in, cv::Mat& out) { cv::LUT(in, table, out); };
    op.check = [](const ZQImage& img, const cv::Mat& m) { return agree<uint8_t>(img, m, 0); };
    runComparison(state, op, ZQIDF_RGB8);
}

} // namespace

BENCHMARK(BM_RGBtoYUV16_vs_cvtColor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_YUVtoRGB16_vs_cvtColor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LinearTable8_vs_LUT)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
