#pragma once
// Another instance of the program on 127.0.0.1 for the controllers' tests: its own object
// server, guarded by a password, sharing a device list whose nodes are rails the test plugs
// in and out; and the local instance's server (the one its server-list entries connect
// from), both on free ports.

#include "callback/callback.h"
#include "server/cserver.h"
#include "text/cstring.h"

#include <memory>
#include <vector>

class CDeviceList;
class CFocusDevice;

namespace qrtest {

class SharingInstance
{
public:
    explicit SharingInstance(const CString& password);
    ~SharingInstance();

    bool listening() const { return port != 0; }
    // A rail named `name` plugged in (its node joins the shared tree), or the last one
    // plugged in taken out; each returns the number of rails plugged in afterwards.
    size_t plugRail(const CString& name);
    size_t unplugRail();
    // Connections the server holds (logged in or not).
    size_t connections() const;

    CServer server;
    unsigned short port = 0;
    std::shared_ptr<CDeviceList> list;

private:
    std::vector<std::shared_ptr<CFocusDevice>> m_rails;
};

// The local instance's own server, set as the one server-list entries connect from while
// this object lives; no name service is asked for the entries' addresses meanwhile.
class LocalServer
{
public:
    LocalServer();
    ~LocalServer();

    CServer server;
    unsigned short port = 0;
};

// Starts `server` listening on a free port of 127.0.0.1 (retrying when another test takes
// the chosen one first); the port, or 0.
unsigned short listenOnFreePort(CServer& server);

} // namespace qrtest
