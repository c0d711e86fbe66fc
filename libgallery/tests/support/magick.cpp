#include "support/magick.h"

#include "support/scratch.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace gallerytest {

namespace {

constexpr double kLockTimeout = 360000.0;

// ImageMagick's raw form of our formats: 16-bit samples little-endian.
std::string rawKind(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_Gray16: return "-depth 16 -endian LSB gray:";
    case ZQIDF_RGB16: return "-depth 16 -endian LSB rgb:";
    case ZQIDF_RGB8: return "-depth 8 rgb:";
    default: return {};
    }
}

} // namespace

bool convertToImage(const Scratch& dir, const std::string& arguments, int width, int height, ZQI_DataFormat format,
                    ZQImage& image)
{
    const std::string kind = rawKind(format);
    const std::string file = dir.path("picture.raw");
    if (kind.empty() || !run("convert " + arguments + " " + kind + file))
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!image.Create(width, height, format, true))
        return false;
    const size_t row = static_cast<size_t>(width) * image.m_pixelSize;
    if (bytes.size() != row * height || !image.LockData(ZQDataLock::ReadWrite, kLockTimeout))
        return false;
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes.data() + row * y, row, image.PixelAddress(0, y));
    image.UnlockData(ZQDataLock::ReadWrite);
    return true;
}

bool imageToFile(const Scratch& dir, const ZQImage& image, const std::string& path)
{
    const std::string kind = rawKind(image.m_format);
    if (kind.empty() || image.m_format == ZQIDF_Gray16)
        return false;
    const std::string file = dir.path("written.raw");
    auto& img = const_cast<ZQImage&>(image);
    if (!img.LockData(ZQDataLock::Read, kLockTimeout))
        return false;
    {
        std::ofstream out(file, std::ios::binary);
        const size_t row = static_cast<size_t>(image.m_width) * image.m_pixelSize;
        for (int y = 0; y < image.m_height; ++y)
            out.write(reinterpret_cast<const char*>(image.PixelAddress(0, y)), static_cast<std::streamsize>(row));
    }
    img.UnlockData(ZQDataLock::Read);
    return run("convert -size " + std::to_string(image.m_width) + "x" + std::to_string(image.m_height) + " " + kind +
               file + " " + path);
}

} // namespace gallerytest
