#include "steppers/csteppers.h"

#include <algorithm>
#include <mutex>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "steppers/crailworker.h"
#include "steppers/csteppertransport.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/ctrinamictransportftdi.h"
#include "steppers/transport/cwemacrotransport.h"

std::vector<CSteppers::TransportMaker> CSteppers::defaultTransportMakers()
{
    return {
        [] { return std::static_pointer_cast<CStepperTransport>(std::make_shared<CTrinamicTransportFtdi>()); },
        [] { return std::static_pointer_cast<CStepperTransport>(std::make_shared<CTrinamicTransportCom>()); },
        [] { return std::static_pointer_cast<CStepperTransport>(std::make_shared<CStackShotTransportFtdi>()); },
        [] { return std::static_pointer_cast<CStepperTransport>(std::make_shared<CWemacroTransport>()); },
    };
}

CSteppers::CSteppers(std::vector<TransportMaker> makers) : m_makers(std::move(makers)) {}

CSteppers::~CSteppers()
{
    // Rails still closing finish before the registry goes.
    m_closer.reset();
}

int CSteppers::beginWork()
{
    for (const TransportMaker& make : m_makers) {
        std::shared_ptr<CStepperTransport> transport = make ? make() : nullptr;
        if (!transport) {
            continue;
        }
        Transport entry;
        entry.transport = transport;
        entry.slotAdded = transport->signalDeviceAdded.connect(this, &CSteppers::deviceAdded);
        entry.slotRemoved = transport->signalDeviceRemoved.connect(this, &CSteppers::deviceRemoved);
        m_transports.push_back(std::move(entry));
        transport->init();
    }
    return ZQ_OK;
}

int CSteppers::endWork()
{
    const std::vector<std::shared_ptr<CFocusDevice>> devices = std::move(m_focusDevices);
    m_focusDevices.clear();
    for (const std::shared_ptr<CFocusDevice>& device : devices) {
        if (device) {
            device->close();
        }
    }
    for (Transport& entry : m_transports) {
        entry.transport->deinit();
    }
    m_transports.clear();
    if (!waitRailsClosed(kCloseTimeoutMs)) {
        Logger() << QR_LOG_FUNCTION << ": a removed rail did not close in time";
    }
    return ZQ_OK;
}

void CSteppers::update(float elapsedMs)
{
    // The devices and transports run without the registry's lock: a transport that finds
    // a rail plugged in or pulled out adds or removes it, and the device list's handlers
    // of that take the device list's lock, which comes before the registry's.
    std::vector<std::shared_ptr<CFocusDevice>> devices;
    std::vector<std::shared_ptr<CStepperTransport>> transports;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        devices = m_focusDevices;
        for (const Transport& entry : m_transports) {
            transports.push_back(entry.transport);
        }
    }
    for (const std::shared_ptr<CFocusDevice>& device : devices) {
        if (device) {
            device->updateTime(elapsedMs);
        }
    }
    for (const std::shared_ptr<CStepperTransport>& transport : transports) {
        transport->update(elapsedMs);
    }
}

void CSteppers::addFocusDevice(const std::shared_ptr<CFocusDevice>& device)
{
    if (!device) {
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        Logger() << QR_LOG_FUNCTION
                 << "Device added:" << device->name();
        m_focusDevices.push_back(device);
    }
    // Emitted after the lock is released: the device list's handler takes the device
    // list's lock, and the device list's lock is always taken before the registry's.
    signalDeviceAdded.invoke(device);
}

void CSteppers::removeFocusDevice(const std::shared_ptr<CFocusDevice>& device)
{
    if (!device) {
        triggerAssertion("device", QR_ASSERT_FUNCTION,
                         "src/steppers/csteppers", __LINE__);
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_mutex);
        Logger() << QR_LOG_FUNCTION
                 << "Device removed:" << device->name();
    }
    // Emitted without the registry's lock, as the added signal is; the device is still
    // listed while the handlers run and dropped afterwards.
    signalDeviceRemoved.invoke(device);
    std::lock_guard<CMutex> guard(m_mutex);
    std::erase(m_focusDevices, device);
}

void CSteppers::deviceAdded(std::shared_ptr<CFocusDevice> device)
{
    if (!device) {
        return;
    }
    device->setRole(CFocusDevice::rlFocus);
    addFocusDevice(device);
}

void CSteppers::deviceRemoved(std::shared_ptr<CFocusDevice> device)
{
    if (!device) {
        return;
    }
    removeFocusDevice(device);
    if (!m_closer) {
        m_closer = std::make_unique<CRailWorker>("Rail closer");
    }
    // The job holds the last reference the registry had: the rail goes on that thread too.
    m_closer->enqueue([device]() mutable {
        device->close();
        device.reset();
    });
}

bool CSteppers::waitRailsClosed(int timeoutMs)
{
    return !m_closer || m_closer->drain(timeoutMs);
}
