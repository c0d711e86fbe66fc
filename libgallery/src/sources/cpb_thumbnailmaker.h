#pragma once
// Makes the grid's thumbnails: a JPEG through its DCT-scaled decode (or its EXIF thumbnail
// when that already covers the tile), other images through the image library's preview,
// then shrunk to the tile by area averaging, so that fine detail does not alias.

#include "core/cbytearray.h"
#include "zqimagefile.h"

#include <memory>

class ZQImage;

class CPB_ThumbnailMaker
{
public:
    // Longest side of a source image whose thumbnail is made; larger sizes stated by a
    // file or a camera are refused before anything is decoded.
    static constexpr int kLargestSourceSide = 65535;
    static constexpr int64_t kLargestSourcePixels = 1ll << 30;
    // Pictures that are decoded whole for their thumbnail (all but JPEGs, which are decoded
    // scaled) are refused beyond this many pixels, as a camera's largest sensor gives.
    static constexpr int64_t kLargestWholeDecodePixels = 1ll << 27;

    // The thumbnail of an image file's bytes, at most `side` pixels on its longer side, with
    // the file's metadata (for its orientation). Empty when the bytes are no image or state
    // a size beyond the limits above, or when a given observer says during a JPEG's
    // decode that the thumbnail is no longer wanted.
    static ZQImageFile fromData(const CByteArray& data, int side, CImageLoaderObserver* observer = nullptr);
    // The same for the file at `path`.
    static ZQImageFile fromFile(const CString& path, int side, CImageLoaderObserver* observer = nullptr);
    // A copy of `source` fitted inside side x side (aspect kept), each target pixel the mean
    // of the source pixels it covers. The source itself when it fits already; null when the
    // source's format has no integer or float samples to average.
    static std::shared_ptr<ZQImage> shrinkByArea(const std::shared_ptr<ZQImage>& source, int side);
    // The same, keeping the metadata of an image file.
    static ZQImageFile shrinkByArea(const ZQImageFile& image, int side);
    // The mark a tile shows for a file whose thumbnail cannot be made (damaged, or refused
    // for its size): a red cross on dark grey, `side` pixels square, 8-bit RGB.
    static ZQImageFile unreadableMark(int side);
};
