#include "zdpyramidstacking.h"

#include "core/logfunction.h"
#include "zqlistener.h"
#include "zqmultithreading.h"
#include "zqprogress.h"
#include "zqvector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

bool hasSse2()
{
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2;
}

// Seconds per unit of work of the combine rows, one record per instance.
template <typename Vector, typename T>
double g_combineAverage = 0.0;

// A child of listener whose every relative step counts `scale` of one step of the parent.
void chain(ZQProgress& local, ZQListener* listener, double scale)
{
    local.m_parent = listener;
    local.m_stepScale = scale;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Depth-map pyramid

ZD_DepthMapPyramidStacking::ZD_DepthMapPyramidStacking(bool hdr) : ZD_DepthMapStacking(hdr) {}

ZD_DepthMapPyramidStacking::~ZD_DepthMapPyramidStacking() = default;

bool ZD_DepthMapPyramidStacking::WarpAreas(std::vector<ZQRectT<int>>* /*areas*/)
{
    return false;
}

bool ZD_DepthMapPyramidStacking::Stack_SecondPass(const ZQImage* source, const ZQAlignmentParams& params,
                                                  ZQListener* listener, ZQThreadingContext* /*context*/)
{
    if (!source || source->IsEmpty())
        return false;
    // The plain collapse restores 16-bit levels only: float layers would come back as
    // nothing at the end of the pass.
    if (source->m_bytesPerSample > 2) {
        ZD_LogFailure(QR_LOG_FUNCTION, "float layers are not merged by this method");
        return false;
    }
    const bool last = IsLastLayerOfPass();
    ZQProgress local;
    chain(local, listener, last ? 0.25 : 1.0 / 3.0);

    if (m_resultPyramid.GetLayerCount() == 0) {
        if (!m_resultPyramid.CreatePyramid(ZQImage::IncreaseBitDepth(source->m_format, 16), m_workingRect.Width(),
                                           m_workingRect.Height(), m_scaleFactor, 128, 0, true) ||
            !m_depthPyramid.CreatePyramid(&best_plane, false, m_scaleFactor, 0, m_resultPyramid.GetLayerCount(),
                                          itBilinear, nullptr, &local) ||
            m_depthPyramid.GetLayerCount() != m_resultPyramid.GetLayerCount()) {
            m_resultPyramid.m_layers.clear();
            m_depthPyramid.m_layers.clear();
            ZD_LogFailure(QR_LOG_FUNCTION, "the result or depth pyramid could not be made");
            return false;
        }
    }

    ZQImagePyramid pyramid;
    if (!SplitIntoBands(source, pyramid, &local, QR_LOG_FUNCTION))
        return false;
    for (int k = 0; k < m_resultPyramid.GetLayerCount(); ++k) {
        if (!MergeBasedOnDepthMap(pyramid.GetLayer(k), params, m_resultPyramid.GetLayer(k), m_depthPyramid.GetLayer(k),
                                  false, k, k == 0 ? &local : nullptr)) {
            ZD_LogFailure(QR_LOG_FUNCTION, "a band could not be merged or the merge was stopped");
            return false;
        }
    }
    if (last && !m_resultPyramid.CollapsePyramid(m_bandKernel, false, &local)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the merged pyramid could not be collapsed or the collapse was stopped");
        return false;
    }
    // The collapse reports progress only for its first resize: a stop during the rest shows
    // on the listener.
    return !local.m_abort.load();
}

bool ZD_DepthMapPyramidStacking::SplitIntoBands(const ZQImage* source, ZQImagePyramid& pyramid, ZQListener* listener,
                                                const CString& signature)
{
    if (!pyramid.CreatePyramid(source, false, m_scaleFactor, 0, m_resultPyramid.GetLayerCount(), m_sourceKernel,
                               nullptr, listener) ||
        pyramid.GetLayerCount() != m_resultPyramid.GetLayerCount()) {
        ZD_LogFailure(signature, "the layer's pyramid could not be made");
        return false;
    }
    // A layer left half split would be merged as bands it does not hold.
    if (!pyramid.CalculateDifferencialLayers(m_bandKernel, listener)) {
        ZD_LogFailure(signature, "the layer could not be split into bands");
        return false;
    }
    return true;
}

bool ZD_DepthMapPyramidStacking::GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener,
                                            ZQThreadingContext* context)
{
    if (m_layersAdded <= m_stackSize)
        return ZD_DepthMapStacking::GetResults(target, rect, listener, context);
    if (!target)
        return false;
    const ZQRectT<int> area = ResultRect(target, rect);
    ZQImagePyramid::ZQIPyramidLayer* level0 = m_resultPyramid.GetLayer(0);
    if (!level0)
        return false;
    if (m_layersAdded >= 2 * m_stackSize)
        return target->CopyRect(level0, 0, 0, area, false, false, true);
    return ZQImagePyramid::DrawDifferencialImage(level0, target, 16, area, nullptr);
}

// ---------------------------------------------------------------------------------------
// Pyramid

ZD_PyramidStacking::ZD_PyramidStacking(bool hdr) : ZD_DepthMapPyramidStacking(hdr) {}

ZD_PyramidStacking::~ZD_PyramidStacking() = default;

bool ZD_PyramidStacking::RequiresDeformedSource()
{
    return true;
}

bool ZD_PyramidStacking::RequiresOpacityMap()
{
    return false;
}

float ZD_PyramidStacking::GetSmoothingGammaFactor()
{
    return 1.f;
}

bool ZD_PyramidStacking::OnePassMethod() const
{
    return true;
}

bool ZD_PyramidStacking::Stack(const ZQImage* /*opacityMap*/, const ZQImage* source,
                               const ZQAlignmentParams& /*params*/, ZQListener* listener,
                               ZQThreadingContext* /*context*/)
{
    if (!source || source->IsEmpty())
        return false;
    // The bands are read as red, green and blue: fewer channels would be read past the pixel.
    if (source->m_channels < 3) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the layer has fewer than three channels");
        return false;
    }
    ZQProgress local;
    chain(local, listener, 1.0 / 3.0);

    if (m_resultPyramid.GetLayerCount() == 0) {
        const bool made =
            m_resultPyramid.CreatePyramid(ZQIDF_RGBAF, source->m_width, source->m_height, m_scaleFactor, 16, 0, true);
        // The depth map is recorded at level 1: a layer too small for a second level has none.
        if (!made || m_resultPyramid.GetLayerCount() < 2) {
            m_resultPyramid.m_layers.clear();
            ZD_LogFailure(QR_LOG_FUNCTION, made ? "the layer is too small for two pyramid levels"
                                                : "the result pyramid could not be made");
            return false;
        }
        if (!m_energyPyramid.CreatePyramid(ZQIDF_GrayF, source->m_width, source->m_height, m_scaleFactor, 0,
                                           m_resultPyramid.GetLayerCount(), false) ||
            m_energyPyramid.GetLayerCount() != m_resultPyramid.GetLayerCount() ||
            !best_plane.Create(m_resultPyramid.GetLayer(1), ZQIDF_Gray16) || !best_plane.AllocatePixelData()) {
            m_resultPyramid.m_layers.clear();
            m_energyPyramid.m_layers.clear();
            ZD_LogFailure(QR_LOG_FUNCTION, "the energy pyramid or the depth map could not be made");
            return false;
        }
    }

    ZQImagePyramid pyramid;
    if (!SplitIntoBands(source, pyramid, &local, QR_LOG_FUNCTION))
        return false;
    const bool combined = hasSse2() ? Combine<ZQVector4F_SSE2, uint16_t>(&pyramid, 0, &local, nullptr)
                                    : Combine<ZQVector<4, float>, uint16_t>(&pyramid, 0, &local, nullptr);
    if (!combined) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the bands could not be combined or the work was stopped");
        return false;
    }
    return !local.m_abort.load();
}

template <typename Vector, typename T>
bool ZD_PyramidStacking::Combine(const ZQImagePyramid* source, int level, ZQListener* listener,
                                 ZQThreadingContext* context)
{
    if (!source)
        return false;
    const bool first = IsFirstLayerOfPass();
    const int n = std::max(m_stackSize, 1);
    const int plane = (m_layerIndex * 65535) / std::max(m_stackSize - 1, 1);

    if (!context) {
        const int levels = std::min(source->GetLayerCount(), m_resultPyramid.GetLayerCount());
        for (int k = 0; k < levels; ++k) {
            ZQImagePyramid::ZQIPyramidLayer* result = m_resultPyramid.GetLayer(k);
            ZQImagePyramid::ZQIPyramidLayer* energy = m_energyPyramid.GetLayer(k);
            if (!energy)
                return false;
            ZDImageLocks locks;
            if (!locks.Write(result) || !locks.Read(source->GetLayer(k)) || !locks.Write(energy) ||
                !locks.Write(&best_plane))
                return false;
            const bool ok = ZQMultiThreading::StartThreading(
                [&, k](ZQThreadingContext* c) { return Combine<Vector, T>(source, k, listener, c); }, 0,
                result->m_height - 1, true, 1.0, &g_combineAverage<Vector, T>);
            if (!ok)
                return false;
        }
        return true;
    }

    const ZQImagePyramid::ZQIPyramidLayer* s = source->GetLayer(level);
    ZQImagePyramid::ZQIPyramidLayer* r = m_resultPyramid.GetLayer(level);
    ZQImagePyramid::ZQIPyramidLayer* e = m_energyPyramid.GetLayer(level);
    if (!s || !r || !e || s->m_bytesPerSample != static_cast<int>(sizeof(T)) || s->m_channels < 3 ||
        r->m_format != ZQIDF_RGBAF)
        return false;
    const bool coarsest = level == m_resultPyramid.GetLayerCount() - 1;
    const bool recordsDepth = r->m_width == best_plane.m_width && r->m_height == best_plane.m_height;
    const int width = std::min({s->m_width, r->m_width, e->m_width});
    const int channels = s->m_channels;
    // An alpha-first source keeps its colours behind the alpha sample.
    const int c0 = (s->m_format & 0x1000) ? 1 : 0;
    while (context->ClaimNext(1)) {
        const int y = context->index;
        if (listener && level == 0 && r->m_height != 0 && !listener->UpdateProgress(1.0 / r->m_height, true))
            return false;
        if (y >= s->m_height || y >= e->m_height)
            continue;
        const T* in = reinterpret_cast<const T*>(s->PixelAddress(0, y));
        float* out = reinterpret_cast<float*>(r->PixelAddress(0, y));
        float* en = reinterpret_cast<float*>(e->PixelAddress(0, y));
        uint16_t* depth = recordsDepth && y < best_plane.m_height
                              ? reinterpret_cast<uint16_t*>(best_plane.PixelAddress(0, y))
                              : nullptr;
        for (int x = 0; x < width; ++x) {
            const T* p = in + static_cast<size_t>(x) * channels + c0;
            float* q = out + static_cast<size_t>(x) * 4;
            Vector acc = first ? Vector(0.f) : zqLoad<Vector>(q);
            if (coarsest) {
                const float add[4] = {static_cast<float>(p[0]) / static_cast<float>(n),
                                      static_cast<float>(p[1]) / static_cast<float>(n),
                                      static_cast<float>(p[2]) / static_cast<float>(n), 0.f};
                acc = acc + zqLoad<Vector>(add);
                zqStore(q, acc);
                continue;
            }
            const float band[4] = {static_cast<float>(p[0]) - 32768.f, static_cast<float>(p[1]) - 32768.f,
                                   static_cast<float>(p[2]) - 32768.f, 1.f};
            const float energy = (std::fabs(band[0]) + std::fabs(band[1]) + std::fabs(band[2])) * 0.3333f;
            const float strongest = first ? 0.f : en[x];
            if (energy >= strongest) {
                if (depth)
                    depth[x] = static_cast<uint16_t>(plane);
                const float w = m_smoothingCurve.Read(strongest / std::max(1.f, energy));
                acc = zqLoad<Vector>(band) + acc * w;
                en[x] = energy;
            } else {
                const float w = m_smoothingCurve.Read(energy / std::max(1.f, strongest));
                acc = acc + zqLoad<Vector>(band) * w;
            }
            zqStore(q, acc);
        }
    }
    return true;
}

template bool ZD_PyramidStacking::Combine<ZQVector<4, float>, uint16_t>(const ZQImagePyramid*, int, ZQListener*,
                                                                      ZQThreadingContext*);
#if ZQ_HAVE_SSE2
template bool ZD_PyramidStacking::Combine<ZQVector4F_SSE2, uint16_t>(const ZQImagePyramid*, int, ZQListener*,
                                                                   ZQThreadingContext*);
#endif

bool ZD_PyramidStacking::PostProcessIfLastLayer()
{
    if (!IsLastLayerOfPass())
        return true;
    if (m_resultPyramid.GetLayerCount() > 0 && !m_resultPyramid.CollapsePyramid(m_bandKernel, true, nullptr)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the merged pyramid could not be collapsed");
        return false;
    }
    const ZQImagePyramid::ZQIPyramidLayer* energy = m_energyPyramid.GetLayer(1);
    if (energy && !best_plane_opacity.CopyImage(energy, ZQIDF_Gray16)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the band energy could not be copied");
        return false;
    }
    return ZD_Stacking::PostProcessIfLastLayer();
}

bool ZD_PyramidStacking::GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener,
                                    ZQThreadingContext* /*context*/)
{
    if (!target || m_layersAdded == 0)
        return false;
    const ZQRectT<int> area = ResultRect(target, rect);
    if (m_layersAdded == m_stackSize) {
        const ZQImagePyramid::ZQIPyramidLayer* level0 = m_resultPyramid.GetLayer(0);
        return level0 && target->CopyRect(level0, 0, 0, area, false, false, true);
    }
    const ZQImagePyramid::ZQIPyramidLayer* energy = m_energyPyramid.GetLayer(0);
    if (!energy)
        return false;
    ZQRectT<int> to(0, 0, area.Width(), area.Height());
    return target->Draw(energy, &to, area.left, area.top, 1.0, 1.0, 5.0, itNearestNeighbour, ZQTM_OpaqueSource,
                        listener);
}
