// Motion detection per frame at 1024 x 680 and 1920 x 1280 on one thread, against OpenCV's
// 8-bit pipeline on the same frames in the same process: the difference from a base
// (absdiff on CV_8UC3 and the mean of the three channels), the base's running average
// (addWeighted with 103/1024) and the 95th percentile of each cell of a 4 x 3 grid
// (threshold and countNonZero on CV_8U, bisecting the levels). Frames of a textured scene
// with a moving square cycle; in every iteration both sides measure the same frame in
// alternating order, and the motion levels of the two must agree (within two levels: OpenCV
// keeps the base in 8 bits, ours in 16). Counters:
// milliseconds per frame and per megapixel of each side, and the ratio of ours to OpenCV's
// (targets: at most 1.5, and at most 3 ms per megapixel).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "controllers/remote/eventtriggers/cmotiondetector.h"
#include "controllers/remote/eventtriggers/cmotiongrid.h"
#include "pairedratios.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 4;
constexpr int kColumns = 4, kRows = 3;
// How far the two motion levels may lie apart: OpenCV's 8-bit base rounds at every frame,
// so it stops short of a frame by up to a few 8-bit steps where ours, in 16 bits, follows;
// a level is 2.56 such steps.
constexpr int kLevelTolerance = 2;

// A scene with fine texture and a bright square that moves from frame to frame.
std::vector<uint8_t> scene(int width, int height, int frame)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    uint32_t noise = 777;
    const int side = height / 5;
    const int sx = (frame * width / kFrames) % (width - side), sy = height / 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const bool square = x >= sx && x < sx + side && y >= sy && y < sy + side;
            p[0] = square ? 250 : uint8_t(40 + (x * 90 / width) + (noise >> 29));
            p[1] = square ? 240 : uint8_t(60 + (y * 80 / height) + (noise >> 28 & 7));
            p[2] = square ? 230 : uint8_t(90 + ((x + y) % 64));
        }
    return rgb;
}

ZQImageFile asFile(const std::vector<uint8_t>& rgb, int width, int height)
{
    ZQImageFile f;
    f.load(CByteArray(rgb.data(), rgb.size()), ZQImageFile::ffRawPixels, CSizex<int>(width, height), nullptr);
    return f;
}

// The same measure with OpenCV's 8-bit building blocks, as one would write a motion
// detector with it: the base is an 8-bit frame moved 103/1024 of the way towards each frame
// (addWeighted), the difference is absdiff on CV_8UC3 and the mean of its three channels
// (transform to CV_8U). A cell's 95th percentile is found with threshold and countNonZero:
// a frame's level L is the smallest for which no watched cell has more than 5 % of its
// pixels in the bands above L, and a bisection over the 100 levels finds it, each step one
// threshold of the whole mean and a countNonZero per cell. The base's 8 bits round where
// ours keeps 16, so the levels may differ a little (kLevelTolerance).
class OpenCvDetector
{
public:
    int process(const cv::Mat& frame)
    {
        if (m_base.empty()) {
            frame.copyTo(m_base);
            return -1;
        }
        cv::absdiff(m_base, frame, m_diff);
        cv::transform(m_diff, m_mean, cv::Matx13f(1.0f / 3, 1.0f / 3, 1.0f / 3));
        cv::addWeighted(frame, 103.0 / 1024.0, m_base, 921.0 / 1024.0, 0.0, m_base);
        const int cw = motiongrid::cellExtent(frame.cols, kColumns), ch = motiongrid::cellExtent(frame.rows, kRows);
        m_cells.clear();
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                m_cells.emplace_back(c * cw, r * ch, std::min(cw, frame.cols - c * cw), std::min(ch, frame.rows - r * ch));
        // True when every cell has at most its allowance of pixels in a band above `level`:
        // the band of an 8-bit mean m is m * 100 / 256, above `level` from m = ceil((level + 1) * 2.56).
        const auto atMost = [&](int level) {
            const int first = ((level + 1) * 256 + 99) / 100;
            if (first > 255)
                return true;
            cv::threshold(m_mean, m_above, first - 1, 255, cv::THRESH_BINARY);
            for (const cv::Rect& cell : m_cells) {
                const uint64_t area = uint64_t(cell.area());
                const uint64_t allowed = area - area * CMotionDetector::kPercentile / 100;
                if (uint64_t(cv::countNonZero(m_above(cell))) > allowed)
                    return false;
            }
            return true;
        };
        int low = 0, high = CMotionDetector::kBands - 1;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (atMost(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

private:
    cv::Mat m_base, m_diff, m_mean, m_above;
    std::vector<cv::Rect> m_cells;
};

void BM_MotionDetection(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    cv::setNumThreads(1);
    std::vector<ZQImageFile> ours;
    std::vector<cv::Mat> theirs;
    std::vector<std::vector<uint8_t>> pixels;
    for (int i = 0; i < kFrames; ++i) {
        pixels.push_back(scene(width, height, i));
        ours.push_back(asFile(pixels.back(), width, height));
        theirs.emplace_back(height, width, CV_8UC3, pixels.back().data());
    }
    std::unordered_set<CPointx<int>> zones;
    for (int x = 0; x < kColumns; ++x)
        for (int y = 0; y < kRows; ++y)
            zones.insert(CPointx<int>(x, y));
    CMotionDetector detector;
    OpenCvDetector reference;
    // Warm-up: both build their base, then measure each frame once and must agree.
    detector.process(ours[0], {kColumns, kRows}, zones);
    reference.process(theirs[0]);
    for (int i = 1; i <= kFrames; ++i) {
        const int a = detector.process(ours[size_t(i % kFrames)], {kColumns, kRows}, zones).level;
        const int b = reference.process(theirs[size_t(i % kFrames)]);
        if (std::abs(a - b) > kLevelTolerance || a == 0) {
            state.SkipWithError(("the two measures disagree on the warm-up frames: ours " + std::to_string(a) +
                                 ", OpenCV's " + std::to_string(b))
                                    .c_str());
            return;
        }
    }
    benchpairs::RoundRatios ratios;
    double oursSeconds = 0, theirsSeconds = 0;
    int frame = 0;
    for (auto _ : state) {
        const size_t f = size_t(frame % kFrames);
        int a = 0, b = 0;
        double tOurs = 0, tTheirs = 0;
        const auto runOurs = [&] {
            const auto start = Clock::now();
            a = detector.process(ours[f], {kColumns, kRows}, zones).level;
            tOurs = std::chrono::duration<double>(Clock::now() - start).count();
        };
        const auto runTheirs = [&] {
            const auto start = Clock::now();
            b = reference.process(theirs[f]);
            tTheirs = std::chrono::duration<double>(Clock::now() - start).count();
        };
        if (frame % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        if (std::abs(a - b) > kLevelTolerance) {
            state.SkipWithError(
                ("the two measures disagree: ours " + std::to_string(a) + ", OpenCV's " + std::to_string(b)).c_str());
            return;
        }
        benchmark::DoNotOptimize(a);
        oursSeconds += tOurs;
        theirsSeconds += tTheirs;
        ratios.add(tOurs / tTheirs);
        state.SetIterationTime(tOurs);
        ++frame;
    }
    const double megapixels = double(width) * height / 1.0e6;
    state.counters["ours_ms"] = oursSeconds * 1000.0 / frame;
    state.counters["opencv_ms"] = theirsSeconds * 1000.0 / frame;
    state.counters["ours_ms_per_MP"] = oursSeconds * 1000.0 / frame / megapixels;
    state.counters["opencv_ms_per_MP"] = theirsSeconds * 1000.0 / frame / megapixels;
    ratios.report(state, "ratio");
}

} // namespace

BENCHMARK(BM_MotionDetection)->Args({1024, 680})->Args({1920, 1280})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
