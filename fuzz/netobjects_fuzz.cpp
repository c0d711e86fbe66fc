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
// After each message the camera core's tick runs for a camera, as it does between two
// messages in the program: a granted peer's shot request, queued by the message, is taken
// there. A camera sits in a device-list node whose shot program starts or not as bit 3 of
// the second byte says (a node that can shoot now, or one that is busy or has no program).
#include "netobjects_classes.h"
#include "records.h"

#include "io/cnetmsg.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Whether the node's shot program starts, for the input being run.
bool g_nodeShoots = false;

// The device-list layer's hooks as far as a shot needs them: the node's program starts, or
// the node cannot shoot now.
void installShotHook()
{
    static const bool installed = [] {
        CCameraPtp::DeviceListHooks hooks = CCameraPtp::deviceListHooks();
        hooks.takeShot = [](const std::shared_ptr<CDeviceListInfo>&) { return g_nodeShoots; };
        CCameraPtp::setDeviceListHooks(hooks);
        return true;
    }();
    (void)installed;
}

// The core tick's interval, in milliseconds.
constexpr float kTickMs = 10.0f;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    installShotHook();
    g_nodeShoots = (data[1] & 8) != 0;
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
    const std::shared_ptr<CCamera> camera = std::dynamic_pointer_cast<CCamera>(made.object);
    std::shared_ptr<CDeviceListInfo> node;
    if (camera) {
        node = std::make_shared<CDeviceListInfo>();
        camera->setDeviceListInfo(node);
    }
    forEachRecord(data, size, 2, 64, false, [&](uint8_t, CNetMsg& msg) {
        if (made.object)
            made.object->onRecvNetMsg(msg, from);
        else
            base->onRecvNetMsg(msg, from);
        if (camera)
            camera->onUpdate(kTickMs);
    });
    if (camera)
        camera->setDeviceListInfo(nullptr);
    if (const auto session = std::dynamic_pointer_cast<CSession>(made.object))
        session->deinit();
    base->removeAllNetObjects();
    base->setServer(nullptr);
    return 0;
}
