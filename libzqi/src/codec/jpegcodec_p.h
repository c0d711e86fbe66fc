#pragma once
// JPEG decoding (with 1/n scaled decode) and encoding over libjpeg-turbo.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class ZQImage;

namespace zqi::codec {

struct JpegSize {
    int width = 0;
    int height = 0;
};

bool isJpeg(std::span<const uint8_t> data);

// Reads the frame header only; false for data that is not a readable JPEG.
bool jpegSize(std::span<const uint8_t> data, JpegSize& size);

// Decodes into an 8-bit grey or RGB image, reduced by sampleSize in each direction
// (1 for full size); fast trades quality for speed. Returns 0 or a ZQErrors code:
// ZQ_ERR_DAMAGED for cut or damaged data, with what could be decoded left in image (the
// lost part grey). A given keepGoing is asked every few rows whether the picture is still
// wanted; once it says no, the decode stops with ZQ_ERR_STATE and an empty image.
int decodeJpeg(std::span<const uint8_t> data, int sampleSize, ZQImage& image, bool fast = false,
               const std::function<bool()>& keepGoing = {});

// Encodes an image of any format as an 8-bit grey or RGB JPEG of the given quality.
int encodeJpeg(const ZQImage& image, int quality, std::vector<uint8_t>& out);

} // namespace zqi::codec
