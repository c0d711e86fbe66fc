#pragma once
// Facts about the machine: aligned memory, processor count, device id and the joined Wi-Fi network.

#include "text/cstring.h"
#include "text/cstringlist.h"

#include <cstddef>

class CSystem
{
public:
    static void* alignedAlloc(size_t size, size_t alignment);
    static void alignedFree(void* block);
    static int numCores();
    static CString deviceId();
    // Empty, or the one name of the Wi-Fi network the machine is joined to.
    static CStringList currentWiFiNetworkSsid();
};
