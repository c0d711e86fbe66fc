// Reads arbitrary bytes as an SSDP datagram, then takes its location apart.
#include "ssdp/cssdpnotify.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SsdpNotify notify;
    if (parseSsdpNotify(reinterpret_cast<const char*>(data), size, notify))
        parseSsdpLocation(notify.packet);
    return 0;
}
