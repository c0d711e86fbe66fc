#pragma once
// One colour of the image library: a colour space, three channels and an alpha, all on
// the common 16-bit scale (an 8-bit value v stands for 256 * v; 0xFF00 is opaque alpha).

#include <cstdint>

enum ZQI_ColorSpace : int32_t {
    ZQICS_None = 0,
    ZQICS_RGB = 1,
    ZQICS_LinearRGB = 2,
    // Colour spaces and tone: the further forms a colour or an image may carry.
    ZQICS_YUV = 3,         // Y, V (red difference), U (blue difference); chroma signed in a colour
    ZQICS_YUVRelative = 4, // Y, V * 8192 / Y, U * 8192 / Y
    ZQICS_HSB = 5,         // brightness (Y), hue (65536 to a turn), saturation
    ZQICS_HSBRelative = 6, // as 5 with the saturation * 8192 / Y
    ZQICS_XYZ = 7,
    ZQICS_xyY = 8,         // x and y on the 16-bit scale offset by -1280 and -1347, then Y
    ZQICS_Lab = 9,         // L*, a*, b* times 655.35 / 100
};

struct ZQColor {
    int32_t colorSpace = ZQICS_RGB;
    int32_t c0 = 0;
    int32_t c1 = 0;
    int32_t c2 = 0;
    int32_t alpha = 0xFF00;

    ZQColor() = default;
    ZQColor(int32_t r, int32_t g, int32_t b, int32_t a = 0xFF00) : c0(r), c1(g), c2(b), alpha(a) {}

    // Colours and curves: named colours, packing, clipping and the conversions between
    // the colour spaces above.
    static const ZQColor& GetWhite();
    static const ZQColor& GetBlack();
    static const ZQColor& GetRed();
    static const ZQColor& GetGreen();
    static const ZQColor& GetBlue();
    static const ZQColor& GetGray();

    // The 0x00BBGGRR form with c0 as red.
    uint32_t GetCOLORREF() const;
    void SetCOLORREF(uint32_t value);

    // Brings c0..c2 into 0..65535; with keepHue by moving them toward the luminance (the
    // mean of the three when luminance is negative) instead of clamping each.
    void ClipRGB(bool keepHue, int luminance);
    // Scales the channels' distance from the luminance by factor / 1024; returns the
    // luminance used.
    int ChangeSaturationRGB(int factor, int luminance);
    void ClipYUV(bool keepHue);

    int GetRGBDifference(const ZQColor* other) const;
    // Weighted distance of two HSB colours; the weights colour holds brightness, hue and
    // saturation weights in c0, c1 and c2.
    int GetHSBDifference(const ZQColor* other, const ZQColor* weights) const;

    void YUVtoHSB(ZQI_ColorSpace space);
    void YUVtoHSB_fast(ZQI_ColorSpace space);
    bool GetSaturationAndHue_fast(int* saturation, int* hue) const;
    int GetHue_fast() const;
    void HSBtoYUV_slow();

    void LinearRGB_to_XYZ(ZQI_ColorSpace space);
    void XYZ_to_LinearRGB();
    void XYZ_to_Lab();
    void Lab_to_XYZ();
    // Float forms on the 0..100 XYZ scale; they order the channels blue, green, red.
    void LinearRGB_to_XYZ(float* xyz) const;
    void XYZ_to_LinearRGB(float* xyz);
    static int Pow_1_3_fast(int v);
    static int Pow_3_fast(int v);

    // The linear-RGB colour of a black body at that temperature, at half brightness.
    void ColorTemperatureToRGB(float kelvin);
    // Three values from -100 to 100 that express that colour against a fixed white.
    void ColorTemperatureToRGBSliders(float kelvin, int* first, int* second, int* third);

    // Converts in place; fast selects the table-driven HSB conversion. Always true.
    bool toColorSpace(ZQI_ColorSpace target, bool fast);
};

void xyY_to_XYZ(const float* xyY, float* XYZ);
void XYZ_to_xyY(const float* XYZ, float* xyY);
