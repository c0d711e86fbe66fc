#include "zqimagepyramid.h"

#include <cmath>

namespace {

constexpr int kMaxLevels = 32;

} // namespace

bool ZQImagePyramid::CreatePyramid(const ZQImage* source, bool floatSamples, float scale, int minSize,
                                   int levelLimit, InterpolationType kernel, const ZQImage* alpha,
                                   ZQListener* listener)
{
    if (!source || source->IsEmpty() || alpha || !(scale > 1.f))
        return false;
    const ZQI_DataFormat format = ZQImage::ConvertDataFormat(source->m_format, floatSamples ? 32 : 16, 0);
    const int limit = levelLimit > 0 ? std::min(levelLimit, kMaxLevels) : kMaxLevels;
    int count = 0;
    for (; count < limit; ++count) {
        ZQIPyramidLayer* previous = count > 0 ? m_layers[static_cast<size_t>(count - 1)].get() : nullptr;
        int w = source->m_width, h = source->m_height;
        if (previous) {
            if (previous->m_width == 1 && previous->m_height == 1)
                break;
            w = static_cast<int>(std::ceil(previous->m_width / scale));
            h = static_cast<int>(std::ceil(previous->m_height / scale));
            if (minSize != 0 && (w < minSize || h < minSize))
                break;
        }
        if (static_cast<int>(m_layers.size()) <= count)
            m_layers.push_back(std::make_shared<ZQIPyramidLayer>());
        ZQIPyramidLayer& layer = *m_layers[static_cast<size_t>(count)];
        layer.m_differential = false;
        bool ok;
        if (!previous)
            ok = layer.CopyImage(source, format);
        else if (kernel == itBilinear && scale == 2.f && !floatSamples)
            ok = layer.FastDownSizeBy2(previous, false);
        else
            ok = layer.ResizeTo(previous, w, h, kernel, false, count == 1 ? listener : nullptr);
        if (!ok) {
            m_layers.resize(static_cast<size_t>(count));
            return false;
        }
    }
    m_layers.resize(static_cast<size_t>(count));
    return count > 0;
}

ZQImagePyramid::ZQIPyramidLayer* ZQImagePyramid::GetLayer(int level)
{
    return level >= 0 && level < GetLayerCount() ? m_layers[static_cast<size_t>(level)].get() : nullptr;
}

const ZQImagePyramid::ZQIPyramidLayer* ZQImagePyramid::GetLayer(int level) const
{
    return level >= 0 && level < GetLayerCount() ? m_layers[static_cast<size_t>(level)].get() : nullptr;
}
