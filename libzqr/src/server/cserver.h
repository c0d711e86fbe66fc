#pragma once
// An instance's TCP endpoint for sharing its object trees: the listening socket, the
// select thread that serves every connection's socket, the connection table and the
// published base objects.

#include "callback/callback.h"
#include "server/cclient.h"
#include "server/cpasswordverifier.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CBaseNetObject;
class CGuid;
class CMutex;
class CServerPrivate;
class CSocketSelect;

class CServer
{
public:
    static constexpr unsigned short kDefaultPort = 4316;
    static constexpr int kDefaultMaxConnections = 32;
    static constexpr int kDefaultLoginTimeoutMs = 10000;
    static constexpr int kDefaultSendTimeoutMs = 15000;
    // Connections from one address that may wait for their login at one time; the last
    // place under the connection limit is kept for an address that has no connection.
    static constexpr int kMaxPendingLoginsPerAddress = 4;
    // Connections of all addresses that may wait for their login at one time: a quarter of
    // the connection limit (at least one). When they are that many, or the limit is
    // reached, the oldest of them is closed to make room for a newcomer, so idle
    // connections from many addresses cannot keep an honest peer out.
    static int maxPendingLogins(int maxConnections) { return maxConnections / 4 > 1 ? maxConnections / 4 : 1; }
    // Wrong passwords an address may give before it must wait; the wait starts at
    // kLoginBackoffMs and doubles with every further wrong one, up to kMaxLoginBackoffMs.
    static constexpr int kFreeLoginFailures = 3;
    // A network (an IPv4 /24, an IPv6 /64) holds many hosts: it may give more wrong
    // passwords before all of them wait, the same way.
    static constexpr int kFreeNetworkLoginFailures = 12;
    static constexpr int kLoginBackoffMs = 1000;
    static constexpr int kMaxLoginBackoffMs = 60000;

    CServer();
    virtual ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    int setName(const CString& name);
    // Keeps a salted verifier of the password, never the password itself. While no
    // password is set (an empty one clears it) every login is refused.
    void setPassword(const CString& password);
    // A verifier kept from an earlier run (read from the settings).
    void setPasswordVerifier(const CPasswordVerifier& verifier);
    CPasswordVerifier passwordVerifier() const;
    bool hasPassword() const;
    int setType(const CString& type);
    int setPort(unsigned short port);
    CString name() const;
    CString type() const;
    unsigned short port() const;
    CGuid serverId() const;
    // Connections from other instances served at one time; more are closed as they come.
    int setMaxConnections(int count);
    int maxConnections() const;
    // Time a peer has for the login exchange, on either end; then its connection is closed.
    int setLoginTimeout(int ms);
    int loginTimeout() const;
    // Time bytes may wait for a peer that takes none of them; then its connection is
    // closed. Each returns -4 for a value below 1.
    int setSendTimeout(int ms);
    int sendTimeout() const;
    // Checks `candidate` against the verifier: it is hashed with the verifier's salt and
    // the hashes are compared in time that does not depend on where they differ. False for
    // every candidate while no password is set.
    bool checkPassword(const CString& candidate) const;

    int start(bool wait);
    int stop();
    bool started() const;
    // 0 when listening began; the set-up's error code when the socket could not be made,
    // bound or put into listening.
    int startListening();
    int stopListening();
    bool listeningStarted() const;
    CSocketSelect& socketSelect();
    // Cuts the server thread's wait short, so queued bytes go out at once.
    void wakeUp();

    CClient createClient();
    int addClient(const CClient& client);
    int removeClientById(uint32_t id);
    int removeClientByOrd(int ord);
    int removeAllClients();
    int removeAllVirtualClients();
    size_t numClients() const;
    bool existClient(const CClient& client) const;
    uint32_t clientOrdById(uint32_t id) const;
    CClient clientById(uint32_t id) const;
    CClient clientByOrd(int ord) const;

    CMutex& mutexBaseObject() const;
    int addBaseObject(const std::shared_ptr<CBaseNetObject>& obj);
    int removeAllBaseObjects();
    uint32_t numBaseObjects() const;
    std::shared_ptr<CBaseNetObject> baseObjectByOrd(int ord) const;
    std::shared_ptr<CBaseNetObject> baseObjectById(uint32_t id) const;

    CSignal<>& signal_listeningStateChanged();
    CSignal<>& signal_baseDataChanged();

    // The shared state, for the library's own connections.
    const std::shared_ptr<CServerPrivate>& d_ptr() const { return d; }

private:
    std::shared_ptr<CServerPrivate> d;
};
