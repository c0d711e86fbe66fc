// ZQColor: named colours, packing, clipping, differences and the conversions between
// RGB, linear RGB, YUV, HSB, XYZ, xyY and L*a*b*.

#include "zqcolor.h"

#include "zqcurves.h"
#include "zqimage.h"
#include "zqyuvrows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

constexpr double kTimeout = 360000.0;

ZQColor named(int32_t r, int32_t g, int32_t b)
{
    ZQColor c(r, g, b, 0xFF00);
    c.colorSpace = ZQICS_RGB;
    return c;
}

int clamp16(int v)
{
    return std::clamp(v, 0, 65535);
}

// Hue of a chroma vector: 65535 at 60 degrees, falling as the angle grows.
int exactHue(int v, int u)
{
    float theta = std::atan2(static_cast<float>(u), static_cast<float>(v)) * 57.3248405456543f;
    if (theta < 0.f)
        theta += 360.f;
    const int t = (static_cast<int>(theta) * 65536 + 19660800) / 360;
    int hue = 65535 - t;
    if (hue < 0)
        hue += 65536;
    return hue;
}

// The two 1024 x 1024 tables of the fast HSB conversion: entry (row r, column q) stands
// for V = q * 64 - 32768 and U = r * 64 - 32768.
struct HsbTables {
    ZQImage hue;
    ZQImage saturation;
};

HsbTables& hsbTables()
{
    static HsbTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        tables.hue.Create(1024, 1024, ZQIDF_Gray16, true);
        tables.saturation.Create(1024, 1024, ZQIDF_Gray16, true);
        if (!tables.hue.LockData(ZQDataLock::Write, kTimeout))
            return;
        if (!tables.saturation.LockData(ZQDataLock::Write, kTimeout)) {
            tables.hue.UnlockData(ZQDataLock::Write);
            return;
        }
        for (int r = 0; r < 1024; ++r) {
            auto* h = reinterpret_cast<uint16_t*>(tables.hue.PixelAddress(0, r));
            auto* s = reinterpret_cast<uint16_t*>(tables.saturation.PixelAddress(0, r));
            const int u = r * 64 - 32768;
            for (int q = 0; q < 1024; ++q) {
                const int v = q * 64 - 32768;
                h[q] = static_cast<uint16_t>(exactHue(v, u) & 0xFFFF);
                const double hu = u / 2.0;
                const double hv = v / 2.0;
                s[q] = static_cast<uint16_t>(2.0 * std::sqrt(hu * hu + hv * hv));
            }
        }
        tables.saturation.UnlockData(ZQDataLock::Write);
        tables.hue.UnlockData(ZQDataLock::Write);
    });
    return tables;
}

// Chroma values outside the 16-bit signed range would index past the tables.
int tableIndex(int64_t chroma)
{
    return static_cast<int>(std::clamp<int64_t>((chroma + 32768) >> 6, 0, 1023));
}

uint16_t readTable(ZQImage& table, int row, int column)
{
    if (!table.LockData(ZQDataLock::Read, kTimeout))
        return 0;
    const uint16_t v = reinterpret_cast<const uint16_t*>(table.PixelAddress(0, row))[column];
    table.UnlockData(ZQDataLock::Read);
    return v;
}

int fastHue(int v, int u)
{
    const int64_t s = (int64_t{1} << 30) / (std::max(std::abs(v), std::abs(u)) + 1);
    const int row = tableIndex((u * s) >> 15);
    const int column = tableIndex((v * s) >> 15);
    return readTable(hsbTables().hue, row, column);
}

int fastSaturation(int v, int u)
{
    return readTable(hsbTables().saturation, tableIndex(u), tableIndex(v));
}

} // namespace

const ZQColor& ZQColor::GetWhite()
{
    static const ZQColor c = named(65535, 65535, 65535);
    return c;
}

const ZQColor& ZQColor::GetBlack()
{
    static const ZQColor c = named(0, 0, 0);
    return c;
}

const ZQColor& ZQColor::GetRed()
{
    static const ZQColor c = named(65535, 0, 0);
    return c;
}

const ZQColor& ZQColor::GetGreen()
{
    static const ZQColor c = named(0, 65535, 0);
    return c;
}

const ZQColor& ZQColor::GetBlue()
{
    static const ZQColor c = named(0, 0, 65535);
    return c;
}

const ZQColor& ZQColor::GetGray()
{
    static const ZQColor c = named(32768, 32768, 32768);
    return c;
}

uint32_t ZQColor::GetCOLORREF() const
{
    return ((static_cast<uint32_t>(c0) >> 8) & 0xFF) | (static_cast<uint32_t>(c1) & 0xFF00) |
           ((static_cast<uint32_t>(c2) << 8) & 0xFF0000);
}

void ZQColor::SetCOLORREF(uint32_t value)
{
    c0 = static_cast<int32_t>((value << 8) & 0xFFFF);
    c1 = static_cast<int32_t>(value & 0xFF00);
    c2 = static_cast<int32_t>((value >> 8) & 0xFF00);
}

void ZQColor::ClipRGB(bool keepHue, int luminance)
{
    if (!keepHue) {
        c0 = clamp16(c0);
        c1 = clamp16(c1);
        c2 = clamp16(c2);
        return;
    }
    const int m = std::max({c0, c1, c2});
    if (m <= 65535)
        return;
    const int L = luminance < 0 ? (c0 + c1 + c2) / 3 : luminance;
    if (L >= 65535) {
        c0 = c1 = c2 = 65535;
        return;
    }
    int64_t k = (static_cast<int64_t>(65535 - L) * 1024) / (m - L);
    for (;;) {
        c0 = static_cast<int32_t>(((static_cast<int64_t>(c0 - L) * k) >> 10) + L);
        c1 = static_cast<int32_t>(((static_cast<int64_t>(c1 - L) * k) >> 10) + L);
        c2 = static_cast<int32_t>(((static_cast<int64_t>(c2 - L) * k) >> 10) + L);
        const int smallest = std::min({L, c0, c1, c2});
        if (smallest >= 0)
            return;
        // A luminance at or below zero leaves nothing to pull the channels toward: the
        // next factor would divide by zero or the walk would never end.
        if (L <= 0 || L == smallest) {
            ClipRGB(false, 0);
            return;
        }
        k = (static_cast<int64_t>(L) * 1024) / (L - smallest);
    }
}

int ZQColor::ChangeSaturationRGB(int factor, int luminance)
{
    int64_t k = factor;
    for (;;) {
        const int L = luminance < 0 ? (c0 + c1 + c2) / 3 : luminance;
        c0 = static_cast<int32_t>(((static_cast<int64_t>(c0 - L) * k) >> 10) + L);
        c1 = static_cast<int32_t>(((static_cast<int64_t>(c1 - L) * k) >> 10) + L);
        c2 = static_cast<int32_t>(((static_cast<int64_t>(c2 - L) * k) >> 10) + L);
        const int smallest = std::min({L, c0, c1, c2});
        if (smallest >= 0)
            return L;
        // As in ClipRGB: no luminance above zero means no factor that lifts the channels.
        if (L <= 0 || L == smallest) {
            ClipRGB(false, 0);
            return L;
        }
        k = (static_cast<int64_t>(L) * 1024) / (L - smallest);
    }
}

void ZQColor::ClipYUV(bool keepHue)
{
    if (!keepHue) {
        c0 = clamp16(c0);
        c1 = std::clamp(c1, -32768, 32767);
        c2 = std::clamp(c2, -32768, 32767);
        return;
    }
    if (c0 >= 65536) {
        c1 = static_cast<int32_t>(static_cast<int64_t>(c1) * 65534 / c0);
        c2 = static_cast<int32_t>(static_cast<int64_t>(c2) * 65534 / c0);
        c0 = 65534;
    }
    const int m = std::max(std::abs(c1), std::abs(c2));
    if (m >= 32768) {
        c1 = static_cast<int32_t>(static_cast<int64_t>(c1) * 32767 / m);
        c2 = static_cast<int32_t>(static_cast<int64_t>(c2) * 32767 / m);
    }
}

int ZQColor::GetRGBDifference(const ZQColor* other) const
{
    return std::abs(c0 - other->c0) + std::abs(c1 - other->c1) + std::abs(c2 - other->c2);
}

int ZQColor::GetHSBDifference(const ZQColor* other, const ZQColor* weights) const
{
    const int wB = weights->c0;
    const int wH = weights->c1;
    const int wS = weights->c2;
    int eH = wH;
    const int minSaturation = std::min(c2, other->c2);
    if (minSaturation <= 999)
        eH = minSaturation * wH / 1000;
    int eS = wS;
    const int minBrightness = std::min(c0, other->c0);
    if (minBrightness < 4000) {
        eH = eH * minBrightness / 4000;
        eS = minBrightness * wS / 4000;
    }
    int dH = std::abs(c1 - other->c1);
    if (dH >= 32769)
        dH = 65536 - dH;
    return dH * eH + std::abs(c2 - other->c2) * eS + std::abs(c0 - other->c0) * (wH + wB + wS - eH - eS);
}

void ZQColor::YUVtoHSB(ZQI_ColorSpace space)
{
    const int hue = exactHue(c1, c2);
    int saturation = static_cast<int>(2.0 * std::sqrt(std::pow(static_cast<double>(c1 >> 1), 2) +
                                                      std::pow(static_cast<double>(c2 >> 1), 2)));
    if (space == ZQICS_HSBRelative)
        saturation = static_cast<int>(static_cast<int64_t>(saturation) * 8192 / std::max(c0, 1));
    c1 = hue;
    c2 = saturation;
    colorSpace = space;
}

bool ZQColor::GetSaturationAndHue_fast(int* saturation, int* hue) const
{
    if (saturation)
        *saturation = fastSaturation(c1, c2);
    if (hue)
        *hue = fastHue(c1, c2);
    return true;
}

int ZQColor::GetHue_fast() const
{
    return fastHue(c1, c2);
}

void ZQColor::YUVtoHSB_fast(ZQI_ColorSpace space)
{
    int saturation = 0;
    int hue = 0;
    GetSaturationAndHue_fast(&saturation, &hue);
    if (space == ZQICS_HSBRelative)
        saturation = static_cast<int>(static_cast<int64_t>(saturation) * 8192 / std::max(c0, 1));
    c1 = hue;
    c2 = saturation;
    colorSpace = space;
}

void ZQColor::HSBtoYUV_slow()
{
    const double theta = (c1 + 54613) * 9.58251953125e-05;
    const int64_t s = colorSpace == ZQICS_HSBRelative ? (static_cast<int64_t>(c0) * c2) >> 13 : c2;
    int64_t v = static_cast<int64_t>(std::cos(theta) * static_cast<double>(s));
    int64_t u = static_cast<int64_t>(std::sin(-theta) * static_cast<double>(s));
    colorSpace = ZQICS_YUV;
    if (c0 >= 65536) {
        v = v * 65534 / c0;
        u = u * 65534 / c0;
        c0 = 65534;
    }
    const int64_t m = std::max(std::llabs(v), std::llabs(u));
    if (m >= 32768) {
        v = v * 32767 / m;
        u = u * 32767 / m;
    }
    c1 = static_cast<int32_t>(v);
    c2 = static_cast<int32_t>(u);
}

void ZQColor::LinearRGB_to_XYZ(ZQI_ColorSpace space)
{
    const int64_t r = c0, g = c1, b = c2;
    const int64_t X = (1689 * r + 1464 * g + 739 * b) >> 12;
    const int64_t Y = (870 * r + 2929 * g + 295 * b) >> 12;
    const int64_t Z = (79 * r + 488 * g + 3893 * b) >> 12;
    if (space == ZQICS_xyY) {
        int64_t S = X + Y + Z;
        if (S == 0)
            S = 1;
        const int64_t f = 0xFFFF000 / S;
        c0 = static_cast<int32_t>(((X * f) >> 12) - 1280);
        c1 = static_cast<int32_t>(((Y * f) >> 12) - 1347);
        c2 = static_cast<int32_t>(Y);
        colorSpace = ZQICS_xyY;
        return;
    }
    c0 = static_cast<int32_t>(X);
    c1 = static_cast<int32_t>(Y);
    c2 = static_cast<int32_t>(Z);
    colorSpace = ZQICS_XYZ;
}

void ZQColor::XYZ_to_LinearRGB()
{
    int64_t X = c0, Y = c1, Z = c2;
    if (colorSpace == ZQICS_xyY) {
        // x and y are chromaticities on the 16-bit scale, so X = x * Y / y: the factor
        // is Y scaled by 4096 for the shift that follows.
        Y = c2;
        const int64_t v = (Y << 12) / std::max<int64_t>(c1 + 1347, 1);
        X = ((c0 + 1280) * v) >> 12;
        Z = ((62908 - static_cast<int64_t>(c0) - c1) * v) >> 12;
    }
    c0 = static_cast<int32_t>((13273 * X - 6296 * Y - 2042 * Z) >> 12);
    c1 = static_cast<int32_t>((-3968 * X + 7683 * Y + 169 * Z) >> 12);
    c2 = static_cast<int32_t>((228 * X - 835 * Y + 4329 * Z) >> 12);
    colorSpace = ZQICS_LinearRGB;
}

int ZQColor::Pow_1_3_fast(int v)
{
    static const ZQCurve_Pow_1_3<int> curve;
    return curve[v] & 0xFFFF;
}

int ZQColor::Pow_3_fast(int v)
{
    static const ZQCurve_Pow_3<int> curve;
    return curve[v] & 0xFFFF;
}

void ZQColor::XYZ_to_Lab()
{
    const int fx = Pow_1_3_fast(static_cast<int>(c0 * 1.0521110608435826));
    const int fy = Pow_1_3_fast(c1);
    const int fz = Pow_1_3_fast(static_cast<int>(c2 * 0.9184170164304805));
    c0 = fy * 116 / 100 - 10485;
    c1 = (fx - fy) * 5;
    c2 = (fy - fz) * 2;
    colorSpace = ZQICS_Lab;
}

void ZQColor::Lab_to_XYZ()
{
    const int fy = c0 * 100 / 116 + 9039;
    const int fx = fy + c1 / 5;
    const int fz = fy - c2 / 2;
    c0 = static_cast<int>(Pow_3_fast(fx) * 0.95047);
    c1 = Pow_3_fast(fy);
    c2 = static_cast<int>(Pow_3_fast(fz) * 1.08883);
    colorSpace = ZQICS_XYZ;
}

void ZQColor::LinearRGB_to_XYZ(float* xyz) const
{
    const float b = static_cast<float>(c0), g = static_cast<float>(c1), r = static_cast<float>(c2);
    xyz[0] = 0.0006292821f * r + 0.00054566265f * g + 0.00027542535f * b;
    xyz[1] = 0.0003244068f * r + 0.0010913253f * g + 0.00011017014f * b;
    xyz[2] = 2.9449913e-5f * r + 0.00018188755f * g + 0.0014503701f * b;
}

void ZQColor::XYZ_to_LinearRGB(float* xyz)
{
    const float X = xyz[0], Y = xyz[1], Z = xyz[2];
    auto channel = [](float v) {
        if (!(v > 0.f))
            return 0;
        return v >= 65535.f ? 65535 : static_cast<int>(v);
    };
    c2 = channel(2123.7273f * X - 1007.404f * Y - 326.7575f * Z);
    c1 = channel(-634.9686f * X + 1229.3055f * Y + 27.197023f * Z);
    c0 = channel(36.502995f * X - 133.69139f * Y + 692.70496f * Z);
    colorSpace = ZQICS_LinearRGB;
}

void xyY_to_XYZ(const float* xyY, float* XYZ)
{
    const float x = xyY[0], y = xyY[1], Y = xyY[2];
    if (y == 0.f) {
        XYZ[0] = x * 0.001f;
        XYZ[2] = (1.f - x - y) * 0.001f;
    } else {
        XYZ[0] = x * Y / y;
        XYZ[2] = (1.f - x - y) * Y / y;
    }
    XYZ[1] = Y;
}

void XYZ_to_xyY(const float* XYZ, float* xyY)
{
    float S = XYZ[0] + XYZ[1] + XYZ[2];
    if (S == 0.f)
        S = 1.f;
    xyY[0] = XYZ[0] / S;
    xyY[1] = XYZ[1] / S;
    xyY[2] = XYZ[1];
}

void ZQColor::ColorTemperatureToRGB(float kelvin)
{
    const float T = kelvin;
    float x;
    if (T >= 4000.f)
        x = -3025846784.f / (T * T * T) + 2107038.f / (T * T) + 222.6347f / T + 0.24039f;
    else
        x = -266123904.f / (T * T * T) - 234580.09f / (T * T) + 877.6956f / T + 0.17991f;
    float a, b, c, d;
    if (T >= 4000.f && x <= 0.38405f) {
        a = 3.081758f; b = 5.873387f; c = 3.7511299f; d = -0.37001482f;
    } else if (x <= 0.50338f && T >= 2222.f) {
        a = -0.9549476f; b = 1.3741859f; c = 2.09137f; d = -0.16748866f;
    } else {
        a = -1.1063814f; b = 1.3481102f; c = 2.1855583f; d = -0.20219684f;
    }
    const float y = a * x * x * x - b * x * x + c * x + d;
    const float f = y == 0.f ? 0.001f : 50.f / y;
    float xyz[3] = {x * f, 50.f, (1.f - x - y) * f};
    XYZ_to_LinearRGB(xyz);
}

void ZQColor::ColorTemperatureToRGBSliders(float kelvin, int* first, int* second, int* third)
{
    ZQColor c;
    c.ColorTemperatureToRGB(kelvin);
    ZQColor w;
    float white[3] = {48.429173f, 50.f, 56.05275f};
    w.XYZ_to_LinearRGB(white);
    const int cc[3] = {c.c0, c.c1, c.c2};
    const int wc[3] = {w.c0, w.c1, w.c2};
    int64_t ratio[3];
    int64_t largest = 0;
    for (int i = 0; i < 3; ++i) {
        ratio[i] = (static_cast<int64_t>(wc[i]) * 100) / std::max(cc[i], 1);
        largest = std::max(largest, ratio[i]);
    }
    if (largest > 200)
        for (int64_t& r : ratio)
            r = r * 200 / largest;
    int* out[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        const int s = ratio[i] > 200 ? 100 : (ratio[i] < 0 ? -100 : static_cast<int>(ratio[i] - 100));
        if (out[i])
            *out[i] = s;
    }
}

namespace {

void rgbToYuv(ZQColor& c)
{
    int yuv[3];
    zqyuv::rgbToYuv(c.c0, c.c1, c.c2, yuv);
    c.c0 = yuv[0];
    c.c1 = yuv[1];
    c.c2 = yuv[2];
    c.colorSpace = ZQICS_YUV;
}

void yuvToRgb(ZQColor& c)
{
    int rgb[3];
    zqyuv::yuvToRgb(c.c0, c.c1, c.c2, rgb);
    c.c0 = rgb[0];
    c.c1 = rgb[1];
    c.c2 = rgb[2];
    c.colorSpace = ZQICS_RGB;
}

void throughTable(ZQColor& c, const ZQCurve_Gamma<int, true, true>& toGamma)
{
    c.c0 = toGamma[c.c0];
    c.c1 = toGamma[c.c1];
    c.c2 = toGamma[c.c2];
}

void toLinear(ZQColor& c)
{
    const auto& table = sRGB_Gamma_to_Linear();
    c.c0 = table[c.c0];
    c.c1 = table[c.c1];
    c.c2 = table[c.c2];
    c.colorSpace = ZQICS_LinearRGB;
}

} // namespace

bool ZQColor::toColorSpace(ZQI_ColorSpace target, bool fast)
{
    if (colorSpace == target)
        return true;
    switch (target) {
    case ZQICS_RGB:
        switch (colorSpace) {
        case ZQICS_YUVRelative:
        case ZQICS_HSB:
        case ZQICS_HSBRelative:
            toColorSpace(ZQICS_YUV, fast);
            yuvToRgb(*this);
            break;
        case ZQICS_YUV: yuvToRgb(*this); break;
        case ZQICS_LinearRGB: throughTable(*this, Linear_to_sRGB_Gamma()); break;
        case ZQICS_Lab:
            Lab_to_XYZ();
            XYZ_to_LinearRGB();
            throughTable(*this, Linear_to_sRGB_Gamma());
            break;
        case ZQICS_XYZ:
        case ZQICS_xyY:
            XYZ_to_LinearRGB();
            throughTable(*this, Linear_to_sRGB_Gamma());
            break;
        default: return true;
        }
        colorSpace = ZQICS_RGB;
        return true;
    case ZQICS_LinearRGB:
        if (colorSpace != ZQICS_RGB)
            toColorSpace(ZQICS_RGB, fast);
        toLinear(*this);
        return true;
    case ZQICS_YUV:
        if (colorSpace == ZQICS_HSB || colorSpace == ZQICS_HSBRelative) {
            HSBtoYUV_slow();
        } else if (colorSpace == ZQICS_YUVRelative) {
            colorSpace = ZQICS_YUV;
            if (c0 != 0) {
                c1 = static_cast<int32_t>((static_cast<int64_t>(c1) * c0) >> 13);
                c2 = static_cast<int32_t>((static_cast<int64_t>(c2) * c0) >> 13);
            }
        } else {
            if (colorSpace != ZQICS_RGB)
                toColorSpace(ZQICS_RGB, fast);
            rgbToYuv(*this);
        }
        return true;
    case ZQICS_YUVRelative:
        if (colorSpace != ZQICS_YUV)
            toColorSpace(ZQICS_YUV, fast);
        colorSpace = ZQICS_YUVRelative;
        if (c0 != 0) {
            c1 = static_cast<int32_t>((static_cast<int64_t>(c1) << 13) / c0);
            c2 = static_cast<int32_t>((static_cast<int64_t>(c2) << 13) / c0);
        }
        return true;
    case ZQICS_HSB:
    case ZQICS_HSBRelative:
        if (colorSpace != ZQICS_YUV)
            toColorSpace(ZQICS_YUV, fast);
        if (fast)
            YUVtoHSB_fast(target);
        else
            YUVtoHSB(target);
        return true;
    case ZQICS_XYZ:
    case ZQICS_xyY:
    case ZQICS_Lab:
        if (colorSpace != ZQICS_RGB)
            toColorSpace(ZQICS_RGB, fast);
        toLinear(*this);
        LinearRGB_to_XYZ(target == ZQICS_xyY ? ZQICS_xyY : ZQICS_XYZ);
        if (target == ZQICS_Lab)
            XYZ_to_Lab();
        return true;
    default: return true;
    }
}
