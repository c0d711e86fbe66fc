// Image loading from bytes: format detection, every decoder, previews, sizes and EXIF.
#include "cexiv.h"
#include "core/cbytearray.h"
#include "core/zqvariant.h"
#include "io/cmemorydevice.h"
#include "zqhistogram.h"
#include "zqimagefile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes(data, size);
    {
        ZQImageFile image;
        if (image.load(bytes, ZQImageFile::ffUnknown, static_cast<CImageLoader::LoadFlags>(31), nullptr) == 0) {
            image.createHistogram();
            image.metadata().getImageOrientation();
        }
    }
    for (ZQImageFile::FileFormat format : {ZQImageFile::ffJpeg, ZQImageFile::ffPng, ZQImageFile::ffTiff}) {
        ZQImageFile image;
        image.setAttribute("samplesize", ZQVariant(4));
        image.load(bytes, format, CImageLoader::lfFast, nullptr);
    }
    ZQImageFile::thumbnail(bytes);
    CMemoryDevice device(&bytes);
    if (device.open(1)) {
        ZQImageFile::fileFormatFromData(device);
        ZQImageFile::jpegImageSize(device);
        ZQImageFile::getJpegPreview(device);
    }
    CMetadata exif;
    if (exif.load(bytes)) {
        exif.getImageOrientation();
        exif.allTags();
        exif.tagValue(CMetadata::ttLensName);
        exif.tagValue(CMetadata::ttFocalLength);
    }
    return 0;
}
