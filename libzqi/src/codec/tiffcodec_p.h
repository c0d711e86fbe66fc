#pragma once
// TIFF decoding and encoding over libtiff, in memory.

#include <cstdint>
#include <span>
#include <vector>

class ZQImage;

namespace zqi::codec {

bool isTiff(std::span<const uint8_t> data);
// Pixels come in stored order (the orientation tag is left to the metadata) with alpha as
// stored. 16-bit grey and RGB(A) keep their depth; everything else becomes 8-bit. Returns
// 0 or a ZQErrors code: ZQ_ERR_DAMAGED, in every layout, for pixel data that is cut short
// or cannot be decoded, with what was read before that left in image, and for a file cut
// before its directory (no picture then).
int decodeTiff(std::span<const uint8_t> data, ZQImage& image);
// 8- and 16-bit images keep their depth; float images are written as 16-bit.
int encodeTiff(const ZQImage& image, std::vector<uint8_t>& out);

} // namespace zqi::codec
