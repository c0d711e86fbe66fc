#include "pngcodec_p.h"

#include "codeclimits_p.h"
#include "core/zqerrors.h"
#include "zqimage.h"

#include <cstring>
#include <png.h>

namespace zqi::codec {

bool isPng(std::span<const uint8_t> data)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

int decodePng(std::span<const uint8_t> data, ZQImage& image)
{
    image.Done();
    if (!isPng(data))
        return ZQ_ERR_ARGUMENT;
    // The simplified interface handles libpng's errors itself and reports them in the
    // control structure, so no jump crosses this code.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        logLine(std::string("PNG dropped: ") + std::string(png.message));
        return ZQ_ERR_FAILED;
    }
    if (!plausibleSize(png.width, png.height, data.size())) {
        logLine("PNG dropped: size " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                " does not fit " + std::to_string(data.size()) + " bytes");
        png_image_free(&png);
        return ZQ_ERR_FAILED;
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    ZQI_DataFormat format;
    if (alpha) {
        png.format = PNG_FORMAT_RGBA;
        format = ZQIDF_RGBA8;
    } else if (colour) {
        png.format = PNG_FORMAT_RGB;
        format = ZQIDF_RGB8;
    } else {
        png.format = PNG_FORMAT_GRAY;
        format = ZQIDF_Gray8;
    }
    if (!image.Create(static_cast<int>(png.width), static_cast<int>(png.height), format, true) || image.IsEmpty() ||
        !image.LockData(true, false, true, false, 360000.0) || !image.m_data) {
        png_image_free(&png);
        image.Done();
        return ZQ_ERR_ALLOC;
    }
    const int ok = png_image_finish_read(&png, nullptr, image.m_data, image.m_stride, nullptr);
    image.UnlockData(true, false, true);
    if (!ok) {
        logLine(std::string("PNG decoding failed: ") + std::string(png.message));
        png_image_free(&png);
        image.Done();
        return ZQ_ERR_FAILED;
    }
    png_image_free(&png);
    return ZQ_OK;
}

int encodePng(const ZQImage& source, std::vector<uint8_t>& out)
{
    out.clear();
    if (source.IsEmpty() || source.m_channels == 0)
        return ZQ_ERR_ARGUMENT;
    const ZQI_DataFormat want =
        source.m_channels == 1 ? ZQIDF_Gray8 : (source.m_channels == 4 ? ZQIDF_RGBA8 : ZQIDF_RGB8);
    ZQImage converted;
    const ZQImage* img = &source;
    if (source.m_format != want) {
        if (!converted.CopyImage(&source, want))
            return ZQ_ERR_ALLOC;
        img = &converted;
    }
    auto* locked = const_cast<ZQImage*>(img);
    if (!locked->LockData(true, true, false, false, 360000.0))
        return ZQ_ERR_ALLOC;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(img->m_width);
    png.height = static_cast<png_uint_32>(img->m_height);
    png.format = want == ZQIDF_Gray8 ? PNG_FORMAT_GRAY : (want == ZQIDF_RGBA8 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
    png_alloc_size_t size = 0;
    int ok = png_image_write_to_memory(&png, nullptr, &size, 0, img->m_data, img->m_stride, nullptr);
    if (ok) {
        out.resize(size);
        ok = png_image_write_to_memory(&png, out.data(), &size, 0, img->m_data, img->m_stride, nullptr);
        out.resize(ok ? size : 0);
    }
    locked->UnlockData(true, true, false);
    png_image_free(&png);
    return ok ? ZQ_OK : ZQ_ERR_FAILED;
}

} // namespace zqi::codec
