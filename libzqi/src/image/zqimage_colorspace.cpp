// Colour-space conversions of whole images: RGB and linear RGB through the gamma tables,
// RGB and YUV in fixed point, any space pixel by pixel, and the two gamut test charts.

#include "zqcurves.h"
#include "zqimage.h"
#include "zqimage_tone_p.h"
#include "zqmultithreading.h"
#include "zqyuvrows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using zqtone::areaOf;
using zqtone::colorOffset;
using zqtone::ensurePixels;

namespace {

// Runs a row job over every row of the image; the caller checked that it has rows.
bool runRows(ZQImage& image, const ZQThreadingJob& job, double* average)
{
    return ZQMultiThreading::StartThreading(job, 0, image.m_height - 1, image.m_disableThreads == 0,
                                            static_cast<double>(image.m_width) * image.m_height, average);
}

// A conversion needs pixels; one that cannot have them fails before anything changes.
bool convertible(ZQImage& image)
{
    return !image.IsEmpty() && image.m_channels > 0 && ensurePixels(image);
}

// An 8-bit table applied to two samples at once: one lookup per pair of bytes halves
// the lookups, which bound this loop.
struct PairTable {
    uint8_t single[256];
    std::vector<uint16_t> pairs;
    template <typename IntTable>
    explicit PairTable(const IntTable& table) : pairs(65536)
    {
        for (int v = 0; v < 256; ++v)
            single[v] = static_cast<uint8_t>((table[v * 256] >> 8) & 0xFF);
        for (int v = 0; v < 65536; ++v)
            pairs[static_cast<size_t>(v)] = static_cast<uint16_t>(single[v & 0xFF] | (single[v >> 8] << 8));
    }
};

void mapBytes(uint8_t* row, int n, const PairTable& t)
{
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        uint16_t v;
        std::memcpy(&v, row + i, 2);
        v = t.pairs[v];
        std::memcpy(row + i, &v, 2);
    }
    if (i < n)
        row[i] = t.single[row[i]];
}

template <typename IntTable, typename FloatTable>
void mapRow(ZQImage& image, int y, const IntTable& table, const FloatTable& tableF, const PairTable& table8)
{
    const int n = image.m_width * image.m_channels;
    uint8_t* row = image.PixelAddress(0, y);
    switch (image.m_bytesPerSample) {
    case 1:
        mapBytes(row, n, table8);
        break;
    case 2: {
        auto* s = reinterpret_cast<uint16_t*>(row);
        for (int i = 0; i < n; ++i)
            s[i] = static_cast<uint16_t>(table[s[i]]);
        break;
    }
    case 4: {
        // Float samples hold 16-bit values: the float table is read between neighbours.
        const auto& t = tableF.Table();
        auto* s = reinterpret_cast<float*>(row);
        for (int i = 0; i < n; ++i) {
            const float v = std::isfinite(s[i]) ? std::clamp(s[i], 0.f, 65535.f) : 0.f;
            const int k = std::min(static_cast<int>(v), 65534);
            const float f = v - static_cast<float>(k);
            s[i] = t[static_cast<size_t>(k)] * (1.f - f) + t[static_cast<size_t>(k + 1)] * f;
        }
        break;
    }
    default: break;
    }
}

// The 8-bit forms of the two gamma tables, built on first use.
const PairTable& toLinear8()
{
    static const PairTable t(sRGB_Gamma_to_Linear());
    return t;
}

const PairTable& toGamma8()
{
    static const PairTable t(Linear_to_sRGB_Gamma());
    return t;
}

} // namespace

bool ZQImage::toLinearRGB_Threaded(ZQThreadingContext* context)
{
    const PairTable& table8 = toLinear8();
    while (context->ClaimNext())
        for (int y = context->index; y < context->index + context->count; ++y)
            mapRow(*this, y, sRGB_Gamma_to_Linear(), sRGB_Gamma_to_LinearF(), table8);
    return true;
}

bool ZQImage::toNonLinearRGB_Threaded(ZQThreadingContext* context)
{
    const PairTable& table8 = toGamma8();
    while (context->ClaimNext())
        for (int y = context->index; y < context->index + context->count; ++y)
            mapRow(*this, y, Linear_to_sRGB_Gamma(), Linear_to_sRGB_GammaF(), table8);
    return true;
}

bool ZQImage::toLinearRGB()
{
    static double average = 0.0;
    if (!convertible(*this))
        return false;
    if (!runRows(*this, [this](ZQThreadingContext* c) { return toLinearRGB_Threaded(c); }, &average))
        return false;
    m_colorSpace = ZQICS_LinearRGB;
    return true;
}

bool ZQImage::toNonLinearRGB()
{
    static double average = 0.0;
    if (!convertible(*this))
        return false;
    if (!runRows(*this, [this](ZQThreadingContext* c) { return toNonLinearRGB_Threaded(c); }, &average))
        return false;
    m_colorSpace = ZQICS_RGB;
    return true;
}

bool ZQImage::RGBtoYUV_Threaded(ZQI_ColorSpace /*target*/, ZQThreadingContext* context)
{
    if (m_bytesPerSample != 2 || m_channels - colorOffset(*this) < 3)
        return false;
    const int step = context->ClaimStep(m_height);
    while (context->ClaimNext(step))
        for (int y = context->index; y < context->index + context->count; ++y)
            zqyuv::rgbToYuvRow(reinterpret_cast<uint16_t*>(PixelAddress(0, y)) + colorOffset(*this), m_width,
                               m_channels);
    return true;
}

bool ZQImage::YUVtoRGB_Threaded(ZQI_ColorSpace /*target*/, ZQThreadingContext* context)
{
    if (m_bytesPerSample != 2 || m_channels - colorOffset(*this) < 3)
        return false;
    const int step = context->ClaimStep(m_height);
    while (context->ClaimNext(step))
        for (int y = context->index; y < context->index + context->count; ++y)
            zqyuv::yuvToRgbRow(reinterpret_cast<uint16_t*>(PixelAddress(0, y)) + colorOffset(*this), m_width,
                               m_channels);
    return true;
}

// The fixed-point conversions change 16-bit samples only; anything else fails before a
// sample is touched, so the image keeps its pixels and its colour space.
bool ZQImage::RGBtoYUV(ZQI_ColorSpace target)
{
    static double average = 0.0;
    if (m_bytesPerSample != 2 || m_channels - colorOffset(*this) < 3 || !convertible(*this))
        return false;
    if (!runRows(*this, [this, target](ZQThreadingContext* c) { return RGBtoYUV_Threaded(target, c); }, &average))
        return false;
    m_colorSpace = ZQICS_YUV;
    return true;
}

bool ZQImage::YUVtoRGB(ZQI_ColorSpace target)
{
    static double average = 0.0;
    if (m_bytesPerSample != 2 || m_channels - colorOffset(*this) < 3 || !convertible(*this))
        return false;
    if (!runRows(*this, [this, target](ZQThreadingContext* c) { return YUVtoRGB_Threaded(target, c); }, &average))
        return false;
    m_colorSpace = ZQICS_RGB;
    return true;
}

bool ZQImage::toColorSpace_PixelByPixel(ZQI_ColorSpace target, const ZQImage* source, ZQThreadingContext* context)
{
    const ZQImage* from = source ? source : this;
    if (context) {
        // Pixels read back in the space the image is marked with; they are stored in the
        // target's form, so the chroma offset of the YUV forms is put on or taken off
        // here, where SetByFormat still follows the old mark.
        const auto yuv = [](int space) { return space == ZQICS_YUV || space == ZQICS_YUVRelative; };
        const bool wasYuv = yuv(m_colorSpace);
        const bool toYuv = yuv(target);
        const int shift = toYuv == wasYuv ? 0 : (toYuv ? 32768 : -32768);
        ZQColor c;
        while (context->ClaimNext()) {
            for (int y = context->index; y < context->index + context->count; ++y) {
                for (int x = 0; x < m_width; ++x) {
                    c.colorSpace = ZQICS_RGB;
                    c.alpha = 0xFF00;
                    from->GetByFormat<ZQIDF_None>(x, y, &c);
                    c.toColorSpace(target, false);
                    c.c1 += shift;
                    c.c2 += shift;
                    SetByFormat<ZQIDF_None>(x, y, &c, false);
                }
            }
        }
        return true;
    }
    static double average = 0.0;
    if (!convertible(*this))
        return false;
    // The source is read at this image's positions: one of another size would be read
    // past its rows.
    if (from != this && (from->m_width != m_width || from->m_height != m_height ||
                         !ensurePixels(*const_cast<ZQImage*>(from))))
        return false;
    if (!runRows(*this, [this, target, source](ZQThreadingContext* c) {
            return toColorSpace_PixelByPixel(target, source, c);
        }, &average))
        return false;
    m_colorSpace = target;
    return true;
}

bool ZQImage::toColorSpace(ZQI_ColorSpace target, const ZQImage* source)
{
    const int32_t previous = m_colorSpace;
    if (source)
        m_colorSpace = source->m_colorSpace;
    const auto pixelByPixel = [&] { return toColorSpace_PixelByPixel(target, source, nullptr); };
    bool ok = true;
    if (m_colorSpace != target) {
        const int from = m_colorSpace;
        switch (target) {
        case ZQICS_RGB:
            if (from == ZQICS_HSB || from == ZQICS_HSBRelative)
                ok = pixelByPixel();
            else if (from == ZQICS_YUV)
                ok = YUVtoRGB(ZQICS_RGB);
            else if (from == ZQICS_LinearRGB)
                ok = toNonLinearRGB();
            else
                ok = RGBtoYUV(ZQICS_YUV) && YUVtoRGB(ZQICS_RGB);
            break;
        case ZQICS_LinearRGB:
            ok = (from == ZQICS_RGB || toColorSpace(ZQICS_RGB, nullptr)) && toLinearRGB();
            break;
        case ZQICS_YUV:
        case ZQICS_YUVRelative:
            ok = from == ZQICS_HSB || from == ZQICS_HSBRelative ? pixelByPixel() : RGBtoYUV(target);
            break;
        case ZQICS_HSB:
        case ZQICS_HSBRelative: ok = pixelByPixel(); break;
        default: break;
        }
    }
    // A failed conversion leaves the image as it was, its colour space included.
    if (!ok && source)
        m_colorSpace = previous;
    return ok;
}

namespace {

template <typename Fill>
bool drawChart(ZQImage& image, Fill fill)
{
    const int tw = image.m_width / 4;
    const int th = image.m_height / 4;
    if (tw == 1 || th == 1)
        return true;
    if (tw == 0 || th == 0 || !ensurePixels(image))
        return true;
    ZQColor c;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int r = 0; r < th; ++r)
                for (int col = 0; col < tw; ++col) {
                    c.colorSpace = ZQICS_RGB;
                    c.alpha = 0xFF00;
                    fill(c, 4 * i + j, r * 65535 / (th - 1), col * 65535 / (tw - 1));
                    image.SetByFormat<ZQIDF_None>(j * tw + col, i * th + r, &c, false);
                }
    return true;
}

} // namespace

bool ZQImage::DrawFullRGBGammut()
{
    return drawChart(*this, [](ZQColor& c, int t, int rowValue, int columnValue) {
        c.c1 = 4369 * t;
        c.c0 = rowValue;
        c.c2 = columnValue;
    });
}

bool ZQImage::DrawFullYUVGammut()
{
    return drawChart(*this, [](ZQColor& c, int t, int rowValue, int columnValue) {
        c.c0 = 4369 * t;
        c.c1 = rowValue - 32768;
        c.c2 = columnValue - 32768;
    });
}
