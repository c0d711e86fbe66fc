#include "zdaveragestacking.h"

#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>

namespace {

double g_averageAverage = 0.0;

} // namespace

ZD_AverageStacking::ZD_AverageStacking(bool hdr) : ZD_Stacking(hdr) {}

ZD_AverageStacking::~ZD_AverageStacking() = default;

bool ZD_AverageStacking::Stack(const ZQImage* /*opacityMap*/, const ZQImage* source,
                               const ZQAlignmentParams& params, ZQListener* listener, ZQThreadingContext* context)
{
    if (context) {
        // Layer i gets 1024 / (i + 1): the result stays the mean of the layers so far, up to
        // the truncation of the integer weights.
        const int weight = 1024 / (m_layerIndex + 1);
        const int w = std::min(source->m_width, m_result.m_width);
        const int h = std::min(source->m_height, m_result.m_height);
        while (context->ClaimNext(1)) {
            const int y = context->index;
            for (int x = 0; x < w; ++x) {
                ZQColor s;
                ZQColor r;
                source->GetByFormat<ZQIDF_None>(x, y, &s);
                m_result.GetByFormat<ZQIDF_None>(x, y, &r);
                s.c0 = (s.c0 * weight + r.c0 * (1024 - weight)) >> 10;
                s.c1 = (s.c1 * weight + r.c1 * (1024 - weight)) >> 10;
                s.c2 = (s.c2 * weight + r.c2 * (1024 - weight)) >> 10;
                m_result.SetByFormat<ZQIDF_None>(x, y, &s, false);
            }
            if (listener && !listener->UpdateProgress(1.0 / h, true))
                return false;
        }
        return true;
    }

    if (!source || source->IsEmpty())
        return false;
    // The first layer starts the mean; its copy is the whole of its merge step.
    if (IsFirstLayerOfPass())
        return m_result.CopyImage(source, ZQIDF_None) && (!listener || listener->UpdateProgress(1.0, true));
    if (source == &m_result)
        return false;
    ZDImageLocks locks;
    if (!locks.Write(&m_result) || !locks.Read(source))
        return false;
    const int h = std::min(source->m_height, m_result.m_height);
    if (h <= 0)
        return true;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return Stack(nullptr, source, params, listener, c); }, 0, h - 1, true, 1.0,
        &g_averageAverage);
}

bool ZD_AverageStacking::GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* /*listener*/,
                                    ZQThreadingContext* /*context*/)
{
    if (!target || m_result.IsEmpty())
        return false;
    return target->CopyRect(&m_result, 0, 0, ResultRect(target, rect), false, false, true);
}
