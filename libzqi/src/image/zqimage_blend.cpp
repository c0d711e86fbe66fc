// The blended single-pixel write of ZQImage that every drawing member ends in.

#include "zqdraw_p.h"

#include <cmath>

namespace {

// Mixes a colour with alpha `alpha` (of 0xFF00) over a four-channel pixel whose alpha
// sample sits at index `alphaAt` and its channels from `firstAt` on. `shift` is 8 for
// 8-bit samples, whose colour values are taken from the 16-bit scale, and 0 for 16-bit.
template <typename T>
void compositeOver(T* px, int alphaAt, int firstAt, const ZQColor& c, int alpha, int shift)
{
    const double full = shift ? 255.0 : 65280.0;
    const double sa = alpha / 65280.0;
    const double da = std::min(static_cast<double>(px[alphaAt]), full) / full;
    const double na = 1.0 - (1.0 - da) * (1.0 - sa);
    const double pixelWeight = (1.0 - sa) * da;
    const int max = shift ? 255 : 65535;
    const int colour[3] = {c.c0 >> shift, c.c1 >> shift, c.c2 >> shift};
    for (int k = 0; k < 3; ++k) {
        const double v = (colour[k] * sa + px[firstAt + k] * pixelWeight) / na;
        px[firstAt + k] = static_cast<T>(std::clamp(static_cast<int>(std::lround(v)), 0, max));
    }
    px[alphaAt] = static_cast<T>(std::lround(na * full));
}

} // namespace

void ZQImage::SetTransparent(int x, int y, const ZQColor* color, bool checkBounds, bool contrast)
{
    const bool inside = x >= 0 && y >= 0 && x < m_width && y < m_height;
    if (!color || !m_data || (checkBounds && !inside))
        return;
    ZQColor c = *color;
    if (contrast) {
        const int v = zqdraw::isDark(*this, x, y) ? 65535 : 0;
        c.c0 = c.c1 = c.c2 = v;
    }
    if (c.alpha <= 0)
        return;
    c = zqdraw::clampedForStore(*this, c);
    if (c.alpha >= 0xFF00) {
        SetByFormat<ZQIDF_None>(x, y, &c, false);
        return;
    }
    if (zqdraw::isYUV(*this)) {
        // Blending works on the stored samples, in which chroma carries its offset.
        c.c1 += 32768;
        c.c2 += 32768;
    }
    const int a = c.alpha * 1024 / 65280;
    const int b = 1024 - a;
    uint8_t* p = PixelAddress(x, y);
    const int colour[3] = {c.c0, c.c1, c.c2};
    switch (m_format) {
    case ZQIDF_Gray8:
    case ZQIDF_RGB8:
        for (int k = 0; k < m_channels; ++k)
            p[k] = static_cast<uint8_t>(((colour[k] >> 8) * a + p[k] * b) >> 10);
        break;
    case ZQIDF_Gray16:
    case ZQIDF_RGB16: {
        auto* s = reinterpret_cast<uint16_t*>(p);
        for (int k = 0; k < m_channels; ++k)
            s[k] = static_cast<uint16_t>((colour[k] * a + s[k] * b) >> 10);
        break;
    }
    case ZQIDF_GrayF: {
        auto* s = reinterpret_cast<float*>(p);
        s[0] = (static_cast<float>(b) * s[0] + static_cast<float>(colour[0]) * static_cast<float>(a)) / 1024.f;
        break;
    }
    case ZQIDF_RGBA8: compositeOver(p, 3, 0, c, c.alpha, 8); break;
    case ZQIDF_ARGB8: compositeOver(p, 0, 1, c, c.alpha, 8); break;
    case ZQIDF_RGBA16: compositeOver(reinterpret_cast<uint16_t*>(p), 3, 0, c, c.alpha, 0); break;
    case ZQIDF_ARGB16: compositeOver(reinterpret_cast<uint16_t*>(p), 0, 1, c, c.alpha, 0); break;
    default: break; // three- and four-channel float pixels change only through the opaque write
    }
}
