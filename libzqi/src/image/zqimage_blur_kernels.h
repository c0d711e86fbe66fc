#pragma once
// The line kernels of the two-direction averaging blurs. Each pass runs a first-order
// recursive smoother forward and then backward along every row (horizontal pass) or
// every column (vertical pass) and combines the two directions per method:
//   0  plain smoothing, the mean of both directions;
//   1  two-tap smoothing, the mean of both directions;
//   7  two-tap smoothing whose strength follows a 16-bit weight map per pixel;
//   3  lower envelope (never above the source), 4 upper envelope (never below);
//   2  clamped smoothing: samples between the two directions stay, spikes are cut.
// 16-bit kernels keep the state as 32-bit integers with four fraction bits (16 times the
// sample) and 12-bit weights, so the inner loops are integer only. Float kernels keep
// float state; the two-tap float forms carry half-scale values per direction. Workers
// take rows (horizontal) or column strips (vertical) from the job's shared counter, so
// they write disjoint parts of the image and need no lock of their own.

#include "zqimage.h"
#include "zqlistener.h"
#include "zqmultithreading.h"
#include "zqvector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zqblur {

constexpr bool isTwoTap(ZQI_BlurMethod m)
{
    return m == ZQIBM_TwoDirAveragingTwoTap || m == ZQIBM_TwoDirAveragingWeighted;
}

// Everything a kernel derives from the radii once per call.
struct Weights {
    uint32_t k1 = 0;      // feedback weight of r1, 0..4094
    uint32_t in16 = 0;    // 16 * (4096 - k1): input weight of the one-tap steps
    uint32_t k2r1 = 0;    // two-tap coefficients of r1 and r2, 0..2048
    uint32_t k2r2 = 0;
    float a = 0.f;        // k1 / 4096
    int warmUp = 1;       // leading samples whose mean starts the forward run

    Weights(float r1, float r2)
    {
        k1 = static_cast<uint32_t>(GetAverageWeight_K1(r1));
        in16 = 16 * (4096 - k1);
        k2r1 = static_cast<uint32_t>(GetAverageWeight_K2(r1, ZQIBM_TwoDirAveragingWeighted));
        k2r2 = static_cast<uint32_t>(GetAverageWeight_K2(r2, ZQIBM_TwoDirAveragingWeighted));
        a = static_cast<float>(k1) / 4096.f;
        // ln(2 - 2 * 0.68) in single precision; a = 0 gives -inf and one sample.
        const float q = -0.44628713f / std::log(a);
        const float half = std::max(2.f * q, 2.f) * 0.5f;
        warmUp = std::max(1, static_cast<int>(std::min(half, 1e6f)));
    }
    // The two-tap coefficient of a map value: 0 selects r2, 65535 (almost exactly) r1.
    uint32_t coefficient(uint32_t m) const { return ((65536 - m) * k2r2 + m * k2r1) >> 16; }
};

// Integer state of the 16-bit kernels.
template <ZQI_BlurMethod M>
struct Ops16 {
    using Sample = uint16_t;
    using State = uint32_t;
    using Sum = uint64_t;

    static void start(Sum sum, int n, State& s, Sample& p)
    {
        s = static_cast<State>((16 * sum) / static_cast<Sum>(n));
        p = static_cast<Sample>(s >> 4);
    }
    static State step(State s, uint32_t x, uint32_t p, uint32_t c, const Weights& w)
    {
        if constexpr (isTwoTap(M)) {
            return ((4096 - 2 * c) * s + 16 * c * (x + p) + 2048) >> 12;
        } else if constexpr (M == ZQIBM_TwoDirAveragingLower) {
            return std::min(16 * x, (w.k1 * s + w.in16 * x + 2048) >> 12);
        } else if constexpr (M == ZQIBM_TwoDirAveragingUpper) {
            return std::max(16 * x, (w.k1 * s + w.in16 * x + 2048) >> 12);
        } else if constexpr (M == ZQIBM_TwoDirAveragingClamped) {
            return (w.k1 * s + w.in16 * x) >> 12;
        } else {
            return (w.k1 * s + w.in16 * x + 2048) >> 12;
        }
    }
    static Sample out(State s)
    {
        if constexpr (isTwoTap(M))
            return static_cast<Sample>((s + 4) >> 4);
        else
            return static_cast<Sample>((s + 8) >> 4);
    }
    static void backStart(Sample f, State& s, Sample& p)
    {
        s = 16u * f;
        p = f;
    }
    static Sample combine(uint32_t f, State& s, uint32_t x, bool horizontal)
    {
        if constexpr (isTwoTap(M)) {
            return static_cast<Sample>((f + ((s + 3) >> 4) + 1) >> 1);
        } else if constexpr (M == ZQIBM_TwoDirAveragingLower || M == ZQIBM_TwoDirAveragingUpper) {
            const uint32_t f16 = 16 * f;
            const uint32_t e = M == ZQIBM_TwoDirAveragingLower ? std::min(f16, s) : std::max(f16, s);
            if (horizontal)
                return static_cast<Sample>((2 * e + 15) >> 5);
            const auto r = static_cast<Sample>((s + f16 + 15) >> 5);
            s = e;
            return r;
        } else if constexpr (M == ZQIBM_TwoDirAveragingClamped) {
            const uint32_t F = 16 * f, P = 16 * x;
            const uint32_t lo = std::min(s, F), hi = std::max(s, F);
            uint32_t v;
            if (hi < P) {
                v = hi;
            } else if (P < lo) {
                v = lo;
            } else {
                // Weights up to 2^14 times values up to 2^20 pass 32 bits.
                const uint64_t wa = ((P - lo) >> 6) + 1, wb = ((hi - P) >> 6) + 1;
                v = static_cast<uint32_t>((wa * hi + wb * lo) / (wa + wb));
            }
            return static_cast<Sample>(v >> 4);
        } else {
            return static_cast<Sample>((16 * f + s + 16) >> 5);
        }
    }
};

// Float state; V is float or a four-float vector.
template <ZQI_BlurMethod M, typename V>
struct OpsF {
    using Sample = V;
    using State = V;
    using Sum = V;

    static void start(Sum sum, int n, State& s, Sample& p)
    {
        if constexpr (isTwoTap(M)) {
            s = sum * (0.5f / static_cast<float>(n));
            p = s * 2.f;
        } else {
            s = sum * (1.f / static_cast<float>(n));
            p = s;
        }
    }
    static State step(State s, V x, V p, uint32_t c, const Weights& w)
    {
        if constexpr (isTwoTap(M)) {
            const float g = static_cast<float>(c) * 0.00012207031f;
            const V t = (p + x) * g;
            return t + s * (g * -4.f + 1.f);
        } else {
            const V r = s * w.a + x * (1.f - w.a);
            if constexpr (M == ZQIBM_TwoDirAveragingLower)
                return vmin(x, r);
            else if constexpr (M == ZQIBM_TwoDirAveragingUpper)
                return vmax(x, r);
            else
                return r;
        }
    }
    static Sample out(State s) { return s; }
    static void backStart(Sample f, State& s, Sample& p)
    {
        s = f;
        p = isTwoTap(M) ? f * 2.f : f;
    }
    static Sample combine(V f, State& s, V x, bool horizontal)
    {
        if constexpr (isTwoTap(M)) {
            return f + s;
        } else if constexpr (M == ZQIBM_TwoDirAveragingLower || M == ZQIBM_TwoDirAveragingUpper) {
            const V e = M == ZQIBM_TwoDirAveragingLower ? vmin(f, s) : vmax(f, s);
            if (horizontal)
                return e;
            const V r = (s + f) * 0.5f;
            s = e;
            return r;
        } else if constexpr (M == ZQIBM_TwoDirAveragingClamped) {
            // The weights of the 16-bit form, on the sample scale.
            return vmap(f, s, x, [](float a, float b, float P) {
                const float lo = a < b ? a : b, hi = a < b ? b : a;
                if (hi < P)
                    return hi;
                if (P < lo)
                    return lo;
                const float wa = (P - lo) * 0.25f + 1.f, wb = (hi - P) * 0.25f + 1.f;
                return (wa * hi + wb * lo) / (wa + wb);
            });
        } else {
            return (f + s) * 0.5f;
        }
    }
};

template <typename Sum, typename Sample>
inline void accumulate(Sum& sum, Sample x)
{
    if constexpr (std::is_same_v<Sum, uint64_t>)
        sum += x;
    else
        sum = sum + x;
}

// Samples of one pixel as the kernel sees them: `Lanes` values of type Sample.
template <class Ops, int Lanes, ZQI_BlurMethod M>
bool horizontalPass(ZQImage* image, float r1, float r2, ZQImage* map, ZQListener* listener, ZQThreadingContext* ctx)
{
    using S = typename Ops::Sample;
    using St = typename Ops::State;
    const Weights w(r1, r2);
    const int n = image->m_width;
    const int height = image->m_height;
    const int warm = std::min(w.warmUp, n);
    const double stepProgress = 0.25 / height;
    std::vector<S> forward(static_cast<size_t>(n) * Lanes);
    const uint32_t fixedC = M == ZQIBM_TwoDirAveragingTwoTap ? w.k2r1 : 0;
    for (;;) {
        if (!ctx->ClaimNext(1))
            return true;
        const int y = ctx->index;
        uint8_t* row = image->PixelAddress(0, y);
        const auto* mrow = M == ZQIBM_TwoDirAveragingWeighted ? reinterpret_cast<const uint16_t*>(map->PixelAddress(0, y))
                                                              : nullptr;
        const int mstep = map ? map->m_pixelSize / 2 : 0;
        auto coef = [&](int x) { return mrow ? w.coefficient(mrow[x * mstep]) : fixedC; };
        auto at = [&](int x, int lane) { return row + (static_cast<size_t>(x) * Lanes + lane) * sizeof(S); };
        St s[Lanes];
        S p[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            typename Ops::Sum sum{};
            for (int x = 0; x < warm; ++x)
                accumulate(sum, zqLoad<S>(at(x, l)));
            Ops::start(sum, warm, s[l], p[l]);
        }
        for (int x = 0; x < n; ++x) {
            const uint32_t c = coef(x);
            for (int l = 0; l < Lanes; ++l) {
                const S v = zqLoad<S>(at(x, l));
                s[l] = Ops::step(s[l], v, p[l], c, w);
                forward[static_cast<size_t>(x) * Lanes + l] = Ops::out(s[l]);
                p[l] = v;
            }
        }
        if (listener && !listener->UpdateProgress(stepProgress, true))
            return false;
        for (int l = 0; l < Lanes; ++l)
            Ops::backStart(forward[static_cast<size_t>(n - 1) * Lanes + l], s[l], p[l]);
        for (int x = n - 1; x >= 0; --x) {
            const uint32_t c = coef(x);
            for (int l = 0; l < Lanes; ++l) {
                const S v = zqLoad<S>(at(x, l));
                s[l] = Ops::step(s[l], v, p[l], c, w);
                zqStore(at(x, l), Ops::combine(forward[static_cast<size_t>(x) * Lanes + l], s[l], v, true));
                p[l] = v;
            }
        }
        if (listener && !listener->UpdateProgress(stepProgress, true))
            return false;
    }
}

template <class Ops, int Lanes, ZQI_BlurMethod M>
bool verticalPass(ZQImage* image, float r1, float r2, ZQImage* map, ZQListener* listener, ZQThreadingContext* ctx)
{
    using S = typename Ops::Sample;
    using St = typename Ops::State;
    const Weights w(r1, r2);
    const int width = image->m_width;
    const int height = image->m_height;
    const int warm = std::min(w.warmUp, height);
    // A multiple of 8 near an eighth of one thread's share of the columns: each thread
    // takes about eight strips, which keeps the load balanced.
    const int threads = std::max(1, ctx->shared->threadCount);
    const int q = width / threads / 8;
    const int stripWidth = 8 * ((q - 1) / 8 + 1);
    const size_t lanesPerRow = static_cast<size_t>(stripWidth) * Lanes;
    std::vector<St> state(lanesPerRow);
    std::vector<S> prev(lanesPerRow);
    std::vector<S> strip(lanesPerRow * static_cast<size_t>(height));
    const uint32_t fixedC = M == ZQIBM_TwoDirAveragingTwoTap ? w.k2r1 : 0;
    const int mstep = map ? map->m_pixelSize / 2 : 0;
    for (;;) {
        const int64_t start = ctx->shared->nextIndex.fetch_add(stripWidth);
        ctx->index = static_cast<int>(std::min<int64_t>(start, width));
        ctx->count = stripWidth;
        if (start >= width) {
            ctx->count = 0;
            return true;
        }
        const int x0 = static_cast<int>(start);
        const int cols = std::min(stripWidth, width - x0);
        ctx->count = cols;
        const size_t used = static_cast<size_t>(cols) * Lanes;
        const double stepProgress = 0.25 / height * cols / width;
        auto src = [&](int y) { return image->PixelAddress(x0, y); };
        auto coefRow = [&](int y) {
            return M == ZQIBM_TwoDirAveragingWeighted ? reinterpret_cast<const uint16_t*>(map->PixelAddress(x0, y))
                                                      : nullptr;
        };
        for (size_t i = 0; i < used; ++i) {
            typename Ops::Sum sum{};
            for (int y = 0; y < warm; ++y)
                accumulate(sum, zqLoad<S>(src(y) + i * sizeof(S)));
            Ops::start(sum, warm, state[i], prev[i]);
        }
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = src(y);
            const uint16_t* mrow = coefRow(y);
            S* out = strip.data() + static_cast<size_t>(y) * lanesPerRow;
            for (int j = 0; j < cols; ++j) {
                const uint32_t c = mrow ? w.coefficient(mrow[j * mstep]) : fixedC;
                for (int l = 0; l < Lanes; ++l) {
                    const size_t i = static_cast<size_t>(j) * Lanes + l;
                    const S v = zqLoad<S>(row + i * sizeof(S));
                    state[i] = Ops::step(state[i], v, prev[i], c, w);
                    out[i] = Ops::out(state[i]);
                    prev[i] = v;
                }
            }
            if (listener && !listener->UpdateProgress(stepProgress, true))
                return false;
        }
        const S* last = strip.data() + static_cast<size_t>(height - 1) * lanesPerRow;
        for (size_t i = 0; i < used; ++i)
            Ops::backStart(last[i], state[i], prev[i]);
        for (int y = height - 1; y >= 0; --y) {
            uint8_t* row = src(y);
            const uint16_t* mrow = coefRow(y);
            const S* f = strip.data() + static_cast<size_t>(y) * lanesPerRow;
            for (int j = 0; j < cols; ++j) {
                const uint32_t c = mrow ? w.coefficient(mrow[j * mstep]) : fixedC;
                for (int l = 0; l < Lanes; ++l) {
                    const size_t i = static_cast<size_t>(j) * Lanes + l;
                    const S v = zqLoad<S>(row + i * sizeof(S));
                    state[i] = Ops::step(state[i], v, prev[i], c, w);
                    zqStore(row + i * sizeof(S), Ops::combine(f[i], state[i], v, false));
                    prev[i] = v;
                }
            }
            if (listener && !listener->UpdateProgress(stepProgress, true))
                return false;
        }
    }
}

} // namespace zqblur

// 16-bit samples, 1, 3 or 4 channels.
template <int Channels, ZQI_BlurMethod M>
bool TwoDirAveraging_HorizontalBlurAndCombine(ZQImage* image, float r1, float r2, ZQImage* map, ZQListener* listener,
                                              ZQThreadingContext* context)
{
    return zqblur::horizontalPass<zqblur::Ops16<M>, Channels, M>(image, r1, r2, map, listener, context);
}
template <int Channels, ZQI_BlurMethod M>
bool TwoDirAveraging_VerticalBlurAndCombine(ZQImage* image, float r1, float r2, ZQImage* map, ZQListener* listener,
                                            ZQThreadingContext* context)
{
    return zqblur::verticalPass<zqblur::Ops16<M>, Channels, M>(image, r1, r2, map, listener, context);
}

// Float samples: Sample is float (one value per channel) or a four-float vector holding
// one whole 4-channel pixel.
template <int Channels, typename Sample, ZQI_BlurMethod M>
bool TwoDirAveraging_HorizontalBlurAndCombine_Float(ZQImage* image, float r1, float r2, ZQImage* map,
                                                    ZQListener* listener, ZQThreadingContext* context)
{
    constexpr int lanes = std::is_same_v<Sample, float> ? Channels : 1;
    return zqblur::horizontalPass<zqblur::OpsF<M, Sample>, lanes, M>(image, r1, r2, map, listener, context);
}
template <int Channels, typename Sample, ZQI_BlurMethod M>
bool TwoDirAveraging_VerticalBlurAndCombine_Float(ZQImage* image, float r1, float r2, ZQImage* map,
                                                  ZQListener* listener, ZQThreadingContext* context)
{
    constexpr int lanes = std::is_same_v<Sample, float> ? Channels : 1;
    return zqblur::verticalPass<zqblur::OpsF<M, Sample>, lanes, M>(image, r1, r2, map, listener, context);
}
