// Scaled drawing of one image into another.

#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTimeout = 360000.0;

int32_t mix(int32_t d, int32_t s, double w)
{
    return static_cast<int32_t>(std::lround(d + (s - d) * w));
}

} // namespace

bool ZQImage::Draw(const ZQImage* source, ZQRectT<int>* rect, double sourceX, double sourceY, double zoomX,
                   double zoomY, double opacity, InterpolationType interpolation, ZQTransparencyMode mode,
                   ZQListener* /*listener*/)
{
    if (!source || source == this)
        return false;
    if (!std::isfinite(zoomX) || !std::isfinite(zoomY) || !std::isfinite(sourceX) || !std::isfinite(sourceY))
        return false;
    if (IsEmpty() || source->IsEmpty() || m_channels == 0 || source->m_channels == 0)
        return !source->IsEmpty() ? false : true;
    if (source->m_channels != 4)
        mode |= ZQTM_OpaqueSource;

    ZQRectT<int> target = rect && !rect->IsEmpty() ? *rect : ZQRectT<int>(0, 0, m_width, m_height);
    const double tw = target.Width();
    const double th = target.Height();
    const double sw = source->m_width - sourceX;
    const double sh = source->m_height - sourceY;
    const bool special = (zoomX == -1 && zoomY == -1) || (zoomX == -2 && zoomY == -2) || (zoomX == -3 && zoomY == -3);
    if (special) {
        if (sw <= 0 || sh <= 0)
            return false;
        if (zoomX == -1) {
            zoomX = tw / sw;
            zoomY = th / sh;
        } else {
            const bool centred = zoomX == -3;
            zoomX = zoomY = std::min(tw / sw, th / sh);
            const int w = static_cast<int>(std::lround(sw * zoomX));
            const int h = static_cast<int>(std::lround(sh * zoomY));
            if (centred) {
                target.left += (static_cast<int>(tw) - w) / 2;
                target.top += (static_cast<int>(th) - h) / 2;
            }
            target.right = target.left + w;
            target.bottom = target.top + h;
        }
    }
    if (!(zoomX > 0) || !(zoomY > 0))
        return false;

    // The area actually drawn: the target rectangle clipped to this image and to
    // where the scaled source lands.
    ZQRectT<int> area = target;
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, m_width);
    area.bottom = std::min(area.bottom, m_height);
    const double endX = target.left + (source->m_width - sourceX) * zoomX;
    const double endY = target.top + (source->m_height - sourceY) * zoomY;
    area.right = std::min<int>(area.right, static_cast<int>(std::ceil(std::min(endX, 1e9))));
    area.bottom = std::min<int>(area.bottom, static_cast<int>(std::ceil(std::min(endY, 1e9))));
    if (rect)
        *rect = area;
    if (area.IsEmpty())
        return true;

    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(true, true, false, false, kTimeout))
        return false;
    if (!LockData(true, true, true, false, kTimeout) || !m_data) {
        src->UnlockData(true, true, false);
        return false;
    }
    const bool opaque = (mode & ZQTM_OpaqueSource) != 0;
    const bool invert = (mode & ZQTM_InvertAlpha) != 0;
    const bool copyAlpha = opaque && (mode & ZQTM_CopyWithAlpha) != 0;
    const bool nearest = interpolation == itNearestNeighbour;
    const bool sameFormat = m_format == source->m_format;
    const double op = std::clamp(opacity, 0.0, 1.0);
    const int maxX = source->m_width - 1;
    const int maxY = source->m_height - 1;
    ZQColor s, d, s00, s01, s10, s11;
    for (int y = area.top; y < area.bottom; ++y) {
        const double fy = sourceY + (y - target.top + 0.5) / zoomY;
        for (int x = area.left; x < area.right; ++x) {
            const double fx = sourceX + (x - target.left + 0.5) / zoomX;
            if (nearest) {
                const int ix = std::clamp(static_cast<int>(std::floor(fx)), 0, maxX);
                const int iy = std::clamp(static_cast<int>(std::floor(fy)), 0, maxY);
                if (sameFormat && op >= 1.0 && (opaque || m_channels != 4) && (copyAlpha || m_channels != 4)) {
                    std::memcpy(PixelAddress(x, y), source->PixelAddress(ix, iy), m_pixelSize);
                    continue;
                }
                source->GetByFormat<ZQIDF_None>(ix, iy, &s);
            } else {
                const double gx = std::clamp(fx - 0.5, 0.0, static_cast<double>(maxX));
                const double gy = std::clamp(fy - 0.5, 0.0, static_cast<double>(maxY));
                const int x0 = static_cast<int>(gx);
                const int y0 = static_cast<int>(gy);
                const int x1 = std::min(x0 + 1, maxX);
                const int y1 = std::min(y0 + 1, maxY);
                const double wx = gx - x0;
                const double wy = gy - y0;
                source->GetByFormat<ZQIDF_None>(x0, y0, &s00);
                source->GetByFormat<ZQIDF_None>(x1, y0, &s01);
                source->GetByFormat<ZQIDF_None>(x0, y1, &s10);
                source->GetByFormat<ZQIDF_None>(x1, y1, &s11);
                const auto lerp2 = [&](int32_t a, int32_t b, int32_t c, int32_t e) {
                    const double top = a + (b - a) * wx;
                    const double bottom = c + (e - c) * wx;
                    return static_cast<int32_t>(std::lround(top + (bottom - top) * wy));
                };
                s.colorSpace = s00.colorSpace;
                s.c0 = lerp2(s00.c0, s01.c0, s10.c0, s11.c0);
                s.c1 = lerp2(s00.c1, s01.c1, s10.c1, s11.c1);
                s.c2 = lerp2(s00.c2, s01.c2, s10.c2, s11.c2);
                s.alpha = lerp2(s00.alpha, s01.alpha, s10.alpha, s11.alpha);
            }
            int32_t alpha = opaque ? 0xFF00 : (invert ? 0xFF00 - s.alpha : s.alpha);
            double w = op * std::clamp(alpha, 0, 0xFF00) / 65280.0;
            if (w >= 1.0 && (copyAlpha || m_channels != 4 || opaque)) {
                if (!copyAlpha)
                    s.alpha = 0xFF00;
                SetByFormat<ZQIDF_None>(x, y, &s, false);
                continue;
            }
            GetByFormat<ZQIDF_None>(x, y, &d);
            d.c0 = mix(d.c0, s.c0, w);
            d.c1 = mix(d.c1, s.c1, w);
            d.c2 = mix(d.c2, s.c2, w);
            d.alpha = std::max(d.alpha, static_cast<int32_t>(w * 0xFF00));
            SetByFormat<ZQIDF_None>(x, y, &d, false);
        }
    }
    UnlockData(true, true, true);
    src->UnlockData(true, true, false);
    return true;
}
