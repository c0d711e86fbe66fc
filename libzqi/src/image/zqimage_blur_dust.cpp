// Dust repair of ZQImage: pixels marked in a dust map are filled from the nearest clean
// pixels in the four directions.

#include "zqimage.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

constexpr double kDustLockTimeout = 360000.0;

// The weighted sum of one dust pixel's clean neighbours, per channel. The weight sum
// starts at 1.
template <typename T>
struct DustSum {
    using Acc = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;
    int x = 0;
    int y = 0;
    int64_t weight = 1;
    bool found = false;
    Acc acc[4] = {};
};

template <typename T>
void repair(ZQImage& image, const ZQImage& map, int threshold)
{
    const int width = std::min(image.m_width, map.m_width);
    const int height = std::min(image.m_height, map.m_height);
    const int channels = std::min(image.m_channels, 4);
    const auto mapAt = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(map.PixelAddress(x, y))[0]; };
    const auto isDust = [&](int x, int y) { return mapAt(x, y) >= threshold; };
    const auto isClean = [&](int x, int y) { return mapAt(x, y) <= threshold; };
    const auto add = [&](DustSum<T>& s, int x, int y, int distance) {
        const int64_t w = 1000 / distance;
        const T* p = reinterpret_cast<const T*>(image.PixelAddress(x, y));
        for (int c = 0; c < channels; ++c)
            s.acc[c] += static_cast<typename DustSum<T>::Acc>(p[c]) * w;
        s.weight += w;
        s.found = true;
    };

    // Every sum is gathered from the unchanged image before any pixel is written, so the
    // result does not depend on the order of the pixels. The nearest clean pixel in each
    // direction is carried along the scans instead of searched for.
    std::vector<DustSum<T>> sums;
    std::vector<int> above(static_cast<size_t>(width), -1);
    std::vector<int> right(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        int next = -1;
        for (int x = width - 1; x >= 0; --x) {
            right[static_cast<size_t>(x)] = next;
            if (isClean(x, y))
                next = x;
        }
        int left = -1;
        for (int x = 0; x < width; ++x) {
            if (isDust(x, y)) {
                DustSum<T> s;
                s.x = x;
                s.y = y;
                if (left >= 0)
                    add(s, left, y, x - left);
                if (const int r = right[static_cast<size_t>(x)]; r >= 0)
                    add(s, r, y, r - x);
                if (const int a = above[static_cast<size_t>(x)]; a >= 0)
                    add(s, x, a, y - a);
                sums.push_back(s);
            }
            if (isClean(x, y)) {
                left = x;
                above[static_cast<size_t>(x)] = y;
            }
        }
    }
    std::vector<int>& below = above;
    std::fill(below.begin(), below.end(), -1);
    auto it = sums.rbegin();
    for (int y = height - 1; y >= 0 && it != sums.rend(); --y) {
        for (int x = width - 1; x >= 0; --x) {
            if (it != sums.rend() && it->x == x && it->y == y) {
                if (const int b = below[static_cast<size_t>(x)]; b >= 0)
                    add(*it, x, b, b - y);
                ++it;
            }
            if (isClean(x, y))
                below[static_cast<size_t>(x)] = y;
        }
    }
    for (const DustSum<T>& s : sums) {
        // A pixel with no clean pixel in any direction keeps its value: the empty weighted
        // mean would make it black.
        if (!s.found)
            continue;
        T* p = reinterpret_cast<T*>(image.PixelAddress(s.x, s.y));
        for (int c = 0; c < channels; ++c)
            p[c] = static_cast<T>(s.acc[c] / static_cast<typename DustSum<T>::Acc>(s.weight));
    }
}

} // namespace

bool ZQImage::ApplyDustMap(const ZQImage* map, int threshold)
{
    if (!map || map == this || map->m_format != ZQIDF_Gray16)
        return false;
    if (IsEmpty() || map->IsEmpty())
        return true;
    auto* readable = const_cast<ZQImage*>(map);
    if (!readable->LockData(ZQDataLock::Read, kDustLockTimeout))
        return false;
    if (!LockData(ZQDataLock::ReadWrite, kDustLockTimeout)) {
        readable->UnlockData(ZQDataLock::Read);
        return false;
    }
    bool ok = true;
    switch (m_bytesPerSample) {
    case 1: repair<uint8_t>(*this, *map, threshold); break;
    case 2: repair<uint16_t>(*this, *map, threshold); break;
    case 4: repair<float>(*this, *map, threshold); break;
    default: ok = false; break;
    }
    UnlockData(ZQDataLock::ReadWrite);
    readable->UnlockData(ZQDataLock::Read);
    return ok;
}
