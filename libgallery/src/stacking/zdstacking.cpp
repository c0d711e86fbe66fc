#include "zdstacking.h"

#include "core/logfunction.h"
#include "zdaveragestacking.h"
#include "zddepthmapstacking.h"
#include "zdpyramidstacking.h"
#include "zdweightedstacking.h"
#include "zqlistener.h"
#include "zqlog.h"
#include "zqmultithreading.h"
#include "zqprogress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <system_error>

namespace {

constexpr double kLockTimeout = 360000.0;

double g_textureAverage = 0.0;
double g_featherAverage = 0.0;
double g_histogramAverage = 0.0;

} // namespace

void ZD_LogFailure(const CString& function, const char* message)
{
    ZQLog(true, true) << function.toStdString() << " " << message << "\n";
    ZQLog(true, false);
}

bool GetGrayHistogram(const ZQImage* image, ZQWordHistogram<10>* histogram, ZQThreadingContext* context)
{
    if (!image || !histogram || image->m_format != ZQIDF_Gray16)
        return false;
    if (context) {
        constexpr int kBins = ZQWordHistogram<10>::kBins;
        uint32_t counts[kBins] = {};
        int64_t counted = 0;
        while (context->ClaimNext(1)) {
            const auto* row = reinterpret_cast<const uint16_t*>(image->PixelAddress(0, context->index));
            for (int x = 0; x < image->m_width; ++x)
                ++counts[row[x] >> 6];
            counted += image->m_width;
        }
        ZQLockHolder hold(context->shared->lock);
        const int bins = std::min<int>(histogram->binCount, static_cast<int>(histogram->bins.size()));
        for (int i = 0; i < std::min(bins, kBins); ++i)
            histogram->bins[static_cast<size_t>(i)] += counts[i];
        histogram->total += static_cast<int32_t>(counted);
        return true;
    }
    if (image->IsEmpty())
        return true;
    ZDImageLocks locks;
    if (!locks.Read(image))
        return false;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return GetGrayHistogram(image, histogram, c); }, 0, image->m_height - 1,
        image->m_disableThreads == 0, static_cast<double>(image->m_width) * image->m_height, &g_histogramAverage);
}

ZD_Stacking::ZD_Stacking(bool hdr) : m_hdr(hdr) {}

ZD_Stacking::~ZD_Stacking() = default;

std::shared_ptr<ZD_Stacking> ZD_Stacking::CreateInstance(ZDMethodType method)
{
    switch (method) {
    case ZDMT_Weighted: return std::make_shared<ZD_WeightedStacking>(false);
    case ZDMT_WeightedHDR: return std::make_shared<ZD_WeightedStacking>(true);
    case ZDMT_Average: return std::make_shared<ZD_AverageStacking>(false);
    case ZDMT_DepthMap: return std::make_shared<ZD_DepthMapStacking>(false);
    case ZDMT_DepthMapHDR: return std::make_shared<ZD_DepthMapStacking>(true);
    case ZDMT_Pyramid: return std::make_shared<ZD_PyramidStacking>(false);
    case ZDMT_PyramidHDR: return std::make_shared<ZD_PyramidStacking>(true);
    case ZDMT_DepthMapPyramid: return std::make_shared<ZD_DepthMapPyramidStacking>(false);
    default: return {};
    }
}

float ZD_Stacking::GetSmoothingGammaFactor()
{
    return 0.f;
}

bool ZD_Stacking::OnePassMethod() const
{
    return true;
}

void ZD_Stacking::SetStackingParams(int radius, int smoothing, int feathering, bool reverseSecondPass)
{
    m_radius = radius;
    m_smoothing = smoothing;
    m_feathering = feathering;
    m_reverseSecondPass = reverseSecondPass;
}

void ZD_Stacking::SetStackSize(int n)
{
    m_stackSize = n;
}

int ZD_Stacking::PlaneStep() const
{
    return 65535 / std::max(m_stackSize - 1, 1);
}

bool ZD_Stacking::IsFirstLayerOfPass() const
{
    if (m_reverseSecondPass && m_layersAdded >= m_stackSize)
        return m_layerIndex == m_stackSize - 1;
    return m_layerIndex == 0;
}

bool ZD_Stacking::IsLastLayerOfPass() const
{
    if (m_reverseSecondPass && m_layersAdded >= m_stackSize)
        return m_layerIndex == 0;
    return m_layerIndex == m_stackSize - 1;
}

ZQRectT<int> ZD_Stacking::ResultRect(const ZQImage* target, ZQRectT<int> rect) const
{
    if (rect.IsEmpty())
        rect = ZQRectT<int>(0, 0, target ? target->m_width : 0, target ? target->m_height : 0);
    const auto collapse = [&rect] {
        rect.left = std::min(rect.left, rect.right);
        rect.top = std::min(rect.top, rect.bottom);
    };
    if (!m_workingRect.IsEmpty()) {
        rect.left = std::max(rect.left, m_workingRect.left);
        rect.top = std::max(rect.top, m_workingRect.top);
        rect.right = std::min(rect.right, m_workingRect.right);
        rect.bottom = std::min(rect.bottom, m_workingRect.bottom);
        collapse();
    }
    if (target && target->m_width > 0 && target->m_height > 0) {
        rect.right = std::min(rect.right, rect.left + target->m_width);
        rect.bottom = std::min(rect.bottom, rect.top + target->m_height);
        collapse();
    }
    return rect;
}

ZDLayerInfo* ZD_Stacking::GetLayerInfo(int index) const
{
    const size_t entries = m_deformationFilter.m_layerParams.size();
    if (entries == 0 || entries > static_cast<size_t>(std::max(m_stackSize, 0)))
        return nullptr;
    auto* info = new ZDLayerInfo;
    info->params = m_deformationFilter.GetDeformation(index).Resampled(1.f / m_scale);
    info->depthPosition = static_cast<int32_t>((static_cast<int64_t>(index) * 65535) / std::max(m_stackSize - 1, 1));
    return info;
}

int ZD_Stacking::EstimateMemoryRequirementsInMB(int width, int height, int bitsPerSample, ZDMethodType method,
                                                int layers, bool keepLayers)
{
    const int64_t p = static_cast<int64_t>(width) * height;
    const bool eight = bitsPerSample == 8;
    int64_t bytes = 0;
    switch (method) {
    case ZDMT_DepthMap:
    case ZDMT_DepthMapHDR:
    case ZDMT_DepthMapPyramid: {
        int64_t mb = (eight ? 28 : 36) * p / (1 << 20);
        if (keepLayers)
            mb += static_cast<int64_t>(layers) * (p * bitsPerSample / 8) * 3 / (1 << 20);
        return static_cast<int>(mb);
    }
    case ZDMT_Weighted:
    case ZDMT_WeightedHDR: bytes = (eight ? 34 : 47) * p; break;
    case ZDMT_Pyramid:
    case ZDMT_PyramidHDR: bytes = (eight ? 35 : 50) * p; break;
    default: return 0;
    }
    return static_cast<int>(bytes / (1 << 20));
}

void ZD_Stacking::AdvanceLayerIndex()
{
    const int added = m_layersAdded;
    const int n = m_stackSize;
    if (added == 0)
        m_layerIndex = 0;
    else if (added < n || !m_reverseSecondPass)
        m_layerIndex = (m_layerIndex + 1) % n;
    else if (added == n)
        m_layerIndex = n - 1;
    else
        m_layerIndex = m_layerIndex - 1;
}

bool ZD_Stacking::AddImage(const ZQImage* image, ZQListener* listener)
{
    // A stack size below 1 gives no layer index, and every method reads and writes its
    // images at the first layer's coordinates: a layer of another size is refused before
    // anything is touched.
    if (m_stackSize < 1) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the stack size is not set");
        return false;
    }
    if (!image || image->IsEmpty()) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the layer is empty");
        return false;
    }
    if (m_layersAdded > 0 && (image->m_width != m_layerWidth || image->m_height != m_layerHeight)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the layer's size differs from the first layer's");
        return false;
    }

    const bool firstPass = m_layersAdded < m_stackSize;
    AdvanceLayerIndex();

    const bool deform = RequiresDeformedSource();
    const int a = firstPass && m_layerIndex != 0 ? 1 : 0;
    const int b = deform ? 1 : 0;
    ZQProgress layer;
    layer.m_parent = listener;
    layer.m_divisor = a + b + 1;
    ZQProgress detection;
    detection.m_parent = &layer;
    detection.m_parentFactor = a;
    ZQProgress deformation;
    deformation.m_parent = &layer;
    deformation.m_parentFactor = b;
    ZQProgress stacking;
    stacking.m_parent = &layer;

    if (m_workingRect.IsEmpty())
        m_workingRect = ZQRectT<int>(0, 0, image->m_width, image->m_height);

    const float gammaFactor = GetSmoothingGammaFactor();
    if (gammaFactor != 0.f && !m_smoothingCurve.IsReady()) {
        const double e = static_cast<double>(gammaFactor * static_cast<float>(11 - m_smoothing));
        m_smoothingCurve.Init([e](double x) { return std::pow(x, e); });
    }

    ZQImage working;
    std::future<bool> opacityJob;
    if (firstPass) {
        if (!working.FastDownSizeBy2(image, true)) {
            ZD_LogFailure(QR_LOG_FUNCTION, "the working image could not be made");
            return false;
        }
        if (!m_deformationFilter.DetectDeformation(&working, m_hdr, m_layerIndex == m_stackSize - 1, &detection)) {
            ZD_LogFailure(QR_LOG_FUNCTION, "the layer's alignment was not found or was stopped");
            return false;
        }
        if (RequiresOpacityMap()) {
            try {
                opacityJob = std::async(std::launch::async, [this, &working] {
                    return CreateOpacityMap(&opacitymap, &working, m_radius * 0.1, m_layerIndex);
                });
            } catch (const std::system_error&) {
                ZD_LogFailure(QR_LOG_FUNCTION, "no thread for the opacity map");
                return false;
            }
        }
    }

    // Found on the working image, applied to the full-size layer.
    const ZQAlignmentParams params = m_deformationFilter.GetDeformation(m_layerIndex).Resampled(1.f / m_scale);

    // The warp runs here while the opacity map is made on its own thread; the two touch
    // different images.
    ZQImage deformed;
    const ZQImage* source = image;
    bool warped = true;
    if (deform) {
        warped = WarpLayer(image, params, &deformed, &deformation);
        source = &deformed;
    }
    const bool opacityMade = !opacityJob.valid() || opacityJob.get();
    if (!warped) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the layer could not be warped or the warp was stopped");
        return false;
    }
    if (!opacityMade) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the opacity map could not be made");
        return false;
    }

    if (!Stack(&opacitymap, source, params, &stacking, nullptr)) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the layer could not be merged or the merge was stopped");
        return false;
    }
    if (!PostProcessIfLastLayer()) {
        ZD_LogFailure(QR_LOG_FUNCTION, "the depth map could not be finished");
        return false;
    }
    if (m_layersAdded == 0) {
        m_layerWidth = image->m_width;
        m_layerHeight = image->m_height;
    }
    ++m_layersAdded;
    return true;
}

bool ZD_Stacking::WarpAreas(std::vector<ZQRectT<int>>* /*areas*/)
{
    return false;
}

bool ZD_Stacking::WarpLayer(const ZQImage* image, const ZQAlignmentParams& params, ZQImage* deformed,
                            ZQProgress* progress)
{
    const InterpolationType kernel = m_deformationFilter.m_interpolation;
    // An 8-bit colour layer is warped into 16 bits a sample: each warped sample keeps the
    // fraction of a step the kernel gives it, so the merge blends it and the result is
    // rounded once, not also every layer before the merge.
    const bool widened = image->m_format == ZQIDF_RGB8 || image->m_format == ZQIDF_RGBA8;
    if (widened) {
        if (!deformed->Create(image->m_width, image->m_height, ZQImage::IncreaseBitDepth(image->m_format, 16), true))
            return false;
        deformed->m_colorSpace = image->m_colorSpace;
    }
    std::vector<ZQRectT<int>> areas;
    if (!WarpAreas(&areas))
        return deformed->ApplyDeformation(image, nullptr, params, ZQIFMM_FillColor, nullptr, kernel,
                                          ZQTM_OpaqueSource, progress);
    // An empty area makes the cleared target without warping anything. A layer whose format
    // the warp converts first is warped whole, so that it is converted once.
    const ZQRectT<int> none(0, 0, 0, 0);
    if (!deformed->ApplyDeformation(image, &none, params, ZQIFMM_FillColor, nullptr, kernel, ZQTM_OpaqueSource,
                                    nullptr))
        return false;
    if (!widened && deformed->m_format != image->m_format)
        return deformed->ApplyDeformation(image, nullptr, params, ZQIFMM_FillColor, nullptr, kernel,
                                          ZQTM_OpaqueSource, progress);
    int64_t total = 0;
    for (const ZQRectT<int>& area : areas)
        total += static_cast<int64_t>(area.Width()) * area.Height();
    for (const ZQRectT<int>& area : areas) {
        if (!deformed->ApplyDeformation(image, &area, params, ZQIFMM_FillColor, nullptr, kernel, ZQTM_OpaqueSource,
                                        nullptr))
            return false;
        const double share = static_cast<double>(area.Width()) * area.Height() / static_cast<double>(total);
        if (!progress->UpdateProgress(share, true))
            return false;
    }
    return true;
}

bool ZD_Stacking::CreateOpacityMap(ZQImage* opacity, const ZQImage* gray, double noise, int /*layerIndex*/)
{
    if (!opacity || !gray || gray->m_channels != 1 || gray->m_format != ZQIDF_Gray16)
        return false;
    const float n = static_cast<float>(noise);
    return opacity->CopyImage(gray, ZQIDF_None) &&
           opacity->Blur(nullptr, 0.5f * n, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.f, nullptr) &&
           FindTexture(gray, opacity, opacity) &&
           opacity->Blur(nullptr, 2.f * n, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.f, nullptr);
}

bool ZD_Stacking::FindTexture(const ZQImage* gray, const ZQImage* blurred, ZQImage* out)
{
    if (!gray || !blurred || !out || gray->IsEmpty())
        return false;
    if (gray->m_width != blurred->m_width || gray->m_width != out->m_width || gray->m_height != blurred->m_height ||
        gray->m_height != out->m_height)
        return false;
    if (out->m_format != ZQIDF_Gray16 || gray->m_bytesPerSample != 2 || blurred->m_bytesPerSample != 2 ||
        gray->m_channels != blurred->m_channels)
        return false;
    // gray is only read, so it may not also be the output.
    if (gray == out)
        return false;
    ZDImageLocks locks;
    if (!locks.Write(out) || !locks.Read(gray) || !locks.Read(blurred))
        return false;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return FindTexture_Threaded(gray, blurred, out, c); }, 0, gray->m_height - 1,
        true, static_cast<double>(gray->m_width) * gray->m_height, &g_textureAverage);
}

bool ZD_Stacking::FindTexture_Threaded(const ZQImage* gray, const ZQImage* blurred, ZQImage* out,
                                       ZQThreadingContext* context)
{
    const int channels = gray->m_channels;
    const int w = gray->m_width;
    while (context->ClaimNext(1)) {
        const int y = context->index;
        const auto* g = reinterpret_cast<const uint16_t*>(gray->PixelAddress(0, y));
        const auto* b = reinterpret_cast<const uint16_t*>(blurred->PixelAddress(0, y));
        auto* o = reinterpret_cast<uint16_t*>(out->PixelAddress(0, y));
        for (int x = 0; x < w; ++x) {
            uint32_t d = 0;
            uint32_t m = 0;
            for (int c = 0; c < channels; ++c) {
                const uint32_t gv = g[x * channels + c];
                const uint32_t bv = b[x * channels + c];
                d += gv > bv ? gv - bv : bv - gv;
                m += std::max(gv, bv);
            }
            // The output may be the blurred image: every sample of the pixel is read above.
            o[x] = static_cast<uint16_t>(std::min<uint32_t>(65535u, (d * 110u) / ((m * 100u) / 65535u + 10u)));
        }
    }
    return true;
}

bool ZD_Stacking::PostProcessIfLastLayer()
{
    if (m_layersAdded >= m_stackSize || m_layerIndex != m_stackSize - 1 || best_plane.IsEmpty())
        return true;

    if (!threshold_opacity.IsEmpty() &&
        !best_plane_opacity.CalculateDifference(best_plane_opacity, threshold_opacity, 0, 0, 1, true, false))
        return false;

    ZQWordHistogram<10> histogram;
    if (!GetGrayHistogram(&best_plane_opacity, &histogram, nullptr))
        return false;
    const int64_t t = static_cast<int64_t>(0.05 * histogram.total);
    int lowBin = 0;
    for (int64_t sum = 0; lowBin < histogram.kBins; ++lowBin) {
        sum += histogram.bins[static_cast<size_t>(lowBin)];
        if (sum >= t)
            break;
    }
    int highBin = histogram.kBins - 1;
    for (int64_t sum = 0; highBin >= 0; --highBin) {
        sum += histogram.bins[static_cast<size_t>(highBin)];
        if (sum >= t)
            break;
    }
    const int lo = 64 * std::min(lowBin, histogram.kBins - 1);
    const int hi = 64 * std::max(highBin, 0);
    const int range = hi - lo > 0 ? hi - lo : 1;
    if (!best_plane_opacity.ApplyGamma(lo, 65535.0 / range, 0.5, ZQRectT<int>(), nullptr, nullptr))
        return false;

    const float r = static_cast<float>(m_smoothing) * 0.03125f;
    for (int i = 0; i < 2; ++i)
        if (!best_plane.Blur(nullptr, r, ZQIBM_TwoDirAveragingWeighted, &best_plane_opacity, -1, 64.f * r, nullptr))
            return false;

    if (!ApplyFeathering(nullptr, nullptr))
        return false;

    const int w = m_workingRect.Width();
    const int h = m_workingRect.Height();
    if (m_workingRect.left == 0 && m_workingRect.top == 0 && best_plane.m_width == w && best_plane.m_height == h)
        return true;
    return best_plane.ResizeTo(nullptr, w, h, itBilinear, false, nullptr) &&
           best_plane_opacity.ResizeTo(nullptr, w, h, itBilinear, false, nullptr);
}

bool ZD_Stacking::ApplyFeathering(unsigned int* table, ZQThreadingContext* context)
{
    const int s = PlaneStep();
    const int h = s / 2;
    if (context) {
        while (context->ClaimNext(1)) {
            auto* row = reinterpret_cast<uint16_t*>(best_plane.PixelAddress(0, context->index));
            for (int x = 0; x < best_plane.m_width; ++x) {
                const int v = row[x];
                const int base = (v + h) - ((v + h) % s);
                const int t = ((v - base) * 1024) / h;
                const int64_t sign = t > 0 ? 1 : -1;
                const int64_t w = static_cast<int64_t>(table[std::min(std::abs(t), 1024)]) * h * sign;
                // Below the ends of the scale a value pulled past them stops there instead
                // of wrapping.
                row[x] = static_cast<uint16_t>(std::clamp<int64_t>(base + w / 1024, 0, 65535));
            }
        }
        return true;
    }
    if (best_plane.IsEmpty() || best_plane.m_format != ZQIDF_Gray16)
        return false;
    // With more than 32768 layers the half step is 0 and there is nothing to pull towards.
    if (h == 0)
        return true;
    std::vector<unsigned int> t(1025);
    const float e = static_cast<float>(10 - m_feathering) / 3.f + 1.f;
    // A feathering above 10 gives an exponent below 1, down to negative ones whose powers
    // leave 0..1: the entries are held to 0..1024, so a value moves at most to the edge of
    // its band.
    for (int i = 0; i < 1024; ++i) {
        const float v = 1024.f * std::pow(static_cast<float>(i) * (1.f / 1024.f), e);
        t[static_cast<size_t>(i)] = std::isfinite(v) ? static_cast<unsigned int>(std::clamp(v, 0.f, 1024.f)) : 1024u;
    }
    t[1024] = 1024;
    ZDImageLocks locks;
    if (!locks.Write(&best_plane))
        return false;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return ApplyFeathering(t.data(), c); }, 0, best_plane.m_height - 1, true,
        static_cast<double>(best_plane.m_width) * best_plane.m_height, &g_featherAverage);
}

int ZD_Stacking::DetectNoiseLevel(ZQImage* image, double fraction)
{
    if (!image || image->m_format != ZQIDF_Gray16 || image->IsEmpty())
        return 0;
    std::vector<uint64_t> bins(65536, 0);
    {
        ZDImageLocks locks;
        if (!locks.Read(image))
            return 0;
        for (int y = 0; y < image->m_height; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(image->PixelAddress(0, y));
            for (int x = 0; x < image->m_width; ++x)
                ++bins[row[x]];
        }
    }
    const auto count = static_cast<uint64_t>(image->m_width) * static_cast<uint64_t>(image->m_height);
    const auto t = static_cast<uint64_t>(static_cast<double>(count) * fraction);
    uint64_t sum = 0;
    for (int v = 0; v < 65536; ++v) {
        sum += bins[static_cast<size_t>(v)];
        if (sum >= t)
            return v;
    }
    return 65535;
}

bool ZD_Stacking::CreateLayerMask(ZQImage* mask)
{
    if (!mask || mask->m_format != ZQIDF_Gray16)
        return false;
    // The mask is written only where it and the depth map overlap.
    const int w = std::min(mask->m_width, best_plane.m_width);
    const int h = std::min(mask->m_height, best_plane.m_height);
    const bool ready = m_layersAdded >= m_stackSize && !best_plane.IsEmpty();
    ZDImageLocks locks;
    if (!locks.Write(mask) || (ready && !locks.Read(&best_plane)))
        return false;
    const int64_t s = PlaneStep();
    const int64_t i = m_layerIndex;
    const int64_t last = m_reverseSecondPass && m_layersAdded >= m_stackSize ? 0 : m_stackSize - 1;
    for (int y = 0; y < (ready ? h : mask->m_height); ++y) {
        auto* m = reinterpret_cast<uint16_t*>(mask->PixelAddress(0, y));
        if (!ready) {
            std::fill(m, m + mask->m_width, uint16_t{0});
            continue;
        }
        const auto* depth = reinterpret_cast<const uint16_t*>(best_plane.PixelAddress(0, y));
        for (int x = 0; x < w; ++x) {
            const int64_t d = static_cast<int64_t>(depth[x]) - i * s;
            int64_t v = 0;
            if (d >= 0)
                v = (i == last || d < s) ? 0xFF00 : 0;
            else if (d > -s)
                v = 0xFF00 - (-d * 0xFF00) / s;
            m[x] = static_cast<uint16_t>(v);
        }
    }
    return true;
}

ZDOpacitySampler::ZDOpacitySampler(const ZQImage* map, const ZQAlignmentParams& params, bool identity)
    : m_map(map), m_alignment(params), m_identity(identity), m_empty(!map || map->IsEmpty())
{
    if (!m_empty) {
        m_limitX = static_cast<float>(map->m_width) - 2.001f;
        m_limitY = static_cast<float>(map->m_height) - 2.001f;
    }
}

uint32_t ZDOpacitySampler::At(int x, int y) const
{
    if (m_empty)
        return 0;
    const int w = m_map->m_width;
    const int h = m_map->m_height;
    const auto sample = [this](int sx, int sy) -> uint32_t {
        return *reinterpret_cast<const uint16_t*>(m_map->PixelAddress(sx, sy));
    };
    if (m_identity)
        return sample(std::min(x, w - 1), std::min(y, h - 1));
    const float fxPos = static_cast<float>(x);
    const float fyPos = static_cast<float>(y);
    float px = m_alignment.MapX(fxPos, fyPos);
    float py = m_alignment.MapY(fxPos, fyPos);
    if (!(px < static_cast<float>(w - 1)))
        px = m_limitX;
    if (!(py < static_cast<float>(h - 1)))
        py = m_limitY;
    px = std::max(px, 0.f);
    py = std::max(py, 0.f);
    const int ix = static_cast<int>(px);
    const int iy = static_cast<int>(py);
    const auto fx = static_cast<uint32_t>((px - static_cast<float>(ix)) * 256.f);
    const auto fy = static_cast<uint32_t>((py - static_cast<float>(iy)) * 256.f);
    // Maps of one or two pixels across have no second column or row to blend with.
    const int ix1 = std::min(ix + 1, w - 1);
    const int iy1 = std::min(iy + 1, h - 1);
    uint32_t v = (sample(ix, iy) * (256 - fx) + sample(ix1, iy) * fx) * (256 - fy);
    if (fy != 0)
        v += (sample(ix, iy1) * (256 - fx) + sample(ix1, iy1) * fx) * fy;
    return v >> 16;
}

ZDImageLocks::~ZDImageLocks()
{
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
        it->first->UnlockData(it->second);
}

bool ZDImageLocks::Read(const ZQImage* image)
{
    return Take(const_cast<ZQImage*>(image), false);
}

bool ZDImageLocks::Write(ZQImage* image)
{
    return Take(image, true);
}

bool ZDImageLocks::Take(ZQImage* image, bool write)
{
    if (!image)
        return true;
    for (const auto& held : m_held)
        if (held.first == image)
            return held.second == ZQDataLock::ReadWrite || !write;
    const ZQDataLock lock = write ? ZQDataLock::ReadWrite : ZQDataLock::Read;
    if (!image->LockData(lock, kLockTimeout))
        return false;
    m_held.emplace_back(image, lock);
    return true;
}
