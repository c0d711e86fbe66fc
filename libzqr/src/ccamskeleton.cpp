#include "ccamskeleton.h"

#include "core/tickdue.h"

#include <mutex>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "cpreferencesnotice.h"
#include "zqworkingthreadprovider.h"

namespace {

const char* const kFile = "src/ccamskeleton";
const char* const kUsbScanningKey = "Preferences/Internal/EnableUsbScanning";
// Accumulated tick time after which USB and FTDI are rescanned.
constexpr float kUsbScanIntervalMs = 1500.0f;

// The registered root. Accessors may be called from threads other than the GUI thread,
// so the pointer itself is read and replaced under a lock.
std::mutex g_camSkeletonMutex;
std::shared_ptr<CCamSkeleton> g_camSkeleton;

std::shared_ptr<CCamSkeleton> registeredRoot()
{
    std::lock_guard<std::mutex> lock(g_camSkeletonMutex);
    return g_camSkeleton;
}

} // namespace

CCamSkeleton::CCamSkeleton(std::shared_ptr<ICamCoreFactory> factory) : m_factory(std::move(factory))
{
    if (m_factory) {
        m_server = m_factory->createServer(*this);
    }
    if (registeredRoot()) {
        triggerAssertion("g_camSkeleton == nullptr", QR_ASSERT_FUNCTION, kFile, __LINE__);
    }
    m_bEnableUsbScanning.store(readUsbScanningSetting());
    // Cameras, focus devices and decoders made at any time while the root lives hear the
    // preference changes, not only those made between the start and the end of work.
    corepreferences::setChangedSignal(&m_signalPreferencesChanged);
}

CCamSkeleton::~CCamSkeleton()
{
    if (!m_bFinished.load()) {
        triggerAssertion_x("m_bFinished", "Forgot to deinit cam skeleton", QR_ASSERT_FUNCTION, kFile,
                           __LINE__);
    }
    unpublishPreferencesSignal();
    ZQWorkingThreadProvider::DeleteAllThreads();
}

// Cameras and focus devices find the preferences-changed signal through the published
// pointer; only this root's own signal is withdrawn, never one a later root published.
void CCamSkeleton::unpublishPreferencesSignal()
{
    if (corepreferences::changedSignal() == &m_signalPreferencesChanged) {
        corepreferences::setChangedSignal(nullptr);
    }
}

std::shared_ptr<CCamSkeleton> CCamSkeleton::create(std::shared_ptr<ICamCoreFactory> factory)
{
    auto root = std::make_shared<CCamSkeleton>(std::move(factory));
    std::shared_ptr<CCamSkeleton> previous;
    {
        std::lock_guard<std::mutex> lock(g_camSkeletonMutex);
        previous.swap(g_camSkeleton);
        g_camSkeleton = root;
    }
    // The previous root may be destroyed here, outside the lock: its destructor may log.
    previous.reset();
    return root;
}

void CCamSkeleton::destroy()
{
    std::shared_ptr<CCamSkeleton> previous;
    {
        std::lock_guard<std::mutex> lock(g_camSkeletonMutex);
        previous.swap(g_camSkeleton);
    }
}

bool CCamSkeleton::readUsbScanningSetting()
{
    if (!m_factory) {
        return true;
    }
    return m_factory->setting(kUsbScanningKey, ZQVariant(true)).toBool(false);
}

int CCamSkeleton::failStart(int code)
{
    m_signalInitedWithError.invoke(code);
    return code;
}

int CCamSkeleton::beginWork()
{
    m_bFinished.store(false);
    ICamCoreFactory* factory = m_factory.get();

    m_usb = factory ? factory->createUsb(*this) : nullptr;
    if (m_usb) {
        m_usb->beginWork();
    }
    m_ftdi = factory ? factory->createFtdi(*this) : nullptr;
    if (m_ftdi) {
        m_ftdi->init();
    }
    m_serialPortsWatcher = factory ? factory->createSerialPortsWatcher(*this) : nullptr;

    m_deviceList = factory ? factory->createDeviceList(*this) : nullptr;
    if (!m_deviceList) {
        return failStart(ZQ_ERR_ALLOC);
    }
    if (int r = m_deviceList->beginWork(); r != ZQ_OK) {
        return failStart(r);
    }

    m_steppers = factory ? factory->createSteppers(*this) : nullptr;
    if (!m_steppers) {
        return failStart(ZQ_ERR_ALLOC);
    }
    m_steppers->beginWork();

    if (!m_server) {
        return failStart(ZQ_ERR_ALLOC);
    }
    if (int r = m_server->start(true); r != ZQ_OK) {
        return failStart(r);
    }

    m_serverList = factory ? factory->createServerList(*this) : nullptr;
    if (!m_serverList) {
        return failStart(ZQ_ERR_ALLOC);
    }
    m_serverList->beginWork();
    m_serverList->start();

    m_burstStackingHelper = factory ? factory->createBurstStackingHelper(*this) : nullptr;
    if (!m_burstStackingHelper) {
        return failStart(ZQ_ERR_ALLOC);
    }

    m_bInited.store(true);
    m_signalInitedWithError.invoke(ZQ_OK);
    return ZQ_OK;
}

int CCamSkeleton::endWork()
{
    if (m_bFinished.load()) {
        return ZQ_OK;
    }
    m_bInited.store(false);

    if (m_serverList) {
        m_serverList->stop();
        m_serverList->endWork();
        m_serverList.reset();
    }
    if (m_deviceList) {
        m_deviceList->endWork();
        if (!m_deviceList->isFinished()) {
            return ZQ_ERR_WOULD_BLOCK;
        }
        m_deviceList.reset();
    }
    if (m_server) {
        m_server->stopListening();
        m_server->stop();
    }
    if (m_steppers) {
        m_steppers->endWork();
        m_steppers.reset();
    }
    if (m_usb) {
        m_usb->endWork();
        m_usb.reset();
    }
    if (m_ftdi) {
        m_ftdi->deinit();
        m_ftdi.reset();
    }
    m_burstStackingHelper.reset();
    m_serialPortsWatcher.reset();
    m_bFinished.store(true);
    return ZQ_OK;
}

void CCamSkeleton::onUpdate(float dt)
{
    if (m_deviceList) {
        m_deviceList->onUpdate(dt);
    }
}

void CCamSkeleton::onUpdateCore(float dt)
{
    if (m_deviceList) {
        m_deviceList->onUpdateCore(dt);
    }
    if (m_serverList) {
        m_serverList->onUpdate(dt);
    }
    m_usbScanTime += dt;
    if (m_usbScanTime > kUsbScanIntervalMs) {
        if (m_usb && m_bEnableUsbScanning.load()) {
            m_usb->updateDeviceList();
        }
        if (m_ftdi) {
            m_ftdi->update();
        }
        m_usbScanTime = 0;
    }
    if ((m_usb && m_bEnableUsbScanning.load()) || m_ftdi) {
        // The look comes once the interval is passed, not reached: a millisecond more. It
        // may wait a little for a pass that comes anyway.
        coretickpace::noteDueWindow(kUsbScanIntervalMs - m_usbScanTime + 1.0f, coretickpace::kLookMayWaitMs);
    }
    if (m_steppers) {
        m_steppers->update(dt);
    }
    if (m_serialPortsWatcher) {
        m_serialPortsWatcher->update(dt);
    }
}

void CCamSkeleton::preferencesChanged()
{
    m_bEnableUsbScanning.store(readUsbScanningSetting());
    m_signalPreferencesChanged.invoke();
}

std::shared_ptr<CCamSkeleton> camSkeleton()
{
    return registeredRoot();
}

std::shared_ptr<ICamDeviceList> getDeviceList()
{
    std::shared_ptr<CCamSkeleton> root = registeredRoot();
    return root ? root->deviceList() : nullptr;
}

std::shared_ptr<ICamSteppers> getSteppers()
{
    std::shared_ptr<CCamSkeleton> root = registeredRoot();
    return root ? root->steppers() : nullptr;
}

std::shared_ptr<ICamServerList> getServerList()
{
    std::shared_ptr<CCamSkeleton> root = registeredRoot();
    return root ? root->serverList() : nullptr;
}

std::shared_ptr<ICamBurstStackingHelper> getBurstStackingHelper()
{
    std::shared_ptr<CCamSkeleton> root = registeredRoot();
    return root ? root->burstStackingHelper() : nullptr;
}

CServer* getServer()
{
    std::shared_ptr<ICamDeviceList> list = getDeviceList();
    return list ? list->server() : nullptr;
}
