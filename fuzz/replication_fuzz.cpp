// Feeds arbitrary bytes to one end of a replication connection, as a peer's stream would
// arrive: the cutting, the handlers of message types 1 to 9 and the object messages
// below them, on the serving end or the connecting end, before and after the login.
#include "io/cnetmsg.h"
#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cclient_p.h"
#include "server/cnetobject.h"
#include "server/cserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class FuzzObject : public CNetObject
{
public:
    uint32_t objectType() const override { return 1; }
    void sendState(CNetMsg& msg) override
    {
        msg.writeUInt32(m_value);
        msg << m_text;
    }
    void recvState(CNetMsg& msg) override
    {
        m_value = msg.readUInt32();
        msg >> m_text;
    }
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&) override
    {
        if (msgId == 7)
            m_value = msg.readUInt32();
    }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }

private:
    uint32_t m_value = 0;
    CString m_text;
};

class FuzzRoot : public CBaseNetObject
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        return type == 1 ? std::make_shared<FuzzObject>() : nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t split = 2 + (size > 2 ? data[1] % (size - 1) : 0);
    data += 2;
    size -= 2;

    CServer server;
    server.setPassword(CString("pw"));
    auto served = std::make_shared<FuzzRoot>();
    server.addBaseObject(served);
    auto top = std::make_shared<FuzzObject>();
    served->addNetObject(top);
    top->addNetObject(std::make_shared<FuzzObject>());
    served->addNetObject(std::make_shared<FuzzObject>());

    CClient client = server.createClient();
    auto mirror = std::make_shared<FuzzRoot>();
    if (mode & 1) {
        client.setVirtual(true);
    } else {
        // The connecting end with a linked mirror root, as after a link request.
        client.linkToBaseNetObject(0, mirror);
        client.linkToBaseNetObject(1, mirror);
    }
    // Before or after the login exchange, on either end.
    if (mode & 2) {
        client.d_ptr()->authorised = true;
        client.d_ptr()->cutter.setMaxMessageSize(NETMSG_DEFAULT_MAX_SIZE);
    }

    // Two reads, so a message may be split between them.
    const size_t first = split - 2 < size ? split - 2 : size;
    client.d_ptr()->unpackData(CByteArray(data, first));
    if (first < size)
        client.d_ptr()->unpackData(CByteArray(data + first, size - first));

    client.removeAllBaseNetObjects();
    server.removeAllClients();
    return 0;
}
