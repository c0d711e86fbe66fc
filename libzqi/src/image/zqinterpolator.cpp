// The resampling kernels and the weight tables of the scaled draw.

#include "zqinterpolator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace {

class NearestKernel final : public ZQInterpolatorBase {
public:
    NearestKernel() : ZQInterpolatorBase(itNearestNeighbour, 1) {}

protected:
    double Kernel(double) const override { return 1.0; }
};

// The triangle: linear interpolation between the two neighbours.
class BilinearKernel final : public ZQInterpolatorBase {
public:
    BilinearKernel() : ZQInterpolatorBase(itBilinear, 2) {}

protected:
    double Kernel(double d) const override { return std::max(0.0, 1.0 - d); }
};

// The cubic convolution kernel with a = -0.5 (Catmull-Rom): interpolating, and exact on
// linear ramps.
class BicubicKernel final : public ZQInterpolatorBase {
public:
    BicubicKernel() : ZQInterpolatorBase(itBicubic, 4) {}

protected:
    double Kernel(double d) const override
    {
        constexpr double a = -0.5;
        if (d <= 1.0)
            return ((a + 2.0) * d - (a + 3.0)) * d * d + 1.0;
        if (d < 2.0)
            return ((a * d - 5.0 * a) * d + 8.0 * a) * d - 4.0 * a;
        return 0.0;
    }
};

// The Lanczos kernel of three lobes, sinc(d) sinc(d / 3), over six taps: interpolating,
// and it keeps detail near the sampling limit that the cubic one softens at a sub-pixel
// offset (a layer warped by half a pixel keeps its finest texture). The kernel is read
// from a table of 1024 steps a pixel, linearly between steps, since the sines would cost
// more than the sampling itself.
class Lanczos3Kernel final : public ZQInterpolatorBase {
public:
    Lanczos3Kernel() : ZQInterpolatorBase(itLanczos3, 6)
    {
        for (size_t i = 0; i < m_table.size(); ++i)
            m_table[i] = Exact(static_cast<double>(i) / kSteps);
    }

protected:
    double Kernel(double d) const override
    {
        const double at = d * kSteps;
        if (!(at < static_cast<double>(3 * kSteps)))
            return 0.0;
        const auto i = static_cast<size_t>(at);
        const double f = at - static_cast<double>(i);
        return m_table[i] + (m_table[i + 1] - m_table[i]) * f;
    }

private:
    static constexpr int kSteps = 1024;
    static double Exact(double d)
    {
        if (d == 0.0)
            return 1.0;
        if (d >= 3.0)
            return 0.0;
        const double x = M_PI * d;
        return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
    }
    std::array<double, 3 * kSteps + 1> m_table{};
};

// A Gaussian of sigma 0.8 over four taps: a smoothing, not interpolating, kernel for the
// pyramid levels, whose reduce and expand steps must not alias.
class Gaussian4Kernel final : public ZQInterpolatorBase {
public:
    Gaussian4Kernel() : ZQInterpolatorBase(itGaussian4, 4) {}

protected:
    double Kernel(double d) const override
    {
        constexpr double sigma = 0.8;
        return std::exp(-d * d / (2.0 * sigma * sigma));
    }
};

} // namespace

const ZQInterpolatorBase& ZQInterpolatorBase::GetInterpolator(InterpolationType type)
{
    // Function-local statics: built once, thread-safe, and never destroyed before a
    // caller that still holds a reference in another static's destructor.
    static const auto* nearest = new NearestKernel;
    static const auto* bilinear = new BilinearKernel;
    static const auto* bicubic = new BicubicKernel;
    static const auto* gaussian = new Gaussian4Kernel;
    static const auto* lanczos = new Lanczos3Kernel;
    if (type == itLanczos3)
        return *lanczos;
    switch (type) {
    case itBilinear: return *bilinear;
    case itBicubic: return *bicubic;
    case itGaussian4: return *gaussian;
    default: return *nearest;
    }
}

int ZQInterpolatorBase::First(double p) const
{
    if (m_taps == 1)
        return static_cast<int>(std::floor(p + 0.5));
    return static_cast<int>(std::floor(p)) - (m_taps / 2 - 1);
}

void ZQInterpolatorBase::Weights(double p, float* weights) const
{
    if (m_taps == 1) {
        weights[0] = 1.f;
        return;
    }
    const int first = First(p);
    double w[8];
    double sum = 0.0;
    for (int k = 0; k < m_taps; ++k) {
        w[k] = Kernel(std::fabs(p - (first + k)));
        sum += w[k];
    }
    for (int k = 0; k < m_taps; ++k)
        weights[k] = static_cast<float>(w[k] / sum);
}

bool ZQImageDraw_Weights::Prepare(const ZQInterpolatorBase& kernel, int sourceSize, double sourceStart, double zoom,
                                  int destOffset, int destCount)
{
    count = 0;
    taps = 0;
    sourceFirst = 0;
    sourceLast = -1;
    index.clear();
    weight.clear();
    if (sourceSize <= 0 || destCount <= 0 || !(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(sourceStart))
        return false;
    count = destCount;
    if (zoom < 0.5)
        return PrepareArea(sourceSize, sourceStart, zoom, destOffset);
    taps = kernel.Taps();
    index.resize(static_cast<size_t>(count) * taps);
    weight.resize(static_cast<size_t>(count) * taps);
    sourceFirst = sourceSize - 1;
    sourceLast = 0;
    for (int i = 0; i < count; ++i) {
        // Centre of destination pixel i in source pixel units, pixel j centred on j. A
        // position far outside the source reads only its edge pixel whatever its value, so
        // it is brought near the edge before it becomes an index.
        const double p = std::clamp(sourceStart + (destOffset + i + 0.5) / zoom - 0.5, -8.0, sourceSize + 8.0);
        const int first = kernel.First(p);
        kernel.Weights(p, &weight[static_cast<size_t>(i) * taps]);
        for (int k = 0; k < taps; ++k) {
            const int j = std::clamp(first + k, 0, sourceSize - 1);
            index[static_cast<size_t>(i) * taps + k] = j;
            sourceFirst = std::min(sourceFirst, j);
            sourceLast = std::max(sourceLast, j);
        }
    }
    return true;
}

bool ZQImageDraw_Weights::PrepareArea(int sourceSize, double sourceStart, double zoom, int destOffset)
{
    // Destination pixel i covers the source span [a, a + 1 / zoom), source pixel j the span
    // [j, j + 1); each source pixel weighs by the part of it that the span covers, and the
    // parts of a span beyond the source count for the edge pixel (the edge repeats). A span
    // reaches into at most ceil(1 / zoom) + 1 pixels, and never into more than the source has.
    const double length = 1.0 / zoom;
    taps = static_cast<int>(std::min<double>(std::ceil(length) + 1.0, sourceSize));
    index.assign(static_cast<size_t>(count) * taps, 0);
    weight.assign(static_cast<size_t>(count) * taps, 0.f);
    sourceFirst = sourceSize - 1;
    sourceLast = 0;
    for (int i = 0; i < count; ++i) {
        const double a = sourceStart + (destOffset + i) / zoom;
        const double b = a + length;
        const int first = static_cast<int>(std::clamp(std::floor(a), 0.0, sourceSize - 1.0));
        const int last = static_cast<int>(std::clamp(std::ceil(b) - 1.0, static_cast<double>(first), sourceSize - 1.0));
        int32_t* idx = &index[static_cast<size_t>(i) * taps];
        float* w = &weight[static_cast<size_t>(i) * taps];
        for (int k = 0; k < taps; ++k) {
            const int j = std::min(first + k, last);
            idx[k] = j;
            if (first + k > last)
                continue;
            // The edge pixels also take what lies beyond them.
            const double from = j == 0 ? std::min(a, 0.0) : std::max(a, static_cast<double>(j));
            const double to = j == sourceSize - 1 ? std::max(b, static_cast<double>(sourceSize)) : std::min(b, j + 1.0);
            const double covered = std::min(to, b) - std::max(from, a);
            w[k] = covered > 0 ? static_cast<float>(covered * zoom) : 0.f;
        }
        sourceFirst = std::min(sourceFirst, first);
        sourceLast = std::max(sourceLast, last);
    }
    return true;
}

namespace {

// The sample layout of the formats that have a sampler: sample type, samples per pixel
// and where c0, c1, c2 sit (a grey pixel reads its one sample three times).
template <typename Sample, int Samples>
struct SampleLayout {
    using T = Sample;
    static constexpr int samples = Samples;
    static constexpr int at[3] = {0, Samples > 1 ? 1 : 0, Samples > 1 ? 2 : 0};
};
template <ZQI_DataFormat F>
struct SamplerLayout;
template <>
struct SamplerLayout<ZQIDF_RGB8> : SampleLayout<uint8_t, 3> {};
template <>
struct SamplerLayout<ZQIDF_RGBA8> : SampleLayout<uint8_t, 4> {};
template <>
struct SamplerLayout<ZQIDF_Gray16> : SampleLayout<uint16_t, 1> {};
template <>
struct SamplerLayout<ZQIDF_RGB16> : SampleLayout<uint16_t, 3> {};
template <>
struct SamplerLayout<ZQIDF_RGBA16> : SampleLayout<uint16_t, 4> {};

} // namespace

template <ZQI_DataFormat F>
bool ZQImage::GetSmoothedT(float x, float y, ZQColor* colour, ZQI_FillMarginsMode mode,
                           const ZQInterpolatorBase& kernel, const ZQImage* /*mask*/) const
{
    using L = SamplerLayout<F>;
    using T = typename L::T;
    if (!colour || IsEmpty() || m_format != F || !std::isfinite(x) || !std::isfinite(y))
        return false;
    const int taps = kernel.Taps();
    float wx[8], wy[8];
    kernel.Weights(x, wx);
    kernel.Weights(y, wy);
    const int fx = kernel.First(x);
    const int fy = kernel.First(y);
    constexpr double scale = std::is_same_v<T, uint8_t> ? 256.0 : 1.0;
    const bool fill = mode == ZQIFMM_FillColor;
    const double outside[3] = {static_cast<double>(colour->c0), static_cast<double>(colour->c1),
                               static_cast<double>(colour->c2)};
    double sum[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < taps; ++j) {
        int yy = fy + j;
        const bool rowOutside = yy < 0 || yy >= m_height;
        yy = std::clamp(yy, 0, m_height - 1);
        for (int i = 0; i < taps; ++i) {
            const double w = static_cast<double>(wy[j]) * wx[i];
            int xx = fx + i;
            if (fill && (rowOutside || xx < 0 || xx >= m_width)) {
                for (int c = 0; c < 3; ++c)
                    sum[c] += w * outside[c];
                continue;
            }
            xx = std::clamp(xx, 0, m_width - 1);
            const T* p = reinterpret_cast<const T*>(PixelAddress(xx, yy));
            for (int c = 0; c < 3; ++c)
                sum[c] += w * scale * p[L::at[c]];
        }
    }
    colour->colorSpace = m_colorSpace;
    colour->c0 = static_cast<int32_t>(std::lround(sum[0]));
    colour->c1 = static_cast<int32_t>(std::lround(sum[1]));
    colour->c2 = static_cast<int32_t>(std::lround(sum[2]));
    return true;
}

template bool ZQImage::GetSmoothedT<ZQIDF_RGB8>(float, float, ZQColor*, ZQI_FillMarginsMode,
                                                const ZQInterpolatorBase&, const ZQImage*) const;
template bool ZQImage::GetSmoothedT<ZQIDF_RGBA8>(float, float, ZQColor*, ZQI_FillMarginsMode,
                                                 const ZQInterpolatorBase&, const ZQImage*) const;
template bool ZQImage::GetSmoothedT<ZQIDF_Gray16>(float, float, ZQColor*, ZQI_FillMarginsMode,
                                                  const ZQInterpolatorBase&, const ZQImage*) const;
template bool ZQImage::GetSmoothedT<ZQIDF_RGB16>(float, float, ZQColor*, ZQI_FillMarginsMode,
                                                 const ZQInterpolatorBase&, const ZQImage*) const;
template bool ZQImage::GetSmoothedT<ZQIDF_RGBA16>(float, float, ZQColor*, ZQI_FillMarginsMode,
                                                  const ZQInterpolatorBase&, const ZQImage*) const;
