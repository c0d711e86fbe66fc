#pragma once
// Helpers shared by the colour-space, tone, statistics and channel operations of ZQImage.

#include "zqimage.h"
#include "zqlock.h"

#include <algorithm>

namespace zqtone {

constexpr double kTimeout = 360000.0;

// Operations that take no data lock of their own still need the buffer, which the first
// lock provides; an image whose lock the caller holds already has it.
inline bool ensurePixels(ZQImage& image)
{
    if (image.m_data)
        return true;
    ZQLockHolder hold(image.m_lock);
    return image.m_data || image.PreparePixelData();
}

// An empty rectangle stands for the whole image; any other is kept inside it.
inline ZQRectT<int> areaOf(const ZQImage& image, const ZQRectT<int>& rect)
{
    if (rect.IsEmpty())
        return ZQRectT<int>(0, 0, image.m_width, image.m_height);
    return ZQRectT<int>(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, image.m_width),
                        std::min(rect.bottom, image.m_height));
}

// First colour sample of a pixel: 1 for alpha-first layouts.
inline int colorOffset(const ZQImage& image)
{
    return (image.m_format >> 12) & 15;
}

} // namespace zqtone
