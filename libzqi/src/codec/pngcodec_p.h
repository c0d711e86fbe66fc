#pragma once
// PNG decoding and encoding over libpng (8-bit samples).

#include <cstdint>
#include <span>
#include <vector>

class ZQImage;

namespace zqi::codec {

bool isPng(std::span<const uint8_t> data);
int decodePng(std::span<const uint8_t> data, ZQImage& image);
int encodePng(const ZQImage& image, std::vector<uint8_t>& out);

} // namespace zqi::codec
