#include "rawpreview_p.h"

#include "codeclimits_p.h"
#include "core/zqerrors.h"
#include "zqimage.h"

#include <libraw/libraw.h>
#include <cstring>
#include <memory>

namespace zqi::codec {

bool isRawFile(std::span<const uint8_t> data)
{
    if (data.size() < 16)
        return false;
    // Every picture of an unknown kind is asked here: one decoder per thread, emptied after
    // each probe, instead of building libraw's large state for each of them.
    thread_local std::unique_ptr<LibRaw> raw;
    if (!raw)
        raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    // libraw takes a non-const pointer but only reads the buffer.
    const int rc = raw->open_buffer(const_cast<uint8_t*>(data.data()), data.size());
    raw->recycle();
    return rc == LIBRAW_SUCCESS;
}

bool isRawFile(const std::string& path)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    return raw->open_file(path.c_str()) == LIBRAW_SUCCESS;
}

int rawPreview(std::span<const uint8_t> data, std::vector<uint8_t>& jpeg, ZQImage& bitmap)
{
    jpeg.clear();
    bitmap.Done();
    if (data.size() < 16)
        return ZQ_ERR_ARGUMENT;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    int rc = raw->open_buffer(const_cast<uint8_t*>(data.data()), data.size());
    if (rc != LIBRAW_SUCCESS)
        return ZQ_ERR_FAILED;
    rc = raw->unpack_thumb();
    if (rc != LIBRAW_SUCCESS) {
        logLine(std::string("Raw file has no readable preview: ") + libraw_strerror(rc));
        return ZQ_ERR_FAILED;
    }
    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        if (!thumb.thumb || thumb.tlength == 0)
            return ZQ_ERR_FAILED;
        jpeg.assign(reinterpret_cast<const uint8_t*>(thumb.thumb),
                    reinterpret_cast<const uint8_t*>(thumb.thumb) + thumb.tlength);
        return ZQ_OK;
    }
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_thumb(&err);
    if (!img)
        return ZQ_ERR_FAILED;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(img, LibRaw::dcraw_clear_mem);
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (img->colors != 1 && img->colors != 3))
        return ZQ_ERR_FAILED;
    const uint64_t need = static_cast<uint64_t>(img->width) * img->height * img->colors;
    if (img->width == 0 || img->height == 0 || need > img->data_size)
        return ZQ_ERR_FAILED;
    if (!bitmap.Create(img->width, img->height, img->colors == 1 ? ZQIDF_Gray8 : ZQIDF_RGB8, true) ||
        !bitmap.LockData(ZQDataLock::Write, 360000.0) || !bitmap.m_data) {
        bitmap.Done();
        return ZQ_ERR_ALLOC;
    }
    const size_t row = static_cast<size_t>(img->width) * img->colors;
    for (int y = 0; y < img->height; ++y)
        std::memcpy(bitmap.PixelAddress(0, y), img->data + row * static_cast<size_t>(y), row);
    bitmap.UnlockData(ZQDataLock::Write);
    return ZQ_OK;
}

} // namespace zqi::codec
