#pragma once
// Test helper: the ink of a picture of text, to compare drawn text with a reference picture.

#include <algorithm>
#include <functional>

// The bounding box of pixels brighter than a threshold and the sum of their brightness,
// over the columns [x0, x1).
struct Ink
{
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    double mass = 0;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

inline Ink inkOf(const std::function<int(int, int)>& gray, int w, int h, int x0, int x1)
{
    Ink ink;
    for (int y = 0; y < h; ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
            const int v = gray(x, y);
            ink.mass += v;
            if (v > 64) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    return ink;
}
