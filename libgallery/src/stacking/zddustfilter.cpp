#include "zddustfilter.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kDustThreshold = 16384;
constexpr double kLockTimeout = 360000.0;

// How far each pixel lies below (or above) its blurred surroundings, as a dust measure:
// a pixel 1024 darker reaches the mark, a brighter one needs four times as much.
bool markDeviations(ZQImage& map, ZQImage& gray)
{
    if (map.m_width != gray.m_width || map.m_height != gray.m_height || map.m_format != ZQIDF_Gray16 ||
        gray.m_format != ZQIDF_Gray16)
        return false;
    if (!gray.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    if (!map.LockData(ZQDataLock::ReadWrite, kLockTimeout)) {
        gray.UnlockData(ZQDataLock::Read);
        return false;
    }
    for (int y = 0; y < map.m_height; ++y) {
        auto* b = reinterpret_cast<uint16_t*>(map.PixelAddress(0, y));
        const auto* g = reinterpret_cast<const uint16_t*>(gray.PixelAddress(0, y));
        for (int x = 0; x < map.m_width; ++x) {
            const int d = static_cast<int>(b[x]) - static_cast<int>(g[x]);
            const int m = d > 0 ? 16 * d : -4 * d;
            b[x] = static_cast<uint16_t>(std::clamp(m, 0, 65535));
        }
    }
    map.UnlockData(ZQDataLock::ReadWrite);
    gray.UnlockData(ZQDataLock::Read);
    return true;
}

} // namespace

bool ZD_DustFilter::SetDustMap(const ZQImage* dustImage)
{
    ZQImage gray;
    const bool ok = dustImage && gray.ExtractChannel(dustImage, 0, nullptr, true) && m_dustMap.CopyImage(&gray, ZQIDF_None) &&
                    m_dustMap.Blur(nullptr, 2.0f, ZQIBM_TwoDirAveragingTwoTap, nullptr, -1, 0.0f, nullptr) &&
                    markDeviations(m_dustMap, gray) &&
                    m_dustMap.Blur(nullptr, 0.4f, ZQIBM_TwoDirAveragingUpper, nullptr, -1, 0.0f, nullptr);
    if (!ok)
        m_dustMap.Done();
    return ok;
}

bool ZD_DustFilter::ApplyDustMap(ZQImage* image) const
{
    if (m_dustMap.m_width == 0 || m_dustMap.m_height == 0)
        return true;
    return image && image->ApplyDustMap(&m_dustMap, kDustThreshold);
}
