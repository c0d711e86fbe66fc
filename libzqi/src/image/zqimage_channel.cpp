// Channel operations of ZQImage: one channel or the grey average into a 16-bit grey
// image, a grey image into one channel, the red-blue swap, colour replacement, noise
// around a point, the visible bounding box and the pixel and row visitors.

#include "zqimage.h"
#include "zqimage_tone_p.h"
#include "zqmultithreading.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using zqtone::areaOf;
using zqtone::colorOffset;
using zqtone::ensurePixels;

namespace {

// Writes rows of the 16-bit grey target from samples of type S, whose 16-bit value is the
// sample times `scale`.
template <typename D, typename S>
void extractRows(ZQImage& target, const ZQImage& source, int channel, bool average, int left, int top,
                 ZQThreadingContext* context, int scale)
{
    const int step = source.m_channels;
    const int width = target.m_width;
    while (context->ClaimNext()) {
        for (int r = context->index; r < context->index + context->count; ++r) {
            auto* out = reinterpret_cast<D*>(target.PixelAddress(0, r));
            const auto* s = reinterpret_cast<const S*>(source.PixelAddress(left, top + r));
            if (average) {
                for (int i = 0; i < width; ++i, s += step)
                    out[i] = static_cast<D>(((s[0] + s[1] + s[2]) * scale) / 3);
            } else {
                s += channel;
                for (int i = 0; i < width; ++i, s += step)
                    out[i] = static_cast<D>(s[0] * scale);
            }
        }
    }
}

} // namespace

bool ZQImage::ExtractChannel_Threaded(const ZQImage* source, int channel, bool average, int left, int top,
                                      ZQThreadingContext* context)
{
    const bool avg = average && source->m_channels > 1;
    switch (source->m_format) {
    case ZQIDF_Gray8:
    case ZQIDF_RGB8:
    case ZQIDF_RGBA8:
        extractRows<unsigned short, uint8_t>(*this, *source, channel, avg, left, top, context, 256);
        return true;
    case ZQIDF_Gray16:
    case ZQIDF_RGB16:
    case ZQIDF_RGBA16:
        extractRows<unsigned short, uint16_t>(*this, *source, channel, avg, left, top, context, 1);
        return true;
    default: return false;
    }
}

bool ZQImage::ExtractChannel(const ZQImage* source, int channel, ZQRectT<int>* rect, bool average)
{
    if (!source)
        return false;
    if (source->m_width == 0 || source->m_height == 0)
        return true;
    const ZQRectT<int> r = rect ? *rect : ZQRectT<int>(0, 0, source->m_width, source->m_height);
    if (r.IsEmpty())
        return true;
    const int ch = source->m_channels;
    // A grey source has one channel whatever was asked; its rectangle is copied like any
    // other source's.
    if (source->m_format == ZQIDF_Gray16 || source->m_format == ZQIDF_Gray8)
        channel = 0;
    switch (source->m_format) {
    case ZQIDF_Gray8: case ZQIDF_RGB8: case ZQIDF_RGBA8: case ZQIDF_Gray16: case ZQIDF_RGB16: case ZQIDF_RGBA16:
        break;
    default:
        Done(); // float and alpha-first sources have no channel job
        return false;
    }
    // The rectangle and channel come from callers: keep them inside the source.
    if (r.left < 0 || r.top < 0 || r.right > source->m_width || r.bottom > source->m_height || channel >= ch ||
        (channel < 0 && !(average && ch > 1)))
        return false;
    if (source == this)
        return false;
    if (!Create(r.Width(), r.Height(), ZQIDF_Gray16, true))
        return false;
    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, zqtone::kTimeout)) {
        Done();
        return false;
    }
    if (!LockData(ZQDataLock::Write, zqtone::kTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        Done();
        return false;
    }
    static double averagePerformance = 0.0;
    const bool ok = ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return ExtractChannel_Threaded(source, channel, average, r.left, r.top, c); }, 0,
        m_height - 1, m_disableThreads == 0, static_cast<double>(m_width) * m_height, &averagePerformance);
    UnlockData(ZQDataLock::Write);
    src->UnlockData(ZQDataLock::Read);
    if (!ok)
        Done();
    return ok;
}

bool ZQImage::LoadChannel(ZQImage* source, int channel)
{
    if (!source || IsEmpty() || source->IsEmpty() || source->m_channels != 1 || source->m_width != m_width ||
        source->m_height != m_height || channel < 0 || channel >= m_channels)
        return false;
    const int db = m_bytesPerSample;
    const int sb = source->m_bytesPerSample;
    if ((db != 1 && db != 2) || (sb != 1 && sb != 2))
        return false;
    if (source == this)
        return true; // a one-channel image loaded into itself is already what it would become
    if (!source->LockData(ZQDataLock::Read, zqtone::kTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, zqtone::kTimeout)) {
        source->UnlockData(ZQDataLock::Read);
        return false;
    }
    const int step = m_channels;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* s = source->PixelAddress(0, y);
        uint8_t* d = PixelAddress(0, y);
        for (int x = 0; x < m_width; ++x) {
            const int v = sb == 1 ? s[x] << 8 : reinterpret_cast<const uint16_t*>(s)[x];
            if (db == 1)
                d[x * step + channel] = static_cast<uint8_t>(v >> 8);
            else
                reinterpret_cast<uint16_t*>(d)[x * step + channel] = static_cast<uint16_t>(v);
        }
    }
    UnlockData(ZQDataLock::ReadWrite);
    source->UnlockData(ZQDataLock::Read);
    return true;
}

namespace {

template <typename T>
void swapFirstAndThird(ZQImage& image, int o)
{
    for (int y = 0; y < image.m_height; ++y) {
        auto* p = reinterpret_cast<T*>(image.PixelAddress(0, y)) + o;
        for (int x = 0; x < image.m_width; ++x, p += image.m_channels)
            std::swap(p[0], p[2]);
    }
}

} // namespace

bool ZQImage::BRGtoRGB()
{
    const int o = colorOffset(*this);
    if (IsEmpty())
        return true;
    if (m_channels - o < 3 || (m_bytesPerSample != 1 && m_bytesPerSample != 2 && m_bytesPerSample != 4))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, zqtone::kTimeout))
        return false;
    if (m_bytesPerSample == 1)
        swapFirstAndThird<uint8_t>(*this, o);
    else if (m_bytesPerSample == 2)
        swapFirstAndThird<uint16_t>(*this, o);
    else
        swapFirstAndThird<uint32_t>(*this, o);
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

namespace {

enum class PairMode { Skipped, Exact, ExactTransparent, Hue };

// What one worker prepares per pair before it visits pixels.
struct Pair {
    PairMode mode = PairMode::Skipped;
    int tolerance = 0;
    int hueFrom = 0;    // hue of the from colour
    int64_t yFrom = 1;  // brightness of the from colour, at least 1
    int64_t yTo = 0;    // brightness of the to colour
    float cs = 1.f;     // rotation of the chroma by the hue change, scaled by the saturation ratio
    float sn = 0.f;
};

} // namespace

bool ZQImage::ReplaceColors_Threaded(const ZQColor* from, const ZQColor* to, int count, int* tolerances,
                                     ZQThreadingContext* context)
{
    std::vector<Pair> pairs(static_cast<size_t>(count));
    bool hueTest = false;
    for (int i = 0; i < count; ++i) {
        Pair& p = pairs[static_cast<size_t>(i)];
        ZQColor a6 = from[i], b6 = to[i], a4 = from[i], b4 = to[i];
        a6.toColorSpace(ZQICS_HSBRelative, true);
        b6.toColorSpace(ZQICS_HSBRelative, true);
        a4.toColorSpace(ZQICS_YUVRelative, false);
        b4.toColorSpace(ZQICS_YUVRelative, false);
        const float s = static_cast<float>(b6.c2) / static_cast<float>(std::max(a6.c2, 1));
        const float angle = static_cast<float>(b6.c1 - a6.c1) * 0.005493164f * (-3.14159265358979f) / 180.f;
        p.cs = std::cos(angle) * s;
        p.sn = std::sin(angle) * s;
        p.hueFrom = a6.c1;
        p.yFrom = std::max(a4.c0, 1);
        p.yTo = b4.c0;
        p.tolerance = tolerances ? tolerances[i] : 0;
        const bool same = from[i].c0 == to[i].c0 && from[i].c1 == to[i].c1 && from[i].c2 == to[i].c2;
        if (same)
            p.mode = p.tolerance == 0 ? PairMode::ExactTransparent : PairMode::Skipped;
        else
            p.mode = p.tolerance == 0 ? PairMode::Exact : PairMode::Hue;
        hueTest = hueTest || p.mode == PairMode::Hue;
    }
    ZQColor P, Q;
    while (context->ClaimNext()) {
        for (int y = context->index; y < context->index + context->count; ++y) {
            for (int x = 0; x < m_width; ++x) {
                P.colorSpace = ZQICS_RGB;
                P.alpha = 0xFF00;
                GetByFormat<ZQIDF_None>(x, y, &P);
                if (P.alpha == 0)
                    continue;
                if (hueTest) {
                    Q = P;
                    Q.toColorSpace(ZQICS_YUVRelative, true);
                }
                for (int i = 0; i < count; ++i) {
                    const Pair& p = pairs[static_cast<size_t>(i)];
                    const ZQColor& f = from[i];
                    const bool match = P.c0 == f.c0 && P.c1 == f.c1 && P.c2 == f.c2;
                    if (p.mode == PairMode::Exact && match) {
                        P.c0 = to[i].c0;
                        P.c1 = to[i].c1;
                        P.c2 = to[i].c2;
                        SetByFormat<ZQIDF_None>(x, y, &P, false);
                    } else if (p.mode == PairMode::ExactTransparent && match) {
                        P.alpha = 0;
                        SetByFormat<ZQIDF_None>(x, y, &P, false);
                    } else if (p.mode == PairMode::Hue && (Q.c1 != 0 || Q.c2 != 0)) {
                        int d = std::abs(p.hueFrom - Q.GetHue_fast());
                        if (d > 32768)
                            d = 65536 - d;
                        if (static_cast<int64_t>(d) * p.tolerance >= 65536)
                            continue;
                        const float V = static_cast<float>(Q.c1), U = static_cast<float>(Q.c2);
                        const int64_t v2 = static_cast<int64_t>(p.cs * V - p.sn * U);
                        const int64_t u2 = static_cast<int64_t>(p.cs * U + p.sn * V);
                        const int64_t y2 = static_cast<int64_t>(Q.c0) * p.yTo / p.yFrom;
                        ZQColor out;
                        out.colorSpace = ZQICS_YUV;
                        out.c0 = static_cast<int32_t>(y2);
                        out.c1 = static_cast<int32_t>(y2 != 0 ? (v2 * y2) >> 13 : v2);
                        out.c2 = static_cast<int32_t>(y2 != 0 ? (u2 * y2) >> 13 : u2);
                        out.ClipYUV(true);
                        out.toColorSpace(ZQICS_RGB, true);
                        out.alpha = P.alpha;
                        SetByFormat<ZQIDF_None>(x, y, &out, false);
                        break;
                    }
                }
            }
        }
    }
    return true;
}

bool ZQImage::ReplaceColors(int count, const ZQColor* from, const ZQColor* to, int* tolerances)
{
    if (count <= 0)
        return true;
    if (!from || !to || IsEmpty() || m_channels == 0 || !ensurePixels(*this))
        return false;
    static double average = 0.0;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* c) { return ReplaceColors_Threaded(from, to, count, tolerances, c); }, 0,
        m_height - 1, m_disableThreads == 0, static_cast<double>(m_width) * m_height, &average);
}

bool ZQImage::GetNoise(ZQColor* result, ZQColor reference, int x, int y, int size)
{
    // A square without pixels has no mean.
    if (!result || IsEmpty() || size < 1 || !ensurePixels(*this))
        return false;
    x = std::clamp(x, 0, m_width - 1);
    y = std::clamp(y, 0, m_height - 1);
    const int n = std::min({size, m_height - y, m_width - x});
    int64_t sums[3] = {0, 0, 0};
    ZQColor c;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            c.colorSpace = ZQICS_RGB;
            c.alpha = 0xFF00;
            GetByFormat<ZQIDF_None>(x + i, y + j, &c);
            c.toColorSpace(static_cast<ZQI_ColorSpace>(result->colorSpace), false);
            sums[0] += std::abs(c.c0 - reference.c0);
            sums[1] += std::abs(c.c1 - reference.c1);
            sums[2] += std::abs(c.c2 - reference.c2);
        }
    const int64_t area = static_cast<int64_t>(n) * n;
    result->c0 = static_cast<int32_t>(sums[0] / area);
    result->c1 = static_cast<int32_t>(sums[1] / area);
    result->c2 = static_cast<int32_t>(sums[2] / area);
    return true;
}

bool ZQImage::GetNonTransparentRect(ZQRectT<int> rect, ZQRectT<int>* result)
{
    if (m_width > 0 && m_height > 0)
        rect = ZQRectT<int>(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, m_width),
                            std::min(rect.bottom, m_height));
    if (!result || rect.IsEmpty() || m_channels != 4 || (m_bytesPerSample != 1 && m_bytesPerSample != 2) ||
        !ensurePixels(*this))
        return false;
    // Alpha is the first sample of alpha-first layouts and the last of the others.
    const int a = colorOffset(*this) == 1 ? 0 : 3;
    int left = rect.right, top = rect.bottom, right = rect.left, bottom = rect.top;
    bool any = false;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = PixelAddress(0, y);
        for (int x = rect.left; x < rect.right; ++x) {
            const bool visible = m_bytesPerSample == 1 ? row[x * 4 + a] != 0
                                                       : reinterpret_cast<const uint16_t*>(row)[x * 4 + a] != 0;
            if (!visible)
                continue;
            any = true;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (any)
        *result = ZQRectT<int>(left, top, right + 1, bottom + 1);
    else
        *result = ZQRectT<int>(rect.right, rect.bottom, rect.left + 1, 1);
    return true;
}

namespace {

// Holds the image's read-write lock for a visit and gives it back however the visit ends.
class VisitLock {
public:
    explicit VisitLock(ZQImage& image)
        : m_image(image), m_held(image.LockData(ZQDataLock::ReadWrite, zqtone::kTimeout))
    {
    }
    ~VisitLock()
    {
        if (m_held)
            m_image.UnlockData(ZQDataLock::ReadWrite);
    }
    VisitLock(const VisitLock&) = delete;
    VisitLock& operator=(const VisitLock&) = delete;
    bool held() const { return m_held; }

private:
    ZQImage& m_image;
    bool m_held;
};

} // namespace

bool ZQImage::ForEachPixel(std::function<void(int, int)> function, bool /*unused*/)
{
    if (!function)
        throw std::bad_function_call();
    if (IsEmpty())
        return true;
    VisitLock lock(*this);
    if (!lock.held())
        return false;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            function(x, y);
    return true;
}

bool ZQImage::UpdatePixels(std::function<bool(int, int, ZQColor&)> function, bool /*unused*/)
{
    if (!function)
        throw std::bad_function_call();
    if (IsEmpty())
        return true;
    VisitLock lock(*this);
    if (!lock.held())
        return false;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
            ZQColor c;
            c.colorSpace = ZQICS_RGB;
            c.alpha = 0xFF00;
            GetByFormat<ZQIDF_None>(x, y, &c);
            if (function(x, y, c))
                SetByFormat<ZQIDF_None>(x, y, &c, false);
        }
    return true;
}

bool ZQImage::ForEachLine(std::function<bool(int)> function, bool /*unused*/)
{
    if (!function)
        throw std::bad_function_call();
    if (IsEmpty())
        return true;
    VisitLock lock(*this);
    if (!lock.held())
        return false;
    for (int y = 0; y < m_height; ++y)
        if (!function(y))
            return false;
    return true;
}
