// Pixel-buffer records ("PXBR") from a cache file: the loader, then what a loaded buffer is
// used for (rows, sub-image copies, conversion, the record written back).
#include "common/cpixelbuffer.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes(data, size);
    CByteArrayRef* ref = &bytes;
    CMemoryDevice device(ref);
    if (!device.open(1))
        return 0;
    CPixelBuffer buffer;
    if (!buffer.load(device))
        return 0;
    for (int row = 0; row < buffer.height(); ++row) {
        if (const uint8_t* line = buffer.scanline(row))
            (void)line[buffer.bytesPerLine() - 1];
    }
    CPixelBuffer target;
    if (target.create(8, 8, buffer.bpp() > 0 && buffer.bpp() <= 64 ? buffer.bpp() : 8, 0))
        target.setSubImage(-2, -2, buffer);
    buffer.convertToGlFormat();
    CByteArray out;
    CByteArrayRef* outRef = &out;
    CMemoryDevice sink(outRef);
    if (sink.open(2))
        buffer.save(sink);
    return 0;
}
