#include "jpegcodec_p.h"

#include "codeclimits_p.h"
#include "core/zqerrors.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace zqi::codec {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps
// back to the decoder's set-up point, so a broken file never reaches abort().
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set by a warning that means pixels were lost: the decoder went on with grey or
    // guessed data in their place.
    bool damaged;
};

void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// The warnings after which part of the picture is not what the file meant: cut data,
// broken entropy coding, lost restart markers. Bytes left over before a marker and
// notes about the file's flavour leave every pixel intact.
bool losesPixels(int code)
{
    switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++err->base.num_warnings;
    if (losesPixels(err->base.msg_code) && !err->damaged) {
        err->damaged = true;
        (*cinfo->err->format_message)(cinfo, err->message);
    }
}

void initErrors(ErrorManager& err)
{
    jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    err.message[0] = '\0';
    err.damaged = false;
}

} // namespace

bool isJpeg(std::span<const uint8_t> data)
{
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool jpegSize(std::span<const uint8_t> data, JpegSize& size)
{
    if (!isJpeg(data))
        return false;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.base;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        size.width = static_cast<int>(cinfo.image_width);
        size.height = static_cast<int>(cinfo.image_height);
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

int decodeJpeg(std::span<const uint8_t> data, int sampleSize, ZQImage& image, bool fast,
               const std::function<bool()>& keepGoing)
{
    image.Done();
    if (!isJpeg(data))
        return ZQ_ERR_ARGUMENT;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.base;
    jpeg_create_decompress(&cinfo);
    // Everything the jump may return to is set up before setjmp and not changed after
    // it except through volatile locals.
    volatile bool locked = false;
    volatile bool cut = false;
    volatile bool stopped = false;
    std::vector<uint8_t> cmykRow;
    if (setjmp(err.jump)) {
        if (locked)
            image.UnlockData(ZQDataLock::Write);
        jpeg_destroy_decompress(&cinfo);
        image.Done();
        logLine(std::string("JPEG decoding failed: ") + std::string(err.message));
        return ZQ_ERR_FAILED;
    }
    // Progressive files keep all coefficients in memory; a forged one may not take more.
    cinfo.mem->max_memory_to_use = 768L << 20;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return ZQ_ERR_FAILED;
    }
    if (!plausibleSize(cinfo.image_width, cinfo.image_height, data.size())) {
        logLine("JPEG dropped: size " + std::to_string(cinfo.image_width) + "x" +
                std::to_string(cinfo.image_height) + " does not fit " + std::to_string(data.size()) + " bytes");
        jpeg_destroy_decompress(&cinfo);
        return ZQ_ERR_FAILED;
    }
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    if (sampleSize > 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = static_cast<unsigned int>(sampleSize > 16 ? 16 : sampleSize);
    }
    cinfo.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
    cinfo.do_fancy_upsampling = fast ? FALSE : TRUE;
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width);
    const int h = static_cast<int>(cinfo.output_height);
    // Every byte of the rows is written below, the pixels by the decoder and the padding
    // after them here, so the new buffer is not cleared first.
    bool ready = image.Create(w, h, gray ? ZQIDF_Gray8 : ZQIDF_RGB8, true) && !image.IsEmpty();
    if (ready) {
        image.m_skipNextClear = true;
        ready = image.LockData(ZQDataLock::Write, 360000.0);
        image.m_skipNextClear = false;
        if (ready && !image.m_data) {
            image.UnlockData(ZQDataLock::Write);
            ready = false;
        }
    }
    if (!ready) {
        jpeg_destroy_decompress(&cinfo);
        image.Done();
        return ZQ_ERR_ALLOC;
    }
    locked = true;
    const size_t pixelBytes = static_cast<size_t>(w) * static_cast<size_t>(image.m_pixelSize);
    const size_t rowBytes = static_cast<size_t>(image.m_stride < 0 ? -int64_t(image.m_stride) : image.m_stride);
    if (cmyk)
        cmykRow.resize(static_cast<size_t>(w) * 4);
    // How many rows go by between two questions whether the picture is still wanted.
    constexpr int kRowsPerQuestion = 16;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (keepGoing && y % kRowsPerQuestion == 0 && !keepGoing()) {
            stopped = true;
            break;
        }
        JSAMPROW row = cmyk ? cmykRow.data() : image.PixelAddress(0, y);
        if (rowBytes > pixelBytes)
            std::memset(image.PixelAddress(0, y) + pixelBytes, 0, rowBytes - pixelBytes);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            cut = true;
            break;
        }
        if (cmyk) {
            // Adobe writes inverted CMYK; the product of ink and black gives RGB.
            uint8_t* out = image.PixelAddress(0, y);
            const bool inverted = cinfo.saw_Adobe_marker;
            for (int x = 0; x < w; ++x) {
                int c = cmykRow[x * 4], m = cmykRow[x * 4 + 1], ye = cmykRow[x * 4 + 2], k = cmykRow[x * 4 + 3];
                if (!inverted) {
                    c = 255 - c; m = 255 - m; ye = 255 - ye; k = 255 - k;
                }
                out[x * 3] = static_cast<uint8_t>(c * k / 255);
                out[x * 3 + 1] = static_cast<uint8_t>(m * k / 255);
                out[x * 3 + 2] = static_cast<uint8_t>(ye * k / 255);
            }
        }
    }
    if (stopped) {
        image.UnlockData(ZQDataLock::Write);
        locked = false;
        jpeg_destroy_decompress(&cinfo);
        image.Done();
        return ZQ_ERR_STATE;
    }
    // Rows a cut stream never reached are blank.
    for (int y = static_cast<int>(cinfo.output_scanline); y < h; ++y)
        std::memset(image.PixelAddress(0, y), 0, rowBytes);
    image.UnlockData(ZQDataLock::Write);
    locked = false;
    if (!cut)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (cut || err.damaged) {
        logLine(std::string("JPEG data is damaged or cut off: ") + (err.damaged ? err.message : "rows missing"));
        return ZQ_ERR_DAMAGED;
    }
    return ZQ_OK;
}

namespace {

// Compresses a locked 8-bit grey or RGB image. Kept apart from the conversion so
// that only plain values live across the error jump.
int compress(const ZQImage* img, bool gray, int quality, std::vector<uint8_t>& out)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.base;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        logLine(std::string("JPEG encoding failed: ") + std::string(err.message));
        return ZQ_ERR_FAILED;
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img->m_width);
    cinfo.image_height = static_cast<JDIMENSION>(img->m_height);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = img->PixelAddress(0, static_cast<int>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return ZQ_OK;
}

} // namespace

int encodeJpeg(const ZQImage& source, int quality, std::vector<uint8_t>& out)
{
    out.clear();
    if (source.IsEmpty() || source.m_channels == 0)
        return ZQ_ERR_ARGUMENT;
    const bool gray = source.m_channels == 1;
    const ZQI_DataFormat want = gray ? ZQIDF_Gray8 : ZQIDF_RGB8;
    ZQImage converted;
    const ZQImage* img = &source;
    if (source.m_format != want) {
        if (!converted.CopyImage(&source, want))
            return ZQ_ERR_ALLOC;
        img = &converted;
    }
    auto* locked = const_cast<ZQImage*>(img);
    if (!locked->LockData(ZQDataLock::Read, 360000.0))
        return ZQ_ERR_ALLOC;
    const int rc = compress(img, gray, quality, out);
    locked->UnlockData(ZQDataLock::Read);
    return rc;
}

} // namespace zqi::codec
