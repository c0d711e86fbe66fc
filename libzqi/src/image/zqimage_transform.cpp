// Flips, transposition, rotations, content comparison and the alpha channel of ZQImage.

#include "zqimage.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr double kTimeout = 360000.0;

} // namespace

bool ZQImage::HasTheSameContent(const ZQImage* other) const
{
    if (!other || other->m_width != m_width || other->m_height != m_height || other->m_format != m_format)
        return false;
    if (other == this || IsEmpty())
        return true;
    auto* self = const_cast<ZQImage*>(this);
    auto* that = const_cast<ZQImage*>(other);
    if (!self->LockData(ZQDataLock::Read, kTimeout))
        return false;
    if (!that->LockData(ZQDataLock::Read, kTimeout)) {
        self->UnlockData(ZQDataLock::Read);
        return false;
    }
    const size_t bytes = static_cast<size_t>(m_width) * m_pixelSize;
    bool same = true;
    for (int y = 0; y < m_height && same; ++y)
        same = std::memcmp(PixelAddress(0, y), other->PixelAddress(0, y), bytes) == 0;
    that->UnlockData(ZQDataLock::Read);
    self->UnlockData(ZQDataLock::Read);
    return same;
}

namespace {

// Seconds per pixel of the quarter and half turns and of adding a difference.
double g_rotate90Average = 0.0;
double g_rotate180Average = 0.0;
double g_addDifferenceAverage = 0.0;

// Calls f with a pixel type of the image's pixel size, so moving a pixel is one fixed-size
// copy.
template <typename F>
bool withPixelType(int pixelSize, F&& f)
{
    struct P3 { uint8_t b[3]; };
    struct P6 { uint8_t b[6]; };
    struct P8 { uint8_t b[8]; };
    struct P12 { uint8_t b[12]; };
    struct P16 { uint8_t b[16]; };
    switch (pixelSize) {
    case 1: f(uint8_t{}); return true;
    case 2: f(uint16_t{}); return true;
    case 3: f(P3{}); return true;
    case 4: f(uint32_t{}); return true;
    case 6: f(P6{}); return true;
    case 8: f(P8{}); return true;
    case 12: f(P12{}); return true;
    case 16: f(P16{}); return true;
    default: return false;
    }
}

template <typename P>
P* rowOf(const ZQImage& img, int y)
{
    return reinterpret_cast<P*>(img.PixelAddress(0, y));
}

} // namespace

bool ZQImage::AddDifference(const ZQImage* difference)
{
    if (!difference || difference == this || difference->m_width != m_width || difference->m_height != m_height ||
        difference->m_format != m_format || (m_format != ZQIDF_Gray16 && m_format != ZQIDF_RGB16) || IsEmpty())
        return false;
    auto* diff = const_cast<ZQImage*>(difference);
    if (!diff->LockData(ZQDataLock::Read, kTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout)) {
        diff->UnlockData(ZQDataLock::Read);
        return false;
    }
    const int n = m_width * m_channels;
    const ZQThreadingJob job = [this, difference, n](ZQThreadingContext* c) {
        while (c->ClaimNext(8)) {
            for (int y = c->index; y < c->index + c->count; ++y) {
                uint16_t* d = rowOf<uint16_t>(*this, y);
                const uint16_t* s = rowOf<const uint16_t>(*difference, y);
                for (int i = 0; i < n; ++i)
                    d[i] = static_cast<uint16_t>(std::clamp(static_cast<int>(d[i]) + s[i] - 32768, 0, 65535));
            }
        }
        return true;
    };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, m_height - 1, m_disableThreads == 0,
                                                     static_cast<double>(m_width) * m_height, &g_addDifferenceAverage);
    UnlockData(ZQDataLock::ReadWrite);
    diff->UnlockData(ZQDataLock::Read);
    return ok;
}

bool ZQImage::FlipVertically()
{
    if (IsEmpty() || m_channels == 0)
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    // Only the pixels of a row move: the padding of an outside buffer's last row need
    // not exist.
    const size_t bytes = static_cast<size_t>(m_width) * m_pixelSize;
    std::vector<uint8_t> row;
    try {
        row.resize(bytes);
    } catch (const std::bad_alloc&) {
        UnlockData(ZQDataLock::ReadWrite);
        return false;
    }
    for (int y = 0; y < m_height / 2; ++y) {
        uint8_t* a = PixelAddress(0, y);
        uint8_t* b = PixelAddress(0, m_height - 1 - y);
        std::memcpy(row.data(), a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, row.data(), bytes);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::FlipHorizontally()
{
    if (IsEmpty() || m_channels == 0)
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    withPixelType(m_pixelSize, [this](auto p) {
        using P = decltype(p);
        for (int y = 0; y < m_height; ++y) {
            P* r = rowOf<P>(*this, y);
            std::reverse(r, r + m_width);
        }
    });
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

namespace {

// Moves the image's pixels aside and lays it out again as height x width; the caller
// gets the old pixels in `old`. On failure the image is given its pixels back.
bool layOutTurned(ZQImage& img, ZQImage& old)
{
    const int32_t colorSpace = img.m_colorSpace;
    const bool policy = img.m_memAllocationPolicy;
    if (!old.MoveImage(&img, true))
        return false;
    img.SetMemAllocationPolicy(policy);
    if (!img.Create(old.m_height, old.m_width, old.m_format, true) || img.IsEmpty() ||
        !img.LockData(ZQDataLock::ReadWrite, kTimeout)) {
        img.MoveImage(&old, true);
        img.m_colorSpace = colorSpace;
        return false;
    }
    img.m_colorSpace = colorSpace;
    if (!old.LockData(ZQDataLock::Read, kTimeout)) {
        img.UnlockData(ZQDataLock::ReadWrite);
        img.MoveImage(&old, true);
        img.m_colorSpace = colorSpace;
        return false;
    }
    return true;
}

// Target pixel (x, y) of `to` rows first..first + count - 1 from the source pixel that
// `from` names, visited in strips of source rows so reads and writes both stay close.
template <typename P, typename Map>
void turnRows(const ZQImage& src, ZQImage& dst, int first, int count, Map from)
{
    for (int x0 = 0; x0 < dst.m_width; x0 += 64) {
        const int x1 = std::min(dst.m_width, x0 + 64);
        for (int y = first; y < first + count; ++y) {
            P* d = rowOf<P>(dst, y);
            for (int x = x0; x < x1; ++x) {
                int sx, sy;
                from(x, y, sx, sy);
                d[x] = rowOf<const P>(src, sy)[sx];
            }
        }
    }
}

} // namespace

bool ZQImage::Flip45()
{
    if (IsEmpty() || m_channels == 0)
        return true;
    ZQImage old;
    if (!layOutTurned(*this, old))
        return false;
    withPixelType(m_pixelSize, [&](auto p) {
        turnRows<decltype(p)>(old, *this, 0, m_height, [](int x, int y, int& sx, int& sy) {
            sx = y;
            sy = x;
        });
    });
    old.UnlockData(ZQDataLock::Read);
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::Rotate90(bool clockwise)
{
    if (IsEmpty() || m_channels == 0)
        return true;
    ZQImage old;
    if (!layOutTurned(*this, old))
        return false;
    const int sw = old.m_width;
    const int sh = old.m_height;
    const ZQThreadingJob job = [&](ZQThreadingContext* c) {
        while (c->ClaimNext(16)) {
            withPixelType(m_pixelSize, [&](auto p) {
                using P = decltype(p);
                if (clockwise)
                    turnRows<P>(old, *this, c->index, c->count, [sh](int x, int y, int& sx, int& sy) {
                        sx = y;
                        sy = sh - 1 - x;
                    });
                else
                    turnRows<P>(old, *this, c->index, c->count, [sw](int x, int y, int& sx, int& sy) {
                        sx = sw - 1 - y;
                        sy = x;
                    });
            });
        }
        return true;
    };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, m_height - 1, m_disableThreads == 0,
                                                     static_cast<double>(m_width) * m_height, &g_rotate90Average);
    old.UnlockData(ZQDataLock::Read);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}

bool ZQImage::Rotate180()
{
    if (IsEmpty() || m_channels == 0)
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    // Row r trades places with row height - 1 - r; the middle row of an odd height is
    // its own partner and is only reversed.
    const int pairs = (m_height + 1) / 2;
    const ZQThreadingJob job = [this](ZQThreadingContext* c) {
        while (c->ClaimNext(8)) {
            withPixelType(m_pixelSize, [&](auto p) {
                using P = decltype(p);
                for (int r = c->index; r < c->index + c->count; ++r) {
                    P* a = rowOf<P>(*this, r);
                    P* b = rowOf<P>(*this, m_height - 1 - r);
                    if (a == b) {
                        std::reverse(a, a + m_width);
                        continue;
                    }
                    for (int x = 0; x < m_width; ++x)
                        std::swap(a[x], b[m_width - 1 - x]);
                }
            });
        }
        return true;
    };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, pairs - 1, m_disableThreads == 0,
                                                     static_cast<double>(m_width) * pairs, &g_rotate180Average);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}

bool ZQImage::ConvertToDataFormat(ZQI_DataFormat format)
{
    if (m_format == format)
        return true;
    if (ZQI_Channels(format) == 0 || IsEmpty())
        return false;
    // The converted copy is made beside the pixels, which it replaces only once complete.
    ZQImage converted;
    converted.SetMemAllocationPolicy(m_memAllocationPolicy);
    if (!converted.CopyImage(this, format) || converted.m_format != format)
        return false;
    converted.m_colorSpace = m_colorSpace;
    return MoveImage(&converted, false);
}

bool ZQImage::CreateAlpha()
{
    if (IsEmpty())
        return false;
    if (m_channels == 4)
        return true;
    return ConvertToDataFormat(static_cast<ZQI_DataFormat>((m_format & ~0xF) | 4));
}

bool ZQImage::RemoveAlpha()
{
    if (IsEmpty())
        return false;
    if (m_channels != 4)
        return true;
    // An alpha-first layout loses its alpha-first bit too: the three-channel formats have
    // only one layout.
    return ConvertToDataFormat(static_cast<ZQI_DataFormat>((m_format & ~0x100F) | 3));
}
