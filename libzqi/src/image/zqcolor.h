#pragma once
// One colour of the image library: a colour space, three channels and an alpha, all on
// the common 16-bit scale (an 8-bit value v stands for 256 * v; 0xFF00 is opaque alpha).

#include <cstdint>

enum ZQI_ColorSpace : int32_t {
    ZQICS_None = 0,
    ZQICS_RGB = 1,
    ZQICS_LinearRGB = 2,
};

struct ZQColor {
    int32_t colorSpace = ZQICS_RGB;
    int32_t c0 = 0;
    int32_t c1 = 0;
    int32_t c2 = 0;
    int32_t alpha = 0xFF00;

    ZQColor() = default;
    ZQColor(int32_t r, int32_t g, int32_t b, int32_t a = 0xFF00) : c0(r), c1(g), c2(b), alpha(a) {}
};
