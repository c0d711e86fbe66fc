// Feeds arbitrary bytes to the Nikon Wi-Fi profile readers: as a saved "NIPL" stream, and as
// the camera's profile summary and profile answers. Nothing may be read beyond the bytes, and
// no stream may yield more profiles than its bytes can hold.
#include <cstddef>
#include <cstdint>

#include "io/cmemorydevice.h"
#include "network/cnikonprofileslist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    {
        CNikonProfilesList list;
        CMemoryDevice device(&bytes);
        device.open(CIODevice::ReadOnly);
        list.load(&device);
        // The smallest record that can be stored is 66 bytes.
        if (list.numProfiles() > size / 66) {
            __builtin_trap();
        }
        CByteArray out;
        CMemoryDevice writer(&out);
        writer.open(CIODevice::WriteOnly);
        list.save(&writer);
    }
    uint32_t count = 0;
    CByteArray guid;
    CString name;
    CNikonProfilesList::parseSummary(bytes, count, guid, name);
    CNikonProfile profile;
    if (CNikonProfilesList::parseProfile(bytes, profile) && profile.m_guid.getSize() != 16) {
        __builtin_trap();
    }
    return 0;
}
