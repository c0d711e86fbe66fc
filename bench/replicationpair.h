#pragma once
// Shared by the replication benchmarks: a plain TCP pair on loopback, and two instances
// on loopback where A publishes one object and B mirrors it over its own connection.

#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cnetobject.h"
#include "server/cserver.h"
#include "socket/csocket.h"
#include "socket/csocketname.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace replbench {

inline unsigned short boundPort(const CSocket& s)
{
    sockaddr_in sin {};
    socklen_t len = sizeof(sin);
    ::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

// A connected TCP pair on 127.0.0.1 with small writes sent at once, as a replication
// connection sets its sockets; both empty when the connection failed.
struct PlainPair
{
    std::shared_ptr<CSocket> near;
    std::shared_ptr<CSocket> far;

    bool connect()
    {
        CSocket listener;
        if (listener.createTcp() != 0 || listener.bind(CSocketName("127.0.0.1", 0), true) != 0
            || listener.listen(4) != 0)
            return false;
        near = std::make_shared<CSocket>();
        if (near->createTcp() != 0 || near->connect(CSocketName("127.0.0.1", boundPort(listener)), -1) != 0)
            return false;
        CSocketName peer;
        far = listener.accept(peer);
        if (!far)
            return false;
        const int one = 1;
        ::setsockopt(near->handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ::setsockopt(far->handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return true;
    }
};

inline unsigned short freePort()
{
    CSocket probe;
    if (probe.createTcp() != 0 || probe.bind(CSocketName("127.0.0.1", 0), true) != 0)
        return 0;
    return boundPort(probe);
}

// A root that makes the mirror of the one published object and keeps it for the benchmark.
template <class Object>
class MirrorRoot : public CBaseNetObject
{
public:
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        if (type != Object::kType)
            return {};
        auto obj = std::make_shared<Object>();
        std::lock_guard lock(m_mutex);
        m_mirror = obj;
        return obj;
    }
    std::shared_ptr<Object> mirror() const
    {
        std::lock_guard lock(m_mutex);
        return m_mirror;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Object> m_mirror;
};

// Instance A publishes one Object; instance B connects and mirrors it.
template <class Object>
struct ReplicatedPair
{
    CServer a;
    CServer b;
    std::shared_ptr<MirrorRoot<Object>> served = std::make_shared<MirrorRoot<Object>>();
    std::shared_ptr<Object> servedObject = std::make_shared<Object>();
    std::shared_ptr<MirrorRoot<Object>> mirrorRoot = std::make_shared<MirrorRoot<Object>>();
    CClient client { nullptr };
    CSlotHolder slots;

    bool setUp()
    {
        const unsigned short port = freePort();
        a.setPort(port);
        a.setPassword(CString("bench"));
        a.addBaseObject(served);
        served->addNetObject(servedObject);
        if (a.startListening() != 0 || b.start(true) != 0)
            return false;
        client = b.createClient();
        client.setPassword(CString("bench"));
        slots += client.signal_addedBaseNetObjectInfo().connect(
            [this](unsigned int, unsigned int id) { client.linkToBaseNetObject(id, mirrorRoot); });
        if (client.connect(CSocketName(CString("127.0.0.1"), port)) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mirror() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return mirror() != nullptr;
    }

    std::shared_ptr<Object> mirror() const { return mirrorRoot->mirror(); }

    ~ReplicatedPair()
    {
        client.disconnect();
        b.removeAllClients();
        a.stopListening();
        a.stop();
        b.stop();
    }
};

} // namespace replbench
