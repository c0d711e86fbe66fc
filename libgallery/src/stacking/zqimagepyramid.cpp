#include "zqimagepyramid.h"

#include "zqmultithreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kMaxLevels = 32;
constexpr double kLockTimeout = 360000.0;

// Seconds per pixel of the level passes, shared by every pyramid of the process.
double g_levelAverage = 0.0;
double g_drawAverage = 0.0;

// The next coarser level resized to the size of level, in a new image of the coarser
// level's format; null when the resize fails.
std::unique_ptr<ZQImage> upsized(const ZQImage& coarser, const ZQImage& level, InterpolationType kernel,
                                 ZQListener* listener)
{
    auto image = std::make_unique<ZQImage>();
    if (!image->ResizeTo(&coarser, level.m_width, level.m_height, kernel, false, listener) ||
        image->m_width != level.m_width || image->m_height != level.m_height)
        return nullptr;
    return image;
}

// Runs rowJob(level samples, upsized samples, samples in a row) over the rows of level,
// both images locked (level for writing). The sample type is the caller's.
template <typename T, typename RowJob>
bool overRows(ZQImage& level, ZQImage& up, RowJob rowJob)
{
    if (!up.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!level.LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
        up.UnlockData(ZQDataLock::Read);
        return false;
    }
    const int n = level.m_width * level.m_channels;
    const ZQThreadingJob job = [&](ZQThreadingContext* context) {
        while (context->ClaimNext(1)) {
            const int y = context->index;
            rowJob(reinterpret_cast<T*>(level.PixelAddress(0, y)), reinterpret_cast<const T*>(up.PixelAddress(0, y)),
                   n);
        }
        return true;
    };
    const bool ok = ZQMultiThreading::StartThreading(job, 0, level.m_height - 1, level.m_disableThreads == 0,
                                                     static_cast<double>(n) * level.m_height, &g_levelAverage);
    level.UnlockData(ZQDataLock::ReadWrite);
    up.UnlockData(ZQDataLock::Read);
    return ok;
}

// The stored band of a 16-bit level: half the difference, biased by 32768. Halving drops
// the lowest bit; an odd difference rounds up, so that the collapse restores the sample or
// one step above it, never one below. One below would cost a whole step when the restored
// picture is written back to 8 bits (the high byte), since the samples of an 8-bit
// picture are multiples of 256: a stack of one repeated 8-bit layer came back a step
// darker in a third to a half of its samples. Only the largest difference, 65535, is
// stored one short.
uint16_t halfDifference(int level, int upsized)
{
    return static_cast<uint16_t>(std::min(((level - upsized + 1) >> 1) + 32768, 65535));
}

// Sample i of a row of pixels of `channels` samples is one of the first three channels.
bool isColourSample(int i, int channels)
{
    return channels < 4 || i % channels < 3;
}

} // namespace

bool ZQImagePyramid::CreatePyramid(ZQI_DataFormat format, int width, int height, float scale, int minSize,
                                   int levelLimit, bool differential)
{
    m_layers.clear();
    if (width <= 0 || height <= 0 || !(scale > 1.f) || !std::isfinite(scale) || ZQI_Channels(format) == 0)
        return false;
    const int limit = levelLimit > 0 ? std::min(levelLimit, kMaxLevels) : kMaxLevels;
    int w = width, h = height;
    while (static_cast<int>(m_layers.size()) < limit) {
        auto layer = std::make_shared<ZQIPyramidLayer>();
        if (!layer->Create(w, h, format, true) || !layer->AllocatePixelData()) {
            m_layers.clear();
            return false;
        }
        m_layers.push_back(layer);
        if (w == 1 && h == 1)
            break;
        w = static_cast<int>(std::ceil(w / scale));
        h = static_cast<int>(std::ceil(h / scale));
        if (minSize != 0 && (w < minSize || h < minSize))
            break;
    }
    for (size_t i = 0; i + 1 < m_layers.size(); ++i)
        m_layers[i]->m_differential = differential;
    return true;
}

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

bool ZQImagePyramid::CalculateDifferencialLayers(InterpolationType kernel, ZQListener* listener)
{
    const int count = GetLayerCount();
    for (int i = 0; i + 1 < count; ++i) {
        ZQIPyramidLayer& level = *m_layers[static_cast<size_t>(i)];
        const auto up = upsized(*m_layers[static_cast<size_t>(i + 1)], level, kernel, i == 0 ? listener : nullptr);
        if (!up || up->m_format != level.m_format)
            return false;
        const int channels = level.m_channels;
        bool ok = false;
        if (level.m_bytesPerSample == 2) {
            ok = overRows<uint16_t>(level, *up, [channels](uint16_t* l, const uint16_t* u, int n) {
                for (int k = 0; k < n; ++k)
                    if (isColourSample(k, channels))
                        l[k] = halfDifference(l[k], u[k]);
            });
        } else if (level.m_bytesPerSample == 4) {
            ok = overRows<float>(level, *up, [channels](float* l, const float* u, int n) {
                for (int k = 0; k < n; ++k)
                    if (isColourSample(k, channels))
                        l[k] = (l[k] - u[k]) * 0.5f + 32768.f;
            });
        }
        if (!ok)
            return false;
        level.m_differential = true;
    }
    if (count > 0)
        m_layers.back()->m_differential = false;
    return true;
}

bool ZQImagePyramid::CollapsePyramid(InterpolationType kernel, bool weighted, ZQListener* listener)
{
    const int count = GetLayerCount();
    for (int i = count - 2; i >= 0; --i) {
        ZQIPyramidLayer& level = *m_layers[static_cast<size_t>(i)];
        const bool rightSize = weighted ? level.m_bytesPerSample == 4 && level.m_channels == 4
                                        : level.m_bytesPerSample == 2;
        if (!rightSize)
            return false;
        const auto up = upsized(*m_layers[static_cast<size_t>(i + 1)], level, kernel, i == count - 2 ? listener : nullptr);
        if (!up || up->m_format != level.m_format)
            return false;
        const int channels = level.m_channels;
        bool ok;
        if (!weighted) {
            ok = overRows<uint16_t>(level, *up, [channels](uint16_t* l, const uint16_t* u, int n) {
                for (int k = 0; k < n; ++k)
                    if (isColourSample(k, channels))
                        l[k] = static_cast<uint16_t>(std::clamp(u[k] + 2 * (l[k] - 32768), 0, 65535));
            });
        } else {
            // Every restored level is rounded to whole steps, like the 16-bit levels whose
            // differences the bands hold (their upsizing was rounded too). Unrounded, the
            // float upsizing lies up to half a step off it, and over the levels a repeated
            // 8-bit layer came back a step darker in places.
            const bool finest = i == 0;
            ok = overRows<float>(level, *up, [finest](float* l, const float* u, int n) {
                for (int k = 0; k < n; k += 4) {
                    const float weight = std::max(l[k + 3], 1e-7f);
                    for (int c = 0; c < 3; ++c) {
                        const float v = std::round(l[k + c] * 2.f / weight + u[k + c]);
                        l[k + c] = finest ? std::clamp(v, 0.f, 65535.f) : v;
                    }
                    l[k + 3] = 0.f;
                }
            });
        }
        if (!ok)
            return false;
        level.m_differential = false;
    }
    return true;
}

bool ZQImagePyramid::DrawDifferencialImage(ZQImage* source, ZQImage* target, int gain, ZQRectT<int> rect,
                                           ZQThreadingContext* context)
{
    if (!source || !target || source == target || source->IsEmpty() || target->IsEmpty() || source->m_channels == 0 ||
        target->m_channels == 0)
        return false;
    rect = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, source->m_width),
            std::min(rect.bottom, source->m_height)};
    const int width = std::min(rect.Width(), target->m_width);
    const int height = std::min(rect.Height(), target->m_height);
    const int alphaFirst = (source->m_format & 0x1000) ? 1 : 0;
    const int green = source->m_channels == 1 ? 0 : 1 + alphaFirst;
    const int targetFirst = (target->m_format & 0x1000) ? 1 : 0;
    const int targetColours = target->m_channels == 1 ? 1 : 3;
    const auto rows = [&](ZQThreadingContext* c) {
        while (c->ClaimNext(1)) {
            const int y = c->index;
            if (y >= height)
                continue;
            for (int x = 0; x < width; ++x) {
                const uint8_t* s = source->PixelAddress(rect.left + x, rect.top + y);
                double g;
                switch (source->m_bytesPerSample) {
                case 1: g = s[green] * 256.0; break;
                case 2: g = reinterpret_cast<const uint16_t*>(s)[green]; break;
                default: g = reinterpret_cast<const float*>(s)[green]; break;
                }
                const double grey = std::min(std::fabs(g - 32768.0) * gain, 65535.0);
                uint8_t* d = target->PixelAddress(x, y);
                for (int ch = targetFirst; ch < targetFirst + targetColours; ++ch) {
                    switch (target->m_bytesPerSample) {
                    case 1: d[ch] = static_cast<uint8_t>(static_cast<int>(grey) >> 8); break;
                    case 2: reinterpret_cast<uint16_t*>(d)[ch] = static_cast<uint16_t>(grey); break;
                    default: reinterpret_cast<float*>(d)[ch] = static_cast<float>(grey); break;
                    }
                }
            }
        }
        return true;
    };
    if (width <= 0 || height <= 0)
        return true;
    if (context)
        return rows(context);
    if (!source->LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!target->LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
        source->UnlockData(ZQDataLock::Read);
        return false;
    }
    const bool ok = ZQMultiThreading::StartThreading(rows, 0, target->m_height - 1, target->m_disableThreads == 0,
                                                     static_cast<double>(width) * height, &g_drawAverage);
    target->UnlockData(ZQDataLock::ReadWrite);
    source->UnlockData(ZQDataLock::Read);
    return ok;
}
