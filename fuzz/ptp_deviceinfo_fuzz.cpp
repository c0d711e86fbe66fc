// Feeds arbitrary bytes to the DeviceInfo reader as a camera's GetDeviceInfo answer.
#include <cstddef>
#include <cstdint>

#include "cptp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtp ptp;
    const CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    ptp.unpackDeviceInfo(bytes);
    // A second answer appends to the lists; it must stay within the bytes too.
    ptp.unpackDeviceInfo(bytes);
    (void)ptp.deviceName();
    return 0;
}
