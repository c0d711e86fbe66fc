// Feeds arbitrary bytes as what a camera sends on a PTP/IP command channel, cut into
// receives whose size the first byte chooses: through the stream parser alone, and through
// the command channel while a transaction with a data phase is in flight.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cptptransaction.h"
#include "socket/csocket.h"
#include "wft/cwftpacket.h"
#include "wft/cwfttransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t step = 1 + data[0] % 64;
    ++data;
    --size;

    CWftPacketParser parser;
    for (size_t pos = 0; pos < size; pos += step) {
        parser.append(data + pos, size - pos < step ? size - pos : step);
        WftPacket packet;
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        bool end = false;
        CWftPacketParser::Result r;
        while ((r = parser.next(packet, payload, payloadSize, end)) != CWftPacketParser::NeedMore &&
               r != CWftPacketParser::Malformed) {
        }
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    {
        auto socket = std::make_shared<CSocket>(fds[0]);
        auto channel = std::make_shared<CWftTransaction>();
        channel->setMaxDataPhaseSize(1 << 20);
        channel->setSocket(socket);
        auto transaction = std::make_shared<CPtpTransaction>(0x1009, 1, 1);
        channel->sendTransaction(transaction, false, 1000);
        for (size_t pos = 0; pos < size; pos += step) {
            channel->unpackData(data + pos, size - pos < step ? size - pos : step);
        }
        channel->checkEndOfTransaction();
        channel->setSocket(std::shared_ptr<CSocket>());
    }
    ::close(fds[1]);
    return 0;
}
