#include "zdweightedstacking.h"

#include "zqlistener.h"
#include "zqmultithreading.h"
#include "zqvector.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

double g_stackAverage = 0.0;
double g_resultAverage = 0.0;

// The SSE2 flag of CPUID leaf 1.
bool processorHasSSE2()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
#else
    return false;
#endif
}

template <typename Vector>
Vector vectorOf(float a, float b, float c, float d);

template <>
[[maybe_unused]] ZQVector<4, float> vectorOf<ZQVector<4, float>>(float a, float b, float c, float d)
{
    ZQVector<4, float> v;
    v.v[0] = a;
    v.v[1] = b;
    v.v[2] = c;
    v.v[3] = d;
    return v;
}

#if ZQ_HAVE_SSE2
template <>
[[maybe_unused]] ZQVector4F_SSE2 vectorOf<ZQVector4F_SSE2>(float a, float b, float c, float d)
{
    return ZQVector4F_SSE2(_mm_setr_ps(a, b, c, d));
}
#endif

} // namespace

ZD_WeightedStacking::ZD_WeightedStacking(bool hdr) : ZD_Stacking(hdr) {}

ZD_WeightedStacking::~ZD_WeightedStacking() = default;

bool ZD_WeightedStacking::Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
                                ZQListener* listener, ZQThreadingContext* /*context*/)
{
    static const bool sse2 = processorHasSSE2();
    if (sse2)
        return Stack_SSE<ZQVector4F_SSE2>(opacityMap, source, params, listener, nullptr);
    return Stack_SSE<ZQVector<4, float>>(opacityMap, source, params, listener, nullptr);
}

template <typename Vector>
bool ZD_WeightedStacking::Stack_SSE(const ZQImage* opacityMap, const ZQImage* source,
                                    const ZQAlignmentParams& params, ZQListener* listener,
                                    ZQThreadingContext* context)
{
    if (context) {
        const float s = m_scale;
        ZQAlignmentParams mapped = params;
        mapped.targetX *= s;
        mapped.targetY *= s;
        mapped.scaleX *= s;
        mapped.scaleY *= s;
        const bool identity = s == 1.f && params.brightness == 1.f && params.centerX == mapped.targetX &&
                              params.centerY == mapped.targetY && params.rotation == 0.f && mapped.scaleX == 1.f &&
                              mapped.scaleY == 1.f;
        const ZDOpacitySampler opacity(opacityMap, mapped, identity);
        const bool first = m_layerIndex == 0;
        const auto n = static_cast<uint32_t>(m_stackSize);
        const auto code = static_cast<uint16_t>(m_layerIndex * PlaneStep());
        const int w = std::min(source->m_width, best_plane_opacity.m_width);
        const int h = std::min(source->m_height, best_plane_opacity.m_height);
        while (context->ClaimNext(1)) {
            const int y = context->index;
            auto* plane = reinterpret_cast<uint16_t*>(best_plane.PixelAddress(0, y));
            auto* best = reinterpret_cast<uint16_t*>(best_plane_opacity.PixelAddress(0, y));
            auto* sum = reinterpret_cast<uint16_t*>(threshold_opacity.PixelAddress(0, y));
            auto* acc = reinterpret_cast<float*>(pixel_sum.PixelAddress(0, y));
            for (int x = 0; x < w; ++x) {
                const uint32_t v = opacity.At(x, y);
                const uint32_t m = RecordOpacity(v, first, n, code, plane[x], best[x], sum[x]);
                ZQColor c;
                c.colorSpace = ZQICS_RGB;
                c.alpha = 0xFF00;
                source->GetByFormat<ZQIDF_None>(x, y, &c);
                const Vector colour = vectorOf<Vector>(static_cast<float>(c.c0), static_cast<float>(c.c1),
                                                       static_cast<float>(c.c2), 1.f);
                Vector total = zqLoad<Vector>(acc + 4 * x);
                if (v < m) {
                    // Less sharp than the best so far: added with its relative weight.
                    const float wt = m_smoothingCurve.Read(static_cast<float>(v) / static_cast<float>(m));
                    total = total + colour * wt;
                } else {
                    // The new sharpest: the earlier sums are rescaled to it.
                    const float wt = v == 0 ? 1.f : m_smoothingCurve.Read(static_cast<float>(m) / static_cast<float>(v));
                    total = total * wt + colour;
                }
                zqStore(acc + 4 * x, total);
            }
            if (listener && h != 0 && !listener->UpdateProgress(1.0 / h, true))
                return false;
        }
        return true;
    }

    if (!source || source->IsEmpty())
        return false;
    if (pixel_sum.IsEmpty()) {
        if (!pixel_sum.Create(source->m_width, source->m_height, ZQIDF_RGBAF, false) || pixel_sum.IsEmpty())
            return false;
        ZQColor zero(0, 0, 0, 0);
        zero.colorSpace = ZQICS_RGB;
        if (!pixel_sum.FillRectangle(ZQRectT<int>(0, 0, pixel_sum.m_width, pixel_sum.m_height), zero))
            return false;
    }
    if (best_plane.IsEmpty() &&
        (!best_plane.Create(source, ZQIDF_Gray16) || !best_plane_opacity.Create(source, ZQIDF_Gray16) ||
         !threshold_opacity.Create(source, ZQIDF_Gray16)))
        return false;
    // Every image is read and written at the pixels of best_plane_opacity's rows.
    const int h = std::min(source->m_height, best_plane_opacity.m_height);
    const int w = std::min(source->m_width, best_plane_opacity.m_width);
    for (const ZQImage* image : {&best_plane, &threshold_opacity, &pixel_sum})
        if (image->m_width < w || image->m_height < h)
            return false;
    if (!m_smoothingCurve.IsReady())
        return false;
    ZDImageLocks locks;
    if (!locks.Read(opacityMap) || !locks.Read(source) || !locks.Write(&best_plane) ||
        !locks.Write(&best_plane_opacity) || !locks.Write(&pixel_sum) || !locks.Write(&threshold_opacity))
        return false;
    if (h <= 0)
        return true;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return Stack_SSE<Vector>(opacityMap, source, params, listener, c); }, 0, h - 1,
        true, 1.0, &g_stackAverage);
}

bool ZD_WeightedStacking::GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener,
                                     ZQThreadingContext* context)
{
    if (!target)
        return false;
    if (context) {
        if (m_layersAdded == 0)
            return false;
        const int w = std::min(rect.Width(), target->m_width);
        const int rows = rect.Height();
        while (context->ClaimNext(1)) {
            const int y = context->index;
            const auto* acc = reinterpret_cast<const float*>(pixel_sum.PixelAddress(rect.left, rect.top + y));
            for (int x = 0; x < w; ++x) {
                const float* p = acc + 4 * x;
                const float weight = p[3];
                if (weight > 0.f) {
                    ZQColor c(static_cast<int32_t>(p[0] / weight), static_cast<int32_t>(p[1] / weight),
                              static_cast<int32_t>(p[2] / weight));
                    c.colorSpace = ZQICS_RGB;
                    target->SetByFormat<ZQIDF_None>(x, y, &c, false);
                }
            }
            if (listener && !listener->UpdateProgress(1.0 / rows, true))
                return false;
        }
        return true;
    }
    if (m_layersAdded == 0 || pixel_sum.IsEmpty())
        return false;
    rect = ResultRect(target, rect);
    // The rectangle is read from pixel_sum and written at the target's origin: both cut to
    // what the two images hold.
    rect.right = std::min(rect.right, pixel_sum.m_width);
    rect.bottom = std::min(rect.bottom, pixel_sum.m_height);
    rect.bottom = std::min(rect.bottom, rect.top + target->m_height);
    if (rect.IsEmpty() || target == &pixel_sum)
        return false;
    ZDImageLocks locks;
    if (!locks.Read(&pixel_sum) || !locks.Write(target))
        return false;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return GetResults(target, rect, listener, c); }, 0, rect.Height() - 1, true,
        1.0, &g_resultAverage);
}

template bool ZD_WeightedStacking::Stack_SSE<ZQVector<4, float>>(const ZQImage*, const ZQImage*,
                                                                 const ZQAlignmentParams&, ZQListener*,
                                                                 ZQThreadingContext*);
#if ZQ_HAVE_SSE2
template bool ZD_WeightedStacking::Stack_SSE<ZQVector4F_SSE2>(const ZQImage*, const ZQImage*,
                                                              const ZQAlignmentParams&, ZQListener*,
                                                              ZQThreadingContext*);
#endif
