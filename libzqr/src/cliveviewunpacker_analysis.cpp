// The display analysis of a decoded picture: averaging, focus peaking, brightness boost
// and the histogram.
#include "cliveviewunpacker.h"

#include "core/logger.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kLockTimeout = 360000;

// Weight of the old average out of 1024, by averaging setting.
constexpr int kAveragingWeights[4] = {512, 512, 768, 921};

bool isPlain8Bit(const ZQImage& image)
{
    return image.m_bytesPerSample == 1 && image.m_channels >= 3 && (image.m_format & 0x1000) == 0;
}

// Channel value on the 16-bit scale times the boost factor, capped.
inline int boosted(int channel, int64_t factor)
{
    const int64_t v = int64_t(channel) * factor;
    return v > 65535 ? 65535 : static_cast<int>(v);
}

// Detail of a 16-bit grey picture: how far each sample lies from a light smoothing of
// its neighbours, then spread over an area so that an edge marks its surroundings. The
// light smoothing spans about a thousandth of the picture's larger side, the spreading
// about a fiftieth, so the thresholds mean the same at every frame size.
void detailImage(const ZQImage& grey, std::vector<uint16_t>& out)
{
    const int w = grey.m_width;
    const int h = grey.m_height;
    const size_t n = size_t(w) * size_t(h);
    const float larger = float(std::max(w, h));
    const float fineRadius = larger * 0.1f / 100.f;
    const int spread = static_cast<int>(larger * 2.f / 100.f + 0.5f);
    // Three-tap kernel [a 1 a] / (1 + 2a), a the decay of a recursive smoother.
    const float a = fineRadius > 0.f ? std::exp(-1.f / fineRadius) : 0.f;
    const int side = static_cast<int>(256.f * a / (1.f + 2.f * a) + 0.5f);
    const int centre = 256 - 2 * side;

    // Per-thread scratch rows, kept between frames of the same size.
    static thread_local std::vector<uint16_t> horizontal;
    horizontal.resize(n);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(grey.PixelAddress(0, y));
        uint16_t* o = horizontal.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int l = in[x > 0 ? x - 1 : x];
            const int r = in[x + 1 < w ? x + 1 : x];
            o[x] = static_cast<uint16_t>((in[x] * centre + (l + r) * side + 128) >> 8);
        }
    }
    out.resize(n);
    for (int y = 0; y < h; ++y) {
        const uint16_t* up = horizontal.data() + size_t(y > 0 ? y - 1 : y) * w;
        const uint16_t* mid = horizontal.data() + size_t(y) * w;
        const uint16_t* down = horizontal.data() + size_t(y + 1 < h ? y + 1 : y) * w;
        const auto* in = reinterpret_cast<const uint16_t*>(grey.PixelAddress(0, y));
        uint16_t* o = out.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int smooth = (mid[x] * centre + (up[x] + down[x]) * side + 128) >> 8;
            o[x] = static_cast<uint16_t>(std::abs(smooth - int(in[x])));
        }
    }
    if (spread < 1)
        return;

    // Box average of half-width `spread`, rows first, then columns through running sums.
    // Division by the window's sample count as a multiplication by its reciprocal.
    const auto reciprocal = [](uint32_t count) { return (uint64_t(1) << 32) / count + 1; };
    const uint64_t fullWindow = reciprocal(uint32_t(2 * spread + 1));
    static thread_local std::vector<uint32_t> prefix;
    prefix.resize(size_t(w) + 1);
    for (int y = 0; y < h; ++y) {
        uint16_t* row = out.data() + size_t(y) * w;
        prefix[0] = 0;
        for (int x = 0; x < w; ++x)
            prefix[x + 1] = prefix[x] + row[x];
        for (int x = 0; x < w; ++x) {
            const int lo = x - spread;
            const int hi = x + spread + 1;
            if (lo >= 0 && hi <= w) {
                row[x] = static_cast<uint16_t>((uint64_t(prefix[hi] - prefix[lo]) * fullWindow) >> 32);
            } else {
                const int l = std::max(0, lo);
                const int r = std::min(w, hi);
                row[x] = static_cast<uint16_t>((prefix[r] - prefix[l]) / uint32_t(r - l));
            }
        }
    }
    static thread_local std::vector<uint32_t> columnSums;
    columnSums.assign(size_t(w), 0);
    static thread_local std::vector<uint16_t> result;
    result.resize(n);
    int top = 0;    // first row inside the window
    int bottom = 0; // one past the last row inside the window
    for (int y = 0; y < h; ++y) {
        const int wantTop = std::max(0, y - spread);
        const int wantBottom = std::min(h, y + spread + 1);
        for (; bottom < wantBottom; ++bottom) {
            const uint16_t* row = out.data() + size_t(bottom) * w;
            for (int x = 0; x < w; ++x)
                columnSums[x] += row[x];
        }
        for (; top < wantTop; ++top) {
            const uint16_t* row = out.data() + size_t(top) * w;
            for (int x = 0; x < w; ++x)
                columnSums[x] -= row[x];
        }
        const uint64_t scale = reciprocal(uint32_t(bottom - top));
        uint16_t* o = result.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<uint16_t>((uint64_t(columnSums[x]) * scale) >> 32);
    }
    out.swap(result);
}

} // namespace

void CLiveViewUnpacker::averageImage(const ZQImageFile& frame)
{
    const uint32_t setting = m_averaging.load();
    int weight = 512;
    if (setting < 4)
        weight = kAveragingWeights[setting];
    else
        triggerAssertion("false", "void CLiveViewUnpacker::averageImage(const ZQImageFile &)",
                         "src/cliveviewunpacker", __LINE__);
    const auto& source = frame.zqImage();
    const auto& buffer = m_averagingBuffer.zqImage();
    if (!source || !buffer || source == buffer)
        return;
    source->LockData(true, false, true, false, kLockTimeout);
    buffer->LockData(true, false, true, false, kLockTimeout);
    const int width = std::min(frame.width(), m_averagingBuffer.width());
    const int height = std::min(frame.height(), m_averagingBuffer.height());
    const int fStep = frame.numChannels();
    const int bStep = m_averagingBuffer.numChannels();
    const int samples = std::min({3, fStep, bStep});
    const int newShare = 1024 - weight;
    if (fStep == 3 && bStep == 3 && frame.bytesPerPixel() == 3 && m_averagingBuffer.bytesPerPixel() == 3) {
        // Plain RGB rows: every byte is a sample.
        const int n = width * 3;
        for (int y = 0; y < height; ++y) {
            const uint8_t* f = frame.scanline(y);
            uint8_t* b = m_averagingBuffer.scanline(y);
            for (int i = 0; i < n; ++i)
                b[i] = static_cast<uint8_t>((f[i] * newShare + b[i] * weight) >> 10);
        }
    } else if (frame.bytesPerPixel() == fStep && m_averagingBuffer.bytesPerPixel() == bStep) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* f = frame.scanline(y);
            uint8_t* b = m_averagingBuffer.scanline(y);
            for (int x = 0; x < width; ++x, f += fStep, b += bStep)
                for (int c = 0; c < samples; ++c)
                    b[c] = static_cast<uint8_t>((f[c] * newShare + b[c] * weight) >> 10);
        }
    }
    buffer->UnlockData(true, false, true);
    source->UnlockData(true, false, true);
}

int CLiveViewUnpacker::focusThreshold()
{
    switch (m_focusSensitivity.load()) {
    case fpsLow:
        return 128;
    case fpsNormal:
        return 256;
    case fpsHigh:
        return 512;
    case fpsAdaptive:
        return m_adaptiveThreshold;
    default:
        return 256;
    }
}

void CLiveViewUnpacker::detectFocusAndBoostBrightness(const std::shared_ptr<ZQImage>& source,
                                                      const std::shared_ptr<ZQImage>& target)
{
    if (!target)
        return;
    const int boost = m_brightnessBoost.load();
    const int64_t factor = boost >= 1 ? (int64_t(1) << std::min(boost, 16)) : 0;
    const bool plain = isPlain8Bit(*target);

    if (!m_detectFocus.load()) {
        if (boost < 1)
            return;
        target->LockData(true, true, true, false, kLockTimeout);
        if (target->m_data) {
            for (int y = 0; y < target->m_height; ++y) {
                if (plain) {
                    uint8_t* p = target->PixelAddress(0, y);
                    for (int x = 0; x < target->m_width; ++x, p += target->m_pixelSize)
                        for (int c = 0; c < 3; ++c)
                            p[c] = static_cast<uint8_t>(boosted(p[c] << 8, factor) >> 8);
                } else {
                    for (int x = 0; x < target->m_width; ++x) {
                        ZQColor col;
                        target->GetByFormat<ZQIDF_None>(x, y, &col);
                        col.c0 = boosted(col.c0, factor);
                        col.c1 = boosted(col.c1, factor);
                        col.c2 = boosted(col.c2, factor);
                        target->SetByFormat<ZQIDF_None>(x, y, &col, false);
                    }
                }
            }
        }
        target->UnlockData(true, true, true);
        return;
    }
    if (!source)
        return;

    // Kept between frames: the grey picture of a frame of the same size reuses its pixels.
    if (!m_greyImage)
        m_greyImage = std::make_shared<ZQImage>();
    const std::shared_ptr<ZQImage> grey = m_greyImage;
    if (!grey->ExtractChannel(source.get(), -1, nullptr, true) || grey->IsEmpty())
        return;
    const int width = grey->m_width;
    const int height = grey->m_height;
    static thread_local std::vector<uint16_t> detail;
    detail.clear();
    if (!grey->LockData(true, true, false, false, kLockTimeout))
        return;
    if (grey->m_data && grey->m_bytesPerSample == 2 && grey->m_channels == 1)
        detailImage(*grey, detail);
    grey->UnlockData(true, true, false);
    if (detail.size() != size_t(width) * size_t(height))
        return;

    int threshold = focusThreshold();
    if (m_focusSensitivity.load() == fpsAdaptive) {
        const float ratio = static_cast<float>(m_highlightedPixels) /
                            (static_cast<float>(source->m_width) * static_cast<float>(source->m_height));
        if (ratio < 0.02f)
            m_adaptiveThreshold -= 10;
        else if (ratio > 0.1f)
            m_adaptiveThreshold += 10;
        m_adaptiveThreshold = std::clamp(m_adaptiveThreshold, 128, 1500);
        threshold = m_adaptiveThreshold;
    }
    m_highlightedPixels = 0;

    const uint32_t colour = m_highlightColor.load();
    const int hr = int(colour >> 16) & 0xFF;
    const int hg = int(colour >> 8) & 0xFF;
    const int hb = int(colour) & 0xFF;
    target->LockData(true, true, true, false, kLockTimeout);
    if (target->m_data) {
        const int rows = std::min(target->m_height, height);
        const int columns = std::min(target->m_width, width);
        uint32_t highlighted = 0;
        for (int y = 0; y < rows; ++y) {
            const uint16_t* d = detail.data() + size_t(y) * size_t(width);
            uint8_t* p = plain ? target->PixelAddress(0, y) : nullptr;
            for (int x = 0; x < columns; ++x) {
                int r, g, b;
                ZQColor col;
                if (plain) {
                    r = p[0] << 8;
                    g = p[1] << 8;
                    b = p[2] << 8;
                } else {
                    target->GetByFormat<ZQIDF_None>(x, y, &col);
                    r = col.c0;
                    g = col.c1;
                    b = col.c2;
                }
                bool changed = false;
                if (d[x] >= threshold) {
                    const int g8 = ((r + g + b) / 3) >> 8;
                    r = (255 - hr) * g8 + hr * 256;
                    g = (255 - hg) * g8 + hg * 256;
                    b = (255 - hb) * g8 + hb * 256;
                    ++highlighted;
                    changed = true;
                } else if (boost > 0) {
                    r = boosted(r, factor);
                    g = boosted(g, factor);
                    b = boosted(b, factor);
                    changed = true;
                }
                if (changed) {
                    if (plain) {
                        p[0] = static_cast<uint8_t>(r >> 8);
                        p[1] = static_cast<uint8_t>(g >> 8);
                        p[2] = static_cast<uint8_t>(b >> 8);
                    } else {
                        col.c0 = r;
                        col.c1 = g;
                        col.c2 = b;
                        target->SetByFormat<ZQIDF_None>(x, y, &col, false);
                    }
                }
                if (plain)
                    p += target->m_pixelSize;
            }
        }
        m_highlightedPixels = highlighted;
    }
    target->UnlockData(true, true, true);
}

std::shared_ptr<ZQHistogram> CLiveViewUnpacker::createHistogram(const ZQImageFile& image) const
{
    if (!image.isCreated() || !m_createHistogram.load())
        return {};
    return image.createHistogram();
}
