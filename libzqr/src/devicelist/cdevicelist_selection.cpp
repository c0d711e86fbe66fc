// The user's selection of devices, the awaited connection and the current camera.
#include "devicelist/cdevicelist.h"

#include "ccamera.h"
#include "ccameravirtual.h"
#include "cfocusdevice.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"

#include <algorithm>

namespace {

const char* const kSelectionFile = "src/devicelist/cdevicelist_selection";

} // namespace

void CDeviceList::toggleConnectedState(unsigned int id)
{
    Logger() << QR_LOG_FUNCTION << "starting toggle connect state for deviceInfo with Id" << id;
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> node = m_deviceListInfo ? m_deviceListInfo->findInfoByInfoId(id, true) : nullptr;
    if (!node || node->infoId() == kNoId) {
        Logger() << QR_LOG_FUNCTION << "DeviceInfo not found";
        return;
    }
    if (!isSelectedInfo(id)) {
        m_connectingInfo = node;
        if (node->connected()) {
            deviceConnected(id);
        } else {
            Logger() << QR_LOG_FUNCTION << "Start connecting with device";
            node->startConnecting();
        }
        node->setDisconnectedManually(false);
        return;
    }
    Logger() << QR_LOG_FUNCTION << "device already selected";
    const auto it = std::find_if(m_selectedInfos.begin(), m_selectedInfos.end(),
                                 [id](const std::shared_ptr<CDeviceListInfo>& info) { return info->infoId() == id; });
    if (it != m_selectedInfos.end())
        m_selectedInfos.erase(it);
    if (const std::shared_ptr<CSession> session = node->session())
        session->stopSession();
    m_signalRemovedSelectedDevice.invoke(id);
    if (node->type() == dtFocusDevice) {
        node->setCamera(nullptr);
        const std::shared_ptr<CFocusDevice> device = node->focusDevice();
        if (m_virtualCamera && device)
            m_virtualCamera->removeFocusDevice(device);
        // A rail that went away (unplugged) was not let go by the user: the camera keeps its
        // place empty rather than turning to its lens unasked.
        if (const std::shared_ptr<CCamera> current = currentCamera(); current && device) {
            if (node->destroyed())
                current->loseFocusDevice(device);
            else
                current->removeFocusDevice(device);
        }
        node->setDisconnectedManually(true);
    } else if (const std::shared_ptr<CCamera> camera = node->camera()) {
        removeFocusBracketingTube(camera);
        for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
            if (info->type() == dtFocusDevice) {
                if (const std::shared_ptr<CFocusDevice> device = info->focusDevice())
                    camera->removeFocusDevice(device);
            }
        }
    }
    node->startDisconnecting();
    checkSelectedCamera();
}

void CDeviceList::deselectCameras(bool focusDevices)
{
    for (;;) {
        std::shared_ptr<CDeviceListInfo> first;
        for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
            if (focusDevices ? info->isFocusDevice() : info->isCamera()) {
                first = info;
                break;
            }
        }
        if (!first)
            return;
        const unsigned int firstId = first->infoId();
        toggleConnectedState(firstId);
        if (!focusDevices && first->type() == dtFocusDevice) {
            // A focus device that stood on the virtual camera stays selected, without a camera.
            m_selectedInfos.push_back(first);
            m_signalAddedSelectedDevice.invoke(firstId);
        }
    }
}

void CDeviceList::deviceConnected(unsigned int id)
{
    Logger() << QR_LOG_FUNCTION;
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> node = m_connectingInfo.lock();
    if (!node) {
        Logger() << QR_LOG_FUNCTION << "not information about connecting of devices";
        return;
    }
    if (node->infoId() != id)
        return;
    if (node->isCamera() && !node->camera())
        return;
    if (node->isConnectedRemoteServer()) {
        m_connectingInfo.reset();
        return;
    }
    m_connectingInfo.reset();
    if (!node->connected())
        return;
    bool decide = true;
    if (node->isCamera()) {
        deselectCameras(false);
        createFocusBracketingTubeIfEnabled(node->camera());
    } else if (node->isFocusDevice()) {
        deselectCameras(true);
        // A rail that failed (refused, stopped answering, its link lost) is picked again to
        // bring it back: it starts again as after close and init, without a replug.
        if (const std::shared_ptr<CFocusDevice> device = node->focusDevice(); device && device->lastError() != ZQ_OK)
            device->init();
        if (const std::shared_ptr<CCamera> current = currentCamera()) {
            current->addFocusDevice(node->focusDevice());
            decide = false;
        }
    }
    m_selectedInfos.push_back(node);
    m_signalAddedSelectedDevice.invoke(id);
    if (decide)
        checkSelectedCamera();
}

void CDeviceList::checkSelectedCamera()
{
    Logger() << QR_LOG_FUNCTION;
    std::lock_guard<CMutex> lock(m_mutex);
    if (m_selectedInfos.empty()) {
        m_signalCurrentCameraChanged.invoke(kNoId);
        return;
    }
    for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
        if (info->isCamera() && info->camera() && info->type() != dtFocusDevice) {
            const std::shared_ptr<CSession> session = info->session();
            if (!session)
                return;
            // The completion holds the list weakly: it may run after the list is gone.
            const std::weak_ptr<CDeviceList> list = self();
            session->startSession(CCallback<>([list, info] { sessionStartedStep(list, info); }));
            return;
        }
    }
    for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
        if (!info->isFocusDevice())
            continue;
        if (m_virtualCamera) {
            m_virtualCamera->addFocusDevice(info->focusDevice());
            info->setCamera(m_virtualCamera);
        }
        m_signalCurrentCameraChanged.invoke(info->infoId());
        if (const std::shared_ptr<CSession> session = info->session())
            session->startSession(CCallback<>());
        else
            triggerAssertion("session.get()", QR_ASSERT_FUNCTION, kSelectionFile, __LINE__);
        return;
    }
}

void CDeviceList::sessionStartedStep(const std::weak_ptr<CDeviceList>& weakList, const std::shared_ptr<CDeviceListInfo>& info)
{
    const std::shared_ptr<CDeviceList> list = weakList.lock();
    if (!list || !info)
        return;
    if (const std::shared_ptr<CPtp> ptp = info->ptp(); ptp && !checkSupportOfCamera(ptp)) {
        if (const std::shared_ptr<CSession> session = info->session())
            session->stopSession();
        list->toggleConnectedState(info->infoId());
        return;
    }
    list->m_signalCurrentCameraChanged.invoke(info->infoId());
    // The list's lock first, then the root's child list: the order every other path takes.
    std::lock_guard<CMutex> lock(list->m_mutex);
    const std::shared_ptr<CCamera> camera = info->camera();
    bool anyFocusDevice = false;
    for (const std::shared_ptr<CDeviceListInfo>& selected : list->m_selectedInfos) {
        if (selected->isFocusDevice()) {
            anyFocusDevice = true;
            if (camera)
                camera->addFocusDevice(selected->focusDevice());
        }
    }
    if (anyFocusDevice || !list->m_deviceListInfo)
        return;
    const std::shared_ptr<CDeviceListInfo> root = list->m_deviceListInfo;
    std::lock_guard<CMutex> devicesLock(root->mutexOfDevices());
    for (int i = 0; i < root->numOfInfo(); ++i) {
        const std::shared_ptr<CDeviceListInfo> child = root->infoByOrd(i);
        if (child && child->isFocusDevice() && !child->isDisconnectedManually()) {
            list->toggleConnectedState(child->infoId());
            return;
        }
    }
}

void CDeviceList::forgetNode(const std::shared_ptr<CDeviceListInfo>& node)
{
    std::lock_guard<CMutex> lock(m_mutex);
    m_selectedInfos.erase(std::remove(m_selectedInfos.begin(), m_selectedInfos.end(), node), m_selectedInfos.end());
    if (m_connectingInfo.lock() == node)
        m_connectingInfo.reset();
}

bool CDeviceList::isSelectedInfo(unsigned int id) const
{
    std::lock_guard<CMutex> lock(m_mutex);
    return std::any_of(m_selectedInfos.begin(), m_selectedInfos.end(),
                       [id](const std::shared_ptr<CDeviceListInfo>& info) { return info->infoId() == id; });
}

unsigned int CDeviceList::selectedCameraId() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
        if (info->isCamera())
            return info->infoId();
    }
    return kNoId;
}

unsigned int CDeviceList::selectedFocusDevice() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
        if (info->isFocusDevice())
            return info->infoId();
    }
    return kNoId;
}

std::shared_ptr<CDeviceListInfo> CDeviceList::currentCameraInfo() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    for (const std::shared_ptr<CDeviceListInfo>& info : m_selectedInfos) {
        if (info->camera())
            return info;
    }
    return nullptr;
}

std::shared_ptr<CCamera> CDeviceList::currentCamera() const
{
    const std::shared_ptr<CDeviceListInfo> info = currentCameraInfo();
    return info ? info->camera() : nullptr;
}

bool CDeviceList::isWaitEndConnect() const
{
    std::lock_guard<CMutex> lock(m_mutex);
    const std::shared_ptr<CDeviceListInfo> node = m_connectingInfo.lock();
    return !(node && node->infoId() == kNoId);
}
