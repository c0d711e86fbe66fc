#pragma once
// Test pictures made by ImageMagick: a convert command whose result is read back as raw
// rows into an image of a known size.

#include "zqimage.h"

#include <string>

namespace gallerytest {

class Scratch;

// Runs "convert <arguments>" into raw rows of format (ZQIDF_Gray16, ZQIDF_RGB16 or
// ZQIDF_RGB8) in dir and loads them into image, which must come out width x height.
bool convertToImage(const Scratch& dir, const std::string& arguments, int width, int height, ZQI_DataFormat format,
                    ZQImage& image);

// Writes image (ZQIDF_RGB16 or ZQIDF_RGB8 rows) to path through convert, so that
// ImageMagick can compare it; false when convert fails.
bool imageToFile(const Scratch& dir, const ZQImage& image, const std::string& path);

} // namespace gallerytest
