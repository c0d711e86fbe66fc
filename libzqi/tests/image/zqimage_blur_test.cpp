// The two-direction averaging blurs and the dust repair of ZQImage.

#include "support/imagetools.h"
#include "zqimage.h"
#include "zqimage_blur_kernels.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;

const ZQI_BlurMethod kMethods[] = {ZQIBM_TwoDirAveraging,      ZQIBM_TwoDirAveragingTwoTap,
                                   ZQIBM_TwoDirAveragingClamped, ZQIBM_TwoDirAveragingLower,
                                   ZQIBM_TwoDirAveragingUpper,   ZQIBM_TwoDirAveragingWeighted};

// Writes every sample of an image from value(x, y, channel), in the image's own type.
template <typename F>
void fillSamples(ZQImage& img, F value)
{
    ASSERT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    for (int y = 0; y < img.m_height; ++y) {
        for (int x = 0; x < img.m_width; ++x) {
            for (int c = 0; c < img.m_channels; ++c) {
                uint8_t* p = img.PixelAddress(x, y) + c * img.m_bytesPerSample;
                const double v = value(x, y, c);
                if (img.m_bytesPerSample == 1)
                    *p = static_cast<uint8_t>(v);
                else if (img.m_bytesPerSample == 2)
                    *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
                else
                    *reinterpret_cast<float*>(p) = static_cast<float>(v);
            }
        }
    }
    img.UnlockData(ZQDataLock::ReadWrite);
}

double sampleAt(ZQImage& img, int x, int y, int c = 0)
{
    img.LockData(ZQDataLock::Read, kLockTimeout);
    const uint8_t* p = img.PixelAddress(x, y) + c * img.m_bytesPerSample;
    double v = img.m_bytesPerSample == 1   ? *p
               : img.m_bytesPerSample == 2 ? *reinterpret_cast<const uint16_t*>(p)
                                           : *reinterpret_cast<const float*>(p);
    img.UnlockData(ZQDataLock::Read);
    return v;
}

// The rows' pixel bytes, without any row padding.
std::vector<uint8_t> pixelBytes(ZQImage& img)
{
    std::vector<uint8_t> out;
    img.LockData(ZQDataLock::Read, kLockTimeout);
    const size_t row = static_cast<size_t>(img.m_width) * img.m_pixelSize;
    for (int y = 0; y < img.m_height; ++y)
        out.insert(out.end(), img.PixelAddress(0, y), img.PixelAddress(0, y) + row);
    img.UnlockData(ZQDataLock::Read);
    return out;
}

// A textured picture: gradients, a few edges and noise, on the 16-bit scale.
double texture(int x, int y, int c, uint32_t seed)
{
    std::minstd_rand rng(seed * 7919u + static_cast<uint32_t>(y * 4099 + x * 31 + c));
    const double base = 8000.0 + 150.0 * x + 90.0 * y + 4000.0 * c + ((x / 7 + y / 5) % 2 ? 12000.0 : 0.0);
    return std::min(65535.0, base + static_cast<double>(rng() % 3000));
}

void makeImage(ZQImage& img, int w, int h, ZQI_DataFormat format, uint32_t seed)
{
    ASSERT_TRUE(img.Create(w, h, format, true));
    fillSamples(img, [&](int x, int y, int c) { return texture(x, y, c, seed); });
}

void makeMap(ZQImage& map, int w, int h, int value)
{
    ASSERT_TRUE(map.Create(w, h, ZQIDF_Gray16, true));
    fillSamples(map, [&](int x, int y, int) { return value < 0 ? (x * 977 + y * 331) % 65536 : value; });
}

// Both passes of a method through the kernels themselves, on one thread or on all the
// pool offers (no running average, so even a small image gets every thread).
bool blurDirect(ZQImage& img, ZQI_BlurMethod method, float r1, float r2, ZQImage* map, bool threads,
                ZQListener* listener = nullptr)
{
    if (map)
        map->LockData(ZQDataLock::Read, kLockTimeout);
    img.LockData(ZQDataLock::ReadWrite, kLockTimeout);
    bool ok = true;
    for (const bool horizontal : {true, false}) {
        const ZQThreadingJob job = [&, horizontal](ZQThreadingContext* ctx) {
            switch (method) {
            case ZQIBM_TwoDirAveraging: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveraging>(horizontal, r1, r2, map, listener, ctx);
            case ZQIBM_TwoDirAveragingTwoTap: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingTwoTap>(horizontal, r1, r2, map, listener, ctx);
            case ZQIBM_TwoDirAveragingClamped: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingClamped>(horizontal, r1, r2, map, listener, ctx);
            case ZQIBM_TwoDirAveragingLower: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingLower>(horizontal, r1, r2, map, listener, ctx);
            case ZQIBM_TwoDirAveragingUpper: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingUpper>(horizontal, r1, r2, map, listener, ctx);
            default: return img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingWeighted>(horizontal, r1, r2, map, listener, ctx);
            }
        };
        ok = ok && ZQMultiThreading::StartThreading(job, 0, img.m_height - 1, threads, 0.0, nullptr);
    }
    img.UnlockData(ZQDataLock::ReadWrite);
    if (map)
        map->UnlockData(ZQDataLock::Read);
    return ok;
}

// Counts progress from all workers; answers false once `stopAt` is passed.
class CountingListener : public ZQListener {
public:
    explicit CountingListener(double stopAt = 1e9) : m_stopAt(stopAt) {}
    bool UpdateProgress(double value, bool increment) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_progress = increment ? m_progress + value : value;
        ++m_calls;
        return m_progress < m_stopAt;
    }
    double GetProgress() const override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_progress;
    }
    void Abort() override {}
    bool ReportProgress(double) override { return true; }
    int calls() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    double m_progress = 0.0;
    int m_calls = 0;
    double m_stopAt;
};

const char* methodName(ZQI_BlurMethod m)
{
    switch (m) {
    case ZQIBM_TwoDirAveraging: return "plain";
    case ZQIBM_TwoDirAveragingTwoTap: return "two-tap";
    case ZQIBM_TwoDirAveragingClamped: return "clamped";
    case ZQIBM_TwoDirAveragingLower: return "lower";
    case ZQIBM_TwoDirAveragingUpper: return "upper";
    default: return "weighted";
    }
}

} // namespace

TEST(ZQImageBlur, WeightsAndKernelLength)
{
    struct Case {
        float radius;
        int k1;
        int k2Plain;
        int k2TwoTap;
    };
    // trunc(4096 r / (r + 8)) with the lowest bit cleared.
    const Case cases[] = {{0.f, 0, 4096, 2048}, {1.f, 454, 3642, 1821}, {8.f, 2048, 2048, 1024},
                          {32.f, 3276, 820, 410}, {1000.f, 4062, 34, 17}, {1e9f, 4094, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        EXPECT_EQ(GetAverageWeight_K1(c.radius), c.k1);
        EXPECT_EQ(GetAverageWeight_K2(c.radius, ZQIBM_TwoDirAveragingLower), c.k2Plain);
        EXPECT_EQ(GetAverageWeight_K2(c.radius, ZQIBM_TwoDirAveragingWeighted), c.k2TwoTap);
        EXPECT_EQ(GetAverageWeight_K2(c.radius, ZQIBM_TwoDirAveragingTwoTap), c.k2TwoTap);
    }
    // The warm-up length: one sample up to 32 pixels, 53 at 1000.
    EXPECT_EQ(zqblur::Weights(0.f, 0.f).warmUp, 1);
    EXPECT_EQ(zqblur::Weights(32.f, 0.f).warmUp, 1);
    EXPECT_EQ(zqblur::Weights(1000.f, 0.f).warmUp, 53);
    EXPECT_FLOAT_EQ(GetKernelSize(0.f, 0.68f), 2.f);
    EXPECT_NEAR(GetKernelSize(1000.f, 0.68f), 107.0f, 0.5f);
}

// Every method on every sample layout: a constant image comes out unchanged, one thread
// and all threads give the same bytes (the vertical pass cuts other strips then, and the
// odd width leaves a narrow last strip), and the envelopes stay on their side.
TEST(ZQImageBlur, PropertiesOfEveryMethodAndFormat)
{
    const ZQI_DataFormat formats[] = {ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16, ZQIDF_GrayF, ZQIDF_RGBF, ZQIDF_RGBAF};
    ZQImage map;
    makeMap(map, 203, 61, -1);
    for (const ZQI_DataFormat format : formats) {
        for (const ZQI_BlurMethod method : kMethods) {
            SCOPED_TRACE(std::string(methodName(method)) + " format " + std::to_string(format));
            const bool isFloat = ZQI_BytesPerSample(format) == 4;

            ZQImage flat;
            ASSERT_TRUE(flat.Create(203, 61, format, true));
            fillSamples(flat, [](int, int, int c) { return 20000.0 + 1000 * c; });
            ASSERT_TRUE(flat.Blur(nullptr, -5.f, method, &map, -1, -40.f, nullptr));
            ASSERT_EQ(flat.m_format, format);
            for (int c = 0; c < flat.m_channels; ++c) {
                for (const auto& [x, y] : {std::pair{0, 0}, {101, 30}, {202, 60}, {57, 3}}) {
                    if (isFloat)
                        EXPECT_NEAR(sampleAt(flat, x, y, c), 20000.0 + 1000 * c, 0.05);
                    else
                        EXPECT_EQ(sampleAt(flat, x, y, c), 20000.0 + 1000 * c);
                }
            }

            ZQImage one, all;
            makeImage(one, 203, 61, format, 3);
            makeImage(all, 203, 61, format, 3);
            const std::vector<uint8_t> source = pixelBytes(one);
            ASSERT_TRUE(blurDirect(one, method, 6.f, 30.f, &map, false));
            ASSERT_TRUE(blurDirect(all, method, 6.f, 30.f, &map, true));
            const std::vector<uint8_t> blurred = pixelBytes(one);
            EXPECT_EQ(blurred, pixelBytes(all));
            EXPECT_NE(blurred, source);

            if (method == ZQIBM_TwoDirAveragingLower || method == ZQIBM_TwoDirAveragingUpper) {
                ZQImage original;
                makeImage(original, 203, 61, format, 3);
                int wrongSide = 0;
                for (int y = 0; y < 61; y += 3)
                    for (int x = 0; x < 203; x += 2)
                        for (int c = 0; c < one.m_channels; ++c) {
                            const double before = sampleAt(original, x, y, c), after = sampleAt(one, x, y, c);
                            wrongSide += method == ZQIBM_TwoDirAveragingLower ? after > before : after < before;
                        }
                EXPECT_EQ(wrongSide, 0);
            }
        }
    }
}

// The four-float vector form with SSE2 gives the very bytes of the portable form.
TEST(ZQImageBlur, VectorFormEqualsPortableForm)
{
    ZQImage map;
    makeMap(map, 97, 45, -1);
    for (const ZQI_BlurMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        ZQImage simd, portable;
        makeImage(simd, 97, 45, ZQIDF_RGBAF, 9);
        makeImage(portable, 97, 45, ZQIDF_RGBAF, 9);
        ZQImage* m = &map;
        auto run = [&](ZQImage& img, auto kernels) {
            img.LockData(ZQDataLock::ReadWrite, kLockTimeout);
            map.LockData(ZQDataLock::Read, kLockTimeout);
            for (const bool horizontal : {true, false}) {
                const ZQThreadingJob job = [&, horizontal](ZQThreadingContext* ctx) {
                    return kernels(horizontal, ctx);
                };
                EXPECT_TRUE(ZQMultiThreading::StartThreading(job, 0, img.m_height - 1, true, 0.0, nullptr));
            }
            map.UnlockData(ZQDataLock::Read);
            img.UnlockData(ZQDataLock::ReadWrite);
        };
        auto pick = [&](ZQImage& img, auto sample) {
            using S = decltype(sample);
            run(img, [&](bool horizontal, ZQThreadingContext* ctx) {
                auto go = [&](auto methodTag) {
                    constexpr ZQI_BlurMethod M = decltype(methodTag)::value;
                    return horizontal
                               ? TwoDirAveraging_HorizontalBlurAndCombine_Float<4, S, M>(&img, 4.f, 25.f, m, nullptr, ctx)
                               : TwoDirAveraging_VerticalBlurAndCombine_Float<4, S, M>(&img, 4.f, 25.f, m, nullptr, ctx);
                };
                switch (method) {
                case ZQIBM_TwoDirAveraging: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveraging>());
                case ZQIBM_TwoDirAveragingTwoTap: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveragingTwoTap>());
                case ZQIBM_TwoDirAveragingClamped: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveragingClamped>());
                case ZQIBM_TwoDirAveragingLower: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveragingLower>());
                case ZQIBM_TwoDirAveragingUpper: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveragingUpper>());
                default: return go(std::integral_constant<ZQI_BlurMethod, ZQIBM_TwoDirAveragingWeighted>());
                }
            });
        };
        pick(simd, ZQVector4F_SSE2{});
        pick(portable, ZQVector<4, float>{});
        const std::vector<uint8_t> a = pixelBytes(simd), b = pixelBytes(portable);
        EXPECT_EQ(a, b);
        ZQImage source;
        makeImage(source, 97, 45, ZQIDF_RGBAF, 9);
        EXPECT_NE(a, pixelBytes(source));
    }
}

// The two-tap blurs against an independent recursion: scipy's lfilter run forward and
// backward along the lines from the same warm-up mean, the two directions averaged.
// Each pass on its own is within 1 of it on the 16-bit scale (the kernels round their
// stored forward results and their outputs), and so within 2 after both passes; float
// samples are within 0.05.
TEST(ZQImageBlur, TwoTapMethodsMatchScipyLfilter)
{
    if (::access("/usr/bin/python3", X_OK) != 0 || !testsupport::run("/usr/bin/python3 -c 'import scipy.signal'"))
        GTEST_SKIP() << "python3-scipy is not installed";
    testsupport::TempDir dir;
    const std::string script = dir.path("reference.py");
    ASSERT_TRUE(testsupport::writeFile(script, [] {
        const std::string text = R"PY(
import sys
import numpy as np
from scipy.signal import lfilter
w, h = int(sys.argv[1]), int(sys.argv[2])
r1, r2, m = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
f32 = np.float32
def k1(r):
    return min(int(f32(4096) * f32(r) / (f32(r) + f32(8))), 4094) & ~1
def k2(r):
    return (4096 - k1(r)) >> 1
c = ((65536 - m) * k2(r2) + m * k2(r1)) >> 16
a = f32(k1(r1)) / f32(4096)
n = 1 if a == 0 else max(1, int(max(f32(2) * (f32(-0.44628713) / np.log(a)), f32(2)) * f32(0.5)))
g = c / 4096.0
b, den = [g, g], [1.0, -(1.0 - 2.0 * g)]
def line(v):
    m0 = v[:min(n, len(v))].mean()
    fwd, _ = lfilter(b, den, v, zi=[g * m0 + (1 - 2 * g) * m0])
    bwd, _ = lfilter(b, den, v[::-1], zi=[(1 - g) * fwd[-1]])
    return (fwd + bwd[::-1]) / 2
x = np.fromfile(sys.argv[7], dtype=sys.argv[6]).reshape(h, w).astype(float)
rows = np.apply_along_axis(line, 1, x)
cols = np.apply_along_axis(line, 0, x)
both = np.apply_along_axis(line, 0, rows)
np.concatenate([rows.ravel(), cols.ravel(), both.ravel()]).astype('<f8').tofile(sys.argv[8])
)PY";
        return std::vector<uint8_t>(text.begin(), text.end());
    }()));

    struct Case {
        ZQI_BlurMethod method;
        ZQI_DataFormat format;
        float r1, r2;
        int mapValue; // the constant map; the two-tap method reads r1 alone
    };
    const Case cases[] = {
        {ZQIBM_TwoDirAveragingTwoTap, ZQIDF_Gray16, 3.f, 3.f, 65535},
        {ZQIBM_TwoDirAveragingTwoTap, ZQIDF_Gray16, 20.f, 20.f, 65535},
        {ZQIBM_TwoDirAveragingWeighted, ZQIDF_Gray16, 2.f, 30.f, 40000},
        {ZQIBM_TwoDirAveragingWeighted, ZQIDF_Gray16, 1.f, 64.f, 0},
        {ZQIBM_TwoDirAveragingWeighted, ZQIDF_Gray16, 0.f, 0.f, 1234},
        {ZQIBM_TwoDirAveragingTwoTap, ZQIDF_GrayF, 5.f, 5.f, 65535},
        {ZQIBM_TwoDirAveragingWeighted, ZQIDF_GrayF, 2.f, 30.f, 20000},
    };
    const int w = 37, h = 29;
    const size_t area = static_cast<size_t>(w) * h;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(methodName(c.method)) + " r1 " + std::to_string(c.r1) + " r2 " +
                     std::to_string(c.r2) + " map " + std::to_string(c.mapValue));
        const bool integer = c.format == ZQIDF_Gray16;
        ZQImage map;
        makeMap(map, w, h, c.mapValue);
        ZQImage input;
        makeImage(input, w, h, c.format, 17);
        ASSERT_TRUE(testsupport::writeFile(dir.path("in.raw"), pixelBytes(input)));
        const std::string command = "/usr/bin/python3 " + script + " " + std::to_string(w) + " " + std::to_string(h) +
                                    " " + std::to_string(c.r1) + " " + std::to_string(c.r2) + " " +
                                    std::to_string(c.mapValue) + (integer ? " uint16 " : " float32 ") + dir.path("in.raw") +
                                    " " + dir.path("out.raw");
        ASSERT_TRUE(testsupport::run(command)) << command;
        const std::vector<uint8_t> out = testsupport::readFile(dir.path("out.raw"));
        ASSERT_EQ(out.size(), 3 * area * sizeof(double));
        std::vector<double> expected(3 * area);
        std::memcpy(expected.data(), out.data(), out.size());

        auto worst = [&](ZQImage& img, size_t part) {
            double d = 0.0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    d = std::max(d, std::fabs(sampleAt(img, x, y) - expected[part * area + static_cast<size_t>(y * w + x)]));
            return d;
        };
        for (const bool horizontal : {true, false}) {
            SCOPED_TRACE(horizontal ? "rows" : "columns");
            ZQImage img;
            makeImage(img, w, h, c.format, 17);
            map.LockData(ZQDataLock::Read, kLockTimeout);
            img.LockData(ZQDataLock::ReadWrite, kLockTimeout);
            const ZQThreadingJob job = [&](ZQThreadingContext* ctx) {
                return c.method == ZQIBM_TwoDirAveragingTwoTap
                           ? img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingTwoTap>(horizontal, c.r1, c.r2, &map, nullptr, ctx)
                           : img.Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingWeighted>(horizontal, c.r1, c.r2, &map, nullptr, ctx);
            };
            EXPECT_TRUE(ZQMultiThreading::StartThreading(job, 0, h - 1, true, 0.0, nullptr));
            img.UnlockData(ZQDataLock::ReadWrite);
            map.UnlockData(ZQDataLock::Read);
            EXPECT_LE(worst(img, horizontal ? 0 : 1), integer ? 1.0 : 0.05);
        }
        ZQImage img;
        makeImage(img, w, h, c.format, 17);
        ASSERT_TRUE(img.Blur(nullptr, -c.r1, c.method, &map, -1, c.r2 == 0.f ? 0.f : -c.r2, nullptr));
        EXPECT_LE(worst(img, 2), integer ? 2.0 : 0.05);
    }
}

// Edge cases of the kernels along one line, where each value can be reasoned out.
TEST(ZQImageBlur, LineEdgeCases)
{
    const int w = 9;
    auto row = [&](ZQI_BlurMethod method, float r1, float r2, std::vector<int> values) {
        ZQImage img, map;
        img.Create(w, 1, ZQIDF_Gray16, true);
        fillSamples(img, [&](int x, int, int) { return values[static_cast<size_t>(x)]; });
        makeMap(map, w, 1, 0);
        EXPECT_TRUE(img.Blur(nullptr, -r1, method, &map, -1, r2 == 0.f ? 0.f : -r2, nullptr));
        std::vector<int> out;
        for (int x = 0; x < w; ++x)
            out.push_back(static_cast<int>(sampleAt(img, x, 0)));
        return out;
    };
    const std::vector<int> bumpy = {100, 5000, 300, 300, 40000, 300, 7000, 7000, 2};
    // A radius of 0 leaves the plain, clamped and envelope methods without effect.
    for (const ZQI_BlurMethod m : {ZQIBM_TwoDirAveraging, ZQIBM_TwoDirAveragingClamped, ZQIBM_TwoDirAveragingLower,
                                   ZQIBM_TwoDirAveragingUpper}) {
        SCOPED_TRACE(methodName(m));
        EXPECT_EQ(row(m, 0.f, 0.f, bumpy), bumpy);
    }
    // The two-tap blur with radius 0 is about (previous + 2 sample + next) / 4.
    const std::vector<int> tap = row(ZQIBM_TwoDirAveragingWeighted, 0.f, 0.f, {0, 0, 0, 0, 4000, 0, 0, 0, 0});
    EXPECT_EQ(tap, (std::vector<int>{0, 0, 0, 1000, 2000, 1000, 0, 0, 0}));
    // The clamped blur cuts a lone spike down to the larger one-sided smoothing and keeps
    // both sides of a step close to their values.
    const std::vector<int> spike = row(ZQIBM_TwoDirAveragingClamped, 4.f, 0.f, {1000, 1000, 1000, 1000, 60000, 1000, 1000, 1000, 1000});
    // Radius 4: a = 1364 / 4096, so each one-sided smoothing reaches 1000 + (1 - a) 59000.
    EXPECT_NEAR(spike[4], 40334, 30);
    EXPECT_NEAR(spike[0], 1000, 10);
    const std::vector<int> step = row(ZQIBM_TwoDirAveragingClamped, 4.f, 0.f, {1000, 1000, 1000, 1000, 1000, 50000, 50000, 50000, 50000});
    EXPECT_NEAR(step[3], 1000, 200);
    EXPECT_NEAR(step[6], 50000, 200);
    // Envelopes: the lower one never lifts, the upper one never lowers the bump.
    const std::vector<int> lower = row(ZQIBM_TwoDirAveragingLower, 4.f, 0.f, bumpy);
    const std::vector<int> upper = row(ZQIBM_TwoDirAveragingUpper, 4.f, 0.f, bumpy);
    for (int x = 0; x < w; ++x) {
        EXPECT_LE(lower[static_cast<size_t>(x)], bumpy[static_cast<size_t>(x)]);
        EXPECT_GE(upper[static_cast<size_t>(x)], bumpy[static_cast<size_t>(x)]);
    }
    EXPECT_LT(lower[4], 40000);
    EXPECT_GT(upper[5], 300);
}

// What the dispatcher does before and after the kernels.
TEST(ZQImageBlur, DispatcherArgumentsAndResults)
{
    ZQImage map;
    makeMap(map, 40, 30, 30000);

    // A source is copied with at least 16-bit samples; the source stays as it was.
    ZQImage source;
    makeImage(source, 40, 30, ZQIDF_RGB8, 1);
    fillSamples(source, [](int x, int, int) { return x < 20 ? 10 : 240; });
    ZQImage blurred;
    ASSERT_TRUE(blurred.Blur(&source, 10.f, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.f, nullptr));
    EXPECT_EQ(blurred.m_format, ZQIDF_RGB16);
    EXPECT_EQ(source.m_format, ZQIDF_RGB8);
    EXPECT_EQ(sampleAt(source, 19, 5), 10);
    EXPECT_GT(sampleAt(blurred, 19, 5), 10 << 8);
    EXPECT_LT(sampleAt(blurred, 20, 5), 240 << 8);

    // A radius of 10 % of the larger side equals one of 4 pixels.
    ZQImage percent, pixels;
    makeImage(percent, 40, 30, ZQIDF_Gray16, 2);
    makeImage(pixels, 40, 30, ZQIDF_Gray16, 2);
    ASSERT_TRUE(percent.Blur(nullptr, 10.f, ZQIBM_TwoDirAveragingWeighted, &map, -1, 50.f, nullptr));
    ASSERT_TRUE(pixels.Blur(nullptr, -4.f, ZQIBM_TwoDirAveragingWeighted, &map, -1, -20.f, nullptr));
    EXPECT_EQ(pixelBytes(percent), pixelBytes(pixels));

    // The weighted blur needs a 16-bit one-channel map at least the image's size; without
    // one nothing is read and the image is unchanged.
    ZQImage small, rgbMap;
    makeMap(small, 39, 30, 100);
    makeImage(rgbMap, 40, 30, ZQIDF_RGB16, 1);
    ZQImage img;
    makeImage(img, 40, 30, ZQIDF_Gray16, 4);
    const std::vector<uint8_t> before = pixelBytes(img);
    for (ZQImage* bad : {static_cast<ZQImage*>(nullptr), &small, &rgbMap, &img}) {
        EXPECT_FALSE(img.Blur(nullptr, -3.f, ZQIBM_TwoDirAveragingWeighted, bad, -1, 0.f, nullptr));
        EXPECT_EQ(pixelBytes(img), before);
    }
    // Methods outside the averaging family are not blurs of this kind.
    EXPECT_FALSE(img.Blur(nullptr, -3.f, static_cast<ZQI_BlurMethod>(5), nullptr, -1, 0.f, nullptr));
    EXPECT_EQ(pixelBytes(img), before);
    ZQImage empty;
    EXPECT_FALSE(empty.Blur(nullptr, -3.f, ZQIBM_TwoDirAveragingUpper, nullptr, -1, 0.f, nullptr));
}

// Progress adds up to one whole step per blur, from all workers; a listener that says
// stop makes the blur fail and leaves no half-blurred image behind.
TEST(ZQImageBlur, ProgressAndStop)
{
    ZQImage map;
    makeMap(map, 300, 200, -1);
    ZQImage img;
    makeImage(img, 300, 200, ZQIDF_RGBA16, 5);
    CountingListener all;
    ASSERT_TRUE(blurDirect(img, ZQIBM_TwoDirAveragingWeighted, 3.f, 40.f, &map, true, &all));
    EXPECT_NEAR(all.GetProgress(), 1.0, 1e-9);

    CountingListener none;
    ZQImage dispatched;
    makeImage(dispatched, 300, 200, ZQIDF_GrayF, 5);
    ASSERT_TRUE(dispatched.Blur(nullptr, -3.f, ZQIBM_TwoDirAveragingClamped, nullptr, -1, 0.f, &none));
    EXPECT_NEAR(none.GetProgress(), 1.0, 1e-9);

    for (const double stopAt : {0.1, 0.7}) {
        SCOPED_TRACE(stopAt);
        CountingListener stopping(stopAt);
        ZQImage stopped;
        makeImage(stopped, 300, 200, ZQIDF_Gray16, 5);
        EXPECT_FALSE(stopped.Blur(nullptr, -3.f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.f, &stopping));
        EXPECT_TRUE(stopped.IsEmpty());
        EXPECT_LT(stopping.GetProgress(), 1.0);
    }
}

// Dust marked in the map is filled from the clean pixels around it; everything else
// stays as it was.
TEST(ZQImageDustMap, RepairsDrawnDust)
{
    const int w = 60, h = 40;
    auto clean = [](int x, int y, int c) { return 10000.0 + 300.0 * x + 200.0 * y + 1000.0 * c; };
    for (const ZQI_DataFormat format : {ZQIDF_RGB16, ZQIDF_Gray8, ZQIDF_RGBAF}) {
        SCOPED_TRACE(format);
        const double scale = ZQI_BytesPerSample(format) == 1 ? 1.0 / 256 : 1.0;
        ZQImage img, map;
        ASSERT_TRUE(img.Create(w + 10, h + 5, format, true));
        ASSERT_TRUE(map.Create(w, h, ZQIDF_Gray16, true));
        // Specks: a 3x3 blot, a single pixel and a line; a dark pixel outside the map
        // stays, since only the common area is repaired.
        auto dusty = [](int x, int y) {
            return (x >= 20 && x < 23 && y >= 10 && y < 13) || (x == 40 && y == 30) || (y == 5 && x >= 5 && x < 12);
        };
        fillSamples(img, [&](int x, int y, int c) { return dusty(x, y) || (x == w + 3) ? 50.0 * scale : clean(x, y, c) * scale; });
        fillSamples(map, [&](int x, int y, int) { return dusty(x, y) ? 65535 : (x == 0 && y == 0 ? 16384 : 0); });
        ZQImage original;
        ASSERT_TRUE(original.CopyImage(&img, ZQIDF_None));
        ASSERT_TRUE(img.ApplyDustMap(&map, 16384));
        for (int y = 0; y < h + 5; ++y) {
            for (int x = 0; x < w + 10; ++x) {
                for (int c = 0; c < img.m_channels && c < 3; ++c) {
                    // A ramp is filled from its neighbours to within their spread; a pixel
                    // marked at the threshold itself is both repaired and a source.
                    if (dusty(x, y) || (x == 0 && y == 0))
                        ASSERT_NEAR(sampleAt(img, x, y, c), clean(x, y, c) * scale, 1200.0 * scale + 1)
                            << x << "," << y << " channel " << c;
                    else
                        ASSERT_EQ(sampleAt(img, x, y, c), sampleAt(original, x, y, c)) << x << "," << y;
                }
            }
        }
    }

    // The map must be one channel of 16-bit samples; a map with no clean pixel at all
    // leaves the image alone rather than painting it black.
    ZQImage img, rgbMap, allDust;
    makeImage(img, 8, 8, ZQIDF_Gray16, 1);
    makeImage(rgbMap, 8, 8, ZQIDF_RGB16, 1);
    makeMap(allDust, 8, 8, 65535);
    const std::vector<uint8_t> before = pixelBytes(img);
    EXPECT_FALSE(img.ApplyDustMap(&rgbMap, 16384));
    EXPECT_FALSE(img.ApplyDustMap(nullptr, 16384));
    EXPECT_TRUE(img.ApplyDustMap(&allDust, 16384));
    EXPECT_EQ(pixelBytes(img), before);
}

// Workers of both passes write disjoint rows and strips of one image and report to one
// listener at the same time; the result is that of a single thread.
TEST(ZQImageBlurRace, WorkersShareImageAndListener)
{
    ZQImage map;
    makeMap(map, 157, 120, -1);
    for (const ZQI_DataFormat format : {ZQIDF_RGB16, ZQIDF_RGBAF}) {
        SCOPED_TRACE(format);
        ZQImage threaded, single;
        makeImage(threaded, 157, 120, format, 11);
        makeImage(single, 157, 120, format, 11);
        CountingListener listener;
        ASSERT_TRUE(blurDirect(threaded, ZQIBM_TwoDirAveragingWeighted, 2.f, 20.f, &map, true, &listener));
        ASSERT_TRUE(blurDirect(single, ZQIBM_TwoDirAveragingWeighted, 2.f, 20.f, &map, false));
        EXPECT_EQ(pixelBytes(threaded), pixelBytes(single));
        EXPECT_NEAR(listener.GetProgress(), 1.0, 1e-9);
    }
}
