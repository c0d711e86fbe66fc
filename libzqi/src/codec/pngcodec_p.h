#pragma once
// PNG decoding and encoding over libpng (8-bit samples).

#include <cstdint>
#include <span>
#include <vector>

class ZQImage;

namespace zqi::codec {

bool isPng(std::span<const uint8_t> data);
int decodePng(std::span<const uint8_t> data, ZQImage& image);
// Encodes image (converted to 8-bit grey, RGB or RGBA by its channels) straight into the
// open file fd, in one pass at a compression level chosen for speed. On failure the file
// holds a partial image: the caller writes a temporary file and renames it only on success.
int writePng(const ZQImage& image, int fd);

} // namespace zqi::codec
