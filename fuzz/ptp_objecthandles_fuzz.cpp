// Feeds arbitrary bytes to the ObjectHandle array reader as a GetObjectHandles answer.
#include <cstddef>
#include <cstdint>

#include "cptp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtp ptp;
    const CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    const std::vector<uint32_t> handles = ptp.unpackObjectHandles(bytes);
    if (!handles.empty() && handles.size() * 4 + 4 != size) {
        __builtin_trap();
    }
    return 0;
}
