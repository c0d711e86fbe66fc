// Feeds arbitrary bytes to the server list as a saved "ZQSL" stream (with the Nikon profiles
// after it): nothing may be read beyond the bytes, and no stream may yield more entries than
// its bytes can hold.
#include <cstddef>
#include <cstdint>

#include "io/cmemorydevice.h"
#include "network/cserverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Addresses are never looked up here.
    CServerList::setResolver([](const CString&, unsigned short) { return CString(); });
    CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    CServerList list;
    CMemoryDevice device(&bytes);
    device.open(CIODevice::ReadOnly);
    list.load(&device);
    // The smallest entry record is 16 bytes, after a 10-byte header.
    if (size < 10 ? list.numServers() != 0 : size_t(list.numServers()) > (size - 10) / 16) {
        __builtin_trap();
    }
    CByteArray out;
    CMemoryDevice writer(&out);
    writer.open(CIODevice::WriteOnly);
    list.save(&writer);
    return 0;
}
