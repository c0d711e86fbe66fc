#include "controllers/common/ccntdevicelist.h"

#include "ccamskeleton.h"
#include "controllers/ccontrollerscript.h"
#include "controllers/common/ccntdevicelist_p.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "core/logvisible.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "src/controllers/common/ccntdevicelist";
constexpr unsigned int kNoId = CCntDeviceList::kNoId;

std::shared_ptr<CDeviceList> coreDeviceList()
{
    return std::dynamic_pointer_cast<CDeviceList>(getDeviceList());
}

std::shared_ptr<CServerList> coreServerList()
{
    return std::dynamic_pointer_cast<CServerList>(getServerList());
}

// The node's answer, or `otherwise` without a node.
template <class R>
R ask(const std::shared_ptr<CDeviceListInfo>& node, R (CDeviceListInfo::*get)() const, R otherwise)
{
    return node ? ((*node).*get)() : otherwise;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Facade

CCntDeviceList::CCntDeviceList() : CController(std::make_shared<CCntDeviceListPrivate>()) {}

CCntDeviceList::~CCntDeviceList() = default;

#define QR_FORWARD_CONST(R, method, otherwise)                                                                         \
    R CCntDeviceList::method(unsigned int id) const                                                                    \
    {                                                                                                                  \
        const CCntDeviceListPrivate* d = privateAs<CCntDeviceListPrivate>();                                           \
        return d ? d->method(id) : otherwise;                                                                          \
    }
QR_FORWARD_CONST(int, deviceType, 0)
QR_FORWARD_CONST(CString, name, CString())
QR_FORWARD_CONST(CString, actualName, CString())
QR_FORWARD_CONST(bool, connected, false)
QR_FORWARD_CONST(bool, connecting, false)
QR_FORWARD_CONST(bool, isCamera, false)
QR_FORWARD_CONST(bool, isRemoteServer, false)
QR_FORWARD_CONST(unsigned int, serverId, kNoId)
QR_FORWARD_CONST(bool, infoStored, false)
QR_FORWARD_CONST(bool, isNikonCamera, false)
QR_FORWARD_CONST(bool, isSelected, false)
#undef QR_FORWARD_CONST

#define QR_FORWARD_ACTION(method)                                                                                      \
    void CCntDeviceList::method(unsigned int id)                                                                       \
    {                                                                                                                  \
        if (CCntDeviceListPrivate* d = privateAs<CCntDeviceListPrivate>())                                             \
            d->method(id);                                                                                             \
    }
QR_FORWARD_ACTION(setCurrentList)
QR_FORWARD_ACTION(showServerDevices)
QR_FORWARD_ACTION(toggleConnectedState)
#undef QR_FORWARD_ACTION

int CCntDeviceList::numInfos() const
{
    const CCntDeviceListPrivate* d = privateAs<CCntDeviceListPrivate>();
    return d ? d->numInfos() : 0;
}

unsigned int CCntDeviceList::infoIdByOrd(int ord) const
{
    const CCntDeviceListPrivate* d = privateAs<CCntDeviceListPrivate>();
    return d ? d->infoIdByOrd(ord) : kNoId;
}

CMutex& CCntDeviceList::deviceListMutex() const
{
    return privateAs<CCntDeviceListPrivate>()->deviceListMutex();
}

CMutex& CCntDeviceList::mutexData() const
{
    return privateAs<CCntDeviceListPrivate>()->mutexData();
}

void CCntDeviceList::resetCurrentList()
{
    if (CCntDeviceListPrivate* d = privateAs<CCntDeviceListPrivate>())
        d->resetCurrentList();
}

CSignal<unsigned int>& CCntDeviceList::signal_infoAdded() { return privateAs<CCntDeviceListPrivate>()->m_signalInfoAdded; }
CSignal<unsigned int>& CCntDeviceList::signal_infoRemoved() { return privateAs<CCntDeviceListPrivate>()->m_signalInfoRemoved; }
CSignal<unsigned int>& CCntDeviceList::signal_infoChanged() { return privateAs<CCntDeviceListPrivate>()->m_signalInfoChanged; }
CSignal<unsigned int, CString>& CCntDeviceList::signal_deviceConnected()
{
    return privateAs<CCntDeviceListPrivate>()->m_signalDeviceConnected;
}
CSignal<unsigned int>& CCntDeviceList::signal_deviceDisconnected()
{
    return privateAs<CCntDeviceListPrivate>()->m_signalDeviceDisconnected;
}
CSignal<unsigned int, bool>& CCntDeviceList::signal_connectingStateChanged()
{
    return privateAs<CCntDeviceListPrivate>()->m_signalConnectingStateChanged;
}
CSignal<unsigned int>& CCntDeviceList::signal_addedSelectedDevice()
{
    return privateAs<CCntDeviceListPrivate>()->m_signalAddedSelectedDevice;
}
CSignal<unsigned int>& CCntDeviceList::signal_removedSelectedDevice()
{
    return privateAs<CCntDeviceListPrivate>()->m_signalRemovedSelectedDevice;
}
CSignal<>& CCntDeviceList::signal_clearList() { return privateAs<CCntDeviceListPrivate>()->m_signalClearList; }

void CCntDeviceList::registeredInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    // A script can hold the controller but calls none of its operations.
    controllerscript::registerType<CCntDeviceList, CController>(
        engine, "CCntDeviceList", "CController",
        QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Private part

CCntDeviceListPrivate::CCntDeviceListPrivate() = default;

CCntDeviceListPrivate::~CCntDeviceListPrivate()
{
    // The tree stays as it is: the node shown keeps its link to the device list, which
    // later children of it need for their ids.
    disconnectListSlots();
    m_slotAddedSelectedDevice.disconnect();
    m_slotRemovedSelectedDevice.disconnect();
    std::lock_guard<CMutex> lock(m_dataMutex);
    m_rows.clear();
}

std::weak_ptr<CCntDeviceListPrivate> CCntDeviceListPrivate::weakSelf() const
{
    return std::static_pointer_cast<CCntDeviceListPrivate>(shared_from_this_nothrow());
}

void CCntDeviceListPrivate::init()
{
    const std::shared_ptr<CCamSkeleton> core = camSkeleton();
    if (!core)
        return;
    const auto list = std::dynamic_pointer_cast<CDeviceList>(core->deviceList());
    if (!list)
        return;
    // The selection may change on any thread; the handlers only queue.
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    m_slotAddedSelectedDevice = list->signal_addedSelectedDevice().connect([self](unsigned int id) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalAddedSelectedDevice, id);
    });
    m_slotRemovedSelectedDevice = list->signal_removedSelectedDevice().connect([self](unsigned int id) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalRemovedSelectedDevice, id);
    });
    setCurrentList(kNoId);
}

void CCntDeviceListPrivate::deinit()
{
    m_slotAddedSelectedDevice.disconnect();
    m_slotRemovedSelectedDevice.disconnect();
}

std::shared_ptr<CDeviceListInfo> CCntDeviceListPrivate::currentList() const
{
    std::lock_guard<std::mutex> lock(m_listPointerMutex);
    return m_currentList.lock();
}

void CCntDeviceListPrivate::storeCurrentList(const std::shared_ptr<CDeviceListInfo>& list)
{
    std::lock_guard<std::mutex> lock(m_listPointerMutex);
    m_currentList = list;
}

std::shared_ptr<CDeviceListInfo> CCntDeviceListPrivate::selfOrChild(unsigned int id) const
{
    const std::shared_ptr<CDeviceListInfo> list = currentList();
    if (!list)
        return nullptr;
    if (list->infoId() == id)
        return list;
    return list->infoById(id);
}

std::shared_ptr<CDeviceListInfo> CCntDeviceListPrivate::child(unsigned int id) const
{
    const std::shared_ptr<CDeviceListInfo> list = currentList();
    return list ? list->infoById(id) : nullptr;
}

// ---- Row queries

int CCntDeviceListPrivate::deviceType(unsigned int id) const
{
    const std::shared_ptr<CDeviceListInfo> node = selfOrChild(id);
    return node ? static_cast<int>(node->type()) : 0;
}

CString CCntDeviceListPrivate::name(unsigned int id) const
{
    return ask(selfOrChild(id), &CDeviceListInfo::name, CString());
}

CString CCntDeviceListPrivate::actualName(unsigned int id) const
{
    return ask(selfOrChild(id), &CDeviceListInfo::realName, CString());
}

bool CCntDeviceListPrivate::connected(unsigned int id) const
{
    return ask(selfOrChild(id), &CDeviceListInfo::connected, false);
}

bool CCntDeviceListPrivate::connecting(unsigned int id) const
{
    return ask(selfOrChild(id), &CDeviceListInfo::connecting, false);
}

bool CCntDeviceListPrivate::isCamera(unsigned int id) const
{
    if (!coreDeviceList())
        return false;
    return ask(child(id), &CDeviceListInfo::isCamera, false);
}

bool CCntDeviceListPrivate::isRemoteServer(unsigned int id) const
{
    if (!coreDeviceList())
        return false;
    return ask(child(id), &CDeviceListInfo::isConnectedRemoteServer, false);
}

unsigned int CCntDeviceListPrivate::serverId(unsigned int id) const
{
    if (!coreDeviceList())
        return kNoId;
    return ask(child(id), &CDeviceListInfo::serverId, kNoId);
}

bool CCntDeviceListPrivate::infoStored(unsigned int id) const
{
    const unsigned int entry = serverId(id);
    const std::shared_ptr<CServerList> servers = entry == kNoId ? nullptr : coreServerList();
    return servers && servers->serverInfoById(entry).stored();
}

bool CCntDeviceListPrivate::isNikonCamera(unsigned int id) const
{
    const unsigned int entry = serverId(id);
    const std::shared_ptr<CServerList> servers = entry == kNoId ? nullptr : coreServerList();
    return servers && servers->serverInfoById(entry).type() == stNikonWifi;
}

bool CCntDeviceListPrivate::isSelected(unsigned int id) const
{
    const std::shared_ptr<CDeviceList> list = coreDeviceList();
    return list && list->isSelectedInfo(id);
}

int CCntDeviceListPrivate::numInfos() const
{
    const std::shared_ptr<CDeviceListInfo> list = currentList();
    return list ? list->numOfInfo() : 0;
}

unsigned int CCntDeviceListPrivate::infoIdByOrd(int ord) const
{
    const std::shared_ptr<CDeviceListInfo> list = currentList();
    const std::shared_ptr<CDeviceListInfo> node = list ? list->infoByOrd(ord) : nullptr;
    return node ? node->infoId() : kNoId;
}

CMutex& CCntDeviceListPrivate::deviceListMutex() const
{
    const std::shared_ptr<CDeviceListInfo> list = currentList();
    if (!list)
        return m_noListMutex;
    m_mutexOwner = list;
    return list->mutexOfDevices();
}

// ---- Levels and rows

void CCntDeviceListPrivate::disconnectListSlots()
{
    m_slotInfoAdded.disconnect();
    m_slotInfoRemoved.disconnect();
    m_slotInfoChanged.disconnect();
    m_slotDeviceConnected.disconnect();
    m_slotDeviceDisconnected.disconnect();
    m_slotShownServerRemoved.disconnect();
}

void CCntDeviceListPrivate::setCurrentList(unsigned int id)
{
    const std::shared_ptr<CDeviceList> devices = coreDeviceList();
    if (!devices)
        return;
    // Lock order: the data mutex, then the level's devices mutex; nothing takes them the
    // other way round (the tree's announcements reach the rows through the queue).
    std::lock_guard<CMutex> dataLock(m_dataMutex);
    m_rows.clear();
    m_executionQueue.invokeQueued(m_signalClearList);
    const std::shared_ptr<CDeviceListInfo> root = devices->deviceListInfo();
    const std::shared_ptr<CDeviceListInfo> list = id == kNoId || !root ? root : root->findInfoByInfoId(id, false);
    const uint64_t generation = ++m_generation;
    storeCurrentList(list);
    disconnectListSlots();
    if (!list)
        return;

    std::lock_guard<CMutex> devicesLock(list->mutexOfDevices());
    for (int ord = 0; ord < list->numOfInfo(); ++ord) {
        if (const std::shared_ptr<CDeviceListInfo> node = list->infoByOrd(ord))
            addRow(node->infoId(), false);
    }
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    m_slotInfoAdded = list->signal_infoAdded().connect([self, generation](unsigned int, unsigned int infoId) {
        if (const auto d = self.lock())
            d->queueRowStep(generation, infoId, true);
    });
    m_slotInfoRemoved = list->signal_infoRemoved().connect([self, generation](unsigned int, unsigned int infoId) {
        if (const auto d = self.lock())
            d->queueRowStep(generation, infoId, false);
    });
    m_slotInfoChanged = list->signal_infoChanged().connect([self](unsigned int, unsigned int infoId) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalInfoChanged, infoId);
    });
    m_slotDeviceConnected = list->signal_deviceConnected().connect([self](unsigned int infoId) {
        if (const auto d = self.lock())
            d->deviceConnected(infoId);
    });
    m_slotDeviceDisconnected = list->signal_deviceDisconnected().connect([self](unsigned int infoId) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalDeviceDisconnected, infoId);
    });
    // A remote server's level goes with its node: the root's removal of it brings the view
    // back to the root level.
    if (list != root && root) {
        m_slotShownServerRemoved = root->signal_infoRemoved().connect([self, generation](unsigned int, unsigned int infoId) {
            if (const auto d = self.lock())
                d->shownServerRemoved(generation, infoId);
        });
    }
}

void CCntDeviceListPrivate::addRow(unsigned int infoId, bool now)
{
    const std::shared_ptr<CDeviceListInfo> node = child(infoId);
    // A child that left again before its announcement was handled gets no row; a child
    // already listed gets no second one.
    if (!node)
        return;
    if (std::any_of(m_rows.begin(), m_rows.end(), [infoId](const DEVICEINFO& row) { return row.infoId == infoId; }))
        return;
    DEVICEINFO row;
    row.infoId = infoId;
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    row.slotConnecting = node->signal_connectingStateChanged().connect([self](unsigned int id, bool on) {
        if (const auto d = self.lock())
            d->m_executionQueue.invokeQueued(d->m_signalConnectingStateChanged, id, on);
    });
    m_rows.push_back(std::move(row));
    if (now)
        m_signalInfoAdded.invoke(infoId);
    else
        m_executionQueue.invokeQueued(m_signalInfoAdded, infoId);
}

void CCntDeviceListPrivate::removeRow(unsigned int infoId, bool now)
{
    const auto it =
        std::find_if(m_rows.begin(), m_rows.end(), [infoId](const DEVICEINFO& row) { return row.infoId == infoId; });
    if (it != m_rows.end())
        m_rows.erase(it);
    // Relayed also without a row: the view may know the child from an earlier level.
    if (now)
        m_signalInfoRemoved.invoke(infoId);
    else
        m_executionQueue.invokeQueued(m_signalInfoRemoved, infoId);
}

// The tree announces a child that joins or leaves while it holds the level's devices mutex,
// possibly on a network read thread. Taking the data mutex there would nest the two locks
// the other way round from setCurrentList, so the row work is queued and done on the GUI
// thread's drain, where it emits at once to keep the order of the relayed signals.
void CCntDeviceListPrivate::queueRowStep(uint64_t generation, unsigned int infoId, bool added)
{
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    m_executionQueue.invokeQueued([self, generation, infoId, added] {
        const auto d = self.lock();
        if (!d)
            return;
        std::lock_guard<CMutex> lock(d->m_dataMutex);
        // A level made current since has announced its children itself.
        if (generation != d->m_generation)
            return;
        if (added)
            d->addRow(infoId, true);
        else
            d->removeRow(infoId, true);
    });
}

void CCntDeviceListPrivate::shownServerRemoved(uint64_t generation, unsigned int infoId)
{
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    m_executionQueue.invokeQueued([self, generation, infoId] {
        const auto d = self.lock();
        if (!d)
            return;
        {
            std::lock_guard<CMutex> lock(d->m_dataMutex);
            if (generation != d->m_generation)
                return;
        }
        const std::shared_ptr<CDeviceListInfo> shown = d->currentList();
        if (!shown || shown->infoId() == infoId || !shown->parentInfo())
            d->showServerDevices(kNoId);
    });
}

// Announced while the node and its parent hold their own locks: looking the child up here
// would take the level's devices mutex after them, the reverse of the order in which the
// tree adds a child. The name is read on the drain instead.
void CCntDeviceListPrivate::deviceConnected(unsigned int infoId)
{
    const std::weak_ptr<CCntDeviceListPrivate> self = weakSelf();
    m_executionQueue.invokeQueued([self, infoId] {
        const auto d = self.lock();
        if (!d)
            return;
        const std::shared_ptr<CDeviceListInfo> node = d->child(infoId);
        d->m_signalDeviceConnected.invoke(infoId, node ? node->realName() : CString());
    });
}

void CCntDeviceListPrivate::resetCurrentList()
{
    std::lock_guard<CMutex> lock(m_dataMutex);
    m_rows.clear();
    ++m_generation;
    storeCurrentList(nullptr);
    disconnectListSlots();
}

void CCntDeviceListPrivate::setControlEnabled(bool enabled)
{
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        m_controlState[0].enabled = enabled;
    }
    m_executionQueue.invokeQueued(m_signalControlStateChanged);
}

void CCntDeviceListPrivate::showServerDevices(unsigned int id)
{
    if (id != kNoId && !isRemoteServer(id))
        return;
    m_executionQueue.invokeQueued(m_signalClearList);
    setCurrentList(id);
    setControlEnabled(id != kNoId);
}

void CCntDeviceListPrivate::toggleConnectedState(unsigned int id)
{
    Logger() << QR_LOG_FUNCTION << id;
    if (isRemoteServer(id)) {
        showServerDevices(id);
        return;
    }
    const std::shared_ptr<CDeviceList> devices = coreDeviceList();
    if (!devices)
        return;
    const std::shared_ptr<CDeviceListInfo> node = devices->deviceListInfoById(id);
    if (node && devices->isSelectedInfo(id))
        Logger() << QR_LOG_FUNCTION << "Disconnecting the device" << logVisible(node->realName()) << "by user request";
    devices->toggleConnectedState(id);
}
