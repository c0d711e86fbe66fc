#include "ccamera.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cpreferencesnotice.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"

#include <algorithm>
#include <mutex>

namespace {
const char* const kCameraFile = "src/ccamera";

void notImplemented(const char* function, int line)
{
    triggerAssertion_u("Not implemented", function, kCameraFile, line);
}

void stub(const char* function, int line)
{
    triggerAssertion_u("This method is a stub", function, kCameraFile, line);
}
} // namespace

CCamera::CCamera()
{
    if (CSignal<>* preferences = corepreferences::changedSignal()) {
        m_slots += preferences->connect([this] { preferencesChanged(); });
    }
}

namespace {
struct ProgramHooksHolder
{
    CMutex mutex;
    CCamera::ProgramHooks hooks;
};

ProgramHooksHolder& programHooks()
{
    static ProgramHooksHolder holder;
    return holder;
}

CCamera::ProgramHooks currentProgramHooks()
{
    ProgramHooksHolder& holder = programHooks();
    std::lock_guard<CMutex> guard(holder.mutex);
    return holder.hooks;
}
} // namespace

CCamera::ProgramHooks CCamera::installedProgramHooks()
{
    return currentProgramHooks();
}

void CCamera::setProgramHooks(const ProgramHooks& hooks)
{
    ProgramHooksHolder& holder = programHooks();
    std::lock_guard<CMutex> guard(holder.mutex);
    holder.hooks = hooks;
}

CCamera::~CCamera()
{
    if (std::shared_ptr<CCameraProgram> running = m_program.lock()) {
        ProgramHooks hooks = currentProgramHooks();
        if (hooks.detachAndTerminate) {
            hooks.detachAndTerminate(running);
        }
    }
}

void CCamera::sendFakeRequestComplete()
{
    programRequestComplete(ZQ_OK);
}

void CCamera::programRequestComplete(int result)
{
    if (std::shared_ptr<CCameraProgram> running = m_program.lock()) {
        ProgramHooks hooks = currentProgramHooks();
        if (hooks.requestComplete) {
            hooks.requestComplete(running, result);
        }
    }
}

void CCamera::programDownloadFailed(int result)
{
    if (std::shared_ptr<CCameraProgram> running = m_program.lock()) {
        ProgramHooks hooks = currentProgramHooks();
        if (hooks.downloadFailed) {
            hooks.downloadFailed(running, result);
        }
    }
}

int CCamera::programRole() const
{
    if (std::shared_ptr<CCameraProgram> running = m_program.lock()) {
        ProgramHooks hooks = currentProgramHooks();
        if (hooks.role) {
            return hooks.role(running);
        }
    }
    return 0;
}

uint32_t CCamera::freeImageQualityId() const
{
    return 0xFFFFFFFFu;
}

bool CCamera::usesPtpIpTransport() const
{
    return false;
}

bool CCamera::hasHostMode() const
{
    return false;
}

int CCamera::setHostMode(bool)
{
    return ZQ_ERR_STATE;
}

bool CCamera::hasContinuousShootingControl() const
{
    return false;
}

int CCamera::startContinuousShooting()
{
    return ZQ_ERR_STATE;
}

int CCamera::stopContinuousShooting()
{
    return ZQ_ERR_STATE;
}

bool CCamera::hasBurstLimits() const
{
    return false;
}

uint32_t CCamera::maxNumShotsFlash()
{
    return 0;
}

uint32_t CCamera::maxNumShotsRAM()
{
    return 0;
}

bool CCamera::isBulbExposureDurationSet() const
{
    return false;
}

double CCamera::bulbExposureDuration() const
{
    return 0.0;
}

uint32_t CCamera::objectType() const
{
    return 5;
}

void CCamera::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
}

void CCamera::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
}

void CCamera::processNetMsg(uint32_t, CNetMsg&, CClient&)
{
}

void CCamera::addedInNetObjTree()
{
    if (std::shared_ptr<CCameraProperties> props = properties()) {
        addNetObject(props);
    }
}

void CCamera::recvNetObjectInfo(const tagNetObjectInfo& info)
{
    CNetObject::recvNetObjectInfo(info);
}

std::shared_ptr<CNetObject> CCamera::createNetObject(uint32_t type) const
{
    if (type == 9) {
        return std::make_shared<CCameraProperties>();
    }
    triggerAssertion("unknown net object type", QR_ASSERT_FUNCTION,
                     kCameraFile, __LINE__);
    return nullptr;
}

void CCamera::addedNewNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kCameraFile, __LINE__);
        return;
    }
    if (obj->objectType() != 9) {
        return;
    }
    auto props = std::dynamic_pointer_cast<CCameraProperties>(obj);
    if (!props.get()) {
        triggerAssertion("m_properties.get()",
                         QR_ASSERT_FUNCTION, kCameraFile,
                         __LINE__);
    }
    {
        std::lock_guard<CMutex> guard(m_propertiesMutex);
        m_properties = props;
    }
    if (props) {
        props->setCamera(std::static_pointer_cast<CCamera>(shared_from_this_nothrow()));
    }
}

void CCamera::removedNetObject(const std::shared_ptr<CNetObject>& obj)
{
    if (!obj) {
        triggerAssertion("false", QR_ASSERT_FUNCTION,
                         kCameraFile, __LINE__);
        return;
    }
    if (obj->objectType() == 9) {
        std::shared_ptr<CCameraProperties> released;
        std::lock_guard<CMutex> guard(m_propertiesMutex);
        released.swap(m_properties);
    }
}

void CCamera::init()
{
    auto props = std::make_shared<CCameraProperties>();
    props->setCamera(std::static_pointer_cast<CCamera>(shared_from_this_nothrow()));
    std::lock_guard<CMutex> guard(m_propertiesMutex);
    m_properties = props;
}

CCamera::CameraType CCamera::cameraType() const
{
    return ctUnknown;
}

bool CCamera::isNikon() const
{
    return false;
}

bool CCamera::isCanon() const
{
    return false;
}

bool CCamera::isWireless() const
{
    return false;
}

CString CCamera::name() const
{
    return CString("Unknown camera");
}

CameraModel CCamera::model() const
{
    return cmUnknown;
}

void CCamera::setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info)
{
    m_deviceListInfo = info;
}

int CCamera::startSession()
{
    m_bSessionStarted = true;
    m_signalSessionStarted.invoke(std::static_pointer_cast<CCamera>(shared_from_this_nothrow()));
    return ZQ_OK;
}

int CCamera::stopSession()
{
    m_bSessionStarted = false;
    return ZQ_OK;
}

bool CCamera::isSessionStarted()
{
    return m_bSessionStarted;
}

bool CCamera::isDoubleImage() const
{
    return false;
}

uint32_t CCamera::bestJpegImageQualityId() const
{
    return 0xFFFFFFFFu;
}

std::shared_ptr<CCameraLV> CCamera::liveView()
{
    return nullptr;
}

int CCamera::startAutofocus()
{
    return ZQ_OK;
}

bool CCamera::isAutofocus()
{
    return false;
}

bool CCamera::hasAutofocus() const
{
    return false;
}

bool CCamera::hasSmartAutofocus() const
{
    return false;
}

bool CCamera::useLiveViewForShooting() const
{
    return false;
}

bool CCamera::canShoot()
{
    return true;
}

bool CCamera::canMoveFocus()
{
    if (!focusDeviceIsCamera()) {
        return true;
    }
    std::shared_ptr<CCameraLV> lv = liveView();
    return lv && lv->isStarted();
}

bool CCamera::lensInManualMode() const
{
    std::shared_ptr<CCameraPropBase> focusMode = property(ptFocusMode);
    return focusMode && focusMode->currentItemName().contains(CString("MF"));
}

bool CCamera::pauseAfterFocusMove()
{
    return false;
}

bool CCamera::isManualMode()
{
    return false;
}

bool CCamera::memoryCardInformationAvailable()
{
    return false;
}

bool CCamera::memoryCardPresent() const
{
    return false;
}

void CCamera::setDownloadFlags(DownloadFlags flags)
{
    m_downloadFlags = flags;
}

float CCamera::currentExposureTime()
{
    return -1.0f;
}

bool CCamera::isInUnsupportedState() const
{
    return false;
}

int CCamera::shoot(bool)
{
    return ZQ_OK;
}

bool CCamera::canTerminateShooting() const
{
    return false;
}

int CCamera::terminateShooting()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_STATE;
}

bool CCamera::continuousShootingInProgress() const
{
    return m_bContinuousShooting;
}

uint32_t CCamera::shootingModeId(ShootingMode) const
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return 0xFFFFFFFFu;
}

bool CCamera::bulbCaptureAvailable()
{
    return false;
}

int CCamera::startBulbCapture()
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CCamera::stopBulbCapture(const CCallback<int>&)
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CCamera::videoRecAvailable()
{
    return false;
}

int CCamera::startVideoRecording()
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CCamera::stopVideoRecording()
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CCamera::isVideoRecInProgress() const
{
    return false;
}

bool CCamera::videoIs16x9()
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

int CCamera::numImages()
{
    return 0;
}

int CCamera::downloadImage(size_t)
{
    stub(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

void CCamera::clearDownloadedImages()
{
    m_downloadedImages.clear();
}

int CCamera::deleteImage(const ObjectInfo&)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CCamera::getFlashCardImageIDs()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CCamera::getImageInfo(uint32_t, bool)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CCamera::getThumb(uint32_t)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CCamera::canSaveToFlash() const
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

int CCamera::memoryCardsNumber()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return ZQ_ERR_STATE;
}

uint32_t CCamera::activeMemoryCardId() const
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return 0xFFFFFFFFu;
}

CString CCamera::memoryCardName(uint32_t)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return CString();
}

uint64_t CCamera::memoryCardFreeSpace(uint32_t)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return 0;
}

CSizex<uint32_t> CCamera::maxImageSize() const
{
    return CSizex<uint32_t>();
}

int CCamera::setPropertyValue(enPropType type, unsigned int id)
{
    std::shared_ptr<CCameraPropBase> prop = property(type);
    if (!prop) {
        return ZQ_ERR_FAILED;
    }
    return prop->setValue(id);
}

void CCamera::propertyChanged(const std::shared_ptr<CCameraPropBase>& prop)
{
    if (std::shared_ptr<CCameraLV> lv = liveView()) {
        lv->propertyChanged(prop);
    }
}

void CCamera::preferencesChanged()
{
    for (const auto& list : m_focusDevices) {
        for (const auto& fd : list) {
            fd->onPreferencesChanged();
        }
    }
}

void CCamera::deinit()
{
}

int CCamera::onUpdate(float ms)
{
    for (const auto& fd : m_focusDevices[CFocusDevice::rlFocus]) {
        fd->updateTime(ms);
    }
    return ZQ_OK;
}

bool CCamera::isVirtual() const
{
    return cameraType() == ctVirtual;
}

std::shared_ptr<CDeviceListInfo> CCamera::deviceListInfo()
{
    return m_deviceListInfo.lock();
}

std::shared_ptr<CCameraProperties> CCamera::properties() const
{
    std::lock_guard<CMutex> guard(m_propertiesMutex);
    return m_properties;
}

bool CCamera::hasProperty(enPropType type) const
{
    std::shared_ptr<CCameraProperties> props = properties();
    return props && props->propertyExists(type);
}

std::shared_ptr<CCameraPropBase> CCamera::property(enPropType type) const
{
    std::shared_ptr<CCameraProperties> props = properties();
    return props ? props->propertyByType(type) : nullptr;
}

uint32_t CCamera::currentPropertyValueId(enPropType type) const
{
    std::shared_ptr<CCameraPropBase> prop = property(type);
    return prop ? prop->currentItemId() : 0;
}

CString CCamera::currentPropertyValueText(enPropType type) const
{
    std::shared_ptr<CCameraPropBase> prop = property(type);
    return prop ? prop->currentItemName() : CString();
}

void CCamera::setProgram(const std::weak_ptr<CCameraProgram>& program)
{
    m_program = program;
}

std::shared_ptr<CCameraProgram> CCamera::program() const
{
    return m_program.lock();
}

// The running program is found through the device-list node's program runner; until the
// camera is placed in a node there is none.
std::shared_ptr<CCameraProgram> CCamera::currentlyRunningProgram() const
{
    if (std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock()) {
        if (std::shared_ptr<CProgramRunner> runner = info->runner()) {
            return runner->runningProgram();
        }
    }
    return nullptr;
}

size_t CCamera::roleIndex(CFocusDevice::Role role)
{
    return static_cast<size_t>(role);
}

int CCamera::focusPriority(const std::shared_ptr<CFocusDevice>& fd)
{
    if (!fd) {
        return 0;
    }
    switch (fd->deviceType()) {
    case 0:
        return 1;
    case 4:
        return 2;
    default:
        return 3;
    }
}

const std::vector<std::shared_ptr<CFocusDevice>>& CCamera::focusDevices(CFocusDevice::Role role) const
{
    static const std::vector<std::shared_ptr<CFocusDevice>> none;
    const size_t index = roleIndex(role);
    return index < kNumRoles ? m_focusDevices[index] : none;
}

int CCamera::addFocusDevice(const std::shared_ptr<CFocusDevice>& fd)
{
    if (!fd) {
        return ZQ_ERR_ARGUMENT;
    }
    const CFocusDevice::Role role = fd->role();
    const size_t index = roleIndex(role);
    if (index >= kNumRoles) {
        return ZQ_ERR_ARGUMENT;
    }
    auto& list = m_focusDevices[index];
    if (std::find(list.begin(), list.end(), fd) != list.end()) {
        return ZQ_OK;
    }
    list.push_back(fd);
    fd->setCamera(std::static_pointer_cast<CCamera>(shared_from_this_nothrow()));
    m_signalFocusDeviceAdded.invoke(fd);

    // While a lost device is missing, only a device of its rank takes its place unasked.
    const int bar = m_lostFocusDevice[index].isEmpty() ? focusPriority(m_defaultFocusDevice[index].lock())
                                                       : m_lostFocusPriority[index];
    if (focusPriority(fd) >= bar) {
        setDefaultFocusDevice(role, fd);
    }
    return ZQ_OK;
}

size_t CCamera::detachFocusDevice(const std::shared_ptr<CFocusDevice>& fd, int& error)
{
    error = ZQ_ERR_ARGUMENT;
    if (!fd) {
        return kNumRoles;
    }
    error = ZQ_ERR_FAILED;
    const size_t index = roleIndex(fd->role());
    if (index >= kNumRoles) {
        return kNumRoles;
    }
    auto& list = m_focusDevices[index];
    auto it = std::find(list.begin(), list.end(), fd);
    if (it == list.end()) {
        return kNumRoles;
    }
    list.erase(it);
    fd->setCamera(nullptr);
    m_signalFocusDeviceRemoved.invoke(fd);
    error = ZQ_OK;
    return index;
}

int CCamera::removeFocusDevice(const std::shared_ptr<CFocusDevice>& fd)
{
    int error = ZQ_OK;
    const size_t index = detachFocusDevice(fd, error);
    if (index >= kNumRoles) {
        return error;
    }
    // A role whose default was lost stays without one until a device replaces it.
    if (!m_lostFocusDevice[index].isEmpty()) {
        return ZQ_OK;
    }
    const auto& list = m_focusDevices[index];
    setDefaultFocusDevice(fd->role(), list.empty() ? nullptr : list.back());
    return ZQ_OK;
}

int CCamera::loseFocusDevice(const std::shared_ptr<CFocusDevice>& fd)
{
    const bool wasDefault = fd && fd == defaultFocusDevice(fd->role());
    int error = ZQ_OK;
    const size_t index = detachFocusDevice(fd, error);
    if (index >= kNumRoles) {
        return error;
    }
    if (!wasDefault) {
        return ZQ_OK;
    }
    Logger() << QR_LOG_FUNCTION
             << "The default focus device is gone:" << fd->name();
    m_lostFocusDevice[index] = fd->name();
    m_lostFocusPriority[index] = focusPriority(fd);
    setDefaultFocusDevice(fd->role(), nullptr);
    return ZQ_OK;
}

CString CCamera::lostFocusDeviceName(CFocusDevice::Role role) const
{
    const size_t index = roleIndex(role);
    return index < kNumRoles ? m_lostFocusDevice[index] : CString();
}

int CCamera::setDefaultFocusDevice(CFocusDevice::Role role, const std::shared_ptr<CFocusDevice>& fd)
{
    const size_t index = roleIndex(role);
    if (index >= kNumRoles) {
        return ZQ_ERR_FAILED;
    }
    std::shared_ptr<CFocusDevice> previous = m_defaultFocusDevice[index].lock();
    if (!fd) {
        m_defaultFocusDevice[index].reset();
        m_signalDefaultFDChanged.invoke(role, std::shared_ptr<CFocusDevice>(), previous);
        return ZQ_OK;
    }
    const auto& list = m_focusDevices[index];
    if (std::find(list.begin(), list.end(), fd) == list.end()) {
        return ZQ_ERR_FAILED;
    }
    m_lostFocusDevice[index] = CString();
    m_lostFocusPriority[index] = 0;
    if (fd != previous) {
        m_defaultFocusDevice[index] = fd;
        m_signalDefaultFDChanged.invoke(role, fd, previous);
    }
    return ZQ_OK;
}

std::shared_ptr<CFocusDevice> CCamera::defaultFocusDevice(CFocusDevice::Role role) const
{
    const size_t index = roleIndex(role);
    return index < kNumRoles ? m_defaultFocusDevice[index].lock() : nullptr;
}

bool CCamera::focusDeviceIsCamera() const
{
    std::shared_ptr<CFocusDevice> fd = defaultFocusDevice(CFocusDevice::rlFocus);
    if (!fd) {
        return false;
    }
    const int type = fd->deviceType();
    return type == 0 || type == 4;
}

int CCamera::numDownloadedImages()
{
    return static_cast<int>(m_downloadedImages.size());
}

bool CCamera::downloadedImageByOrd(size_t i, IMAGE& out)
{
    if (i >= m_downloadedImages.size()) {
        return false;
    }
    out = m_downloadedImages[i];
    return true;
}
