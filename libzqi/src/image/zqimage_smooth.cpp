// Anti-aliased drawing of ZQImage: soft dots and the lines, arrows, gradients and dotted
// lines made of them, circle outlines and rings, brightness changes, lines and shadows
// coloured from another image, and ovals cut out of another image.

#include "zqcurves.h"
#include "zqdraw_p.h"
#include "zqmultithreading.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

using zqdraw::kLockTimeout;

namespace {

constexpr int kOpaque = 0xFF00;

// Truncates toward zero and clamps into 0..limit - 1; the value is brought near the
// range first so that far-away coordinates convert safely.
int truncClamped(double v, int limit)
{
    const int i = static_cast<int>(std::clamp(v, -1.0, static_cast<double>(limit)));
    return std::clamp(i, 0, std::max(limit - 1, 0));
}

// The alpha of a colour drawn as dots of the given width, which overlap about width times.
int alphaPerDot(int alpha, double width)
{
    if (!(width > 0))
        return alpha;
    return std::clamp(static_cast<int>(std::clamp(alpha / width, 0.0, 65535.0)), 1, kOpaque);
}

// Source alpha under the two mode bits: opaque first and then inverted, or the other way.
int modeAlpha(int alpha, ZQTransparencyMode mode, bool invertFirst)
{
    if (invertFirst && (mode & ZQTM_InvertAlpha))
        alpha = kOpaque - alpha;
    if (mode & ZQTM_OpaqueSource)
        alpha = kOpaque;
    if (!invertFirst && (mode & ZQTM_InvertAlpha))
        alpha = kOpaque - alpha;
    return alpha;
}

// Locks this image for drawing and a second image for reading, when there is one and it
// is another image; gives both back when it goes.
class DrawLocks {
public:
    DrawLocks(ZQImage& target, ZQImage* source) : m_target(target), m_source(source == &target ? nullptr : source)
    {
        if (m_source && !m_source->LockData(ZQDataLock::Read, kLockTimeout))
            return;
        m_sourceLocked = m_source != nullptr;
        m_ok = m_target.LockData(ZQDataLock::ReadWrite, kLockTimeout);
    }
    ~DrawLocks()
    {
        if (m_ok)
            m_target.UnlockData(ZQDataLock::ReadWrite);
        if (m_sourceLocked)
            m_source->UnlockData(ZQDataLock::Read);
    }
    DrawLocks(const DrawLocks&) = delete;
    DrawLocks& operator=(const DrawLocks&) = delete;
    bool ok() const { return m_ok; }

private:
    ZQImage& m_target;
    ZQImage* m_source;
    bool m_sourceLocked = false;
    bool m_ok = false;
};

} // namespace

bool ZQImage::SetSmoothed(float cx, float cy, float diameter, const ZQColor* color, bool contrast)
{
    if (!color || !m_data || IsEmpty() || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(diameter))
        return true;
    const float r = diameter * 0.5f + 0.001f;
    const int yLow = truncClamped(cy - r, m_height);
    const int yHigh = truncClamped(cy + r, m_height);
    if (yLow > yHigh)
        return true;
    const int xLow = truncClamped(cx - r, m_width);
    const int xHigh = truncClamped(cx + r, m_width);
    ZQColor c = *color;
    if (contrast) {
        const int v = zqdraw::isDark(*this, static_cast<int>(std::clamp(cx, -1.f, static_cast<float>(m_width))),
                                     static_cast<int>(std::clamp(cy, -1.f, static_cast<float>(m_height))))
                          ? 65535
                          : 0;
        c.c0 = c.c1 = c.c2 = v;
    }
    const float r2 = r * r;
    ZQColor dot = c;
    for (int y = yLow; y <= yHigh; ++y) {
        const float ddy = static_cast<float>(y) - cy;
        for (int x = xLow; x <= xHigh; ++x) {
            const float ddx = static_cast<float>(x) - cx;
            const float f = 1.f - (ddx * ddx + ddy * ddy) / r2;
            if (f > 0.f) {
                dot.alpha = static_cast<int>(f * static_cast<float>(c.alpha));
                SetTransparent(x, y, &dot, false, false);
            }
        }
    }
    return true;
}

bool ZQImage::DrawSmoothLine(double x1, double y1, double x2, double y2, double width, ZQColor color, bool contrast)
{
    if (contrast)
        return DrawArrow(x1, y1, x2, y2, width, color, true, 0, 0, 0, 0);
    const double nx = std::trunc(std::max(x1, x2) + 0.999) - std::trunc(std::min(x1, x2));
    const double ny = std::trunc(std::max(y1, y2) + 0.999) - std::trunc(std::min(y1, y2));
    const double nd = std::max(nx, ny);
    if (!std::isfinite(nd))
        return true;
    const int n = static_cast<int>(std::min(nd, static_cast<double>(INT_MAX - 1)));
    const int steps = std::max(n, 1);
    color.alpha = alphaPerDot(color.alpha, width);
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int i = 0; i <= n; ++i) {
        SetSmoothed(static_cast<float>(x1 + (x2 - x1) * i / steps), static_cast<float>(y1 + (y2 - y1) * i / steps),
                    static_cast<float>(width), &color, false);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawArrow(double x1, double y1, double x2, double y2, double width, ZQColor color, bool contrast,
                        double headLength, double headWidth, double startGap, double endGap)
{
    const double length = std::hypot(x2 - x1, y2 - y1);
    const double ux = length > 0 ? (x2 - x1) / length : 1.0;
    const double uy = length > 0 ? (y2 - y1) / length : 0.0;
    if (!(length >= startGap + endGap + headLength))
        return true;
    const double sx = x1 + startGap * ux;
    const double sy = y1 + startGap * uy;
    const double ex = x1 + (length - endGap) * ux;
    const double ey = y1 + (length - endGap) * uy;
    const double shaft = std::hypot(ex - sx, ey - sy);
    const double vx = shaft > 0 ? (ex - sx) / shaft : 1.0;
    const double vy = shaft > 0 ? (ey - sy) / shaft : 0.0;
    const int n = static_cast<int>(std::min(shaft, static_cast<double>(INT_MAX - 1)));
    const int m = headLength >= 1 ? static_cast<int>(std::min(headLength, static_cast<double>(INT_MAX - 1))) : 0;
    ZQColor onDark = color;
    ZQColor onBright = color;
    if (contrast) {
        onDark.c0 = onDark.c1 = onDark.c2 = 65535;
        onBright.c0 = onBright.c1 = onBright.c2 = 0;
    }
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    // Whether the shaft runs over dark pixels, read before any dot changes them.
    std::vector<bool> dark(static_cast<size_t>(std::max(n, m)), true);
    if (contrast) {
        for (int i = 0; i < n; ++i) {
            dark[static_cast<size_t>(i)] =
                IsEmpty() || zqdraw::isDark(*this, truncClamped(sx + i * vx, m_width), truncClamped(sy + i * vy, m_height));
        }
    }
    const auto dot = [&](double px, double py, int i) {
        SetSmoothed(static_cast<float>(px), static_cast<float>(py), static_cast<float>(width),
                    dark[static_cast<size_t>(i)] ? &onDark : &onBright, false);
    };
    for (int i = 0; i < n; ++i)
        dot(sx + i * vx, sy + i * vy, i);
    if (m >= 1) {
        // The head's tip is at the shaft's start; its sides open toward the end.
        const double k = headWidth / headLength;
        const double nx = -vy;
        const double ny = vx;
        for (int i = 0; i < m; ++i) {
            dot(sx + i * vx + k * i * nx, sy + i * vy + k * i * ny, i);
            dot(sx + i * vx - k * i * nx, sy + i * vy - k * i * ny, i);
        }
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawGradientLine(int x1, int y1, int x2, int y2, double width, ZQColor start, ZQColor end,
                               double exponent)
{
    const int n = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    const int steps = std::max(n, 1);
    start.alpha = alphaPerDot(start.alpha, width);
    end.alpha = alphaPerDot(end.alpha, width);
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double wd = 1024.0 - std::pow(t, exponent) * 1024.0;
        ZQColor c = start;
        if (!(wd >= 1024.0)) {
            const int64_t w = std::isfinite(wd) ? std::max(static_cast<int64_t>(std::max(wd, -1.0)), int64_t{0}) : 0;
            const auto mix = [w](int64_t a, int64_t b) { return static_cast<int32_t>((a * w + b * (1024 - w)) >> 10); };
            c.c0 = mix(start.c0, end.c0);
            c.c1 = mix(start.c1, end.c1);
            c.c2 = mix(start.c2, end.c2);
            c.alpha = mix(start.alpha, end.alpha);
        }
        SetSmoothed(static_cast<float>(x1 + static_cast<double>(x2 - x1) * i / steps),
                    static_cast<float>(y1 + static_cast<double>(y2 - y1) * i / steps), static_cast<float>(width), &c,
                    false);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawSmoothPoints(double x1, double y1, double x2, double y2, ZQColor color, double diameter,
                               double spacing, bool includeEnd)
{
    const double length = std::hypot(x2 - x1, y2 - y1);
    if (!(length > 0) || !(diameter > 0))
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    const double q = length / spacing;
    const int n = q >= 1 ? static_cast<int>(std::min(q, static_cast<double>(INT_MAX - 1))) : 1;
    const int count = includeEnd ? n + 1 : n;
    for (int i = 0; i < count; ++i) {
        SetSmoothed(static_cast<float>(x1 + (x2 - x1) * i / n), static_cast<float>(y1 + (y2 - y1) * i / n),
                    static_cast<float>(diameter), &color, false);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawCircle(int cx, int cy, int radius, ZQColor color)
{
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    const ZQColor axis = zqdraw::clampedForStore(*this, color);
    SetByFormat<ZQIDF_None>(cx, cy + radius, &axis, true);
    SetByFormat<ZQIDF_None>(cx, cy - radius, &axis, true);
    SetByFormat<ZQIDF_None>(cx + radius, cy, &axis, true);
    SetByFormat<ZQIDF_None>(cx - radius, cy, &axis, true);
    if (radius >= 1) {
        // Midpoint walk over one octant; each point's alpha says how far the true circle
        // passes from the pixel.
        int f = 1 - radius;
        int ddy = -2 * radius;
        int ddx = 1;
        int x = 1;
        int y = radius;
        ZQColor c = color;
        for (;;) {
            if (f >= 0) {
                ddy += 2;
                f += ddy;
                --y;
            }
            const double off = (radius - std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y)) * kOpaque;
            c.alpha = kOpaque - std::abs(static_cast<int>(off));
            const int points[8][2] = {{cx + x, cy + y}, {cx - x, cy + y}, {cx + x, cy - y}, {cx - x, cy - y},
                                      {cx + y, cy + x}, {cx - y, cy + x}, {cx + y, cy - x}, {cx - y, cy - x}};
            for (const auto& p : points)
                SetTransparent(p[0], p[1], &c, true, false);
            ddx += 2;
            f += ddx;
            ++x;
            if (y <= x - 1)
                break;
        }
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawSmoothCircle(int cx, int cy, double radius, double verticalScale, double width, ZQColor first,
                               ZQColor second, double dashLength, int dashShare, bool contrast, int quadrants)
{
    // A ring without width covers no pixel, and its edge distance would divide by zero.
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(radius) || !std::isfinite(verticalScale))
        return true;
    double period = 0.0;
    if (dashLength > 0) {
        // Whole dash periods fill a quarter circle. A dash longer than the radius spans
        // the widest angle there is.
        const double ratio = radius > 0 ? std::min(dashLength / radius, 1.0) : 1.0;
        const double a = std::asin(ratio) * 180.0 / 3.14;
        const int k = a > 0 ? std::max(static_cast<int>(std::min(90.0 / a, 1e6)), 1) : 1;
        period = 90.0 / k;
    } else if (dashLength < 0) {
        period = std::min(-dashLength, 1e4);
    }
    const int P = std::abs(static_cast<int>(period * 65536));
    const double outer = width * 0.5 + radius + 1.0;
    const int R = static_cast<int>(std::clamp(outer, -1.0, 1e6));
    const bool checkBounds = cx - R < 0 || cy - R < 0 || cx + R >= m_width || cy + R >= m_height;
    const int32_t on = static_cast<int32_t>(static_cast<int64_t>(dashShare) * P / 100);
    const int32_t half = static_cast<int32_t>(static_cast<int64_t>(dashShare) * P / 200);
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    int s = 0;
    for (int j = R - 1; j >= 0 && R > 0; --j) {
        const double yj = j * verticalScale;
        for (int i = s; i < R; ++i) {
            const double distance = std::sqrt(static_cast<double>(i) * i + yj * yj) - radius;
            const int e = static_cast<int>(std::trunc(std::clamp(distance * 65280.0, -1e9, 1e9)) / width);
            if (e > 32640)
                break;
            if (e < -32640) {
                s = i + 1;
                continue;
            }
            const ZQColor* pick = &first;
            if (P != 0) {
                float ang = std::atan2(static_cast<float>(i), static_cast<float>(j)) * 57.32484f;
                if (ang < 0)
                    ang += 360.f;
                if ((static_cast<int64_t>(ang * 65536) + half) % P >= on)
                    pick = &second;
            }
            if (pick->alpha == 0)
                continue;
            ZQColor c = *pick;
            c.alpha = static_cast<int32_t>((static_cast<uint32_t>(kOpaque - 2 * std::abs(e)) *
                                            static_cast<uint32_t>(pick->alpha)) /
                                           static_cast<uint32_t>(kOpaque));
            if ((quadrants & 1) && j != 0)
                SetTransparent(cx + i, cy - j, &c, checkBounds, contrast);
            if (quadrants & 2)
                SetTransparent(cx + i, cy + j, &c, checkBounds, contrast);
            if ((quadrants & 4) && i != 0)
                SetTransparent(cx - i, cy + j, &c, checkBounds, contrast);
            if ((quadrants & 8) && i != 0 && j != 0)
                SetTransparent(cx - i, cy - j, &c, checkBounds, contrast);
        }
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::ChangeBrightness(int x, int y, int factor, bool checkBounds, bool darken)
{
    if (!m_data || IsEmpty())
        return false;
    ZQColor c;
    c.colorSpace = ZQICS_RGB;
    c.alpha = kOpaque;
    if (checkBounds && (x != std::clamp(x, 0, m_width - 1) || y != std::clamp(y, 0, m_height - 1))) {
        c.colorSpace = m_colorSpace;
        c.c0 = c.c1 = c.c2 = 0;
    } else {
        GetByFormat<ZQIDF_None>(x, y, &c);
    }
    // Far beyond the scale a value only needs to stay far beyond it; the bound keeps the
    // sum of three channels that the clip below takes within an int.
    constexpr int64_t kFar = int64_t{1} << 29;
    int32_t* channels[3] = {&c.c0, &c.c1, &c.c2};
    for (int32_t* v : channels) {
        int64_t changed;
        if (factor <= 1024 && darken) {
            changed = (static_cast<int64_t>(*v) * factor) >> 10;
        } else {
            const int64_t g = 2048 - static_cast<int64_t>(factor);
            changed = 65535 - ((65535 - static_cast<int64_t>(*v)) * g) / 1024;
        }
        *v = static_cast<int32_t>(std::clamp(changed, -kFar, kFar));
    }
    // A value beyond white (from a float image) is pulled toward the pixel's mean so the
    // hue stays. That leaves a value below black as it is, and brightening by a factor
    // under 1024 pushes dark channels below 0: those are clamped, or their stored bits
    // would wrap round to some bright value.
    c.ClipRGB(true, -1);
    c.ClipRGB(false, 0);
    SetByFormat<ZQIDF_None>(x, y, &c, checkBounds);
    return true;
}

bool ZQImage::ChangeLineBrightness(int x1, int y1, int x2, int y2, bool includeEnd, int factor, bool checkBounds)
{
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    const int n = std::max(std::abs(dx), std::abs(dy));
    // The points of a line from the start up to the end, which a set flag includes.
    const int count = includeEnd ? n + 1 : n;
    const int steps = std::max(n, 1);
    if (count == 0)
        return true;
    if (!LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int i = 0; i < count; ++i) {
        ChangeBrightness(x1 + static_cast<int>(static_cast<int64_t>(i) * dx / steps),
                         y1 + static_cast<int>(static_cast<int64_t>(i) * dy / steps), factor, checkBounds, true);
    }
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool ZQImage::DrawLineByMixingImages(int x1, int y1, int x2, int y2, bool includeEnd, int opacity, ZQImage* source,
                                     int sourceX, int sourceY, ZQTransparencyMode mode)
{
    if (!source)
        return false;
    // Signed extents that count both end pixels in either direction.
    const int ex = x2 >= x1 ? x2 - x1 + 1 : x2 - x1 - 1;
    const int ey = y2 >= y1 ? y2 - y1 + 1 : y2 - y1 - 1;
    const int n = std::max(std::abs(ex), std::abs(ey)) + (includeEnd ? 1 : 0);
    DrawLocks locks(*this, source);
    if (!locks.ok())
        return false;
    for (int i = 0; i < n; ++i) {
        const int x = x1 + static_cast<int>(static_cast<int64_t>(i) * ex / n);
        const int y = y1 + static_cast<int>(static_cast<int64_t>(i) * ey / n);
        const int px = x + sourceX;
        const int py = y + sourceY;
        ZQColor c;
        c.colorSpace = source->m_colorSpace;
        if (px >= 0 && py >= 0 && px < source->m_width && py < source->m_height)
            source->GetByFormat<ZQIDF_None>(px, py, &c);
        c.alpha = static_cast<int32_t>((static_cast<int64_t>(modeAlpha(c.alpha, mode, true)) * opacity) >> 10);
        SetTransparent(x, y, &c, true, false);
    }
    return true;
}

bool ZQImage::DrawShadow(int left, int top, int right, int bottom, int size, int strength, ZQImage* source,
                         int sourceX, int sourceY, ZQTransparencyMode mode)
{
    if (size < 1)
        return true;
    const int dx = sourceX + size - 1 - left;
    const int dy = sourceY + size - 1 - top;
    const int64_t s = static_cast<int64_t>(strength) - 1024;
    const auto factorFor = [s](int64_t w) { return static_cast<int>(((w * s) >> 10) + 1024); };
    for (int k = 0; k < size; ++k) {
        const double t = static_cast<double>(size - k) / size;
        const int wE = static_cast<int>(t * t * 1024);
        {
            // The corners are written here directly, so they hold the locks the line
            // members below take for themselves.
            DrawLocks locks(*this, source);
            if (!locks.ok())
                return false;
            for (int j = 0; j < size; ++j) {
                const double dj = static_cast<double>(j) / size;
                const double dk = static_cast<double>(k) / size;
                const double fall = std::max(1.0 - std::sqrt(dj * dj + dk * dk), 0.0);
                const int w = static_cast<int>(fall * fall * 1024);
                const int points[4][2] = {
                    {left - k, top - j}, {right + k, top - j}, {left - k, bottom + j}, {right + k, bottom + j}};
                for (const auto& p : points) {
                    if (!source) {
                        ChangeBrightness(p[0], p[1], factorFor(w), true, true);
                        continue;
                    }
                    const int px = p[0] + dx;
                    const int py = p[1] + dy;
                    if (px < 0 || py < 0 || px >= source->m_width || py >= source->m_height)
                        continue;
                    ZQColor c;
                    source->GetByFormat<ZQIDF_None>(px, py, &c);
                    c.alpha = static_cast<int32_t>((static_cast<int64_t>(modeAlpha(c.alpha, mode, false)) * w) >> 10);
                    SetTransparent(p[0], p[1], &c, true, false);
                }
            }
        }
        bool ok = true;
        if (source) {
            ok = DrawLineByMixingImages(left + 1, top - k, right - 1, top - k, false, wE, source, dx, dy, mode) &&
                 DrawLineByMixingImages(left + 1, bottom + k, right - 1, bottom + k, false, wE, source, dx, dy, mode) &&
                 DrawLineByMixingImages(left - k, top + 1, left - k, bottom - 1, false, wE, source, dx, dy, mode) &&
                 DrawLineByMixingImages(right + k, top + 1, right + k, bottom - 1, false, wE, source, dx, dy, mode);
        } else {
            const int f = factorFor(wE);
            ok = ChangeLineBrightness(left + 1, top - k, right, top - k, false, f, true) &&
                 ChangeLineBrightness(left + 1, bottom + k, right, bottom + k, false, f, true) &&
                 ChangeLineBrightness(left - k, top + 1, left - k, bottom, false, f, true) &&
                 ChangeLineBrightness(right + k, top + 1, right + k, bottom, false, f, true);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool ZQImage::DrawOval(int x, int y, int feather, ZQImage* source, int insetX, int insetY, ZQTransparencyMode mode,
                       bool shape)
{
    // The rows are written by several workers while the source is read: the source must
    // be another image.
    if (!source || source == this)
        return false;
    if (IsEmpty() || source->IsEmpty())
        return true;
    const int f = std::min(std::min(source->m_width, source->m_height) / 2, feather);
    // The feather falls along an S-shaped curve, steepness 1.5 and threshold 0; the table
    // is the same for every oval, so it is built once.
    static ZQCurve_S_Shape curve(1.5, 0.0, false);
    DrawLocks locks(*this, source);
    if (!locks.ok())
        return false;
    static double averagePerformance = 0.0;
    return ZQMultiThreading::StartThreading(
        [&](ZQThreadingContext* context) {
            return DrawOval_Threaded(&curve, source, x, y, f, insetX, insetY, shape, mode, context);
        },
        0, source->m_height, m_disableThreads == 0, static_cast<double>(source->m_width) * source->m_height,
        &averagePerformance);
}

bool ZQImage::DrawOval_Threaded(ZQCurve_S_Shape* featherCurve, ZQImage* source, int x, int y, int feather, int insetX,
                                int insetY, bool shape, ZQTransparencyMode mode, ZQThreadingContext* context)
{
    const int w = source->m_width - 2 * insetX;
    const int h = source->m_height - 2 * insetY;
    // Narrower than two pixels there is no half axis to scale by.
    if (w < 2 || h < 2) {
        while (context->ClaimNext(64)) {
        }
        return true;
    }
    const int64_t a = w / 2;
    const int64_t b = h / 2;
    const int64_t R = std::max(a, b);
    const int64_t sx = (R << 10) / a;
    const int64_t sy = (R << 10) / b;
    const int64_t inner = R > feather ? R - feather : 1;
    const int64_t inner2 = R - feather < 2 ? 1 : inner * inner;
    const double innerRadius = std::sqrt(static_cast<double>(inner2));
    const double zone = static_cast<double>(R) - innerRadius;
    const int64_t R2 = R * R;
    while (context->ClaimNext(4)) {
        for (int r = context->index; r < context->index + context->count; ++r) {
            const int sr = insetY + r;
            const int dr = y + r;
            if (sr < 0 || sr >= source->m_height || dr < 0 || dr >= m_height)
                continue;
            const int64_t Y = ((r - b) * sy) >> 10;
            for (int c = 0; c < w; ++c) {
                const int sc = insetX + c;
                const int dc = x + c;
                if (sc < 0 || sc >= source->m_width || dc < 0 || dc >= m_width)
                    continue;
                const int64_t acc = -a * sx + c * sx;
                const int64_t X = acc >> 10;
                int64_t U = X;
                int64_t V = Y;
                if (shape) {
                    // Two mirrored ellipses turned by 45 degrees, pushed a tenth of R
                    // toward the middle.
                    const int64_t sigma = acc < 1024 ? 1 : -1;
                    const int64_t Xp = static_cast<int64_t>(sigma * ((a * sx) >> 10) * 0.1) + X;
                    U = (static_cast<int64_t>((sigma * Xp - Y) * 0.70710678) * 3) / 2;
                    V = static_cast<int64_t>((sigma * Y + Xp) * 0.70710678);
                }
                const int64_t d2 = U * U + V * V;
                if (d2 > R2)
                    continue;
                int weight = 1024;
                if (d2 > inner2 && zone > 0) {
                    // The feather zone runs from the inner radius to R along the falling curve.
                    const double e = (std::sqrt(static_cast<double>(d2)) - innerRadius) / zone;
                    const int at = std::clamp(static_cast<int>(e * 65535.0), 0, 65535);
                    weight = static_cast<int>(static_cast<int64_t>((*featherCurve)[at]) * 1024 / 65535);
                }
                ZQColor col;
                source->GetByFormat<ZQIDF_None>(sc, sr, &col);
                col.alpha = static_cast<int32_t>((static_cast<int64_t>(modeAlpha(col.alpha, mode, false)) * weight) >> 10);
                SetTransparent(dc, dr, &col, false, false);
            }
        }
    }
    return true;
}
