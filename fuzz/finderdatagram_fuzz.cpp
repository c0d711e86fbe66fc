// Reads arbitrary bytes as a server-finder datagram, then hands them to the finder's
// answer parser as a datagram from a peer on the network would arrive.
#include "io/cnetmsg.h"
#include "serverfinder/cserverfinder.h"
#include "socket/csocketname.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tagFinderDatagram datagram;
    CServerFinder::parseDatagram(data, size, datagram);

    // One finder for the whole run: it is never started, so nothing is sent.
    static CServerFinder finder(0);
    CNetMsg message(CByteArray(data, size));
    finder.parseAnswer(message, CSocketName(CString("127.0.0.1"), 3285));
    return 0;
}
