// Thumbnail cache files ("PBCA"): the reader, then what the grid does with a thumbnail it
// gave (every row touched, converted for upload, written back and read again).
#include "sources/cpb_imagecache.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes(data, size);
    CMemoryDevice device(&bytes);
    CPB_DS_LoaderAbstract::BaseImageInfo info;
    const CPixelBuffer image = CPB_ImageCache::readRecord(device, info);
    if (image.isEmpty())
        return 0;
    for (int row = 0; row < image.height(); ++row) {
        if (const uint8_t* line = image.scanline(row))
            (void)line[image.width() * image.numChannels() - 1];
    }
    const CPixelBuffer upload = image.convertToGlFormat();
    CByteArray out;
    CMemoryDevice sink(&out);
    if (!CPB_ImageCache::writeRecord(sink, upload, info))
        __builtin_trap();
    CMemoryDevice again(&out);
    CPB_DS_LoaderAbstract::BaseImageInfo back;
    if (CPB_ImageCache::readRecord(again, back).isEmpty())
        __builtin_trap(); // what the cache writes, it reads
    return 0;
}
