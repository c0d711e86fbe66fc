// Halving of ZQImage by 2 x 2 averaging, the cheap first step of every stacking input and
// pyramid level.

#include "zqimage.h"
#include "zqimage_halve_p.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <immintrin.h>

namespace {

constexpr double kTimeout = 360000.0;

// Seconds per destination pixel, shared by every halving of the process.
double g_halveAverage = 0.0;

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Byte order within each 16-byte lane that puts the two samples of every horizontal pair
// side by side, so that one multiply-add of bytes with ones sums each pair into a 16-bit
// lane (one channel needs none). With three channels a lane holds two pairs (12 bytes);
// the rest is zeroed.
template <int C>
__attribute__((target("avx2"))) inline __m256i pairOrder()
{
    if constexpr (C == 3)
        return _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1, 0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8,
                                11, -1, -1, -1, -1);
    else
        return _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12,
                                9, 13, 10, 14, 11, 15);
}

// Two lanes of source bytes: the lane at p and the one that follows it in the row, which
// for three channels starts 12 bytes on (the two pairs a lane takes).
template <int C>
__attribute__((target("avx2"))) inline __m256i loadLanes(const uint8_t* p)
{
    if constexpr (C == 3)
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The 2 x 2 sums of two lanes of both rows, with the bias added and divided by four.
template <int C, bool rounded>
__attribute__((target("avx2"))) inline __m256i blockMeans(const uint8_t* r0, const uint8_t* r1)
{
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i a = loadLanes<C>(r0);
    __m256i b = loadLanes<C>(r1);
    if constexpr (C != 1) {
        a = _mm256_shuffle_epi8(a, pairOrder<C>());
        b = _mm256_shuffle_epi8(b, pairOrder<C>());
    }
    a = _mm256_maddubs_epi16(a, ones);
    b = _mm256_maddubs_epi16(b, ones);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(rounded ? 2 : 0)), 2);
}

// Each step reads four lanes of both rows and writes 32 bytes, of which 32 (one or four
// channels) or 24 (three channels) are results; the rest is overwritten by the next step
// or by the plain loop, and the loop stops before a write would leave the row's pairs.
template <int C, bool rounded>
__attribute__((target("avx2"))) int halveBytesAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int pairs)
{
    constexpr int lane = C == 3 ? 12 : 16;       // source bytes one lane takes
    constexpr int pairsPerStep = 2 * lane / C;   // results of one step
    const int64_t outBytes = static_cast<int64_t>(pairs) * C;
    int x = 0;
    for (; static_cast<int64_t>(x) * C + 32 <= outBytes; x += pairsPerStep) {
        const uint8_t* a = r0 + 2 * x * C;
        const uint8_t* b = r1 + 2 * x * C;
        // Results of lanes 0 and 2 sit in the low lane after packing, those of 1 and 3 in
        // the high one: 64-bit pieces back in row order.
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(blockMeans<C, rounded>(a, b), blockMeans<C, rounded>(a + 2 * lane, b + 2 * lane)),
            0xD8);
        __m256i out = packed;
        if constexpr (C == 3) {
            // Six results in every 64-bit piece: closed up to 24 bytes.
            const __m256i close = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3,
                                                   4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
            out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, close),
                                              _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x * C), out);
    }
    return x;
}

} // namespace

template <int C, bool rounded>
int ZQHalveRowBytesVector(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int pairs)
{
    return haveAvx2() ? halveBytesAvx2<C, rounded>(r0, r1, d, pairs) : 0;
}

template int ZQHalveRowBytesVector<1, false>(const uint8_t*, const uint8_t*, uint8_t*, int);
template int ZQHalveRowBytesVector<3, false>(const uint8_t*, const uint8_t*, uint8_t*, int);
template int ZQHalveRowBytesVector<4, false>(const uint8_t*, const uint8_t*, uint8_t*, int);
template int ZQHalveRowBytesVector<1, true>(const uint8_t*, const uint8_t*, uint8_t*, int);
template int ZQHalveRowBytesVector<3, true>(const uint8_t*, const uint8_t*, uint8_t*, int);
template int ZQHalveRowBytesVector<4, true>(const uint8_t*, const uint8_t*, uint8_t*, int);

template <typename T, int C, bool toGray>
bool ZQImage::FastDownSizeBy2_Threaded(const ZQImage* source, ZQThreadingContext* context)
{
    const int sw = source->m_width;
    const int pairs = sw / 2;
    const bool oddColumn = (sw & 1) != 0 && pairs < m_width;
    constexpr uint32_t scale = std::is_same_v<T, uint8_t> ? 256 : 1;
    std::vector<T> scratch;
    const int step = context->ClaimStep(m_height);
    while (context->ClaimNext(step)) {
        for (int r = context->index; r < context->index + context->count; ++r) {
            const T* r0 = reinterpret_cast<const T*>(source->PixelAddress(0, 2 * r));
            const T* r1 =
                reinterpret_cast<const T*>(source->PixelAddress(0, std::min(2 * r + 1, source->m_height - 1)));
            if constexpr (toGray) {
                auto* d = reinterpret_cast<uint16_t*>(PixelAddress(0, r));
                for (int c = 0; c < pairs; ++c) {
                    uint32_t sum = 0;
                    for (int i = 0; i < 2 * C; ++i)
                        sum += static_cast<uint32_t>(r0[2 * c * C + i]) + r1[2 * c * C + i];
                    d[c] = static_cast<uint16_t>(sum * scale / (4 * C));
                }
                if (oddColumn) {
                    uint32_t sum = 0;
                    for (int i = 0; i < C; ++i)
                        sum += static_cast<uint32_t>(r0[2 * pairs * C + i]) + r1[2 * pairs * C + i];
                    d[pairs] = static_cast<uint16_t>(sum * scale / (2 * C));
                }
            } else {
                ZQHalveRow<T, C, false>(r0, r1, reinterpret_cast<T*>(PixelAddress(0, r)), pairs, oddColumn,
                                        scratch);
            }
        }
    }
    return true;
}

template <bool toGray>
bool ZQImage::FastDownSizeBy2_Threaded_Universal(const ZQImage* source, ZQThreadingContext* context)
{
    const bool bytes = source->m_bytesPerSample == 1;
    if (source->m_bytesPerSample != 1 && source->m_bytesPerSample != 2)
        return false;
    switch (source->m_channels) {
    case 1:
        return bytes ? FastDownSizeBy2_Threaded<uint8_t, 1, toGray>(source, context)
                     : FastDownSizeBy2_Threaded<uint16_t, 1, toGray>(source, context);
    case 3:
        return bytes ? FastDownSizeBy2_Threaded<uint8_t, 3, toGray>(source, context)
                     : FastDownSizeBy2_Threaded<uint16_t, 3, toGray>(source, context);
    case 4:
        return bytes ? FastDownSizeBy2_Threaded<uint8_t, 4, toGray>(source, context)
                     : FastDownSizeBy2_Threaded<uint16_t, 4, toGray>(source, context);
    default: return false;
    }
}

template bool ZQImage::FastDownSizeBy2_Threaded_Universal<true>(const ZQImage*, ZQThreadingContext*);
template bool ZQImage::FastDownSizeBy2_Threaded_Universal<false>(const ZQImage*, ZQThreadingContext*);

bool ZQImage::FastDownSizeBy2(const ZQImage* source, bool gray16)
{
    if (!source)
        return false;
    // Float samples and formats outside the table have no job: refused before anything
    // is touched.
    if (source->IsEmpty() || (source->m_bytesPerSample != 1 && source->m_bytesPerSample != 2) ||
        (source->m_channels != 1 && source->m_channels != 3 && source->m_channels != 4))
        return false;
    const ZQI_DataFormat format = gray16 ? ZQIDF_Gray16 : source->m_format;
    // Every source but 16-bit grey goes through the grey job when grey is asked for, so an
    // 8-bit grey source is scaled to 16 bits like the colour ones.
    const bool toGray = gray16 && source->m_format != ZQIDF_Gray16;
    // In place, the result is built beside the pixels and replaces them only once it is
    // complete. Otherwise this image is laid out in exactly the result's format: the
    // jobs write the source's sample type, which an image of another format cannot hold.
    ZQImage built;
    ZQImage* target = this;
    if (source == this) {
        built.SetMemAllocationPolicy(m_memAllocationPolicy);
        built.m_disableThreads = m_disableThreads;
        target = &built;
    }
    if (!target->Create((source->m_width + 1) / 2, (source->m_height + 1) / 2, format, true) || target->IsEmpty())
        return false;
    if (!gray16)
        target->m_colorSpace = source->m_colorSpace;

    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, kTimeout))
        return false;
    if (!target->LockData(ZQDataLock::Write, kTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        return false;
    }
    ZQThreadingJob job;
    if (toGray)
        job = [target, source](ZQThreadingContext* c) { return target->FastDownSizeBy2_Threaded_Universal<true>(source, c); };
    else
        job = [target, source](ZQThreadingContext* c) { return target->FastDownSizeBy2_Threaded_Universal<false>(source, c); };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, target->m_height - 1, m_disableThreads == 0,
                                                     static_cast<double>(target->m_width) * target->m_height,
                                                     &g_halveAverage);
    target->UnlockData(ZQDataLock::Write);
    src->UnlockData(ZQDataLock::Read);
    if (!ok)
        return false;
    if (target != this)
        MoveImage(&built, false);
    return true;
}
