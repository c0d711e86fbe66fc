// Feeds arbitrary object messages to each replicated class, as they reach an object from a
// peer: the first byte picks the class from the table, the second the side the object plays
// (bit 0: served or mirrored), whether the peer's connection has logged in (bit 1) and
// whether it was granted the object (bit 2: it mirrors it, as the connection a camera was
// given mirrors the camera, its session and its properties), then records of a two-byte
// length and the message (its id and payload, cut short at the end) follow. Each message goes
// through the object's own dispatch, which refuses what the other side may not send and hands
// the rest to the state reader or the class's message handler; the handlers that act on a
// camera answer only a connection that logged in, and those that change it (a session started
// or stopped, a property value set, a shot) only the one it was granted to.
#include "netobjects_classes.h"
#include "records.h"

#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::vector<netobjects::Class>& table = netobjects::classes();
    const netobjects::Class& cls = table[data[0] % table.size()];
    const bool mirror = (data[1] & 1) != 0;
    // A served tree belongs to a server; this one never listens, so nothing is sent.
    static CServer server;
    netobjects::Made made = cls.make();
    const std::shared_ptr<CBaseNetObject> base = made.base ? made.base : std::make_shared<CBaseNetObject>();
    if (!mirror)
        base->setServer(&server);
    if (made.object) {
        made.object->setVirtualObject(mirror);
        if (mirror)
            made.object->setNetId(1);
        base->addNetObject(made.object);
    }
    // A connection of the server that accepted the peer's password, or one that never
    // logged in.
    const bool authorised = (data[1] & 2) != 0;
    CClient from(authorised ? &server : nullptr);
    if (authorised)
        from.d_ptr()->authorised = true;
    // A grant: the object counts the connection among those that mirror it.
    if (authorised && (data[1] & 4) != 0 && made.object) {
        from.setId(1);
        made.object->addClient(from);
    }
    forEachRecord(data, size, 2, 64, false, [&](uint8_t, CNetMsg& msg) {
        if (made.object)
            made.object->onRecvNetMsg(msg, from);
        else
            base->onRecvNetMsg(msg, from);
    });
    if (const auto session = std::dynamic_pointer_cast<CSession>(made.object))
        session->deinit();
    base->removeAllNetObjects();
    base->setServer(nullptr);
    return 0;
}
