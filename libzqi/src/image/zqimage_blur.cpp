// Smoothing of ZQImage: the two-direction averaging blur.

#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kTimeout = 360000.0;

// A first-order recursive smoother run forward and then backward along one line of
// samples, which gives a symmetric, roughly Gaussian kernel whose width grows with r.
template <typename T>
void smoothLine(T* first, std::ptrdiff_t step, int count, int channels, float feedback, std::vector<float>& line)
{
    if (count < 2 || feedback <= 0.f)
        return;
    line.resize(static_cast<size_t>(count));
    const float in = 1.f - feedback;
    for (int c = 0; c < channels; ++c) {
        T* p = first + c;
        float y = static_cast<float>(p[0]);
        for (int i = 0; i < count; ++i) {
            y = feedback * y + in * static_cast<float>(p[i * step]);
            line[static_cast<size_t>(i)] = y;
        }
        y = line[static_cast<size_t>(count - 1)];
        for (int i = count - 1; i >= 0; --i) {
            y = feedback * y + in * line[static_cast<size_t>(i)];
            if constexpr (std::is_same_v<T, float>)
                p[i * step] = y;
            else
                p[i * step] = static_cast<T>(std::clamp(y + 0.5f, 0.f, 65535.f));
        }
    }
}

template <typename T>
void blurImage(ZQImage& img, float radiusX, float radiusY)
{
    const auto feedback = [](float r) { return r > 0.f ? std::exp(-1.f / r) : 0.f; };
    const float fx = feedback(radiusX);
    const float fy = feedback(radiusY);
    const int ch = img.m_channels;
    std::vector<float> line;
    for (int y = 0; y < img.m_height; ++y)
        smoothLine(reinterpret_cast<T*>(img.PixelAddress(0, y)), ch, img.m_width, ch, fx, line);
    const std::ptrdiff_t rowStep = img.m_stride / static_cast<std::ptrdiff_t>(sizeof(T));
    for (int x = 0; x < img.m_width; ++x)
        smoothLine(reinterpret_cast<T*>(img.PixelAddress(x, 0)), rowStep, img.m_height, ch, fy, line);
}

} // namespace

bool ZQImage::Blur(const ZQImage* source, float radius, ZQI_BlurMethod method, ZQImage* /*map*/, int /*option*/,
                   float radius2, ZQListener* /*listener*/)
{
    if (method != ZQIBM_TwoDirAveraging)
        return false;
    if (source && source != this) {
        if (!CopyImage(source, IncreaseBitDepth(source->m_format, 16)))
            return false;
    }
    if (IsEmpty() || m_channels == 0)
        return false;
    if (m_bytesPerSample == 1) {
        ZQImage temp;
        temp.MoveImage(this, true);
        if (!CopyImage(&temp, IncreaseBitDepth(temp.m_format, 16)))
            return false;
    }
    if ((m_format & 0x1000) != 0 || m_stride % m_bytesPerSample != 0)
        return false;
    const float larger = static_cast<float>(std::max(m_width, m_height));
    const auto toPixels = [larger](float r) { return r >= 0.f ? larger * r / 100.f : -r; };
    const float r1 = toPixels(radius);
    const float r2 = radius2 == 0.f ? r1 : toPixels(radius2);
    if (!LockData(true, true, true, false, kTimeout))
        return false;
    if (m_bytesPerSample == 2)
        blurImage<uint16_t>(*this, r1, r2);
    else
        blurImage<float>(*this, r1, r2);
    UnlockData(true, true, true);
    return true;
}
