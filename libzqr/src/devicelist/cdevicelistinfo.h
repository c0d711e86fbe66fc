#pragma once
// One node of the device tree: a camera, a focus device, a server-list entry or the mirror of a
// remote instance's node. For a camera it is the per-device hub that owns the camera's session,
// program runner and creator, shot object, exposure-bracketing data and focus-stack plan.

#include "callback/callback.h"
#include "server/cnetobject.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CCamera;
class CDeviceList;
class CEbData;
class CFocusDevice;
class CProgramCreator;
class CProgramRunner;
class CPtp;
class CSession;
class CShoot;
class CStackInfo;
class IServerEntries;
class IServerEntry;

// What a device node stands for.
enum DeviceType : uint32_t
{
    dtNone = 0,
    dtCamera = 1,
    dtWifiCamera = 2,
    dtFocusDevice = 3,
    dtServer = 4,
};

class CDeviceListInfo : public CNetObject
{
public:
    // Object type of a node in the replicated tree.
    static constexpr uint32_t kObjectType = 1;
    // Node messages: a mirror asks for the device (8) and gives it back (11); the serving side
    // answers (9 with granted or refused), and reports the hand-over (10) and the return (12).
    enum NodeMsg : uint32_t
    {
        msgConnectRequest = 8,
        msgConnectAnswer = 9,
        msgConnectFinished = 10,
        msgDisconnectRequest = 11,
        msgDisconnectFinished = 12,
    };
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    // Creates the program runner and the program creator.
    CDeviceListInfo();
    ~CDeviceListInfo() override;

    // Creates the session, the bracketing data, the stack plan and the shot object; the node must be owned
    // by a shared pointer.
    void init();

    std::shared_ptr<CDeviceListInfo> self() const;

    void setDeviceList(const std::shared_ptr<CDeviceList>& list);
    std::shared_ptr<CDeviceList> deviceList() const;
    std::shared_ptr<CDeviceListInfo> parentInfo() const;

    void setIntoType(DeviceType type);
    DeviceType type() const;
    void setInfoId(unsigned int id);
    unsigned int infoId() const;
    unsigned int serverId() const;
    void setName(const CString& name);
    CString name() const;
    CString realName() const;

    std::shared_ptr<CCamera> camera() const;
    // Passes the camera on to the session, the creator and the runner, links the camera back to
    // this node and tells the parent.
    void setCamera(const std::shared_ptr<CCamera>& camera);
    void setPtp(const std::shared_ptr<CPtp>& ptp);
    std::shared_ptr<CPtp> ptp() const;
    void setFocusDevice(const std::shared_ptr<CFocusDevice>& device);
    std::shared_ptr<CFocusDevice> focusDevice() const;

    std::shared_ptr<CSession> session() const;
    std::shared_ptr<CProgramRunner> runner() const { return m_runner; }
    std::shared_ptr<CProgramCreator> creator() const { return m_creator; }
    std::shared_ptr<CShoot> shoot() const { return m_shoot; }
    std::shared_ptr<CEbData> ebData() const { return m_ebData; }
    std::shared_ptr<CStackInfo> stackInfo() const { return m_stackInfo; }

    bool isCamera() const;
    bool isFocusDevice() const;
    bool destroyed() const;
    void setDestroyed();
    bool isDisconnectedManually() const;
    void setDisconnectedManually(bool manually);

    // Child list.
    void addInfo(const std::shared_ptr<CDeviceListInfo>& child);
    int removeInfoByOrd(int ord);
    void removeInfoById(unsigned int id);
    int removeAllInfos();
    // Removes this child (and its own children); ZQ_ERR_WOULD_BLOCK while a session under it
    // runs (it is asked to stop), ZQ_OK when it is gone or was not here.
    int removeInfo(const std::shared_ptr<CDeviceListInfo>& child) { return removeChild(child); }
    int numOfInfo() const;
    std::shared_ptr<CDeviceListInfo> infoByOrd(int ord) const;
    std::shared_ptr<CDeviceListInfo> infoById(unsigned int id) const;
    int infoOrdById(unsigned int id) const;
    std::shared_ptr<CDeviceListInfo> infoByServerId(unsigned int id) const;
    std::shared_ptr<CDeviceListInfo> findInfoByInfoId(unsigned int id, bool recursive) const;
    std::shared_ptr<CDeviceListInfo> findInfoByServerId(unsigned int id) const;
    bool existCameraInList(const std::shared_ptr<CCamera>& camera) const;
    CMutex& mutexOfDevices() const { return m_mutexOfDevices; }
    CMutex& mutex() const { return m_mutex; }

    // Progress relay of the transport.
    void beginDownloading();
    void endDownloading();
    void downloadPercent(float percent);

    void sessionStarted();
    void sessionClosed();

    // The core tick: the session, the runner, a linked remote list, then the children.
    void onUpdate(float ms);

    // Connection of the node's device (local, mirror or server-list entry).
    bool connected() const;
    bool connecting() const;
    void startConnecting();
    void startDisconnecting();
    bool isConnectedRemoteServer() const;

    // Server-list entry this node stands for.
    void setServerId(unsigned int id);
    void connectingStateChanged(unsigned int entryId);
    void connectStateChanged(unsigned int entryId);
    void serverNameChanged(unsigned int entryId);
    void serverTypeChanged(unsigned int entryId);
    // The server list the server nodes follow; set by the device list.
    static void setServerEntries(const std::shared_ptr<IServerEntries>& entries);
    static std::shared_ptr<IServerEntries> serverEntries();

    // Replication.
    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    void addedInNetObjTree() override;
    void recvNetObjectInfo(const tagNetObjectInfo& info) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removedNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removeClientFromOwner(const CClient& client) override;
    bool mayConnectClient(uint32_t id, const CClient& client) const override;
    void connectClientToDevice(const CClient& client);
    void addedBaseNetObjectInfo(unsigned int clientId, unsigned int baseObjectId);
    void linkedBaseNetObject();
    void addedNewDeviceInfo(std::shared_ptr<CDeviceListInfo> info);
    void removedExistDeviceInfo(std::shared_ptr<CDeviceListInfo> info);
    std::shared_ptr<CDeviceList> remoteDeviceList() const;

    CSignal<unsigned int, unsigned int>& signal_infoAdded() { return m_signalInfoAdded; }
    CSignal<unsigned int, unsigned int>& signal_infoRemoved() { return m_signalInfoRemoved; }
    CSignal<unsigned int, unsigned int>& signal_infoChanged() { return m_signalInfoChanged; }
    CSignal<unsigned int>& signal_deviceConnected() { return m_signalDeviceConnected; }
    CSignal<unsigned int>& signal_deviceDisconnected() { return m_signalDeviceDisconnected; }
    CSignal<unsigned int, bool>& signal_connectingStateChanged() { return m_signalConnectingStateChanged; }
    CSignal<>& signal_beginDownloading() { return m_signalBeginDownloading; }
    CSignal<>& signal_endDownloading() { return m_signalEndDownloading; }
    CSignal<float>& signal_downloadPercent() { return m_signalDownloadPercent; }

private:
    int removeChild(const std::shared_ptr<CDeviceListInfo>& child);
    std::shared_ptr<IServerEntry> serverEntry() const;
    bool isServerNode() const;
    bool isMirrorNode() const;
    unsigned int parentIdLocked(const std::shared_ptr<CDeviceListInfo>& parent) const;
    bool isNetChild(const std::shared_ptr<CNetObject>& obj) const;
    bool connectedWith(const std::shared_ptr<IServerEntry>& entry) const;
    void setSession(const std::shared_ptr<CSession>& session);
    void sendByte(uint32_t msgId, uint8_t value, const CClient& to) const;
    void sendRequest(uint32_t msgId);
    void reportDeviceConnected();
    void emitInfoChangedOnParent();

    std::weak_ptr<CDeviceListInfo> m_parent;
    std::weak_ptr<CDeviceList> m_deviceList;
    DeviceType m_type = dtNone;
    unsigned int m_infoId = kNoId;
    unsigned int m_serverId = kNoId;
    CString m_name;
    std::vector<std::shared_ptr<CDeviceListInfo>> m_infos;
    std::shared_ptr<CCamera> m_camera;
    std::weak_ptr<CPtp> m_ptp;
    std::shared_ptr<CFocusDevice> m_focusDevice;
    std::shared_ptr<CSession> m_session;
    // Guards the reads of m_camera and m_session (m_camera is also written under m_mutex) and
    // is taken last: the programs read the camera and the session while they hold the
    // runner's lock, which setCamera takes under the node's.
    mutable std::mutex m_hubMutex;
    std::shared_ptr<CProgramRunner> m_runner;
    std::shared_ptr<CProgramCreator> m_creator;
    std::shared_ptr<CEbData> m_ebData;
    std::shared_ptr<CStackInfo> m_stackInfo;
    std::shared_ptr<CShoot> m_shoot;
    bool m_disconnectAfterSessionClose = false;
    bool m_destroyed = false;
    mutable CMutex m_mutexOfDevices;
    mutable CMutex m_mutex;
    std::shared_ptr<CDeviceList> m_remoteDeviceList;
    // The connection of this server node's entry while it reaches another instance, and the
    // connection and base object the remote mirror is linked to.
    CClient m_entryClient { nullptr };
    std::pair<unsigned int, unsigned int> m_remoteLink { kNoId, kNoId };
    std::atomic<bool> m_connecting { false };
    std::atomic<bool> m_acceptDeviceObjects { false };
    bool m_disconnectedManually = false;

    CSlot m_slotEntryConnecting;
    CSlot m_slotEntryConnect;
    CSlot m_slotAddedBaseInfo;
    CSlot m_slotRemoteListConnected;
    CSlot m_slotRemoteInfoAdded;
    CSlot m_slotRemoteInfoRemoved;
    CSlot m_slotSessionStarted;
    CSlot m_slotSessionClosed;
    CSlot m_slotBeginDownloading;
    CSlot m_slotEndDownloading;
    CSlot m_slotDownloadPercent;
    CSlot m_slotEntryName;
    CSlot m_slotEntryType;
    CSlot m_slotFastPreview;

    CSignal<unsigned int, unsigned int> m_signalInfoAdded;
    CSignal<std::shared_ptr<CDeviceListInfo>> m_infoObjectAdded;
    CSignal<unsigned int, unsigned int> m_signalInfoRemoved;
    CSignal<std::shared_ptr<CDeviceListInfo>> m_infoObjectRemoved;
    CSignal<unsigned int, unsigned int> m_signalInfoChanged;
    CSignal<unsigned int> m_signalDeviceConnected;
    CSignal<unsigned int> m_signalDeviceDisconnected;
    CSignal<unsigned int, bool> m_signalConnectingStateChanged;
    CSignal<> m_signalBeginDownloading;
    CSignal<> m_signalEndDownloading;
    CSignal<float> m_signalDownloadPercent;
};
