#pragma once
// What a device node needs of the server list and of one of its entries: the node follows its
// entry's name, kind and connection through these interfaces, which the server list implements.

#include "callback/callback.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <memory>

class CClient;

// One entry of the server list: another instance of the program or a camera reached over Wi-Fi.
class IServerEntry
{
public:
    // The kind of entry.
    enum ServerType : int
    {
        stAuto = 0,
        stCanonWft = 1,
        stNikonWifi = 2,
        stRemoteServer = 3,
    };
    // What answered at the entry's address.
    enum ConnectedTo : int
    {
        ctNothing = 0,
        ctCanonWft = 1,
        ctNikonWifi = 2,
        ctRemoteServer = 3,
    };

    virtual ~IServerEntry() = default;
    virtual unsigned int id() const = 0;
    virtual CString name() const = 0;
    virtual int type() const = 0;
    virtual bool connected() const = 0;
    virtual bool connecting() const = 0;
    virtual int connectedTo() const = 0;
    // The entry's connection; its id() is 0xFFFFFFFF while there is none.
    virtual CClient client() const = 0;
    // Both start the change and return at once unless `wait` is set.
    virtual void connect(bool wait) = 0;
    virtual void disconnect(bool wait) = 0;

    // Each carries the entry id.
    virtual CSignal<unsigned int>& signal_connectingStateChanged() = 0;
    virtual CSignal<unsigned int>& signal_connectStateChanged() = 0;
    virtual CSignal<unsigned int>& signal_nameChanged() = 0;
    virtual CSignal<unsigned int>& signal_typeChanged() = 0;
};

// The server list as the device list sees it.
class IServerEntries
{
public:
    virtual ~IServerEntries() = default;
    // Guards the list; lock it around a walk by ordinal.
    virtual CMutex& mutexServerList() const = 0;
    virtual int numServers() const = 0;
    virtual std::shared_ptr<IServerEntry> entryByOrd(int ord) const = 0;
    // Empty when no entry has that id.
    virtual std::shared_ptr<IServerEntry> entryById(unsigned int id) const = 0;
    // The address of an entry; an entry without one gets no node.
    virtual CString address(unsigned int id) const = 0;
    virtual CSignal<unsigned int>& signal_addedNewServer() = 0;
    virtual CSignal<unsigned int>& signal_serverRemoved() = 0;
};
