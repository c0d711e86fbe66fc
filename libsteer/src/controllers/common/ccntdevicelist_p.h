#pragma once
// The private part of CCntDeviceList.

#include "controllers/common/ccntdevicelist.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CDeviceList;
class CDeviceListInfo;

class CCntDeviceListPrivate : public CControllerPrivate
{
public:
    // One row: a child of the current level and the connection to its connecting state.
    struct DEVICEINFO
    {
        unsigned int infoId = CCntDeviceList::kNoId;
        CSlot slotConnecting;
    };

    CCntDeviceListPrivate();
    ~CCntDeviceListPrivate() override;

    void init() override;
    void deinit() override;

    int deviceType(unsigned int id) const;
    CString name(unsigned int id) const;
    CString actualName(unsigned int id) const;
    bool connected(unsigned int id) const;
    bool connecting(unsigned int id) const;
    bool isCamera(unsigned int id) const;
    bool isRemoteServer(unsigned int id) const;
    unsigned int serverId(unsigned int id) const;
    bool infoStored(unsigned int id) const;
    bool isNikonCamera(unsigned int id) const;
    bool isSelected(unsigned int id) const;
    int numInfos() const;
    unsigned int infoIdByOrd(int ord) const;
    CMutex& deviceListMutex() const;
    CMutex& mutexData() const { return m_dataMutex; }

    void setCurrentList(unsigned int id);
    void resetCurrentList();
    void showServerDevices(unsigned int id);
    void toggleConnectedState(unsigned int id);

    CSignal<unsigned int> m_signalInfoAdded;
    CSignal<unsigned int> m_signalInfoRemoved;
    CSignal<unsigned int> m_signalInfoChanged;
    CSignal<unsigned int, CString> m_signalDeviceConnected;
    CSignal<unsigned int> m_signalDeviceDisconnected;
    CSignal<unsigned int, bool> m_signalConnectingStateChanged;
    CSignal<unsigned int> m_signalAddedSelectedDevice;
    CSignal<unsigned int> m_signalRemovedSelectedDevice;
    CSignal<> m_signalClearList;

private:
    std::shared_ptr<CDeviceListInfo> currentList() const;
    void storeCurrentList(const std::shared_ptr<CDeviceListInfo>& list);
    std::shared_ptr<CDeviceListInfo> selfOrChild(unsigned int id) const;
    std::shared_ptr<CDeviceListInfo> child(unsigned int id) const;
    std::weak_ptr<CCntDeviceListPrivate> weakSelf() const;

    // The add-row and remove-row steps; the caller holds the data mutex. `now` emits the
    // signal on this thread (the step runs from the queue's drain), else queues it.
    void addRow(unsigned int infoId, bool now);
    void removeRow(unsigned int infoId, bool now);
    // Handlers of the level's announcements, on the announcing thread: a child joined
    // (`added`) or left the level made current as `generation`; a child's device connected.
    void queueRowStep(uint64_t generation, unsigned int infoId, bool added);
    void deviceConnected(unsigned int infoId);
    void disconnectListSlots();
    // The shown server node left the root: back to the root level.
    void shownServerRemoved(uint64_t generation, unsigned int infoId);
    void setControlEnabled(bool enabled);

    // Guards the rows (and the level's generation); taken before any node's devices mutex.
    mutable CMutex m_dataMutex;
    std::vector<DEVICEINFO> m_rows;
    // Counts the levels made current, so that steps queued for an earlier level are dropped.
    uint64_t m_generation = 0;
    // Guards only the weak pointer to the level, which the queries read on any thread.
    mutable std::mutex m_listPointerMutex;
    std::weak_ptr<CDeviceListInfo> m_currentList;
    // Keeps the node whose mutex deviceListMutex() handed out alive while a view holds it.
    mutable std::shared_ptr<CDeviceListInfo> m_mutexOwner;
    mutable CMutex m_noListMutex;

    CSlot m_slotInfoAdded;
    CSlot m_slotInfoRemoved;
    CSlot m_slotInfoChanged;
    CSlot m_slotDeviceConnected;
    CSlot m_slotDeviceDisconnected;
    CSlot m_slotAddedSelectedDevice;
    CSlot m_slotRemovedSelectedDevice;
    CSlot m_slotShownServerRemoved;
};
