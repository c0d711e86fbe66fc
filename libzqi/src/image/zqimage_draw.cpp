// Scaled drawing of one image into another: a separable resampler over per-axis weight
// tables, run on the worker pool one destination row per claim; plain two-tap draws of
// 8-bit images run in fixed point on runs of rows.

#include "zqimage.h"
#include "zqimage_halve_p.h"
#include "zqinterpolator.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kTimeout = 360000.0;

// Seconds per drawn pixel, shared by every draw of the process.
double g_drawAverage = 0.0;

int32_t mix(int32_t d, int32_t s, double w)
{
    return static_cast<int32_t>(std::lround(d + (s - d) * w));
}

// A 16-bit-scale value brought to what the destination's samples can hold, rounded to
// the nearest step (SetByFormat would otherwise truncate 8-bit results).
int32_t quantize(double v, int bytesPerSample)
{
    if (bytesPerSample == 1)
        return static_cast<int32_t>(std::clamp(std::lround(v / 256.0), 0L, 255L)) << 8;
    if (bytesPerSample == 2)
        return static_cast<int32_t>(std::clamp(std::lround(v), 0L, 65535L));
    return static_cast<int32_t>(std::clamp(v, -2147483520.0, 2147483520.0));
}

// Rounds half away from zero like lround, for the non-negative range that remains after
// clamping, without a library call per sample.
template <typename T>
T toSample(float v)
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return static_cast<T>(std::min(std::max(v, 0.f), static_cast<float>(std::numeric_limits<T>::max())) + 0.5f);
}

// Everything a row job needs; shared read-only by the participants.
struct DrawJob {
    const ZQImage* source = nullptr;
    ZQImage* target = nullptr;
    ZQRectT<int> area;
    ZQImageDraw_Weights wx;
    ZQImageDraw_Weights wy;
    double opacity = 1.0;
    bool opaque = false;
    bool invert = false;
    bool copyAlpha = false;
    ZQListener* listener = nullptr;
    double rowProgress = 0.0;
    // Fixed-point forms of two-tap tables (see fixedTaps); empty when not used. fx holds
    // per position the sample offsets of both taps and the first tap's weight.
    std::vector<int32_t> fx;
    std::vector<int32_t> fy;

    // Reports one finished row; false once the listener asks to stop.
    bool rowDone() const { return !listener || listener->UpdateProgress(rowProgress, true); }
};

// The horizontal pass of one row: `column` holds the vertically resampled samples of
// the source columns from `first` on, with C channels each. The tap count is fixed per kernel,
// so it is a constant here.
template <int C, int Taps>
void horizontalPass(const ZQImageDraw_Weights& wx, const float* column, int first, float* row)
{
    const int32_t* xi = wx.index.data();
    const float* xw = wx.weight.data();
    for (int x = 0; x < wx.count; ++x, xi += Taps, xw += Taps) {
        float acc[C] = {};
        for (int k = 0; k < Taps; ++k) {
            const float* c = column + static_cast<std::ptrdiff_t>(xi[k] - first) * C;
            for (int ch = 0; ch < C; ++ch)
                acc[ch] += xw[k] * c[ch];
        }
        for (int ch = 0; ch < C; ++ch)
            row[x * C + ch] = acc[ch];
    }
}

// The same for a tap count known only at run time (area sampling when shrinking).
template <int C>
void horizontalPassAnyTaps(const ZQImageDraw_Weights& wx, const float* column, int first, float* row)
{
    const int taps = wx.taps;
    const int32_t* xi = wx.index.data();
    const float* xw = wx.weight.data();
    for (int x = 0; x < wx.count; ++x, xi += taps, xw += taps) {
        float acc[C] = {};
        for (int k = 0; k < taps; ++k) {
            if (xw[k] == 0.f)
                continue;
            const float* c = column + static_cast<std::ptrdiff_t>(xi[k] - first) * C;
            for (int ch = 0; ch < C; ++ch)
                acc[ch] += xw[k] * c[ch];
        }
        for (int ch = 0; ch < C; ++ch)
            row[x * C + ch] = acc[ch];
    }
}

// Source samples of type T with C channels (alpha first when alphaFirst), resampled into
// the job's area of the target.
template <typename T, int C, bool alphaFirst>
bool drawRows(const DrawJob& job, ZQThreadingContext* context)
{
    const ZQImage& src = *job.source;
    ZQImage& dst = *job.target;
    const int spanFirst = job.wx.sourceFirst;
    const int span = job.wx.sourceLast - spanFirst + 1;
    const int width = job.area.Width();
    std::vector<float> column(static_cast<size_t>(span) * C);
    std::vector<float> row(static_cast<size_t>(width) * C);
    const float scale = std::is_same_v<T, uint8_t> ? 256.f : 1.f;
    const bool sameFormat = dst.m_format == src.m_format;
    const bool plain = job.opacity >= 1.0 && job.opaque;
    const bool yuvSource = src.m_colorSpace == 3 || src.m_colorSpace == 4;
    const int a = alphaFirst ? 0 : 3;
    const int c0 = alphaFirst ? 1 : 0;
    while (context->ClaimNext(1)) {
        const int r = context->index;
        const int32_t* yi = &job.wy.index[static_cast<size_t>(r) * job.wy.taps];
        const float* yw = &job.wy.weight[static_cast<size_t>(r) * job.wy.taps];
        // Vertical pass over the source columns that the horizontal taps read.
        std::fill(column.begin(), column.end(), 0.f);
        for (int k = 0; k < job.wy.taps; ++k) {
            const float w = yw[k];
            if (w == 0.f)
                continue;
            const T* s = reinterpret_cast<const T*>(src.PixelAddress(spanFirst, yi[k]));
            float* c = column.data();
            const int n = span * C;
            for (int i = 0; i < n; ++i)
                c[i] += w * static_cast<float>(s[i]);
        }
        switch (job.wx.taps) {
        case 1: horizontalPass<C, 1>(job.wx, column.data(), spanFirst, row.data()); break;
        case 2: horizontalPass<C, 2>(job.wx, column.data(), spanFirst, row.data()); break;
        case 4: horizontalPass<C, 4>(job.wx, column.data(), spanFirst, row.data()); break;
        default: horizontalPassAnyTaps<C>(job.wx, column.data(), spanFirst, row.data()); break;
        }
        const int y = job.area.top + r;
        if (sameFormat && plain) {
            T* d = reinterpret_cast<T*>(dst.PixelAddress(job.area.left, y));
            for (int i = 0; i < width * C; ++i)
                d[i] = toSample<T>(row[static_cast<size_t>(i)]);
            if constexpr (C == 4) {
                if (!job.copyAlpha) {
                    const T opaqueAlpha = std::is_same_v<T, uint8_t> ? T(255) : T(0xFF00);
                    for (int x = 0; x < width; ++x)
                        d[x * 4 + a] = opaqueAlpha;
                }
            }
            if (!job.rowDone())
                return false;
            continue;
        }
        ZQColor s, d;
        for (int x = 0; x < width; ++x) {
            const float* v = &row[static_cast<size_t>(x) * C];
            double c[4];
            if constexpr (C == 1) {
                c[0] = c[1] = c[2] = v[0] * scale;
                c[3] = 0xFF00;
            } else {
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] = v[c0 + ch] * scale;
                c[3] = C == 4 ? v[a] * scale : 0xFF00;
            }
            if (yuvSource) {
                c[1] -= 32768;
                c[2] -= 32768;
            }
            const int bps = dst.m_bytesPerSample;
            s.colorSpace = src.m_colorSpace;
            s.c0 = quantize(c[0], bps);
            s.c1 = quantize(c[1], bps);
            s.c2 = quantize(c[2], bps);
            s.alpha = quantize(c[3], bps);
            const int32_t alpha = job.opaque ? 0xFF00 : (job.invert ? 0xFF00 - s.alpha : s.alpha);
            const double w = job.opacity * std::clamp(alpha, 0, 0xFF00) / 65280.0;
            const int px = job.area.left + x;
            if (w >= 1.0 && (job.copyAlpha || dst.m_channels != 4 || job.opaque)) {
                if (!job.copyAlpha)
                    s.alpha = 0xFF00;
                dst.SetByFormat<ZQIDF_None>(px, y, &s, false);
                continue;
            }
            dst.GetByFormat<ZQIDF_None>(px, y, &d);
            d.c0 = quantize(mix(d.c0, s.c0, w), bps);
            d.c1 = quantize(mix(d.c1, s.c1, w), bps);
            d.c2 = quantize(mix(d.c2, s.c2, w), bps);
            d.alpha = std::max(d.alpha, quantize(w * 0xFF00, bps));
            dst.SetByFormat<ZQIDF_None>(px, y, &d, false);
        }
        if (!job.rowDone())
            return false;
    }
    return true;
}

// Fixed-point weights carry this many fraction bits per axis; a product of both axes'
// weights and a sample stays below 2^31.
constexpr int kWeightBits = 11;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// A two-tap table as pairs of integer weights that add up to kWeightOne, each position
// holding (weight of the first tap, weight of the second); false, with `out` empty, when
// a weight lies outside 0..1 or a position's weights do not add up to one.
bool fixedTaps(const ZQImageDraw_Weights& w, std::vector<int32_t>& out)
{
    out.clear();
    if (w.taps != 2)
        return false;
    out.resize(static_cast<size_t>(w.count) * 2);
    for (size_t i = 0; i < static_cast<size_t>(w.count); ++i) {
        const float a = w.weight[2 * i];
        const float b = w.weight[2 * i + 1];
        if (!(a >= 0.f && b >= 0.f && std::fabs(a + b - 1.f) < 1e-4f)) {
            out.clear();
            return false;
        }
        const int32_t first = static_cast<int32_t>(std::lround(a * kWeightOne));
        out[2 * i] = first;
        out[2 * i + 1] = kWeightOne - first;
    }
    return true;
}

// The horizontal pass of one 8-bit source row into samples scaled by kWeightOne: each
// position holds the sample offsets of its two taps and the first tap's weight, the
// second weighing the rest, so that one product per sample does.
template <int C>
void horizontalFixed(const std::vector<int32_t>& taps, const uint8_t* __restrict source, int32_t* __restrict row)
{
    const int32_t* t = taps.data();
    const int32_t* const end = t + taps.size();
    for (; t != end; t += 3, row += C) {
        const uint8_t* s0 = source + t[0];
        const uint8_t* s1 = source + t[1];
        const int32_t w = t[2];
        for (int ch = 0; ch < C; ++ch)
            row[ch] = (s1[ch] << kWeightBits) + (s0[ch] - s1[ch]) * w;
    }
}

// The vertical pass of the shrinking draw: two 8-bit source rows weighed w and
// kWeightOne - w into samples with 7 fraction bits, s1 * 2^11 + (s0 - s1) * w rounded by
// 4 bits. With SSE2 both products of a sample pair are one multiply-add of 16-bit lanes,
// 16 samples a step, whatever the build's optimisation; the same sums, so the same values.
void verticalFixed(const uint8_t* __restrict s0, const uint8_t* __restrict s1, int16_t w, size_t samples,
                   int16_t* __restrict c)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(kWeightOne - w) << 16 | static_cast<uint16_t>(w)));
    const __m128i round = _mm_set1_epi32(8);
    for (; i + 16 <= samples; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + i));
        const __m128i a0 = _mm_unpacklo_epi8(a, zero), a1 = _mm_unpackhi_epi8(a, zero);
        const __m128i b0 = _mm_unpacklo_epi8(b, zero), b1 = _mm_unpackhi_epi8(b, zero);
        const auto sum = [&](__m128i pairs) {
            return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), round), 4);
        };
        const __m128i low = _mm_packs_epi32(sum(_mm_unpacklo_epi16(a0, b0)), sum(_mm_unpackhi_epi16(a0, b0)));
        const __m128i high = _mm_packs_epi32(sum(_mm_unpacklo_epi16(a1, b1)), sum(_mm_unpackhi_epi16(a1, b1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 8), high);
    }
#endif
    for (; i < samples; ++i)
        c[i] = static_cast<int16_t>(((s1[i] << kWeightBits) + static_cast<int16_t>(s0[i] - s1[i]) * w + 8) >> 4);
}

// A plain two-tap draw between 8-bit images of one format: each participant claims runs
// of destination rows and resamples the source rows horizontally first, keeping the two
// rows the previous destination row used, since consecutive rows mostly share one.
template <int C, bool alphaFirst>
bool drawRowsFixed(const DrawJob& job, ZQThreadingContext* context)
{
    const ZQImage& src = *job.source;
    ZQImage& dst = *job.target;
    const int width = job.area.Width();
    const size_t n = static_cast<size_t>(width) * C;
    std::vector<int32_t> rows(2 * n);
    int32_t* slot[2] = {rows.data(), rows.data() + n};
    const int threads = context->shared ? std::max(context->shared->threadCount, 1) : 1;
    const int run = std::clamp(job.area.Height() / (threads * 8), 1, 64);
    constexpr int32_t half = 1 << (2 * kWeightBits - 1);
    if (job.area.Height() < job.wy.sourceLast - job.wy.sourceFirst + 1) {
        // Fewer destination rows than source rows: resampling each destination row's two
        // source rows vertically over the span first leaves the per-position gathers to
        // the destination rows alone.
        // The vertical results keep 7 fraction bits so that they fit 16 bits; the vector
        // below reads 4 samples at each tap, hence the padding.
        const int span = job.wx.sourceLast - job.wx.sourceFirst + 1;
        const size_t samples = static_cast<size_t>(span) * C;
        std::vector<int16_t> column(samples + 4);
        constexpr int shift = 2 * kWeightBits - 4;
        constexpr int32_t round = 1 << (shift - 1);
        while (context->ClaimNext(run)) {
            for (int r = context->index; r < context->index + context->count; ++r) {
                const int32_t* yi = &job.wy.index[static_cast<size_t>(r) * 2];
                const int16_t w16 = static_cast<int16_t>(job.fy[static_cast<size_t>(r) * 2]);
                const uint8_t* __restrict s0 = src.PixelAddress(job.wx.sourceFirst, yi[0]);
                const uint8_t* __restrict s1 = src.PixelAddress(job.wx.sourceFirst, yi[1]);
                int16_t* __restrict c = column.data();
                verticalFixed(s0, s1, w16, samples, c);
                uint8_t* __restrict d = dst.PixelAddress(job.area.left, job.area.top + r);
                const int32_t* t = job.fx.data();
#if defined(__SSE2__)
                if constexpr (C >= 3) {
                    // Both taps' samples interleaved and multiplied by their weight pair at once.
                    const __m128i half = _mm_set1_epi32(round);
                    for (int x = 0; x < width; ++x, t += 3, d += C) {
                        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + t[0]));
                        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + t[1]));
                        const __m128i w = _mm_set1_epi32(static_cast<int32_t>(
                            static_cast<uint32_t>(kWeightOne - t[2]) << 16 | static_cast<uint32_t>(t[2])));
                        __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), half), shift);
                        v = _mm_packs_epi32(v, v);
                        v = _mm_packus_epi16(v, v);
                        const int32_t pixel = _mm_cvtsi128_si32(v);
                        // A 3-sample pixel writes a fourth byte that the next pixel overwrites.
                        std::memcpy(d, &pixel, C == 4 || x + 1 < width ? 4 : 3);
                    }
                } else
#endif
                {
                    for (int x = 0; x < width; ++x, t += 3, d += C) {
                        const int16_t* c0 = c + t[0];
                        const int16_t* c1 = c + t[1];
                        for (int ch = 0; ch < C; ++ch)
                            d[ch] = static_cast<uint8_t>((c0[ch] * t[2] + c1[ch] * (kWeightOne - t[2]) + round) >> shift);
                    }
                }
                if constexpr (C == 4) {
                    if (!job.copyAlpha) {
                        uint8_t* row = dst.PixelAddress(job.area.left, job.area.top + r);
                        for (int x = 0; x < width; ++x)
                            row[x * 4 + (alphaFirst ? 0 : 3)] = 255;
                    }
                }
                if (!job.rowDone())
                    return false;
            }
        }
        return true;
    }
    while (context->ClaimNext(run)) {
        int held[2] = {-1, -1};
        // The horizontally resampled source row y, made in the slot the other needed row
        // does not hold.
        const auto rowOf = [&](int y, int keep) -> const int32_t* {
            for (int i = 0; i < 2; ++i)
                if (held[i] == y)
                    return slot[i];
            const int i = held[0] == keep ? 1 : 0;
            horizontalFixed<C>(job.fx, src.PixelAddress(job.wx.sourceFirst, y), slot[i]);
            held[i] = y;
            return slot[i];
        };
        for (int r = context->index; r < context->index + context->count; ++r) {
            const int32_t* yi = &job.wy.index[static_cast<size_t>(r) * 2];
            const int32_t w0 = job.fy[static_cast<size_t>(r) * 2];
            const int32_t w1 = job.fy[static_cast<size_t>(r) * 2 + 1];
            const int32_t* __restrict h0 = rowOf(yi[0], yi[1]);
            const int32_t* __restrict h1 = rowOf(yi[1], yi[0]);
            uint8_t* __restrict d = dst.PixelAddress(job.area.left, job.area.top + r);
            for (size_t i = 0; i < n; ++i)
                d[i] = static_cast<uint8_t>((h0[i] * w0 + h1[i] * w1 + half) >> (2 * kWeightBits));
            if constexpr (C == 4) {
                if (!job.copyAlpha) {
                    const int a = alphaFirst ? 0 : 3;
                    for (int x = 0; x < width; ++x)
                        d[x * 4 + a] = 255;
                }
            }
            if (!job.rowDone())
                return false;
        }
    }
    return true;
}

bool drawRowsFixedByChannels(const DrawJob& job, ZQThreadingContext* context)
{
    switch (job.source->m_channels) {
    case 1: return drawRowsFixed<1, false>(job, context);
    case 3: return drawRowsFixed<3, false>(job, context);
    case 4:
        return (job.source->m_format & 0x1000) != 0 ? drawRowsFixed<4, true>(job, context)
                                                     : drawRowsFixed<4, false>(job, context);
    default: return false;
    }
}

// True when an axis's table reads consecutive source pairs with equal weights from its
// first index on, the last position possibly on the edge pixel alone: a bilinear draw at
// scale 0.5 from a whole offset, which is exactly 2 x 2 averaging.
bool halvesExactly(const ZQImageDraw_Weights& w)
{
    if (w.taps != 2 || w.count < 1)
        return false;
    const int first = w.index[0];
    for (int i = 0; i < w.count; ++i) {
        const int32_t a = w.index[static_cast<size_t>(2 * i)];
        const int32_t b = w.index[static_cast<size_t>(2 * i + 1)];
        const bool edge = i == w.count - 1 && a == b;
        if (a != first + 2 * i || (b != a + 1 && !edge) || w.weight[static_cast<size_t>(2 * i)] != 0.5f)
            return false;
    }
    return true;
}

// The exact half-size bilinear draw as rounded 2 x 2 means. A row takes a microsecond or
// two, so participants claim runs of rows, as the halving does: one claim per row made the
// claims' shared counter a cost of its own once every processor took part.
template <typename T, int C>
bool halveRows(const DrawJob& job, ZQThreadingContext* context)
{
    const int last = job.wx.count - 1;
    const bool oddColumn = job.wx.index[static_cast<size_t>(2 * last)] == job.wx.index[static_cast<size_t>(2 * last + 1)];
    const int pairs = oddColumn ? last : job.wx.count;
    const int x0 = job.wx.index[0];
    std::vector<T> scratch;
    const int step = context->ClaimStep(job.area.Height());
    while (context->ClaimNext(step)) {
        for (int r = context->index; r < context->index + context->count; ++r) {
            const T* r0 =
                reinterpret_cast<const T*>(job.source->PixelAddress(x0, job.wy.index[static_cast<size_t>(2 * r)]));
            const T* r1 =
                reinterpret_cast<const T*>(job.source->PixelAddress(x0, job.wy.index[static_cast<size_t>(2 * r + 1)]));
            T* d = reinterpret_cast<T*>(job.target->PixelAddress(job.area.left, job.area.top + r));
            ZQHalveRow<T, C, true>(r0, r1, d, pairs, oddColumn, scratch);
            if (!job.rowDone())
                return false;
        }
    }
    return true;
}

template <typename T>
bool halveRowsByChannels(const DrawJob& job, ZQThreadingContext* context)
{
    switch (job.source->m_channels) {
    case 1: return halveRows<T, 1>(job, context);
    case 3: return halveRows<T, 3>(job, context);
    case 4: return halveRows<T, 4>(job, context);
    default: return false;
    }
}

template <typename T>
bool drawRowsByChannels(const DrawJob& job, ZQThreadingContext* context)
{
    const ZQImage& src = *job.source;
    const bool alphaFirst = (src.m_format & 0x1000) != 0;
    switch (src.m_channels) {
    case 1: return drawRows<T, 1, false>(job, context);
    case 3: return drawRows<T, 3, false>(job, context);
    case 4: return alphaFirst ? drawRows<T, 4, true>(job, context) : drawRows<T, 4, false>(job, context);
    default: return false;
    }
}

} // namespace

bool ZQImage::Draw(const ZQImage* source, ZQRectT<int>* rect, double sourceX, double sourceY, double zoomX,
                   double zoomY, double opacity, InterpolationType interpolation, ZQTransparencyMode mode,
                   ZQListener* listener)
{
    if (!source || source == this)
        return false;
    if (!std::isfinite(zoomX) || !std::isfinite(zoomY) || !std::isfinite(sourceX) || !std::isfinite(sourceY))
        return false;
    if (IsEmpty() || source->IsEmpty() || m_channels == 0 || source->m_channels == 0)
        return !source->IsEmpty() ? false : true;
    if (source->m_channels != 4)
        mode |= ZQTM_OpaqueSource;

    ZQRectT<int> target = rect && !rect->IsEmpty() ? *rect : ZQRectT<int>(0, 0, m_width, m_height);
    const double tw = target.Width();
    const double th = target.Height();
    const double sw = source->m_width - sourceX;
    const double sh = source->m_height - sourceY;
    const bool special = (zoomX == -1 && zoomY == -1) || (zoomX == -2 && zoomY == -2) || (zoomX == -3 && zoomY == -3);
    if (special) {
        if (sw <= 0 || sh <= 0)
            return false;
        if (zoomX == -1) {
            zoomX = tw / sw;
            zoomY = th / sh;
        } else {
            const bool centred = zoomX == -3;
            zoomX = zoomY = std::min(tw / sw, th / sh);
            const int w = static_cast<int>(std::lround(sw * zoomX));
            const int h = static_cast<int>(std::lround(sh * zoomY));
            if (centred) {
                target.left += (static_cast<int>(tw) - w) / 2;
                target.top += (static_cast<int>(th) - h) / 2;
            }
            target.right = target.left + w;
            target.bottom = target.top + h;
        }
    }
    if (!(zoomX > 0) || !(zoomY > 0) || !std::isfinite(zoomX) || !std::isfinite(zoomY))
        return false;

    // The area actually drawn: the target rectangle clipped to this image and to where
    // the scaled source lands.
    const auto edge = [](double v) { return static_cast<int>(std::clamp(v, -2e9, 2e9)); };
    ZQRectT<int> area = target;
    area.left = std::max({area.left, 0, edge(std::floor(target.left - sourceX * zoomX))});
    area.top = std::max({area.top, 0, edge(std::floor(target.top - sourceY * zoomY))});
    area.right = std::min({area.right, m_width, edge(std::ceil(target.left + sw * zoomX))});
    area.bottom = std::min({area.bottom, m_height, edge(std::ceil(target.top + sh * zoomY))});
    if (rect)
        *rect = area;
    if (area.IsEmpty())
        return true;

    const double op = std::clamp(opacity, 0.0, 1.0);
    const bool opaque = (mode & ZQTM_OpaqueSource) != 0;
    const bool copyAlpha = opaque && (mode & ZQTM_CopyWithAlpha) != 0;
    const bool wholeOffsets = sourceX == std::floor(sourceX) && sourceY == std::floor(sourceY);
    // A listener that has already asked to stop ends the draw before it starts.
    if (listener && !listener->UpdateProgress(0.0, true))
        return false;
    if (zoomX == 1.0 && zoomY == 1.0 && wholeOffsets && op >= 1.0 && opaque &&
        (source->m_channels != 4 || m_channels != 4 || copyAlpha)) {
        // A plain copy: the rectangle copy converts formats and takes the locks itself.
        return CopyRect(source, area.left, area.top, static_cast<int>(sourceX) + area.left - target.left,
                        static_cast<int>(sourceY) + area.top - target.top, area.Width(), area.Height(), false, false,
                        m_disableThreads == 0);
    }

    DrawJob job;
    job.source = source;
    job.target = this;
    job.area = area;
    job.opacity = op;
    job.opaque = opaque;
    job.invert = (mode & ZQTM_InvertAlpha) != 0;
    job.copyAlpha = copyAlpha;
    job.listener = listener;
    job.rowProgress = 1.0 / area.Height();
    const ZQInterpolatorBase& kernel = ZQInterpolatorBase::GetInterpolator(interpolation);
    if (!job.wx.Prepare(kernel, source->m_width, sourceX, zoomX, area.left - target.left, area.Width()) ||
        !job.wy.Prepare(kernel, source->m_height, sourceY, zoomY, area.top - target.top, area.Height()))
        return false;

    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, kTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        return false;
    }
    ZQThreadingJob rows;
    // A plain bilinear half-size draw between images of one integer format is 2 x 2
    // averaging; the general passes would give the same pixels at several times the cost.
    const bool halving = interpolation == itBilinear && m_format == source->m_format && op >= 1.0 && opaque &&
                         (m_channels != 4 || copyAlpha) && source->m_bytesPerSample <= 2 &&
                         halvesExactly(job.wx) && halvesExactly(job.wy);
    // A plain two-tap draw between 8-bit images of one format runs in fixed point.
    const bool fixed = !halving && m_format == source->m_format && op >= 1.0 && opaque &&
                       source->m_bytesPerSample == 1 && fixedTaps(job.wx, job.fx) && fixedTaps(job.wy, job.fy);
    if (fixed) {
        std::vector<int32_t> pairs;
        pairs.swap(job.fx);
        job.fx.resize(static_cast<size_t>(job.wx.count) * 3);
        for (size_t i = 0; i < static_cast<size_t>(job.wx.count); ++i) {
            job.fx[3 * i] = (job.wx.index[2 * i] - job.wx.sourceFirst) * source->m_channels;
            job.fx[3 * i + 1] = (job.wx.index[2 * i + 1] - job.wx.sourceFirst) * source->m_channels;
            job.fx[3 * i + 2] = pairs[2 * i];
        }
        rows = [&job](ZQThreadingContext* c) { return drawRowsFixedByChannels(job, c); };
    } else if (halving) {
        if (source->m_bytesPerSample == 1)
            rows = [&job](ZQThreadingContext* c) { return halveRowsByChannels<uint8_t>(job, c); };
        else
            rows = [&job](ZQThreadingContext* c) { return halveRowsByChannels<uint16_t>(job, c); };
    } else {
        switch (source->m_bytesPerSample) {
        case 1: rows = [&job](ZQThreadingContext* c) { return drawRowsByChannels<uint8_t>(job, c); }; break;
        case 2: rows = [&job](ZQThreadingContext* c) { return drawRowsByChannels<uint16_t>(job, c); }; break;
        default: rows = [&job](ZQThreadingContext* c) { return drawRowsByChannels<float>(job, c); }; break;
        }
    }
    const bool ok = ZQMultiThreading::StartThreading(rows, 0, area.Height() - 1, m_disableThreads == 0,
                                                     static_cast<double>(area.Width()) * area.Height(),
                                                     &g_drawAverage);
    UnlockData(ZQDataLock::ReadWrite);
    src->UnlockData(ZQDataLock::Read);
    return ok;
}
