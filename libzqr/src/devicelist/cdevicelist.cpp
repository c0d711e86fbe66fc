#include "devicelist/cdevicelist.h"

#include "ccamera.h"
#include "ccameravirtual.h"
#include "ccamskeleton.h"
#include "cfocusdevice.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/logvisible.h"
#include "core/zqerrors.h"
#include "cptp.h"
#include "cptpcameralist.h"
#include "cptpsdk.h"
#include "cptptransport.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "devicelist/cdevicelisthooks.h"
#include "devicelist/cserverentry.h"
#include "devicelist/cserverlistentries.h"
#include "klv/cfocusdeviceklv.h"
#include "network/cserverlist.h"
#include "ptp/ccameraptp.h"
#include "server/cserver.h"
#include "steppers/csteppers.h"
#include "transports/cptpiptransport.h"
#include "wft/cwftdevice.h"

#include <algorithm>
#include <mutex>

namespace {

const char* const kListFile = "src/devicelist/cdevicelist";

std::shared_ptr<CSteppers> railRegistry()
{
    return std::dynamic_pointer_cast<CSteppers>(getSteppers());
}

} // namespace

CDeviceList::CDeviceList(bool withTransports)
    : m_withTransports(withTransports)
{
}

CDeviceList::~CDeviceList()
{
    removeAllNetObjects();
}

std::shared_ptr<CDeviceList> CDeviceList::self() const
{
    return std::static_pointer_cast<CDeviceList>(std::const_pointer_cast<CBaseNetObject>(shared_from_this_nothrow()));
}

// ---------------------------------------------------------------------------------------
// Replication

CString CDeviceList::netType() const
{
    return CString("CDeviceList_class");
}

void CDeviceList::onAddedInServer()
{
    if (const std::shared_ptr<CDeviceListInfo> root = deviceListInfo())
        addNetObject(root);
}

void CDeviceList::sendState(CNetMsg& msg)
{
    CBaseNetObject::sendState(msg);
}

void CDeviceList::recvState(CNetMsg& msg)
{
    CBaseNetObject::recvState(msg);
}

void CDeviceList::processNetMsg(uint32_t, CNetMsg&, CClient&)
{
}

std::shared_ptr<CNetObject> CDeviceList::createNetObject(uint32_t type) const
{
    if (type == CDeviceListInfo::kObjectType)
        return std::make_shared<CDeviceListInfo>();
    return nullptr;
}

void CDeviceList::addedNewNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj)
        return;
    std::shared_ptr<CDeviceListInfo> root = std::dynamic_pointer_cast<CDeviceListInfo>(obj);
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_deviceListInfo = root;
    }
    if (root)
        m_signalObjectConnected.invoke();
}

// ---------------------------------------------------------------------------------------
// Life cycle

int CDeviceList::beginWork()
{
    return begin(m_withTransports);
}

int CDeviceList::beginWorkWithoutTransports()
{
    return begin(false);
}

int CDeviceList::begin(bool transports)
{
    const std::shared_ptr<CDeviceListInfo> root = std::make_shared<CDeviceListInfo>();
    if (!root)
        return ZQ_ERR_ALLOC;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_deviceListInfo = root;
    }
    root->setDeviceList(self());
    installDeviceListHooks();

    if (transports)
        startPtpSdk();
    if (const std::shared_ptr<CCamSkeleton> core = camSkeleton())
        m_slotInited = core->signalInitedWithError().connect(this, &CDeviceList::camSkeletonInited);
    m_virtualCamera = std::make_shared<CCameraVirtual>();
    return ZQ_OK;
}

void CDeviceList::startPtpSdk()
{
    m_ptpSdk = std::make_shared<CPtpSdk>();
    if (std::shared_ptr<CPtpTransport> usb = CPtpTransport::createTransport(CPtpTransport::TransportType(0)))
        m_ptpSdk->addTransport(usb);
    if (std::shared_ptr<CPtpTransport> ip = CPtpTransport::createTransport(CPtpTransport::TransportType(1))) {
        {
            std::lock_guard<CMutex> lock(m_mutex);
            m_ptpIpTransport = ip;
        }
        m_ptpSdk->addTransport(ip);
    }
    m_ptpCameraList = m_ptpSdk->cameraList();
    if (const std::shared_ptr<CPtpCameraList> list = m_ptpCameraList.lock()) {
        m_slotPtpAdded = list->signal_deviceAdded().connect(this, &CDeviceList::ptpDeviceAdded);
        m_slotPtpRemoved = list->signal_deviceRemoved().connect(this, &CDeviceList::ptpDeviceRemoved);
        list->start();
    }
}

int CDeviceList::endWork()
{
    stopSharing();
    if (const std::shared_ptr<CDeviceListInfo> root = deviceListInfo()) {
        root->removeAllInfos();
        if (root->numOfInfo() > 0)
            return ZQ_ERR_WOULD_BLOCK;
    }
    if (const std::shared_ptr<CPtpCameraList> list = m_ptpCameraList.lock(); list && !list->isStoped()) {
        list->stop();
        return ZQ_OK;
    }
    if (const auto ip = std::dynamic_pointer_cast<CPtpIpTransport>(ptpIpTransport()))
        ip->specialStop();
    m_ptpSdk.reset();
    std::lock_guard<CMutex> lock(m_mutex);
    m_virtualCamera.reset();
    m_deviceListInfo.reset();
    return ZQ_OK;
}

bool CDeviceList::isFinished() const
{
    return !deviceListInfo();
}

void CDeviceList::onUpdate(float ms)
{
    if (m_ptpSdk)
        m_ptpSdk->onUpdate(ms);
    std::vector<std::weak_ptr<CDeviceListInfo>> pending;
    std::shared_ptr<CDeviceListInfo> root;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        pending.swap(m_pendingRemovals);
        root = m_deviceListInfo;
    }
    for (const std::weak_ptr<CDeviceListInfo>& weak : pending) {
        if (const std::shared_ptr<CDeviceListInfo> node = weak.lock(); node && root)
            removeServerNode(root, node);
    }
}

void CDeviceList::removeServerNode(const std::shared_ptr<CDeviceListInfo>& root, const std::shared_ptr<CDeviceListInfo>& node)
{
    if (root->removeInfo(node) == ZQ_ERR_WOULD_BLOCK) {
        std::lock_guard<CMutex> lock(m_mutex);
        m_pendingRemovals.push_back(node);
    }
}

void CDeviceList::onUpdateCore(float ms)
{
    if (const std::shared_ptr<CDeviceListInfo> root = deviceListInfo())
        root->onUpdate(ms);
    if (m_ptpSdk)
        m_ptpSdk->onUpdateCore(ms);
}

CServer* CDeviceList::server() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_sharingServer;
}

int CDeviceList::startSharing(CServer* server, const CString& password)
{
    // Sharing hands cameras to other instances: never without a password to guard it.
    if (!server || password.isEmpty())
        return ZQ_ERR_ARGUMENT;
    std::lock_guard<CMutex> lock(m_mutex);
    if (m_sharingServer)
        return ZQ_ERR_BUSY;
    server->setPassword(password);
    const int err = server->addBaseObject(self());
    if (err != ZQ_OK)
        return err;
    m_sharingServer = server;
    return ZQ_OK;
}

void CDeviceList::stopSharing()
{
    CServer* server = nullptr;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        std::swap(server, m_sharingServer);
    }
    if (server) {
        // The served connections are shut and let go of the tree first: a connection that
        // is only dropped from the table keeps its link to the tree, and the tree keeps it.
        server->removeAllVirtualClients();
        server->removeAllClients();
        server->removeAllBaseObjects();
    }
}

bool CDeviceList::isSharing() const
{
    return server() != nullptr;
}

// ---------------------------------------------------------------------------------------
// Tree and devices

std::shared_ptr<CDeviceListInfo> CDeviceList::deviceListInfo() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_deviceListInfo;
}

std::shared_ptr<CDeviceListInfo> CDeviceList::deviceListInfoById(unsigned int id) const
{
    const std::shared_ptr<CDeviceListInfo> root = deviceListInfo();
    return root ? root->infoById(id) : nullptr;
}

bool CDeviceList::existCameraInList(const std::shared_ptr<CCamera>& camera) const
{
    const std::shared_ptr<CDeviceListInfo> root = deviceListInfo();
    return root && root->existCameraInList(camera);
}

std::shared_ptr<CPtpTransport> CDeviceList::ptpIpTransport() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_ptpIpTransport.lock();
}

std::shared_ptr<CCameraVirtual> CDeviceList::virtualCamera() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return m_virtualCamera;
}

std::shared_ptr<CDeviceListInfo> CDeviceList::newNode() const
{
    std::shared_ptr<CDeviceListInfo> node = std::make_shared<CDeviceListInfo>();
    node->init();
    return node;
}

// ---------------------------------------------------------------------------------------
// Camera factory

void CDeviceList::ptpDeviceAdded(std::shared_ptr<CPtp> ptp)
{
    if (!ptp) {
        triggerAssertion("ptp", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    Logger() << QR_LOG_FUNCTION << ":" << logVisible(ptp->deviceName());
    if (ptp->deviceInfoRequested()) {
        Logger() << QR_LOG_FUNCTION << "deviceInfoRequested. check support of this camera";
        if (!checkSupportOfCamera(ptp)) {
            Logger() << QR_LOG_FUNCTION << "camera is unsupported";
            return;
        }
    }
    const int type = int(ptp->deviceType());
    if (type == 1)
        return;
    if (type != 2 && type != 3) {
        triggerAssertion_u("unknown camera type", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    // The vendor classes are registered by installDeviceListHooks; the factory initialises the
    // camera and binds it to its device.
    const std::shared_ptr<CCameraPtp> camera = CCameraPtp::createCamera(ptp);
    if (!camera) {
        triggerAssertion("camera", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    Logger() << QR_LOG_FUNCTION << "camera created with name:" << logVisible(ptp->deviceName());

    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CPtpTransport> ip = m_ptpIpTransport.lock();
    if (!ip || ip != ptp->transport()) {
        addCameraNode(camera, ptp);
        return;
    }
    const std::shared_ptr<CPtpTransportDevice> device = ptp->device();
    if (!device)
        return;
    const auto ipTransport = std::dynamic_pointer_cast<CPtpIpTransport>(ip);
    const std::shared_ptr<CWftDevice> wft = ipTransport ? ipTransport->wftDeviceFromTransportDevice(device) : nullptr;
    if (!wft) {
        triggerAssertion("wftDevice", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    const std::shared_ptr<CDeviceListInfo> root = m_deviceListInfo;
    const std::shared_ptr<CDeviceListInfo> node = root ? root->findInfoByServerId(wft->tag()) : nullptr;
    if (!node) {
        triggerAssertion("info", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    node->setCamera(camera);
    node->setPtp(ptp);
    const std::shared_ptr<CDeviceListInfo> awaited = m_connectingInfo.lock();
    if (awaited
        && (awaited->infoId() == node->infoId() || (isSelectedInfo(node->infoId()) && awaited->infoId() == kNoId))) {
        m_connectingInfo = node;
        deviceConnected(node->infoId());
    }
}

std::shared_ptr<CDeviceListInfo> CDeviceList::addCameraNode(const std::shared_ptr<CCamera>& camera,
                                                            const std::shared_ptr<CPtp>& ptp)
{
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> root = m_deviceListInfo;
    if (!root || !camera)
        return nullptr;
    const std::shared_ptr<CDeviceListInfo> node = std::make_shared<CDeviceListInfo>();
    node->init();
    node->setIntoType(dtCamera);
    node->setName(camera->name());
    root->addInfo(node);
    node->setCamera(camera);
    node->setPtp(ptp);
    if (selectedCameraId() == kNoId)
        toggleConnectedState(node->infoId());
    return node;
}

bool CDeviceList::checkSupportOfCamera(const std::shared_ptr<CPtp>& ptp)
{
    Logger() << QR_LOG_FUNCTION;
    if (!ptp)
        return false;
    const CString name = ptp->deviceName().toLower();
    const int model = ptp->cameraModel();
    const CString maker = ptp->deviceInfo().manufacturer.toLower();
    if (maker.contains(CString("apple"))) {
        Logger() << QR_LOG_FUNCTION << "apple device: " << logVisible(maker) << "; skipped (camera name =" << logVisible(name)
                 << ")";
        return false;
    }
    switch (model) {
    case 0:
    case 23:
    case 24:
    case 25:
    case 33:
    case 72:
        Logger() << QR_LOG_FUNCTION << "camera is unsupported: " << model;
        CMessageShower::showMessage(CString(),
                                    CApplication::translate("CC_Camera_not_supported").arg(ptp->deviceName()),
                                    CMessageShower::MessageType(0));
        return false;
    default:
        return true;
    }
}

void CDeviceList::ptpDeviceRemoved(std::shared_ptr<CPtp> ptp)
{
    if (!ptp)
        return;
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> root = m_deviceListInfo;
    if (!root)
        return;
    std::lock_guard<CMutex> devicesLock(root->mutexOfDevices());
    std::shared_ptr<CDeviceListInfo> node;
    for (int i = 0; i < root->numOfInfo() && !node; ++i) {
        const std::shared_ptr<CDeviceListInfo> child = root->infoByOrd(i);
        const auto cam = std::dynamic_pointer_cast<CCameraPtp>(child ? child->camera() : nullptr);
        if (cam && cam->ptp() == ptp)
            node = child;
    }
    if (!node)
        return;
    const std::shared_ptr<CCamera> camera = node->camera();
    if (!camera)
        return;
    m_signalCameraRemoved.invoke(camera);
    node->setCamera(nullptr);
    if (isSelectedInfo(node->infoId())) {
        toggleConnectedState(node->infoId());
        removeFocusBracketingTube(camera);
    }
    if (node->type() != dtWifiCamera)
        root->removeInfoById(node->infoId());
}

// ---------------------------------------------------------------------------------------
// Ids

unsigned int CDeviceList::allocId()
{
    std::lock_guard<std::mutex> lock(m_idMutex);
    if (m_freeIds.empty())
        return ++m_lastId;
    const unsigned int id = *m_freeIds.begin();
    m_freeIds.erase(m_freeIds.begin());
    return id;
}

void CDeviceList::freeId(unsigned int id)
{
    std::lock_guard<std::mutex> lock(m_idMutex);
    m_freeIds.insert(id);
}

// ---------------------------------------------------------------------------------------
// Core start: rails and server entries

void CDeviceList::camSkeletonInited(int error)
{
    if (error != 0)
        return;
    if (const std::shared_ptr<CSteppers> steppers = railRegistry()) {
        m_slotFocusAdded = steppers->signalDeviceAdded.connect(this, &CDeviceList::focusDeviceAdded);
        m_slotFocusRemoved = steppers->signalDeviceRemoved.connect(this, &CDeviceList::focusDeviceRemoved);
    }
    // The core's server list: one that speaks the entries interface itself, or the server list
    // seen through it.
    const std::shared_ptr<ICamServerList> core = getServerList();
    std::shared_ptr<IServerEntries> entries = std::dynamic_pointer_cast<IServerEntries>(core);
    if (!entries) {
        if (const std::shared_ptr<CServerList> list = std::dynamic_pointer_cast<CServerList>(core))
            entries = std::make_shared<CServerListEntries>(list);
    }
    if (entries)
        setServerEntries(entries);
}

void CDeviceList::setServerEntries(const std::shared_ptr<IServerEntries>& entries)
{
    {
        std::lock_guard<CMutex> lock(m_mutex);
        m_serverList = entries;
    }
    CDeviceListInfo::setServerEntries(entries);
    if (!entries)
        return;
    m_slotServerAdded = entries->signal_addedNewServer().connect(this, &CDeviceList::serverAdded);
    m_slotServerRemoved = entries->signal_serverRemoved().connect(this, &CDeviceList::serverRemoved);
    updateNetworkServers();
}

void CDeviceList::updateNetworkServers()
{
    std::shared_ptr<IServerEntries> entries;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        entries = m_serverList;
    }
    if (!entries)
        return;
    std::lock_guard<CMutex> lock(entries->mutexServerList());
    for (int i = 0; i < entries->numServers(); ++i) {
        if (const std::shared_ptr<IServerEntry> entry = entries->entryByOrd(i))
            serverAdded(entry->id());
    }
}

void CDeviceList::serverAdded(unsigned int entryId)
{
    std::shared_ptr<IServerEntries> entries;
    std::shared_ptr<CDeviceListInfo> root;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        entries = m_serverList;
        root = m_deviceListInfo;
    }
    if (!entries || !root)
        return;
    const std::shared_ptr<IServerEntry> entry = entries->entryById(entryId);
    if (!entry || entries->address(entryId).isEmpty())
        return;
    const std::shared_ptr<CDeviceListInfo> node = newNode();
    node->setServerId(entry->id());
    root->addInfo(node);
}

void CDeviceList::serverRemoved(unsigned int entryId)
{
    // The tree is taken under the list's lock; its node is looked up and changed after the
    // lock is released: removing a connected server's node takes the lock of the remote tree
    // mirrored under it, and the network read thread holds that lock while it reports a
    // granted device to this list.
    std::shared_ptr<CDeviceListInfo> root;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        if (entryId == kNoId || !m_serverList)
            return;
        root = m_deviceListInfo;
    }
    const std::shared_ptr<CDeviceListInfo> node = root ? root->infoByServerId(entryId) : nullptr;
    if (!node)
        return;
    if (node->camera())
        node->setIntoType(dtNone);
    else
        removeServerNode(root, node);
}

void CDeviceList::focusDeviceAdded(std::shared_ptr<CFocusDevice> device)
{
    if (!device || device->isVirtualObject())
        return;
    std::lock_guard<CMutex> lock(m_mutex);
    if (!m_deviceListInfo)
        return;
    const std::shared_ptr<CDeviceListInfo> node = newNode();
    node->setIntoType(dtFocusDevice);
    node->setName(device->name());
    node->setFocusDevice(device);
    m_deviceListInfo->addInfo(node);
    if (selectedFocusDevice() == kNoId && selectedCameraId() != kNoId)
        toggleConnectedState(node->infoId());
}

void CDeviceList::focusDeviceRemoved(std::shared_ptr<CFocusDevice> device)
{
    if (!device || device->isVirtualObject())
        return;
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> root = m_deviceListInfo;
    if (!root)
        return;
    std::lock_guard<CMutex> devicesLock(root->mutexOfDevices());
    for (int i = 0; i < root->numOfInfo(); ++i) {
        const std::shared_ptr<CDeviceListInfo> node = root->infoByOrd(i);
        if (!node || node->focusDevice() != device)
            continue;
        if (isSelectedInfo(node->infoId())) {
            node->setDestroyed();
            toggleConnectedState(node->infoId());
        }
        root->removeInfoById(node->infoId());
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Kolvane tube

void CDeviceList::createFocusBracketingTubeIfEnabled(const std::shared_ptr<CCamera>& camera)
{
    const std::shared_ptr<CSteppers> steppers = railRegistry();
    if (!steppers) {
        triggerAssertion("steppers", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    if (!camera || !steppers->focusBracketingTubeEnabled() || !camera->isNikon())
        return;
    const std::shared_ptr<CFocusDeviceKlv> tube = std::make_shared<CFocusDeviceKlv>();
    steppers->addFocusDevice(tube);
    camera->addFocusDevice(tube);
    Logger() << QR_LOG_FUNCTION << "CFocusDeviceKlv device created and added to the camera" << logVisible(camera->name());
}

void CDeviceList::removeFocusBracketingTube(const std::shared_ptr<CCamera>& camera)
{
    if (!camera) {
        triggerAssertion("camera", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    const std::shared_ptr<CSteppers> steppers = railRegistry();
    if (!steppers) {
        triggerAssertion("steppers", QR_ASSERT_FUNCTION, kListFile, __LINE__);
        return;
    }
    std::shared_ptr<CFocusDevice> tube;
    for (const std::shared_ptr<CFocusDevice>& device : camera->focusDevices(CFocusDevice::rlFocus)) {
        if (device && device->deviceType() == CFocusDeviceKlv::kDeviceType) {
            tube = device;
            break;
        }
    }
    if (!tube)
        return;
    camera->removeFocusDevice(tube);
    steppers->removeFocusDevice(tube);
}

std::shared_ptr<ICamDeviceList> ICamCoreFactory::createDeviceList(CCamSkeleton&)
{
    return std::make_shared<CDeviceList>();
}
