#include "zddeformationfilter.h"

#include "zqalignmentdetector.h"
#include "zqcrc.h"
#include "zqhistogram.h"
#include "zqimagepyramid.h"
#include "zqinterpolator.h"
#include "zqlistener.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

std::map<uint32_t, ZQAlignmentParams> ZD_DeformationFilter::DeformationCache;
std::mutex ZD_DeformationFilter::DeformationCacheMutex;

namespace {

constexpr double kLockTimeout = 360000.0;
// Pixels whose colour the layer's CRC is taken from.
constexpr int kCrcSamples = 1200;
// Samples the brightness measure reads at most (by skipping rows).
constexpr int kBrightnessSamples = 240000;
// Deviations of brightness from 1 below this are not worth reporting.
constexpr double kReportedDeviation = 0.15;
// How far the middle one of three successive scales may stray from the mean of its
// neighbours, against their direction, before the magnification counts as abnormal.
constexpr double kMagnificationTolerance = 0.005;

bool noAlignment(const ZDDeformation& l)
{
    return l.maxShiftX == 0.0 && l.maxShiftY == 0.0 && l.maxRotation == 0.0 && l.maxScale == 0.0 &&
           l.brightness == 0.0;
}

ZQAlignmentParams identityAt(float cx, float cy)
{
    return ZQAlignmentParams{cx, cy, cx, cy, 0.f, 1.f, 1.f, 1.f};
}

// Feeds the raw 32-bit words of a plain record into the register, in memory order.
template <typename T>
uint32_t foldWords(uint32_t crc, const T& record)
{
    static_assert(sizeof(T) % sizeof(uint32_t) == 0, "records of whole 32-bit words");
    uint32_t words[sizeof(T) / sizeof(uint32_t)];
    std::memcpy(words, &record, sizeof(T));
    for (uint32_t w : words)
        crc = UpdateCRC(crc, w);
    return crc;
}

// One row of the local-contrast map: how far each sample lies below its upper-envelope
// surroundings, relative to their level.
void hdrTextureRow(uint16_t* blurred, const uint16_t* source, int width)
{
    for (int x = 0; x < width; ++x) {
        const int32_t b = blurred[x];
        const int32_t s = source[x];
        const int32_t r = ((b - s) * 32768) / (b + 256);
        blurred[x] = r >= 65535 ? uint16_t{65535} : static_cast<uint16_t>(r);
    }
}

using Sampler = bool (ZQImage::*)(float, float, ZQColor*, ZQI_FillMarginsMode, const ZQInterpolatorBase&,
                                  const ZQImage*) const;

Sampler samplerFor(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_RGB8: return &ZQImage::GetSmoothedT<ZQIDF_RGB8>;
    case ZQIDF_RGBA8: return &ZQImage::GetSmoothedT<ZQIDF_RGBA8>;
    case ZQIDF_Gray16: return &ZQImage::GetSmoothedT<ZQIDF_Gray16>;
    case ZQIDF_RGB16: return &ZQImage::GetSmoothedT<ZQIDF_RGB16>;
    case ZQIDF_RGBA16: return &ZQImage::GetSmoothedT<ZQIDF_RGBA16>;
    default: return nullptr;
    }
}

bool inMidRange(int v, int low, int high)
{
    return v >= low && v <= high;
}

// One step of a layer's progress; false when the listener stopped the work.
bool reportStep(ZQListener* listener)
{
    return !listener || listener->UpdateProgress(1.0, true);
}

} // namespace

ZD_DeformationFilter::ZD_DeformationFilter() = default;

ZD_DeformationFilter::~ZD_DeformationFilter()
{
    m_layerParams.clear();
    m_hdrReference.Done();
    m_refPyramid.reset();
    m_curPyramid.reset();
}

void ZD_DeformationFilter::SetDeformationLimits(const ZDDeformation& limits)
{
    m_limits = limits;
}

bool ZD_DeformationFilter::SetAlignmentParams(int maxSteps, int sampleCount, bool useCache)
{
    if (maxSteps != 0)
        m_maxSteps = maxSteps;
    if (sampleCount != 0)
        m_sampleCount = sampleCount;
    m_useCache = useCache;
    return true;
}

ZQAlignmentParams ZD_DeformationFilter::GetDeformation(int layer) const
{
    if (noAlignment(m_limits) || layer < 0 || layer >= static_cast<int>(m_layerParams.size()))
        return identityAt(0.f, 0.f);
    return m_layerParams[static_cast<size_t>(layer)];
}

float ZD_DeformationFilter::ScaleNoise() const
{
    if (noAlignment(m_limits) || m_limits.maxScale == 0.0)
        return 0.f;
    // The search picks from a grid whose finest scale step moves the image's edge by 0.2
    // pixel. The true scale lies up to half a step from the nearest grid point, and a layer
    // focused elsewhere pulls the sampled score off by about a step. The refinement that
    // may follow does better, but where it finds no better fit the search's pick stands.
    return 1.5f * ZQAlignmentDetector::ScaleStep(m_searchedWidth, m_searchedHeight, 1.0f);
}

bool ZD_DeformationFilter::DetectDeformation(const ZQImage* image, bool hdr, bool lastImage, ZQListener* listener)
{
    if (noAlignment(m_limits)) {
        // The listener is asked before the entry is recorded: a stopped layer leaves no
        // entry, like every other failure.
        if (!reportStep(listener))
            return false;
        m_current = identityAt(0.f, 0.f);
        m_layerParams.push_back(m_current);
        return true;
    }
    if (!image)
        return false;

    ZQImage hdrWork;
    const ZQImage* work = image;
    if (hdr) {
        if (!hdrWork.ExtractChannel(image, 0, nullptr, true) || !FindHDRTexture(&hdrWork, &hdrWork, 1.0f))
            return false;
        work = &hdrWork;
        // Local-contrast maps carry no scale-free brightness: the search leaves both out.
        m_limits.maxScale = 0.0;
        m_limits.brightness = 0.0;
        m_current.brightness = 1.f;
    }
    const int width = work->m_width;
    const int height = work->m_height;
    m_searchedWidth = width;
    m_searchedHeight = height;

    if (!(m_refPyramid ? FindAgainstReference(work, listener) : StartReference(work, listener)))
        return false;

    if (lastImage) {
        m_refPyramid.reset();
        m_curPyramid.reset();
        m_refiner = ZQAlignmentDetector(); // and the refinement's working images
    }

    TrackBrightnessAndMagnification();

    if (hdr) {
        if (m_hdrReference.m_width != 0 && m_hdrReference.m_height != 0) {
            m_current.brightness = CalculateHDRBrightnessFactor(image, &m_hdrReference, &m_current);
        } else {
            m_current.brightness = 1.f;
            m_hdrReference.CopyImage(image, image->m_format);
        }
    }

    if (!m_absoluteReference && m_curPyramid)
        std::swap(m_refPyramid, m_curPyramid);

    m_layerParams.push_back(m_current);
    NarrowValidRect(width, height);
    return true;
}

bool ZD_DeformationFilter::StartReference(const ZQImage* work, ZQListener* listener)
{
    // A layer without a pyramid cannot be aligned: it fails, and the next call starts
    // the reference again.
    m_refPyramid = std::make_shared<ZQImagePyramid>();
    if (!m_refPyramid->CreatePyramid(work, false, 2.0f, 32, 0, itBilinear, nullptr, nullptr)) {
        m_refPyramid.reset();
        return false;
    }
    m_current = identityAt(static_cast<float>(work->m_width) * 0.5f, static_cast<float>(work->m_height) * 0.5f);
    if (m_useCache)
        m_crc = work->GetImageCRC(kCrcSamples);
    if (!reportStep(listener)) {
        m_refPyramid.reset(); // no entry for this layer, so it is no reference either
        return false;
    }
    return true;
}

uint32_t ZD_DeformationFilter::CacheKey(const ZQImage* work) const
{
    uint32_t key = UpdateCRC(m_crc, work->GetImageCRC(kCrcSamples));
    key = foldWords(key, m_limits);
    key = foldWords(key, m_detectionRect);
    key = foldWords(key, m_current);
    key = GetCRC(key, static_cast<uint32_t>(m_absoluteReference), static_cast<uint32_t>(m_maxSteps),
                 static_cast<uint32_t>(m_sampleCount));
    if (m_refineAlignment)
        key = UpdateCRC(key, 1u);
    return key;
}

bool ZD_DeformationFilter::FindAgainstReference(const ZQImage* work, ZQListener* listener)
{
    const int width = work->m_width;
    const int height = work->m_height;
    const uint32_t key = m_useCache ? CacheKey(work) : 0;
    if (!m_absoluteReference)
        m_crc = key;

    ZQAlignmentParams found;
    bool cached = false;
    if (m_useCache) {
        std::lock_guard<std::mutex> guard(DeformationCacheMutex);
        const auto it = DeformationCache.find(key);
        if (it != DeformationCache.end()) {
            found = it->second;
            cached = true;
        }
    }
    // Chained alignment compares the next layer with this one, so its pyramid is
    // needed even when the transform itself comes from the cache.
    if (!cached || !m_absoluteReference) {
        if (!m_curPyramid)
            m_curPyramid = std::make_shared<ZQImagePyramid>();
        if (!m_curPyramid->CreatePyramid(work, false, 2.0f, 0, m_refPyramid->GetLayerCount(), itBilinear, nullptr,
                                         nullptr))
            return false;
    }
    const ZQRectT<int> rect(static_cast<int>(m_detectionRect.left * width),
                            static_cast<int>(m_detectionRect.top * height),
                            static_cast<int>(std::ceil(m_detectionRect.right * width)),
                            static_cast<int>(std::ceil(m_detectionRect.bottom * height)));
    if (cached) {
        if (!reportStep(listener))
            return false;
        // The brightness references move on as a search would move them, so that the
        // next searched layer is compared with the right layer.
        if (m_limits.brightness != 0.0) {
            if (m_refBrightness == 0.f)
                m_refBrightness = m_lastBrightness = CalculateTotalBrigtness(m_refPyramid->GetLayer(0), rect);
            if (!m_absoluteReference)
                m_lastBrightness = CalculateTotalBrigtness(m_curPyramid->GetLayer(0), rect);
        }
    } else {
        if (!DetectDeformation(m_curPyramid.get(), m_refPyramid.get(), &found, &m_limits, rect, listener))
            return false;
        if (m_useCache) {
            std::lock_guard<std::mutex> guard(DeformationCacheMutex);
            DeformationCache.emplace(key, found);
        }
    }
    if (m_absoluteReference)
        m_current = found;
    else
        m_current.Add(found, false);
    m_current.brightness = found.brightness;
    return true;
}

void ZD_DeformationFilter::TrackBrightnessAndMagnification()
{
    const double deviation = std::max(static_cast<double>(m_maxBrightnessDeviation),
                                      std::fabs(static_cast<double>(m_current.brightness) - 1.0));
    m_maxBrightnessDeviation = deviation >= kReportedDeviation ? static_cast<float>(deviation) : 0.f;

    const float a = m_scaleBeforePrevious;
    const float b = m_previousScale;
    const float c = m_current.scaleX;
    if (a != 0.f && b != 0.f) {
        const bool outside = std::min(std::max(a, c) - b, b - std::min(a, c)) < 0.f;
        if (outside && std::fabs((static_cast<double>(a) + c) / 2.0 - b) > kMagnificationTolerance)
            m_abnormalMagnification = true;
    }
    m_scaleBeforePrevious = b;
    m_previousScale = c;
}

void ZD_DeformationFilter::NarrowValidRect(int width, int height)
{
    float left = 0.f, top = 0.f, right = 0.f, bottom = 0.f;
    ZQAlignment(m_current).TransformBox(0.f, 0.f, static_cast<float>(width), static_cast<float>(height), &left, &top,
                                        &right, &bottom, false, true);
    const ZQRectT<int> covered(static_cast<int>(std::ceil(left)), static_cast<int>(std::ceil(top)),
                               static_cast<int>(std::floor(right)), static_cast<int>(std::floor(bottom)));
    if (m_validRect.IsEmpty())
        m_validRect = ZQRectT<int>(0, 0, width, height);
    if (!covered.IsEmpty()) {
        m_validRect.left = std::max(m_validRect.left, covered.left);
        m_validRect.top = std::max(m_validRect.top, covered.top);
        m_validRect.right = std::min(m_validRect.right, covered.right);
        m_validRect.bottom = std::min(m_validRect.bottom, covered.bottom);
        m_validRect.left = std::min(m_validRect.left, m_validRect.right);
        m_validRect.top = std::min(m_validRect.top, m_validRect.bottom);
    }
}

bool ZD_DeformationFilter::DetectDeformation(const ZQImagePyramid* current, const ZQImagePyramid* reference,
                                             ZQAlignmentParams* result, const ZDDeformation* limits,
                                             const ZQRectT<int>& rect, ZQListener* listener)
{
    if (!current || !reference || !result || !limits || current->GetLayerCount() == 0 ||
        reference->GetLayerCount() == 0)
        return false;
    const bool brightness = limits->brightness != 0.0;
    float measured = 1.f;
    if (brightness) {
        measured = CalculateTotalBrigtness(current->GetLayer(0), rect);
        if (m_refBrightness == 0.f)
            m_refBrightness = m_lastBrightness = CalculateTotalBrigtness(reference->GetLayer(0), rect);
    }
    // A black layer has no brightness to compare with: it is searched like an unchanged one.
    const bool measurable = measured > FLT_EPSILON;
    const float ratio = brightness && measurable ? m_lastBrightness / measured : 1.f;

    ZQAlignmentParams found = identityAt(0.f, 0.f);
    ZQAlignmentDetector detector;
    const bool ok = detector.Align(current, reference, static_cast<float>(limits->maxShiftX),
                                   static_cast<float>(limits->maxShiftY), static_cast<float>(limits->maxRotation),
                                   static_cast<float>(limits->maxScale), ratio, m_maxSteps, m_sampleCount, rect, &found,
                                   false, nullptr, listener);
    // The search ends on a grid step, and differently focused layers pull its sampled
    // score off by about a step: the refinement measures and corrects what is left.
    if (ok && m_refineAlignment) {
        const ZQImage* layer = current->GetLayer(0);
        const ZQImage* base = reference->GetLayer(0);
        const float ranges[4] = {static_cast<float>(limits->maxShiftX) / 100.f,
                                 static_cast<float>(limits->maxShiftY) / 100.f,
                                 static_cast<float>(limits->maxScale) / 100.f, static_cast<float>(limits->maxRotation)};
        const ZQAlignmentParams start = identityAt(static_cast<float>(layer->m_width) * 0.5f,
                                                   static_cast<float>(layer->m_height) * 0.5f);
        if (!m_refiner.Refine(layer, base, ranges, start, rect, &found, listener)) {
            *result = identityAt(0.f, 0.f);
            return false;
        }
    }
    *result = found;
    result->brightness = brightness && measurable ? m_refBrightness / measured : 1.f;
    if (brightness && !m_absoluteReference)
        m_lastBrightness = measured;
    return ok;
}

float ZD_DeformationFilter::CalculateTotalBrigtness(const ZQImage* image, const ZQRectT<int>& rect)
{
    if (!image)
        return 1.f;
    const int w = image->m_width;
    const int h = image->m_height;
    ZQRectT<int> area = rect.IsEmpty() ? ZQRectT<int>(w / 10, h / 10, w - w / 10, h - h / 10) : rect;
    if (w > 0 && h > 0) {
        area.left = std::max(area.left, 0);
        area.top = std::max(area.top, 0);
        area.right = std::min(area.right, w);
        area.bottom = std::min(area.bottom, h);
        area.left = std::min(area.left, area.right);
        area.top = std::min(area.top, area.bottom);
    }
    const int bytes = image->m_bytesPerSample;
    if (area.IsEmpty() || (bytes != 1 && bytes != 2))
        return 1.f;
    const double pixels = static_cast<double>(area.Width()) * area.Height();
    const double n = std::min(static_cast<double>(w) * h, static_cast<double>(kBrightnessSamples));
    const int rowStep = static_cast<int>(std::max(1.0, pixels / n));

    auto* img = const_cast<ZQImage*>(image);
    if (!img->LockData(ZQDataLock::Read, kLockTimeout))
        return 1.f;
    const int samplesPerRow = area.Width() * image->m_channels;
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int y = area.top; y < area.bottom; y += rowStep) {
        const uint8_t* row = image->PixelAddress(area.left, y);
        if (bytes == 2) {
            const auto* p = reinterpret_cast<const uint16_t*>(row);
            for (int i = 0; i < samplesPerRow; ++i)
                sum += p[i];
        } else {
            for (int i = 0; i < samplesPerRow; ++i)
                sum += static_cast<uint64_t>(row[i]) * 256u;
        }
        count += static_cast<uint64_t>(samplesPerRow);
    }
    img->UnlockData(ZQDataLock::Read);
    return count == 0 ? 1.f : static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

bool ZD_DeformationFilter::FindHDRTexture(const ZQImage* source, ZQImage* target, float radius)
{
    if (!source || !target || source->m_format != ZQIDF_Gray16)
        return false;
    ZQImage copy;
    if (source == target) {
        if (!copy.CopyImage(source, source->m_format))
            return false;
        source = &copy;
    }
    if (!target->Blur(source, radius, ZQIBM_TwoDirAveragingUpper, nullptr, -1, 0.f, nullptr))
        return false;
    if (target->m_format != ZQIDF_Gray16 || target->m_width != source->m_width ||
        target->m_height != source->m_height)
        return false;
    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!target->LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        return false;
    }
    static double averagePerformance = 0.0;
    const int width = target->m_width;
    const bool ok = ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* context) {
            while (context->ClaimNext(16)) {
                for (int y = context->index; y < context->index + context->count; ++y)
                    hdrTextureRow(reinterpret_cast<uint16_t*>(target->PixelAddress(0, y)),
                                  reinterpret_cast<const uint16_t*>(source->PixelAddress(0, y)), width);
            }
            return true;
        },
        0, target->m_height - 1, true, static_cast<double>(width) * target->m_height * 2e-9, &averagePerformance);
    target->UnlockData(ZQDataLock::ReadWrite);
    src->UnlockData(ZQDataLock::Read);
    return ok;
}

float ZD_DeformationFilter::CalculateHDRBrightnessFactor(const ZQImage* image, const ZQImage* reference,
                                                         const ZQAlignmentParams* params)
{
    if (!image || !reference || !params)
        return 0.f;
    const Sampler sample = samplerFor(reference->m_format);
    if (!sample || !samplerFor(image->m_format))
        return 0.f;
    ZQHistogram histogram;
    if (!histogram.Allocate(65536))
        return 0.f;
    auto* img = const_cast<ZQImage*>(image);
    auto* ref = const_cast<ZQImage*>(reference);
    if (!img->LockData(ZQDataLock::Read, kLockTimeout))
        return 0.f;
    if (ref != img && !ref->LockData(ZQDataLock::Read, kLockTimeout)) {
        img->UnlockData(ZQDataLock::Read);
        return 0.f;
    }
    const ZQAlignment map(*params);
    const ZQInterpolatorBase& bilinear = ZQInterpolatorBase::GetInterpolator(itBilinear);
    constexpr int kLow = 3276, kHigh = 58981;         // the usable range, without the extremes
    constexpr int kMidLow = 21845, kMidHigh = 43689;  // the middle third
    const auto ratio = [](int r, int i) {
        return std::clamp(static_cast<int>(static_cast<double>(r) / i * 32768.0), 0, 65535);
    };
    bool kept = false;
    for (int y = 0; y < image->m_height; ++y) {
        for (int x = 0; x < image->m_width; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            // The reference point that this pixel of the layer shows: the transform maps
            // reference points into the layer, so the layer's pixel is mapped back.
            const float u = fx - map.targetX, v = fy - map.targetY;
            const float mx = map.cosDivScaleX * u + map.sinDivScaleY * v + map.centerX;
            const float my = map.cosDivScaleY * v - map.sinDivScaleX * u + map.centerY;
            if (!(mx >= 0.f && my >= 0.f) || static_cast<int>(mx) >= image->m_width ||
                static_cast<int>(my) >= image->m_height)
                continue;
            ZQColor own;
            image->GetByFormat<ZQIDF_None>(x, y, &own);
            ZQColor other;
            if (!(reference->*sample)(mx, my, &other, ZQIFMM_RepeatEdge, bilinear, nullptr))
                continue;
            const int channels[6] = {own.c0, own.c1, own.c2, other.c0, other.c1, other.c2};
            if (!std::all_of(std::begin(channels), std::end(channels), [](int s) { return inMidRange(s, kLow, kHigh); }) ||
                !inMidRange(own.c1, kMidLow, kMidHigh))
                continue;
            histogram.AddPixel(ratio(other.c0, own.c0), ratio(other.c1, own.c1), ratio(other.c2, own.c2));
            kept = true;
        }
    }
    if (ref != img)
        ref->UnlockData(ZQDataLock::Read);
    img->UnlockData(ZQDataLock::Read);
    if (!kept)
        return 0.f;
    return static_cast<float>(histogram.GetLimit(0.5, 1, false) * std::ldexp(1.0, -15));
}

bool ZD_DeformationFilter::ApplyDeformation(ZQImage* image, const ZQAlignmentParams& params, ZQListener* listener)
{
    if (!image)
        return false;
    if ((image->m_width == 0 || image->m_height == 0) && !image->Create(image, image->m_format))
        return false;
    return image->ApplyDeformation(image, nullptr, params, ZQIFMM_FillColor, &ZQColor::GetBlack(), m_interpolation,
                                   ZQTM_OpaqueSource, listener);
}

bool ZD_DeformationFilter::ApplyDeformation(const ZQImage* source, ZQImage* target, const ZQAlignmentParams& params,
                                            ZQI_FillMarginsMode mode, ZQListener* listener)
{
    if (!source || !target || !target->Create(source, source->m_format))
        return false;
    target->m_colorSpace = source->m_colorSpace;
    const bool ok = target->ApplyDeformation(source, nullptr, params, mode, &ZQColor::GetBlack(), m_interpolation,
                                             ZQTM_OpaqueSource, listener);
    if (ok && mode == ZQIFMM_RepeatEdge)
        return target->FillMarginsWithPureBlack(params, true, ZQRectT<int>(0, 0, source->m_width, source->m_height),
                                                0, nullptr);
    return ok;
}
