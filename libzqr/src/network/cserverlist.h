#pragma once
// The places this instance can connect to besides its own USB cameras (other instances and
// Wi-Fi cameras), with their ids, lookups, signals and the "ZQSL" stream saved in the settings.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "serverfinder/cserverfinder.h"
#include "text/cstring.h"
#include "thread/cmutex.h"
#include "wft/cwftdevice.h"

class CClient;
class CIODevice;
class CNikonProfilesList;
class CPasswordVerifier;
class CPtpIpTransport;
class CServer;
class CSettings;
class CServerList;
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
    // What a Canon camera at the address said about itself when the entry last asked.
    void setCanonWftInfo(const CWftDevice::CanonCameraInfo& info);
    CWftDevice::CanonCameraInfo canonWftInfo() const;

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

class CServerList : public ICamServerList
{
public:
    // The ini settings key of the saved list, and the common-folder file read when it is empty.
    static constexpr const char* kSettingsKey = "Preferences/Internal/ServerList";
    static constexpr const char* kLegacyFileName = "zqrsl.dat";
    // The Nikon Wi-Fi profiles hold the GUIDs cameras pair with: they are kept in this
    // private file of the common folder, never in the settings file.
    static constexpr const char* kProfilesFileName = "nikonprofiles.dat";
    // The passwords of the stored entries are never written to the settings: they go to
    // this file in the common folder, private to the user (mode 0600), replaced as a whole
    // through a new private file and a rename. Entries are matched by address and port.
    static constexpr const char* kPasswordsFileName = "serverpasswords.dat";
    // The file's path; empty without an application object.
    static CString passwordsPath();
    // Reads a passwords file's records and gives each password to the entries at its
    // address and port: 0, or -1 for bytes that are not such a file or end inside a record
    // (the records before it are kept).
    int loadPasswords(CIODevice& device);

    // This instance's server settings. The password is kept only as a salted verifier; a
    // password found in clear under the old key is turned into one and the clear text
    // is removed.
    static constexpr const char* kServerNameKey = "ServerName";
    static constexpr const char* kServerPasswordKey = "ServerPassword";
    static constexpr const char* kServerVerifierKey = "ServerPasswordVerifier";
    static constexpr const char* kServerPortKey = "ServerPort";
    static constexpr const char* kServerType = "QuorvanRemoteServer";

    // Wi-Fi camera probes: how often the network name is looked at, how many probes a new
    // name gets, and where the cameras' own access points put them.
    static constexpr int kWifiCheckIntervalMs = 15000;
    static constexpr int kProbesPerNetwork = 2;
    static constexpr const char* kNikonNetworkMark = "Nikon_WU";
    static constexpr const char* kNikonProbeAddress = "192.168.1.1";
    static constexpr const char* kCanonProbeAddress = "192.168.1.2";
    static constexpr unsigned short kPtpIpPort = 15740;
    static constexpr int kNikonConnectTimeoutMs = 2500;
    static constexpr int kNikonCloseWaitMs = 500;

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
    // The server entries, with the Nikon profiles or without them.
    int save(CIODevice* device, bool withProfiles) const;
    int load();
    int load(CIODevice* device);
    int load(const CString& path);

    // Subscriptions and this instance's server settings; always 0.
    int beginWork() override;
    // Starts the finder and the PTP/IP transport's Wi-Fi discovery; -3 when the finder runs.
    int start() override;
    // -3 while the finder does not run (it never does in this program).
    int stop() override;
    // Ends the Wi-Fi discovery; always 0.
    int endWork() override;
    // -3 when the finder does not run; otherwise asks it to send a find request.
    int find();
    bool started() const;

    // A Wi-Fi camera found by the PTP/IP discovery becomes an unstored entry; one that
    // disappears is marked disconnected when stored, else removed on the next tick.
    void addedPtpIpDevice(std::shared_ptr<CWftDevice> device);
    void removedPtpIpDevice(std::shared_ptr<CWftDevice> device);
    void foundNewServer(const tagServerInfo& info);
    void serverStopped(const tagServerInfo& info);
    // This instance's server changed: its name, port and password verifier go to the settings.
    void serverBaseDataChanged();
    void serverListeningChanged();
    // Tick step: carries out the deferred removals, and every kWifiCheckIntervalMs looks at
    // the Wi-Fi network.
    void onUpdate(float elapsedMs) override;
    // Starts a probe of the cameras' access-point addresses when the network name changed
    // (at most kProbesPerNetwork per name, none after one found a camera).
    void checkWiFiNetwork();
    // Waits until no probe runs; false after timeoutMs.
    bool waitProbeEnded(int timeoutMs);

    // The PTP/IP transport whose Wi-Fi cameras the list follows and through which Wi-Fi
    // entries connect; beginWork takes the device list's.
    void setTransportPtpIp(const std::shared_ptr<CPtpIpTransport>& transport);
    std::shared_ptr<CPtpIpTransport> transportPtpIp() const;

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
    // The provider's server, else the device list's.
    static CServer* localServer();

    // The name of the Wi-Fi network this computer is on (the first the system names).
    // Tests replace it.
    using SsidSource = std::function<CString()>;
    static void setWifiSsidSource(const SsidSource& source);
    // How long the probe waits for a Canon camera's description once connected.
    static void setProbeAnswerLimitMs(int ms);

private:
    // The Nikon profiles in their own file of the common folder; nothing without one.
    void saveProfiles() const;
    void loadProfiles();
    void threadCheckWUCamera();
    // Adds an entry the probe found; it becomes the probe's own only when it was not there.
    void addProbeEntry(CServerListInfo info);
    // Removes the entry the last probe added, unless the user stored it meanwhile or it is
    // gone (its id may by now belong to another entry).
    void removeProbeEntry();
    int loadEntries();
    void savePasswords() const;
    void loadPasswords();
    // The server's password verifier kept in the settings (moving a clear one into it).
    static CPasswordVerifier storedVerifier(CSettings& settings);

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

    CServerFinder m_finder;
    std::chrono::steady_clock::time_point m_lastWiFiCheck;
    // Guards the probe's fields below, shared by the tick and the probe thread; never held
    // across a network wait.
    std::mutex m_probeMutex;
    std::condition_variable m_probeEnded;
    CString m_wifiSsid;
    int m_checksLeft = 0;
    unsigned int m_autoDetectedId = 0;
    CServerListInfo m_autoDetected;
    std::thread m_threadCheckWU;
    std::atomic<bool> m_checkRunning{false};
    std::atomic<bool> m_checkStop{false};

    mutable std::mutex m_transportMutex;
    std::weak_ptr<CPtpIpTransport> m_transportPtpIp;
    CSlot m_slotServerBaseData;
    CSlot m_slotServerListening;
    CSlot m_slotFoundServer;
    CSlot m_slotServerStopped;
    CSlot m_slotDeviceAdded;
    CSlot m_slotDeviceRemoved;

    CSignal<unsigned int> m_signalAddedNewServer;
    CSignal<unsigned int> m_signalServerRemoved;
    CSignal<unsigned int> m_signalServerChanged;
};
