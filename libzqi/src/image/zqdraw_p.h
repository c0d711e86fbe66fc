#pragma once
// Helpers shared by the drawing members of ZQImage.

#include "zqimage.h"

#include <algorithm>

namespace zqdraw {

constexpr double kLockTimeout = 360000.0;

inline bool isYUV(const ZQImage& img)
{
    return img.m_colorSpace == 3 || img.m_colorSpace == 4;
}

// The colour limited to what an integer sample can hold, so that a value beyond the
// 16-bit scale (from a float source, say) is stored as the nearest limit instead of
// wrapping: channels and alpha on 0..65535, the signed chroma of a YUV image on
// -32768..32767. Float images hold any value and get the colour unchanged.
inline ZQColor clampedForStore(const ZQImage& img, ZQColor c)
{
    if (img.m_bytesPerSample != 1 && img.m_bytesPerSample != 2)
        return c;
    if (isYUV(img))
        c.ClipYUV(false);
    else
        c.ClipRGB(false, 0);
    c.alpha = std::clamp(c.alpha, 0, 65535);
    return c;
}

// Whether a pixel reads as dark: its channels 0 to 2 add up to less than 0x18000.
// A position outside the image reads as black.
inline bool isDark(const ZQImage& img, int x, int y)
{
    if (x < 0 || y < 0 || x >= img.m_width || y >= img.m_height || !img.m_data)
        return true;
    ZQColor p;
    img.GetByFormat<ZQIDF_None>(x, y, &p);
    return p.c0 + p.c1 + p.c2 < 0x18000;
}

} // namespace zqdraw
