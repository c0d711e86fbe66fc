#pragma once
// The places this instance can connect to besides its own USB cameras (other instances and
// Wi-Fi cameras), with their ids, lookups, signals and the "ZQSL" stream saved in the settings.

#include <memory>
#include <vector>

#include "callback/callback.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

class CClient;
class CIODevice;
class CNikonProfilesList;
class CServer;
class CServerList;
class CWftDevice;
class CServerListInfoPrivate;

enum ServerType : int {
    stAuto = 0,
    stCanonWft = 1,
    stNikonWifi = 2,
    stRemoteServer = 3,
};

// A handle to one entry: copies share the entry.
class CServerListInfo
{
public:
    CServerListInfo();
    CServerListInfo(const CServerListInfo& other) = default;
    CServerListInfo& operator=(const CServerListInfo& other) = default;

    void setId(unsigned int id);
    unsigned int id() const;
    void setAddress(const CString& address);
    CString address() const;
    void setName(const CString& name);
    CString name() const;
    void setPassword(const CString& password);
    CString password() const;
    void setPort(unsigned short port);
    unsigned short port() const;
    void setType(ServerType type);
    ServerType type() const;
    void setStored(bool stored);
    bool stored() const;
    bool connected() const;
    bool connecting() const;
    unsigned int connectedTo() const;

    // The entry's connection object to another instance (an empty one while there is none).
    CClient client() const;

    // Connects or disconnects on the entry's own thread: -4 without a list, -3 while a run
    // is going on, -5 for a handle without an entry, else 0. With `wait` the call returns
    // once the run has ended.
    int connect(const std::shared_ptr<CServerList>& list, bool wait);
    int disconnect(bool wait);
    // Waits until the thread of the last run has ended.
    void stop();
    // The entry's Wi-Fi camera went away: a connected entry becomes disconnected.
    void deviceRemoved(const std::shared_ptr<CWftDevice>& device);

    // How long a connection to another instance waits for it to accept the password.
    static void setConfirmationTimeLimitMs(int ms);
    static int confirmationTimeLimitMs();

    // One entry record; -4 when the device is not open, -5 for a handle without an entry.
    // Reading returns -1 for a record cut short.
    int save(CIODevice& device) const;
    int load(CIODevice& device);

    CSignal<unsigned int>& signal_nameChanged();
    CSignal<unsigned int>& signal_typeChanged();
    CSignal<unsigned int>& signal_connectingStateChanged();
    CSignal<unsigned int>& signal_connectStateChanged();
    CSignal<unsigned int>& signal_autorizationFailed();

    bool sharesEntryWith(const CServerListInfo& other) const { return d == other.d; }

private:
    std::shared_ptr<CServerListInfoPrivate> d;
};

class CServerList
{
public:
    // The ini settings key of the saved list, and the common-folder file read when it is empty.
    static constexpr const char* kSettingsKey = "Preferences/Internal/ServerList";
    static constexpr const char* kLegacyFileName = "zqrsl.dat";

    CServerList();
    virtual ~CServerList();
    CServerList(const CServerList&) = delete;
    CServerList& operator=(const CServerList&) = delete;

    int addServer(const CServerListInfo& info);
    int addServer(const CString& name, const CString& address, unsigned short port, ServerType type);
    int removeServerById(unsigned int id);
    int setServerInfoById(unsigned int id, const CServerListInfo& info);
    int numServers() const;
    CServerListInfo infoByOrd(int ord) const;
    CServerListInfo serverInfoById(unsigned int id) const;
    unsigned int serverIdByInfo(const CServerListInfo& info);
    bool existServer(const CString& address, unsigned short port) const;
    bool isValidServerInfo(const CServerListInfo& info) const;
    unsigned int allocServerId();
    void freeServerId(int id);
    CMutex* mutexServerList() const { return &m_mutexServerList; }

    void save();
    int save(CIODevice* device) const;
    int load();
    int load(CIODevice* device);
    int load(const CString& path);

    // A Wi-Fi camera found by the PTP/IP discovery becomes an unstored entry; one that
    // disappears is marked disconnected when stored, else removed on the next tick.
    void addedPtpIpDevice(std::shared_ptr<CWftDevice> device);
    void removedPtpIpDevice(std::shared_ptr<CWftDevice> device);
    // Tick step: carries out the deferred removals.
    void onUpdate(float elapsedMs);

    std::shared_ptr<CNikonProfilesList> nikonProfilesList() const { return m_nikonProfilesList; }

    CSignal<unsigned int>& signal_addedNewServer() { return m_signalAddedNewServer; }
    CSignal<unsigned int>& signal_serverRemoved() { return m_signalServerRemoved; }
    CSignal<unsigned int>& signal_serverChanged() { return m_signalServerChanged; }

    // Turns an address into the dotted IPv4 text it resolves to, empty when it does not
    // resolve. Tests replace it so that no name service is asked.
    using Resolver = std::function<CString(const CString& address, unsigned short port)>;
    static void setResolver(const Resolver& resolver);
    static CString resolve(const CString& address, unsigned short port);

    // This instance's object server, through which entries connect to other instances; set
    // by the owner of that server (null while there is none).
    using LocalServerProvider = std::function<CServer*()>;
    static void setLocalServerProvider(const LocalServerProvider& provider);
    static CServer* localServer();

private:
    // The entries with their resolved addresses, resolved without the list lock held: a name
    // lookup can take seconds and must not stall every other user of the list.
    std::vector<std::pair<CServerListInfo, CString>> resolvedSnapshot() const;

    std::vector<CServerListInfo> m_servers;
    mutable CMutex m_mutexServerList;
    std::vector<unsigned int> m_freeIds;
    unsigned int m_lastId = 0;
    std::shared_ptr<CNikonProfilesList> m_nikonProfilesList;
    // Entry ids to remove on the next tick.
    std::vector<unsigned int> m_pendingRemovals;
    mutable CMutex m_mutexNotifications;

    CSignal<unsigned int> m_signalAddedNewServer;
    CSignal<unsigned int> m_signalServerRemoved;
    CSignal<unsigned int> m_signalServerChanged;
};
