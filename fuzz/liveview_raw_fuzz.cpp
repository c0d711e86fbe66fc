// Feeds arbitrary bytes to the raw 4:2:2 live-view frame decoder: the frame's own width
// and height must never lead to a read past the bytes or an oversized allocation.
#include "cliveviewunpacker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ZQImageFile image = CLiveViewUnpacker::unpackRawFrame(data, size);
    if (image.isCreated() && (image.width() <= 0 || image.height() <= 0))
        __builtin_trap();
    return 0;
}
