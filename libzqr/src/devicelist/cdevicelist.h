#pragma once
// The camera core's device manager and the root of its device tree: owns the PTP SDK, turns each
// supported PTP device into a camera held by a node, keeps the nodes of focus devices and
// server-list entries, the user's selection and the current camera.

#include "callback/callback.h"
#include "ccamcoreservices.h"
#include "server/cbasenetobject.h"
#include "thread/cmutex.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CCamera;
class CCameraVirtual;
class CDeviceListInfo;
class CFocusDevice;
class CPtp;
class CPtpIpTransport;
class CPtpCameraList;
class CPtpSdk;
class CPtpTransport;
class IServerEntries;

class CDeviceList : public CBaseNetObject, public ICamDeviceList
{
public:
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    // A list made without transports starts without the PTP SDK (as beginWorkWithoutTransports).
    explicit CDeviceList(bool withTransports = true);
    ~CDeviceList() override;

    std::shared_ptr<CDeviceList> self() const;

    // Replication: the list is published as a base object; its one net object is the root node.
    CString netType() const override;
    void onAddedInServer() override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t subType, CNetMsg& msg, CClient& from) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;

    // Life cycle and ticks.
    int beginWork() override;
    // The same without the PTP SDK and its transports: the tree, the selection and the
    // virtual camera only (a list whose cameras come from elsewhere, and tests).
    int beginWorkWithoutTransports();
    int endWork() override;
    bool isFinished() const override;
    void onUpdate(float ms) override;
    void onUpdateCore(float ms) override;
    CServer* server() const override;
    void camSkeletonInited(int error);

    // Tree and devices.
    std::shared_ptr<CDeviceListInfo> deviceListInfo() const;
    std::shared_ptr<CDeviceListInfo> deviceListInfoById(unsigned int id) const;
    bool existCameraInList(const std::shared_ptr<CCamera>& camera) const;
    std::shared_ptr<CPtpTransport> ptpIpTransport() const;
    CMutex& deviceListMutex() const { return m_mutex; }
    CMutex& mutexOfDevices() const { return m_mutex; }
    std::shared_ptr<CCameraVirtual> virtualCamera() const;

    // Camera factory.
    void ptpDeviceAdded(std::shared_ptr<CPtp> ptp);
    void ptpDeviceRemoved(std::shared_ptr<CPtp> ptp);
    static bool checkSupportOfCamera(const std::shared_ptr<CPtp>& ptp);
    // Places a camera made elsewhere (a test camera, a camera of another kind of transport) in a new
    // camera node, as the factory does for a USB camera; returns the node.
    std::shared_ptr<CDeviceListInfo> addCameraNode(const std::shared_ptr<CCamera>& camera,
                                                   const std::shared_ptr<CPtp>& ptp);

    // Id allocation, for the nodes.
    unsigned int allocId();
    void freeId(unsigned int id);

    // Selection and connection.
    void toggleConnectedState(unsigned int id);
    void deviceConnected(unsigned int id);
    void checkSelectedCamera();
    bool isSelectedInfo(unsigned int id) const;
    // A node that left the tree leaves the selection, without a signal: the tree announced
    // its removal already.
    void forgetNode(const std::shared_ptr<CDeviceListInfo>& node);
    unsigned int selectedCameraId() const;
    unsigned int selectedFocusDevice() const;
    std::shared_ptr<CCamera> currentCamera() const;
    std::shared_ptr<CDeviceListInfo> currentCameraInfo() const;
    bool isWaitEndConnect() const;

    // Focus devices and server entries.
    void focusDeviceAdded(std::shared_ptr<CFocusDevice> device);
    void focusDeviceRemoved(std::shared_ptr<CFocusDevice> device);
    void setServerEntries(const std::shared_ptr<IServerEntries>& entries);
    void updateNetworkServers();
    void serverAdded(unsigned int entryId);
    void serverRemoved(unsigned int entryId);

    // The Kolvane tube follows the selected Nikon camera.
    static void createFocusBracketingTubeIfEnabled(const std::shared_ptr<CCamera>& camera);
    static void removeFocusBracketingTube(const std::shared_ptr<CCamera>& camera);

    // Sharing the tree with other instances: off until switched on with a non-empty password.
    // Returns ZQ_OK, or an error when the password is empty or there is no server.
    int startSharing(CServer* server, const CString& password);
    void stopSharing();
    bool isSharing() const;

    CSignal<unsigned int>& signal_addedSelectedDevice() { return m_signalAddedSelectedDevice; }
    CSignal<unsigned int>& signal_removedSelectedDevice() { return m_signalRemovedSelectedDevice; }
    CSignal<unsigned int>& signal_currentCameraChanged() { return m_signalCurrentCameraChanged; }
    CSignal<std::shared_ptr<CCamera>>& signal_cameraRemoved() { return m_signalCameraRemoved; }
    CSignal<>& signal_objectConnected() { return m_signalObjectConnected; }

private:
    int begin(bool transports);
    void startPtpSdk();
    // The step that follows a started session of the selected camera's node.
    static void sessionStartedStep(const std::weak_ptr<CDeviceList>& list, const std::shared_ptr<CDeviceListInfo>& info);
    void deselectCameras(bool focusDevices);
    std::shared_ptr<CDeviceListInfo> newNode() const;
    // Removes `node` from the root, or keeps it for a later tick while a session under it
    // stops.
    void removeServerNode(const std::shared_ptr<CDeviceListInfo>& root, const std::shared_ptr<CDeviceListInfo>& node);

    std::shared_ptr<CPtpSdk> m_ptpSdk;
    std::weak_ptr<CPtpCameraList> m_ptpCameraList;
    std::weak_ptr<CPtpTransport> m_ptpIpTransport;
    std::shared_ptr<IServerEntries> m_serverList;
    std::shared_ptr<CDeviceListInfo> m_deviceListInfo;
    unsigned int m_lastId = kNoId;
    // The id pool has a lock of its own that is taken last and held for nothing else: nodes
    // give their ids back while they hold their own lock.
    std::mutex m_idMutex;
    std::set<unsigned int> m_freeIds;
    std::vector<std::shared_ptr<CDeviceListInfo>> m_selectedInfos;
    std::weak_ptr<CDeviceListInfo> m_connectingInfo;
    // Server nodes whose entry went while a session under them still ran: the session was
    // asked to stop, and the node is removed on a later tick once it has.
    std::vector<std::weak_ptr<CDeviceListInfo>> m_pendingRemovals;
    std::shared_ptr<CCameraVirtual> m_virtualCamera;
    // Lock order: this lock before the rail registry's (CSteppers), which emits its
    // focus-device signals only after releasing its own, so selecting a camera (this lock,
    // then the registry to add or remove the tube) and a rail plugged in (the registry's
    // signal, then this lock) never wait on each other.
    mutable CMutex m_mutex;
    CServer* m_sharingServer = nullptr;
    const bool m_withTransports;

    CSlot m_slotInited;
    CSlot m_slotPtpAdded;
    CSlot m_slotPtpRemoved;
    CSlot m_slotFocusAdded;
    CSlot m_slotFocusRemoved;
    CSlot m_slotServerAdded;
    CSlot m_slotServerRemoved;

    CSignal<unsigned int> m_signalAddedSelectedDevice;
    CSignal<unsigned int> m_signalRemovedSelectedDevice;
    CSignal<unsigned int> m_signalCurrentCameraChanged;
    CSignal<std::shared_ptr<CCamera>> m_signalCameraRemoved;
    CSignal<> m_signalObjectConnected;
};
