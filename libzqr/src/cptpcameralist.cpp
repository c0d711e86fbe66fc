#include "cptpcameralist.h"

#include <algorithm>
#include <mutex>

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "cptpsdk.h"
#include "cptptransport.h"
#include "transports/cptpiptransport.h"
#include "wft/cwftdevice.h"

namespace {

const char* const kFile = "src/cptpcameralist";

std::shared_ptr<CPtp> makeDevice(const PtpDeviceFactory& factory, PtpDeviceType type,
                                 const std::shared_ptr<CPtpTransportDevice>& device)
{
    return factory ? factory(type, device) : CPtp::createPtp(type, device);
}

} // namespace

// ---------------------------------------------------------------------------
// CPtpStarter

CPtpStarter::CPtpStarter(const std::shared_ptr<CPtp>& ptp, PtpDeviceFactory factory)
    : m_ptp(ptp), m_factory(std::move(factory))
{
    m_device = ptp ? ptp->device() : nullptr;
    m_runner = std::make_shared<CPtpQueueRunner>();
    m_slotRunner = m_runner->signalFinished().connect(this, &CPtpStarter::operationComplete);
    if (!m_ptp) {
        return;
    }
    m_ptp->open(m_runner);
    std::shared_ptr<CPtpTransportDevice> device = m_ptp->device();
    if (!device) {
        // Nothing can ever open a device object without a transport device: the start
        // fails rather than waiting for good.
        m_ptp.reset();
        m_finished = true;
        return;
    }
    std::shared_ptr<CPtpTransport> transport = device->transport();
    if (transport && transport->isPtpIpTransport()) {
        m_ptp->requestDeviceInfo(m_runner);
        m_runner->start();
        return;
    }
    createPtp();
    m_finished = true;
}

CPtpStarter::~CPtpStarter() = default;

int CPtpStarter::deviceTypeOf(const CPtp& ptp)
{
    return ptp.deviceTypeByDeviceName();
}

void CPtpStarter::emitFinished()
{
    if (m_emitted) {
        return;
    }
    std::shared_ptr<CPtpStarter> self = shared_from_this_nothrow();
    if (!self) {
        // Not owned yet (still being made): the next tick reports it.
        return;
    }
    m_emitted = true;
    m_signalFinished.invoke(self);
}

void CPtpStarter::onUpdate(float ms)
{
    if (m_finished) {
        emitFinished();
        return;
    }
    // The runner may report its end from this call, and the handler may drop the starter.
    std::shared_ptr<CPtpStarter> self = shared_from_this_nothrow();
    std::shared_ptr<CPtpQueueRunner> runner = m_runner;
    runner->onUpdate(ms);
}

void CPtpStarter::operationComplete(int result)
{
    Logger() << QR_LOG_FUNCTION;
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_slotRunner.disconnect();
    if (result != 0) {
        m_ptp.reset();
    } else {
        createPtp();
    }
    emitFinished();
}

void CPtpStarter::createPtp()
{
    if (!m_ptp) {
        return;
    }
    const int type = deviceTypeOf(*m_ptp);
    std::shared_ptr<CPtp> made = makeDevice(m_factory, static_cast<PtpDeviceType>(type), m_ptp->device());
    if (!made) {
        m_ptp.reset();
        return;
    }
    made->moveBaseParams(m_ptp);
    m_ptp = made;
}

// ---------------------------------------------------------------------------
// CPtpCameraList

CPtpCameraList::CPtpCameraList(CPtpSdk* sdk) : m_sdk(sdk)
{
    if (m_sdk) {
        m_slotTransportAdded = m_sdk->signalAddedTransport().connect(this, &CPtpCameraList::transportAdded);
        m_slotTransportRemoved = m_sdk->signalRemovedTransport().connect(this, &CPtpCameraList::transportRemoved);
    }
}

CPtpCameraList::~CPtpCameraList() = default;

std::vector<std::shared_ptr<CPtp>> CPtpCameraList::devices()
{
    std::lock_guard<CMutex> lock(m_mutex);
    std::vector<std::shared_ptr<CPtp>> out;
    for (const tagPtpDevice& record : m_ptpDevices) {
        out.push_back(record.ptp);
    }
    return out;
}

int CPtpCameraList::start()
{
    for (const tagTransport& record : m_transports) {
        if (std::shared_ptr<CPtpTransport> transport = record.transport.lock()) {
            transport->start();
        }
    }
    m_started = true;
    m_stopping = false;
    return ZQ_OK;
}

void CPtpCameraList::transportAdded(std::shared_ptr<CPtpTransport> transport)
{
    if (!transport) {
        return;
    }
    tagTransport record;
    record.transport = transport;
    record.slotDeviceAdded = transport->signal_deviceAdded().connect(this, &CPtpCameraList::deviceAdded);
    record.slotDeviceRemoved = transport->signal_deviceRemoved().connect(this, &CPtpCameraList::deviceRemoved);
    m_transports.push_back(std::move(record));
    if (m_started) {
        transport->start();
    }
}

void CPtpCameraList::transportRemoved(std::shared_ptr<CPtpTransport> transport)
{
    if (!transport) {
        return;
    }
    auto it = std::find_if(m_transports.begin(), m_transports.end(),
                           [&](const tagTransport& r) { return r.transport.lock() == transport; });
    if (it == m_transports.end()) {
        return;
    }
    if (m_started) {
        transport->stop();
    }
    m_transports.erase(it);
}

void CPtpCameraList::deviceAdded(std::shared_ptr<CPtpTransport> transport, std::shared_ptr<CPtpTransportDevice> device)
{
    if (!transport || !device) {
        triggerAssertion("transport && device", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    std::shared_ptr<CPtp> ptp = makeDevice(m_factory, pdtGeneric, device);
    if (!ptp.get()) {
        triggerAssertion("ptp.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    tagStarter starter;
    starter.starter = std::make_shared<CPtpStarter>(ptp, m_factory);
    if (!starter.starter.get()) {
        triggerAssertion("starter.starter.get()", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    Logger() << QR_LOG_FUNCTION << __LINE__;
    starter.slotFinished = starter.starter->signalFinished().connect(this, &CPtpCameraList::starterFinished);
    m_starters.push_back(std::move(starter));
}

void CPtpCameraList::deviceRemoved(std::shared_ptr<CPtpTransport> transport,
                                   std::shared_ptr<CPtpTransportDevice> device)
{
    std::unique_lock<CMutex> lock(m_mutex);
    auto found = std::find_if(m_ptpDevices.begin(), m_ptpDevices.end(), [&](const tagPtpDevice& r) {
        return r.ptp && r.ptp->transport() == transport && r.ptp->device() == device;
    });
    if (found != m_ptpDevices.end()) {
        std::shared_ptr<CPtp> ptp = found->ptp;
        lock.unlock();
        m_signalDeviceRemoved.invoke(ptp);
        lock.lock();
        // The handler may have changed the list: find the record again by its device object.
        auto again = std::find_if(m_ptpDevices.begin(), m_ptpDevices.end(),
                                  [&](const tagPtpDevice& r) { return r.ptp == ptp; });
        if (again != m_ptpDevices.end()) {
            m_ptpDevices.erase(again);
        }
    }
    lock.unlock();

    auto starter = std::find_if(m_starters.begin(), m_starters.end(), [&](const tagStarter& r) {
        const std::shared_ptr<CPtp>& ptp = r.starter ? r.starter->ptp() : nullptr;
        return ptp && ptp->transport() == transport && ptp->device() == device;
    });
    if (starter != m_starters.end()) {
        m_starters.erase(starter);
    }
}

void CPtpCameraList::starterFinished(std::shared_ptr<CPtpStarter> starter)
{
    if (!starter) {
        triggerAssertion("starter", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    m_starters.erase(std::remove_if(m_starters.begin(), m_starters.end(),
                                    [&](const tagStarter& r) { return r.starter == starter; }),
                     m_starters.end());
    std::shared_ptr<CPtp> ptp = starter->ptp();
    if (!ptp) {
        reportFailedStart(*starter);
        triggerAssertion("ptp", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    Logger() << QR_LOG_FUNCTION << __LINE__;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        tagPtpDevice record;
        record.ptp = ptp;
        m_ptpDevices.push_back(std::move(record));
    }
    m_signalDeviceAdded.invoke(ptp);
}

void CPtpCameraList::reportFailedStart(const CPtpStarter& starter) const
{
    const std::shared_ptr<CPtpTransportDevice>& device = starter.device();
    const auto transport = device ? std::dynamic_pointer_cast<CPtpIpTransport>(device->transport()) : nullptr;
    const std::shared_ptr<CWftDevice> wft = transport ? transport->wftDeviceFromTransportDevice(device) : nullptr;
    if (m_stopping || !wft) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "the network camera at"
             << wft->address() << "could not be opened; its connection is closed";
    // A connection without a camera behind it would leave the entry connected to nothing,
    // and the user's next attempt would find it so.
    wft->stop();
    CMessageShower::showMessage(CString("ALS_ERROR"), CApplication::translate(wft->initFailureKey()),
                                CMessageShower::mtWarning);
}

void CPtpCameraList::onUpdate(float ms)
{
    std::vector<std::shared_ptr<CPtp>> devices;
    {
        std::lock_guard<CMutex> lock(m_mutex);
        for (tagPtpDevice& record : m_ptpDevices) {
            if (record.closeQueued) {
                record.closingMs += ms;
                coretickpace::noteDueWithin(float(coretickpace::kIdleBeatMs));
            }
            devices.push_back(record.ptp);
        }
    }
    for (const auto& ptp : devices) {
        if (ptp) {
            ptp->onUpdate(ms);
        }
    }
}

void CPtpCameraList::onUpdateCore(float ms)
{
    // A starter that reports finished is removed from the list during its own call.
    for (size_t i = 0; i < m_starters.size(); ++i) {
        std::shared_ptr<CPtpStarter> starter = m_starters[i].starter;
        if (!starter) {
            continue;
        }
        starter->onUpdate(ms);
        if (i < m_starters.size() && m_starters[i].starter != starter) {
            --i;
        }
    }
}

void CPtpCameraList::closeFinished(const std::weak_ptr<CPtp>& weak)
{
    std::shared_ptr<CPtp> ptp = weak.lock();
    if (!ptp) {
        return;
    }
    std::lock_guard<CMutex> lock(m_mutex);
    for (tagPtpDevice& record : m_ptpDevices) {
        if (record.ptp == ptp) {
            record.closing = false;
        }
    }
}

int CPtpCameraList::stop()
{
    if (!m_started) {
        return ZQ_OK;
    }
    m_stopping = true;
    std::unique_lock<CMutex> lock(m_mutex);
    int pending = 0;
    for (tagPtpDevice& record : m_ptpDevices) {
        if (!record.ptp || record.closeAbandoned) {
            continue;
        }
        if (record.closeQueued && record.closingMs >= kCloseTimeoutMs) {
            // The device never finished closing: stop waiting so that shutdown ends.
            Logger() << "CPtpCameraList: closing" << record.ptp->deviceName() << "timed out after"
                     << int(record.closingMs) << "ms; the device is dropped";
            record.closeAbandoned = true;
            record.closing = false;
            record.slotCloseFinished.disconnect();
            continue;
        }
        if (record.closing) {
            ++pending;
            continue;
        }
        record.ptp->setStartingDestroy();
        if (!record.ptp->isOpen() && !record.ptp->isSessionOpened()) {
            continue;
        }
        std::shared_ptr<CPtpQueueRunner> runner;
        {
            CQueueHelper helper(record.ptp, std::shared_ptr<CPtpQueueRunner>());
            runner = helper.runner();
            if (!runner) {
                continue;
            }
            if (record.ptp->isSessionOpened()) {
                runner->createCommand(qctCloseSession, record.ptp);
            }
            if (record.ptp->isOpen()) {
                runner->createCommand(qctCloseDevice, record.ptp);
            }
            std::weak_ptr<CPtp> weak = record.ptp;
            record.slotCloseFinished =
                runner->signalFinished().connect(std::function<void(int)>([this, weak](int) { closeFinished(weak); }));
            record.closing = true;
            record.closeQueued = true;
            ++pending;
        }
    }
    if (pending > 0) {
        return ZQ_ERR_WOULD_BLOCK;
    }

    std::vector<std::shared_ptr<CPtp>> removed;
    for (const tagPtpDevice& record : m_ptpDevices) {
        if (record.ptp) {
            removed.push_back(record.ptp);
        }
    }
    for (const auto& ptp : removed) {
        lock.unlock();
        m_signalDeviceRemoved.invoke(ptp);
        lock.lock();
    }
    m_ptpDevices.clear();
    for (const tagTransport& record : m_transports) {
        if (std::shared_ptr<CPtpTransport> transport = record.transport.lock()) {
            transport->stop();
        }
    }
    m_started = false;
    return ZQ_OK;
}
