#include "tiffcodec_p.h"

#include "codeclimits_p.h"
#include "core/zqerrors.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tiffio.h>

namespace zqi::codec {
namespace {

// A TIFF file in memory, read from a span or written into a growing vector.
struct MemoryFile {
    const uint8_t* in = nullptr;
    std::vector<uint8_t>* out = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size)
        return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->pos);
    const uint8_t* base = f->out ? f->out->data() : f->in;
    std::memcpy(buf, base + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->out || n < 0)
        return 0;
    const uint64_t end = f->pos + static_cast<uint64_t>(n);
    if (end > f->out->size())
        f->out->resize(end);
    std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    f->size = std::max<uint64_t>(f->size, end);
    return n;
}

toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    uint64_t base = whence == SEEK_CUR ? f->pos : (whence == SEEK_END ? f->size : 0);
    const int64_t delta = static_cast<int64_t>(off);
    if (delta < 0 && static_cast<uint64_t>(-delta) > base)
        return static_cast<toff_t>(-1);
    f->pos = base + static_cast<uint64_t>(delta);
    return f->pos;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// What libtiff reported on one open file: its errors are counted, the first one logged.
struct ErrorState {
    int count = 0;
};

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (auto* state = static_cast<ErrorState*>(user); state && state->count++ == 0)
        logLine(std::string("TIFF: ") + (module ? module : "") + ": " + text);
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* openMemory(MemoryFile& file, const char* mode, ErrorState& errors)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                  memUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Reads the samples as stored, row by row from strips or tile by tile, into an image of
// the matching format: no orientation applied and alpha untouched, as the JPEG and PNG
// decoders deliver them (the orientation is reported with the metadata). ZQ_ERR_DAMAGED
// when the pixel data ends or breaks off: the image keeps what was read before that.
int readStoredSamples(TIFF* tif, int w, int h, uint16_t spp, uint16_t bps, ZQImage& image)
{
    const ZQI_DataFormat format = bps == 8 ? (spp == 1 ? ZQIDF_Gray8 : (spp == 3 ? ZQIDF_RGB8 : ZQIDF_RGBA8))
                                           : (spp == 1 ? ZQIDF_Gray16 : (spp == 3 ? ZQIDF_RGB16 : ZQIDF_RGBA16));
    const uint64_t pixelBytes = static_cast<uint64_t>(spp) * (bps / 8);
    if (!image.Create(w, h, format, true) || image.IsEmpty())
        return ZQ_ERR_ALLOC;
    if (!image.LockData(ZQDataLock::Write, 360000.0) || !image.m_data)
        return ZQ_ERR_ALLOC;
    bool ok = true;
    bool layout = true;
    if (!TIFFIsTiled(tif)) {
        ok = layout = TIFFScanlineSize64(tif) == static_cast<uint64_t>(w) * pixelBytes;
        for (int y = 0; y < h && ok; ++y)
            ok = TIFFReadScanline(tif, image.PixelAddress(0, y), static_cast<uint32_t>(y), 0) == 1;
    } else {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        // A tile is checked against the image it belongs to before its buffer is made.
        ok = layout = tileWidth > 0 && tileHeight > 0 && tileWidth <= static_cast<uint32_t>(kMaxSide) &&
                      tileHeight <= static_cast<uint32_t>(kMaxSide) &&
                      static_cast<uint64_t>(tileWidth) * tileHeight <= static_cast<uint64_t>(kMaxPixels) &&
                      TIFFTileSize64(tif) == static_cast<uint64_t>(tileWidth) * tileHeight * pixelBytes;
        std::vector<uint8_t> tile;
        if (ok) {
            try {
                tile.resize(static_cast<size_t>(TIFFTileSize64(tif)));
            } catch (const std::bad_alloc&) {
                ok = layout = false;
            }
        }
        const size_t tileRow = static_cast<size_t>(tileWidth * pixelBytes);
        for (uint32_t ty = 0; ok && ty < static_cast<uint32_t>(h); ty += tileHeight) {
            for (uint32_t tx = 0; ok && tx < static_cast<uint32_t>(w); tx += tileWidth) {
                ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
                const uint32_t rows = std::min(tileHeight, static_cast<uint32_t>(h) - ty);
                const size_t used = static_cast<size_t>(std::min(tileWidth, static_cast<uint32_t>(w) - tx) * pixelBytes);
                for (uint32_t r = 0; ok && r < rows; ++r)
                    std::memcpy(image.PixelAddress(static_cast<int>(tx), static_cast<int>(ty + r)),
                                tile.data() + r * tileRow, used);
            }
        }
    }
    image.UnlockData(ZQDataLock::Write);
    return ok ? ZQ_OK : (layout ? ZQ_ERR_DAMAGED : ZQ_ERR_FAILED);
}

// libtiff's RGBA interface hands back unassociated alpha premultiplied; this undoes it, so
// a colour under partial transparency comes out as close to the stored one as it can.
uint8_t unpremultiplied(uint32_t colour, uint32_t alpha)
{
    if (alpha == 0)
        return static_cast<uint8_t>(colour);
    return static_cast<uint8_t>(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

// Whether the header of a file that libtiff could not open points at a first directory
// beyond the end of the data: the directory was cut off with the end of the file.
bool directoryCutOff(std::span<const uint8_t> data)
{
    const bool little = data[0] == 'I';
    const auto number = [&](size_t at, size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(data[at + (little ? i : bytes - 1 - i)]) << (8 * i);
        return value;
    };
    const bool big = number(2, 2) == 43;
    if (big && data.size() < 16)
        return true;
    const uint64_t first = big ? number(8, 8) : number(4, 4);
    // The entry count (two bytes, eight in the large form), the entries and the link on.
    const uint64_t countBytes = big ? 8 : 2;
    if (first >= data.size() || data.size() - first < countBytes)
        return true;
    const uint64_t entries = number(static_cast<size_t>(first), static_cast<size_t>(countBytes));
    const uint64_t entryBytes = big ? 20 : 12;
    if (entries > (data.size() - first) / entryBytes + 1)
        return true;
    return data.size() - first < countBytes + entries * entryBytes + (big ? 8 : 4);
}

} // namespace

bool isTiff(std::span<const uint8_t> data)
{
    if (data.size() < 8)
        return false;
    const bool ii = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
    const bool mm = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
    return ii || mm;
}

int decodeTiff(std::span<const uint8_t> data, ZQImage& image)
{
    image.Done();
    if (!isTiff(data))
        return ZQ_ERR_ARGUMENT;
    MemoryFile file;
    file.in = data.data();
    file.size = data.size();
    ErrorState errors;
    TIFF* tif = openMemory(file, "rm", errors);
    if (!tif)
        return directoryCutOff(data) ? ZQ_ERR_DAMAGED : ZQ_ERR_FAILED;
    uint32_t w = 0, h = 0;
    uint16_t bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The list belongs to the open file: what it says is kept before the file is closed.
    const uint16_t firstExtra = extraCount > 0 && extra ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
    if (!plausibleSize(w, h, data.size())) {
        logLine("TIFF dropped: size " + std::to_string(w) + "x" + std::to_string(h) + " does not fit " +
                std::to_string(data.size()) + " bytes");
        TIFFClose(tif);
        return ZQ_ERR_FAILED;
    }
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const bool storedSamples = (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG &&
                               sampleFormat == SAMPLEFORMAT_UINT &&
                               ((photometric == PHOTOMETRIC_MINISBLACK && spp == 1 && extraCount == 0) ||
                                (photometric == PHOTOMETRIC_RGB && spp == 3 && extraCount == 0) ||
                                (photometric == PHOTOMETRIC_RGB && spp == 4 && extraCount == 1));
    if (storedSamples) {
        const int rc = readStoredSamples(tif, width, height, spp, bps, image);
        TIFFClose(tif);
        if (rc != ZQ_OK && rc != ZQ_ERR_DAMAGED)
            image.Done();
        return rc;
    }

    // Other layouts (palette, YCbCr, CMYK, separate planes, other depths) go through
    // libtiff's RGBA interface. Asking it for the file's own orientation keeps the stored
    // order: the orientation is reported with the metadata and applied once, on display.
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif, reason)) {
        logLine(std::string("TIFF dropped: ") + reason);
        TIFFClose(tif);
        return ZQ_ERR_FAILED;
    }
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        TIFFClose(tif);
        return ZQ_ERR_ALLOC;
    }
    // Stopping at the first strip or tile that cannot be read, and counting every error
    // libtiff reports on the way, tells a cut or broken file from a whole one: the reader
    // would otherwise fill what it could not read and call the picture good. The raster
    // keeps what was read, for a caller that asks for the damaged picture.
    const int errorsBefore = errors.count;
    const int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 1);
    TIFFClose(tif);
    const bool damaged = !ok || errors.count != errorsBefore;
    const bool alpha = extraCount > 0;
    const bool unassociated = alpha && firstExtra == EXTRASAMPLE_UNASSALPHA;
    const bool gray = !alpha && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      spp == 1;
    const ZQI_DataFormat format = alpha ? ZQIDF_RGBA8 : (gray ? ZQIDF_Gray8 : ZQIDF_RGB8);
    if (!image.Create(width, height, format, true) || image.IsEmpty() ||
        !image.LockData(ZQDataLock::Write, 360000.0) || !image.m_data) {
        image.Done();
        return ZQ_ERR_ALLOC;
    }
    for (int y = 0; y < height; ++y) {
        const uint32_t* s = raster.data() + static_cast<size_t>(y) * width;
        uint8_t* d = image.PixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = s[x];
            if (gray) {
                d[x] = static_cast<uint8_t>(TIFFGetR(p));
            } else if (alpha) {
                const uint32_t a = TIFFGetA(p);
                d[x * 4] = unassociated ? unpremultiplied(TIFFGetR(p), a) : static_cast<uint8_t>(TIFFGetR(p));
                d[x * 4 + 1] = unassociated ? unpremultiplied(TIFFGetG(p), a) : static_cast<uint8_t>(TIFFGetG(p));
                d[x * 4 + 2] = unassociated ? unpremultiplied(TIFFGetB(p), a) : static_cast<uint8_t>(TIFFGetB(p));
                d[x * 4 + 3] = static_cast<uint8_t>(a);
            } else {
                d[x * 3] = static_cast<uint8_t>(TIFFGetR(p));
                d[x * 3 + 1] = static_cast<uint8_t>(TIFFGetG(p));
                d[x * 3 + 2] = static_cast<uint8_t>(TIFFGetB(p));
            }
        }
    }
    image.UnlockData(ZQDataLock::Write);
    return damaged ? ZQ_ERR_DAMAGED : ZQ_OK;
}

int encodeTiff(const ZQImage& source, std::vector<uint8_t>& out)
{
    out.clear();
    if (source.IsEmpty() || source.m_channels == 0)
        return ZQ_ERR_ARGUMENT;
    const int bits = source.m_bytesPerSample == 1 ? 8 : 16;
    ZQI_DataFormat want = source.m_channels == 1 ? ZQIDF_Gray8 : (source.m_channels == 4 ? ZQIDF_RGBA8 : ZQIDF_RGB8);
    if (bits == 16)
        want = ZQImage::ConvertDataFormat(want, 16, 0);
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
    MemoryFile file;
    file.out = &out;
    ErrorState errors;
    TIFF* tif = openMemory(file, "w", errors);
    if (!tif) {
        locked->UnlockData(ZQDataLock::Read);
        return ZQ_ERR_FAILED;
    }
    const uint16_t spp = static_cast<uint16_t>(img->m_channels);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img->m_width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img->m_height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (spp == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    bool ok = true;
    for (int y = 0; y < img->m_height && ok; ++y)
        ok = TIFFWriteScanline(tif, img->PixelAddress(0, y), static_cast<uint32_t>(y), 0) == 1;
    TIFFClose(tif);
    locked->UnlockData(ZQDataLock::Read);
    if (!ok || errors.count > 0) {
        out.clear();
        return ZQ_ERR_FAILED;
    }
    return ZQ_OK;
}

} // namespace zqi::codec
