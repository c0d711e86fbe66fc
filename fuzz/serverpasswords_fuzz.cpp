// Feeds arbitrary bytes to the server list as its passwords file: nothing may be read beyond
// the bytes, and an entry may only get a password that the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/cmemorydevice.h"
#include "network/cserverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Addresses are never looked up here; without an application object nothing is loaded
    // from or saved to the settings.
    CServerList::setResolver([](const CString&, unsigned short) { return CString(); });
    CServerList list;
    for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
        CServerListInfo entry;
        entry.setAddress(CString(address));
        entry.setPort(4316);
        entry.setStored(true);
        list.addServer(entry);
    }
    CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    CMemoryDevice device(&bytes);
    device.open(CIODevice::ReadOnly);
    list.loadPasswords(device);
    const std::string all(reinterpret_cast<const char*>(data), size);
    for (int ord = 0; ord < list.numServers(); ++ord) {
        const std::string password = list.infoByOrd(ord).password().toStdString();
        if (!password.empty() && all.find(password) == std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
