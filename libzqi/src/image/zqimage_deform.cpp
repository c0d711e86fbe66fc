// Warping an image by a layer's alignment transform, and blacking out the pixels that the
// transform takes outside the image.

#include "zqalignment.h"
#include "zqimage.h"
#include "zqinterpolator.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

constexpr double kTimeout = 360000.0;

// Seconds per warped pixel, shared by every warp of the process.
double g_deformAverage = 0.0;

// True when the point (x, y) of a width x height image lies outside its area, pixel i
// covering [i - 0.5, i + 0.5). A point that is not a number is outside.
bool outsideArea(float x, float y, int width, int height)
{
    return !(x >= -0.5f && x < width - 0.5f && y >= -0.5f && y < height - 0.5f);
}

// The rectangle clipped to a width x height image; the whole image for null.
ZQRectT<int> clippedArea(const ZQRectT<int>* rect, int width, int height)
{
    if (!rect)
        return {0, 0, width, height};
    return {std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, width),
            std::min(rect->bottom, height)};
}

using Sampler = bool (ZQImage::*)(float, float, ZQColor*, ZQI_FillMarginsMode, const ZQInterpolatorBase&,
                                  const ZQImage*) const;

Sampler samplerFor(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_RGB8: return &ZQImage::GetSmoothedT<ZQIDF_RGB8>;
    case ZQIDF_RGBA8: return &ZQImage::GetSmoothedT<ZQIDF_RGBA8>;
    case ZQIDF_Gray16: return &ZQImage::GetSmoothedT<ZQIDF_Gray16>;
    case ZQIDF_RGB16: return &ZQImage::GetSmoothedT<ZQIDF_RGB16>;
    case ZQIDF_RGBA16: return &ZQImage::GetSmoothedT<ZQIDF_RGBA16>;
    default: return nullptr;
    }
}

// The format a source without a sampler of its own is read through: the integer formats
// convert losslessly; float samples have none (their range does not fit 16 bits).
ZQI_DataFormat samplingFormat(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_Gray8: return ZQIDF_Gray16;
    case ZQIDF_ARGB8: return ZQIDF_RGBA8;
    case ZQIDF_ARGB16: return ZQIDF_RGBA16;
    default: return samplerFor(format) ? format : ZQIDF_None;
    }
}

// A sampled value on the 16-bit scale brought to what the target's samples hold,
// rounded to the nearest step.
template <typename T>
T toSample(int32_t v)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return static_cast<T>(std::clamp((v + 128) >> 8, 0, 255));
    else if constexpr (std::is_same_v<T, uint16_t>)
        return static_cast<T>(std::clamp(v, 0, 65535));
    else
        return static_cast<T>(v);
}

template <typename T>
void storePixel(uint8_t* pixel, int channels, bool alphaFirst, const ZQColor& c)
{
    T* p = reinterpret_cast<T*>(pixel);
    if (channels == 1) {
        p[0] = toSample<T>(c.c0);
        return;
    }
    if (channels == 4) {
        p[alphaFirst ? 0 : 3] = toSample<T>(0xFF00);
        p += alphaFirst ? 1 : 0;
    }
    p[0] = toSample<T>(c.c0);
    p[1] = toSample<T>(c.c1);
    p[2] = toSample<T>(c.c2);
}

// The kernel's weights at kPhases sub-pixel offsets between two pixels, so that a warp
// looks them up instead of working them out for every pixel; an offset is rounded to the
// nearest phase, 1/512 pixel at most.
class PhaseTable {
public:
    static constexpr int kPhases = 256;
    explicit PhaseTable(const ZQInterpolatorBase& kernel) : m_taps(kernel.Taps()), m_weights(kPhases * m_taps)
    {
        // Position p = (taps / 2 - 1) + phase / kPhases has its first tap at 0.
        const int offset = m_taps / 2 - 1;
        for (int i = 0; i < kPhases; ++i)
            kernel.Weights(offset + static_cast<double>(i) / kPhases, &m_weights[static_cast<size_t>(i) * m_taps]);
    }
    int Taps() const { return m_taps; }
    // The first tap of position p and its weights.
    const float* At(float p, int* first) const
    {
        const float whole = std::floor(p);
        auto phase = static_cast<int>((p - whole) * kPhases + 0.5f);
        *first = static_cast<int>(whole) - (m_taps / 2 - 1);
        // An offset that rounds up to the next pixel is that pixel's phase 0.
        if (phase >= kPhases) {
            phase = 0;
            ++*first;
        }
        return &m_weights[static_cast<size_t>(phase) * m_taps];
    }

private:
    int m_taps;
    std::vector<float> m_weights;
};

// The source sampled at (x, y) with every tap inside it: taps x taps samples weighed
// with the table's weights, on the 16-bit scale as the sampler gives them. False when a
// tap falls outside (the caller then takes the sampler, which knows the margins).
template <typename T, int Samples>
bool sampleInside(const ZQImage& source, const PhaseTable& table, float x, float y, ZQColor* c)
{
    int fx = 0, fy = 0;
    const float* wx = table.At(x, &fx);
    const float* wy = table.At(y, &fy);
    const int taps = table.Taps();
    if (fx < 0 || fy < 0 || fx + taps > source.m_width || fy + taps > source.m_height)
        return false;
    constexpr int colours = Samples >= 3 ? 3 : 1;
    float sum[3] = {0.f, 0.f, 0.f};
    for (int j = 0; j < taps; ++j) {
        const T* p = reinterpret_cast<const T*>(source.PixelAddress(fx, fy + j));
        float row[3] = {0.f, 0.f, 0.f};
        for (int i = 0; i < taps; ++i, p += Samples)
            for (int k = 0; k < colours; ++k)
                row[k] += wx[i] * static_cast<float>(p[k]);
        for (int k = 0; k < colours; ++k)
            sum[k] += wy[j] * row[k];
    }
    constexpr float scale = std::is_same_v<T, uint8_t> ? 256.f : 1.f;
    c->colorSpace = source.m_colorSpace;
    c->c0 = static_cast<int32_t>(std::lround(sum[0] * scale));
    c->c1 = colours == 3 ? static_cast<int32_t>(std::lround(sum[1] * scale)) : c->c0;
    c->c2 = colours == 3 ? static_cast<int32_t>(std::lround(sum[2] * scale)) : c->c0;
    return true;
}

using InsideSampler = bool (*)(const ZQImage&, const PhaseTable&, float, float, ZQColor*);

InsideSampler insideSamplerFor(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_RGB8: return &sampleInside<uint8_t, 3>;
    case ZQIDF_RGBA8: return &sampleInside<uint8_t, 4>;
    case ZQIDF_Gray16: return &sampleInside<uint16_t, 1>;
    case ZQIDF_RGB16: return &sampleInside<uint16_t, 3>;
    case ZQIDF_RGBA16: return &sampleInside<uint16_t, 4>;
    default: return nullptr;
    }
}

// Writes colour (16-bit scale) as an opaque pixel of the image.
void storeOpaque(ZQImage& image, int x, int y, const ZQColor& c)
{
    const bool alphaFirst = (image.m_format & 0x1000) != 0;
    uint8_t* p = image.PixelAddress(x, y);
    switch (image.m_bytesPerSample) {
    case 1: storePixel<uint8_t>(p, image.m_channels, alphaFirst, c); break;
    case 2: storePixel<uint16_t>(p, image.m_channels, alphaFirst, c); break;
    default: storePixel<float>(p, image.m_channels, alphaFirst, c); break;
    }
}

} // namespace

bool ZQImage::ApplyDeformation(const ZQImage* source, const ZQRectT<int>* rect, const ZQAlignmentParams& params,
                               ZQI_FillMarginsMode mode, const ZQColor* fill, InterpolationType kernel,
                               ZQTransparencyMode /*transparency*/, ZQListener* listener)
{
    if (!source || source->IsEmpty())
        return false;
    const ZQI_DataFormat readFormat = samplingFormat(source->m_format);
    if (readFormat == ZQIDF_None)
        return false;
    // The sampler reads a private copy when the source is this image (rows already
    // written must not be read again) or has no sampler of its own.
    std::unique_ptr<ZQImage> copy;
    if (source == this || readFormat != source->m_format) {
        copy = std::make_unique<ZQImage>();
        if (!copy->CopyImage(source, readFormat))
            return false;
        source = copy.get();
    }
    if (IsEmpty()) {
        if (!Create(source->m_width, source->m_height, source->m_format, true))
            return false;
        m_colorSpace = source->m_colorSpace;
    }
    if (m_channels == 0)
        return false;
    const ZQRectT<int> area = clippedArea(rect, m_width, m_height);
    if (area.IsEmpty())
        return true;

    const Sampler sample = samplerFor(source->m_format);
    const ZQInterpolatorBase& interpolator = ZQInterpolatorBase::GetInterpolator(kernel);
    // Pixels whose taps all lie inside the source take the table; the nearest neighbour
    // and the pixels near the margins take the sampler.
    const InsideSampler inside = interpolator.IsNearest() ? nullptr : insideSamplerFor(source->m_format);
    std::unique_ptr<PhaseTable> table;
    if (inside)
        table = std::make_unique<PhaseTable>(interpolator);
    const ZQAlignment alignment(params);
    ZQColor outside;
    outside.colorSpace = source->m_colorSpace;
    if (mode == ZQIFMM_FillColor && fill) {
        outside.c0 = fill->c0;
        outside.c1 = fill->c1;
        outside.c2 = fill->c2;
    }
    outside.alpha = 0xFF00;

    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, kTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        return false;
    }
    const int rows = area.Height();
    const ZQThreadingJob job = [&](ZQThreadingContext* context) {
        while (context->ClaimNext(1)) {
            const int y = area.top + context->index;
            for (int x = area.left; x < area.right; ++x) {
                const float fx = static_cast<float>(x);
                const float fy = static_cast<float>(y);
                const float sx = alignment.MapX(fx, fy);
                const float sy = alignment.MapY(fx, fy);
                ZQColor c = outside;
                if (inside && std::isfinite(sx) && std::isfinite(sy) && sx > -8.f && sy > -8.f &&
                    sx < static_cast<float>(source->m_width) && sy < static_cast<float>(source->m_height) &&
                    inside(*source, *table, sx, sy, &c)) {
                    c.alpha = 0xFF00;
                } else if (mode != ZQIFMM_FillColor || !outsideArea(sx, sy, source->m_width, source->m_height)) {
                    if (!(source->*sample)(sx, sy, &c, mode, interpolator, nullptr))
                        c = outside;
                }
                storeOpaque(*this, x, y, c);
            }
            if (listener && !listener->UpdateProgress(1.0 / rows, true))
                return false;
        }
        return true;
    };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, rows - 1, m_disableThreads == 0,
                                                     static_cast<double>(area.Width()) * rows, &g_deformAverage);
    UnlockData(ZQDataLock::ReadWrite);
    src->UnlockData(ZQDataLock::Read);
    return ok;
}

bool ZQImage::FillMarginsWithPureBlack(const ZQAlignmentParams& params, bool /*flag*/, ZQRectT<int> rect,
                                       int /*value*/, ZQThreadingContext* context)
{
    const ZQRectT<int> area = clippedArea(&rect, m_width, m_height);
    if (IsEmpty() || m_channels == 0)
        return false;
    const ZQAlignment alignment(params);
    const int width = m_width;
    const int height = m_height;
    const auto blackRows = [&](ZQThreadingContext* c) {
        while (c->ClaimNext(1)) {
            const int y = area.top + c->index;
            const float fy = static_cast<float>(y);
            for (int x = area.left; x < area.right; ++x) {
                const float fx = static_cast<float>(x);
                if (!outsideArea(alignment.MapX(fx, fy), alignment.MapY(fx, fy), width, height))
                    continue;
                uint8_t* p = PixelAddress(x, y);
                // Black in every colour channel; alpha, where there is one, is left alone.
                const int colourFirst = (m_format & 0x1000) ? 1 : 0;
                const int colours = m_channels == 4 ? 3 : m_channels;
                std::memset(p + colourFirst * m_bytesPerSample, 0,
                            static_cast<size_t>(colours) * m_bytesPerSample);
            }
        }
        return true;
    };
    if (area.IsEmpty())
        return true;
    if (context)
        return blackRows(context);
    if (!LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    const bool ok = ZQMultiThreading::StartThreading(blackRows, 0, area.Height() - 1, m_disableThreads == 0,
                                                     static_cast<double>(area.Width()) * area.Height(),
                                                     &g_deformAverage);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}
