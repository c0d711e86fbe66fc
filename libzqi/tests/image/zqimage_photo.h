#pragma once
// Helpers of the image-model tests that compare with the command-line image tools: a
// real photograph as an image and a PPM file, pixel access and PNM comparison.

#include "zqimage.h"

#include "../support/imagetools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace photo {

using testsupport::Pnm;
using testsupport::TempDir;


constexpr double kTimeout = 360000.0;

// The real photograph built into ImageMagick (70 x 46), as 8-bit RGB.
inline bool rosePhoto(Pnm& out)
{
    if (!testsupport::haveTool("convert"))
        return false;
    const std::string ppm = testsupport::output("convert rose: -depth 8 ppm:-");
    return testsupport::readPnm(std::vector<uint8_t>(ppm.begin(), ppm.end()), out);
}

inline bool toImage(const Pnm& pnm, ZQImage& img)
{
    if (!img.Create(pnm.width, pnm.height, pnm.channels == 3 ? ZQIDF_RGB8 : ZQIDF_Gray8, true) ||
        !img.LockData(ZQDataLock::Write, kTimeout))
        return false;
    const size_t row = static_cast<size_t>(pnm.width) * pnm.channels;
    for (int y = 0; y < pnm.height; ++y)
        std::memcpy(img.PixelAddress(0, y), &pnm.pixels[y * row], row);
    img.UnlockData(ZQDataLock::Write);
    return true;
}

inline std::string writePpm(const ZQImage& img, const std::string& path)
{
    Pnm pnm;
    std::string head = std::string(img.m_channels == 3 ? "P6" : "P5") + "\n" + std::to_string(img.m_width) + " " +
                       std::to_string(img.m_height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    auto* self = const_cast<ZQImage*>(&img);
    self->LockData(ZQDataLock::Read, kTimeout);
    for (int y = 0; y < img.m_height; ++y)
        bytes.insert(bytes.end(), img.PixelAddress(0, y), img.PixelAddress(0, y) + img.m_width * img.m_pixelSize);
    self->UnlockData(ZQDataLock::Read);
    testsupport::writeFile(path, bytes);
    return path;
}

inline ZQColor pixel(const ZQImage& img, int x, int y)
{
    auto* self = const_cast<ZQImage*>(&img);
    ZQColor c;
    self->LockData(ZQDataLock::Read, kTimeout);
    img.GetByFormat<ZQIDF_None>(x, y, &c);
    self->UnlockData(ZQDataLock::Read);
    return c;
}

inline void setPixel(ZQImage& img, int x, int y, const ZQColor& c)
{
    img.LockData(ZQDataLock::ReadWrite, kTimeout);
    img.SetByFormat<ZQIDF_None>(x, y, &c, true);
    img.UnlockData(ZQDataLock::ReadWrite);
}

// Largest difference of any 8-bit sample of an RGB8/Gray8 image from a PNM, over the
// pixels at least `border` away from every edge.
inline int maxDifference(const ZQImage& img, const Pnm& ref, int border = 0)
{
    if (img.m_width != ref.width || img.m_height != ref.height || img.m_channels != ref.channels)
        return 1000;
    int worst = 0;
    auto* self = const_cast<ZQImage*>(&img);
    self->LockData(ZQDataLock::Read, kTimeout);
    for (int y = border; y < img.m_height - border; ++y) {
        const uint8_t* p = img.PixelAddress(0, y);
        for (int x = border * ref.channels; x < (img.m_width - border) * ref.channels; ++x)
            worst = std::max(worst, std::abs(p[x] - ref.pixels[static_cast<size_t>(y) * ref.width * ref.channels + x]));
    }
    self->UnlockData(ZQDataLock::Read);
    return worst;
}

inline Pnm runPnm(const std::string& command)
{
    Pnm out;
    const std::string bytes = testsupport::output(command);
    testsupport::readPnm(std::vector<uint8_t>(bytes.begin(), bytes.end()), out);
    return out;
}

// A real photograph (ImageMagick's built-in rose, 70 x 46 RGB8) as an image and as a
// PPM file for the reference tools, ImageMagick and libvips.
class ZQImageOnPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pnm rose;
        if (!rosePhoto(rose))
            GTEST_SKIP() << "ImageMagick (package imagemagick) is not installed";
        if (!testsupport::haveTool("vips"))
            GTEST_SKIP() << "libvips (package libvips-tools) is not installed";
        ASSERT_TRUE(toImage(rose, source));
        rosePath = writePpm(source, dir.path("rose.ppm"));
    }

    TempDir dir;
    ZQImage source;
    std::string rosePath;
};



} // namespace photo
