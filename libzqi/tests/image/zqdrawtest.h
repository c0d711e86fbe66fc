#pragma once
// Helpers of the drawing tests: small images, their samples, and references drawn by
// ImageMagick or computed by a numpy script on the same inputs.

#include "support/imagetools.h"
#include "zqimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "qrtestpaths.h"

namespace drawtest {

constexpr double kLockTimeout = 360000.0;
using Points = std::set<std::pair<int, int>>;
const ZQColor kWhite(65535, 65535, 65535);

// A cleared image of the given size and format.
inline void make(ZQImage& img, int width, int height, ZQI_DataFormat format)
{
    ASSERT_TRUE(img.Create(width, height, format, true));
    ASSERT_TRUE(img.FillRectangle({}, ZQColor(0, 0, 0, 0)));
}

inline ZQColor pixel(ZQImage& img, int x, int y)
{
    ZQColor c;
    EXPECT_TRUE(img.LockData(ZQDataLock::Read, kLockTimeout));
    img.GetByFormat<ZQIDF_None>(x, y, &c);
    img.UnlockData(ZQDataLock::Read);
    return c;
}

inline void put(ZQImage& img, int x, int y, const ZQColor& c)
{
    EXPECT_TRUE(img.LockData(ZQDataLock::ReadWrite, kLockTimeout));
    img.SetByFormat<ZQIDF_None>(x, y, &c, false);
    img.UnlockData(ZQDataLock::ReadWrite);
}

// Raw sample `k` of pixel (x, y) as a double, whatever the sample type.
inline double sample(ZQImage& img, int x, int y, int k)
{
    EXPECT_TRUE(img.LockData(ZQDataLock::Read, kLockTimeout));
    const uint8_t* p = img.PixelAddress(x, y);
    double v = 0;
    switch (img.m_bytesPerSample) {
    case 1: v = p[k]; break;
    case 2: v = reinterpret_cast<const uint16_t*>(p)[k]; break;
    case 4: v = reinterpret_cast<const float*>(p)[k]; break;
    default: break;
    }
    img.UnlockData(ZQDataLock::Read);
    return v;
}

// Channel 0 of every pixel, row by row.
inline std::vector<int> channel0(ZQImage& img)
{
    std::vector<int> out;
    for (int y = 0; y < img.m_height; ++y)
        for (int x = 0; x < img.m_width; ++x)
            out.push_back(pixel(img, x, y).c0);
    return out;
}

// The pixels whose channel 0 is not 0.
inline Points drawn(ZQImage& img)
{
    Points out;
    for (int y = 0; y < img.m_height; ++y)
        for (int x = 0; x < img.m_width; ++x)
            if (pixel(img, x, y).c0 != 0)
                out.insert({x, y});
    return out;
}

inline bool haveMagick()
{
    return testsupport::haveTool("convert");
}

// What ImageMagick draws on a black 8-bit grey canvas of the given size with the given
// drawing options, one value per pixel.
inline std::vector<int> magick(int width, int height, const std::string& options)
{
    std::ostringstream cmd;
    cmd << "convert -size " << width << 'x' << height << " xc:black " << options
        << " -colorspace gray -depth 8 pgm:-";
    const std::string out = testsupport::output(cmd.str());
    testsupport::Pnm pnm;
    std::vector<int> values;
    if (!testsupport::readPnm(std::vector<uint8_t>(out.begin(), out.end()), pnm) || pnm.width != width ||
        pnm.height != height || pnm.channels != 1)
        return values;
    values.assign(pnm.pixels.begin(), pnm.pixels.end());
    return values;
}

inline Points pointsOf(const std::vector<int>& values, int width, int threshold)
{
    Points out;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] >= threshold)
            out.insert({static_cast<int>(i % width), static_cast<int>(i / width)});
    return out;
}

// Whole numbers printed by the numpy reference script for the given arguments; empty
// when python3 with numpy is missing.
inline std::vector<long> numpyReference(const std::string& arguments)
{
    const std::string out = testsupport::output("/usr/bin/python3 '" + testpaths::sourceDir() +
                                                "/libzqi/tests/data/zqdraw_reference.py' " + arguments);
    std::istringstream in(out);
    std::vector<long> values;
    long v;
    while (in >> v)
        values.push_back(v);
    return values;
}

} // namespace drawtest
