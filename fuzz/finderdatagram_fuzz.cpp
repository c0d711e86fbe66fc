// Reads arbitrary bytes as a server-finder datagram.
#include "serverfinder/cserverfinder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tagFinderDatagram datagram;
    CServerFinder::parseDatagram(data, size, datagram);
    return 0;
}
