// The display analysis of a decoded picture: averaging, focus peaking, brightness boost
// and the histogram.
#include "cliveviewunpacker.h"

#include "core/logger.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>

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
    if (frame.bytesPerPixel() == fStep && m_averagingBuffer.bytesPerPixel() == bStep) {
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

    auto grey = std::make_shared<ZQImage>();
    if (!grey->ExtractChannel(source.get(), -1, nullptr, true) || grey->IsEmpty())
        return;
    auto detail = std::make_shared<ZQImage>();
    if (!detail->Blur(grey.get(), 0.1f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr))
        return;
    detail->CalculateDifference(*detail, *grey, 0, 0, 1, true, false);
    detail->Blur(detail.get(), 2.0f, ZQIBM_TwoDirAveraging, nullptr, -1, 0.0f, nullptr);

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
    detail->LockData(true, true, false, false, kLockTimeout);
    const bool detailOk = detail->m_data && detail->m_bytesPerSample == 2 && detail->m_channels == 1;
    if (target->m_data && detailOk) {
        const int width = std::min(target->m_width, detail->m_width);
        const int height = std::min(target->m_height, detail->m_height);
        uint32_t highlighted = 0;
        for (int y = 0; y < height; ++y) {
            const auto* d = reinterpret_cast<const uint16_t*>(detail->PixelAddress(0, y));
            uint8_t* p = plain ? target->PixelAddress(0, y) : nullptr;
            for (int x = 0; x < width; ++x) {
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
    detail->UnlockData(true, true, false);
    target->UnlockData(true, true, true);
}

std::shared_ptr<ZQHistogram> CLiveViewUnpacker::createHistogram(const ZQImageFile& image) const
{
    if (!image.isCreated() || !m_createHistogram.load())
        return {};
    return image.createHistogram();
}
