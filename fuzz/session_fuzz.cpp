// Feeds arbitrary bytes to a camera session as a peer's state and messages would reach it:
// the state record and every session message must stay inside their bytes, whichever
// side (server or mirror) the session plays.
#include "csession.h"
#include "records.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto session = std::make_shared<CSession>();
    // The first byte picks the session's side.
    session->setVirtualObject((data[0] & 1) != 0);
    CClient from(nullptr);
    // Then records: a selector byte, a two-byte length and that many payload bytes (cut
    // short at the end). Selector bit 7 means a state record, else a message id.
    forEachRecord(data, size, 1, 64, true, [&](uint8_t selector, CNetMsg& msg) {
        if (selector & 0x80)
            session->recvState(msg);
        else
            session->processNetMsg(selector % 16, msg, from);
    });
    session->deinit();
    return 0;
}
