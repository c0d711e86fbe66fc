// Smoothing of ZQImage: the dispatcher of the two-direction averaging blurs and the
// weights they share. The line kernels are in zqimage_blur_kernels.h.

#include "zqimage.h"
#include "zqimage_blur_kernels.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr double kBlurLockTimeout = 360000.0;

// One running average of seconds per pixel, shared by all averaging blurs: it decides
// whether a blur is big enough to wake worker threads.
double g_averagingPerformance = 0.0;

bool hasSse2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2;
#else
    return false;
#endif
}

bool isAveragingMethod(ZQI_BlurMethod method)
{
    switch (method) {
    case ZQIBM_TwoDirAveraging:
    case ZQIBM_TwoDirAveragingTwoTap:
    case ZQIBM_TwoDirAveragingClamped:
    case ZQIBM_TwoDirAveragingLower:
    case ZQIBM_TwoDirAveragingUpper:
    case ZQIBM_TwoDirAveragingWeighted:
        return true;
    default:
        return false;
    }
}

template <ZQI_BlurMethod M>
bool runPasses(ZQImage* image, float r1, float r2, ZQImage* map, ZQListener* listener)
{
    const bool threads = image->m_disableThreads == 0;
    const double work = static_cast<double>(image->m_width) * image->m_height;
    for (const bool horizontal : {true, false}) {
        const ZQThreadingJob job = [=](ZQThreadingContext* context) {
            return image->Blur_TwoDirAveraging<M>(horizontal, r1, r2, map, listener, context);
        };
        if (!ZQMultiThreading::StartThreading(job, 0, image->m_height - 1, threads, work, &g_averagingPerformance))
            return false;
    }
    return true;
}

} // namespace

int GetAverageWeight_K1(float radius)
{
    const float k = 4096.f * radius / (radius + 8.f);
    if (!(k > 0.f))
        return 0;
    return std::min(static_cast<int>(k), 4094) & ~1;
}

int GetAverageWeight_K2(float radius, ZQI_BlurMethod method)
{
    const int k2 = 4096 - GetAverageWeight_K1(radius);
    return method == ZQIBM_TwoDirAveragingTwoTap || method == ZQIBM_TwoDirAveragingWeighted ? k2 >> 1 : k2;
}

float GetKernelSize(float radius, float q)
{
    const float a = static_cast<float>(GetAverageWeight_K1(radius)) / 4096.f;
    return std::max(2.f * std::log(2.f - 2.f * q) / std::log(a), 2.f);
}

template <ZQI_BlurMethod M>
bool ZQImage::Blur_TwoDirAveraging(bool horizontal, float radius, float radius2, ZQImage* map, ZQListener* listener,
                                   ZQThreadingContext* context)
{
    if (m_bytesPerSample == 2) {
        switch (m_channels) {
        case 1:
            return horizontal ? TwoDirAveraging_HorizontalBlurAndCombine<1, M>(this, radius, radius2, map, listener, context)
                              : TwoDirAveraging_VerticalBlurAndCombine<1, M>(this, radius, radius2, map, listener, context);
        case 3:
            return horizontal ? TwoDirAveraging_HorizontalBlurAndCombine<3, M>(this, radius, radius2, map, listener, context)
                              : TwoDirAveraging_VerticalBlurAndCombine<3, M>(this, radius, radius2, map, listener, context);
        case 4:
            return horizontal ? TwoDirAveraging_HorizontalBlurAndCombine<4, M>(this, radius, radius2, map, listener, context)
                              : TwoDirAveraging_VerticalBlurAndCombine<4, M>(this, radius, radius2, map, listener, context);
        default:
            return false;
        }
    }
    if (m_bytesPerSample == 4) {
        switch (m_channels) {
        case 1:
            return horizontal
                       ? TwoDirAveraging_HorizontalBlurAndCombine_Float<1, float, M>(this, radius, radius2, map, listener, context)
                       : TwoDirAveraging_VerticalBlurAndCombine_Float<1, float, M>(this, radius, radius2, map, listener, context);
        case 3:
            // No vector form for three floats: each channel runs on its own.
            return horizontal
                       ? TwoDirAveraging_HorizontalBlurAndCombine_Float<3, float, M>(this, radius, radius2, map, listener, context)
                       : TwoDirAveraging_VerticalBlurAndCombine_Float<3, float, M>(this, radius, radius2, map, listener, context);
        case 4:
            if (hasSse2())
                return horizontal ? TwoDirAveraging_HorizontalBlurAndCombine_Float<4, ZQVector4F_SSE2, M>(
                                        this, radius, radius2, map, listener, context)
                                  : TwoDirAveraging_VerticalBlurAndCombine_Float<4, ZQVector4F_SSE2, M>(
                                        this, radius, radius2, map, listener, context);
            return horizontal ? TwoDirAveraging_HorizontalBlurAndCombine_Float<4, ZQVector<4, float>, M>(
                                    this, radius, radius2, map, listener, context)
                              : TwoDirAveraging_VerticalBlurAndCombine_Float<4, ZQVector<4, float>, M>(
                                    this, radius, radius2, map, listener, context);
        default:
            return false;
        }
    }
    return false;
}

template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveraging>(bool, float, float, ZQImage*, ZQListener*,
                                                                   ZQThreadingContext*);
template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingTwoTap>(bool, float, float, ZQImage*, ZQListener*,
                                                                         ZQThreadingContext*);
template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingClamped>(bool, float, float, ZQImage*, ZQListener*,
                                                                          ZQThreadingContext*);
template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingLower>(bool, float, float, ZQImage*, ZQListener*,
                                                                        ZQThreadingContext*);
template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingUpper>(bool, float, float, ZQImage*, ZQListener*,
                                                                        ZQThreadingContext*);
template bool ZQImage::Blur_TwoDirAveraging<ZQIBM_TwoDirAveragingWeighted>(bool, float, float, ZQImage*, ZQListener*,
                                                                           ZQThreadingContext*);

bool ZQImage::Blur(const ZQImage* source, float radius, ZQI_BlurMethod method, ZQImage* map, int /*option*/,
                   float radius2, ZQListener* listener)
{
    if (!isAveragingMethod(method))
        return false;
    if (source && source != this) {
        if (!CopyImage(source, IncreaseBitDepth(source->m_format, 16)))
            return false;
    }
    if (IsEmpty() || m_channels == 0)
        return false;
    // The weighted blur reads its map at every pixel of the image: a map that is missing,
    // smaller, of another format or the image itself is refused before anything is read.
    if (method == ZQIBM_TwoDirAveragingWeighted &&
        (!map || map == this || map->m_format != ZQIDF_Gray16 || map->m_width < m_width || map->m_height < m_height))
        return false;
    if (m_bytesPerSample == 1) {
        ZQImage temp;
        temp.MoveImage(this, true);
        if (!CopyImage(&temp, IncreaseBitDepth(temp.m_format, 16)))
            return false;
    }
    if (m_stride % m_bytesPerSample != 0)
        return false;
    const float larger = static_cast<float>(std::max(m_width, m_height));
    const auto toPixels = [larger](float r) { return r >= 0.f ? larger * r / 100.f : -r; };
    const float r1 = toPixels(radius);
    const float r2 = radius2 == 0.f ? r1 : toPixels(radius2);

    const bool useMap = method == ZQIBM_TwoDirAveragingWeighted;
    if (useMap && !map->LockData(ZQDataLock::Read, kBlurLockTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kBlurLockTimeout)) {
        if (useMap)
            map->UnlockData(ZQDataLock::Read);
        return false;
    }
    ZQImage* m = useMap ? map : nullptr;
    bool ok = false;
    switch (method) {
    case ZQIBM_TwoDirAveraging: ok = runPasses<ZQIBM_TwoDirAveraging>(this, r1, r2, m, listener); break;
    case ZQIBM_TwoDirAveragingTwoTap: ok = runPasses<ZQIBM_TwoDirAveragingTwoTap>(this, r1, r2, m, listener); break;
    case ZQIBM_TwoDirAveragingClamped: ok = runPasses<ZQIBM_TwoDirAveragingClamped>(this, r1, r2, m, listener); break;
    case ZQIBM_TwoDirAveragingLower: ok = runPasses<ZQIBM_TwoDirAveragingLower>(this, r1, r2, m, listener); break;
    case ZQIBM_TwoDirAveragingUpper: ok = runPasses<ZQIBM_TwoDirAveragingUpper>(this, r1, r2, m, listener); break;
    case ZQIBM_TwoDirAveragingWeighted: ok = runPasses<ZQIBM_TwoDirAveragingWeighted>(this, r1, r2, m, listener); break;
    default: break;
    }
    UnlockData(ZQDataLock::ReadWrite);
    if (useMap)
        map->UnlockData(ZQDataLock::Read);
    // A blur stopped halfway is neither the old image nor the new one.
    if (!ok)
        Done();
    return ok;
}
