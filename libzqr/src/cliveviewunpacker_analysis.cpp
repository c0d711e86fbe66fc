// The display analysis of a decoded picture: averaging, focus peaking, brightness boost
// and the histogram.
#include "cliveviewunpacker.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The pixel loops get a second copy built for AVX2, chosen when the library is loaded.
// The choice runs before the sanitizers' runtimes are ready, so sanitizer builds keep
// the plain copy only.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QR_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QR_SANITIZED_BUILD 1
#endif
#if defined(QR_SANITIZED_BUILD) || !defined(__x86_64__)
#define QR_VECTOR_CLONES
#else
#define QR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace {

constexpr double kLockTimeout = 360000;

// Weight of the old average out of 1024, by averaging setting.
constexpr int kAveragingWeights[4] = {512, 512, 768, 921};

bool isPlain8Bit(const ZQImage& image)
{
    return image.m_bytesPerSample == 1 && image.m_channels >= 3 && (image.m_format & 0x1000) == 0;
}

#if defined(__x86_64__)
bool haveAvx2();
int blendBlocksAvx2(uint8_t* __restrict f, uint8_t* __restrict b, int n, int newShare, int weight, bool back);
#endif

// One row of the running average: b = (f * newShare + b * weight) >> 10 for every byte,
// whole blocks of 32 bytes in AVX2 vectors where the processor has them. With `back` the
// frame's row takes the average as well, in the same pass.
void blendRow(uint8_t* __restrict f, uint8_t* __restrict b, int n, int newShare, int weight, bool back)
{
    int i = 0;
#if defined(__x86_64__)
    if (haveAvx2())
        i = blendBlocksAvx2(f, b, n, newShare, weight, back);
#endif
    for (; i < n; ++i) {
        b[i] = static_cast<uint8_t>((f[i] * newShare + b[i] * weight) >> 10);
        if (back)
            f[i] = b[i];
    }
}

// Channel value on the 16-bit scale times the boost factor, capped.
inline int boosted(int channel, int64_t factor)
{
    const int64_t v = int64_t(channel) * factor;
    return v > 65535 ? 65535 : static_cast<int>(v);
}

// Radii of the detail measure as shares of the picture's larger side, in percent: a light
// smoothing whose difference from the picture is the local detail, and a wider one that
// spreads that detail over an edge's immediate surroundings.
constexpr float kFineRadiusPercent = 0.1f;
constexpr float kSpreadRadiusPercent = 2.0f;

using Lanes8 = float __attribute__((vector_size(32)));
using Bits8 = uint32_t __attribute__((vector_size(32)));

// Feedback weight of the two-direction averaging for a radius in pixels: r / (r + 8).
float feedbackOf(float radius)
{
    return radius > 0.f ? radius / (radius + 8.f) : 0.f;
}

// Scratch of the detail measure, kept between frames so that a stream of frames of one
// size allocates nothing.
struct DetailScratch
{
    std::vector<float> band;    // the last grey rows, smoothed along the rows: a ring
    std::vector<float> grey;    // the last grey rows, unsmoothed, with a margin at either end: a ring
    std::vector<float> detail;  // the detail of an even row and of the odd row after it
    std::vector<float> half;    // a band of detail rows at half the size in each direction
    std::vector<uint16_t> spread; // the whole picture's detail at half size, spread along the rows
    std::vector<float> backward; // the backward run down the columns of `spread`, every row
    std::vector<float> state;    // the forward run's state, a half-size row
    std::vector<float> spreadOut; // the last two rows spread down the columns as well: a ring
    float spreadTop[2] = {0, 0}; // the largest value of each row of that ring
    std::vector<float> blend;   // a half-size row between two rows, and at even and odd pixels
    int halfWidth = 0;
    int halfHeight = 0;
    std::vector<uint8_t> marks; // a row's pixels: 1 where the spread detail reaches the limit
    std::vector<float> taps;
    std::vector<float> rowSamples; // vectors of eight lanes, kept unaligned: see smoothRows
    std::vector<float> rowForward;
    std::vector<uint32_t> levels; // counts of sampled detail values, for the noise floor
};

// Eight vectors of eight lanes turned around: lane j of vector i becomes lane i of vector j.
// Taken by reference and always inlined, so the plain clone passes no vector by value.
__attribute__((always_inline)) inline void transpose(Lanes8 (&v)[8])
{
    Lanes8 t[8];
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * i + 1] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Lanes8 u[8];
    #pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
        #pragma GCC unroll 2
        for (int i = 0; i < 2; ++i) {
            const Lanes8& a = t[4 * h + i];
            const Lanes8& b = t[4 * h + i + 2];
            u[4 * h + 2 * i] = __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
            u[4 * h + 2 * i + 1] = __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
        }
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        v[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Rows worked on side by side: four vectors of eight rows, so that four independent
// recursions hide one another's latency.
constexpr int kRowOcts = 4;
constexpr int kRowBand = 8 * kRowOcts;

// A vector of eight lanes at p, which need not be aligned to the vector's size: without
// AVX the type is aligned to 16 bytes only, and so is the scratch that holds it.
__attribute__((always_inline)) inline void load8(Lanes8& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

__attribute__((always_inline)) inline void store8(float* p, const Lanes8& v)
{
    std::memcpy(p, &v, sizeof v);
}

// Two-direction averaging along every row: an exponential run forward and one backward
// over the samples, the result the mean of the two. Thirty-two rows are turned into columns
// of vector lanes, run together and turned back.
QR_VECTOR_CLONES void smoothRows(float* image, int width, int height, float feedback, DetailScratch& scratch)
{
    if (feedback <= 0.f || width < 2)
        return;
    const float gain = 1.f - feedback;
    const size_t w = size_t(width);
    // Each vector starts on a multiple of 32 bytes, so that none straddles two cache lines.
    scratch.rowSamples.resize(w * kRowBand + 8);
    scratch.rowForward.resize(w * kRowBand + 8);
    const auto aligned = [](float* p) {
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
    };
    // Column x of rows 8 o .. 8 o + 7 of the band: eight floats at (x * kRowOcts + o) * 8.
    float* samples = aligned(scratch.rowSamples.data());
    float* forward = aligned(scratch.rowForward.data());
    const auto at = [](size_t x, int o) { return (x * kRowOcts + size_t(o)) * 8; };
    const int blocked = width & ~7;
    for (int y0 = 0; y0 < height; y0 += kRowBand) {
        float* rows[kRowBand];
        for (int i = 0; i < kRowBand; ++i)
            rows[i] = image + size_t(std::min(y0 + i, height - 1)) * w;
        for (int o = 0; o < kRowOcts; ++o) {
            float* const* r = rows + 8 * o;
            for (int x = 0; x < blocked; x += 8) {
                Lanes8 v[8];
                for (int i = 0; i < 8; ++i)
                    load8(v[i], r[i] + x);
                transpose(v);
                for (int i = 0; i < 8; ++i)
                    store8(samples + at(size_t(x + i), o), v[i]);
            }
            for (int x = blocked; x < width; ++x)
                for (int i = 0; i < 8; ++i)
                    samples[at(size_t(x), o) + size_t(i)] = r[i][x];
        }
        // The four runs are unrolled so that their states stay in registers in every build.
        Lanes8 s[kRowOcts];
        #pragma GCC unroll 4
        for (int o = 0; o < kRowOcts; ++o)
            load8(s[o], samples + at(0, o));
        for (size_t x = 0; x < w; ++x) {
            #pragma GCC unroll 4
            for (int o = 0; o < kRowOcts; ++o) {
                Lanes8 in;
                load8(in, samples + at(x, o));
                s[o] = feedback * s[o] + gain * in;
                store8(forward + at(x, o), s[o]);
            }
        }
        #pragma GCC unroll 4
        for (int o = 0; o < kRowOcts; ++o)
            load8(s[o], samples + at(w - 1, o));
        for (size_t x = w; x-- > 0;) {
            #pragma GCC unroll 4
            for (int o = 0; o < kRowOcts; ++o) {
                Lanes8 in;
                Lanes8 ahead;
                load8(in, samples + at(x, o));
                load8(ahead, forward + at(x, o));
                s[o] = feedback * s[o] + gain * in;
                store8(samples + at(x, o), 0.5f * (ahead + s[o]));
            }
        }
        const int count = std::min(kRowBand, height - y0);
        for (int o = 0; o < kRowOcts && 8 * o < count; ++o) {
            float* const* r = rows + 8 * o;
            const int live = std::min(8, count - 8 * o);
            for (int x = 0; x < blocked; x += 8) {
                Lanes8 v[8];
                for (int i = 0; i < 8; ++i)
                    load8(v[i], samples + at(size_t(x + i), o));
                transpose(v);
                for (int i = 0; i < live; ++i)
                    store8(r[i] + x, v[i]);
            }
            for (int x = blocked; x < width; ++x)
                for (int i = 0; i < live; ++i)
                    r[i][x] = samples[at(size_t(x), o) + size_t(i)];
        }
    }
}

// The fine smoothing's column taps end where their weight falls below this.
constexpr float kTapCutoff = 1e-3f;
constexpr int kMaxTaps = 24;
// Detail that noise alone leaves is measured on the picture and taken off in quadrature;
// at most this much, so that a picture full of real texture keeps most of its detail.
constexpr int kNoiseFloorCap = 160;
constexpr int kNoiseLevels = 1024;

// The grey of one row of 8-bit RGB on the 16-bit scale: (r + g + b) * 256 / 3. With s the
// sum of the three, 256 s / 3 = 85 s + s / 3, and s / 3 = (s * 21846) >> 16 for every s up
// to 765: all of it fits 16-bit lanes, twice as many to a vector as 32-bit ones.
QR_VECTOR_CLONES void greyRowRgb(const uint8_t* __restrict p, int width,
                                                                   float* __restrict out)
{
    for (int x = 0; x < width; ++x) {
        const uint16_t s = static_cast<uint16_t>(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]);
        const uint16_t third = static_cast<uint16_t>((uint32_t(s) * 21846u) >> 16);
        out[x] = float(uint16_t(s * 85 + third));
    }
}

#if defined(__x86_64__)
int greyBlocksAvx2(const uint8_t* __restrict p, int width, float* __restrict out);
#endif


// Adds weight * (a + b) for eight samples of a and b to sum. Written without a vector
// return value, so the plain clone's calling convention stays that of every other.
inline void addTaps(Lanes8& sum, float weight, const float* a, const float* b)
{
    Lanes8 va;
    Lanes8 vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    sum += weight * (va + vb);
}

inline void setTap(Lanes8& sum, float weight, const float* a)
{
    std::memcpy(&sum, a, sizeof sum);
    sum *= weight;
}

// The light averaging along one row from its taps: out[x] = t0 in[x] + sum of
// tk (in[x - k] + in[x + k]). `in` carries `count` samples of margin on either side.
// Taps is the number of taps on either side when the caller knows it, so that the sum's
// terms unroll; -1 reads it from `count`.
template <int Taps>
__attribute__((always_inline)) inline void fineRowOf(const float* in, const float* taps, int count, int width,
                                                     float* __restrict out)
{
    if (Taps >= 0)
        count = Taps;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Lanes8 sum;
        setTap(sum, taps[0], in + x);
        #pragma GCC unroll 4
        for (int k = 1; k <= count; ++k)
            addTaps(sum, taps[k], in + x - k, in + x + k);
        std::memcpy(out + x, &sum, sizeof sum);
    }
    for (; x < width; ++x) {
        float sum = taps[0] * in[x];
        for (int k = 1; k <= count; ++k)
            sum += taps[k] * (in[x - k] + in[x + k]);
        out[x] = sum;
    }
}

QR_VECTOR_CLONES void fineRow(const float* in, const float* taps, int count, int width, float* __restrict out)
{
    switch (count) {
    case 1:
        fineRowOf<1>(in, taps, count, width, out);
        break;
    case 2:
        fineRowOf<2>(in, taps, count, width, out);
        break;
    case 3:
        fineRowOf<3>(in, taps, count, width, out);
        break;
    default:
        fineRowOf<-1>(in, taps, count, width, out);
        break;
    }
}

// The light averaging down the columns for one row from the rows around it, then the
// row's detail: how far that lies from the row's own grey. Taps as in fineRowOf.
template <int Taps>
__attribute__((always_inline)) inline void fineDetailRowOf(const float* const* rows, const float* taps, int count,
                                                           int width, const float* grey, float* __restrict out)
{
    if (Taps >= 0)
        count = Taps;
    const float* centre = rows[count];
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Lanes8 sum;
        setTap(sum, taps[0], centre + x);
        #pragma GCC unroll 4
        for (int k = 1; k <= count; ++k)
            addTaps(sum, taps[k], rows[count - k] + x, rows[count + k] + x);
        Lanes8 own;
        std::memcpy(&own, grey + x, sizeof own);
        // The magnitude clears the sign bit, as fabs does.
        Bits8 magnitude;
        const Lanes8 d = sum - own;
        std::memcpy(&magnitude, &d, sizeof d);
        magnitude &= 0x7fffffff;
        std::memcpy(out + x, &magnitude, sizeof magnitude);
    }
    for (; x < width; ++x) {
        float sum = taps[0] * centre[x];
        for (int k = 1; k <= count; ++k)
            sum += taps[k] * (rows[count - k][x] + rows[count + k][x]);
        out[x] = std::fabs(sum - grey[x]);
    }
}

QR_VECTOR_CLONES void fineDetailRow(const float* const* rows, const float* taps, int count, int width,
                                    const float* grey, float* __restrict out)
{
    switch (count) {
    case 1:
        fineDetailRowOf<1>(rows, taps, count, width, grey, out);
        break;
    case 2:
        fineDetailRowOf<2>(rows, taps, count, width, grey, out);
        break;
    case 3:
        fineDetailRowOf<3>(rows, taps, count, width, grey, out);
        break;
    default:
        fineDetailRowOf<-1>(rows, taps, count, width, grey, out);
        break;
    }
}

// Detail values as 16-bit samples, rounded.
QR_VECTOR_CLONES void toSamples(const float* __restrict in, size_t count,
                                                                  uint16_t* __restrict out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint16_t>(std::min(in[i] + 0.5f, 65535.f));
}

// Two-direction averaging down the columns, in two halves: the backward run from the
// bottom, every row kept (runRow, whose first row starts from its own values), and then from
// the top the forward run, whose mean with the backward run is a row's result
// (runAndMeanRow). Whole rows at a time, so every access runs along memory.
QR_VECTOR_CLONES void runRow(const uint16_t* __restrict in, const float* __restrict previous, int count,
                             float feedback, float* __restrict out)
{
    const float gain = 1.f - feedback;
    for (int x = 0; x < count; ++x)
        out[x] = feedback * previous[x] + gain * float(in[x]);
}

// Returns the row's largest result. Every result is at least zero, and such floats order
// as their bit patterns do, which keeps the largest one an integer maximum that vectorises.
QR_VECTOR_CLONES float runAndMeanRow(const uint16_t* __restrict in, const float* __restrict other,
                                     float* __restrict state, int count, float feedback, float* __restrict out)
{
    const float gain = 1.f - feedback;
    uint32_t top = 0;
    for (int x = 0; x < count; ++x) {
        const float s = feedback * state[x] + gain * float(in[x]);
        state[x] = s;
        const float v = 0.5f * (other[x] + s);
        out[x] = v;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        top = std::max(top, bits);
    }
    float largest;
    std::memcpy(&largest, &top, sizeof largest);
    return largest;
}

// Two rows of detail averaged in pairs of pixels: a row of half the width.
QR_VECTOR_CLONES void halveRows(const float* __restrict a,
                                                                  const float* __restrict b, int width,
                                                                  float* __restrict out)
{
    const int pairs = width / 2;
    for (int j = 0; j < pairs; ++j)
        out[j] = 0.25f * ((a[2 * j] + a[2 * j + 1]) + (b[2 * j] + b[2 * j + 1]));
    if (width & 1)
        out[pairs] = 0.5f * (a[width - 1] + b[width - 1]);
}

// Whether a row of pixels between two half-size rows of spread detail, whose largest values
// are `a` and `b`, can reach the limit. Each mark interpolates the two rows with weights of
// 3/4 and 1/4 twice over, and such a blend of values up to m never exceeds m by more than a
// few units in the last place: a margin of 1e-4 covers that with room to spare.
inline bool rowCanHaveMarks(float a, float b, float limit)
{
    return std::max(a, b) * 1.0001f >= limit;
}

// The marks of one row of pixels from the half-size spread detail, interpolated linearly:
// a pixel lies a quarter of a half-size pixel from the nearest centre, so it takes 3/4 of
// the nearest half-size row and column and 1/4 of the next.
QR_VECTOR_CLONES void marksFromHalf(const float* __restrict nearest,
                                                                      const float* __restrict next, int halfWidth,
                                                                      int width, float limit,
                                                                      float* __restrict blend,
                                                                      uint8_t* __restrict marks)
{
    float* __restrict even = blend + halfWidth;
    float* __restrict odd = even + halfWidth;
    for (int j = 0; j < halfWidth; ++j)
        blend[j] = 0.75f * nearest[j] + 0.25f * next[j];
    even[0] = blend[0];
    for (int j = 1; j < halfWidth; ++j)
        even[j] = 0.75f * blend[j] + 0.25f * blend[j - 1];
    for (int j = 0; j + 1 < halfWidth; ++j)
        odd[j] = 0.75f * blend[j] + 0.25f * blend[j + 1];
    odd[halfWidth - 1] = blend[halfWidth - 1];
    const int pairs = width / 2;
    for (int j = 0; j < pairs; ++j) {
        marks[2 * j] = even[j] >= limit ? 1 : 0;
        marks[2 * j + 1] = odd[j] >= limit ? 1 : 0;
    }
    if (width & 1)
        marks[width - 1] = even[pairs] >= limit ? 1 : 0;
}

// Where the picture's grey rows come from: plain 8-bit pixels directly, any other format
// through the image library's extraction of the mean of the three channels.
class GreyRows
{
public:
    GreyRows(const ZQImage& source, std::shared_ptr<ZQImage>& extracted) : m_source(source)
    {
        if (isPlain8Bit(source)) {
            m_image = const_cast<ZQImage*>(&source);
        } else {
            if (!extracted)
                extracted = std::make_shared<ZQImage>();
            if (!extracted->ExtractChannel(&source, -1, nullptr, true) || extracted->m_width != source.m_width ||
                extracted->m_height != source.m_height || extracted->m_bytesPerSample != 2 ||
                extracted->m_channels != 1)
                return;
            m_image = extracted.get();
        }
        if (!m_image->LockData(ZQDataLock::Read, kLockTimeout)) {
            m_image = nullptr;
            return;
        }
        m_locked = true;
        if (!m_image->m_data)
            m_image = nullptr;
    }
    ~GreyRows()
    {
        if (m_locked && m_image)
            m_image->UnlockData(ZQDataLock::Read);
    }
    GreyRows(const GreyRows&) = delete;
    GreyRows& operator=(const GreyRows&) = delete;

    bool valid() const { return m_image != nullptr; }
    void row(int y, float* out) const
    {
        const int w = m_image->m_width;
        if (m_image == &m_source) {
            const uint8_t* p = m_image->PixelAddress(0, y);
            if (m_image->m_pixelSize == 3) {
                int done = 0;
#if defined(__x86_64__)
                if (haveAvx2())
                    done = greyBlocksAvx2(p, w, out);
#endif
                greyRowRgb(p + 3 * done, w - done, out + done);
            } else {
                for (int x = 0; x < w; ++x, p += m_image->m_pixelSize)
                    out[x] = float(((p[0] + p[1] + p[2]) * 256) / 3);
            }
        } else {
            const auto* in = reinterpret_cast<const uint16_t*>(m_image->PixelAddress(0, y));
            std::copy(in, in + w, out);
        }
    }

private:
    const ZQImage& m_source;
    ZQImage* m_image = nullptr;
    bool m_locked = false;
};

// Local detail of the source on the 16-bit scale: how far the grey picture lies from a
// light two-direction averaging of itself, spread over the neighbourhood by a wider one.
// This gives the detail spread along the rows; the spreading down the columns runs with
// the paint (paintDetail).
// A sharp edge of 50 levels gives a few hundred along the edge; a smooth gradient or a
// defocused edge gives almost nothing. The light averaging's weights fall off within a few
// pixels, so it runs as a short filter row by row and the grey picture never exists as a
// whole.
const uint16_t* detailOf(const ZQImage& source, std::shared_ptr<ZQImage>& greyImage, DetailScratch& scratch)
{
    const int w = source.m_width;
    const int h = source.m_height;
    if (w <= 0 || h <= 0)
        return nullptr;
    GreyRows rows(source, greyImage);
    if (!rows.valid())
        return nullptr;
    const float larger = float(std::max(w, h));
    const float fine = feedbackOf(larger * kFineRadiusPercent / 100.f);
    const float spread = feedbackOf(larger * kSpreadRadiusPercent / 100.f);

    // Column weights of the light averaging: b for the row itself and b * a^k / 2 for the
    // rows k above and below, cut where they no longer matter and scaled to sum to one.
    scratch.taps.assign(1, 1.f - fine);
    for (int k = 1; k <= kMaxTaps; ++k) {
        const float weight = 0.5f * (1.f - fine) * std::pow(fine, float(k));
        if (weight < kTapCutoff)
            break;
        scratch.taps.push_back(weight);
    }
    const int margin = int(scratch.taps.size()) - 1;
    float sum = scratch.taps[0];
    for (int k = 1; k <= margin; ++k)
        sum += 2.f * scratch.taps[size_t(k)];
    for (float& t : scratch.taps)
        t /= sum;

    // Row by row: the grey row and its averaging along the row go into rings as far ahead as
    // the column averaging reads, the row's detail follows, and each pair of detail rows
    // becomes one half-size row. Every row is worked once and the rings stay in the cache.
    const size_t stride = size_t(w);
    const size_t padded = stride + 2 * size_t(margin);
    const int window = 2 * margin + 1;
    const int hw = (w + 1) / 2;
    const int hh = (h + 1) / 2;
    const size_t halfStride = size_t(hw);
    scratch.grey.resize(padded * size_t(margin + 1));
    scratch.band.resize(stride * size_t(window));
    scratch.detail.resize(2 * stride);
    scratch.half.resize(halfStride * size_t(kRowBand));
    scratch.spread.resize(halfStride * size_t(hh));
    const auto greyRow = [&](int y) { return scratch.grey.data() + size_t(y % (margin + 1)) * padded; };
    const auto smoothedRow = [&](int y) { return scratch.band.data() + size_t(y % window) * stride; };
    const float* bandRows[2 * kMaxTaps + 1];
    int made = 0;
    for (int y = 0; y < h; ++y) {
        // Rows beyond the picture repeat its edge, as the averaging's runs start there;
        // so do the columns, through the grey row's margins.
        for (const int last = std::min(y + margin, h - 1); made <= last; ++made) {
            float* grey = greyRow(made);
            rows.row(made, grey + margin);
            std::fill(grey, grey + margin, grey[margin]);
            std::fill(grey + margin + w, grey + padded, grey[margin + w - 1]);
            fineRow(grey + margin, scratch.taps.data(), margin, w, smoothedRow(made));
        }
        for (int k = 0; k < window; ++k)
            bandRows[k] = smoothedRow(std::clamp(y - margin + k, 0, h - 1));
        float* detail = scratch.detail.data() + size_t(y & 1) * stride;
        fineDetailRow(bandRows, scratch.taps.data(), margin, w, greyRow(y) + margin, detail);
        if ((y & 1) == 0 && y + 1 < h)
            continue;
        // The wider averaging along the rows, at half the size: its weights spread over many
        // pixels, so halving loses nothing of its shape and saves three quarters of the work.
        // The decay per half-size pixel is that of two pixels. A picture with an odd number
        // of rows pairs its last row with itself.
        const int halfRow = y / 2;
        const int inBand = halfRow % kRowBand;
        halveRows(scratch.detail.data(), detail, w, scratch.half.data() + size_t(inBand) * halfStride);
        if (inBand == kRowBand - 1 || halfRow == hh - 1) {
            smoothRows(scratch.half.data(), hw, inBand + 1, spread * spread, scratch);
            toSamples(scratch.half.data(), halfStride * size_t(inBand + 1),
                      scratch.spread.data() + size_t(halfRow - inBand) * halfStride);
        }
    }
    scratch.halfWidth = hw;
    scratch.halfHeight = hh;
    return scratch.spread.data();
}

// The detail that noise alone leaves on this picture: the median of a sample of the detail,
// as most of any picture is out of focus or smooth. Capped, see kNoiseFloorCap.
int noiseFloorOf(const uint16_t* detail, int width, int height, std::vector<uint32_t>& levels)
{
    // Four sets of counts taken in turn, summed at the end: neighbouring samples often fall
    // on one level, and one set would wait for each count's previous increment.
    constexpr int kSets = 4;
    levels.assign(size_t(kSets) * kNoiseLevels, 0);
    uint32_t* const counts = levels.data();
    uint32_t sampled = 0;
    for (int y = 0; y < height; y += 2) {
        const uint16_t* row = detail + size_t(y) * size_t(width);
        int x = 0;
        for (; x + 2 * kSets <= width; x += 2 * kSets, sampled += kSets)
            for (int set = 0; set < kSets; ++set)
                ++counts[size_t(set) * kNoiseLevels + size_t(std::min(int(row[x + 2 * set]), kNoiseLevels - 1))];
        for (; x < width; x += 2, ++sampled)
            ++counts[size_t(std::min(int(row[x]), kNoiseLevels - 1))];
    }
    for (int set = 1; set < kSets; ++set)
        for (int level = 0; level < kNoiseLevels; ++level)
            counts[level] += counts[size_t(set) * kNoiseLevels + size_t(level)];
    uint32_t seen = 0;
    for (int level = 0; level < kNoiseLevels; ++level) {
        seen += levels[size_t(level)];
        if (2 * seen >= sampled)
            return std::min(level, kNoiseFloorCap);
    }
    return kNoiseFloorCap;
}

// The paint of one row of 8-bit pixels. A highlighted pixel becomes the highlight over
// its grey g8 = (r + g + b) / 3: ((255 - h) * g8 + h * 256) >> 8 per channel; any other is
// boosted, min(255, v << shift). Both are worked out for every pixel and one is kept, so
// the loop has no branch on the detail and vectorises. Returns the number highlighted.
struct PaintColours
{
    uint16_t scale[3];
    uint16_t offset[3];
    uint16_t shift;
};

// All in 16-bit arithmetic, so that eight or sixteen pixels fit one vector: the sum of
// three samples times 21846, shifted by 16, is the sum divided by 3 for every sum up to
// 765; scale * g8 + offset is at most 65280; the boost shift is at most 8, beyond which
// every non-zero sample reaches 255 anyway.
inline uint32_t paintPixel(uint8_t* p, bool on, const PaintColours& c)
{
    const uint16_t r = p[0];
    const uint16_t g = p[1];
    const uint16_t b = p[2];
    const uint16_t g8 = static_cast<uint16_t>((uint32_t(uint16_t(r + g + b)) * 21846u) >> 16);
    const uint16_t lit0 = static_cast<uint16_t>(uint16_t(c.scale[0] * g8 + c.offset[0]) >> 8);
    const uint16_t lit1 = static_cast<uint16_t>(uint16_t(c.scale[1] * g8 + c.offset[1]) >> 8);
    const uint16_t lit2 = static_cast<uint16_t>(uint16_t(c.scale[2] * g8 + c.offset[2]) >> 8);
    const uint16_t up0 = std::min<uint16_t>(255, uint16_t(r << c.shift));
    const uint16_t up1 = std::min<uint16_t>(255, uint16_t(g << c.shift));
    const uint16_t up2 = std::min<uint16_t>(255, uint16_t(b << c.shift));
    p[0] = static_cast<uint8_t>(on ? lit0 : up0);
    p[1] = static_cast<uint8_t>(on ? lit1 : up1);
    p[2] = static_cast<uint8_t>(on ? lit2 : up2);
    return on ? 1u : 0u;
}

QR_VECTOR_CLONES uint32_t paintRowRgb(uint8_t* __restrict p,
                                                                        const uint8_t* __restrict marks,
                                                                        int width, const PaintColours& c)
{
    uint32_t highlighted = 0;
    for (int x = 0; x < width; ++x)
        highlighted += paintPixel(p + 3 * x, marks[x] != 0, c);
    return highlighted;
}

#if defined(__x86_64__)
bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Byte orders of the paint's 32-pixel blocks, within each 16-byte lane: the lane holds 16
// pixels, loaded as three vectors of 16 bytes (A, B, C). -128 zeroes a byte.
struct PaintOrders
{
    // Channel c of pixels 0..7 of the lane as 16-bit values: from A and from B; of pixels
    // 8..15: from B and from C.
    alignas(32) int8_t low[3][2][32];
    alignas(32) int8_t high[3][2][32];
    // Output bytes 16 v .. 16 v + 15 of the lane from the packed channel c.
    alignas(32) int8_t out[3][3][32];
};

const PaintOrders& paintOrders()
{
    static const PaintOrders orders = [] {
        PaintOrders o{};
        for (int lane = 0; lane < 2; ++lane)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * lane + i;
                for (int c = 0; c < 3; ++c) {
                    // Byte i of the result: the low byte of 16-bit lane i / 2.
                    const auto from = [&](int firstByte, int vectorStart) {
                        const int k = firstByte + 3 * (i / 2) + c - vectorStart;
                        return static_cast<int8_t>((i & 1) == 0 && k >= 0 && k < 16 ? k : -128);
                    };
                    o.low[c][0][at] = from(0, 0);
                    o.low[c][1][at] = from(0, 16);
                    o.high[c][0][at] = from(24, 16);
                    o.high[c][1][at] = from(24, 32);
                    for (int v = 0; v < 3; ++v) {
                        const int k = 16 * v + i;
                        o.out[v][c][at] = static_cast<int8_t>(k % 3 == c ? k / 3 : -128);
                    }
                }
            }
        return o;
    }();
    return orders;
}

__attribute__((target("avx2"))) inline __m256i loadOrder(const int8_t* m)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// 16 bytes at q and 16 at q + 48: the same place in two lanes of 16 pixels.
__attribute__((target("avx2"))) inline __m256i loadLanePair(const uint8_t* q)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48)), 1);
}

__attribute__((target("avx2"))) inline void storeLanePair(uint8_t* q, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 48), _mm256_extracti128_si256(v, 1));
}

// Channel k of a 32-pixel block in 16-bit lanes, gathered from the block's three lane pairs
// (a, b, c) by the paint's byte orders: half 0 holds pixels 0..7 of each 16-pixel lane, half
// 1 pixels 8..15.
__attribute__((target("avx2"), always_inline)) inline __m256i blockChannel(__m256i a, __m256i b, __m256i c, int half,
                                                                          const __m256i (&low)[2],
                                                                          const __m256i (&high)[2])
{
    return half == 0 ? _mm256_or_si256(_mm256_shuffle_epi8(a, low[0]), _mm256_shuffle_epi8(b, low[1]))
                     : _mm256_or_si256(_mm256_shuffle_epi8(b, high[0]), _mm256_shuffle_epi8(c, high[1]));
}

// paintRowRgb for whole blocks of 32 pixels in 16-bit lanes, the same arithmetic as
// paintPixel; each 16-byte lane paints 16 consecutive pixels. Returns the pixels done.
__attribute__((target("avx2"))) int paintBlocksAvx2(uint8_t* __restrict p, const uint8_t* __restrict marks,
                                                    int width, const PaintColours& c, uint32_t& highlighted)
{
    const PaintOrders& o = paintOrders();
    __m256i low[3][2], high[3][2], out[3][3];
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        #pragma GCC unroll 2
        for (int j = 0; j < 2; ++j) {
            low[k][j] = loadOrder(o.low[k][j]);
            high[k][j] = loadOrder(o.high[k][j]);
        }
        #pragma GCC unroll 3
        for (int v = 0; v < 3; ++v)
            out[v][k] = loadOrder(o.out[v][k]);
    }
    const __m256i third = _mm256_set1_epi16(21846);
    const __m256i top = _mm256_set1_epi16(255);
    const __m256i zero = _mm256_setzero_si256();
    const __m128i shift = _mm_cvtsi32_si128(c.shift);
    __m256i scale[3];
    __m256i offset[3];
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        scale[k] = _mm256_set1_epi16(static_cast<short>(c.scale[k]));
        offset[k] = _mm256_set1_epi16(static_cast<short>(c.offset[k]));
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        uint8_t* q = p + 3 * x;
        const __m256i a = loadLanePair(q);
        const __m256i b = loadLanePair(q + 16);
        const __m256i cc = loadLanePair(q + 32);
        const __m256i off = _mm256_cmpeq_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks + x)), zero);
        highlighted += 32u - uint32_t(__builtin_popcount(uint32_t(_mm256_movemask_epi8(off))));
        const __m256i offs[2] = {_mm256_unpacklo_epi8(off, off), _mm256_unpackhi_epi8(off, off)};
        __m256i painted[2][3];
        #pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            __m256i ch[3];
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k)
                ch[k] = blockChannel(a, b, cc, half, low[k], high[k]);
            const __m256i g8 =
                _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(ch[0], ch[1]), ch[2]), third);
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const __m256i lit =
                    _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(scale[k], g8), offset[k]), 8);
                const __m256i up = _mm256_min_epu16(_mm256_sll_epi16(ch[k], shift), top);
                painted[half][k] = _mm256_blendv_epi8(lit, up, offs[half]);
            }
        }
        __m256i packed[3];
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            packed[k] = _mm256_packus_epi16(painted[0][k], painted[1][k]);
        #pragma GCC unroll 3
        for (int v = 0; v < 3; ++v)
            storeLanePair(q + 16 * v,
                          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(packed[0], out[v][0]),
                                                          _mm256_shuffle_epi8(packed[1], out[v][1])),
                                          _mm256_shuffle_epi8(packed[2], out[v][2])));
    }
    return x;
}

// blendRow for whole blocks of 32 bytes: the two products of a byte pair are one
// multiply-add of 16-bit lanes; the unpacks and packs work within each 16-byte lane, so
// every byte returns to its place. Returns the bytes done.
__attribute__((target("avx2"))) int blendBlocksAvx2(uint8_t* __restrict f, uint8_t* __restrict b, int n,
                                                    int newShare, int weight, bool back)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_set1_epi32(int((uint32_t(weight) << 16) | uint32_t(newShare)));
    const auto half = [&](__m256i fs, __m256i bs) __attribute__((target("avx2"), always_inline)) {
        const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(fs, bs), weights), 10);
        const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(fs, bs), weights), 10);
        return _mm256_packs_epi32(lo, hi);
    };
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i));
        const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i low = half(_mm256_unpacklo_epi8(fv, zero), _mm256_unpacklo_epi8(bv, zero));
        const __m256i high = half(_mm256_unpackhi_epi8(fv, zero), _mm256_unpackhi_epi8(bv, zero));
        const __m256i average = _mm256_packus_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), average);
        if (back)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + i), average);
    }
    return i;
}

// greyRowRgb for whole blocks of 32 pixels, the same arithmetic in 16-bit lanes with the
// paint's byte orders. Returns the pixels done.
__attribute__((target("avx2"))) int greyBlocksAvx2(const uint8_t* __restrict p, int width, float* __restrict out)
{
    const PaintOrders& o = paintOrders();
    __m256i low[3][2], high[3][2];
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k)
        #pragma GCC unroll 2
        for (int j = 0; j < 2; ++j) {
            low[k][j] = loadOrder(o.low[k][j]);
            high[k][j] = loadOrder(o.high[k][j]);
        }
    const __m256i third = _mm256_set1_epi16(21846);
    const __m256i times85 = _mm256_set1_epi16(85);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* q = p + 3 * x;
        const __m256i a = loadLanePair(q);
        const __m256i b = loadLanePair(q + 16);
        const __m256i cc = loadLanePair(q + 32);
        #pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            __m256i sum = zero;
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k)
                sum = _mm256_add_epi16(sum, blockChannel(a, b, cc, half, low[k], high[k]));
            const __m256i grey = _mm256_add_epi16(_mm256_mullo_epi16(sum, times85), _mm256_mulhi_epu16(sum, third));
            // Lane 0 holds pixels 8 half .. 8 half + 7, lane 1 the same plus 16.
            const __m256 first = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(grey, zero));
            const __m256 second = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(grey, zero));
            _mm256_storeu_ps(out + x + 8 * half, _mm256_permute2f128_ps(first, second, 0x20));
            _mm256_storeu_ps(out + x + 16 + 8 * half, _mm256_permute2f128_ps(first, second, 0x31));
        }
    }
    return x;
}
#endif

// The boost of a run of colour samples.
QR_VECTOR_CLONES void boostTail(uint8_t* __restrict p, int count, int shift)
{
    for (int i = 0; i < count; ++i)
        p[i] = static_cast<uint8_t>(std::min(255, p[i] << shift));
}

#if defined(__x86_64__)
// boostTail for whole blocks of 32 bytes: doubling a byte with saturation `shift` times is
// min(255, v << shift), as a value that reaches 255 stays there. Returns the bytes done.
__attribute__((target("avx2"))) int boostBlocksAvx2(uint8_t* __restrict p, int count, int shift)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        for (int k = 0; k < shift; ++k)
            v = _mm256_adds_epu8(v, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), v);
    }
    return i;
}
#endif

void boostSamples(uint8_t* p, int count, int shift)
{
    int done = 0;
#if defined(__x86_64__)
    if (haveAvx2())
        done = boostBlocksAvx2(p, count, shift);
#endif
    boostTail(p + done, count - done, shift);
}

// Pixels of one piece of a row, whose marks are tested at once: a piece with no highlight
// is only boosted, which takes a fraction of the full paint.
constexpr int kPaintPiece = 64;


uint32_t paintRow(uint8_t* p, int step, const uint8_t* marks, int width, const PaintColours& c)
{
    if (step == 3) {
        uint32_t highlighted = 0;
        for (int x0 = 0; x0 < width; x0 += kPaintPiece) {
            const int count = std::min(kPaintPiece, width - x0);
            uint64_t any = 0;
            for (int i = 0; i + 8 <= count; i += 8) {
                uint64_t eight;
                std::memcpy(&eight, marks + x0 + i, sizeof eight);
                any |= eight;
            }
            for (int i = count & ~7; i < count; ++i)
                any |= marks[x0 + i];
            if (any != 0) {
                int done = 0;
#if defined(__x86_64__)
                if (haveAvx2())
                    done = paintBlocksAvx2(p + 3 * x0, marks + x0, count, c, highlighted);
#endif
                highlighted += paintRowRgb(p + 3 * (x0 + done), marks + x0 + done, count - done, c);
            }
            else if (c.shift > 0)
                boostSamples(p + 3 * x0, 3 * count, c.shift);
        }
        return highlighted;
    }
    uint32_t highlighted = 0;
    for (int x = 0; x < width; ++x)
        highlighted += paintPixel(p + size_t(step) * size_t(x), marks[x] != 0, c);
    return highlighted;
}

// The same through the image's colour access, for any other pixel format.
uint32_t paintGeneric(ZQImage& target, int y, const uint8_t* marks, int width, const PaintColours& c,
                      int64_t factor)
{
    uint32_t highlighted = 0;
    for (int x = 0; x < width; ++x) {
        ZQColor col;
        target.GetByFormat<ZQIDF_None>(x, y, &col);
        if (marks[x] != 0) {
            const int g8 = ((col.c0 + col.c1 + col.c2) / 3) >> 8;
            col.c0 = c.scale[0] * g8 + c.offset[0];
            col.c1 = c.scale[1] * g8 + c.offset[1];
            col.c2 = c.scale[2] * g8 + c.offset[2];
            ++highlighted;
        } else if (factor > 0) {
            col.c0 = boosted(col.c0, factor);
            col.c1 = boosted(col.c1, factor);
            col.c2 = boosted(col.c2, factor);
        } else {
            continue;
        }
        target.SetByFormat<ZQIDF_None>(x, y, &col, false);
    }
    return highlighted;
}

} // namespace

void CLiveViewUnpacker::averageImage(const ZQImageFile& frame)
{
    blendIntoAverage(frame, false);
}

bool CLiveViewUnpacker::blendIntoAverage(const ZQImageFile& frame, bool takeAverage)
{
    const uint32_t setting = m_averaging.load();
    int weight = 512;
    if (setting < 4)
        weight = kAveragingWeights[setting];
    else
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         "src/cliveviewunpacker", __LINE__);
    const auto& source = frame.zqImage();
    const auto& buffer = m_averagingBuffer.zqImage();
    if (!source || !buffer || source == buffer)
        return false;
    source->LockData(ZQDataLock::Write, kLockTimeout);
    buffer->LockData(ZQDataLock::Write, kLockTimeout);
    const int width = std::min(frame.width(), m_averagingBuffer.width());
    const int height = std::min(frame.height(), m_averagingBuffer.height());
    const int fStep = frame.numChannels();
    const int bStep = m_averagingBuffer.numChannels();
    const int samples = std::min({3, fStep, bStep});
    const int newShare = 1024 - weight;
    bool took = false;
    if (fStep == 3 && bStep == 3 && frame.bytesPerPixel() == 3 && m_averagingBuffer.bytesPerPixel() == 3) {
        // Plain RGB rows: every byte is a sample.
        // The average goes back into the frame row by row while the row is in the cache.
        const int n = width * 3;
        took = takeAverage && frame.size() == m_averagingBuffer.size();
        for (int y = 0; y < height; ++y)
            blendRow(frame.scanline(y), m_averagingBuffer.scanline(y), n, newShare, weight, took);
    } else if (frame.bytesPerPixel() == fStep && m_averagingBuffer.bytesPerPixel() == bStep) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* f = frame.scanline(y);
            uint8_t* b = m_averagingBuffer.scanline(y);
            for (int x = 0; x < width; ++x, f += fStep, b += bStep)
                for (int c = 0; c < samples; ++c)
                    b[c] = static_cast<uint8_t>((f[c] * newShare + b[c] * weight) >> 10);
        }
    }
    buffer->UnlockData(ZQDataLock::Write);
    source->UnlockData(ZQDataLock::Write);
    return took;
}

int CLiveViewUnpacker::focusThreshold()
{
    switch (m_focusSensitivity.load()) {
    case fpsLow:
        return 128;
    case fpsNormal:
        return 256;
    case fpsHigh:
        return 512;
    case fpsAdaptive:
        return m_adaptiveThreshold;
    default:
        return 256;
    }
}

namespace {

// The picture without focus peaking: only brightened, by `factor` (a power of two).
void boostPicture(ZQImage& target, int64_t factor, bool plain)
{
    target.LockData(ZQDataLock::ReadWrite, kLockTimeout);
    if (target.m_data) {
        for (int y = 0; y < target.m_height; ++y) {
            if (plain) {
                uint8_t* p = target.PixelAddress(0, y);
                for (int x = 0; x < target.m_width; ++x, p += target.m_pixelSize)
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(boosted(p[c] << 8, factor) >> 8);
            } else {
                for (int x = 0; x < target.m_width; ++x) {
                    ZQColor col;
                    target.GetByFormat<ZQIDF_None>(x, y, &col);
                    col.c0 = boosted(col.c0, factor);
                    col.c1 = boosted(col.c1, factor);
                    col.c2 = boosted(col.c2, factor);
                    target.SetByFormat<ZQIDF_None>(x, y, &col, false);
                }
            }
        }
    }
    target.UnlockData(ZQDataLock::ReadWrite);
}

// The adaptive threshold follows the share of the last frame's pixels that were marked:
// down while few are, up while many are.
int adaptedThreshold(int& adaptive, uint32_t highlighted, int width, int height)
{
    const float ratio = static_cast<float>(highlighted) / (static_cast<float>(width) * static_cast<float>(height));
    if (ratio < 0.02f)
        adaptive -= 10;
    else if (ratio > 0.1f)
        adaptive += 10;
    adaptive = std::clamp(adaptive, 128, 1500);
    return adaptive;
}

// The highlight colour as the paint's scale and offset, with the brightness boost's shift.
PaintColours highlightColours(uint32_t colour, int boost)
{
    const int hr = int(colour >> 16) & 0xFF;
    const int hg = int(colour >> 8) & 0xFF;
    const int hb = int(colour) & 0xFF;
    const int shift = boost >= 1 ? std::min(boost, 8) : 0;
    const auto u16 = [](int v) { return static_cast<uint16_t>(v); };
    return PaintColours{{u16(255 - hr), u16(255 - hg), u16(255 - hb)},
                        {u16(hr * 256), u16(hg * 256), u16(hb * 256)},
                        u16(shift)};
}

// Marks and paints one frame's focus peaking into the locked target. The backward run
// goes down the columns of the half-size detail, then from the top the forward run gives
// the spread rows one at a time into a ring of two; each full-size row between the last
// two is marked and painted as soon as both are there. A row whose two half-size rows stay
// clearly below the limit has no mark (see rowCanHaveMarks) and is only boosted.
class FocusMarker
{
public:
    FocusMarker(ZQImage& target, const uint16_t* detail, DetailScratch& scratch, int width, float limit,
                float spread, const PaintColours& colours, int64_t factor, bool plain, int rows, int columns)
        : m_target(target), m_detail(detail), m_s(scratch), m_width(width), m_limit(limit),
          m_halfSpread(spread * spread), m_colours(colours), m_factor(factor), m_plain(plain), m_rows(rows),
          m_columns(columns), m_hw(scratch.halfWidth), m_hh(scratch.halfHeight), m_stride(size_t(scratch.halfWidth))
    {
    }

    // The number of pixels marked.
    uint32_t run()
    {
        runBackward();
        m_s.spreadOut.resize(2 * m_stride);
        m_s.marks.resize(size_t(m_width));
        m_s.blend.resize(3 * m_stride);
        startAt(0);
        for (int k = 0; k < m_hh; ++k) {
            m_s.spreadTop[k & 1] = runAndMeanRow(m_detail + size_t(k) * m_stride, backwardRow(k), m_s.state.data(),
                                                 m_hw, m_halfSpread, m_s.spreadOut.data() + size_t(k & 1) * m_stride);
            // Rows 2k - 1 and 2k lie between half-size rows k - 1 and k; the last row below
            // the last half-size row alone.
            if (k > 0)
                markAndPaint(2 * k - 1);
            markAndPaint(2 * k);
        }
        markAndPaint(2 * m_hh - 1);
        return m_highlighted;
    }

private:
    float* backwardRow(int k) { return m_s.backward.data() + size_t(k) * m_stride; }

    // The runs start from the detail of half-size row `k`.
    void startAt(int k)
    {
        m_s.state.resize(m_stride);
        std::transform(m_detail + size_t(k) * m_stride, m_detail + size_t(k + 1) * m_stride, m_s.state.begin(),
                       [](uint16_t v) { return float(v); });
    }

    void runBackward()
    {
        m_s.backward.resize(m_stride * size_t(m_hh));
        startAt(m_hh - 1);
        for (int k = m_hh - 1; k >= 0; --k)
            runRow(m_detail + size_t(k) * m_stride, k == m_hh - 1 ? m_s.state.data() : backwardRow(k + 1), m_hw,
                   m_halfSpread, backwardRow(k));
    }

    void markAndPaint(int y)
    {
        if (y >= m_rows)
            return;
        const int nearest = std::min(y / 2, m_hh - 1);
        const int next = std::clamp((y & 1) ? nearest + 1 : nearest - 1, 0, m_hh - 1);
        uint8_t* marks = m_s.marks.data();
        const bool any = rowCanHaveMarks(m_s.spreadTop[nearest & 1], m_s.spreadTop[next & 1], m_limit);
        if (any)
            marksFromHalf(m_s.spreadOut.data() + size_t(nearest & 1) * m_stride,
                          m_s.spreadOut.data() + size_t(next & 1) * m_stride, m_hw, m_width, m_limit, m_s.blend.data(),
                          marks);
        if (m_plain && m_target.m_pixelSize == 3 && !any) {
            if (m_colours.shift > 0)
                boostSamples(m_target.PixelAddress(0, y), 3 * m_columns, m_colours.shift);
            return;
        }
        if (!any)
            std::fill(marks, marks + m_width, uint8_t(0));
        if (m_plain)
            m_highlighted += paintRow(m_target.PixelAddress(0, y), m_target.m_pixelSize, marks, m_columns, m_colours);
        else
            m_highlighted += paintGeneric(m_target, y, marks, m_columns, m_colours, m_factor);
    }

    ZQImage& m_target;
    const uint16_t* m_detail;
    DetailScratch& m_s;
    const int m_width;
    const float m_limit;
    const float m_halfSpread;
    const PaintColours& m_colours;
    const int64_t m_factor;
    const bool m_plain;
    const int m_rows;
    const int m_columns;
    const int m_hw;
    const int m_hh;
    const size_t m_stride;
    uint32_t m_highlighted = 0;
};

} // namespace

void CLiveViewUnpacker::detectFocusAndBoostBrightness(const std::shared_ptr<ZQImage>& source,
                                                      const std::shared_ptr<ZQImage>& target)
{
    if (!target)
        return;
    const int boost = m_brightnessBoost.load();
    const int64_t factor = boost >= 1 ? (int64_t(1) << std::min(boost, 16)) : 0;
    const bool plain = isPlain8Bit(*target);

    if (!m_detectFocus.load()) {
        if (boost >= 1)
            boostPicture(*target, factor, plain);
        return;
    }
    if (!source)
        return;

    static thread_local DetailScratch scratch;
    const uint16_t* detail = detailOf(*source, m_greyImage, scratch);
    if (!detail)
        return;
    const int width = source->m_width;
    const int height = source->m_height;

    const int threshold = m_focusSensitivity.load() == fpsAdaptive
                              ? adaptedThreshold(m_adaptiveThreshold, m_highlightedPixels, width, height)
                              : focusThreshold();
    m_highlightedPixels = 0;
    // The threshold applies to the detail above the picture's noise, taken off in
    // quadrature: sqrt(d^2 - n^2) >= T where d >= sqrt(T^2 + n^2). The detail is compared as
    // the 16-bit sample it would round to.
    const int noise = noiseFloorOf(detail, scratch.halfWidth, scratch.halfHeight, scratch.levels);
    const float limit = std::sqrt(float(threshold) * float(threshold) + float(noise) * float(noise)) - 0.5f;
    const PaintColours colours = highlightColours(m_highlightColor.load(), boost);
    const float spread = feedbackOf(float(std::max(width, height)) * kSpreadRadiusPercent / 100.f);
    target->LockData(ZQDataLock::ReadWrite, kLockTimeout);
    if (target->m_data) {
        FocusMarker marker(*target, detail, scratch, width, limit, spread, colours, factor, plain,
                           std::min(target->m_height, height), std::min(target->m_width, width));
        m_highlightedPixels = marker.run();
    }
    target->UnlockData(ZQDataLock::ReadWrite);
}

std::shared_ptr<ZQHistogram> CLiveViewUnpacker::createHistogram(const ZQImageFile& image) const
{
    if (!image.isCreated() || !m_createHistogram.load())
        return {};
    return image.createHistogram();
}
