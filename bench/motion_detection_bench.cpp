// Motion detection per frame at 1024 x 680 and 1920 x 1280 on one thread, against OpenCV
// doing the same work on the same frames: the difference from a floating base (absdiff and
// the mean of the three channels), the base's running average (accumulateWeighted with
// 103/1024) and a 100-band histogram per cell of a 4 x 3 grid (calcHist), with the 95th
// percentile of each cell. Frames of a textured scene with a moving square cycle; in every
// iteration both sides measure the same frame in alternating order, and the motion levels
// of the two must agree (within one level: OpenCV keeps the base in floats). Counters:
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
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 4;
constexpr int kColumns = 4, kRows = 3;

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

// The same measure with OpenCV's building blocks.
class OpenCvDetector
{
public:
    int process(const cv::Mat& frame)
    {
        frame.convertTo(m_frameF, CV_32FC3, 256.0);
        if (m_base.empty()) {
            m_frameF.copyTo(m_base);
            return -1;
        }
        cv::absdiff(m_base, m_frameF, m_diff);
        cv::transform(m_diff, m_mean, cv::Matx13f(1.0f / 3, 1.0f / 3, 1.0f / 3));
        cv::accumulateWeighted(m_frameF, m_base, 103.0 / 1024.0);
        const int cw = motiongrid::cellExtent(frame.cols, kColumns), ch = motiongrid::cellExtent(frame.rows, kRows);
        const int bands = CMotionDetector::kBands;
        const float range[] = {0.0f, float(CMotionDetector::kUpperLimit)};
        const float* ranges[] = {range};
        int value = 0;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const cv::Rect cell(c * cw, r * ch, std::min(cw, frame.cols - c * cw), std::min(ch, frame.rows - r * ch));
                const cv::Mat roi = m_mean(cell);
                const int channels[] = {0};
                cv::calcHist(&roi, 1, channels, cv::Mat(), m_hist, 1, &bands, ranges);
                const double target = double(uint64_t(cell.area()) * CMotionDetector::kPercentile / 100);
                double sum = 0;
                for (int b = 0; b < bands; ++b) {
                    sum += m_hist.at<float>(b);
                    if (sum >= target) {
                        value = std::max(value, int(float(b) * 655.36f));
                        break;
                    }
                }
            }
        return CMotionDetector::levelOf(value);
    }

private:
    cv::Mat m_frameF, m_base, m_diff, m_mean, m_hist;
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
        if (std::abs(a - b) > 1 || a == 0) {
            state.SkipWithError("the two measures disagree on the warm-up frames");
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
        if (std::abs(a - b) > 1) {
            state.SkipWithError("the two measures disagree");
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
