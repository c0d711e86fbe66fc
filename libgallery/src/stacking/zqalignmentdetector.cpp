#include "zqalignmentdetector.h"

#include "zqimagepyramid.h"
#include "zqinterpolator.h"
#include "zqlistener.h"
#include "zqmultithreading.h"
#include "zqtimer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000.0;

bool hasSampler(ZQI_DataFormat f)
{
    return f == ZQIDF_RGB8 || f == ZQIDF_RGBA8 || f == ZQIDF_Gray16 || f == ZQIDF_RGB16 || f == ZQIDF_RGBA16;
}

bool sample(const ZQImage* image, float x, float y, ZQColor* colour)
{
    const ZQInterpolatorBase& kernel = ZQInterpolatorBase::GetInterpolator(itBilinear);
    switch (image->m_format) {
    case ZQIDF_RGB8: return image->GetSmoothedT<ZQIDF_RGB8>(x, y, colour, ZQIFMM_FillColor, kernel, nullptr);
    case ZQIDF_RGBA8: return image->GetSmoothedT<ZQIDF_RGBA8>(x, y, colour, ZQIFMM_FillColor, kernel, nullptr);
    case ZQIDF_Gray16: return image->GetSmoothedT<ZQIDF_Gray16>(x, y, colour, ZQIFMM_FillColor, kernel, nullptr);
    case ZQIDF_RGB16: return image->GetSmoothedT<ZQIDF_RGB16>(x, y, colour, ZQIFMM_FillColor, kernel, nullptr);
    case ZQIDF_RGBA16: return image->GetSmoothedT<ZQIDF_RGBA16>(x, y, colour, ZQIFMM_FillColor, kernel, nullptr);
    default: return false;
    }
}

inline uint32_t gray16(const ZQImage* image, int x, int y)
{
    return reinterpret_cast<const uint16_t*>(image->PixelAddress(0, y))[x];
}

} // namespace

bool ZQAlignmentDetector::CalculateDifference_Threaded(const ZQImage* image, const ZQImage* reference,
                                                       CalculateDifferenceData* data, int stepX, int stepY, int count,
                                                       ZQRectT<int> rect, bool /*flag*/, float brightnessRatio,
                                                       ZQListener* listener, ZQThreadingContext* context)
{
    std::vector<uint64_t> sums(static_cast<size_t>(count), 0);
    std::vector<uint32_t> counts(static_cast<size_t>(count), 0);
    const int64_t m = static_cast<int64_t>(brightnessRatio * 1024.f);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const bool fast = image->m_format == ZQIDF_Gray16 && reference->m_format == ZQIDF_Gray16;
    const float w = static_cast<float>(image->m_width), h = static_cast<float>(image->m_height);
    const int lastX = image->m_width - 1, lastY = image->m_height - 1;
    for (;;) {
        const int64_t start = context->shared->nextIndex.fetch_add(stepY);
        if (start >= height)
            break;
        const int rows = static_cast<int>(std::min<int64_t>(stepY, height - start));
        context->index = static_cast<int>(start);
        context->count = rows;
        if (listener && !listener->UpdateProgress(static_cast<double>(rows) / height, true)) {
            context->count = 0;
            return false;
        }
        const int y = rect.top + static_cast<int>(start);
        for (int x = rect.left; x - rect.left < width; x += stepX) {
            ZQColor r;
            if (fast)
                r.c0 = static_cast<int>(gray16(reference, x, y));
            else
                reference->GetByFormat<ZQIDF_None>(x, y, &r);
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            for (int k = 0; k < count; ++k) {
                const ZQAlignment& a = data[k].alignment;
                float ty = a.MapY(fx, fy);
                if (ty < 0.f)
                    continue;
                float tx = a.MapX(fx, fy);
                if (tx < 0.f || ty >= h || tx >= w)
                    continue;
                int64_t d;
                if (fast) {
                    if (tx >= w - 1.f)
                        tx = w - 2.001f;
                    if (ty >= h - 1.f)
                        ty = h - 2.001f;
                    tx = std::max(tx, 0.f);
                    ty = std::max(ty, 0.f);
                    const int i = static_cast<int>(tx), j = static_cast<int>(ty);
                    // A one-pixel-wide or -high image has no second column or row to blend.
                    const int i1 = std::min(i + 1, lastX), j1 = std::min(j + 1, lastY);
                    const uint32_t ax = static_cast<uint32_t>((tx - static_cast<float>(i)) * 256.f);
                    const uint32_t ay = static_cast<uint32_t>((ty - static_cast<float>(j)) * 256.f);
                    const uint32_t v = ((gray16(image, i, j) * (256 - ax) + gray16(image, i1, j) * ax) * (256 - ay) +
                                        (gray16(image, i, j1) * (256 - ax) + gray16(image, i1, j1) * ax) * ay) >>
                                       16;
                    d = static_cast<int64_t>(r.c0) - ((static_cast<int64_t>(v) * m) >> 10);
                } else {
                    ZQColor v; // taps outside the image count as black
                    v.c0 = v.c1 = v.c2 = 0;
                    if (!sample(image, tx, ty, &v))
                        continue;
                    d = (static_cast<int64_t>(r.c0) - ((static_cast<int64_t>(v.c0) * m) >> 10)) +
                        (static_cast<int64_t>(r.c1) - ((static_cast<int64_t>(v.c1) * m) >> 10)) +
                        (static_cast<int64_t>(r.c2) - ((static_cast<int64_t>(v.c2) * m) >> 10));
                }
                sums[static_cast<size_t>(k)] += static_cast<uint64_t>(d * d);
                ++counts[static_cast<size_t>(k)];
            }
        }
    }
    context->count = 0;
    ZQLockHolder hold(context->shared->lock);
    for (int k = 0; k < count; ++k) {
        data[k].sum += sums[static_cast<size_t>(k)];
        data[k].count += counts[static_cast<size_t>(k)];
    }
    return true;
}

const ZQAlignmentParams* ZQAlignmentDetector::CalculateDifference_Batch(const ZQImage* image,
                                                                        const ZQImage* reference,
                                                                        float brightnessRatio,
                                                                        const ZQAlignmentParams* candidates, int count,
                                                                        int sampleCount, ZQRectT<int> rect, bool flag,
                                                                        float /*unused*/, int* stopped,
                                                                        ZQListener* listener)
{
    static double average_performance = 0.0;
    if (stopped)
        *stopped = 0;
    if (count <= 0)
        return candidates;
    std::vector<CalculateDifferenceData> data(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        data[static_cast<size_t>(k)].alignment = ZQAlignment(candidates[k]);
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        rect = ZQRectT<int>(0, 0, reference->m_width, reference->m_height);
    // A rectangle reaching past the reference would sample outside its pixels.
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, reference->m_width);
    rect.bottom = std::min(rect.bottom, reference->m_height);
    if (rect.right > rect.left && rect.bottom > rect.top) {
        const double q = static_cast<double>(rect.right - rect.left) * (rect.bottom - rect.top) / std::max(sampleCount, 1);
        const int stepX = static_cast<int>(std::max(1.0, std::sqrt(q)));
        const int stepY = static_cast<int>(std::max(1.0, q / stepX));
        auto* img = const_cast<ZQImage*>(image);
        auto* ref = const_cast<ZQImage*>(reference);
        const bool lockedImage = img->LockData(true, true, false, false, kLockTimeout);
        const bool lockedReference = ref->LockData(true, true, false, false, kLockTimeout);
        bool ok = false;
        if (lockedImage && lockedReference) {
            const ZQThreadingJob job = [&, stepX, stepY, rect](ZQThreadingContext* context) {
                return CalculateDifference_Threaded(image, reference, data.data(), stepX, stepY, count, rect, flag,
                                                    brightnessRatio, listener, context);
            };
            ok = ZQMultiThreading::StartThreading(job, 0, 100, true, 1.0, &average_performance);
        }
        if (lockedReference)
            ref->UnlockData(true, true, false);
        if (lockedImage)
            img->UnlockData(true, true, false);
        if (!ok && stopped)
            *stopped = 1;
    }
    int best = 0;
    double bestScore = 1e100;
    for (int k = 0; k < count; ++k) {
        const CalculateDifferenceData& d = data[static_cast<size_t>(k)];
        if (d.count == 0)
            continue;
        const double score = std::sqrt(static_cast<double>(d.sum)) / d.count;
        if (score < bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return candidates + best;
}

bool ZQAlignmentDetector::AlignOneLayer(const ZQImage* image, const ZQImage* reference, float* ranges,
                                        float brightnessRatio, int maxSteps, int sampleCount, ZQRectT<int> rect,
                                        ZQAlignmentParams* result, bool flag, ZQAlignmentParams* initial,
                                        float levelScale, ZQListener* listener)
{
    if (!image || !reference || !ranges || !result)
        return false;
    // Both images are sampled the same way, which needs one format with a sampler, and the
    // base steps need at least two pixels each way.
    if (image->m_format != reference->m_format || !hasSampler(image->m_format) || image->m_width < 2 ||
        image->m_height < 2 || reference->IsEmpty())
        return false;
    const int w = image->m_width, h = image->m_height;
    ZQAlignmentParams b;
    if (initial) {
        b = *initial;
    } else {
        b.centerX = b.targetX = static_cast<float>(w) * 0.5f;
        b.centerY = b.targetY = static_cast<float>(h) * 0.5f;
    }
    const float f = levelScale == 1.0f ? 0.2f : 0.5f;
    const int half = std::max(w, h) / 2;
    // Base steps: the change of each dimension that moves the image edge by f pixels.
    const float base[4] = {f / static_cast<float>(w), f / static_cast<float>(h), f / static_cast<float>(half),
                           static_cast<float>(std::asin(1.0 / half) * f * 180.0 / 3.14159)};
    *result = ZQAlignmentParams();
    const int maxN = 2 * std::max(maxSteps, 0) + 1;
    std::vector<ZQAlignmentParams> candidates;
    for (;;) {
        int n[4];
        float step[4];
        for (int d = 0; d < 4; ++d) {
            const double quotient = static_cast<double>(ranges[d]) / base[d];
            n[d] = quotient >= 1.0 ? static_cast<int>(std::min<double>(2.0 * std::trunc(quotient) + 1.0, maxN)) : 1;
            step[d] = n[d] == 1 ? 0.f : 2.f * ranges[d] / static_cast<float>(n[d] - 1);
        }
        // Loop order: shift x, shift y, rotation, scale; ranges hold x, y, scale, rotation.
        candidates.clear();
        const auto offset = [&](int d, int i) { return (static_cast<float>(i) + (1 - n[d]) * 0.5f) * step[d]; };
        for (int ix = 0; ix < n[0]; ++ix)
            for (int iy = 0; iy < n[1]; ++iy)
                for (int ir = 0; ir < n[3]; ++ir)
                    for (int is = 0; is < n[2]; ++is) {
                        ZQAlignmentParams c = b;
                        c.targetX = b.targetX + static_cast<float>(w) * offset(0, ix);
                        c.targetY = b.targetY + static_cast<float>(h) * offset(1, iy);
                        c.rotation = b.rotation + offset(3, ir);
                        c.scaleX = c.scaleY = b.scaleX + offset(2, is);
                        c.brightness = 1.f;
                        candidates.push_back(c);
                    }
        if (candidates.size() < 2) {
            *result = b;
            return true;
        }
        int stopped = 0;
        b = *CalculateDifference_Batch(image, reference, brightnessRatio, candidates.data(),
                                       static_cast<int>(candidates.size()), sampleCount, rect, flag, 0.f, &stopped,
                                       listener);
        // A stopped batch scored only part of the image: its choice is no result.
        if (stopped)
            return false;
        for (int d = 0; d < 4; ++d)
            if (n[d] > 1)
                ranges[d] = std::min(ranges[d] / 2, step[d]);
    }
}

bool ZQAlignmentDetector::Align(const ZQImage* image, const ZQImage* reference, float shiftX, float shiftY,
                                float rotation, float scale, float brightnessRatio, int maxSteps, int sampleCount,
                                ZQRectT<int> rect, ZQAlignmentParams* result, bool flag, ZQAlignmentParams* initial,
                                ZQListener* listener)
{
    float ranges[4] = {shiftX / 100.f, shiftY / 100.f, scale / 100.f, rotation};
    return AlignOneLayer(image, reference, ranges, brightnessRatio, maxSteps, sampleCount, rect, result, flag, initial,
                         1.0f, listener);
}

bool ZQAlignmentDetector::Align(const ZQImagePyramid* image, const ZQImagePyramid* reference, float shiftX,
                                float shiftY, float rotation, float scale, float brightnessRatio, int maxSteps,
                                int sampleCount, ZQRectT<int> rect, ZQAlignmentParams* result, bool flag,
                                ZQAlignmentParams* initial, ZQListener* listener)
{
    if (!image || !reference || !result)
        return false;
    // One array for all levels: each level starts from the ranges the coarser one left.
    float ranges[4] = {shiftX / 100.f, shiftY / 100.f, scale / 100.f, rotation};
    ZQAlignmentParams current;
    if (initial) {
        current = *initial;
    } else if (const ZQImage* base = image->GetLayer(0)) {
        current.centerX = current.targetX = static_cast<float>(base->m_width) * 0.5f;
        current.centerY = current.targetY = static_cast<float>(base->m_height) * 0.5f;
    }
    const int levels = std::min(image->GetLayerCount(), reference->GetLayerCount());
    for (int k = levels - 1; k >= 0; --k) {
        if (listener && !listener->UpdateProgress(1.0 / levels, true))
            return false;
        const auto g = static_cast<float>(std::pow(0.5, k));
        current.centerX *= g;
        current.centerY *= g;
        current.targetX *= g;
        current.targetY *= g;
        const ZQRectT<int> levelRect(static_cast<int>(rect.left * static_cast<double>(g)),
                                     static_cast<int>(rect.top * static_cast<double>(g)),
                                     static_cast<int>(rect.right * static_cast<double>(g)),
                                     static_cast<int>(rect.bottom * static_cast<double>(g)));
        ZQAlignmentParams levelResult;
        if (!AlignOneLayer(image->GetLayer(k), reference->GetLayer(k), ranges, brightnessRatio, maxSteps, sampleCount,
                           levelRect, &levelResult, flag, &current, g, nullptr))
            return false;
        levelResult.centerX /= g;
        levelResult.centerY /= g;
        levelResult.targetX /= g;
        levelResult.targetY /= g;
        current = levelResult;
    }
    *result = current;
    return true;
}

uint16_t ZQAlignmentDetector::GetPatchDifference(const ZQImage* a, const ZQImage* b, ZQRectT<int> rectA,
                                                 ZQRectT<int> rectB, float brightnessRatio)
{
    if (!a || !b || a->m_format != ZQIDF_Gray16 || b->m_format != ZQIDF_Gray16)
        return 0xFFFF;
    const auto clip = [](ZQRectT<int>& r, const ZQImage* image) {
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, image->m_width);
        r.bottom = std::min(r.bottom, image->m_height);
    };
    clip(rectA, a);
    clip(rectB, b);
    const int w = std::min(rectA.right - rectA.left, rectB.right - rectB.left);
    const int h = std::min(rectA.bottom - rectA.top, rectB.bottom - rectB.top);
    if (w <= 0 || h <= 0)
        return 0;
    const int64_t m = static_cast<int64_t>(brightnessRatio * 1024.f);
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t d = static_cast<int64_t>(gray16(b, rectB.left + x, rectB.top + y)) -
                              ((static_cast<int64_t>(gray16(a, rectA.left + x, rectA.top + y)) * m) >> 10);
            sum += static_cast<uint64_t>(d * d);
        }
    const double n = static_cast<double>(w) * h;
    return static_cast<uint16_t>(std::min(65535.0, std::sqrt(static_cast<double>(sum)) * 100.0 / n));
}

bool ZQAlignmentDetector::AlignByPatches(const ZQImage* a, const ZQImage* b, ZQRectT<int> rect,
                                         const ZQAlignmentParams* params)
{
    ZQTimer timer("AlignByPatches");
    constexpr int kPatches = 5, kPatch = 20, kShift = 50;
    ZQImage map;
    if (!a || !b || !map.Create(kPatches * 2 * kShift, kPatches * 2 * kShift, ZQIDF_Gray16, true))
        return true;
    auto* readA = const_cast<ZQImage*>(a);
    auto* readB = const_cast<ZQImage*>(b);
    const bool lockedA = readA->LockData(true, true, false, false, kLockTimeout);
    const bool lockedB = readB != readA && readB->LockData(true, true, false, false, kLockTimeout);
    if (lockedA && (lockedB || readB == readA) && map.LockData(true, true, true, false, kLockTimeout)) {
        const float ratio = params ? params->brightness : 1.f;
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        for (int j = 0; j < kPatches; ++j)
            for (int i = 0; i < kPatches; ++i) {
                const int left = rect.left + (w - kPatch) * i / kPatches;
                const int top = rect.top + (h - kPatch) * j / kPatches;
                const ZQRectT<int> patchB(left, top, left + kPatch, top + kPatch);
                for (int dy = -kShift; dy < kShift; ++dy)
                    for (int dx = -kShift; dx < kShift; ++dx) {
                        const ZQRectT<int> patchA(left + dx, top + dy, left + dx + kPatch, top + dy + kPatch);
                        auto* out = reinterpret_cast<uint16_t*>(map.PixelAddress(i * 2 * kShift + dx + kShift,
                                                                                 j * 2 * kShift + dy + kShift));
                        *out = GetPatchDifference(a, b, patchA, patchB, ratio);
                    }
            }
        map.UnlockData(true, true, true);
    }
    if (lockedB)
        readB->UnlockData(true, true, false);
    if (lockedA)
        readA->UnlockData(true, true, false);
    return true;
}
