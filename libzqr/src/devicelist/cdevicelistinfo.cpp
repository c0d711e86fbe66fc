#include "devicelist/cdevicelistinfo.h"

#include "ccamera.h"
#include "ccamskeleton.h"
#include "cebdata.h"
#include "cfocusdevice.h"
#include "cliveviewunpacker.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptptransport.h"
#include "csession.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cserverentry.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "ptp/canon/ccameraptpcanon.h"
#include "server/cbasenetobject.h"
#include "server/cserver.h"
#include "steppers/csteppers.h"
#include "steppers/ftdi/cstackshot.h"
#include "steppers/ftdi/ctrinamic.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {

const char* const kInfoFile = "src/devicelist/cdevicelistinfo";

// Object types a node's replication deals with.
constexpr uint32_t kTypeStackShot = 2;
constexpr uint32_t kTypeTrinamic = 3;
constexpr uint32_t kTypeSession = 4;
constexpr uint32_t kTypeCanonCamera = 7;

std::mutex g_entriesMutex;
std::shared_ptr<IServerEntries> g_entries;

DeviceType typeOfServer(int serverType, DeviceType otherwise)
{
    switch (serverType) {
    case IServerEntry::stCanonWft:
    case IServerEntry::stNikonWifi:
        return dtWifiCamera;
    case IServerEntry::stAuto:
    case IServerEntry::stRemoteServer:
        return dtServer;
    default:
        return otherwise;
    }
}

} // namespace

CDeviceListInfo::CDeviceListInfo()
    : m_runner(std::make_shared<CProgramRunner>())
    , m_creator(std::make_shared<CProgramCreator>())
{
}

CDeviceListInfo::~CDeviceListInfo()
{
    setCamera(nullptr);
    if (const std::shared_ptr<CSession> s = session())
        s->deinit();
    removeAllInfos();
    const std::shared_ptr<CDeviceList> list = m_deviceList.lock();
    if (list && m_infoId != kNoId)
        list->freeId(m_infoId);
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::self() const
{
    return std::static_pointer_cast<CDeviceListInfo>(shared_from_this_nothrow());
}

void CDeviceListInfo::init()
{
    const std::shared_ptr<CDeviceListInfo> me = self();
    const std::shared_ptr<CSession> created = std::make_shared<CSession>();
    setSession(created);
    created->setDeviceListInfo(me);
    m_slotSessionStarted = created->signalSessionStarted().connect(this, &CDeviceListInfo::sessionStarted);
    m_slotSessionClosed = created->signalSessionClosed().connect(this, &CDeviceListInfo::sessionClosed);
    // The live-view decoder shows the creator's fast previews and skips review images while a
    // program of a previewing role runs on this node.
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = created->lvUnpacker()) {
        const std::weak_ptr<CLiveViewUnpacker> weakUnpacker = unpacker;
        m_slotFastPreview = m_creator->signal_fastPreviewImage().connect([weakUnpacker](const CByteArray& bytes) {
            if (const std::shared_ptr<CLiveViewUnpacker> target = weakUnpacker.lock())
                target->fastPreviewImage(bytes);
        });
        const std::weak_ptr<CProgramRunner> weakRunner = m_runner;
        unpacker->setRunningProgramRole([weakRunner]() -> int {
            const std::shared_ptr<CProgramRunner> runner = weakRunner.lock();
            return runner && runner->isRunningProgram() ? static_cast<int>(runner->runningProgramRole()) : 0;
        });
    }
    m_ebData = std::make_shared<CEbData>();
    m_ebData->setDeviceListInfo(me);
    m_stackInfo = std::make_shared<CStackInfo>(me);
    m_shoot = std::make_shared<CShoot>(me);
}

void CDeviceListInfo::setDeviceList(const std::shared_ptr<CDeviceList>& list)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_deviceList = list;
}

std::shared_ptr<CDeviceList> CDeviceListInfo::deviceList() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_deviceList.lock();
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::parentInfo() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_parent.lock();
}

unsigned int CDeviceListInfo::parentIdLocked(const std::shared_ptr<CDeviceListInfo>& parent) const
{
    std::lock_guard<CMutex> lock(parent->m_mutex);
    return parent->m_infoId;
}

void CDeviceListInfo::emitInfoChangedOnParent()
{
    const std::shared_ptr<CDeviceListInfo> parent = parentInfo();
    if (!parent)
        return;
    const unsigned int parentId = parentIdLocked(parent);
    parent->m_signalInfoChanged.invoke(parentId, infoId());
}

void CDeviceListInfo::setIntoType(DeviceType type)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_type = type;
    if (const std::shared_ptr<CDeviceListInfo> parent = m_parent.lock())
        m_signalInfoChanged.invoke(parentIdLocked(parent), m_infoId);
}

DeviceType CDeviceListInfo::type() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_type;
}

void CDeviceListInfo::setInfoId(unsigned int id)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_infoId = id;
}

unsigned int CDeviceListInfo::infoId() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_infoId;
}

unsigned int CDeviceListInfo::serverId() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_serverId;
}

void CDeviceListInfo::setName(const CString& name)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_name = name;
    if (const std::shared_ptr<CDeviceListInfo> parent = m_parent.lock())
        m_signalInfoChanged.invoke(parentIdLocked(parent), m_infoId);
}

CString CDeviceListInfo::name() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_name;
}

CString CDeviceListInfo::realName() const
{
    if (const std::shared_ptr<CCamera> cam = camera())
        return cam->name();
    if (serverId() == kNoId)
        return CString();
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    if (entry && entry->connected() && entry->connectedTo() == IServerEntry::ctRemoteServer)
        return entry->client().serverName();
    return CString();
}

std::shared_ptr<CCamera> CDeviceListInfo::camera() const
{
    std::lock_guard<std::mutex> lock(m_hubMutex);
    return m_camera;
}

void CDeviceListInfo::setCamera(const std::shared_ptr<CCamera>& camera)
{
    // The published tree changes below: its lock comes before the node's own (delivery order).
    CNetTreeLock tree(baseNetObject());
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> parent = m_parent.lock();
    if (const std::shared_ptr<CCamera> old = m_camera) {
        if (const std::shared_ptr<CSession> s = session())
            s->setCamera(nullptr);
        m_creator->setCamera(nullptr);
        m_runner->setCamera(nullptr);
        if (isServer())
            removeNetObjectById(old->netId());
        if (parent && m_type != dtFocusDevice) {
            std::lock_guard<CMutex> parentLock(parent->m_mutex);
            parent->m_signalDeviceDisconnected.invoke(m_infoId);
        }
        old->setDeviceListInfo(nullptr);
    }
    {
        // Written under both locks; camera() reads under the leaf lock alone.
        std::lock_guard<std::mutex> hub(m_hubMutex);
        m_camera = camera;
    }
    if (!camera)
        return;
    if (const std::shared_ptr<CSession> s = session())
        s->setCamera(camera);
    m_creator->setCamera(camera);
    m_runner->setCamera(camera);
    camera->setDeviceListInfo(self());
    if (parent) {
        std::lock_guard<CMutex> parentLock(parent->m_mutex);
        parent->m_signalDeviceConnected.invoke(m_infoId);
    }
    if (isServer() && baseNetObject())
        addNetObject(camera);
}

void CDeviceListInfo::setPtp(const std::shared_ptr<CPtp>& ptp)
{
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_ptp = ptp;
    }
    if (!ptp || !ptp->transport())
        return;
    const std::shared_ptr<CPtpTransportDevice> device = ptp->device();
    m_slotBeginDownloading = CPtpTransport::signal_beginDownloading(device).connect(this, &CDeviceListInfo::beginDownloading);
    m_slotEndDownloading = CPtpTransport::signal_endDownloading(device).connect(this, &CDeviceListInfo::endDownloading);
    m_slotDownloadPercent = CPtpTransport::signal_downloadPercent(device).connect(this, &CDeviceListInfo::downloadPercent);
}

std::shared_ptr<CPtp> CDeviceListInfo::ptp() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_ptp.lock();
}

void CDeviceListInfo::setFocusDevice(const std::shared_ptr<CFocusDevice>& device)
{
    CNetTreeLock tree(baseNetObject());
    std::lock_guard<CMutex> lock(m_mutex);
    if (m_focusDevice && isServer())
        removeNetObjectById(m_focusDevice->netId());
    m_focusDevice = device;
    if (device && isServer() && baseNetObject())
        addNetObject(device);
}

std::shared_ptr<CFocusDevice> CDeviceListInfo::focusDevice() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_focusDevice;
}

std::shared_ptr<CSession> CDeviceListInfo::session() const
{
    std::lock_guard<std::mutex> lock(m_hubMutex);
    return m_session;
}

void CDeviceListInfo::setSession(const std::shared_ptr<CSession>& session)
{
    std::lock_guard<std::mutex> lock(m_hubMutex);
    m_session = session;
}

bool CDeviceListInfo::isCamera() const
{
    // The entry is looked up before the node's lock is taken: the server list's lock comes first.
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    std::lock_guard<CMutex> lock(m_mutex);
    if (m_camera)
        return true;
    if (m_serverId == kNoId)
        return false;
    if (m_type != dtServer)
        return true;
    const int to = entry ? entry->connectedTo() : IServerEntry::ctNothing;
    return to == IServerEntry::ctCanonWft || to == IServerEntry::ctNikonWifi;
}

bool CDeviceListInfo::isFocusDevice() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return !m_destroyed && m_focusDevice;
}

bool CDeviceListInfo::destroyed() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_destroyed;
}

void CDeviceListInfo::setDestroyed()
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_destroyed = true;
}

bool CDeviceListInfo::isDisconnectedManually() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_disconnectedManually;
}

void CDeviceListInfo::setDisconnectedManually(bool manually)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_disconnectedManually = manually;
}

// ---------------------------------------------------------------------------------------
// Child list

void CDeviceListInfo::addInfo(const std::shared_ptr<CDeviceListInfo>& child)
{
    if (!child)
        return;
    // Published only while this node is: a tree published later takes its nodes from
    // addedInNetObjTree, with ids of that tree.
    if (child->isServer() && isServer() && baseNetObject())
        addNetObject(child);
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    const std::shared_ptr<CDeviceList> list = deviceList();
    if (list)
        child->setInfoId(list->allocId());
    {
        std::lock_guard<CMutex> childLock(child->m_mutex);
        child->m_parent = self();
        child->m_deviceList = list;
    }
    m_infos.push_back(child);
    const unsigned int childId = child->infoId();
    m_signalInfoAdded.invoke(infoId(), childId);
    m_infoObjectAdded.invoke(child);
}

int CDeviceListInfo::removeInfoByOrd(int ord)
{
    return removeChild(infoByOrd(ord));
}

void CDeviceListInfo::removeInfoById(unsigned int id)
{
    removeChild(infoById(id));
}

int CDeviceListInfo::removeAllInfos()
{
    for (;;) {
        std::shared_ptr<CDeviceListInfo> last;
        {
            std::lock_guard<CMutex> lock(m_mutexOfDevices);
            if (m_infos.empty())
                return ZQ_OK;
            last = m_infos.back();
        }
        if (const int err = removeChild(last); err != ZQ_OK)
            return err;
    }
}

// A child's own children go first, with none of this node's locks held: they may belong to
// a tree mirrored from a peer, whose lock that peer's read thread takes before it adds a node
// here (trees before nodes). The child itself then leaves under this node's tree and node
// locks, unless another path removed it meanwhile.
int CDeviceListInfo::removeChild(const std::shared_ptr<CDeviceListInfo>& child)
{
    if (!child)
        return ZQ_ERR_ARGUMENT;
    if (const std::shared_ptr<CSession> session = child->session(); session && session->isStartedSession()) {
        session->stopSession();
        return ZQ_ERR_WOULD_BLOCK;
    }
    if (const int err = child->removeAllInfos(); err != ZQ_OK)
        return err;
    const unsigned int childId = child->infoId();
    {
        CNetTreeLock tree(baseNetObject());
        std::lock_guard<CMutex> lock(m_mutexOfDevices);
        const auto it = std::find(m_infos.begin(), m_infos.end(), child);
        if (it == m_infos.end())
            return ZQ_OK;
        m_infos.erase(it);
        if (isServer())
            removeNetObjectByPtr(child);
        m_signalInfoRemoved.invoke(infoId(), childId);
        m_infoObjectRemoved.invoke(child);
    }
    // The list forgets the node (it takes its own lock, which comes before a node's), and
    // only then is the id free for another node.
    if (const std::shared_ptr<CDeviceList> list = deviceList()) {
        list->forgetNode(child);
        if (childId != kNoId)
            list->freeId(childId);
    }
    return ZQ_OK;
}

int CDeviceListInfo::numOfInfo() const
{
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    return static_cast<int>(m_infos.size());
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::infoByOrd(int ord) const
{
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    if (ord < 0 || ord >= static_cast<int>(m_infos.size()))
        return nullptr;
    return m_infos[static_cast<size_t>(ord)];
}

int CDeviceListInfo::infoOrdById(unsigned int id) const
{
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    for (size_t i = 0; i < m_infos.size(); ++i) {
        if (m_infos[i]->infoId() == id)
            return static_cast<int>(i);
    }
    return -1;
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::infoById(unsigned int id) const
{
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    return infoByOrd(infoOrdById(id));
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::infoByServerId(unsigned int id) const
{
    if (id == kNoId)
        return nullptr;
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    for (const std::shared_ptr<CDeviceListInfo>& child : m_infos) {
        if (child->serverId() == id)
            return child;
    }
    return nullptr;
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::findInfoByServerId(unsigned int id) const
{
    return infoByServerId(id);
}

std::shared_ptr<CDeviceListInfo> CDeviceListInfo::findInfoByInfoId(unsigned int id, bool recursive) const
{
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    for (const std::shared_ptr<CDeviceListInfo>& child : m_infos) {
        if (child->infoId() == id)
            return child;
        if (recursive) {
            if (std::shared_ptr<CDeviceListInfo> found = child->findInfoByInfoId(id, false))
                return found;
        }
    }
    return nullptr;
}

bool CDeviceListInfo::existCameraInList(const std::shared_ptr<CCamera>& camera) const
{
    if (this->camera() == camera)
        return true;
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    for (const std::shared_ptr<CDeviceListInfo>& child : m_infos) {
        if (child->existCameraInList(camera))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Progress relay, session, tick

void CDeviceListInfo::beginDownloading()
{
    m_signalBeginDownloading.invoke();
}

void CDeviceListInfo::endDownloading()
{
    m_signalEndDownloading.invoke();
}

void CDeviceListInfo::downloadPercent(float percent)
{
    Logger() << QR_LOG_FUNCTION << CString("%1%").arg(CString::fromNumber(percent, -1));
    m_signalDownloadPercent.invoke(percent);
}

void CDeviceListInfo::sessionStarted()
{
}

void CDeviceListInfo::sessionClosed()
{
    bool again = false;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        again = m_disconnectAfterSessionClose;
        m_disconnectAfterSessionClose = false;
    }
    if (again)
        startDisconnecting();
}

void CDeviceListInfo::onUpdate(float ms)
{
    if (const std::shared_ptr<CSession> s = session())
        s->onUpdate(ms);
    if (m_runner)
        m_runner->onUpdate(ms);
    if (const std::shared_ptr<CDeviceList> remote = remoteDeviceList())
        remote->onUpdateCore(ms);
    std::lock_guard<CMutex> lock(m_mutexOfDevices);
    for (const std::shared_ptr<CDeviceListInfo>& child : m_infos)
        child->onUpdate(ms);
}

// ---------------------------------------------------------------------------------------
// Connection of the node's device

void CDeviceListInfo::setServerEntries(const std::shared_ptr<IServerEntries>& entries)
{
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    g_entries = entries;
}

std::shared_ptr<IServerEntries> CDeviceListInfo::serverEntries()
{
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    return g_entries;
}

std::shared_ptr<IServerEntry> CDeviceListInfo::serverEntry() const
{
    const std::shared_ptr<IServerEntries> entries = serverEntries();
    const unsigned int id = serverId();
    if (!entries || id == kNoId)
        return nullptr;
    return entries->entryById(id);
}

bool CDeviceListInfo::isServerNode() const
{
    return serverId() != kNoId;
}

bool CDeviceListInfo::isMirrorNode() const
{
    return !isServerNode() && isVirtualObject();
}

void CDeviceListInfo::reportDeviceConnected()
{
    if (const std::shared_ptr<CDeviceList> list = deviceList())
        list->deviceConnected(infoId());
}

bool CDeviceListInfo::connected() const
{
    return connectedWith(serverEntry());
}

bool CDeviceListInfo::connectedWith(const std::shared_ptr<IServerEntry>& entry) const
{
    std::lock_guard<CMutex> lock(m_mutex);
    if (m_camera || m_focusDevice)
        return true;
    return m_serverId != kNoId && entry && entry->connected();
}

bool CDeviceListInfo::connecting() const
{
    if (isServerNode()) {
        const std::shared_ptr<IServerEntry> entry = serverEntry();
        return entry && entry->connecting();
    }
    if (isVirtualObject())
        return m_connecting.load();
    return false;
}

void CDeviceListInfo::sendRequest(uint32_t msgId)
{
    m_connecting.store(true);
    m_signalConnectingStateChanged.invoke(infoId(), true);
    CNetMsg msg = createNetMsg(msgId);
    sendMsg(msg, CClient(nullptr));
}

// Both are decided first and carried out without the node's lock: the server list and the
// device list take their own locks before a node's.
void CDeviceListInfo::startConnecting()
{
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    if (connectedWith(entry))
        return;
    if (isServerNode()) {
        if (!entry || entry->id() != serverId())
            reportDeviceConnected();
        else if (!entry->connecting())
            entry->connect(false);
    } else if (isVirtualObject()) {
        sendRequest(msgConnectRequest);
    } else {
        reportDeviceConnected();
    }
}

void CDeviceListInfo::startDisconnecting()
{
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    if (!connectedWith(entry))
        return;
    {
        // Checked and noted under the node's lock, which sessionClosed takes too, so a session
        // that closes meanwhile still finds the note.
        std::lock_guard<CMutex> lock(m_mutex);
        if (const std::shared_ptr<CSession> s = session(); s && s->isStartedSession()) {
            m_disconnectAfterSessionClose = true;
            return;
        }
    }
    if (isServerNode()) {
        if (entry && !entry->connecting())
            entry->disconnect(false);
    } else if (isVirtualObject()) {
        sendRequest(msgDisconnectRequest);
    }
}

bool CDeviceListInfo::isConnectedRemoteServer() const
{
    if (!connected() || !isServerNode())
        return false;
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    return entry && entry->connectedTo() == IServerEntry::ctRemoteServer;
}

void CDeviceListInfo::setServerId(unsigned int id)
{
    // The entry is looked up before the node's lock is taken: the server list's lock comes first.
    const std::shared_ptr<IServerEntries> entries = serverEntries();
    const std::shared_ptr<IServerEntry> entry = entries && id != kNoId ? entries->entryById(id) : nullptr;
    std::lock_guard<CMutex> lock(m_mutex);
    m_serverId = id;
    if (id == kNoId)
        return;
    m_type = dtWifiCamera;
    if (!entry)
        return;
    m_type = typeOfServer(entry->type(), dtWifiCamera);
    m_name = entry->name();
    m_slotEntryConnecting = entry->signal_connectingStateChanged().connect(this, &CDeviceListInfo::connectingStateChanged);
    m_slotEntryConnect = entry->signal_connectStateChanged().connect(this, &CDeviceListInfo::connectStateChanged);
    m_slotEntryName = entry->signal_nameChanged().connect(this, &CDeviceListInfo::serverNameChanged);
    m_slotEntryType = entry->signal_typeChanged().connect(this, &CDeviceListInfo::serverTypeChanged);
}

void CDeviceListInfo::connectingStateChanged(unsigned int entryId)
{
    if (entryId != serverId())
        return;
    const std::shared_ptr<IServerEntry> entry = serverEntry();
    m_signalConnectingStateChanged.invoke(infoId(), entry && entry->connecting());
}

void CDeviceListInfo::serverNameChanged(unsigned int entryId)
{
    if (entryId != serverId())
        return;
    if (const std::shared_ptr<IServerEntry> entry = serverEntry())
        setName(entry->name());
}

void CDeviceListInfo::serverTypeChanged(unsigned int entryId)
{
    if (entryId != serverId())
        return;
    if (const std::shared_ptr<IServerEntry> entry = serverEntry())
        setIntoType(typeOfServer(entry->type(), type()));
}

void CDeviceListInfo::connectStateChanged(unsigned int entryId)
{
    const std::shared_ptr<IServerEntries> entries = serverEntries();
    if (!entries)
        return;
    const std::shared_ptr<IServerEntry> entry = entries->entryById(entryId);
    if (!entry)
        return;
    const std::shared_ptr<CDeviceList> list = deviceList();
    if (entry->connected()) {
        if (entry->connectedTo() == IServerEntry::ctRemoteServer) {
            CClient client = entry->client();
            CClient previous = client; // an earlier connection goes after the node's lock
            {
                std::lock_guard<CMutex> lock(m_mutex);
                std::swap(previous, m_entryClient);
            }
            m_slotAddedBaseInfo = client.signal_addedBaseNetObjectInfo().connect(this, &CDeviceListInfo::addedBaseNetObjectInfo);
            std::lock_guard<CMutex> lock(client.mutexBaseNetObjectInfo());
            for (uint32_t i = 0; i < client.numBaseObjectInfo(); ++i)
                addedBaseNetObjectInfo(client.id(), client.baseNetObjectInfoByOrd(i).id);
        }
    } else {
        if (list && list->isSelectedInfo(infoId()))
            list->toggleConnectedState(infoId());
        // The mirror goes after the node's lock is released: its tree's lock and its nodes'
        // locks come before this node's (a delivery adds the remote nodes under this one).
        std::shared_ptr<CDeviceList> released;
        CClient releasedClient(nullptr);
        {
            std::lock_guard<CMutex> lock(m_mutex);
            released.swap(m_remoteDeviceList);
            m_remoteLink = std::make_pair(kNoId, kNoId);
            std::swap(releasedClient, m_entryClient);
        }
        released.reset();
        if (const std::shared_ptr<CDeviceListInfo> parent = parentInfo()) {
            std::lock_guard<CMutex> parentLock(parent->m_mutex);
            parent->m_signalDeviceDisconnected.invoke(infoId());
        }
    }
    if (list && entry->connectedTo() != IServerEntry::ctRemoteServer)
        list->deviceConnected(infoId());
}

// ---------------------------------------------------------------------------------------
// Replication

uint32_t CDeviceListInfo::objectType() const
{
    return kObjectType;
}

void CDeviceListInfo::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
    std::lock_guard<CMutex> lock(m_mutex);
    msg.writeUInt32(static_cast<uint32_t>(m_type));
    msg << m_name;
}

void CDeviceListInfo::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
    const uint32_t type = msg.readUInt32();
    CString name;
    msg >> name;
    {
        // Written under the node's lock: the GUI thread reads both while the read thread writes.
        std::lock_guard<CMutex> lock(m_mutex);
        m_type = type <= dtServer ? static_cast<DeviceType>(type) : dtNone;
        m_name = name;
    }
    emitInfoChangedOnParent();
}

void CDeviceListInfo::sendByte(uint32_t msgId, uint8_t value, const CClient& to) const
{
    CNetMsg msg = createNetMsg(msgId);
    if (msg.getSize() == 0)
        return;
    msg.write(&value, 1);
    sendMsg(msg, to);
}

namespace {

uint8_t readByte(CNetMsg& msg)
{
    uint8_t value = 0;
    if (msg.dataLeft() >= 1)
        msg.read(&value, 1);
    return value;
}

} // namespace

void CDeviceListInfo::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    switch (msgId) {
    case msgConnectRequest:
    case msgDisconnectRequest:
        // Only the serving side hands out its devices; a request that reaches a mirror is refused.
        if (!isServer()) {
            triggerAssertion("isServer() == true", QR_ASSERT_FUNCTION, kInfoFile, __LINE__);
            from.refuseMessage(CString("device request to a mirror node refused"));
            return;
        }
        if (msgId == msgConnectRequest) {
            connectClientToDevice(from);
        } else {
            if (const std::shared_ptr<CFocusDevice> fd = focusDevice())
                disconnectFromNetObject(fd->netId(), from);
            if (const std::shared_ptr<CCamera> cam = camera())
                disconnectFromNetObject(cam->netId(), from);
            if (const std::shared_ptr<CSession> s = session())
                disconnectFromNetObject(s->netId(), from);
            sendByte(msgDisconnectFinished, 1, from);
        }
        break;
    case msgConnectAnswer:
    case msgConnectFinished:
    case msgDisconnectFinished: {
        // Answers come only from the serving side.
        if (isServer()) {
            from.refuseMessage(CString("device answer to a serving node refused"));
            return;
        }
        const uint8_t value = readByte(msg);
        if (msgId == msgConnectAnswer && value != 0) {
            m_acceptDeviceObjects.store(true);
            return;
        }
        m_connecting.store(false);
        if (msgId == msgConnectFinished)
            m_acceptDeviceObjects.store(false);
        m_signalConnectingStateChanged.invoke(infoId(), false);
        reportDeviceConnected();
        if (msgId == msgConnectFinished)
            emitInfoChangedOnParent();
        break;
    }
    default:
        break;
    }
}

void CDeviceListInfo::connectClientToDevice(const CClient& client)
{
    std::lock_guard<CMutex> lock(m_mutex);
    std::shared_ptr<CNetObject> device = m_focusDevice;
    if (!device)
        device = m_camera;
    if (!device)
        return;
    {
        std::lock_guard<CMutex> clientsLock(device->mutexClients());
        if (device->numClients() > 0 && !device->isClientConneted(client)) {
            sendByte(msgConnectAnswer, 0, client);
            return;
        }
    }
    sendByte(msgConnectAnswer, 1, client);
    connectToNetObject(device->netId(), client);
    if (const std::shared_ptr<CSession> s = session(); s && !s->isClientConneted(client))
        connectToNetObject(s->netId(), client);
    sendByte(msgConnectFinished, 1, client);
}

bool CDeviceListInfo::mayConnectClient(uint32_t id, const CClient& client) const
{
    // The node's device, camera and session go to one connection at a time, through the
    // grant of connectClientToDevice; a generic connect for them is honoured only from the
    // connection that holds the grant. Child nodes are open to every mirror of the tree.
    const std::shared_ptr<CNetObject> guarded[] = { focusDevice(), camera(), session() };
    const std::shared_ptr<CNetObject> device = guarded[0] ? guarded[0] : guarded[1];
    const bool isGuarded =
        std::any_of(std::begin(guarded), std::end(guarded), [id](const auto& obj) { return obj && obj->netId() == id; });
    return !isGuarded || (device && device->isClientConneted(client));
}

bool CDeviceListInfo::isNetChild(const std::shared_ptr<CNetObject>& obj) const
{
    std::lock_guard<CMutex> lock(mutexNetObjects());
    for (uint32_t i = 0; i < numNetObjects(); ++i) {
        if (netObjectByOrd(static_cast<int>(i)) == obj)
            return true;
    }
    return false;
}

void CDeviceListInfo::addedInNetObjTree()
{
    if (!isServer())
        return;
    // A tree published after its nodes were made (the list is shared on request) publishes
    // them here, each once: the node's devices and session, then its child nodes, which do
    // the same for theirs.
    const std::shared_ptr<CNetObject> own[] = { focusDevice(), camera(), session() };
    for (const std::shared_ptr<CNetObject>& obj : own) {
        if (obj && !isNetChild(obj))
            addNetObject(obj);
    }
    std::vector<std::shared_ptr<CDeviceListInfo>> children;
    {
        std::lock_guard<CMutex> lock(m_mutexOfDevices);
        children = m_infos;
    }
    for (const std::shared_ptr<CDeviceListInfo>& child : children) {
        if (child->isServer() && !isNetChild(child))
            addNetObject(child);
    }
}

void CDeviceListInfo::recvNetObjectInfo(const tagNetObjectInfo& info)
{
    switch (info.type) {
    case kObjectType:
        CNetObject::recvNetObjectInfo(info);
        break;
    case kTypeStackShot:
    case kTypeTrinamic:
    case kTypeSession:
    case kTypeCanonCamera:
        if (m_acceptDeviceObjects.load())
            CNetObject::recvNetObjectInfo(info);
        break;
    default:
        break;
    }
}

std::shared_ptr<CNetObject> CDeviceListInfo::createNetObject(uint32_t type) const
{
    if (!isClient())
        triggerAssertion("isClient()", QR_ASSERT_FUNCTION,
                         kInfoFile, __LINE__);
    switch (type) {
    case kObjectType:
        return std::make_shared<CDeviceListInfo>();
    case kTypeSession:
        return std::make_shared<CSession>();
    case kTypeCanonCamera:
        return std::make_shared<CCameraPtpCanon>();
    case kTypeStackShot:
        // A mirror rail has no transport of its own.
        return std::make_shared<CStackShot>(nullptr, CString());
    case kTypeTrinamic:
        // Like the StackShot mirror: no transport and no port, so it drives nothing.
        return std::make_shared<CTrinamic>(nullptr, CString(), CTrinamic::ttFtdi);
    default:
        // A WeMacro rail, a Nikon camera and the virtual camera are not mirrored.
        return nullptr;
    }
}

void CDeviceListInfo::addedNewNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    switch (obj->objectType()) {
    case kObjectType:
        addInfo(std::dynamic_pointer_cast<CDeviceListInfo>(obj));
        break;
    case kTypeStackShot:
    case kTypeTrinamic: {
        const std::shared_ptr<CFocusDevice> device = std::dynamic_pointer_cast<CFocusDevice>(obj);
        if (!device)
            triggerAssertion("device.get()", QR_ASSERT_FUNCTION,
                             kInfoFile, __LINE__);
        setFocusDevice(device);
        if (const std::shared_ptr<CSteppers> steppers = std::dynamic_pointer_cast<CSteppers>(getSteppers()); steppers && device)
            steppers->addFocusDevice(device);
        break;
    }
    case kTypeSession: {
        const std::shared_ptr<CSession> s = std::dynamic_pointer_cast<CSession>(obj);
        setSession(s);
        if (s)
            s->setDeviceListInfo(self());
        break;
    }
    case kTypeCanonCamera:
        setCamera(std::dynamic_pointer_cast<CCamera>(obj));
        break;
    default:
        break;
    }
}

void CDeviceListInfo::removedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    switch (obj->objectType()) {
    case kObjectType:
        if (const auto info = std::dynamic_pointer_cast<CDeviceListInfo>(obj))
            removeInfoById(info->infoId());
        break;
    case kTypeStackShot:
    case kTypeTrinamic: {
        const std::shared_ptr<CFocusDevice> device = std::dynamic_pointer_cast<CFocusDevice>(obj);
        if (const std::shared_ptr<CSteppers> steppers = std::dynamic_pointer_cast<CSteppers>(getSteppers()); steppers && device)
            steppers->removeFocusDevice(device);
        if (device)
            setFocusDevice(nullptr);
        break;
    }
    case kTypeSession:
        setSession(nullptr);
        break;
    case kTypeCanonCamera:
        setCamera(nullptr);
        break;
    default:
        break;
    }
}

void CDeviceListInfo::removeClientFromOwner(const CClient& client)
{
    (void)client;
    // Called once the leaving connection is out of the node's list: the session stops when no
    // other instance is left, not when a viewer leaves while another one holds the camera.
    if (numClients() == 0 && isServer()) {
        if (const std::shared_ptr<CSession> s = session())
            s->stopSession();
    }
}

void CDeviceListInfo::addedBaseNetObjectInfo(unsigned int clientId, unsigned int baseObjectId)
{
    // The entry's own connection; the core's server is asked only for another one.
    CClient client(nullptr);
    {
        std::lock_guard<CMutex> lock(m_mutex);
        if (!m_entryClient.isEmpty() && m_entryClient.id() == clientId)
            client = m_entryClient;
    }
    if (client.isEmpty()) {
        CServer* server = getServer();
        if (!server)
            return;
        client = server->clientById(clientId);
    }
    const tagBaseNetObjectInfo info = client.baseNetObjectInfoById(baseObjectId);
    if (info.netType != CString("CDeviceList_class"))
        return;
    const std::shared_ptr<CDeviceList> remote = std::make_shared<CDeviceList>();
    std::shared_ptr<CDeviceList> replaced; // released after the node's lock, as on a disconnect
    {
        std::lock_guard<CMutex> lock(m_mutex);
        // The announcement and the walk of the known base objects can both report the same
        // one: a second link would replace the mirror with one that never gets its tree.
        if (m_remoteDeviceList && m_remoteLink == std::make_pair(clientId, baseObjectId))
            return;
        m_remoteLink = std::make_pair(clientId, baseObjectId);
        replaced.swap(m_remoteDeviceList);
        m_remoteDeviceList = remote;
        m_slotRemoteListConnected = remote->signal_objectConnected().connect(this, &CDeviceListInfo::linkedBaseNetObject);
    }
    client.linkToBaseNetObject(baseObjectId, remote);
}

void CDeviceListInfo::linkedBaseNetObject()
{
    const std::shared_ptr<CDeviceList> remote = remoteDeviceList();
    if (remote) {
        if (const std::shared_ptr<CDeviceListInfo> root = remote->deviceListInfo()) {
            m_slotRemoteInfoAdded = root->m_infoObjectAdded.connect(this, &CDeviceListInfo::addedNewDeviceInfo);
            m_slotRemoteInfoRemoved = root->m_infoObjectRemoved.connect(this, &CDeviceListInfo::removedExistDeviceInfo);
        }
    }
    if (const std::shared_ptr<CDeviceListInfo> parent = parentInfo()) {
        std::lock_guard<CMutex> parentLock(parent->m_mutex);
        parent->m_signalDeviceConnected.invoke(infoId());
    }
    reportDeviceConnected();
}

void CDeviceListInfo::addedNewDeviceInfo(std::shared_ptr<CDeviceListInfo> info)
{
    addInfo(info);
}

void CDeviceListInfo::removedExistDeviceInfo(std::shared_ptr<CDeviceListInfo> info)
{
    if (info)
        removeInfoById(info->infoId());
}

std::shared_ptr<CDeviceList> CDeviceListInfo::remoteDeviceList() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_remoteDeviceList;
}
