#pragma once
// The controller behind the device-list popup: one level of the camera core's device tree
// (the local root, or one connected remote server's devices), a row per child, the row
// queries a view asks, and every change of the level and of the device selection relayed to
// the views on the GUI thread's update tick. A click on a row connects or disconnects the
// device, or opens a remote server's level.

#include "controllers/ccontroller.h"
#include "text/cstring.h"

#include <memory>

class CMutex;
class CScriptEngine;

class CCntDeviceList : public CController
{
public:
    // The root level in setCurrentList and showServerDevices; no server-list entry in serverId.
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    // The node kinds deviceType reports: none, camera, Wi-Fi camera of a server-list entry,
    // focus device, remote server.
    enum DeviceKind : int
    {
        dkNone = 0,
        dkCamera = 1,
        dkWifiCamera = 2,
        dkFocusDevice = 3,
        dkRemoteServer = 4,
    };

    CCntDeviceList();
    ~CCntDeviceList() override;

    // Row queries; each answers its default when the level or the row is missing.
    // deviceType, name, actualName, connected and connecting answer for the level's own id too.
    int deviceType(unsigned int id) const;
    CString name(unsigned int id) const;
    CString actualName(unsigned int id) const;
    bool connected(unsigned int id) const;
    bool connecting(unsigned int id) const;
    bool isCamera(unsigned int id) const;
    // The row is a connected remote server whose devices can be shown.
    bool isRemoteServer(unsigned int id) const;
    unsigned int serverId(unsigned int id) const;
    bool infoStored(unsigned int id) const;
    bool isNikonCamera(unsigned int id) const;
    bool isSelected(unsigned int id) const;

    int numInfos() const;
    unsigned int infoIdByOrd(int ord) const;
    // The level's devices lock: a view holds it while it reads several values of one row.
    CMutex& deviceListMutex() const;
    CMutex& mutexData() const;

    void setCurrentList(unsigned int id);
    void resetCurrentList();
    void showServerDevices(unsigned int id);
    void toggleConnectedState(unsigned int id);

    CSignal<unsigned int>& signal_infoAdded();
    CSignal<unsigned int>& signal_infoRemoved();
    CSignal<unsigned int>& signal_infoChanged();
    CSignal<unsigned int, CString>& signal_deviceConnected();
    CSignal<unsigned int>& signal_deviceDisconnected();
    CSignal<unsigned int, bool>& signal_connectingStateChanged();
    CSignal<unsigned int>& signal_addedSelectedDevice();
    CSignal<unsigned int>& signal_removedSelectedDevice();
    CSignal<>& signal_clearList();

    static void registeredInScript(const std::shared_ptr<CScriptEngine>& engine);
};
