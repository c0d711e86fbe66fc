#include "pngcodec_p.h"

#include "codeclimits_p.h"
#include "core/zqerrors.h"
#include "zqimage.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>
#include <unistd.h>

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
        !image.LockData(ZQDataLock::Write, 360000.0) || !image.m_data) {
        png_image_free(&png);
        image.Done();
        return ZQ_ERR_ALLOC;
    }
    const int ok = png_image_finish_read(&png, nullptr, image.m_data, image.m_stride, nullptr);
    image.UnlockData(ZQDataLock::Write);
    if (!ok) {
        logLine(std::string("PNG decoding failed: ") + std::string(png.message));
        png_image_free(&png);
        image.Done();
        return ZQ_ERR_FAILED;
    }
    png_image_free(&png);
    return ZQ_OK;
}

namespace {

// Compressed bytes on their way to a file: gathered into large writes, with the first
// failure kept so that the encoder can be stopped at its next row.
struct FileSink {
    int fd = -1;
    std::vector<uint8_t> buffer;
    size_t used = 0;
    bool failed = false;

    bool flush()
    {
        size_t done = 0;
        while (!failed && done < used) {
            const ssize_t n = ::write(fd, buffer.data() + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failed = true;
            else
                done += static_cast<size_t>(n);
        }
        used = 0;
        return !failed;
    }
};

void sinkWrite(png_structp png, png_bytep data, size_t size)
{
    auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
    while (size > 0 && !sink->failed) {
        if (sink->used == sink->buffer.size() && !sink->flush())
            break;
        const size_t n = std::min(size, sink->buffer.size() - sink->used);
        std::memcpy(sink->buffer.data() + sink->used, data, n);
        sink->used += n;
        data += n;
        size -= n;
    }
    if (sink->failed)
        png_error(png, "the file could not be written");
}

void sinkFlush(png_structp) {}

void pngWarning(png_structp, png_const_charp) {}

void pngError(png_structp png, png_const_charp message)
{
    logLine(std::string("PNG encoding failed: ") + message);
    png_longjmp(png, 1);
}

// The libpng calls proper. Only plain data lives in this frame, since an error jumps back
// to its setjmp; the caller owns the image lock, the sink and the structures.
bool writeRows(png_structp png, png_infop info, const ZQImage& image, int colourType, FileSink& sink)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &sink, sinkWrite, sinkFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.m_width), static_cast<png_uint_32>(image.m_height), 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // One filter and zlib's fastest level: about a tenth larger than the adaptive filters
    // at the default level, and several times faster on a photograph of a few megapixels.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(png, 1);
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    for (int y = 0; y < image.m_height; ++y)
        png_write_row(png, static_cast<png_const_bytep>(image.PixelAddress(0, y)));
    png_write_end(png, info);
    return true;
}

} // namespace

int writePng(const ZQImage& source, int fd)
{
    if (source.IsEmpty() || source.m_channels == 0 || fd < 0)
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
    const int colourType = want == ZQIDF_Gray8 ? PNG_COLOR_TYPE_GRAY
                                               : (want == ZQIDF_RGBA8 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    FileSink sink;
    sink.fd = fd;
    sink.buffer.resize(1 << 20);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ZQ_ERR_ALLOC;
    }
    auto* locked = const_cast<ZQImage*>(img);
    if (!locked->LockData(ZQDataLock::Read, 360000.0)) {
        png_destroy_write_struct(&png, &info);
        return ZQ_ERR_ALLOC;
    }
    bool ok = writeRows(png, info, *img, colourType, sink);
    locked->UnlockData(ZQDataLock::Read);
    png_destroy_write_struct(&png, &info);
    ok = ok && sink.flush();
    return ok ? ZQ_OK : ZQ_ERR_FAILED;
}

} // namespace zqi::codec
