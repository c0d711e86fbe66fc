#include "zddepthmapstacking.h"

#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>

namespace {

double g_firstPassAverage = 0.0;
double g_mergeAverage = 0.0;
double g_copyAverage = 0.0;

} // namespace

ZD_DepthMapStacking::ZD_DepthMapStacking(bool hdr) : ZD_Stacking(hdr) {}

ZD_DepthMapStacking::~ZD_DepthMapStacking() = default;

bool ZD_DepthMapStacking::RequiresDeformedSource()
{
    return m_layersAdded >= m_stackSize;
}

bool ZD_DepthMapStacking::RequiresOpacityMap()
{
    return m_layersAdded < m_stackSize;
}

bool ZD_DepthMapStacking::WarpAreas(std::vector<ZQRectT<int>>* areas)
{
    if (!areas || m_layersAdded < m_stackSize || best_plane.IsEmpty() || best_plane.m_format != ZQIDF_Gray16)
        return false;
    ZDImageLocks locks;
    if (!locks.Read(&best_plane))
        return false;
    // The merge's own test of a depth d against this layer's plane p: it takes the pixel
    // when -s < d - p <= s, and the first layer of the pass also takes every d - p > s.
    const int s = PlaneStep();
    const int p = m_layerIndex * s;
    const bool first = IsFirstLayerOfPass();
    const int w = best_plane.m_width;
    const int h = best_plane.m_height;
    constexpr int kBand = 32;
    areas->clear();
    for (int top = 0; top < h; top += kBand) {
        const int bottom = std::min(top + kBand, h);
        int left = w;
        int right = 0;
        for (int y = top; y < bottom; ++y) {
            const auto* depth = reinterpret_cast<const uint16_t*>(best_plane.PixelAddress(0, y));
            for (int x = 0; x < w; ++x) {
                const int diff = m_reverseSecondPass ? p - depth[x] : depth[x] - p;
                if (diff > -s && (first || diff <= s)) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
            }
        }
        if (left < right)
            areas->push_back(ZQRectT<int>(left, top, right, bottom));
    }
    return true;
}

bool ZD_DepthMapStacking::OnePassMethod() const
{
    return false;
}

bool ZD_DepthMapStacking::PostProcessIfLastLayer()
{
    return ZD_Stacking::PostProcessIfLastLayer();
}

bool ZD_DepthMapStacking::Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
                                ZQListener* listener, ZQThreadingContext* /*context*/)
{
    if (m_layersAdded < m_stackSize)
        return Stack_FirstPass(opacityMap, params, listener, nullptr);
    return Stack_SecondPass(source, params, listener, nullptr);
}

bool ZD_DepthMapStacking::Stack_FirstPass(const ZQImage* opacityMap, const ZQAlignmentParams& params,
                                          ZQListener* listener, ZQThreadingContext* context)
{
    if (context) {
        const ZQAlignmentParams scaled = params.Resampled(m_scale);
        const bool identity = scaled.centerX == scaled.targetX && scaled.centerY == scaled.targetY &&
                              scaled.rotation == 0.f && scaled.scaleX == 1.f && scaled.scaleY == 1.f &&
                              scaled.brightness == 1.f;
        const ZDOpacitySampler opacity(opacityMap, scaled, identity);
        const bool first = m_layerIndex == 0;
        const auto n = static_cast<uint32_t>(m_stackSize);
        const auto code = static_cast<uint16_t>(m_layerIndex * PlaneStep());
        const int w = best_plane.m_width;
        const int h = best_plane.m_height;
        while (context->ClaimNext(1)) {
            const int y = context->index;
            auto* plane = reinterpret_cast<uint16_t*>(best_plane.PixelAddress(0, y));
            auto* best = reinterpret_cast<uint16_t*>(best_plane_opacity.PixelAddress(0, y));
            auto* sum = reinterpret_cast<uint16_t*>(threshold_opacity.PixelAddress(0, y));
            for (int x = 0; x < w; ++x)
                RecordOpacity(opacity.At(x, y), first, n, code, plane[x], best[x], sum[x]);
            if (listener && h != 0 && !listener->UpdateProgress(1.0 / h, true))
                return false;
        }
        return true;
    }

    if (best_plane.IsEmpty() && (!best_plane.Create(opacityMap, ZQIDF_Gray16) ||
                                 !best_plane_opacity.Create(opacityMap, ZQIDF_Gray16) ||
                                 !threshold_opacity.Create(opacityMap, ZQIDF_Gray16) || best_plane.IsEmpty()))
        return false;
    // The three maps are read and written at best_plane's coordinates.
    if (best_plane_opacity.m_width < best_plane.m_width || best_plane_opacity.m_height < best_plane.m_height ||
        threshold_opacity.m_width < best_plane.m_width || threshold_opacity.m_height < best_plane.m_height)
        return false;
    ZDImageLocks locks;
    if (!locks.Write(&best_plane) || !locks.Write(&best_plane_opacity) || !locks.Write(&threshold_opacity) ||
        !locks.Read(opacityMap))
        return false;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return Stack_FirstPass(opacityMap, params, listener, c); }, 0,
        best_plane.m_height - 1, true, 1.0, &g_firstPassAverage);
}

bool ZD_DepthMapStacking::Stack_SecondPass(const ZQImage* source, const ZQAlignmentParams& params,
                                           ZQListener* listener, ZQThreadingContext* /*context*/)
{
    if (!source || source->IsEmpty())
        return false;
    if (best_plane_result.IsEmpty() &&
        !best_plane_result.Create(m_workingRect.Width(), m_workingRect.Height(),
                                  ZQImage::ConvertDataFormat(source->m_format, 16, 0), false))
        return false;
    return MergeBasedOnDepthMap(source, params, &best_plane_result, &best_plane, false, 0, listener);
}

bool ZD_DepthMapStacking::MergeBasedOnDepthMap(const ZQImage* source, const ZQAlignmentParams& params,
                                               ZQImage* target, const ZQImage* depthMap, bool flag, int level,
                                               ZQListener* listener)
{
    if (!source || !target || !depthMap || depthMap->m_format != ZQIDF_Gray16)
        return false;
    // The source and the depth map are read while the target is written.
    if (source == target || depthMap == target)
        return false;
    ZDImageLocks locks;
    if (!locks.Write(target) || !locks.Read(source) || !locks.Read(depthMap))
        return false;
    const int h = std::min({target->m_height, source->m_height, depthMap->m_height});
    if (h <= 0)
        return true;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) {
            return MergeBasedOnDepthMap(source, params, target, depthMap, flag, level, listener, c);
        },
        0, h - 1, true, 1.0, &g_mergeAverage);
}

bool ZD_DepthMapStacking::MergeBasedOnDepthMap(const ZQImage* source, const ZQAlignmentParams& /*params*/,
                                               ZQImage* target, const ZQImage* depthMap, bool /*flag*/, int level,
                                               ZQListener* listener, ZQThreadingContext* context)
{
    const int w = std::min({target->m_width, source->m_width, depthMap->m_width});
    const int h = std::min({target->m_height, source->m_height, depthMap->m_height});
    const int s = PlaneStep();
    const int p = m_layerIndex * s;
    const bool first = IsFirstLayerOfPass();
    while (context->ClaimNext(1)) {
        const int y = context->index;
        const auto* depth = reinterpret_cast<const uint16_t*>(depthMap->PixelAddress(0, y));
        for (int x = 0; x < w; ++x) {
            const int d = depth[x];
            const int diff = m_reverseSecondPass ? p - d : d - p;
            int weight = 1024;
            if (diff >= 0) {
                if (!first && diff > s)
                    continue;
            } else {
                if (diff <= -s)
                    continue;
                weight = (diff * 1024) / s + 1024;
            }
            ZQColor c;
            c.colorSpace = ZQICS_RGB;
            c.alpha = 0xFF00;
            source->GetByFormat<ZQIDF_None>(x, y, &c);
            if (weight < 1024) {
                ZQColor t;
                t.colorSpace = ZQICS_RGB;
                t.alpha = 0xFF00;
                target->GetByFormat<ZQIDF_None>(x, y, &t);
                c.c0 = (t.c0 * (1024 - weight) + c.c0 * weight) >> 10;
                c.c1 = (t.c1 * (1024 - weight) + c.c1 * weight) >> 10;
                c.c2 = (t.c2 * (1024 - weight) + c.c2 * weight) >> 10;
            }
            target->SetByFormat<ZQIDF_None>(x, y, &c, false);
        }
        if (level == 0 && listener && !listener->UpdateProgress(1.0 / h, true))
            return false;
    }
    return true;
}

bool ZD_DepthMapStacking::CopyResultRounded(ZQImage* target, const ZQRectT<int>& rect)
{
    if (target->m_bytesPerSample != 1 || best_plane_result.m_bytesPerSample != 2)
        return target->CopyRect(&best_plane_result, 0, 0, rect, false, false, true);
    // Blended pixels carry fractions of an 8-bit step; the copy would drop them (a bias of
    // half a step on the blends), so each sample is rounded to the nearest step here.
    const int w = std::min(rect.Width(), target->m_width);
    const int h = std::min(rect.Height(), target->m_height);
    if (w <= 0 || h <= 0 || rect.left < 0 || rect.top < 0 || rect.left + w > best_plane_result.m_width ||
        rect.top + h > best_plane_result.m_height)
        return target->CopyRect(&best_plane_result, 0, 0, rect, false, false, true);
    ZDImageLocks locks;
    if (!locks.Write(target) || !locks.Read(&best_plane_result))
        return false;
    const auto round = [](int32_t v) { return std::min(v + 128, 65535); };
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) {
            while (c->ClaimNext(1)) {
                const int y = c->index;
                for (int x = 0; x < w; ++x) {
                    ZQColor colour;
                    best_plane_result.GetByFormat<ZQIDF_None>(rect.left + x, rect.top + y, &colour);
                    colour.c0 = round(colour.c0);
                    colour.c1 = round(colour.c1);
                    colour.c2 = round(colour.c2);
                    target->SetByFormat<ZQIDF_None>(x, y, &colour, false);
                }
            }
            return true;
        },
        0, h - 1, true, static_cast<double>(w) * h, &g_copyAverage);
}

bool ZD_DepthMapStacking::GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener,
                                     ZQThreadingContext* /*context*/)
{
    if (!target)
        return false;
    rect = ResultRect(target, rect);
    if (m_layersAdded > m_stackSize) {
        if (!CopyResultRounded(target, rect))
            return false;
        if (listener)
            listener->UpdateProgress(1.0, true);
        return true;
    }
    // Before the merge has begun there is only the depth map to show.
    if (best_plane.IsEmpty() || rect.IsEmpty())
        return false;
    if (best_plane.m_width != m_workingRect.Width() || best_plane.m_height != m_workingRect.Height()) {
        rect.left = static_cast<int>(static_cast<float>(rect.left) * m_scale);
        rect.top = static_cast<int>(static_cast<float>(rect.top) * m_scale);
        rect.right = static_cast<int>(static_cast<float>(rect.right) * m_scale);
        rect.bottom = static_cast<int>(static_cast<float>(rect.bottom) * m_scale);
        if (rect.IsEmpty())
            return false;
    }
    const float z = std::max(static_cast<float>(target->m_width) / static_cast<float>(rect.Width()),
                             static_cast<float>(target->m_height) / static_cast<float>(rect.Height()));
    return target->Draw(&best_plane, nullptr, rect.left, rect.top, z, z, 1.0, itBilinear, ZQTM_OpaqueSource, nullptr);
}
