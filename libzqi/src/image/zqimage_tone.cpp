// Tone operations of ZQImage: brightness scaling of a region and the gamma and
// black-level curve applied to the focus-stacking result.

#include "zqcurves.h"
#include "zqimage.h"
#include "zqimage_tone_p.h"
#include "zqmultithreading.h"

#include <cmath>
#include <immintrin.h>

using zqtone::areaOf;
using zqtone::colorOffset;
using zqtone::ensurePixels;

namespace {

// The brightness factor as a multiplier m and a shift s: v becomes (v * m) >> s. The
// largest s whose m stays at most 65537 keeps the product of a 16-bit sample in 32 bits.
struct Scale {
    uint32_t m = 0;
    int shift = 0;
};

Scale scaleOf(double factor)
{
    Scale sc;
    if (!(factor > 0.0))
        return sc; // nothing is brighter than black by a factor of zero or less
    for (int s = 16; s >= 0; --s) {
        const double m = std::trunc(std::ldexp(factor, s) + 0.999);
        if (m <= 65537.0) {
            sc.m = static_cast<uint32_t>(m);
            sc.shift = s;
            return sc;
        }
    }
    // Larger factors saturate every sample above zero; 65537 does the same in 32 bits.
    sc.m = 65537;
    return sc;
}

template <typename T>
void scaleScalar(T* s, int n, Scale sc, uint32_t limit)
{
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<T>(std::min((static_cast<uint32_t>(s[i]) * sc.m) >> sc.shift, limit));
}

// Sixteen 16-bit samples times m, as two halves of 32-bit products. m is split into its
// low 16 bits and a top bit (m is at most 65537), so the 16-bit multiplies suffice.
__attribute__((target("avx2"))) inline __m256i scale16(__m256i v, __m256i low, __m256i high,
                                                       __m128i shift, __m256i limit)
{
    const __m256i lo = _mm256_mullo_epi16(v, low);
    const __m256i hi = _mm256_mulhi_epu16(v, low);
    __m256i p0 = _mm256_unpacklo_epi16(lo, hi);
    __m256i p1 = _mm256_unpackhi_epi16(lo, hi);
    p0 = _mm256_add_epi32(p0, _mm256_and_si256(_mm256_unpacklo_epi16(_mm256_setzero_si256(), v), high));
    p1 = _mm256_add_epi32(p1, _mm256_and_si256(_mm256_unpackhi_epi16(_mm256_setzero_si256(), v), high));
    p0 = _mm256_min_epu32(_mm256_srl_epi32(p0, shift), limit);
    p1 = _mm256_min_epu32(_mm256_srl_epi32(p1, shift), limit);
    return _mm256_packus_epi32(p0, p1);
}

__attribute__((target("avx2"))) void scaleRow16Avx2(uint16_t* s, int n, Scale sc)
{
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(sc.m & 0xFFFF));
    const __m256i high = _mm256_set1_epi32(sc.m >> 16 ? -1 : 0);
    const __m128i shift = _mm_cvtsi32_si128(sc.shift);
    const __m256i limit = _mm256_set1_epi32(65535);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), scale16(v, low, high, shift, limit));
    }
    scaleScalar(s + i, n - i, sc, 65535);
}

__attribute__((target("avx2"))) void scaleRow8Avx2(uint8_t* s, int n, Scale sc)
{
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(sc.m & 0xFFFF));
    const __m256i high = _mm256_set1_epi32(sc.m >> 16 ? -1 : 0);
    const __m128i shift = _mm_cvtsi32_si128(sc.shift);
    const __m256i limit = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        const __m256i r = scale16(v, low, high, shift, limit);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm256_castsi256_si128(bytes));
    }
    scaleScalar(s + i, n - i, sc, 255);
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

} // namespace

bool ZQImage::ChangeImageBrightness(double factor, ZQRectT<int> rect, ZQThreadingContext* context)
{
    const ZQRectT<int> r = areaOf(*this, rect);
    if (context) {
        if (m_channels == 4)
            return false;
        const Scale sc = scaleOf(factor);
        const int n = r.Width() * m_channels;
        const bool simd = haveAvx2();
        while (context->ClaimNext()) {
            for (int y = r.top + context->index; y < r.top + context->index + context->count; ++y) {
                uint8_t* row = PixelAddress(r.left, y);
                switch (m_bytesPerSample) {
                case 1:
                    if (simd)
                        scaleRow8Avx2(row, n, sc);
                    else
                        scaleScalar(row, n, sc, 255);
                    break;
                case 2:
                    if (simd)
                        scaleRow16Avx2(reinterpret_cast<uint16_t*>(row), n, sc);
                    else
                        scaleScalar(reinterpret_cast<uint16_t*>(row), n, sc, 65535);
                    break;
                case 4: {
                    auto* s = reinterpret_cast<float*>(row);
                    const float f = static_cast<float>(factor);
                    for (int i = 0; i < n; ++i)
                        s[i] = std::min(s[i] * f, 65535.0f);
                    break;
                }
                default: break;
                }
            }
        }
        return true;
    }
    if (factor == 1.0)
        return true;
    if (IsEmpty() || r.IsEmpty())
        return false;
    if (m_channels == 4)
        return false;
    static double average = 0.0;
    if (!LockData(ZQDataLock::ReadWrite, zqtone::kTimeout))
        return false;
    const bool ok = ZQMultiThreading::StartThreading(
        [this, factor, r](ZQThreadingContext* c) { return ChangeImageBrightness(factor, r, c); }, 0, r.Height() - 1,
        m_disableThreads == 0, static_cast<double>(r.Width()) * r.Height(), &average);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}

bool ZQImage::ApplyGamma(int blackLevel, double gain, double gamma, ZQRectT<int> rect,
                         const std::vector<float>* curve, ZQThreadingContext* context)
{
    const ZQRectT<int> r = areaOf(*this, rect);
    if (context) {
        if (m_channels == 4 || !curve || curve->empty())
            return false;
        const float* c = curve->data();
        const int last = static_cast<int>(curve->size()) - 1;
        // Linear interpolation in the curve; samples outside 0..65535 take its ends.
        const auto value = [c, last](float x) {
            x = std::isfinite(x) ? std::clamp(x, 0.f, static_cast<float>(last)) : 0.f;
            const int i = static_cast<int>(x);
            const float f = x - static_cast<float>(i);
            return f == 0.f ? c[i] : (1.f - f) * c[i] + f * c[i + 1];
        };
        const int n = r.Width() * m_channels;
        while (context->ClaimNext()) {
            for (int y = r.top + context->index; y < r.top + context->index + context->count; ++y) {
                uint8_t* row = PixelAddress(r.left, y);
                switch (m_bytesPerSample) {
                case 1:
                    // The curve gives 16-bit values; an 8-bit sample keeps their high byte.
                    for (int i = 0; i < n; ++i) {
                        const float v = value(row[i] / 255.f * static_cast<float>(last));
                        row[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 65535) >> 8);
                    }
                    break;
                case 2: {
                    auto* s = reinterpret_cast<uint16_t*>(row);
                    for (int i = 0; i < n; ++i)
                        s[i] = static_cast<uint16_t>(std::clamp(static_cast<int>(value(s[i] / 65535.f * static_cast<float>(last))), 0, 65535));
                    break;
                }
                case 4: {
                    auto* s = reinterpret_cast<float*>(row);
                    for (int i = 0; i < n; ++i)
                        s[i] = value(s[i] / 65535.f * static_cast<float>(last));
                    break;
                }
                default: break;
                }
            }
        }
        return true;
    }
    if (gain == 1.0 && gamma == 1.0 && !curve)
        return true;
    if (IsEmpty() || r.IsEmpty() || m_channels == 4)
        return false;
    std::vector<float> local;
    if (!curve) {
        const double black = blackLevel / 65535.0;
        ZQCurveOf<float, 1, 65535, 1000> built(
            [black, gain, gamma](double x) { return std::pow(std::clamp((x - black) * gain, 0.0, 1.0), gamma); });
        local = built.Table();
        curve = &local;
    }
    static double average = 0.0;
    if (!LockData(ZQDataLock::ReadWrite, zqtone::kTimeout))
        return false;
    const bool ok = ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return ApplyGamma(blackLevel, gain, gamma, r, curve, c); }, 0, r.Height() - 1,
        m_disableThreads == 0, static_cast<double>(r.Width()) * r.Height(), &average);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}
