#include "zqalignmentdetector.h"

#include "zqimagepyramid.h"
#include "zqinterpolator.h"
#include "zqlistener.h"
#include "zqmultithreading.h"
#include "zqtimer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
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

// The part of the reference a comparison reads: the whole of it for an empty rectangle,
// and never past its pixels.
ZQRectT<int> comparedRect(ZQRectT<int> rect, const ZQImage* reference)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        rect = ZQRectT<int>(0, 0, reference->m_width, reference->m_height);
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, reference->m_width);
    rect.bottom = std::min(rect.bottom, reference->m_height);
    return rect;
}

// The refinement below the grid step.
constexpr int kRefineIterations = 30;
// Samples one refinement step compares at most (a regular grid over the rectangle).
constexpr double kRefineSamples = 250000.0;
// A step that moves no corner of the rectangle by more than this (pixels) ends the fit.
constexpr double kRefineConverged = 1e-3;
// The refined transform may move a point of the rectangle at most this far (pixels) from
// the searched one: the search is good to a grid step, so a larger move is a fit gone wrong.
constexpr double kRefineMaxMove = 2.0;
// The Gaussian (sigma in pixels) both images are smoothed with before they are compared:
// it keeps the detail a layer focused elsewhere still shows, and lets the fit see a
// residual of a pixel or two.
constexpr float kRefineSigma = 2.5f;
// Samples are weighted by how alike the two images' fine detail is there: the smaller
// local detail over the larger, cubed. Where one is sharp and the other blurred, the blur
// that differs between them, and varies across the picture, pulls the fit off. The detail
// is the squared gradient averaged over a Gaussian of kDetailSigma pixels; kDetailFloor
// keeps flat parts from dividing by nothing. On the halved frames of 800 x 600 focus
// stacks the worst error left at full size was, without weights, 0.03 to 0.06 pixel on a
// breathing stack but 0.40 on a still one aligned against its first frame; with them
// 0.05 to 0.06 on both, chained or not.
constexpr float kDetailSigma = 4.f;
constexpr double kDetailFloor = 1.0;
// Times a step that scored worse is halved back towards the best transform before the
// fit gives up.
constexpr int kRefineHalvings = 6;

// A one-channel image of floats, row after row.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;

    float* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const float* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    void resize(int w, int h)
    {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * h, 0.f);
    }
    // Bilinear, for 0 <= x < width - 1 and 0 <= y < height - 1.
    float at(float x, float y) const
    {
        const int i = static_cast<int>(x), j = static_cast<int>(y);
        const float fx = x - static_cast<float>(i), fy = y - static_cast<float>(j);
        const float* p = row(j) + i;
        const float* q = p + width;
        return (p[0] + (p[1] - p[0]) * fx) * (1.f - fy) + (q[0] + (q[1] - q[0]) * fx) * fy;
    }
};

// Runs body(y) for every row 0..rows - 1 on the worker pool.
template <typename Body>
bool forEachRow(int rows, double work, double* average, Body body)
{
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* context) {
            while (context->ClaimNext(8))
                for (int y = context->index; y < context->index + context->count; ++y)
                    body(y, context);
            return true;
        },
        0, rows - 1, true, work, average);
}

// A one-channel 16-bit image as floats.
bool floatsOf(const ZQImage* image, FloatImage* out)
{
    static double average_performance = 0.0;
    auto* img = const_cast<ZQImage*>(image);
    if (!img->LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    const int w = image->m_width;
    out->resize(w, image->m_height);
    const bool ok = forEachRow(image->m_height, static_cast<double>(w) * image->m_height * 1e-9, &average_performance,
                               [&](int y, ZQThreadingContext*) {
                                   const auto* src = reinterpret_cast<const uint16_t*>(image->PixelAddress(0, y));
                                   std::copy(src, src + w, out->row(y));
                               });
    img->UnlockData(ZQDataLock::Read);
    return ok;
}

// in smoothed by a Gaussian of sigma pixels (a copy at 0), edges repeated; across holds
// the horizontal pass.
bool blurred(const FloatImage& in, float sigma, FloatImage* out, FloatImage& across)
{
    static double average_performance = 0.0;
    const int w = in.width, h = in.height;
    const int radius = sigma > 0.f ? static_cast<int>(std::ceil(3.f * sigma)) : 0;
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1), 1.f);
    float total = 0.f;
    for (int k = -radius; k <= radius; ++k) {
        const float v = radius == 0 ? 1.f : std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
        kernel[static_cast<size_t>(k + radius)] = v;
        total += v;
    }
    for (float& v : kernel)
        v /= total;
    across.resize(w, h);
    out->resize(w, h);
    const double work = static_cast<double>(w) * h * (2 * radius + 1) * 2e-9;
    return forEachRow(h, work, &average_performance, [&](int y, ZQThreadingContext*) {
               // The row with its edge samples repeated radius times on either side.
               const float* src = in.row(y);
               std::vector<float> padded(static_cast<size_t>(w + 2 * radius));
               for (int x = -radius; x < w + radius; ++x)
                   padded[static_cast<size_t>(x + radius)] = src[std::clamp(x, 0, w - 1)];
               float* dst = across.row(y);
               for (int k = 0; k <= 2 * radius; ++k) {
                   const float weight = kernel[static_cast<size_t>(k)];
                   const float* from = padded.data() + k;
                   for (int x = 0; x < w; ++x)
                       dst[x] += weight * from[x];
               }
           }) &&
           forEachRow(h, work, &average_performance, [&](int y, ZQThreadingContext*) {
               float* dst = out->row(y);
               for (int k = -radius; k <= radius; ++k) {
                   const float weight = kernel[static_cast<size_t>(k + radius)];
                   const float* src = across.row(std::clamp(y + k, 0, h - 1));
                   for (int x = 0; x < w; ++x)
                       dst[x] += weight * src[x];
               }
           });
}

// The gradient of in by central differences (one-sided at the edges).
bool gradientOf(const FloatImage& in, FloatImage* gx, FloatImage* gy)
{
    static double average_performance = 0.0;
    const int w = in.width, h = in.height;
    gx->resize(w, h);
    gy->resize(w, h);
    return forEachRow(h, static_cast<double>(w) * h * 2e-9, &average_performance, [&](int y, ZQThreadingContext*) {
        const float* p = in.row(y);
        const float* up = in.row(std::max(y - 1, 0));
        const float* down = in.row(std::min(y + 1, h - 1));
        const float dy = y == 0 || y == h - 1 ? 1.f : 0.5f;
        float* ox = gx->row(y);
        float* oy = gy->row(y);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(x - 1, 0), r = std::min(x + 1, w - 1);
            ox[x] = (p[r] - p[l]) / static_cast<float>(r - l);
            oy[x] = (down[x] - up[x]) * dy;
        }
    });
}

// How much fine detail each part of in holds: its squared gradient, averaged over a
// Gaussian of sigma pixels. gx, gy and across are working space.
bool detailOf(const FloatImage& in, float sigma, FloatImage* out, FloatImage& gx, FloatImage& gy, FloatImage& across)
{
    static double average_performance = 0.0;
    if (!gradientOf(in, &gx, &gy))
        return false;
    const int w = in.width;
    if (!forEachRow(in.height, static_cast<double>(w) * in.height * 1e-9, &average_performance,
                    [&](int y, ZQThreadingContext*) {
                        float* x0 = gx.row(y);
                        const float* y0 = gy.row(y);
                        for (int x = 0; x < w; ++x)
                            x0[x] = x0[x] * x0[x] + y0[x] * y0[x];
                    }))
        return false;
    return blurred(gx, sigma, out, across);
}

// A similarity transform in the refinement's terms: reference point (x, y) maps to
//   x' = s (cos a u - sin a v) + tx,  y' = s (sin a u + cos a v) + ty,
// u = x - cx, v = y - cy; and a gain and offset that bring the image's brightness to the
// reference's. The unknowns in this order: tx, ty, s, a, gain, offset.
struct RefineState {
    double cx = 0, cy = 0;
    double p[6] = {0, 0, 1, 0, 1, 0};

    double mapX(double x, double y) const
    {
        return p[2] * (std::cos(p[3]) * (x - cx) - std::sin(p[3]) * (y - cy)) + p[0];
    }
    double mapY(double x, double y) const
    {
        return p[2] * (std::sin(p[3]) * (x - cx) + std::cos(p[3]) * (y - cy)) + p[1];
    }
};

RefineState refineStateOf(const ZQAlignmentParams& params)
{
    RefineState r;
    r.cx = params.centerX;
    r.cy = params.centerY;
    r.p[0] = params.targetX;
    r.p[1] = params.targetY;
    r.p[2] = params.scaleX;
    r.p[3] = -static_cast<double>(params.rotation) * 3.14159265358979323846 / 180.0;
    return r;
}

// The largest distance between where two transforms put the corners of rect.
double cornerMove(const RefineState& a, const RefineState& b, const ZQRectT<int>& rect)
{
    double worst = 0;
    for (int x : {rect.left, rect.right})
        for (int y : {rect.top, rect.bottom})
            worst = std::max(worst, std::hypot(a.mapX(x, y) - b.mapX(x, y), a.mapY(x, y) - b.mapY(x, y)));
    return worst;
}

// One pass over the samples: the sums of the correlation of the warped image with the
// reference and the normal equations of the Gauss-Newton step.
struct RefineSums {
    double normal[6][6] = {};
    double gradient[6] = {};
    double n = 0, si = 0, sr = 0, sii = 0, srr = 0, sir = 0;

    void add(const RefineSums& o)
    {
        for (int i = 0; i < 6; ++i) {
            gradient[i] += o.gradient[i];
            for (int j = 0; j < 6; ++j)
                normal[i][j] += o.normal[i][j];
        }
        n += o.n;
        si += o.si;
        sr += o.sr;
        sii += o.sii;
        srr += o.srr;
        sir += o.sir;
    }
    // The correlation coefficient of the two; -1 without samples or without contrast.
    double correlation() const
    {
        if (!(n > 0))
            return -1.0;
        const double vi = sii - si * si / n, vr = srr - sr * sr / n, c = sir - si * sr / n;
        return vi > 0 && vr > 0 ? c / std::sqrt(vi * vr) : -1.0;
    }
};

bool refinePass(const FloatImage& image, const FloatImage& gx, const FloatImage& gy, const FloatImage& reference,
                const FloatImage& imageDetail, const FloatImage& referenceDetail, const RefineState& state,
                const ZQRectT<int>& rect, int step, RefineSums* sums, double* average)
{
    const float lastX = static_cast<float>(image.width - 1), lastY = static_cast<float>(image.height - 1);
    const double ca = std::cos(state.p[3]), sa = std::sin(state.p[3]), s = state.p[2];
    const double gain = state.p[4], offset = state.p[5];
    const int rows = (rect.bottom - rect.top + step - 1) / step;
    std::mutex merge;
    return forEachRow(rows, static_cast<double>(rows) * (rect.right - rect.left) / step * 3e-8, average,
                      [&](int row, ZQThreadingContext*) {
        RefineSums local;
        const int y = rect.top + row * step;
        const double v = y - state.cy;
        const float* ref = reference.row(y);
        for (int x = rect.left; x < rect.right; x += step) {
            const double u = x - state.cx;
            const double du = ca * u - sa * v, dv = sa * u + ca * v;
            const float tx = static_cast<float>(s * du + state.p[0]);
            const float ty = static_cast<float>(s * dv + state.p[1]);
            if (!(tx >= 0.f && ty >= 0.f && tx < lastX && ty < lastY))
                continue;
            const double i = image.at(tx, ty), r = ref[x];
            // Where one image is much sharper than the other, the blur that differs between
            // them (and varies across the picture) pulls the fit: such samples count less.
            const double di = imageDetail.at(tx, ty), dr = referenceDetail.row(y)[x];
            const double ratio = (std::min(di, dr) + kDetailFloor) / (std::max(di, dr) + kDetailFloor);
            const double wt = ratio * ratio * ratio;
            local.n += wt;
            local.si += wt * i;
            local.sr += wt * r;
            local.sii += wt * i * i;
            local.srr += wt * r * r;
            local.sir += wt * i * r;
            const double ix = gain * gx.at(tx, ty), iy = gain * gy.at(tx, ty);
            const double j[6] = {ix, iy, ix * du + iy * dv, s * (iy * du - ix * dv), i, 1.0};
            const double e = gain * i + offset - r;
            for (int a = 0; a < 6; ++a) {
                local.gradient[a] += wt * j[a] * e;
                for (int b = a; b < 6; ++b)
                    local.normal[a][b] += wt * j[a] * j[b];
            }
        }
        std::lock_guard<std::mutex> hold(merge);
        sums->add(local);
    });
}

// Solves the free unknowns' part of normal * delta = -gradient by Gaussian elimination;
// the others stay 0. False when the system is singular.
bool solveStep(const RefineSums& sums, const bool* free, double* delta)
{
    int index[6];
    int n = 0;
    for (int i = 0; i < 6; ++i)
        if (free[i])
            index[n++] = i;
    double m[6][7];
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const int i = std::min(index[a], index[b]), j = std::max(index[a], index[b]);
            m[a][b] = sums.normal[i][j];
        }
        m[a][n] = -sums.gradient[index[a]];
    }
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (!(std::fabs(m[pivot][c]) > 1e-300))
            return false;
        for (int k = 0; k <= n; ++k)
            std::swap(m[c][k], m[pivot][k]);
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            const double f = m[r][c] / m[c][c];
            for (int k = c; k <= n; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    for (int i = 0; i < 6; ++i)
        delta[i] = 0;
    for (int a = 0; a < n; ++a) {
        delta[index[a]] = m[a][n] / m[a][a];
        if (!std::isfinite(delta[index[a]]))
            return false;
    }
    return true;
}

} // namespace

// The working images of the refinement, kept from one call to the next.
struct ZQAlignmentDetector::RefineBuffers {
    FloatImage raw, image, gx, gy, reference, imageDetail, referenceDetail, scratchX, scratchY, across;
};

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
    rect = comparedRect(rect, reference);
    if (rect.right > rect.left && rect.bottom > rect.top) {
        const double q = static_cast<double>(rect.right - rect.left) * (rect.bottom - rect.top) / std::max(sampleCount, 1);
        const int stepX = static_cast<int>(std::max(1.0, std::sqrt(q)));
        const int stepY = static_cast<int>(std::max(1.0, q / stepX));
        auto* img = const_cast<ZQImage*>(image);
        auto* ref = const_cast<ZQImage*>(reference);
        const bool lockedImage = img->LockData(ZQDataLock::Read, kLockTimeout);
        const bool lockedReference = ref->LockData(ZQDataLock::Read, kLockTimeout);
        bool ok = false;
        if (lockedImage && lockedReference) {
            const ZQThreadingJob job = [&, stepX, stepY, rect](ZQThreadingContext* context) {
                return CalculateDifference_Threaded(image, reference, data.data(), stepX, stepY, count, rect, flag,
                                                    brightnessRatio, listener, context);
            };
            ok = ZQMultiThreading::StartThreading(job, 0, 100, true, 1.0, &average_performance);
        }
        if (lockedReference)
            ref->UnlockData(ZQDataLock::Read);
        if (lockedImage)
            img->UnlockData(ZQDataLock::Read);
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

float ZQAlignmentDetector::ScaleStep(int width, int height, float levelScale)
{
    const float f = levelScale == 1.0f ? 0.2f : 0.5f;
    const int half = std::max(width, height) / 2;
    return half > 0 ? f / static_cast<float>(half) : 0.f;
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
    const float base[4] = {f / static_cast<float>(w), f / static_cast<float>(h), ScaleStep(w, h, levelScale),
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

bool ZQAlignmentDetector::Refine(const ZQImage* image, const ZQImage* reference, const float* ranges,
                                 const ZQAlignmentParams& start, ZQRectT<int> rect, ZQAlignmentParams* params,
                                 ZQListener* listener)
{
    static double average_performance = 0.0;
    if (!image || !reference || !ranges || !params || image->m_format != ZQIDF_Gray16 ||
        reference->m_format != ZQIDF_Gray16 || image->m_width < 4 || image->m_height < 4 || reference->m_width < 4 ||
        reference->m_height < 4)
        return true;
    rect = comparedRect(rect, reference);
    if (rect.right - rect.left < 4 || rect.bottom - rect.top < 4)
        return true;
    // Shift x and y, scale and rotation are fitted where the search had a range; the gain
    // and offset always.
    const bool free[6] = {ranges[0] > 0.f, ranges[1] > 0.f, ranges[2] > 0.f, ranges[3] > 0.f, true, true};
    if (!free[0] && !free[1] && !free[2] && !free[3])
        return true;

    const float sigma = kRefineSigma;
    // Fresh pages for a dozen working images on every call cost more than the fit itself:
    // the buffers stay with the detector.
    if (!m_refineBuffers)
        m_refineBuffers = std::make_shared<RefineBuffers>();
    RefineBuffers& b = *m_refineBuffers;
    FloatImage &raw = b.raw, &img = b.image, &gx = b.gx, &gy = b.gy, &ref = b.reference;
    FloatImage &imgDetail = b.imageDetail, &refDetail = b.referenceDetail;
    if (!floatsOf(image, &raw) || !blurred(raw, sigma, &img, b.across) || !gradientOf(img, &gx, &gy) ||
        !detailOf(raw, kDetailSigma, &imgDetail, b.scratchX, b.scratchY, b.across) || !floatsOf(reference, &raw) ||
        !blurred(raw, sigma, &ref, b.across) || !detailOf(raw, kDetailSigma, &refDetail, b.scratchX, b.scratchY, b.across))
        return !listener || listener->UpdateProgress(0.0, true);
    const double area = static_cast<double>(rect.right - rect.left) * (rect.bottom - rect.top);
    const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(area / kRefineSamples))));

    const RefineState given = refineStateOf(*params);
    RefineState state = given;
    double startScore = -2.0;
    {
        // The brightness that fits best at the start: a least-squares line through the pairs
        // of samples, so that the first step moves the geometry, not the levels.
        if (listener && !listener->UpdateProgress(0.0, true))
            return false;
        RefineSums sums;
        if (!refinePass(img, gx, gy, ref, imgDetail, refDetail, state, rect, step, &sums, &average_performance))
            return !listener || listener->UpdateProgress(0.0, true);
        const double vi = sums.n > 0 ? sums.sii - sums.si * sums.si / sums.n : 0.0;
        if (!(sums.n > 0) || !(vi > 0))
            return true;
        startScore = sums.correlation();
        state.p[4] = (sums.sir - sums.si * sums.sr / sums.n) / vi;
        state.p[5] = (sums.sr - state.p[4] * sums.si) / sums.n;
    }
    RefineState best = state;
    double bestScore = startScore;
    int halvings = 0;
    bool converged = false;
    for (int iteration = 0; iteration < kRefineIterations; ++iteration) {
        if (listener && !listener->UpdateProgress(0.0, true))
            return false;
        RefineSums sums;
        if (!refinePass(img, gx, gy, ref, imgDetail, refDetail, state, rect, step, &sums, &average_performance))
            break;
        const double score = sums.correlation();
        if (iteration > 0) {
            if (score > bestScore) {
                best = state;
                bestScore = score;
                halvings = 0;
            } else {
                // Worse than the best so far: go back half way towards it, a few times.
                if (converged || ++halvings > kRefineHalvings)
                    break;
                for (int k = 0; k < 6; ++k)
                    state.p[k] = 0.5 * (state.p[k] + best.p[k]);
                continue;
            }
        }
        if (converged)
            break;
        double delta[6];
        if (!solveStep(sums, free, delta))
            break;
        RefineState next = state;
        for (int k = 0; k < 6; ++k)
            next.p[k] += delta[k];
        converged = cornerMove(next, state, rect) < kRefineConverged;
        state = next;
    }

    if (!(bestScore > startScore))
        return true;
    // Within the search's ranges around its start, and near the searched transform.
    const double w = image->m_width, h = image->m_height;
    const RefineState origin = refineStateOf(start);
    const double shiftX = (best.p[0] - best.cx) - (origin.p[0] - origin.cx);
    const double shiftY = (best.p[1] - best.cy) - (origin.p[1] - origin.cy);
    const double rotation = -best.p[3] * 180.0 / 3.14159265358979323846;
    if (std::fabs(shiftX) > ranges[0] * w || std::fabs(shiftY) > ranges[1] * h ||
        std::fabs(best.p[2] - origin.p[2]) > ranges[2] || std::fabs(rotation - start.rotation) > ranges[3] ||
        !(best.p[2] > 0) || cornerMove(best, given, rect) > kRefineMaxMove)
        return true;
    params->targetX = static_cast<float>(best.p[0]);
    params->targetY = static_cast<float>(best.p[1]);
    if (free[2])
        params->scaleX = params->scaleY = static_cast<float>(best.p[2]);
    if (free[3])
        params->rotation = static_cast<float>(rotation);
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
    const bool lockedA = readA->LockData(ZQDataLock::Read, kLockTimeout);
    const bool lockedB = readB != readA && readB->LockData(ZQDataLock::Read, kLockTimeout);
    if (lockedA && (lockedB || readB == readA) && map.LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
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
        map.UnlockData(ZQDataLock::ReadWrite);
    }
    if (lockedB)
        readB->UnlockData(ZQDataLock::Read);
    if (lockedA)
        readA->UnlockData(ZQDataLock::Read);
    return true;
}
