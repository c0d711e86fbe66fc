// Extraction of one channel, or of the grey average, into a 16-bit grey image.

#include "zqimage.h"

namespace {
constexpr double kTimeout = 360000.0;
}

bool ZQImage::ExtractChannel(const ZQImage* source, int channel, ZQRectT<int>* rect, bool average)
{
    if (!source)
        return false;
    if (source->m_width == 0 || source->m_height == 0)
        return true;
    ZQRectT<int> r = rect ? *rect : ZQRectT<int>(0, 0, source->m_width, source->m_height);
    if (r.IsEmpty())
        return true;
    if (source->m_format == ZQIDF_Gray16)
        return CopyImage(source, ZQIDF_None);
    const int bps = source->m_bytesPerSample;
    const int ch = source->m_channels;
    if ((bps != 1 && bps != 2) || (source->m_format & 0x1000) != 0 || ch == 0)
        return false; // float and alpha-first sources have no channel job
    // The rectangle and channel come from callers: keep them inside the source.
    if (r.left < 0 || r.top < 0 || r.right > source->m_width || r.bottom > source->m_height || channel >= ch)
        return false;
    if (channel < 0 && !average)
        return false;
    if (source == this)
        return false;
    if (!Create(r.Width(), r.Height(), ZQIDF_Gray16, false))
        return false;
    if (m_format != ZQIDF_Gray16) {
        ZQImageInfo info;
        info.width = r.Width();
        info.height = r.Height();
        Init(&info, ZQIDF_Gray16, true);
    }
    auto* src = const_cast<ZQImage*>(source);
    if (!src->LockData(true, true, false, false, kTimeout)) {
        Done();
        return false;
    }
    if (!LockData(true, false, true, false, kTimeout)) {
        src->UnlockData(true, true, false);
        Done();
        return false;
    }
    const bool avg = average && ch > 1;
    for (int y = 0; y < m_height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(PixelAddress(0, y));
        if (bps == 1) {
            const uint8_t* s = source->PixelAddress(r.left, r.top + y);
            for (int i = 0; i < m_width; ++i, s += ch)
                out[i] = static_cast<uint16_t>(avg ? ((s[0] + s[1] + s[2]) * 256) / 3 : s[channel < 0 ? 0 : channel] * 256);
        } else {
            const auto* s = reinterpret_cast<const uint16_t*>(source->PixelAddress(r.left, r.top + y));
            for (int i = 0; i < m_width; ++i, s += ch)
                out[i] = static_cast<uint16_t>(avg ? (s[0] + s[1] + s[2]) / 3 : s[channel < 0 ? 0 : channel]);
        }
    }
    UnlockData(true, false, true);
    src->UnlockData(true, true, false);
    return true;
}
