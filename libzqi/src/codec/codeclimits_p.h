#pragma once
// Limits applied to image sizes read from files before any pixel buffer is made, and
// the library's log line for dropped input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqi::codec {

// Largest image the decoders make: above every camera sensor, and small enough that a
// forged header cannot ask for gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 27;
constexpr int64_t kMaxSide = 1 << 20;

// A compressed image cannot describe more pixels than this per byte of its data; a
// header that claims more belongs to a forged or cut-off file.
constexpr int64_t kMaxPixelsPerByte = 16384;

inline bool plausibleSize(int64_t width, int64_t height, size_t bytes)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const int64_t pixels = width * height;
    return pixels <= kMaxPixels && pixels <= static_cast<int64_t>(bytes) * kMaxPixelsPerByte + (int64_t(1) << 20);
}

// Writes one line to the program's log.
void logLine(const std::string& text);

} // namespace zqi::codec
