#pragma once
// Embedded previews of camera raw files over libraw.

#include <cstdint>
#include <span>
#include <vector>

class ZQImage;

namespace zqi::codec {

// True when libraw recognises the data as a camera raw file.
bool isRawFile(std::span<const uint8_t> data);

// The raw file's largest embedded preview: JPEG bytes in jpeg, or, for a preview
// stored as pixels, an 8-bit image in bitmap. Returns 0 or a ZQErrors code.
int rawPreview(std::span<const uint8_t> data, std::vector<uint8_t>& jpeg, ZQImage& bitmap);

} // namespace zqi::codec
