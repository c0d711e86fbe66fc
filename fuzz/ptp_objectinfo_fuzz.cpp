// Feeds arbitrary bytes to the ObjectInfo reader as a GetObjectInfo answer.
#include <cstddef>
#include <cstdint>

#include "cptp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ObjectInfo info(pdtGeneric, 1);
    if (CPtp::parseObjectInfo(data, size, info) == 0) {
        (void)info.isVideo();
    }
    return 0;
}
