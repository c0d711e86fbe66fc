#pragma once
// The controller behind the network-server window: reads and edits the camera core's server
// list (other instances of the program and Wi-Fi cameras), has the list saved after each
// change, and relays the list's announcements to the views on the GUI thread's update tick.
// An entry's password goes with it when it is added or changed and when it connects; it is
// never handed back to a view.

#include "controllers/ccontroller.h"
#include "network/cserverlist.h"
#include "text/cstring.h"

#include <memory>

class CMutex;
class CScriptEngine;

class CCntServerList : public CController
{
public:
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    CCntServerList();
    ~CCntServerList() override;

    // Queries by server id; each answers its default once the core's list is gone.
    int numServers() const;
    unsigned int serverIdByOrd(int ord) const;
    CString serverName(unsigned int id) const;
    CString serverAddress(unsigned int id) const;
    unsigned short serverPort(unsigned int id) const;
    ServerType serverType(unsigned int id) const;
    bool isPersistentServer(unsigned int id) const;
    // Whether the entry has a password, without revealing it.
    bool serverHasPassword(unsigned int id) const;
    // The list's lock; null once the list is gone.
    CMutex* mutexServerList() const;

    // The list gives the new entry an id of its own; the port keeps its low 16 bits.
    void addServer(unsigned int id, const CString& name, const CString& address, unsigned int port, ServerType type,
                   bool stored, const CString& password = CString());
    // Changes the entry; its password stays as it is.
    void setServerParameters(unsigned int id, const CString& name, const CString& address, unsigned int port,
                             ServerType type, bool stored);
    // Changes the entry and its password.
    void setServerParameters(unsigned int id, const CString& name, const CString& address, unsigned int port,
                             ServerType type, bool stored, const CString& password);
    void removeServerWithId(unsigned int id);
    void toggleStored(int id);
    // Emits signal_serverAdded at once, on this thread, for every persistent entry.
    void sendServerList() const;

    CSignal<unsigned int>& signal_serverAdded();
    CSignal<unsigned int>& signal_serverChanged();
    CSignal<unsigned int>& signal_serverRemoved();

    static void registeredInScript(const std::shared_ptr<CScriptEngine>& engine);
};
