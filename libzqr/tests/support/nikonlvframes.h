#pragma once
// Builds Nikon live-view objects around a picture: the older models' fixed header with the
// information block at byte 0, and the newer models' header whose big-endian length is at
// byte 0 and whose block starts at byte 8. Bytes the reader must not use are filled with
// 0xEE so that a field read at the wrong offset shows.

#include "core/cbytearray.h"

#include <cstdint>
#include <vector>

namespace qrtest {

struct NikonLvBlock
{
    uint16_t picWidth = 0;
    uint16_t picHeight = 0;
    uint16_t areaWidth = 0;
    uint16_t areaHeight = 0;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t rotation = 0;
    uint8_t focusDriving = 0;
};

// The block of a picture of the whole sensor as the reader sees it: no zoom, centred.
inline NikonLvBlock nikonWholeFrame(uint16_t width, uint16_t height)
{
    NikonLvBlock b;
    b.picWidth = width;
    b.picHeight = height;
    b.areaWidth = width;
    b.areaHeight = height;
    b.frameWidth = width;
    b.frameHeight = height;
    b.x = uint16_t(width / 2);
    b.y = uint16_t(height / 2);
    return b;
}

inline void putBe16(std::vector<uint8_t>& v, size_t at, uint16_t value)
{
    v[at] = uint8_t(value >> 8);
    v[at + 1] = uint8_t(value);
}

// The information block written into `size` bytes (at least 31).
inline std::vector<uint8_t> nikonLvBlock(const NikonLvBlock& b, size_t size)
{
    std::vector<uint8_t> v(size, 0xEE);
    putBe16(v, 4, b.picWidth);
    putBe16(v, 6, b.picHeight);
    putBe16(v, 8, b.areaWidth);
    putBe16(v, 10, b.areaHeight);
    putBe16(v, 16, b.frameWidth);
    putBe16(v, 18, b.frameHeight);
    putBe16(v, 20, b.x);
    putBe16(v, 22, b.y);
    v[29] = b.rotation;
    v[30] = b.focusDriving;
    return v;
}

// An older-layout object: a header of `headerSize` bytes, then the picture.
inline std::vector<uint8_t> nikonOldFrame(const NikonLvBlock& b, size_t headerSize, const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> v = nikonLvBlock(b, headerSize);
    v.insert(v.end(), picture.begin(), picture.end());
    return v;
}

// A newer-layout object: the big-endian length, four unread bytes, a header of `length`
// bytes holding the block, then the picture.
inline std::vector<uint8_t> nikonNewFrame(const NikonLvBlock& b, uint32_t length, const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> v = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                              0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<uint8_t> block = nikonLvBlock(b, length);
    v.insert(v.end(), block.begin(), block.end());
    v.insert(v.end(), picture.begin(), picture.end());
    return v;
}

inline CByteArray lvBytes(const std::vector<uint8_t>& v)
{
    return v.empty() ? CByteArray() : CByteArray(v.data(), v.size());
}

inline std::vector<uint8_t> lvVector(const CByteArray& b)
{
    const auto* p = static_cast<const uint8_t*>(b.getData());
    return b.isEmpty() ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + b.getSize());
}

} // namespace qrtest
