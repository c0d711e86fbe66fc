// Geometry operations of the image model against OpenCV's C++ API on the same bytes: a
// 6-megapixel 8-bit RGB picture resized to half (ours: the bilinear resize against OpenCV's
// INTER_LINEAR, the same algorithm; the 2 x 2 halving against INTER_AREA, which is the
// same 2 x 2 mean there), resized to an odd size (bilinear against INTER_LINEAR), flipped
// and turned.
// Each iteration runs both sides in alternating order after a warm-up; the results are
// compared (exactly for flips and turns, within a stated tolerance for the resamplers,
// whose kernels differ; the resizes also run with both sides on one thread) and the counters give milliseconds per megapixel of each side and
// the ratio ours / OpenCV of the totals (the target is at most 1.5); ratio_round is the
// median of the rounds' own ratios, with its quartiles and extremes, which one round
// slowed by other work on the machine cannot swing.
#include <benchmark/benchmark.h>

#include "pairedratios.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "zqimage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr double kTimeout = 360000.0;

// A smooth picture with some texture: resamplers with different kernels agree on it
// within a few levels, so their outputs can be compared as the same picture.
void paint(ZQImage& img)
{
    img.Create(kWidth, kHeight, ZQIDF_RGB8, true);
    img.LockData(ZQDataLock::Write, kTimeout);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = img.PixelAddress(0, y);
        for (int x = 0; x < kWidth; ++x) {
            const double v = std::sin(x * 0.013) * std::cos(y * 0.017);
            p[3 * x] = static_cast<uint8_t>(128 + 100 * v);
            p[3 * x + 1] = static_cast<uint8_t>((x * 255) / kWidth);
            p[3 * x + 2] = static_cast<uint8_t>(128 + 90 * std::sin((x + y) * 0.007));
        }
    }
    img.UnlockData(ZQDataLock::Write);
}

// OpenCV's view of an image's pixels (valid while the caller holds a data lock).
cv::Mat view(const ZQImage& img)
{
    return cv::Mat(img.m_height, img.m_width, CV_8UC3, img.m_data, static_cast<size_t>(img.m_stride));
}

// Largest and mean absolute difference of two RGB8 pictures of one size.
bool compare(const ZQImage& ours, const cv::Mat& theirs, int maxAllowed, double meanAllowed, std::string& why)
{
    if (ours.m_width != theirs.cols || ours.m_height != theirs.rows || ours.m_format != ZQIDF_RGB8) {
        why = "sizes differ";
        return false;
    }
    auto* self = const_cast<ZQImage*>(&ours);
    self->LockData(ZQDataLock::Read, kTimeout);
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < ours.m_height; ++y) {
        const uint8_t* a = ours.PixelAddress(0, y);
        const uint8_t* b = theirs.ptr<uint8_t>(y);
        for (int i = 0; i < ours.m_width * 3; ++i) {
            const int d = std::abs(a[i] - b[i]);
            worst = std::max(worst, d);
            sum += d;
        }
    }
    self->UnlockData(ZQDataLock::Read);
    const double mean = sum / (3.0 * ours.m_width * ours.m_height);
    if (worst > maxAllowed || mean > meanAllowed) {
        why = "results differ: largest " + std::to_string(worst) + ", mean " + std::to_string(mean);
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
    // Runs ours on `work`: a fresh copy of the picture, or the previous result for resizes.
    std::function<bool(const ZQImage& picture, ZQImage& work)> ours;
    std::function<void(const cv::Mat& picture, cv::Mat& out)> theirs;
    bool inPlace;       // ours works on a copy of the picture
    int maxDifference;  // per sample
    double meanDifference;
    bool oneThread = false; // both sides on the calling thread alone
};

void run(benchmark::State& state, const Operation& op)
{
    ZQImage picture;
    paint(picture);
    picture.LockData(ZQDataLock::Read, kTimeout);
    const cv::Mat source = view(picture).clone();
    picture.UnlockData(ZQDataLock::Read);

    ZQImage work;
    cv::Mat out;
    const int cvThreads = cv::getNumThreads();
    if (op.oneThread) {
        work.m_disableThreads = 1;
        cv::setNumThreads(1);
    }
    struct RestoreThreads {
        int n;
        ~RestoreThreads() { cv::setNumThreads(n); }
    } restore{cvThreads};
    auto runOurs = [&]() {
        // Resizes draw into the result of the previous run, as OpenCV reuses its output.
        if (op.inPlace)
            work.CopyImage(&picture, ZQIDF_None);
        bool ok = true;
        const double t = seconds([&]() { ok = op.ours(picture, work); });
        return ok ? t : -1.0;
    };
    auto runTheirs = [&]() { return seconds([&]() { op.theirs(source, out); }); };
    // Warm-up: the worker pool, OpenCV's threads and the page cache exist before timing.
    runOurs();
    runTheirs();
    std::string why;
    if (!compare(work, out, op.maxDifference, op.meanDifference, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double oursTotal = 0, theirsTotal = 0;
    benchpairs::RoundRatios ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        benchpairs::inTurn(oursFirst, [&] { a = runOurs(); }, [&] { b = runTheirs(); });
        if (a < 0) {
            state.SkipWithError("the operation failed");
            return;
        }
        oursTotal += a;
        theirsTotal += b;
        if (b > 0)
            ratios.add(a / b);
        state.SetIterationTime(a);
    }
    if (!compare(work, out, op.maxDifference, op.meanDifference, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const double megapixels = kWidth * kHeight / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_ms_per_MP"] = oursTotal * 1e3 / megapixels;
    state.counters["opencv_ms_per_MP"] = theirsTotal * 1e3 / megapixels;
    state.counters["ratio_vs_opencv"] = theirsTotal > 0 ? oursTotal / theirsTotal : 0;
    ratios.report(state, "ratio_round");
}

// At half size both sample the bilinear kernel at the pixel centres, which falls midway
// between four pixels: a 2 x 2 mean; the roundings differ, so samples differ by at most one.
void BM_ResizeHalfBilinear(benchmark::State& state)
{
    run(state, {[](const ZQImage& p, ZQImage& w) { return w.Resize(&p, itBilinear, 0.5f, 0.5f, nullptr); },
                [](const cv::Mat& s, cv::Mat& o) { cv::resize(s, o, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_LINEAR); },
                false, 1, 0.6, state.range(0) != 0});
}

// The halving truncates its 2 x 2 means; INTER_AREA rounds them.
void BM_HalveBy2(benchmark::State& state)
{
    run(state, {[](const ZQImage& p, ZQImage& w) { return w.FastDownSizeBy2(&p, false); },
                [](const cv::Mat& s, cv::Mat& o) { cv::resize(s, o, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA); },
                false, 1, 0.6});
}

// To an odd size: both sample the bilinear kernel at the pixel centres; the fixed-point
// weights and roundings differ, so samples differ by a level or two.
void BM_ResizeOddSize(benchmark::State& state)
{
    constexpr int w = 1733, h = 1157;
    run(state, {[](const ZQImage& p, ZQImage& out) { return out.ResizeTo(&p, w, h, itBilinear, false, nullptr); },
                [](const cv::Mat& s, cv::Mat& o) { cv::resize(s, o, cv::Size(w, h), 0, 0, cv::INTER_LINEAR); },
                false, 2, 0.6, state.range(0) != 0});
}

void BM_FlipVertically(benchmark::State& state)
{
    run(state, {[](const ZQImage&, ZQImage& w) { return w.FlipVertically(); },
                [](const cv::Mat& s, cv::Mat& o) { cv::flip(s, o, 0); }, true, 0, 0.0});
}

void BM_FlipHorizontally(benchmark::State& state)
{
    run(state, {[](const ZQImage&, ZQImage& w) { return w.FlipHorizontally(); },
                [](const cv::Mat& s, cv::Mat& o) { cv::flip(s, o, 1); }, true, 0, 0.0});
}

void BM_Rotate90(benchmark::State& state)
{
    run(state, {[](const ZQImage&, ZQImage& w) { return w.Rotate90(true); },
                [](const cv::Mat& s, cv::Mat& o) { cv::rotate(s, o, cv::ROTATE_90_CLOCKWISE); }, true, 0, 0.0});
}

void BM_Rotate180(benchmark::State& state)
{
    run(state, {[](const ZQImage&, ZQImage& w) { return w.Rotate180(); },
                [](const cv::Mat& s, cv::Mat& o) { cv::rotate(s, o, cv::ROTATE_180); }, true, 0, 0.0});
}

} // namespace

BENCHMARK(BM_ResizeHalfBilinear)->ArgName("one_thread")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HalveBy2)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ResizeOddSize)->ArgName("one_thread")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FlipVertically)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FlipHorizontally)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Rotate90)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Rotate180)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
