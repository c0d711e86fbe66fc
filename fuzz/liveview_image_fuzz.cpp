// Feeds arbitrary bytes to the live-view decoder's entry for whole pictures: compressed
// live-view frames, raw 4:2:2 frames, fast previews and review images (the last two with
// their EXIF orientation). A malformed picture must give an image that is not created.
#include "cliveviewunpacker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the kind of picture.
    const CByteArray bytes(data + 1, size - 1);
    CLiveViewUnpacker::Rotation rotation = CLiveViewUnpacker::kRotationUnknown;
    ZQImageFile image;
    switch (data[0] % 4) {
    case 0: // a compressed live-view frame
        image = CLiveViewUnpacker::unpackImage(bytes, false, nullptr);
        break;
    case 1: // a raw live-view frame
        image = CLiveViewUnpacker::unpackImage(bytes, true, nullptr);
        break;
    default: // a fast preview or a review image
        image = CLiveViewUnpacker::unpackImage(bytes, false, &rotation);
        break;
    }
    if (image.isCreated() && (image.width() <= 0 || image.height() <= 0))
        __builtin_trap();
    return 0;
}
