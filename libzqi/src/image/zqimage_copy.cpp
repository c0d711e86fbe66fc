// Pixel access by format, rectangle copies with format conversion, differences and
// sampled checksums of ZQImage.

#include "zqcrc.h"
#include "zqimage.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTimeout = 360000.0;

// Seconds per pixel of the difference and of converting copies, each shared by every
// such operation of the process.
double g_differenceAverage = 0.0;
double g_copyAverage = 0.0;

template <typename T>
inline T* at(const ZQImage* img, int x, int y)
{
    return reinterpret_cast<T*>(img->PixelAddress(x, y));
}

} // namespace

template <>
void ZQImage::GetByFormat<ZQIDF_None>(int x, int y, ZQColor* out) const
{
    out->alpha = 0xFF00;
    out->colorSpace = m_colorSpace;
    const uint8_t* p = m_data + static_cast<std::ptrdiff_t>(y) * m_stride;
    switch (m_format) {
    case ZQIDF_Gray8: { int v = p[x] << 8; out->c0 = out->c1 = out->c2 = v; break; }
    case ZQIDF_RGB8: p += x * 3; out->c0 = p[0] << 8; out->c1 = p[1] << 8; out->c2 = p[2] << 8; break;
    case ZQIDF_RGBA8:
        p += x * 4; out->c0 = p[0] << 8; out->c1 = p[1] << 8; out->c2 = p[2] << 8; out->alpha = p[3] << 8; break;
    case ZQIDF_ARGB8:
        p += x * 4; out->alpha = p[0] << 8; out->c0 = p[1] << 8; out->c1 = p[2] << 8; out->c2 = p[3] << 8; break;
    case ZQIDF_Gray16: { const auto* s = reinterpret_cast<const uint16_t*>(p) + x; out->c0 = out->c1 = out->c2 = s[0]; break; }
    case ZQIDF_RGB16: { const auto* s = reinterpret_cast<const uint16_t*>(p) + x * 3; out->c0 = s[0]; out->c1 = s[1]; out->c2 = s[2]; break; }
    case ZQIDF_RGBA16: {
        const auto* s = reinterpret_cast<const uint16_t*>(p) + x * 4;
        out->c0 = s[0]; out->c1 = s[1]; out->c2 = s[2]; out->alpha = s[3]; break;
    }
    case ZQIDF_ARGB16: {
        const auto* s = reinterpret_cast<const uint16_t*>(p) + x * 4;
        out->alpha = s[0]; out->c0 = s[1]; out->c1 = s[2]; out->c2 = s[3]; break;
    }
    case ZQIDF_GrayF: { const auto* s = reinterpret_cast<const float*>(p) + x; int v = static_cast<int>(s[0]); out->c0 = out->c1 = out->c2 = v; break; }
    case ZQIDF_RGBF: {
        const auto* s = reinterpret_cast<const float*>(p) + x * 3;
        out->c0 = static_cast<int>(s[0]); out->c1 = static_cast<int>(s[1]); out->c2 = static_cast<int>(s[2]); break;
    }
    case ZQIDF_RGBAF: {
        const auto* s = reinterpret_cast<const float*>(p) + x * 4;
        out->c0 = static_cast<int>(s[0]); out->c1 = static_cast<int>(s[1]); out->c2 = static_cast<int>(s[2]);
        out->alpha = static_cast<int>(s[3]); break;
    }
    default: break;
    }
    if (m_colorSpace == 3 || m_colorSpace == 4) {
        out->c1 -= 32768;
        out->c2 -= 32768;
    }
}

template <>
void ZQImage::SetByFormat<ZQIDF_None>(int x, int y, const ZQColor* in, bool checkBounds)
{
    if (checkBounds && (x < 0 || y < 0 || x >= m_width || y >= m_height))
        return;
    ZQColor c = *in;
    if (m_colorSpace == 3 || m_colorSpace == 4) {
        c.c1 += 32768;
        c.c2 += 32768;
    }
    uint8_t* p = m_data + static_cast<std::ptrdiff_t>(y) * m_stride;
    auto b8 = [](int32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
    auto b16 = [](int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); };
    switch (m_format) {
    case ZQIDF_Gray8: p[x] = b8(c.c0); break;
    case ZQIDF_RGB8: p += x * 3; p[0] = b8(c.c0); p[1] = b8(c.c1); p[2] = b8(c.c2); break;
    case ZQIDF_RGBA8: p += x * 4; p[0] = b8(c.c0); p[1] = b8(c.c1); p[2] = b8(c.c2); p[3] = b8(c.alpha); break;
    case ZQIDF_ARGB8: p += x * 4; p[0] = b8(c.alpha); p[1] = b8(c.c0); p[2] = b8(c.c1); p[3] = b8(c.c2); break;
    case ZQIDF_Gray16: reinterpret_cast<uint16_t*>(p)[x] = b16(c.c0); break;
    case ZQIDF_RGB16: {
        auto* s = reinterpret_cast<uint16_t*>(p) + x * 3; s[0] = b16(c.c0); s[1] = b16(c.c1); s[2] = b16(c.c2); break;
    }
    case ZQIDF_RGBA16: {
        auto* s = reinterpret_cast<uint16_t*>(p) + x * 4;
        s[0] = b16(c.c0); s[1] = b16(c.c1); s[2] = b16(c.c2); s[3] = b16(c.alpha); break;
    }
    case ZQIDF_ARGB16: {
        auto* s = reinterpret_cast<uint16_t*>(p) + x * 4;
        s[0] = b16(c.alpha); s[1] = b16(c.c0); s[2] = b16(c.c1); s[3] = b16(c.c2); break;
    }
    case ZQIDF_GrayF: reinterpret_cast<float*>(p)[x] = static_cast<float>(c.c0); break;
    case ZQIDF_RGBF: {
        auto* s = reinterpret_cast<float*>(p) + x * 3;
        s[0] = static_cast<float>(c.c0); s[1] = static_cast<float>(c.c1); s[2] = static_cast<float>(c.c2); break;
    }
    case ZQIDF_RGBAF: {
        auto* s = reinterpret_cast<float*>(p) + x * 4;
        s[0] = static_cast<float>(c.c0); s[1] = static_cast<float>(c.c1); s[2] = static_cast<float>(c.c2);
        s[3] = static_cast<float>(c.alpha); break;
    }
    default: break;
    }
}

bool ZQImage::CopyImage(const ZQImage* source, ZQI_DataFormat format)
{
    if (!source)
        return false;
    if (source == this)
        return true;
    const ZQI_DataFormat f = format == ZQIDF_None ? source->m_format : format;
    const bool keep = m_width != 0 && m_height != 0 && m_width == source->m_width && m_height == source->m_height &&
                      (format == ZQIDF_None || m_format == f);
    if (!keep) {
        ZQImageInfo info;
        info.width = source->m_width;
        info.height = source->m_height;
        Init(&info, f, true);
    }
    if (!CopyRect(source, 0, 0, 0, 0, -1, -1, false, false, true))
        return false;
    m_colorSpace = source->m_colorSpace;
    return true;
}

bool ZQImage::CopyRect(const ZQImage* source, int x, int y, const ZQRectT<int>& rect, bool fit, bool sameFormat,
                       bool allowThreads)
{
    if (rect.IsEmpty())
        return CopyRect(source, x, y, 0, 0, -1, -1, fit, sameFormat, allowThreads);
    return CopyRect(source, x, y, rect.left, rect.top, rect.Width(), rect.Height(), fit, sameFormat, allowThreads);
}

bool ZQImage::CopyRect(const ZQImage* source, int x, int y, int sourceX, int sourceY, int width, int height, bool fit,
                       bool sameFormat, bool allowThreads)
{
    if (!source)
        return false;
    if (source->m_width == 0 || source->m_height == 0)
        return true;
    ZQImage temp;
    if (source == this) {
        if (!fit && sourceX == x && sourceY == y)
            return true;
        // Copying within one image goes through a temporary, so overlapping areas and
        // cropping in place read the pixels as they were.
        temp.CopyImage(this, ZQIDF_None);
        if (fit)
            Done();
        source = &temp;
    }
    if (width == -1)
        width = source->m_width - sourceX;
    if (height == -1)
        height = source->m_height - sourceY;
    if (x < 0) { width += x; sourceX -= x; x = 0; }
    if (y < 0) { height += y; sourceY -= y; y = 0; }
    if (sourceX < 0) { x -= sourceX; width += sourceX; sourceX = 0; }
    if (sourceY < 0) { y -= sourceY; height += sourceY; sourceY = 0; }
    width = std::min(width, source->m_width - sourceX);
    height = std::min(height, source->m_height - sourceY);
    if (width <= 0 || height <= 0)
        return true;
    if (fit && !(m_width == x + width && m_height == y + height))
        Done();
    if (sameFormat && m_format != source->m_format)
        Done();
    if (IsEmpty()) {
        ZQImageInfo info;
        info.width = x + width;
        info.height = y + height;
        Init(&info, source->m_format, true);
        m_colorSpace = source->m_colorSpace;
    }
    width = std::min(width, m_width - x);
    height = std::min(height, m_height - y);
    if (width < 1 || height < 1)
        return true;

    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(ZQDataLock::Read, kTimeout))
        return false;
    // A copy over the whole image needs none of its old pixels.
    const bool whole = x == 0 && y == 0 && width == m_width && height == m_height;
    const ZQDataLock wholeLock = whole ? ZQDataLock::Write : ZQDataLock::ReadWrite;
    if (!LockData(wholeLock, kTimeout)) {
        src->UnlockData(ZQDataLock::Read);
        return false;
    }
    bool ok = true;
    if (m_channels == 0 || source->m_channels == 0) {
        ok = false;
    } else if (m_format == source->m_format) {
        const size_t bytes = static_cast<size_t>(width) * m_pixelSize;
        for (int r = 0; r < height; ++r)
            std::memmove(PixelAddress(x, y + r), source->PixelAddress(sourceX, sourceY + r), bytes);
    } else {
        // Conversions run on the worker pool, ten rows per claim; each job writes only
        // the rows it claimed.
        const ZQThreadingJob job = [&](ZQThreadingContext* c) {
            while (c->ClaimNext(10)) {
                if (!ConvertRows(source, x, y + c->index, sourceX, sourceY + c->index, width, c->count))
                    return false;
            }
            return true;
        };
        ok = ZQMultiThreading::StartThreading(job, 0, height - 1, allowThreads && m_disableThreads == 0,
                                              static_cast<double>(width) * height, &g_copyAverage);
    }
    UnlockData(wholeLock);
    src->UnlockData(ZQDataLock::Read);
    return ok;
}

bool ZQImage::ConvertRows(const ZQImage* source, int x, int y, int sourceX, int sourceY, int width, int height)
{
    // Pixels go through a colour when the channels differ in number or in order (the
    // alpha-first and alpha-last layouts), so each channel lands in its own place.
    if (m_channels != source->m_channels || ((m_format ^ source->m_format) & 0x1000) != 0) {
        ZQColor c;
        for (int r = 0; r < height; ++r) {
            for (int i = 0; i < width; ++i) {
                c.colorSpace = ZQICS_RGB;
                c.alpha = 0xFF00;
                source->GetByFormat<ZQIDF_None>(sourceX + i, sourceY + r, &c);
                SetByFormat<ZQIDF_None>(x + i, y + r, &c, false);
            }
        }
        return true;
    }
    if (m_bytesPerSample == source->m_bytesPerSample)
        return true;
    const int n = width * m_channels;
    const int sb = source->m_bytesPerSample;
    const int db = m_bytesPerSample;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = source->PixelAddress(sourceX, sourceY + r);
        uint8_t* d = PixelAddress(x, y + r);
        for (int i = 0; i < n; ++i) {
            if (sb == 4) {
                const float v = reinterpret_cast<const float*>(s)[i];
                // Samples beyond the 16-bit scale saturate: keeping only their low bits
                // would turn a bright highlight (70000) into a dark one (4464).
                const int t = std::isfinite(v) ? static_cast<int>(std::clamp(v, 0.0f, 65535.0f)) : 0;
                if (db == 2)
                    reinterpret_cast<uint16_t*>(d)[i] = static_cast<uint16_t>(t);
                else
                    d[i] = static_cast<uint8_t>(t / 256);
            } else if (sb == 2) {
                const uint16_t v = reinterpret_cast<const uint16_t*>(s)[i];
                if (db == 4)
                    reinterpret_cast<float*>(d)[i] = static_cast<float>(v);
                else
                    d[i] = static_cast<uint8_t>(v >> 8);
            } else {
                const uint8_t v = s[i];
                if (db == 4)
                    reinterpret_cast<float*>(d)[i] = static_cast<float>(v * 256);
                else
                    reinterpret_cast<uint16_t*>(d)[i] = static_cast<uint16_t>(v * 256);
            }
        }
    }
    return true;
}

bool ZQImage::CalculateDifference(const ZQImage& a, const ZQImage& b, int dx, int dy, int factor, bool absolute,
                                  bool integral)
{
    return CalculateDifferenceEx(a, b, ZQRectT<int>(), dx, dy, factor, absolute, integral, nullptr);
}

bool ZQImage::CalculateDifferenceEx(const ZQImage& a, const ZQImage& b, const ZQRectT<int>& area, int dx, int dy,
                                    int factor, bool absolute, bool integral, ZQThreadingContext* context)
{
    if (context)
        return CalculateDifferenceRows(a, b, area, dx, dy, factor, absolute, integral, context);
    // A given rectangle is kept inside a, so every row job reads a and the output, which
    // has a's size, within their pixels; b is kept inside by the narrowing below.
    ZQRectT<int> rect(0, 0, a.m_width, a.m_height);
    if (!area.IsEmpty()) {
        rect.left = std::clamp(area.left, 0, a.m_width);
        rect.top = std::clamp(area.top, 0, a.m_height);
        rect.right = std::clamp(area.right, rect.left, a.m_width);
        rect.bottom = std::clamp(area.bottom, rect.top, a.m_height);
    }
    if (!b.IsEmpty()) {
        rect.left = std::max(rect.left, dx);
        rect.top = std::max(rect.top, dy);
        rect.right = std::min(rect.right, b.m_width + dx);
        rect.bottom = std::min(rect.bottom, b.m_height + dy);
        if (rect.left > rect.right)
            rect.left = rect.right;
        if (rect.top > rect.bottom)
            rect.top = rect.bottom;
    }
    if (a.m_format != b.m_format || a.m_channels != b.m_channels || a.m_width != b.m_width ||
        a.m_height != b.m_height)
        return false;
    if (IsEmpty()) {
        const ZQI_DataFormat f = a.m_bytesPerSample == 4 ? ZQIDF_GrayF : ZQIDF_Gray16;
        // The output is addressed in a's coordinates, so it takes a's size.
        Create(a.m_width, a.m_height, f, true);
    }
    if (m_width < rect.right || m_height < rect.bottom)
        return false;

    auto* pa = const_cast<ZQImage*>(&a);
    auto* pb = const_cast<ZQImage*>(&b);
    const bool thisIsA = pa == this;
    const bool bIsA = pb == pa;
    const bool thisIsB = pb == this;
    const ZQDataLock lockA = thisIsA ? ZQDataLock::ReadWrite : ZQDataLock::Read;
    const ZQDataLock lockThis = thisIsB ? ZQDataLock::None : ZQDataLock::ReadWrite;
    // Only the locks that were taken are given back: a lock refused for want of memory
    // leaves that image empty and the difference fails.
    const bool lockedA = pa->LockData(lockA, kTimeout);
    const bool lockedB = !bIsA && !thisIsB && lockedA && pb->LockData(ZQDataLock::Read, kTimeout);
    const bool lockedThis = !thisIsA && lockedA && (bIsA || thisIsB || lockedB) &&
                            LockData(lockThis, kTimeout);
    bool ok = lockedA && (bIsA || thisIsB || lockedB) && (thisIsA || lockedThis) && m_data != nullptr &&
              a.m_data != nullptr && b.m_data != nullptr;

    // Black outside the rectangle.
    if (ok) {
        for (int yy = 0; yy < m_height; ++yy) {
            for (int xx = 0; xx < m_width; ++xx) {
                if (xx >= rect.left && xx < rect.right && yy >= rect.top && yy < rect.bottom)
                    continue;
                std::memset(PixelAddress(xx, yy), 0, m_pixelSize);
            }
        }
    }
    if (ok) {
        ZQRectT<int> rows = rect;
        const ZQThreadingJob job = [&](ZQThreadingContext* c) {
            return CalculateDifferenceEx(a, b, rows, dx, dy, factor, absolute, integral, c);
        };
        ok = rect.IsEmpty() ||
             ZQMultiThreading::StartThreading(job, rect.top, rect.bottom - 1, m_disableThreads == 0,
                                              static_cast<double>(rect.Width()) * rect.Height(), &g_differenceAverage);
    }
    if (ok && integral && m_bytesPerSample == 4 && m_height >= 2) {
        for (int yy = 1; yy < m_height; ++yy) {
            auto* o = at<float>(this, 0, yy);
            const auto* above = at<const float>(this, 0, yy - 1);
            for (int xx = 0; xx < m_width * m_channels; ++xx)
                o[xx] += above[xx];
        }
    }
    if (ok)
        m_colorSpace = a.m_colorSpace;
    if (lockedThis)
        UnlockData(lockThis);
    if (lockedB)
        pb->UnlockData(ZQDataLock::Read);
    if (lockedA)
        pa->UnlockData(lockA);
    return ok;
}

bool ZQImage::CalculateDifferenceRows(const ZQImage& a, const ZQImage& b, const ZQRectT<int>& rect, int dx, int dy,
                                      int factor, bool absolute, bool integral, ZQThreadingContext* context)
{
    const int n = rect.right - rect.left;
    const int ch = a.m_channels;
    while (context->ClaimNext(1)) {
        const int yy = context->index;
        const int by = yy - dy;
        if (m_bytesPerSample == 2 && m_channels == ch && a.m_bytesPerSample == 2) {
            auto* o = at<uint16_t>(this, rect.left, yy);
            const auto* sa = at<const uint16_t>(&a, rect.left, yy);
            const auto* sb = at<const uint16_t>(&b, rect.left - dx, by);
            for (int i = 0; i < n * ch; ++i) {
                const int64_t d = (static_cast<int64_t>(sa[i]) - sb[i]) * factor;
                const int64_t v = absolute ? std::min<int64_t>(65535, d < 0 ? -d : d)
                                           : std::clamp<int64_t>(d + 32768, 0, 65535);
                o[i] = static_cast<uint16_t>(v);
            }
        } else if (m_bytesPerSample == 2 && m_channels == 1 && (ch == 3 || ch == 4) && a.m_bytesPerSample <= 2) {
            auto* o = at<uint16_t>(this, rect.left, yy);
            const int64_t mul = a.m_bytesPerSample == 1 ? static_cast<int64_t>(factor) * 256 : factor;
            for (int i = 0; i < n; ++i) {
                int64_t s = 0;
                for (int c = 0; c < 3; ++c) {
                    int64_t va, vb;
                    if (a.m_bytesPerSample == 1) {
                        va = at<const uint8_t>(&a, rect.left + i, yy)[c];
                        vb = at<const uint8_t>(&b, rect.left - dx + i, by)[c];
                    } else {
                        va = at<const uint16_t>(&a, rect.left + i, yy)[c];
                        vb = at<const uint16_t>(&b, rect.left - dx + i, by)[c];
                    }
                    s += va > vb ? va - vb : vb - va;
                }
                o[i] = static_cast<uint16_t>(std::clamp<int64_t>(s * mul, 0, 65535));
            }
        } else if (m_bytesPerSample == 4 && m_channels == 1 && ch == 3 && a.m_bytesPerSample == 2) {
            auto* o = at<float>(this, 0, yy);
            float sum = 0.f;
            for (int i = 0; i < n; ++i) {
                const auto* sa = at<const uint16_t>(&a, rect.left + i, yy);
                const auto* sb = at<const uint16_t>(&b, rect.left - dx + i, by);
                for (int c = 0; c < 3; ++c)
                    sum += static_cast<float>(std::abs(static_cast<int>(sa[c]) - sb[c]));
                o[rect.left + i] = sum;
            }
            for (int xx = rect.right; xx < m_width; ++xx)
                o[xx] = sum;
        } else if (m_bytesPerSample == 4 && m_channels == 1 && a.m_bytesPerSample == 4 && !integral) {
            auto* o = at<float>(this, rect.left, yy);
            for (int i = 0; i < n; ++i) {
                const auto* sa = at<const float>(&a, rect.left + i, yy);
                const auto* sb = at<const float>(&b, rect.left - dx + i, by);
                double s = 0;
                for (int c = 0; c < ch; ++c)
                    s += absolute ? std::fabs(static_cast<double>(sa[c]) - sb[c]) : static_cast<double>(sa[c]) - sb[c];
                o[i] = absolute ? static_cast<float>(s * factor)
                                : static_cast<float>(static_cast<int>(std::clamp(s * factor + 32768.0, 0.0, 65535.0)));
            }
        }
    }
    return true;
}

uint32_t ZQImage::GetImageCRC(int samples) const
{
    uint32_t c = GetCRC(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height),
                        static_cast<uint32_t>(m_format), kZQCRCEnd);
    if (samples == 0 || IsEmpty() || m_channels == 0)
        return c;
    const int64_t area = static_cast<int64_t>(m_width) * m_height / std::max(samples, 1);
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(area))));
    auto* self = const_cast<ZQImage*>(this);
    if (!self->LockData(ZQDataLock::Read, kTimeout))
        return c;
    ZQColor col;
    for (int y = 0; y < m_height; y += step) {
        for (int x = 0; x < m_width; x += step) {
            col.colorSpace = ZQICS_RGB;
            col.alpha = 0xFF00;
            GetByFormat<ZQIDF_None>(x, y, &col);
            c = UpdateCRC(c, static_cast<uint32_t>(col.c0));
            c = UpdateCRC(c, static_cast<uint32_t>(col.c1));
            c = UpdateCRC(c, static_cast<uint32_t>(col.c2));
            c = UpdateCRC(c, static_cast<uint32_t>(col.alpha));
        }
    }
    self->UnlockData(ZQDataLock::Read);
    return c;
}
