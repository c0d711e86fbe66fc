#include "ptp/ccameraptp.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "cptptransport.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"

#include <map>
#include <mutex>

namespace {
template <class T>
struct Guarded
{
    CMutex mutex;
    T value;
};

Guarded<CCameraPtp::DeviceListHooks>& deviceListHooksHolder()
{
    static Guarded<CCameraPtp::DeviceListHooks> holder;
    return holder;
}

Guarded<CCameraPtp::SettingsReader>& settingsReader()
{
    static Guarded<CCameraPtp::SettingsReader> holder;
    return holder;
}

Guarded<std::map<int, CCameraPtp::CameraFactory>>& cameraFactories()
{
    static Guarded<std::map<int, CCameraPtp::CameraFactory>> holder;
    return holder;
}

template <class T>
T copyOf(Guarded<T>& holder)
{
    std::lock_guard<CMutex> guard(holder.mutex);
    return holder.value;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Hooks and factories

void CCameraPtp::setDeviceListHooks(const DeviceListHooks& hooks)
{
    auto& holder = deviceListHooksHolder();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.value = hooks;
}

CCameraPtp::DeviceListHooks CCameraPtp::deviceListHooks()
{
    return copyOf(deviceListHooksHolder());
}

void CCameraPtp::setSettingsReader(const SettingsReader& reader)
{
    auto& holder = settingsReader();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.value = reader;
}

ZQVariant CCameraPtp::setting(const char* key, const ZQVariant& defaultValue)
{
    SettingsReader reader = copyOf(settingsReader());
    if (reader) {
        return reader(key, defaultValue);
    }
    CSettings settings(false);
    return settings.value(key, defaultValue);
}

void CCameraPtp::registerCameraFactory(PtpDeviceType type, const CameraFactory& factory)
{
    auto& holder = cameraFactories();
    std::lock_guard<CMutex> guard(holder.mutex);
    if (factory) {
        holder.value[int(type)] = factory;
    } else {
        holder.value.erase(int(type));
    }
}

std::shared_ptr<CCameraPtp> CCameraPtp::createCamera(const std::shared_ptr<CPtp>& ptp)
{
    if (!ptp) {
        return nullptr;
    }
    CameraFactory factory;
    {
        auto& holder = cameraFactories();
        std::lock_guard<CMutex> guard(holder.mutex);
        auto it = holder.value.find(int(ptp->deviceType()));
        if (it != holder.value.end()) {
            factory = it->second;
        }
    }
    std::shared_ptr<CCameraPtp> camera = factory ? factory() : std::make_shared<CCameraPtp>();
    if (!camera) {
        return nullptr;
    }
    camera->init();
    camera->setPtp(ptp);
    return camera;
}

// ---------------------------------------------------------------------------------------
// Construction and binding

CCameraPtp::CCameraPtp() = default;

CCameraPtp::~CCameraPtp()
{
    // Queued device callbacks must not reach a camera whose members are going.
    releaseCallbacks();
}

std::shared_ptr<CCameraPtp> CCameraPtp::selfPtr()
{
    return std::static_pointer_cast<CCameraPtp>(shared_from_this_nothrow());
}

void CCameraPtp::setPtp(const std::shared_ptr<CPtp>& ptp)
{
    m_ptpSlots = CSlotHolder();
    m_ptp = ptp;
    if (!ptp) {
        return;
    }
    m_ptpSlots += ptp->signal_sessionOpened().connect([this](int err) { sessionOpened(err); });
    m_ptpSlots += ptp->signal_finishSessionOpened().connect([this](int err) { finishedOpenSession(err); });
    m_ptpSlots += ptp->signal_sessionClosed().connect(this, &CCameraPtp::sessionClosed);
    m_ptpSlots += ptp->signal_deviceInfoReceived().connect(this, &CCameraPtp::deviceInfoReceived);
    m_ptpSlots += ptp->signal_propertyUnpacked.connect(this, &CCameraPtp::propertyUnpacked);
    m_ptpSlots += ptp->signal_objectInfoReceived.connect(this, &CCameraPtp::receivedObjectInfo);
    m_ptpSlots += ptp->signal_objectAdded.connect(this, &CCameraPtp::objectAdded);
    m_ptpSlots += ptp->signal_objectHandlesReceived.connect(this, &CCameraPtp::flashCardImagesListReceived);
    m_ptpSlots += ptp->signal_thumbnailReceived.connect(this, &CCameraPtp::imageThumbnailReceived);
    m_ptpSlots += ptp->signal_objectRemoved.connect(this, &CCameraPtp::objectRemoved);
    m_ptpSlots += ptp->signal_objectDownloaded.connect(this, &CCameraPtp::objectDownloaded);
    m_ptpSlots += ptp->signal_storageInfoChanged.connect(this, &CCameraPtp::sendStorageInfoChangedSignal);
    m_ptpSlots += ptp->signal_videoRecStarted.connect(this, &CCameraPtp::videoRecStartedWithError);
    m_ptpSlots += ptp->signal_videoRecStopped.connect(this, &CCameraPtp::videoRecStoppedWithError);

    switch (ptp->deviceType()) {
    case pdtNikon:
        m_cameraKind = ckNikon;
        break;
    case pdtCanon:
        m_cameraKind = ckCanon;
        break;
    default:
        m_cameraKind = ckGeneric;
        break;
    }
    if (ptp->deviceInfoRequested()) {
        initData();
    }
}

void CCameraPtp::initData()
{
    createModelSpecificObjects();
}

void CCameraPtp::createModelSpecificObjects()
{
}

void CCameraPtp::addPropertyId(unsigned int code, const std::weak_ptr<CCameraPropBase>& prop)
{
    m_propertyIds[code] = prop;
}

ICameraPtpLiveView* CCameraPtp::ptpLiveView() const
{
    return dynamic_cast<ICameraPtpLiveView*>(m_lv.get());
}

// ---------------------------------------------------------------------------------------
// Session

int CCameraPtp::startSession()
{
    if (!m_ptp) {
        return ZQ_ERR_PRECONDITION;
    }
    if (m_ptp->isSessionOpened()) {
        m_signalSessionStarted.invoke(selfPtr());
        return ZQ_OK;
    }
    // The storage list is asked for once the session is open (sessionOpened): a camera that
    // does not open its session would refuse it, and each refusal would be asked again.
    const int rc = m_ptp->openSession(nullptr);
    m_storageIdsAfterOpen = rc == ZQ_OK;
    return rc;
}

namespace {
// Queues the vendor part of opening on a runner of its own; the camera hears its end.
void queueFinishOpenSession(const std::shared_ptr<CPtp>& ptp, CCameraPtp* camera)
{
    CQueueHelper helper(ptp, nullptr);
    if (helper.error() != 0) {
        return;
    }
    ptp->finishOpenSession(helper.runner());
    if (helper.runner()->numCommands() > 0) {
        helper.runner()->addFinishedCallback(
            CCallback<int>(camera, [camera](int err) { camera->finishedOpenSession(err); }));
    }
}
} // namespace

void CCameraPtp::sessionOpened(int err)
{
    const bool storageIds = m_storageIdsAfterOpen;
    m_storageIdsAfterOpen = false;
    if (err != 0) {
        Logger() << QR_LOG_FUNCTION << "ERROR (err = " << err << ")";
        // Whoever waits for the session hears now that it will not start; a device that is
        // being let go (the program ends) tells nobody.
        if (m_ptp && !m_ptp->isDestroyStarted()) {
            // A network camera's connection ends with the failed opening: an OpenSession
            // still unanswered on it would meet the next one, and a later attempt starts
            // from a fresh handshake instead. A USB camera stays on its bus.
            const std::shared_ptr<CPtpTransportDevice> device = m_ptp->device();
            if (device && m_ptp->isNetworkTransport()) {
                if (const std::shared_ptr<CPtpTransport> transport = device->transport()) {
                    transport->closeConnection(device);
                }
            }
            m_signalSessionStartFailed.invoke(err);
        }
        return;
    }
    if (!m_ptp) {
        return;
    }
    if (storageIds) {
        m_ptp->getStorageIDs(nullptr);
    }
    if (m_ptp->deviceInfoRequested()) {
        queueFinishOpenSession(m_ptp, this);
    } else {
        m_ptp->requestDeviceInfo(nullptr);
    }
}

void CCameraPtp::deviceInfoReceived(bool ok)
{
    if (!ok || !m_ptp) {
        return;
    }
    if (std::shared_ptr<CDeviceListInfo> node = deviceListNode()) {
        DeviceListHooks hooks = deviceListHooks();
        if (hooks.setName) {
            hooks.setName(node, m_ptp->deviceName());
        }
    }
    initData();
    queueFinishOpenSession(m_ptp, this);
}

void CCameraPtp::finishedOpenSession(int err)
{
    Logger() << QR_LOG_FUNCTION;
    if (err != 0) {
        Logger() << QR_LOG_FUNCTION << "Error occurred:" << err;
    }
    // A vendor opening ends both in the device's signal and in its queue's completion:
    // the session starts once.
    if (m_bSessionStarted) {
        return;
    }
    m_bSessionStarted = true;
    if (ICameraPtpLiveView* lv = ptpLiveView()) {
        lv->sessionStarted();
    }
    if (!isNikon() || !m_ptp) {
        m_signalSessionStarted.invoke(selfPtr());
        return;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        m_signalSessionStarted.invoke(selfPtr());
        return;
    }
    for (const auto& entry : m_propertyIds) {
        m_ptp->readProperty(uint16_t(entry.first), helper.runner());
    }
    m_slots += helper.runner()->signalFinished().connect([this](int) { m_signalSessionStarted.invoke(selfPtr()); });
    if (helper.runner()->numCommands() == 0) {
        // Nothing to read: the scope runs the finished callbacks, not the signal.
        m_signalSessionStarted.invoke(selfPtr());
    }
}

int CCameraPtp::stopSession()
{
    Logger() << QR_LOG_FUNCTION;
    if (!m_ptp) {
        return ZQ_ERR_PRECONDITION;
    }
    if (!m_ptp->isSessionOpened()) {
        return ZQ_OK;
    }
    if (isVideoRecInProgress()) {
        stopVideoRecording();
    }
    return m_ptp->closeSession(nullptr);
}

void CCameraPtp::sessionClosed(int err)
{
    if (err == 0) {
        m_bSessionStarted = false;
        // Downloads of the closed session never arrive: their sinks go, their copies stay
        // in the camera, and a program waiting for one hears it now, once; a program that
        // did not ask for them hears that their images will not come.
        bool waited = false;
        const bool downloading = !m_downloads.empty();
        while (!m_downloads.empty()) {
            waited = waited || programWaitsFor(m_downloads.begin()->second);
            dropDownload(m_downloads.begin()->first);
        }
        m_deleteAfterDownload.clear();
        m_releaseAfterStore.clear();
        if (waited) {
            queueFinished(ZQ_ERR_NOT_CONNECTED);
        } else if (downloading) {
            programDownloadFailed(ZQ_ERR_NOT_CONNECTED);
        }
    } else {
        Logger() << QR_LOG_FUNCTION << "ERROR (err = " << err << ")";
    }
}

bool CCameraPtp::isSessionStarted()
{
    return m_bSessionStarted;
}

void CCameraPtp::onSessionStarted()
{
    if (numClients() == 0) {
        return;
    }
    CNetMsg msg = createNetMsg(MsgSessionState);
    const uint8_t bytes[3] = {uint8_t(videoRecAvailable() ? 1 : 0), uint8_t(memoryCardPresent() ? 1 : 0),
                              uint8_t(memoryCardInformationAvailable() ? 1 : 0)};
    msg.write(bytes, sizeof(bytes));
    sendMsg(msg, CClient(nullptr));
}

// ---------------------------------------------------------------------------------------
// Identity

uint32_t CCameraPtp::objectType() const
{
    return kObjectType;
}

CCamera::CameraType CCameraPtp::cameraType() const
{
    return ctPtp;
}

bool CCameraPtp::isNikon() const
{
    return m_cameraKind == ckNikon;
}

bool CCameraPtp::isCanon() const
{
    return m_cameraKind == ckCanon;
}

bool CCameraPtp::isWireless() const
{
    if (!m_ptp) {
        return false;
    }
    std::shared_ptr<CPtpTransport> transport = m_ptp->transport();
    return transport && transport->isPtpIpTransport();
}

bool CCameraPtp::usesPtpIpTransport() const
{
    return isWireless();
}

CString CCameraPtp::name() const
{
    if (m_ptp) {
        return m_ptp->deviceName();
    }
    if (!m_mirrorName.isEmpty()) {
        return m_mirrorName;
    }
    return CString("Ptp camera");
}

CameraModel CCameraPtp::model() const
{
    return m_ptp ? CameraModel(m_ptp->cameraModel()) : CameraModel(kPtpUnknownCameraModel);
}

void CCameraPtp::setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info)
{
    CCamera::setDeviceListInfo(info);
    if (!info) {
        return;
    }
    DeviceListHooks hooks = deviceListHooks();
    if (hooks.connect) {
        hooks.connect(info, selfPtr(), m_slots);
    }
}

void CCameraPtp::propertyUnpacked(uint16_t code)
{
    if (ICameraPtpLiveView* lv = ptpLiveView()) {
        lv->propertyUnpacked(code);
    }
    auto it = m_propertyIds.find(code);
    if (it == m_propertyIds.end()) {
        return;
    }
    if (std::shared_ptr<CCameraPropBase> prop = it->second.lock()) {
        prop->readProp();
    }
}

void CCameraPtp::queueFinished(int result)
{
    if (numClients() > 0) {
        CNetMsg msg = createNetMsg(MsgRequestComplete);
        msg.writeUInt32(uint32_t(result));
        sendMsg(msg, CClient(nullptr));
    }
    programRequestComplete(result);
}

int CCameraPtp::onUpdate(float ms)
{
    m_remoteRequests.processQueue();
    if (m_lv) {
        m_lv->onUpdate(ms);
    }
    if (m_afPauseLeftMs > 0) {
        m_afPauseLeftMs -= ms;
        if (m_afPauseLeftMs <= 0) {
            m_afPauseLeftMs = 0;
        }
    }
    CCamera::onUpdate(ms);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------------------
// Network mirror

void CCameraPtp::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
    msg << name();
    msg.writeUInt32(m_cameraKind);
}

void CCameraPtp::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
    CString mirrorName;
    msg >> mirrorName;
    m_mirrorName = mirrorName;
    if (msg.dataLeft() >= 4) {
        m_cameraKind = msg.readUInt32();
    }
}

void CCameraPtp::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from)
{
    if (msgId == MsgShootRequest) {
        shootRequestReceived(msg, from);
        return;
    }
    if (msgId != MsgSessionState && msgId != MsgRequestComplete && msgId != MsgShotFinished) {
        CCamera::processNetMsg(msgId, msg, from);
        return;
    }
    // These messages travel from the publishing camera to its mirrors only.
    if (!isVirtualObject()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "arrived at the publishing camera and is dropped";
        return;
    }
    if (!from.isAuthorised()) {
        Logger() << QR_LOG_FUNCTION << "message" << msgId << "from a connection that is not authorised dropped";
        return;
    }
    if (msgId == MsgRequestComplete) {
        if (msg.dataLeft() < 4) {
            Logger() << QR_LOG_FUNCTION << "short message dropped";
            return;
        }
        programRequestComplete(int32_t(msg.readUInt32()));
        return;
    }
    if (msgId == MsgShotFinished) {
        if (msg.dataLeft() < 4) {
            Logger() << QR_LOG_FUNCTION << "short message dropped";
            return;
        }
        m_signalRemoteShotFinished.invoke(int32_t(msg.readUInt32()));
        return;
    }
    if (msg.dataLeft() < 2) {
        Logger() << QR_LOG_FUNCTION << "short message dropped";
        return;
    }
    uint8_t bytes[2] = {0, 0};
    msg.read(bytes, 2);
    m_mirrorVideoRecAvailable = bytes[0] != 0;
    m_mirrorCardPresent = bytes[1] != 0;
}

void CCameraPtp::addedInNetObjTree()
{
    CCamera::addedInNetObjTree();
    if (m_lv) {
        addNetObject(m_lv);
    }
}

std::shared_ptr<CNetObject> CCameraPtp::createNetObject(uint32_t type) const
{
    return CCamera::createNetObject(type);
}

void CCameraPtp::addedNewNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        return;
    }
    const uint32_t type = obj->objectType();
    if (type == 29 || type == 30) {
        m_lv = std::dynamic_pointer_cast<CCameraLV>(obj);
        if (!m_lv) {
            triggerAssertion("m_lv.get()", QR_ASSERT_FUNCTION,
                             kFile, __LINE__);
        }
        return;
    }
    CCamera::addedNewNetObject(obj);
}

void CCameraPtp::removedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
        return;
    }
    const uint32_t type = obj->objectType();
    if (type == 29 || type == 30) {
        m_lv.reset();
        return;
    }
    CCamera::removedNetObject(obj);
}

std::shared_ptr<CCameraLV> CCameraPtp::liveView()
{
    return m_lv;
}
