#pragma once
// Rows of 16-bit RGB to the stored YUV form and back, eight pixels at a time with AVX2
// where the processor has it; the results equal the per-pixel formulas exactly.

#include <cstdint>

namespace zqyuv {

// One pixel: signed chroma V and U; the RGB result is clamped to 0..65535, with the
// chroma scaled down together where the brightest channel would pass white.
void rgbToYuv(int r, int g, int b, int* yuv);
void yuvToRgb(int y, int v, int u, int* rgb);

// p points at the first colour sample of the first pixel; step is the pixel's sample count.
void rgbToYuvRow(uint16_t* p, int width, int step);
void yuvToRgbRow(uint16_t* p, int width, int step);

} // namespace zqyuv
