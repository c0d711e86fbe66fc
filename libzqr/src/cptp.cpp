#include "cptp.h"
#include "cameramodel.h"

#include "command/cptpcommand_common.h"
#include "cptpcanon.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"
#include "cptpnikon.h"
#include "cptptransport.h"

#include <mutex>

namespace {
const char* const kPtpFile = "src/cptp";

CString hexText(uint64_t v)
{
    return ptpHexText(v);
}

// A base version of an operation that only a vendor device provides.
void reportStub(const char* function)
{
    triggerAssertion_u("This method is a stub", function, kPtpFile, __LINE__);
}

// Operations whose answer may take long: object and thumbnail downloads, and captures
// (a camera may answer a release only once a long exposure is over).
bool isLongOperation(uint16_t op)
{
    switch (op) {
    case 0x1009: // GetObject
    case 0x100A: // GetThumb
    case 0x101B: // GetPartialObject
    case 0x9107: // Canon GetPartialObject
    case 0x100E: // InitiateCapture
    case 0x90C0: // Nikon InitiateCapture
    case 0x9207: // Nikon InitiateCaptureRecInMedia
    case 0x910F: // Canon RemoteRelease
    case 0x9128: // Canon RemoteReleaseOn
    case 0x9129: // Canon RemoteReleaseOff
        return true;
    default:
        return false;
    }
}

float positiveSetting(const CSettings& settings, const char* key, float fallback)
{
    const double v = settings.value(key, ZQVariant(double(fallback))).toDouble();
    return v > 0 ? float(v) : fallback;
}

// Response codes that some operations produce in normal use and that are not errors there.
bool isToleratedResponse(uint16_t op, uint16_t rc)
{
    if (rc == PTP_RC_OK) {
        return true;
    }
    if (rc == PTP_RC_DEVICE_BUSY && (op == 0x9153 || op == 0x9203)) {
        return true;
    }
    if (rc == 0xA00B && op == 0x9203) {
        return true;
    }
    if (rc == 0xA102 && op == 0x9153) {
        return true;
    }
    return false;
}
}

PtpTimeLimits PtpTimeLimits::fromSettings()
{
    PtpTimeLimits limits;
    CSettings settings(false);
    limits.transactionMs = positiveSetting(settings, "Preferences/Internal/PtpTransactionTimeLimit", limits.transactionMs);
    limits.downloadMs = positiveSetting(settings, "Preferences/Internal/PtpDownloadTimeLimit", limits.downloadMs);
    limits.wifiFactor = positiveSetting(settings, "Preferences/Internal/PtpWiFiTimeLimitFactor", limits.wifiFactor);
    return limits;
}

CPtp::CPtp() = default;

CPtp::~CPtp() = default;

std::shared_ptr<CPtp> CPtp::createPtp(PtpDeviceType type, const std::shared_ptr<CPtpTransportDevice>& device)
{
    std::shared_ptr<CPtp> ptp;
    switch (type) {
    case pdtGeneric:
        ptp = std::make_shared<CPtp>();
        break;
    case pdtNikon:
        ptp = std::make_shared<CPtpNikon>();
        break;
    case pdtCanon:
        ptp = std::make_shared<CPtpCanon>();
        break;
    default:
        triggerAssertion_u("unhandled device type", QR_ASSERT_FUNCTION, kPtpFile, __LINE__);
        return ptp;
    }
    ptp->setDevice(device);
    return ptp;
}

// ---------------------------------------------------------------------------
// Binding

void CPtp::setDevice(const std::shared_ptr<CPtpTransportDevice>& device)
{
    m_slotDeviceOpened.disconnect();
    m_slotDeviceClosed.disconnect();
    m_slotSessionOpened.disconnect();
    m_slotSessionClosed.disconnect();
    m_slotTransactionComplete.disconnect();
    m_slotDeviceRemoved.disconnect();
    m_device = device;
    if (!device) {
        m_transport.reset();
        return;
    }
    m_transport = device->m_transport;
    std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    if (!transport) {
        return;
    }
    m_slotDeviceOpened = transport->signal_deviceOpened(device).connect(this, &CPtp::deviceOpened);
    m_slotDeviceClosed = transport->signal_deviceClosed(device).connect(this, &CPtp::deviceClosed);
    m_slotSessionOpened = transport->signal_sessionOpened(device).connect(
        std::function<void(int)>([this](int result) { sessionOpened(result); }));
    m_slotSessionClosed = transport->signal_sessionClosed(device).connect(this, &CPtp::sessionClosed);
    m_slotTransactionComplete = transport->signal_transactionComplete(device).connect(this, &CPtp::transactionComplete);
    // Another subscriber of the same emission may destroy this device object first (the
    // camera list drops it): the handler reaches it only while it is alive.
    std::weak_ptr<CPtp> weakSelf = weak_from_this();
    m_slotDeviceRemoved = transport->signal_deviceRemoved().connect(
        std::function<void(std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice>)>(
            [weakSelf](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> removed) {
                if (std::shared_ptr<CPtp> self = weakSelf.lock()) {
                    self->deviceRemoved(removed);
                }
            }));
}

void CPtp::deviceRemoved(const std::shared_ptr<CPtpTransportDevice>& removed)
{
    if (!removed || removed != m_device.lock()) {
        return;
    }
    // The transport has dropped the device (unplugged, or its link lost): no session can
    // be open on it any more, and whoever waits on one hears it now rather than at a
    // time limit.
    if (m_sessionOpened) {
        Logger() << QR_LOG_FUNCTION
                 << "the device is gone; its session is closed";
        sessionClosed(0);
    }
    m_deviceOpened = false;
}

int CPtp::init()
{
    return ZQ_OK;
}

int CPtp::deinit()
{
    setDevice(std::shared_ptr<CPtpTransportDevice>());
    return ZQ_OK;
}

void CPtp::moveBaseParams(const std::shared_ptr<CPtp>& from)
{
    if (!from) {
        return;
    }
    m_device = from->m_device;
    m_initialized = from->m_initialized;
    m_deviceOpened = from->m_deviceOpened;
    m_sessionOpened = from->m_sessionOpened;
    m_sessionLost = from->m_sessionLost.load();
    m_deviceInfo = from->m_deviceInfo;
    m_cameraModel = from->m_cameraModel;
    from->m_device.reset();
    from->m_initialized = false;
    from->m_deviceOpened = false;
    from->m_sessionOpened = false;
}

bool CPtp::isNetworkTransport() const
{
    std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    return transport && transport->isPtpIpTransport();
}

CString CPtp::deviceName() const
{
    if (!m_deviceInfo.model.isEmpty()) {
        return m_deviceInfo.model;
    }
    if (std::shared_ptr<CPtpTransportDevice> device = m_device.lock()) {
        return device->m_name;
    }
    return CString();
}

void CPtp::getDeviceModel()
{
    m_cameraModel = CameraModelNames::modelFromDeviceInfo(m_deviceInfo.manufacturer, m_deviceInfo.model);
    Logger() << QR_LOG_FUNCTION << "Camera named" << m_deviceInfo.model << "identified as"
             << static_cast<int>(m_cameraModel);
}

void CPtp::setTimeLimits(const PtpTimeLimits& limits)
{
    std::lock_guard<CMutex> guard(m_queueMutex);
    m_timeLimits = limits;
    m_timeLimitsSet = true;
}

PtpTimeLimits CPtp::timeLimits() const
{
    {
        std::lock_guard<CMutex> guard(m_queueMutex);
        if (m_timeLimitsSet) {
            return m_timeLimits;
        }
    }
    // Read once, outside the lock: the settings may be a file.
    const PtpTimeLimits read = PtpTimeLimits::fromSettings();
    std::lock_guard<CMutex> guard(m_queueMutex);
    if (!m_timeLimitsSet) {
        m_timeLimits = read;
        m_timeLimitsSet = true;
    }
    return m_timeLimits;
}

float CPtp::transactionTimeLimitMs(uint16_t operationCode) const
{
    const PtpTimeLimits limits = timeLimits();
    const float base = isLongOperation(operationCode) ? limits.downloadMs : limits.transactionMs;
    return isNetworkTransport() ? base * limits.wifiFactor : base;
}

int32_t CPtp::deviceModelByName(const CString& name)
{
    return CameraModelNames::modelByName(name);
}

int CPtp::deviceTypeByDeviceName() const
{
    return CameraModelNames::deviceTypeByName(deviceName());
}

// ---------------------------------------------------------------------------
// Queuing

int CPtp::open(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner, false);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->createCommand(qctOpenDevice, shared_from_this_nothrow());
    return ZQ_OK;
}

int CPtp::close(const RunnerPtr& runner)
{
    Logger() << QR_LOG_FUNCTION;
    CQueueHelper helper(shared_from_this_nothrow(), runner, false);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->createCommand(qctCloseDevice, shared_from_this_nothrow());
    return ZQ_OK;
}

int CPtp::openSession(const RunnerPtr& runner)
{
    Logger() << QR_LOG_FUNCTION;
    m_destroyStarted = false;
    // A new session takes requests again.
    m_sessionLost = false;
    m_reopenAbandoned = false;
    CQueueHelper helper(shared_from_this_nothrow(), runner, false);
    if (helper.error() != 0) {
        return helper.error();
    }
    m_sessionOpenResult = 0;
    helper.runner()->createCommand(qctOpenSession, shared_from_this_nothrow());
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtp::queueSessionOpenFinished));
    return ZQ_OK;
}

int CPtp::finishOpenSession(const RunnerPtr&)
{
    m_sessionOpenFinished = true;
    m_signal_finishSessionOpened.invoke(0);
    return ZQ_OK;
}

int CPtp::closeSession(const RunnerPtr& runner)
{
    m_sessionOpenFinished = false;
    removeAllQueue();
    Logger() << QR_LOG_FUNCTION << deviceName();
    CQueueHelper helper(shared_from_this_nothrow(), runner, false);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->createCommand(qctCloseSession, shared_from_this_nothrow());
    return ZQ_OK;
}

int CPtp::requestDeviceInfo(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner, false);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->createCommand(qctRequestDeviceInfo, shared_from_this_nothrow());
    return ZQ_OK;
}

void CPtp::pause(const RunnerPtr& runner, float ms)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return;
    }
    auto command = std::dynamic_pointer_cast<CPtpCommonPause>(helper.runner()->createCommand(qctPause, shared_from_this_nothrow()));
    if (command) {
        command->setWaitTime(ms);
    }
}

// ---------------------------------------------------------------------------
// Property cache and the two single-descriptor operations the common commands use

int CPtp::readProprties(const RunnerPtr& runner, const CCallback<int>& done)
{
    if (m_deviceInfo.devicePropertiesSupported.empty()) {
        Logger() << QR_LOG_FUNCTION
                 << ": Trying to read properties list from empty m_deviceInfo";
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const std::vector<uint16_t> codes = m_deviceInfo.devicePropertiesSupported;
    for (uint16_t code : codes) {
        if (readProperty(code, helper.runner()) != 0) {
            return ZQ_ERR_FAILED;
        }
    }
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtp::readProperty(uint16_t code, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = std::dynamic_pointer_cast<CPtpCommonReadProperty>(
        helper.runner()->createCommand(qctReadProperty, shared_from_this_nothrow()));
    if (command) {
        command->setPropertyId(code);
    }
    return ZQ_OK;
}

void CPtp::setProperty(uint16_t code, const DevicePropDesc& desc)
{
    m_propDescs[code] = desc;
}

const DevicePropDesc& CPtp::getProperty(uint16_t code)
{
    static const DevicePropDesc emptyDesc;
    auto it = m_propDescs.find(code);
    return it == m_propDescs.end() ? emptyDesc : it->second;
}

bool CPtp::existProperty(uint16_t code)
{
    return m_propDescs.count(code) != 0;
}

int CPtp::setPropertyValue(uint16_t code, const ZQVariant& value, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = std::dynamic_pointer_cast<CPtpCommonSetProperty>(
        helper.runner()->createCommand(qctSetProperty, shared_from_this_nothrow()));
    if (command) {
        command->setPropertyId(code);
        command->setData(value);
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Operations that vendor devices provide. The base reports a stub and a neutral value.

bool CPtp::isLiveViewAvailable()
{
    reportStub(QR_ASSERT_FUNCTION);
    return false;
}

int CPtp::startLiveView(const CCallback<int>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::endLiveView(const CCallback<int>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CPtp::isInLiveView()
{
    return false;
}

int CPtp::getLiveViewImage(const CCallback<const CByteArray&>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::captureToRAM(const CCallback<int>&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::captureToFlashCard(const CCallback<int>&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CPtp::captureTerminationSupported()
{
    return false;
}

int CPtp::terminateCapture(const CCallback<int>&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::shootButtonPress(ShutterButtonState, const RunnerPtr&, const CCallback<TransactionPtr>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CPtp::bulbCaptureAvailable()
{
    reportStub(QR_ASSERT_FUNCTION);
    return false;
}

int CPtp::startBulbCapture(const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::stopBulbCapture(const CCallback<int>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::downloadedFromRAM(const ObjectInfo&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::cancelDownloadFromRAM(const ObjectInfo&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::deleteFromFlash(const ObjectInfo&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::startMovieRec(const CCallback<int>&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

int CPtp::stopMovieRec()
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

bool CPtp::videoRecAvailable()
{
    return false;
}

bool CPtp::videoIs16x9()
{
    reportStub(QR_ASSERT_FUNCTION);
    return false;
}

bool CPtp::videoRecInProgress()
{
    return m_videoRecInProgress;
}

int CPtp::afDrive(const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_STATE;
}

int CPtp::afDriveCancel(const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_STATE;
}

int CPtp::setAFArea(int, int, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_STATE;
}

int CPtp::mfDrive(FOCUS_DRIVE_DIRECTION, int16_t, const CCallback<int>&, const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_STATE;
}

int CPtp::getEventsList(const RunnerPtr&)
{
    reportStub(QR_ASSERT_FUNCTION);
    return ZQ_ERR_NOT_IMPLEMENTED;
}

void CPtp::fixCameraSettingsForShooting(const RunnerPtr&)
{
}

void CPtp::restoreCameraSettingsForShooting(const RunnerPtr&)
{
}

void CPtp::notifyTransactionComplete(TransactionPtr)
{
}

// ---------------------------------------------------------------------------
// The runner queue

void CPtp::addQueue(RunnerPtr runner)
{
    if (!runner) {
        return;
    }
    m_queueMutex.lock();
    const bool wasEmpty = m_queues.empty();
    m_queues.push_back(runner);
    if (wasEmpty) {
        watchFrontRunner(runner);
        runner->start();
    }
    m_queueMutex.unlock();
    // New work for the device: its first command goes out on a pass now. A list queued
    // within a beat (the camera deciding what follows an answer that ended another list)
    // gets another pass at once rather than waiting for the clock's next beat; live-view
    // frames keep the clock's pace.
    if (runner->startsAtOnce()) {
        coretickpace::workQueued();
    } else {
        coretickpace::wake();
    }
}

CPtp::RunnerPtr CPtp::currentRunner()
{
    m_queueMutex.lock();
    RunnerPtr runner = m_queues.empty() ? RunnerPtr() : m_queues.front();
    m_queueMutex.unlock();
    return runner;
}

int CPtp::numQueues()
{
    m_queueMutex.lock();
    int count = 0;
    for (const RunnerPtr& runner : m_queues) {
        if (runner && !runner->finishedExecuting()) {
            ++count;
        }
    }
    m_queueMutex.unlock();
    return count;
}

size_t CPtp::numCommandsQueued() const
{
    std::lock_guard<CMutex> guard(m_queueMutex);
    size_t count = 0;
    for (const RunnerPtr& runner : m_queues) {
        if (runner) {
            count += runner->numCommands();
        }
    }
    return count;
}

bool CPtp::containsCommand(uint16_t operationCode)
{
    m_queueMutex.lock();
    bool found = false;
    for (const RunnerPtr& runner : m_queues) {
        if (runner && runner->containsCommand(operationCode)) {
            found = true;
            break;
        }
    }
    m_queueMutex.unlock();
    return found;
}

CString CPtp::queuesDescription()
{
    m_queueMutex.lock();
    CString text;
    for (const RunnerPtr& runner : m_queues) {
        if (!runner || runner->finishedExecuting()) {
            continue;
        }
        text += CString("Queue:\n", -1);
        for (const auto& command : runner->allValidCommands()) {
            if (command) {
                text += CString("\t%1\n", -1).arg(command->description());
            } else {
                text += CString("\tEmpty (command already executed?..)\n", -1);
            }
        }
    }
    m_queueMutex.unlock();
    return text;
}

void CPtp::removeAllQueue()
{
    m_queueMutex.lock();
    if (m_queues.size() >= 2) {
        m_queues.erase(m_queues.begin() + 1, m_queues.end());
    }
    m_queueMutex.unlock();
}

void CPtp::checkQueueThread(const char* function) const
{
    // The front runner is advanced outside the mutex (its completions come back into the
    // queue), so one thread only may advance it: the first that ticks the device.
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected;
    if (!m_tickThread.compare_exchange_strong(expected, self) && expected != self) {
        triggerAssertion("the PTP queue is advanced on the tick thread only", function, kPtpFile, __LINE__);
    }
}

void CPtp::onUpdate(float ms)
{
    checkQueueThread(QR_ASSERT_FUNCTION);
    // Between commands the beat waits for the vendor's next poll (each vendor device notes
    // when it falls due) rather than beating at a quarter second that finds nothing to send.
    if (m_reopening) {
        // A session opened again counts its time-outs and pauses at the quarter second.
        coretickpace::noteDueWithin(float(coretickpace::kIdleBeatMs));
        // The camera's report of the session opened again, and the answer to each step of
        // its setup, are awaited no longer than any opening.
        m_reopenWaitedMs += ms > 0 ? ms : 0;
        if (m_reopenWaitedMs >= transactionTimeLimitMs(0)) {
            Logger() << QR_LOG_FUNCTION << ": the session was not opened again in time";
            m_reopenAbandoned = !m_reopenSettingUp;
            reopenFinished(ZQ_ERR_TIMEOUT);
        } else if (m_reopenSetupDue) {
            m_reopenSetupPauseMs -= ms > 0 ? ms : 0;
            if (m_reopenSetupPauseMs <= 0) {
                sendReopenSetupStep();
            }
        }
        // The queue waits: its front request is held for the session, and nothing else may
        // reach the camera before the session is set up again.
        if (m_reopening) {
            return;
        }
    }
    // A runner that ends on this tick (its last answer came in with the tick) started no
    // command on it, so the runner behind it takes its first step now instead of a tick
    // later. Each runner gets one turn, so a tick still starts at most one command; the
    // bound only matters for a row of runners that end without a command.
    constexpr int kMaxTurns = 16;
    RunnerPtr previous;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        m_queueMutex.lock();
        RunnerPtr runner = m_queues.empty() ? RunnerPtr() : m_queues.front();
        m_queueMutex.unlock();
        if (!runner || runner == previous) {
            return;
        }
        // The runner behind one that just ended has waited no tick time of its own.
        runner->onUpdate(turn == 0 ? ms : 0.0f);
        previous = runner;
        // A step to send keeps the full pace. One awaiting its answer needs no beat before
        // its time-out (the answer wakes the tick), a pause none before it ends. A list that
        // ended and left the queue needs none: what follows is the next list's to say, or
        // the camera's.
        m_queueMutex.lock();
        const bool ended = m_queues.empty() || m_queues.front() != runner;
        m_queueMutex.unlock();
        const CPtpQueueRunner::NextPass next = ended ? CPtpQueueRunner::NextPass{CPtpQueueRunner::NextPass::When::Never, 0}
                                                     : runner->nextPass();
        switch (next.when) {
        case CPtpQueueRunner::NextPass::When::AtOnce:
            coretickpace::noteBusy();
            break;
        case CPtpQueueRunner::NextPass::When::After:
            coretickpace::noteDueWithin(next.ms);
            break;
        case CPtpQueueRunner::NextPass::When::Never:
            break;
        }
    }
}

void CPtp::watchFrontRunner(const RunnerPtr& runner)
{
    const std::weak_ptr<CPtpQueueRunner> weak = runner;
    m_slotQueueFinished = runner->signalFinished().connect(
        std::function<void(int)>([this, weak](int) { queueFinished(weak); }));
}

void CPtp::queueFinished(const std::weak_ptr<CPtpQueueRunner>& runner)
{
    // The finished runner is still emitting; keep it alive until its emission returns.
    RunnerPtr finished = runner.lock();
    std::lock_guard<CMutex> guard(m_queueMutex);
    if (!finished || m_queues.empty() || m_queues.front() != finished) {
        return;
    }
    m_queues.pop_front();
    m_slotQueueFinished.disconnect();
    if (!m_queues.empty()) {
        RunnerPtr next = m_queues.front();
        watchFrontRunner(next);
        next->start();
    }
}

// ---------------------------------------------------------------------------
// Transport device reports

void CPtp::deviceOpened(int result)
{
    if (result == 0) {
        m_deviceOpened = true;
    }
    m_signal_deviceOpened.invoke(result);
}

void CPtp::deviceClosed(int result)
{
    if (result == 0) {
        m_deviceOpened = false;
    }
    m_signal_deviceClosed.invoke(result);
}

void CPtp::sessionOpened(int result)
{
    if (m_reopening) {
        if (m_reopenSettingUp) {
            return;
        }
        if (result != 0) {
            reopenFinished(result);
            return;
        }
        // What the camera forgot with its session is told again first.
        Logger() << QR_LOG_FUNCTION << ": the session is open again; setting it up";
        const std::vector<SessionSetupStep> steps = setupForReopenedSession();
        m_reopenSetup.assign(steps.begin(), steps.end());
        m_reopenSettingUp = true;
        m_reopenWaitedMs = 0;
        sendReopenSetupStep();
        return;
    }
    if (m_reopenAbandoned) {
        m_reopenAbandoned = false;
        Logger() << QR_LOG_FUNCTION << ": late report of the session opened again dropped";
        return;
    }
    if (result == 0) {
        m_sessionOpened = true;
    }
    m_sessionOpenResult = result;
    m_signal_commandSessionOpened.invoke(result);
}

void CPtp::queueSessionOpenFinished(int runnerResult)
{
    // Listeners hear whether a session is open now: success once one is, whatever failed
    // attempts came before; otherwise the camera's error from the transport's report, or,
    // for an open the transport refused or never reported, the runner's own.
    int result = 0;
    if (!m_sessionOpened) {
        result = m_sessionOpenResult != 0 ? m_sessionOpenResult : (runnerResult != 0 ? runnerResult : ZQ_ERR_FAILED);
    }
    m_signal_sessionOpened.invoke(result);
}

void CPtp::sessionClosed(int result)
{
    if (!m_sessionOpened) {
        return;
    }
    if (result == 0) {
        m_sessionOpened = false;
        m_sessionLost = true;
        // The running front runner may be the one whose command is waiting for this
        // report; it stays alive until the report has been delivered.
        std::deque<RunnerPtr> dropped;
        {
            std::lock_guard<CMutex> guard(m_queueMutex);
            dropped.swap(m_queues);
            m_slotQueueFinished.disconnect();
        }
        m_destroyStarted = true;
        m_signal_sessionClosed.invoke(result);
        return;
    }
    m_signal_sessionClosed.invoke(result);
}

bool CPtp::repeatableInNewSession(uint16_t operationCode) const
{
    switch (operationCode) {
    case 0x1004: // GetStorageIDs
    case 0x1005: // GetStorageInfo
    case 0x1006: // GetNumObjects
    case 0x1007: // GetObjectHandles
    case 0x1014: // GetDevicePropDesc
    case 0x1015: // GetDevicePropValue
    case 0x1016: // SetDevicePropValue
        return true;
    default:
        return false;
    }
}

bool CPtp::holdForReopen(const TransactionPtr& transaction)
{
    const uint16_t op = transaction->m_code;
    // Only a session this side holds open can have been dropped by the camera. DeviceInfo
    // and the session's own operations need none; a request already sent in a session
    // opened again is answered as it is.
    if (!m_sessionOpened || m_destroyStarted || transaction->m_sentInNewSession || op == 0x1001 || op == 0x1002 ||
        op == 0x1003) {
        return false;
    }
    const std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    const std::shared_ptr<CPtpTransportDevice> device = m_device.lock();
    if (!transport || !device) {
        return false;
    }
    m_heldForReopen.push_back(transaction);
    if (m_reopening) {
        return true;
    }
    Logger() << QR_LOG_FUNCTION << ": the camera answered operation" << hexText(op)
             << "\"Session Not Open\"; opening the session again";
    m_reopening = true;
    m_reopenAbandoned = false;
    m_reopenWaitedMs = 0;
    if (!transport->openSession(device) && m_reopening) {
        // Refused without a report.
        reopenFinished(ZQ_ERR_FAILED);
    }
    return true;
}

std::vector<CPtp::SessionSetupStep> CPtp::setupForReopenedSession()
{
    return {};
}

void CPtp::sendReopenSetupStep()
{
    m_reopenSetupDue = false;
    if (m_reopenSetup.empty()) {
        reopenFinished(0);
        return;
    }
    const std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    const std::shared_ptr<CPtpTransportDevice> device = m_device.lock();
    if (!transport || !device) {
        reopenFinished(ZQ_ERR_FAILED);
        return;
    }
    const SessionSetupStep& step = m_reopenSetup.front();
    auto transaction =
        std::make_shared<CPtpTransaction>(step.code, step.numParams, step.params[0], step.params[1], step.params[2]);
    transaction->m_outData = step.outData;
    // A refusal of it is the setup's failure, never a reason to open the session again.
    transaction->m_sentInNewSession = true;
    transaction->m_callback = CCallback<TransactionPtr>(this, &CPtp::reopenSetupAnswered);
    m_reopenSetupInFlight = transaction;
    if (transport->sendPtpRequest(device, transaction) == 0 && !transaction->m_completed && m_reopening) {
        transaction->m_abandoned = true;
        reopenFinished(ZQ_ERR_FAILED);
    }
}

void CPtp::reopenSetupAnswered(TransactionPtr transaction)
{
    if (!transaction || transaction != m_reopenSetupInFlight || !m_reopening) {
        return;
    }
    m_reopenSetupInFlight.reset();
    const uint16_t rc = transaction->m_retCode;
    if (rc == PTP_RC_DEVICE_BUSY) {
        // Asked again after a short pause, within the step's time limit.
        m_reopenSetupDue = true;
        m_reopenSetupPauseMs = kReopenSetupBusyPauseMs;
        return;
    }
    if (rc != PTP_RC_OK) {
        Logger() << QR_LOG_FUNCTION
                 << ": the camera refused operation" << hexText(transaction->m_code) << "of the session's setup ("
                 << hexText(rc) << ")";
        reopenFinished(ZQ_ERR_FAILED);
        return;
    }
    m_reopenSetup.pop_front();
    m_reopenWaitedMs = 0;
    m_reopenSetupDue = true;
    m_reopenSetupPauseMs = 0;
}

void CPtp::reopenFinished(int result)
{
    m_reopening = false;
    m_reopenSettingUp = false;
    m_reopenSetupDue = false;
    m_reopenSetup.clear();
    if (m_reopenSetupInFlight) {
        // Its answer, should it still come, is dropped.
        m_reopenSetupInFlight->m_abandoned = true;
        m_reopenSetupInFlight.reset();
    }
    std::vector<TransactionPtr> held;
    held.swap(m_heldForReopen);
    // The completions may drop the device's last owner elsewhere.
    const std::shared_ptr<CPtp> self = shared_from_this_nothrow();
    if (result != 0) {
        Logger() << QR_LOG_FUNCTION << ": the session could not be opened again (" << result << "); the camera is let go";
        for (const TransactionPtr& transaction : held) {
            completeTransaction(transaction);
        }
        dropLink();
        return;
    }
    Logger() << QR_LOG_FUNCTION << ": the session is open and set up again";
    const std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    const std::shared_ptr<CPtpTransportDevice> device = m_device.lock();
    for (const TransactionPtr& transaction : held) {
        if (transaction->m_completed || transaction->m_abandoned) {
            continue; // its issuer gave up waiting meanwhile
        }
        if (!transport || !device || !repeatableInNewSession(transaction->m_code)) {
            Logger() << QR_LOG_FUNCTION << ": operation" << hexText(transaction->m_code)
                     << "is not sent again; it fails with the camera's answer";
            completeTransaction(transaction);
            continue;
        }
        transaction->m_sentInNewSession = true;
        transaction->m_retCode = 0;
        transaction->m_inData = CByteArray();
        if (transport->sendPtpRequest(device, transaction) == 0 && !transaction->m_completed) {
            transaction->m_retCode = PTP_RC_IO_ERROR;
            completeTransaction(transaction);
        }
    }
}

void CPtp::dropLink()
{
    const std::shared_ptr<CPtpTransport> transport = m_transport.lock();
    const std::shared_ptr<CPtpTransportDevice> device = m_device.lock();
    if (m_sessionOpened) {
        sessionClosed(0);
    }
    if (transport && device) {
        transport->closeConnection(device);
    }
}

void CPtp::logPropertyWriteFailure(const TransactionPtr& transaction)
{
    const CByteArray& data = transaction->m_outData;
    if (deviceType() == pdtCanon) {
        if (data.isEmpty() || !data.getData()) {
            return;
        }
        CPtpDataReader reader(data.getData(), data.getSize());
        uint32_t size = 0;
        uint32_t code = 0;
        uint32_t value = 0;
        reader.u32(size);
        reader.u32(code);
        reader.u32(value);
        Logger() << QR_LOG_FUNCTION << "Property code: " << hexText(code);
        Logger() << QR_LOG_FUNCTION << "Property value: " << hexText(value);
        return;
    }
    const uint16_t code = uint16_t(transaction->m_params[0]);
    CString text;
    uint32_t number = 0xFFFFFFFF;
    if (getProperty(code).dataType == DevicePropDesc::dtString) {
        text = unpackString(data, 0);
    } else {
        CPtpDataReader reader(data.getData(), data.getSize());
        if (data.getSize() == 1) {
            uint8_t v = 0;
            reader.u8(v);
            number = v;
        } else if (data.getSize() == 2) {
            uint16_t v = 0;
            reader.u16(v);
            number = v;
        } else if (data.getSize() == 4) {
            reader.u32(number);
        }
    }
    Logger() << QR_LOG_FUNCTION << "Property code:" << hexText(code);
    if (!text.isEmpty()) {
        Logger() << QR_LOG_FUNCTION << "Property value:" << text;
    } else {
        Logger() << QR_LOG_FUNCTION << "Property value:" << hexText(number);
    }
}

void CPtp::transactionComplete(TransactionPtr transaction)
{
    if (!transaction) {
        return;
    }
    const uint16_t op = transaction->m_code;
    const uint16_t rc = transaction->m_retCode;
    if (transaction->m_completed || transaction->m_abandoned) {
        // Completed already (a time-out or a refusal stood in for it); the command that
        // waited for it has moved on.
        Logger() << QR_LOG_FUNCTION << ": late answer" << hexText(rc) << "to operation" << hexText(op)
                 << "dropped";
        return;
    }
    if (rc == PTP_RC_SESSION_NOT_OPEN && holdForReopen(transaction)) {
        return;
    }
    // Refused again in the session opened for it: the camera keeps no session, and every
    // further request would only be refused the same way.
    const bool keepsNoSession = rc == PTP_RC_SESSION_NOT_OPEN && transaction->m_sentInNewSession && m_sessionOpened;
    // The completion may drop the last owner elsewhere; the link is let go after it.
    const std::shared_ptr<CPtp> self = keepsNoSession ? shared_from_this_nothrow() : std::shared_ptr<CPtp>();
    completeTransaction(transaction);
    // A completion that let the camera go itself (the session's setup refused) leaves
    // nothing to drop.
    if (keepsNoSession && self && m_sessionOpened) {
        Logger() << QR_LOG_FUNCTION << ": the camera refused operation" << hexText(op)
                 << "in the session opened again as well; the camera is let go";
        dropLink();
    }
}

void CPtp::completeTransaction(const TransactionPtr& transaction)
{
    if (transaction->m_completed || transaction->m_abandoned) {
        return;
    }
    const uint16_t op = transaction->m_code;
    const uint16_t rc = transaction->m_retCode;
    transaction->m_completed = true;
    if (rc == PTP_RC_TIMEOUT) {
        Logger() << QR_LOG_FUNCTION << ": the camera did not answer operation" << hexText(op) << "in time";
        m_cameraAnswering = false;
        signal_cameraNotAnswering.invoke(op);
    } else if (rc != PTP_RC_IO_ERROR && !m_cameraAnswering) {
        Logger() << QR_LOG_FUNCTION << ": the camera answers again";
        m_cameraAnswering = true;
    }
    if (!isToleratedResponse(op, rc)) {
        Logger() << lmNoRepeat << QR_LOG_FUNCTION << ": ptpTransaction returned error" << hexText(rc) << "("
                 << int(rc) << ")" << " for operation " << hexText(op);
        if (op == 0x1016 || op == 0x9110) {
            logPropertyWriteFailure(transaction);
        }
    }

    if (op == 0x1014) {
        if (rc == PTP_RC_OK) {
            if (unpackPropDesc(transaction->m_inData) == ZQ_OK) {
                signal_propertyUnpacked.invoke(uint16_t(transaction->m_params[0]));
            } else {
                Logger() << QR_LOG_FUNCTION << ": Error unpacking description for "
                         << hexText(transaction->m_params[0]);
                transaction->setDatasetError();
            }
        } else {
            const uint16_t code = uint16_t(transaction->m_params[0]);
            Logger() << QR_LOG_FUNCTION << ": ptpTransaction returned error " << hexText(rc)
                     << " while requesting property descriptor for property " << hexText(code);
            // A body that no longer has a property it described before (a lens or mode
            // change took it away) says so: its old description would be read as present,
            // with a value and a right to write that are gone. It goes, and those who show
            // the property read it again.
            if (rc == PTP_RC_DEVICE_PROP_NOT_SUPPORTED && m_propDescs.erase(code) != 0) {
                Logger() << QR_LOG_FUNCTION << ": property" << hexText(code) << "is gone";
                signal_propertyUnpacked.invoke(code);
            }
        }
    } else if (op == 0x1001) {
        // A DeviceInfo that is missing or cut short leaves the device's DeviceInfo as it
        // was and fails the request; nothing is guessed from a partial dataset.
        bool ok = false;
        if (transaction->m_inData.isEmpty()) {
            Logger() << "Did not receive dev info";
        } else if (unpackDeviceInfo(transaction->m_inData) != ZQ_OK) {
            Logger() << QR_LOG_FUNCTION << ": unusable DeviceInfo dropped";
        } else {
            ok = true;
        }
        if (!ok) {
            transaction->setDatasetError();
        }
        m_signal_deviceInfoReceived.invoke(ok);
    }

    notifyTransactionComplete(transaction);
    // A copy: the completion may release the command that owns the callback's target.
    CCallback<TransactionPtr> callback = transaction->m_callback;
    callback.invoke(transaction);
}

PtpDeviceType CPtp::deviceType() const
{
    return pdtGeneric;
}

// ---------------------------------------------------------------------------
// CQueueHelper

CQueueHelper::CQueueHelper(const std::shared_ptr<CPtp>& ptp, const std::shared_ptr<CPtpQueueRunner>& runner,
                           bool needsSession)
    : m_ptp(ptp)
{
    if (runner) {
        m_runner = runner;
        return;
    }
    m_runner = std::make_shared<CPtpQueueRunner>();
    m_ownRunner = true;
    if (!m_runner) {
        m_error = ZQ_ERR_ALLOC;
    } else if (needsSession && ptp && ptp->sessionLost()) {
        // Queued, the request would only fail at its time limit: the caller hears it now.
        m_error = ZQ_ERR_NOT_CONNECTED;
    }
}

CQueueHelper::~CQueueHelper()
{
    std::shared_ptr<CPtp> ptp = m_ptp.lock();
    if (!ptp || !m_ownRunner || !m_runner || m_error != 0) {
        return;
    }
    if (m_runner->numCommands() > 0) {
        ptp->addQueue(m_runner);
    } else {
        m_runner->invokeFinishedCallbacks(0);
    }
}
