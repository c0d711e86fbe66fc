// The display analysis of a decoded picture: averaging, focus peaking, brightness boost
// and the histogram.
#include "cliveviewunpacker.h"

#include "core/logger.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kLockTimeout = 360000;

// Weight of the old average out of 1024, by averaging setting.
constexpr int kAveragingWeights[4] = {512, 512, 768, 921};

bool isPlain8Bit(const ZQImage& image)
{
    return image.m_bytesPerSample == 1 && image.m_channels >= 3 && (image.m_format & 0x1000) == 0;
}

// One row of the running average: b = (f * newShare + b * weight) >> 10 for every byte.
// The two products of a byte pair are one multiply-add of 16-bit lanes.
void blendRow(const uint8_t* __restrict f, uint8_t* __restrict b, int n, int newShare, int weight)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(int((uint32_t(weight) << 16) | uint32_t(newShare)));
    const auto half = [&](__m128i fs, __m128i bs) {
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(fs, bs), weights), 10);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(fs, bs), weights), 10);
        return _mm_packs_epi32(lo, hi);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i low = half(_mm_unpacklo_epi8(fv, zero), _mm_unpacklo_epi8(bv, zero));
        const __m128i high = half(_mm_unpackhi_epi8(fv, zero), _mm_unpackhi_epi8(bv, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < n; ++i)
        b[i] = static_cast<uint8_t>((f[i] * newShare + b[i] * weight) >> 10);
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

using Lanes = float __attribute__((vector_size(16)));

// Feedback weight of the two-direction averaging for a radius in pixels: r / (r + 8).
float feedbackOf(float radius)
{
    return radius > 0.f ? radius / (radius + 8.f) : 0.f;
}

// Scratch of the detail measure, kept between frames so that a stream of frames of one
// size allocates nothing.
struct DetailScratch
{
    std::vector<float> grey;
    std::vector<float> detail;
    std::vector<float> forward;
    std::vector<float> state;
    std::vector<Lanes> rowSamples;
    std::vector<Lanes> rowForward;
};

// Four vectors of four lanes turned around: lane j of vector i becomes lane i of vector j.
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    const Lanes ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Lanes ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Lanes cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lanes cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

inline Lanes loadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, const Lanes& v)
{
    std::memcpy(p, &v, sizeof v);
}

// Rows worked on side by side: four vectors of four rows, so that four independent
// recursions hide one another's latency.
constexpr int kRowQuads = 4;
constexpr int kRowBand = 4 * kRowQuads;

// Two-direction averaging along every row: an exponential run forward and one backward
// over the samples, the result the mean of the two. Sixteen rows are turned into columns
// of vector lanes, run together and turned back.
void smoothRows(float* image, int width, int height, float feedback, DetailScratch& scratch)
{
    if (feedback <= 0.f || width < 2)
        return;
    const float gain = 1.f - feedback;
    const size_t w = size_t(width);
    scratch.rowSamples.resize(w * kRowQuads);
    scratch.rowForward.resize(w * kRowQuads);
    Lanes* samples = scratch.rowSamples.data();
    Lanes* forward = scratch.rowForward.data();
    const int blocked = width & ~3;
    for (int y0 = 0; y0 < height; y0 += kRowBand) {
        float* rows[kRowBand];
        for (int i = 0; i < kRowBand; ++i)
            rows[i] = image + size_t(std::min(y0 + i, height - 1)) * w;
        for (int q = 0; q < kRowQuads; ++q) {
            float* const* r = rows + 4 * q;
            for (int x = 0; x < blocked; x += 4) {
                Lanes a = loadLanes(r[0] + x), b = loadLanes(r[1] + x), c = loadLanes(r[2] + x),
                      d = loadLanes(r[3] + x);
                transpose(a, b, c, d);
                samples[size_t(x) * kRowQuads + q] = a;
                samples[size_t(x + 1) * kRowQuads + q] = b;
                samples[size_t(x + 2) * kRowQuads + q] = c;
                samples[size_t(x + 3) * kRowQuads + q] = d;
            }
            for (int x = blocked; x < width; ++x)
                samples[size_t(x) * kRowQuads + q] = Lanes{r[0][x], r[1][x], r[2][x], r[3][x]};
        }
        Lanes s[kRowQuads];
        for (int q = 0; q < kRowQuads; ++q)
            s[q] = samples[q];
        for (size_t x = 0; x < w; ++x)
            for (int q = 0; q < kRowQuads; ++q) {
                s[q] = feedback * s[q] + gain * samples[x * kRowQuads + q];
                forward[x * kRowQuads + q] = s[q];
            }
        for (int q = 0; q < kRowQuads; ++q)
            s[q] = samples[(w - 1) * kRowQuads + q];
        for (size_t x = w; x-- > 0;)
            for (int q = 0; q < kRowQuads; ++q) {
                s[q] = feedback * s[q] + gain * samples[x * kRowQuads + q];
                samples[x * kRowQuads + q] = 0.5f * (forward[x * kRowQuads + q] + s[q]);
            }
        const int count = std::min(kRowBand, height - y0);
        for (int q = 0; q < kRowQuads && 4 * q < count; ++q) {
            float* const* r = rows + 4 * q;
            const int live = std::min(4, count - 4 * q);
            for (int x = 0; x < blocked; x += 4) {
                Lanes a = samples[size_t(x) * kRowQuads + q], b = samples[size_t(x + 1) * kRowQuads + q],
                      c = samples[size_t(x + 2) * kRowQuads + q], d = samples[size_t(x + 3) * kRowQuads + q];
                transpose(a, b, c, d);
                const Lanes out[4] = {a, b, c, d};
                for (int i = 0; i < live; ++i)
                    storeLanes(r[i] + x, out[i]);
            }
            for (int x = blocked; x < width; ++x)
                for (int i = 0; i < live; ++i)
                    r[i][x] = samples[size_t(x) * kRowQuads + q][i];
        }
    }
}

// The same along every column; a whole row of states advances at a time, so every
// access is a contiguous row.
void smoothColumns(float* image, int width, int height, float feedback, DetailScratch& scratch)
{
    if (feedback <= 0.f || height < 2)
        return;
    const float gain = 1.f - feedback;
    const size_t w = size_t(width);
    scratch.forward.resize(w * size_t(height));
    scratch.state.resize(w);
    float* __restrict forward = scratch.forward.data();
    float* __restrict state = scratch.state.data();
    const float* previous = image;
    for (int y = 0; y < height; ++y) {
        const float* __restrict in = image + size_t(y) * w;
        float* __restrict out = forward + size_t(y) * w;
        for (size_t x = 0; x < w; ++x)
            out[x] = feedback * previous[x] + gain * in[x];
        previous = out;
    }
    std::copy(image + size_t(height - 1) * w, image + size_t(height) * w, state);
    for (int y = height - 1; y >= 0; --y) {
        float* __restrict row = image + size_t(y) * w;
        const float* __restrict f = forward + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) {
            const float s = feedback * state[x] + gain * row[x];
            state[x] = s;
            row[x] = 0.5f * (f[x] + s);
        }
    }
}

void smooth(float* image, int width, int height, float radiusPercent, DetailScratch& scratch)
{
    const float feedback = feedbackOf(float(std::max(width, height)) * radiusPercent / 100.f);
    smoothRows(image, width, height, feedback, scratch);
    smoothColumns(image, width, height, feedback, scratch);
}

// The grey picture on the 16-bit scale: the mean of the three colour channels, as the
// image library extracts it. Plain 8-bit pixels are read directly; any other format goes
// through the library's extraction.
bool greyOf(const ZQImage& source, std::shared_ptr<ZQImage>& greyImage, std::vector<float>& grey)
{
    const int w = source.m_width;
    const int h = source.m_height;
    grey.resize(size_t(w) * size_t(h));
    auto& src = const_cast<ZQImage&>(source);
    if (isPlain8Bit(source)) {
        if (!src.LockData(true, true, false, false, kLockTimeout))
            return false;
        const bool ok = source.m_data != nullptr;
        const int step = source.m_pixelSize;
        for (int y = 0; ok && y < h; ++y) {
            const uint8_t* p = source.PixelAddress(0, y);
            float* out = grey.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x, p += step)
                out[x] = float(((p[0] + p[1] + p[2]) * 256) / 3);
        }
        src.UnlockData(true, true, false);
        return ok;
    }
    if (!greyImage)
        greyImage = std::make_shared<ZQImage>();
    if (!greyImage->ExtractChannel(&source, -1, nullptr, true) || greyImage->IsEmpty() ||
        greyImage->m_width != w || greyImage->m_height != h || greyImage->m_bytesPerSample != 2)
        return false;
    if (!greyImage->LockData(true, true, false, false, kLockTimeout))
        return false;
    const bool ok = greyImage->m_data != nullptr;
    for (int y = 0; ok && y < h; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(greyImage->PixelAddress(0, y));
        std::copy(in, in + w, grey.data() + size_t(y) * size_t(w));
    }
    greyImage->UnlockData(true, true, false);
    return ok;
}

// Local detail of the source on the 16-bit scale: how far the grey picture lies from a
// light smoothing of itself, spread over the neighbourhood by a wider smoothing. A sharp
// edge of 50 levels gives a few hundred along the edge; a smooth gradient or a
// defocused edge gives almost nothing.
const float* detailOf(const ZQImage& source, std::shared_ptr<ZQImage>& greyImage, DetailScratch& scratch)
{
    const int w = source.m_width;
    const int h = source.m_height;
    if (w <= 0 || h <= 0 || !greyOf(source, greyImage, scratch.grey))
        return nullptr;
    const size_t n = size_t(w) * size_t(h);
    scratch.detail.assign(scratch.grey.begin(), scratch.grey.end());
    float* detail = scratch.detail.data();
    smooth(detail, w, h, kFineRadiusPercent, scratch);
    const float* grey = scratch.grey.data();
    for (size_t i = 0; i < n; ++i)
        detail[i] = std::fabs(detail[i] - grey[i]);
    smooth(detail, w, h, kSpreadRadiusPercent, scratch);
    return detail;
}

} // namespace

void CLiveViewUnpacker::averageImage(const ZQImageFile& frame)
{
    const uint32_t setting = m_averaging.load();
    int weight = 512;
    if (setting < 4)
        weight = kAveragingWeights[setting];
    else
        triggerAssertion("false", "void CLiveViewUnpacker::averageImage(const ZQImageFile &)",
                         "src/cliveviewunpacker", __LINE__);
    const auto& source = frame.zqImage();
    const auto& buffer = m_averagingBuffer.zqImage();
    if (!source || !buffer || source == buffer)
        return;
    source->LockData(true, false, true, false, kLockTimeout);
    buffer->LockData(true, false, true, false, kLockTimeout);
    const int width = std::min(frame.width(), m_averagingBuffer.width());
    const int height = std::min(frame.height(), m_averagingBuffer.height());
    const int fStep = frame.numChannels();
    const int bStep = m_averagingBuffer.numChannels();
    const int samples = std::min({3, fStep, bStep});
    const int newShare = 1024 - weight;
    if (fStep == 3 && bStep == 3 && frame.bytesPerPixel() == 3 && m_averagingBuffer.bytesPerPixel() == 3) {
        // Plain RGB rows: every byte is a sample.
        const int n = width * 3;
        for (int y = 0; y < height; ++y)
            blendRow(frame.scanline(y), m_averagingBuffer.scanline(y), n, newShare, weight);
    } else if (frame.bytesPerPixel() == fStep && m_averagingBuffer.bytesPerPixel() == bStep) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* f = frame.scanline(y);
            uint8_t* b = m_averagingBuffer.scanline(y);
            for (int x = 0; x < width; ++x, f += fStep, b += bStep)
                for (int c = 0; c < samples; ++c)
                    b[c] = static_cast<uint8_t>((f[c] * newShare + b[c] * weight) >> 10);
        }
    }
    buffer->UnlockData(true, false, true);
    source->UnlockData(true, false, true);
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

void CLiveViewUnpacker::detectFocusAndBoostBrightness(const std::shared_ptr<ZQImage>& source,
                                                      const std::shared_ptr<ZQImage>& target)
{
    if (!target)
        return;
    const int boost = m_brightnessBoost.load();
    const int64_t factor = boost >= 1 ? (int64_t(1) << std::min(boost, 16)) : 0;
    const bool plain = isPlain8Bit(*target);

    if (!m_detectFocus.load()) {
        if (boost < 1)
            return;
        target->LockData(true, true, true, false, kLockTimeout);
        if (target->m_data) {
            for (int y = 0; y < target->m_height; ++y) {
                if (plain) {
                    uint8_t* p = target->PixelAddress(0, y);
                    for (int x = 0; x < target->m_width; ++x, p += target->m_pixelSize)
                        for (int c = 0; c < 3; ++c)
                            p[c] = static_cast<uint8_t>(boosted(p[c] << 8, factor) >> 8);
                } else {
                    for (int x = 0; x < target->m_width; ++x) {
                        ZQColor col;
                        target->GetByFormat<ZQIDF_None>(x, y, &col);
                        col.c0 = boosted(col.c0, factor);
                        col.c1 = boosted(col.c1, factor);
                        col.c2 = boosted(col.c2, factor);
                        target->SetByFormat<ZQIDF_None>(x, y, &col, false);
                    }
                }
            }
        }
        target->UnlockData(true, true, true);
        return;
    }
    if (!source)
        return;

    static thread_local DetailScratch scratch;
    const float* detail = detailOf(*source, m_greyImage, scratch);
    if (!detail)
        return;
    const int width = source->m_width;
    const int height = source->m_height;

    int threshold = focusThreshold();
    if (m_focusSensitivity.load() == fpsAdaptive) {
        const float ratio = static_cast<float>(m_highlightedPixels) /
                            (static_cast<float>(source->m_width) * static_cast<float>(source->m_height));
        if (ratio < 0.02f)
            m_adaptiveThreshold -= 10;
        else if (ratio > 0.1f)
            m_adaptiveThreshold += 10;
        m_adaptiveThreshold = std::clamp(m_adaptiveThreshold, 128, 1500);
        threshold = m_adaptiveThreshold;
    }
    m_highlightedPixels = 0;
    // The detail is compared as the 16-bit sample it would round to.
    const float limit = float(threshold) - 0.5f;

    const uint32_t colour = m_highlightColor.load();
    const int hr = int(colour >> 16) & 0xFF;
    const int hg = int(colour >> 8) & 0xFF;
    const int hb = int(colour) & 0xFF;
    target->LockData(true, true, true, false, kLockTimeout);
    if (target->m_data) {
        const int rows = std::min(target->m_height, height);
        const int columns = std::min(target->m_width, width);
        uint32_t highlighted = 0;
        if (plain) {
            // 8-bit samples: the highlight over the pixel's grey, g8 = (r + g + b) / 3, is
            // ((255 - h) * g8 + h * 256) >> 8 per channel; the boost is min(255, v << k).
            // Both are worked out for every pixel and one is kept, with no branch on the
            // detail.
            const int shift = boost >= 1 ? std::min(boost, 16) : 0;
            const int step = target->m_pixelSize;
            for (int y = 0; y < rows; ++y) {
                const float* d = detail + size_t(y) * size_t(width);
                uint8_t* p = target->PixelAddress(0, y);
                for (int x = 0; x < columns; ++x, p += step) {
                    const int r = p[0];
                    const int g = p[1];
                    const int b = p[2];
                    const int on = d[x] >= limit ? 1 : 0;
                    const int g8 = ((r + g + b) * 683) >> 11; // (r + g + b) / 3 for sums up to 765
                    const int lit[3] = {((255 - hr) * g8 + hr * 256) >> 8, ((255 - hg) * g8 + hg * 256) >> 8,
                                        ((255 - hb) * g8 + hb * 256) >> 8};
                    const int lifted[3] = {std::min(255, r << shift), std::min(255, g << shift),
                                           std::min(255, b << shift)};
                    p[0] = static_cast<uint8_t>(on ? lit[0] : lifted[0]);
                    p[1] = static_cast<uint8_t>(on ? lit[1] : lifted[1]);
                    p[2] = static_cast<uint8_t>(on ? lit[2] : lifted[2]);
                    highlighted += uint32_t(on);
                }
            }
        } else {
            for (int y = 0; y < rows; ++y) {
                const float* d = detail + size_t(y) * size_t(width);
                for (int x = 0; x < columns; ++x) {
                    ZQColor col;
                    target->GetByFormat<ZQIDF_None>(x, y, &col);
                    if (d[x] >= limit) {
                        const int g8 = ((col.c0 + col.c1 + col.c2) / 3) >> 8;
                        col.c0 = (255 - hr) * g8 + hr * 256;
                        col.c1 = (255 - hg) * g8 + hg * 256;
                        col.c2 = (255 - hb) * g8 + hb * 256;
                        ++highlighted;
                    } else if (boost > 0) {
                        col.c0 = boosted(col.c0, factor);
                        col.c1 = boosted(col.c1, factor);
                        col.c2 = boosted(col.c2, factor);
                    } else {
                        continue;
                    }
                    target->SetByFormat<ZQIDF_None>(x, y, &col, false);
                }
            }
        }
        m_highlightedPixels = highlighted;
    }
    target->UnlockData(true, true, true);
}

std::shared_ptr<ZQHistogram> CLiveViewUnpacker::createHistogram(const ZQImageFile& image) const
{
    if (!image.isCreated() || !m_createHistogram.load())
        return {};
    return image.createHistogram();
}
