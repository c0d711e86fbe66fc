// Reads arbitrary bytes as a Canon camera's device description, and as a target id.
#include "wft/cwftcanoncheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CWftDevice::CanonCameraInfo info;
    CString why;
    readCanonDescription(data, size, info, why);
    CByteArray guid;
    canonGuidFromTargetId(CString(reinterpret_cast<const char*>(data), static_cast<int>(size)), guid);
    return 0;
}
