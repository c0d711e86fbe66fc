// Feeds arbitrary bytes to the DevicePropDesc reader as a GetDevicePropDesc answer.
#include <cstddef>
#include <cstdint>

#include "cptp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtp ptp;
    const CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    if (ptp.unpackPropDesc(bytes) == 0 && size >= 2) {
        const uint16_t code = uint16_t(data[0] | (data[1] << 8));
        const DevicePropDesc& desc = ptp.getProperty(code);
        (void)desc.describe();
        (void)(desc == DevicePropDesc());
    }
    return 0;
}
