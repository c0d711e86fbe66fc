// Halving of ZQImage by 2 x 2 averaging, the cheap first step of every stacking input and
// pyramid level.

#include "zqimage.h"
#include "zqimage_halve_p.h"
#include "zqmultithreading.h"

#include <algorithm>

namespace {

constexpr double kTimeout = 360000.0;

// Seconds per destination pixel, shared by every halving of the process.
double g_halveAverage = 0.0;

} // namespace

template <typename T, int C, bool toGray>
bool ZQImage::FastDownSizeBy2_Threaded(const ZQImage* source, ZQThreadingContext* context)
{
    const int sw = source->m_width;
    const int pairs = sw / 2;
    const bool oddColumn = (sw & 1) != 0 && pairs < m_width;
    constexpr uint32_t scale = std::is_same_v<T, uint8_t> ? 256 : 1;
    std::vector<T> scratch;
    while (context->ClaimNext(1)) {
        const int r = context->index;
        const T* r0 = reinterpret_cast<const T*>(source->PixelAddress(0, 2 * r));
        const T* r1 = reinterpret_cast<const T*>(source->PixelAddress(0, std::min(2 * r + 1, source->m_height - 1)));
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
            ZQHalveRow<T, C, false>(r0, r1, reinterpret_cast<T*>(PixelAddress(0, r)), pairs, oddColumn, scratch);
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
    if (!src->LockData(true, true, false, false, kTimeout))
        return false;
    if (!target->LockData(true, false, true, false, kTimeout)) {
        src->UnlockData(true, true, false);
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
    target->UnlockData(true, false, true);
    src->UnlockData(true, true, false);
    if (!ok)
        return false;
    if (target != this)
        MoveImage(&built, false);
    return true;
}
