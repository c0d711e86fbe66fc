#pragma once
// Comparing a window read back from the X server with the pixels it should show.

#include "common/cpixelbuffer.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qrtest {

// The largest difference of any colour channel between the part of a window shot that starts
// at column `left` and a picture's pixels at 1:1 (255 when the shot cannot hold the picture or
// the picture has no colour).
inline int largestDifference(const QImage& shot, int left, const CPixelBuffer& picture)
{
    if (shot.height() < picture.height() || shot.width() < left + picture.width() || picture.numChannels() < 3)
        return 255;
    int worst = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y)) + left;
        const uint8_t* want = picture.scanline(y);
        for (int x = 0; x < picture.width(); ++x) {
            const uint8_t* p = want + size_t(x) * size_t(picture.numChannels());
            worst = std::max({worst, std::abs(qRed(row[x]) - p[0]), std::abs(qGreen(row[x]) - p[1]),
                              std::abs(qBlue(row[x]) - p[2])});
        }
    }
    return worst;
}

} // namespace qrtest
