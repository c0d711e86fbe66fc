// Feeds arbitrary bytes to the StorageInfo reader as a GetStorageInfo answer.
#include <cstddef>
#include <cstdint>

#include "cptp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtp ptp;
    const CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    ptp.unpackStorageInfo(bytes, 0x00010001);
    PtpStorageInfo info;
    if (CPtp::parseStorageInfo(data, size, info) == 0) {
        (void)info.describe();
    }
    return 0;
}
