// Reads arbitrary bytes as a received ICMP datagram, with and without an IPv4 header.
#include "core/cbytearray.h"
#include "ping/cpingprivate_unix.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CByteArray datagram(data, size);
    for (bool withIp : { false, true }) {
        CPingPrivate_unix::tagEchoReply reply;
        CPingPrivate_unix::readEcho(datagram, CPingPrivate_unix::offsetIcmpHeaderInPacket(datagram, withIp), reply);
    }
    return 0;
}
