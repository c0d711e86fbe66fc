// Resize front ends, cropping and margin handling of ZQImage. The pixel work is the
// scaled draw's; these check the arguments, lay out the result and pass it on.

#include "zqimage.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTimeout = 360000.0;

// Channel sum above which a pixel counts as picture rather than black band (49 in 8-bit
// samples).
constexpr int kBrightSum = 12290;

bool isBlack(const ZQColor& c)
{
    return c.c0 < 256 && c.c1 < 256 && c.c2 < 256;
}

} // namespace

bool ZQImage::ApplyProportions(int sourceWidth, int sourceHeight, int* width, int* height)
{
    if (!width || !height)
        return false;
    const double scale = std::min(static_cast<double>(*height) / std::max(sourceHeight, 1),
                                  static_cast<double>(*width) / std::max(sourceWidth, 1));
    *width = static_cast<int>(sourceWidth * scale + 0.5);
    *height = static_cast<int>(sourceHeight * scale + 0.5);
    return true;
}

bool ZQImage::Resize(const ZQImage* source, InterpolationType interpolation, float scaleX, float scaleY,
                     ZQListener* listener)
{
    if (scaleY == 0.f)
        scaleY = scaleX;
    if (!source || source == this) {
        if ((scaleX == 1.f && scaleY == 1.f) || IsEmpty())
            return true;
        // The resized image is built beside the pixels and replaces them only once it is
        // complete, so a resize that fails leaves the image as it was.
        ZQImage resized;
        resized.m_disableThreads = m_disableThreads;
        if (!resized.Resize(this, interpolation, scaleX, scaleY, listener))
            return false;
        resized.m_colorSpace = m_colorSpace;
        return MoveImage(&resized, false);
    }
    SetMemAllocationPolicy(source->m_memAllocationPolicy);
    if (IsEmpty()) {
        const float w = static_cast<float>(source->m_width) * scaleX + 0.01f;
        const float h = static_cast<float>(source->m_height) * scaleY + 0.01f;
        if (!(w >= 1.f) || !(h >= 1.f) || w > 2e9f || h > 2e9f)
            return false;
        if (!Create(static_cast<int>(w), static_cast<int>(h), source->m_format, false) || IsEmpty())
            return false;
    }
    return Draw(source, nullptr, 0.0, 0.0, scaleX, scaleY, 1.0, interpolation, ZQTM_OpaqueSource | ZQTM_CopyWithAlpha,
                listener);
}

bool ZQImage::ResizeTo(const ZQImage* source, int width, int height, InterpolationType interpolation, bool keepAspect,
                       ZQListener* listener)
{
    const ZQImage* s = source ? source : this;
    if (s->IsEmpty())
        return false;
    if (s == this && m_width == width && m_height == height)
        return true;
    if (keepAspect)
        ApplyProportions(s->m_width, s->m_height, &width, &height);
    float fx = static_cast<float>(width) / static_cast<float>(s->m_width);
    float fy = static_cast<float>(height) / static_cast<float>(s->m_height);
    if (keepAspect)
        fx = fy = std::max(fx, fy);
    return Resize(s, interpolation, fx, fy, listener);
}

bool ZQImage::Crop(const ZQRectT<int>& rect)
{
    if (rect == ZQRectT<int>(0, 0, m_width, m_height))
        return true;
    return CopyRect(this, 0, 0, rect, true, false, true);
}

bool ZQImage::FillWithImage(const ZQImage* source, InterpolationType interpolation, int x, int y, int width,
                            int height, ZQTransparencyMode mode)
{
    if (!source)
        return false;
    if (width == -1)
        width = m_width;
    if (height == -1)
        height = m_height;
    width = std::clamp(width, 0, std::max(0, m_width - x));
    height = std::clamp(height, 0, std::max(0, m_height - y));
    if (source->IsEmpty())
        return true;
    if (source->m_width == 1 && source->m_height == 1) {
        // One pixel fills the whole image with its colour.
        auto* src = const_cast<ZQImage*>(source);
        if (!src->LockData(ZQDataLock::Read, kTimeout))
            return false;
        ZQColor c;
        source->GetByFormat<ZQIDF_None>(0, 0, &c);
        src->UnlockData(ZQDataLock::Read);
        return FillRectangle(ZQRectT<int>(0, 0, m_width, m_height), c);
    }
    return Draw(source, nullptr, 0.0, 0.0, static_cast<double>(width) / source->m_width,
                static_cast<double>(height) / source->m_height, 1.0, interpolation, mode, nullptr);
}

ZQRectT<int> ZQImage::DetectBlackMargins() const
{
    const ZQRectT<int> whole(0, 0, m_width, m_height);
    if (m_height < 4 || m_width <= 0 || m_channels == 0)
        return whole;
    auto* self = const_cast<ZQImage*>(this);
    if (!self->LockData(ZQDataLock::Read, kTimeout))
        return whole;
    const auto bright = [this](int y) {
        ZQColor c;
        for (int x = 0; x < m_width; ++x) {
            GetByFormat<ZQIDF_None>(x, y, &c);
            if (c.c0 + c.c1 + c.c2 > kBrightSum)
                return true;
        }
        return false;
    };
    ZQRectT<int> result = whole;
    for (int y = 0; y < m_height / 4; ++y) {
        if (bright(y) && bright(m_height - 1 - y)) {
            if (y > 0)
                result = ZQRectT<int>(0, y, m_width, m_height - y);
            break;
        }
    }
    self->UnlockData(ZQDataLock::Read);
    return result;
}

bool ZQImage::CropBlackMargins()
{
    const ZQRectT<int> r = DetectBlackMargins();
    if (r == ZQRectT<int>(0, 0, m_width, m_height))
        return true;
    return CopyRect(this, 0, 0, r, true, false, true);
}

bool ZQImage::FillBlackBorderWithSmoothedValues(ZQRectT<int> rect, double /*unused*/)
{
    if (IsEmpty() || m_channels == 0)
        return true;
    rect.left = std::clamp(rect.left, 0, m_width);
    rect.top = std::clamp(rect.top, 0, m_height);
    rect.right = std::clamp(rect.right, rect.left, m_width);
    rect.bottom = std::clamp(rect.bottom, rect.top, m_height);
    // The image's pixels may not have been provided yet; the lock provides them.
    if (!LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    const ZQI_DataFormat lineFormat = IncreaseBitDepth(m_format, 16);
    // Carries a smoothed line outward: `steps` steps, each on the row or column that
    // `place` names, over `length` pixels starting at `first`. Rows or columns that a
    // clipped rectangle would put outside the image are skipped.
    const auto band = [&](bool rows, int steps, int first, int length, auto place) {
        ZQImage line;
        if (length <= 0 || !line.Create(length, 1, lineFormat, true) || line.IsEmpty())
            return;
        ZQColor c, l;
        for (int i = 0; i < steps; ++i) {
            line.Blur(nullptr, -10.f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.f, nullptr);
            const int at = place(i);
            if (at < 0 || at >= (rows ? m_height : m_width))
                continue;
            if (!line.LockData(ZQDataLock::ReadWrite, kTimeout))
                return;
            for (int k = 0; k < length; ++k) {
                const int x = rows ? first + k : at;
                const int y = rows ? at : first + k;
                GetByFormat<ZQIDF_None>(x, y, &c);
                if (isBlack(c)) {
                    line.GetByFormat<ZQIDF_None>(k, 0, &l);
                    SetByFormat<ZQIDF_None>(x, y, &l, false);
                } else {
                    line.SetByFormat<ZQIDF_None>(k, 0, &c, false);
                }
            }
            line.UnlockData(ZQDataLock::ReadWrite);
        }
    };
    band(true, rect.top + 1, rect.left, rect.Width(), [&](int i) { return rect.top - i; });
    band(true, m_height - rect.bottom + 1, rect.left, rect.Width(), [&](int i) { return rect.bottom - 1 + i; });
    band(false, rect.left + 1, 0, m_height, [&](int i) { return rect.left - i; });
    band(false, m_width - rect.right + 1, 0, m_height, [&](int i) { return rect.right - 1 + i; });
    UnlockData(ZQDataLock::ReadWrite);
    return true;
}
