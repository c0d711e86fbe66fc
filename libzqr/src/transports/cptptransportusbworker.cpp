#include "transports/cptptransportusbworker.h"

#include <chrono>

#include "cameramodel.h"
#include "core/tickpace.h"
#include "core/logger.h"
#include "cptpdatasets.h"

namespace {

// The interrupt pipe is read with no time limit: a read that timed out would be submitted
// again at once, which costs the device a cancel and a new transfer in the middle of bulk
// transfers. stop() and a lost device end the read by cancelling it.
constexpr unsigned kEventWaitForever = 0;
// After a failed interrupt read other than a time-out, wait before reading again.
constexpr unsigned kEventRetryMs = 100;

} // namespace

// ---------------------------------------------------------------------------
// CPtpUsbMailbox

void CPtpUsbMailbox::post(PtpUsbNotice notice)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(std::move(notice));
    }
    m_wake.notify_all();
    // The notice is taken on the tick thread: its pass runs now rather than on the next beat.
    coretickpace::wake();
}

std::deque<PtpUsbNotice> CPtpUsbMailbox::takeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<PtpUsbNotice> out;
    out.swap(m_notices);
    return out;
}

bool CPtpUsbMailbox::waitForNotice(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_notices.empty(); });
}

// ---------------------------------------------------------------------------
// CPtpUsbDeviceWorker

CPtpUsbDeviceWorker::CPtpUsbDeviceWorker(std::unique_ptr<IPtpUsbIo> io, const PtpUsbIdentity& identity,
                                         std::shared_ptr<CPtpUsbMailbox> mailbox, std::function<void()> release)
    : m_io(std::move(io)), m_identity(identity), m_mailbox(std::move(mailbox)), m_release(std::move(release)),
      m_protocol(*m_io)
{
}

CPtpUsbDeviceWorker::~CPtpUsbDeviceWorker()
{
    stop();
}

void CPtpUsbDeviceWorker::setTimeoutMs(unsigned ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        m_protocol.setTimeoutMs(ms);
    }
}

void CPtpUsbDeviceWorker::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started || m_stop) {
        return;
    }
    m_started = true;
    m_ioThread = std::thread([this] { ioMain(); });
}

void CPtpUsbDeviceWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_io) {
        m_io->cancelAll();
    }
    if (m_ioThread.joinable()) {
        m_ioThread.join();
    }
    if (m_eventThread.joinable()) {
        m_eventThread.join();
    }
    if (m_release) {
        std::function<void()> release;
        release.swap(m_release);
        release();
    }
}

void CPtpUsbDeviceWorker::post(JobKind kind, std::unique_ptr<CPtpTransaction> request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.kind = kind;
        job.request = std::move(request);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CPtpUsbDeviceWorker::notify(PtpUsbNotice::Kind kind, int result, PtpUsbAnswer answer)
{
    PtpUsbNotice notice;
    notice.kind = kind;
    notice.worker = shared_from_this();
    notice.result = result;
    notice.answer = std::move(answer);
    m_mailbox->post(std::move(notice));
}

void CPtpUsbDeviceWorker::deviceLost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lost) {
            return;
        }
        m_lost = true;
    }
    Logger() << "CPtpUsbDeviceWorker:" << m_name << "has left the bus";
    notify(PtpUsbNotice::lost);
}

CString CPtpUsbDeviceWorker::resolveName()
{
    CString name = CPtpUsbProtocol::deviceName(m_identity.vendorId, m_identity.manufacturer, m_identity.product);
    // A product string that names no maker and no known model is not enough to pick the
    // camera class: the device's own DeviceInfo says more.
    if (name.isEmpty() || CameraModelNames::deviceTypeByName(name) == 1) {
        PTPDeviceInfo info;
        if (m_protocol.readDeviceInfo(info)) {
            CString fromInfo = CPtpUsbProtocol::deviceName(m_identity.vendorId, info.manufacturer, info.model);
            if (!fromInfo.isEmpty() && (name.isEmpty() || CameraModelNames::deviceTypeByName(fromInfo) != 1)) {
                name = fromInfo;
            }
        }
    }
    if (name.isEmpty()) {
        name = CString("USB PTP camera", -1);
    }
    return name;
}

void CPtpUsbDeviceWorker::giveUp()
{
    Logger() << "CPtpUsbDeviceWorker:" << m_name << "does not answer any more; it is given up as lost";
    deviceLost();
    // The interrupt read waits without a limit: nothing will come from this device.
    m_io->cancelAll();
}

void CPtpUsbDeviceWorker::ioMain()
{
    m_name = resolveName();
    if (m_protocol.deviceStuck()) {
        giveUp();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            return;
        }
        if (m_io->hasInterruptEndpoint()) {
            m_eventThread = std::thread([this] { eventMain(); });
        }
    }
    notify(PtpUsbNotice::ready);

    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        PtpUsbAnswer answer;
        PtpUsbNotice::Kind kind = PtpUsbNotice::transactionDone;
        switch (job.kind) {
        case jobOpenSession:
            kind = PtpUsbNotice::sessionOpened;
            answer = m_protocol.openSession();
            break;
        case jobCloseSession:
            kind = PtpUsbNotice::sessionClosed;
            answer = m_protocol.closeSession();
            break;
        case jobTransaction:
            if (job.request) {
                answer = m_protocol.transact(*job.request);
            }
            break;
        }
        int result = 0;
        if (kind != PtpUsbNotice::transactionDone) {
            const bool ok = answer.status == PtpUsbStatus::ok &&
                            (answer.retCode == PTP_RC_OK || answer.retCode == CPtpUsbProtocol::kRcSessionAlreadyOpen);
            result = ok ? 0 : (answer.retCode ? int(answer.retCode) : int(PTP_RC_IO_ERROR));
        }
        const bool lost = answer.status == PtpUsbStatus::noDevice;
        notify(kind, result, std::move(answer));
        if (lost) {
            deviceLost();
            return;
        }
        if (m_protocol.deviceStuck()) {
            // Every later command would time out again, one full time-out each: the
            // commands still queued and the programs waiting on them end now instead.
            giveUp();
            return;
        }
    }
}

void CPtpUsbDeviceWorker::eventMain()
{
    std::vector<uint8_t> buffer(std::max<size_t>(m_io->interruptPacketSize(), 64));
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_lost) {
                return;
            }
        }
        size_t got = 0;
        const PtpUsbStatus status = m_io->interruptIn(buffer.data(), buffer.size(), got, kEventWaitForever);
        if (status == PtpUsbStatus::ok) {
            PtpUsbEvent event;
            if (CPtpUsbProtocol::parseEvent(buffer.data(), got, event)) {
                PtpUsbNotice notice;
                notice.kind = PtpUsbNotice::cameraEvent;
                notice.worker = shared_from_this();
                notice.event = event;
                m_mailbox->post(std::move(notice));
            } else if (got > 0) {
                Logger() << "CPtpUsbDeviceWorker: dropped an interrupt transfer of" << int(got) << "bytes";
            }
            continue;
        }
        if (status == PtpUsbStatus::timeout) {
            continue;
        }
        if (status == PtpUsbStatus::cancelled) {
            return;
        }
        if (status == PtpUsbStatus::noDevice) {
            deviceLost();
            // Wake the I/O thread: nothing it sends can arrive any more.
            m_io->cancelAll();
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(kEventRetryMs), [this] { return m_stop; });
    }
}
