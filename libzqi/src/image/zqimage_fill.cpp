// Pixel-exact drawing of ZQImage: lines, dashed lines, rectangle outlines, grids, plain
// and blended rectangle fills, alpha fills and the four-neighbour flood fill.

#include "zqdraw_p.h"
#include "zqmultithreading.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using zqdraw::kLockTimeout;

namespace {

// The points of a line from (x1, y1) toward (x2, y2): n steps of a truncating DDA, the
// end point only with includeEnd. A zero-length line has no points.
void linePoints(ZQImage& img, int x1, int y1, int x2, int y2, bool includeEnd, const ZQColor& color, bool contrast)
{
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    const int n = std::max(std::abs(dx), std::abs(dy));
    if (n == 0)
        return;
    const int count = includeEnd ? n + 1 : n;
    for (int i = 0; i < count; ++i) {
        const int x = x1 + static_cast<int>(static_cast<int64_t>(i) * dx / n);
        const int y = y1 + static_cast<int>(static_cast<int64_t>(i) * dy / n);
        img.SetTransparent(x, y, &color, true, contrast);
    }
}

ZQRectT<int> clipped(const ZQRectT<int>& r, int width, int height)
{
    return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
}

// Runs `fill` on the up to four bands of `whole` around `excluded` (top, left, right,
// bottom), skipping empty ones; the first failing band ends the walk.
template <typename Fill>
bool forBands(const ZQRectT<int>& whole, const ZQRectT<int>& excluded, Fill fill)
{
    if (excluded.IsEmpty())
        return fill(whole);
    const ZQRectT<int> bands[4] = {
        {whole.left, whole.top, whole.right, excluded.top},
        {whole.left, excluded.top, excluded.left, excluded.bottom},
        {excluded.right, excluded.top, whole.right, excluded.bottom},
        {whole.left, excluded.bottom, whole.right, whole.bottom},
    };
    for (const ZQRectT<int>& band : bands) {
        if (!band.IsEmpty() && !fill(band))
            return false;
    }
    return true;
}

} // namespace

bool ZQImage::DrawLine(int x1, int y1, int x2, int y2, bool includeEnd, ZQColor color, bool contrast)
{
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    linePoints(*this, x1, y1, x2, y2, includeEnd, color, contrast);
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawDashedLine(int x1, int y1, int x2, int y2, ZQColor color, int dash, int gap)
{
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    const int n = std::max(std::abs(dx), std::abs(dy));
    const int steps = std::max(n, 1);
    const int period = dash + gap;
    // A pattern without length has no dashes to draw (and nothing to divide by).
    if (period == 0)
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int i = 0; i <= n; ++i) {
        if (i % period < dash) {
            const int x = x1 + static_cast<int>(static_cast<int64_t>(i) * dx / steps);
            const int y = y1 + static_cast<int>(static_cast<int64_t>(i) * dy / steps);
            SetTransparent(x, y, &color, true, false);
        }
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawRectangle(int x1, int y1, int x2, int y2, int lineWidth, ZQColor color, double angle)
{
    if (angle == 0.0) {
        for (int k = 0; k < lineWidth; ++k) {
            if (!DrawLine(x1, y1, x2, y1, false, color, false) || !DrawLine(x2, y1, x2, y2, false, color, false) ||
                !DrawLine(x2, y2, x1, y2, false, color, false) || !DrawLine(x1, y2, x1, y1, false, color, false))
                return false;
            // Thick outlines grow outward, as far as the image reaches.
            if (x1 > 0)
                --x1;
            if (y1 > 0)
                --y1;
            if (x2 < m_width - 1)
                ++x2;
            if (y2 < m_height - 1)
                ++y2;
        }
        return true;
    }
    const double cx = (x1 + x2) / 2;
    const double cy = (y1 + y2) / 2;
    const double rad = angle * M_PI / 180.0;
    const double cs = std::cos(rad);
    const double sn = std::sin(rad);
    const auto turn = [&](int px, int py) {
        return std::pair<double, double>(cx + (px - cx) * cs - (py - cy) * sn, cy + (px - cx) * sn + (py - cy) * cs);
    };
    const std::pair<double, double> corners[5] = {turn(x1, y1), turn(x1, y2), turn(x2, y2), turn(x2, y1),
                                                  turn(x1, y1)};
    for (int i = 0; i < 4; ++i) {
        if (!DrawSmoothLine(corners[i].first, corners[i].second, corners[i + 1].first, corners[i + 1].second,
                            lineWidth, color, false))
            return false;
    }
    return true;
}

bool ZQImage::DrawGrid(int columns, int rows, ZQColor color, bool contrast)
{
    const int lw = std::max(m_width / 400, 2);
    const int half = lw >> 1;
    // Fewer than one column or row gives no cells to divide the image into.
    if (columns < 1 || rows < 1)
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    const int alpha = color.alpha;
    // The sub-lines of one grid line get a tent profile of alpha across its width.
    const auto subLine = [&](int k) {
        ZQColor c = color;
        c.alpha = static_cast<int>((static_cast<int64_t>(half - std::abs(k - half)) * alpha * 2) / lw);
        return c;
    };
    for (int i = 0; i <= columns; ++i) {
        const int x0 = static_cast<int>(static_cast<int64_t>(m_width - lw) * i / columns);
        for (int k = 0; k < lw; ++k)
            linePoints(*this, x0 + k, 0, x0 + k, m_height - 1, true, subLine(k), contrast);
    }
    for (int j = 0; j <= rows; ++j) {
        const int y0 = static_cast<int>(static_cast<int64_t>(m_height - lw) * j / rows);
        for (int k = 0; k < lw; ++k)
            linePoints(*this, 0, y0 + k, m_width - 1, y0 + k, true, subLine(k), contrast);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::FillRectangle(const ZQRectT<int>& rect, ZQColor color)
{
    const ZQRectT<int> r = clipped(rect.IsEmpty() ? ZQRectT<int>(0, 0, m_width, m_height) : rect, m_width, m_height);
    if (r.IsEmpty() || IsEmpty())
        return true;
    if (!LockData(ZQDataLock::Write, kLockTimeout))
        return false;
    const ZQColor c = zqdraw::clampedForStore(*this, color);
    for (int x = r.left; x < r.right; ++x)
        SetByFormat<ZQIDF_None>(x, r.top, &c, false);
    const size_t bytes = static_cast<size_t>(r.Width()) * static_cast<size_t>(m_pixelSize);
    const uint8_t* first = PixelAddress(r.left, r.top);
    for (int y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(PixelAddress(r.left, y), first, bytes);
    UnlockData(ZQDataLock::Write);
    return true;
}

bool ZQImage::FillRectangle(const ZQRectT<int>& rect, ZQColor color, const ZQRectT<int>& excluded)
{
    const ZQRectT<int> whole = rect.IsEmpty() ? ZQRectT<int>(0, 0, m_width, m_height) : rect;
    return forBands(whole, excluded, [&](const ZQRectT<int>& band) { return FillRectangle(band, color); });
}

bool ZQImage::PaintRectangle(const ZQRectT<int>& rect, ZQColor color)
{
    const ZQRectT<int> r = clipped(rect, m_width, m_height);
    if (r.IsEmpty() || IsEmpty())
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    static double averagePerformance = 0.0;
    const bool ok = ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* context) { return PaintRectangle_Threaded(r, &color, context); }, r.top, r.bottom - 1,
        m_disableThreads == 0, static_cast<double>(r.Width()) * r.Height(), &averagePerformance);
    UnlockData(ZQDataLock::ReadWrite);
    return ok;
}

bool ZQImage::PaintRectangle_Threaded(ZQRectT<int> rect, ZQColor* color, ZQThreadingContext* context)
{
    while (context->ClaimNext(4)) {
        for (int y = context->index; y < context->index + context->count; ++y) {
            for (int x = rect.left; x < rect.right; ++x)
                SetTransparent(x, y, color, false, false);
        }
    }
    return true;
}

bool ZQImage::PaintRectangle(const ZQRectT<int>& rect, ZQColor color, const ZQRectT<int>& excluded)
{
    const ZQRectT<int> whole = rect.IsEmpty() ? ZQRectT<int>(0, 0, m_width, m_height) : rect;
    return forBands(whole, excluded, [&](const ZQRectT<int>& band) { return PaintRectangle(band, color); });
}

namespace {

// Where the alpha sample sits in a four-channel pixel: first in the alpha-first
// layouts, last in the others.
int alphaIndex(ZQI_DataFormat format)
{
    return (format & 0x1000) != 0 ? 0 : 3;
}

// Stores a 16-bit-scale alpha value into sample `at` of a pixel of the given sample size.
void storeAlpha(uint8_t* pixel, int bytesPerSample, int at, unsigned value)
{
    switch (bytesPerSample) {
    case 1: pixel[at] = static_cast<uint8_t>(value >> 8); break;
    case 2: reinterpret_cast<uint16_t*>(pixel)[at] = static_cast<uint16_t>(value); break;
    case 4: reinterpret_cast<float*>(pixel)[at] = static_cast<float>(value); break;
    default: break;
    }
}

} // namespace

bool ZQImage::FillAlpha(const ZQRectT<int>& rect, unsigned short value)
{
    if (m_channels != 4 || (m_bytesPerSample != 1 && m_bytesPerSample != 2 && m_bytesPerSample != 4))
        return false;
    const ZQRectT<int> r = clipped(rect, m_width, m_height);
    if (r.IsEmpty())
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    const int at = alphaIndex(m_format);
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x)
            storeAlpha(PixelAddress(x, y), m_bytesPerSample, at, value);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::FillAlpha(const ZQRectT<int>& rect, const ZQImage& mask)
{
    if (mask.m_format != ZQIDF_Gray16 || m_channels != 4 ||
        (m_bytesPerSample != 1 && m_bytesPerSample != 2 && m_bytesPerSample != 4))
        return false;
    // Only where the mask has pixels: a mask smaller than the rectangle leaves the rest.
    const ZQRectT<int> r = clipped(clipped(rect, m_width, m_height), mask.m_width, mask.m_height);
    if (r.IsEmpty())
        return true;
    auto& source = const_cast<ZQImage&>(mask);
    if (!source.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
        source.UnlockData(ZQDataLock::Read);
        return false;
    }
    const int at = alphaIndex(m_format);
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* m = reinterpret_cast<const uint16_t*>(mask.PixelAddress(0, y));
        for (int x = r.left; x < r.right; ++x)
            storeAlpha(PixelAddress(x, y), m_bytesPerSample, at, m[x]);
    }
    UnlockData(ZQDataLock::ReadWrite);
    source.UnlockData(ZQDataLock::Read);
    return true;
}

bool FillArea(ZQRectT<int>& area, int x, int y, void* a, void* b, bool (*callback)(int, int, void*, void*, bool))
{
    if (!callback || callback(x, y, a, b, true))
        return true;
    const int64_t pixels = area.IsEmpty() ? 0 : static_cast<int64_t>(area.Width()) * area.Height();
    // Directions 0 left, 1 up, 2 right, 3 down; the opposite of d is (d + 2) mod 4.
    static constexpr int kStepX[4] = {-1, 0, 1, 0};
    static constexpr int kStepY[4] = {0, -1, 0, 1};
    // stack[0] is the direction the seed counts as reached by (right); stack[k] for k >= 1
    // is the direction being tried from the k-th point of the current path.
    std::vector<uint8_t> stack(static_cast<size_t>(pixels) + 1, 0);
    stack[0] = 2;
    size_t top = 0;
    const auto inside = [&](int px, int py) {
        return px >= area.left && px < area.right && py >= area.top && py < area.bottom;
    };
    for (;;) {
        if (inside(x, y) && top + 1 < stack.size() && !callback(x, y, a, b, true)) {
            callback(x, y, a, b, false);
            ++top;
            // The first direction to try is the one after the way back.
            stack[top] = static_cast<uint8_t>((stack[top - 1] + 3) % 4);
            x += kStepX[stack[top]];
            y += kStepY[stack[top]];
            continue;
        }
        // Blocked: go back to the previous point and try its next direction; a point
        // whose four directions are used up is left as well.
        for (;;) {
            if (top == 0)
                return true;
            x -= kStepX[stack[top]];
            y -= kStepY[stack[top]];
            const uint8_t next = static_cast<uint8_t>((stack[top] + 1) % 4);
            if (next != (stack[top - 1] + 3) % 4) {
                stack[top] = next;
                x += kStepX[next];
                y += kStepY[next];
                break;
            }
            --top;
        }
    }
}
