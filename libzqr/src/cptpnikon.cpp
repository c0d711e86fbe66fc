#include "cptpnikon.h"

#include <algorithm>
#include <optional>

#include "cameramodel.h"
#include "command/cptpcommand_common.h"
#include "command/cptpcommand_nikon.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "cptpdatareader.h"
#include "cptptransaction.h"

namespace {
const char* const kNikonFile = "src/cptpnikon";
constexpr uint32_t kNothingStored = 0xFFFFFFFF;
constexpr uint32_t kRamStorageId = 0x00030000;

bool isOk(const CPtp::TransactionPtr& t)
{
    return t && t->m_retCode == PTP_RC_OK;
}

bool objectInRam(const ObjectInfo& info)
{
    if (int(info.deviceType) == 4) {
        return (info.storageID & 1) == 0;
    }
    return info.storageID == kRamStorageId;
}
}

CPtpNikon::CPtpNikon() = default;

CPtpNikon::~CPtpNikon()
{
    m_lvCallback = CCallback<int>();
}

PtpDeviceType CPtpNikon::deviceType() const
{
    return pdtNikon;
}

bool CPtpNikon::repeatableInNewSession(uint16_t operationCode) const
{
    switch (operationCode) {
    case 0x90C7: // GetEvent
    case 0x90C8: // DeviceReady
    case 0x9203: // GetLiveViewImage
        return true;
    default:
        return CPtp::repeatableInNewSession(operationCode);
    }
}

std::vector<CPtp::SessionSetupStep> CPtpNikon::setupForReopenedSession()
{
    // The opening only reads; what the body forgets with its session is live view. Live
    // view that was on is started again and awaited ready, rather than believed on while the
    // body sends no frame.
    std::vector<SessionSetupStep> steps;
    if (isInLiveView()) {
        SessionSetupStep start;
        start.code = 0x9201;
        SessionSetupStep ready;
        ready.code = 0x90C8;
        steps = {start, ready};
    }
    return steps;
}

// ---------------------------------------------------------------------------
// Small helpers

bool CPtpNikon::modelIsOneOf(std::initializer_list<int32_t> models) const
{
    return std::find(models.begin(), models.end(), m_cameraModel) != models.end();
}

uint32_t CPtpNikon::propValue(uint16_t code)
{
    return getProperty(code).currentValue.toUInt32();
}

std::shared_ptr<CPtpGenericPtpTransaction> CPtpNikon::queueTransaction(const RunnerPtr& runner, uint16_t op,
                                                                       int numParams, uint32_t p1, uint32_t p2)
{
    if (!runner) {
        return {};
    }
    auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
        runner->createCommand(qctGenericPtpTransaction, shared_from_this_nothrow()));
    if (command) {
        command->setTransactionParam(op, numParams, p1, p2);
    }
    return command;
}

int CPtpNikon::setPropertyTemporarily(uint16_t code, uint32_t value, const RunnerPtr& runner)
{
    m_storedProperties[code] = ZQVariant(propValue(code));
    return setPropertyValue(code, ZQVariant(value), runner);
}

void CPtpNikon::restoreStoredProperty(uint16_t code, const RunnerPtr& runner)
{
    auto it = m_storedProperties.find(code);
    if (it == m_storedProperties.end()) {
        return;
    }
    const uint32_t saved = it->second.toUInt32();
    m_storedProperties.erase(it);
    if (saved != kNothingStored) {
        setPropertyValue(code, ZQVariant(saved), runner);
    }
}

// ---------------------------------------------------------------------------
// Capabilities

bool CPtpNikon::cameraHasNoVideoSupport() const
{
    return modelIsOneOf({cmNikonD90, cmNikonD300, cmNikonD300s, cmNikonD700, cmNikonD5000, cmNikonD3, cmNikonD3s,
                         cmNikonD3x, cmNikonDf});
}

bool CPtpNikon::cameraHasMultipleMemorySlots() const
{
    return modelIsOneOf({cmNikonD300s, cmNikonD7000, cmNikonD7100, cmNikonD7200, cmNikonD600, cmNikonD610,
                         cmNikonD800, cmNikonD3, cmNikonD3s, cmNikonD3x, cmNikonD4, cmNikonD4s, cmNikonD810,
                         cmNikonD850, cmNikonD750, cmNikonD5});
}

bool CPtpNikon::videoRecordingSupported() const
{
    return m_statusPropSupported && !cameraHasNoVideoSupport();
}

bool CPtpNikon::canShoot()
{
    return !existProperty(0xD102) || propValue(0xD102) == 0;
}

bool CPtpNikon::AFModeIsManual()
{
    return existProperty(0x500A) && propValue(0x500A) == 1;
}

bool CPtpNikon::continuousShootingEnabled()
{
    return existProperty(0x5013) && existProperty(0x5018) && propValue(0x5013) != 1 && propValue(0x5018) > 1;
}

bool CPtpNikon::captureTerminationSupported()
{
    return !modelIsOneOf({cmNikonD90, cmNikonD300, cmNikonD300s, cmNikonD700, cmNikonD5000, cmNikonD5100,
                          cmNikonD7000, cmNikonD3, cmNikonD3s, cmNikonD3x});
}

bool CPtpNikon::statusWordPolled()
{
    return m_statusPropSupported && !cameraHasNoVideoSupport() && isInLiveView() && !m_bulbInProgress;
}

// ---------------------------------------------------------------------------
// Session

int CPtpNikon::finishOpenSession(const RunnerPtr&)
{
    {
        CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
        if (helper.error() != 0) {
            return ZQ_ERR_FAILED;
        }
        const RunnerPtr& r = helper.runner();
        const bool movie = !cameraHasNoVideoSupport();
        readProperty(0xD1B3, r);
        readProperty(0xD0C0, r);
        readProperty(0xD06B, r);
        if (!modelIsOneOf({cmNikonD90, cmNikonD300, cmNikonD300s, cmNikonD700, cmNikonD5000, cmNikonD7000, cmNikonD3,
                           cmNikonD3s, cmNikonD3x})) {
            readProperty(0xD130, r);
        }
        if (m_statusPropSupported && movie) {
            if (isInLiveView()) {
                readProperty(0xD0A4, r);
            }
            if (!modelIsOneOf({cmNikonD5100, cmNikonD7000})) {
                readProperty(0xD1F0, r);
            }
        }
        readProperty(0x5013, r);
        if (modelIsOneOf({cmNikonD300, cmNikonD300s, cmNikonD700, cmNikonD3, cmNikonD3s, cmNikonD3x})) {
            readProperty(0xD1A0, r);
        }
        if (movie) {
            readProperty(0xD061, r);
        }
        if (modelIsOneOf({cmNikonD7000, cmNikonD7100, cmNikonD7200, cmNikonD600, cmNikonD610, cmNikonD800, cmNikonD4,
                          cmNikonD4s, cmNikonDf, cmNikonD810, cmNikonD850, cmNikonD750})) {
            readProperty(0xD087, r);
        }
        if (cameraHasMultipleMemorySlots()) {
            readProperty(0xD148, r);
        }
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return ZQ_ERR_FAILED;
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpNikon::burstNumberPropertyRead));
    readProperty(0x5018, helper.runner());
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpNikon::sessionFinished));
    return ZQ_OK;
}

void CPtpNikon::sessionFinished(int err)
{
    if (err != ZQ_OK) {
        triggerAssertion("err == ZQ_OK", QR_ASSERT_FUNCTION,
                         kNikonFile, __LINE__);
    }
    m_sessionOpenFinished = true;
    m_signal_finishSessionOpened.invoke(err);
}

void CPtpNikon::burstNumberPropertyRead(int err)
{
    if (err != 0 && err != 0x2001) {
        return;
    }
    if (!existProperty(0x5018) || !getProperty(0x5018).setAllowed) {
        return;
    }
    setPropertyValue(0x5018, ZQVariant(1u), RunnerPtr());
}

void CPtpNikon::queueSessionOpenFinished(int result)
{
    CPtp::queueSessionOpenFinished(result);
}

// ---------------------------------------------------------------------------
// Events

int CPtpNikon::getEventsList(const RunnerPtr& runner)
{
    if (!isSessionOpened()) {
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->createCommand(qctNikonEventList, shared_from_this_nothrow());
    ++m_pendingEventLists;
    return ZQ_OK;
}

bool CPtpNikon::parseEventList(const void* data, size_t size, std::vector<EventRecord>& out)
{
    CPtpDataReader reader(data, size);
    uint16_t count = 0;
    if (!reader.u16(count)) {
        return size == 0;
    }
    const bool complete = reader.has(uint64_t(count) * 6);
    out.reserve(out.size() + std::min<uint64_t>(count, reader.remaining() / 6));
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t code = 0;
        uint32_t param = 0;
        if (!reader.has(6) || !reader.u16(code) || !reader.u32(param)) {
            break;
        }
        out.emplace_back(code, param);
    }
    return complete;
}

void CPtpNikon::checkEventList(const TransactionPtr& transaction)
{
    if (!transaction || transaction->m_inData.isEmpty()) {
        return;
    }
    std::vector<EventRecord> records;
    if (!parseEventList(transaction->m_inData.getData(), transaction->m_inData.getSize(), records)) {
        Logger() << "Nikon: event list shorter than its record count, reading" << int(records.size()) << "records";
    }
    for (const EventRecord& record : records) {
        processEvent(record.first, record.second);
    }
}

void CPtpNikon::processEvent(uint16_t code, uint32_t param)
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        triggerAssertion("!helper.error()", QR_ASSERT_FUNCTION, kNikonFile, __LINE__);
    }
    const RunnerPtr& runner = helper.runner();
    switch (code) {
    case 0x4002:
        m_imageStoredInRam[param] = false;
        getObjectInfo(param, runner, false);
        getStorageInfo(m_activeMemoryCardId, runner);
        break;
    case 0x4003:
        signal_objectRemoved.invoke(param);
        getStorageInfo(m_activeMemoryCardId, runner);
        break;
    case 0x4004:
        if (param == 0x00010000) {
            break;
        }
        Logger() << "Storage added:" << ptpHexText(param);
        if (std::find(m_storageIDs.begin(), m_storageIDs.end(), param) == m_storageIDs.end()) {
            m_storageIDs.push_back(param);
        }
        getStorageInfo(param, runner);
        break;
    case 0x4005:
        Logger() << "Storage removed:" << ptpHexText(param);
        m_activeMemoryCardId = 0xFFFFFFFF;
        m_storageIDs.clear();
        getStorageIDs(runner);
        break;
    case 0x4006:
        readProperty(uint16_t(param), runner);
        break;
    case 0x400C:
        if (std::find(m_storageIDs.begin(), m_storageIDs.end(), param) != m_storageIDs.end()) {
            getStorageInfo(param, runner);
        } else {
            Logger() << QR_LOG_FUNCTION
                     << "Storage changed event received for unknown storage";
            m_activeMemoryCardId = 0xFFFFFFFF;
            m_storageIDs.clear();
            getStorageIDs(runner);
        }
        break;
    case 0xC101:
        m_imageStoredInRam[param] = true;
        getObjectInfo(param, runner, false);
        signal_objectInRAM.invoke(ObjectInfo(deviceType(), param));
        break;
    default:
        break;
    }
}

void CPtpNikon::readStatusWordOnOwnRunner()
{
    readProperty(0xD0A4, RunnerPtr());
}

void CPtpNikon::notifyTransactionComplete(TransactionPtr t)
{
    if (!t) {
        return;
    }
    const bool ok = t->m_retCode == PTP_RC_OK;
    switch (t->m_code) {
    case 0x90C7:
        if (m_pendingEventLists > 0) {
            --m_pendingEventLists;
        }
        if (ok) {
            checkEventList(t);
        }
        return;
    case 0x90C0:
        if (!ok) {
            Logger() << "PTP_OC_INITCAPTURETORAM: camera returned error" << ptpHexText(t->m_retCode);
        }
        return;
    case 0x9207:
        if (!ok) {
            m_bulbInProgress = false;
        }
        return;
    case 0x920C:
        if (ok) {
            m_bulbInProgress = false;
        }
        return;
    case 0x920A:
        if (!ok) {
            m_videoRecInProgress = false;
            signal_videoRecStarted.invoke(int(t->m_retCode));
        }
        return;
    case 0x920B:
        if (!ok) {
            signal_videoRecStopped.invoke(int(t->m_retCode));
        } else if (statusWordPolled()) {
            // The flag stays set until the status word confirms the stop; ask for it now
            // rather than after the next poll period.
            m_videoRecInProgress = true;
            readStatusWordOnOwnRunner();
        } else {
            // Nobody polls the status word here (live view off, or the camera does not
            // answer it): announce the stop now, or event polling would stay stopped.
            m_videoRecInProgress = false;
            signal_videoRecStopped.invoke(0);
        }
        return;
    case 0x1014:
        break;
    default:
        return;
    }

    const uint16_t prop = uint16_t(t->m_params[0]);
    if (prop == 0xD1A6) {
        if (existProperty(0xD1A6) && propValue(0xD1A6) == 1 && !m_lvModeWarningShown) {
            m_lvModeWarningShown = true;
            CMessageShower::showBalloon(CString("CC_NikonD800_LVMode_Warning", -1), CMessageShower::mtWarning);
        }
        if (m_statusPropSupported && !cameraHasNoVideoSupport() && isInLiveView()) {
            readStatusWordOnOwnRunner();
        }
    } else if (prop == 0xD102) {
        const uint32_t value = propValue(0xD102);
        if (value == 0) {
            m_prohibitedMessageArmed = true;
        } else {
            Logger() << "Warning condition is set: " << ptpHexText(value);
            if (m_prohibitedMessageArmed) {
                CMessageShower::showShootingProhibitedMessage();
                m_prohibitedMessageArmed = false;
            }
        }
    } else if (prop == 0xD0A4) {
        if (ok && existProperty(0xD0A4)) {
            m_statusPropSupported = true;
            const bool recording = (propValue(0xD0A4) & 0x400) != 0;
            if (recording != m_videoRecInProgress) {
                m_videoRecInProgress = recording;
                if (recording) {
                    signal_videoRecStarted.invoke(0);
                } else {
                    signal_videoRecStopped.invoke(0);
                }
            }
        } else if (t->m_retCode == 0x200A) {
            m_statusPropSupported = false;
        }
    }
}

// ---------------------------------------------------------------------------
// Storage

int CPtpNikon::getStorageIDs(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = queueTransaction(helper.runner(), cameraHasNoVideoSupport() ? 0x1004 : 0x9209, 0);
    if (command) {
        command->setCallbackComplete(
            CCallback<std::shared_ptr<CPtpTransaction>>(this, &CPtpNikon::storageIdsReceived));
    }
    return ZQ_OK;
}

void CPtpNikon::storageIdsReceived(TransactionPtr transaction)
{
    CPtp::storageIdsReceived(transaction);
    if (!isOk(transaction)) {
        return;
    }
    for (uint32_t id : m_storageIDs) {
        if (id & 1) {
            m_activeMemoryCardId = id;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Host and application mode

int CPtpNikon::setHostMode(bool host, const CCallback<int>& done)
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    Logger() << QR_LOG_FUNCTION << " Setting"
             << (host ? "host mode" : "camera mode");
    queueTransaction(helper.runner(), 0x90C2, 1, host ? 1 : 0);
    getEventsList(helper.runner());
    readProperty(0x5013, helper.runner());
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::setAppMode(bool on, const RunnerPtr& runner)
{
    if (!existProperty(0xD1F0)) {
        return ZQ_ERR_FAILED;
    }
    return setPropertyValue(0xD1F0, ZQVariant(on ? 1u : 0u), runner);
}

bool CPtpNikon::appMode()
{
    return existProperty(0xD1F0) && propValue(0xD1F0) != 0;
}

// ---------------------------------------------------------------------------
// Tick

void CPtpNikon::onUpdate(float ms)
{
    if (isDestroyStarted() || !m_sessionOpenFinished) {
        CPtp::onUpdate(ms);
        return;
    }
    // Most ticks have no request due: the runner that gathers this tick's requests is made
    // only when one is, and queued at the end of the tick as before.
    std::optional<CQueueHelper> helper;
    const auto runner = [&]() -> const RunnerPtr& {
        if (!helper) {
            helper.emplace(shared_from_this_nothrow(), RunnerPtr());
        }
        return helper->runner();
    };
    if (m_pendingEventLists == 0) {
        m_eventsTimer += ms;
        if (m_eventsTimer >= kEventsPeriodMs && !videoRecInProgress()) {
            getEventsList(runner());
            m_eventsTimer = 0;
        }
    }
    m_statusTimer += ms;
    if (m_statusTimer >= kStatusPeriodMs && numQueues() == 0) {
        readProperty(0x5001, runner());
        m_statusTimer = 0;
        if (!videoRecInProgress()) {
            readProperty(0xD102, runner());
        }
        readProperty(0x5013, runner());
    }
    m_lvStatusTimer += ms;
    if (m_statusPropSupported && m_lvStatusTimer >= kLvStatusPeriodMs && !m_bulbInProgress &&
        !cameraHasNoVideoSupport() && isInLiveView()) {
        readProperty(0xD0A4, runner());
        m_lvStatusTimer = 0;
    }
    CPtp::onUpdate(ms);
    // Noted after the queue's turn: a read that fell due while a queue ran is due at once
    // when this pass ended that queue.
    if (const float due = msUntilNextPoll(); due >= 0) {
        coretickpace::noteDueWithin(due);
    }
}

float CPtpNikon::msUntilNextPoll()
{
    if (isDestroyStarted() || !m_sessionOpenFinished) {
        return -1.0f;
    }
    float due = -1.0f;
    const auto dueIn = [&due](float ms) { due = due < 0 ? std::max(ms, 0.0f) : std::min(due, std::max(ms, 0.0f)); };
    // The status read waits for an empty queue. Once it has fallen due, a running queue
    // holds it: the pass that ends the queue finds it due, and the queue's command awaiting
    // its answer notes its own time, so the read asks for no beat of its own meanwhile.
    if (m_statusTimer < kStatusPeriodMs || numQueues() == 0) {
        dueIn(kStatusPeriodMs - m_statusTimer);
    }
    if (m_pendingEventLists == 0 && !videoRecInProgress()) {
        dueIn(kEventsPeriodMs - m_eventsTimer);
    }
    if (m_statusPropSupported && !m_bulbInProgress && !cameraHasNoVideoSupport() && isInLiveView()) {
        dueIn(kLvStatusPeriodMs - m_lvStatusTimer);
    }
    return due;
}

// ---------------------------------------------------------------------------
// Live view

bool CPtpNikon::isLiveViewAvailable()
{
    return true;
}

bool CPtpNikon::isInLiveView()
{
    return existProperty(0xD1A2) && propValue(0xD1A2) != 0;
}

int CPtpNikon::startLiveView(const CCallback<int>& done)
{
    if (isInLiveView()) {
        Logger() << QR_LOG_FUNCTION << "LV already started";
        return ZQ_OK;
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& runner = helper.runner();
    auto self = shared_from_this_nothrow();
    if (existProperty(0xD1A0)) {
        m_storedProperties[0xD1A0] = ZQVariant(propValue(0xD1A0));
        Logger() << QR_LOG_FUNCTION << "Setting LV Mode to Tripod";
        if (setPropertyValue(0xD1A0, ZQVariant(1u), runner) != 0) {
            m_storedProperties[0xD1A0] = ZQVariant(kNothingStored);
        }
        runner->createCommand(qctPause, self);
    }
    if (existProperty(0xD061) && propValue(0xD061) != 0 && !AFModeIsManual()) {
        m_storedProperties[0xD061] = ZQVariant(propValue(0xD061));
        setPropertyValue(0xD061, ZQVariant(0u), RunnerPtr());
    }
    if (existProperty(0xD10B)) {
        m_storedProperties[0xD10B] = ZQVariant(propValue(0xD10B));
        if (setPropertyValue(0xD10B, ZQVariant(1u), runner) != 0) {
            runner->clear();
            return ZQ_ERR_FAILED;
        }
    }
    if (existProperty(0xD100) && propValue(0xD100) == 0xFFFFFFFD) {
        setPropertyTemporarily(0xD100, 0xFFFFFFFF, runner);
    }
    runner->createCommand(qctPause, self);
    runner->createCommand(qctNikonStartLiveView, self);
    runner->createCommand(qctNikonWaitDeviceReady, self);
    readProperty(0xD1A2, runner);
    readProperty(0x5013, runner);
    if (existProperty(0xD1A6) && propValue(0xD1A6) == 1) {
        readProperty(0x5003, runner);
    }
    getEventsList(runner);
    m_lvCallback = done;
    runner->addFinishedCallback(CCallback<int>(this, &CPtpNikon::finishFirstPartStartLV));
    return ZQ_OK;
}

void CPtpNikon::finishFirstPartStartLV(int err)
{
    if (err == 0 && m_statusPropSupported && !cameraHasNoVideoSupport()) {
        CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
        readProperty(0xD0A4, helper.runner());
        helper.runner()->addFinishedCallback(CCallback<int>(this, &CPtpNikon::finishStartLV));
        return;
    }
    CCallback<int> callback = m_lvCallback;
    m_lvCallback = CCallback<int>();
    callback.invoke(err);
}

void CPtpNikon::finishStartLV(int)
{
    CCallback<int> callback = m_lvCallback;
    m_lvCallback = CCallback<int>();
    callback.invoke(0);
}

int CPtpNikon::endLiveView(const CCallback<int>& done)
{
    if (!isInLiveView()) {
        return ZQ_OK;
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& runner = helper.runner();
    auto self = shared_from_this_nothrow();
    runner->createCommand(qctNikonEndLiveView, self);
    runner->createCommand(qctNikonWaitDeviceReady, self);
    auto stored = [this](uint16_t code, uint32_t& value) {
        auto it = m_storedProperties.find(code);
        if (it == m_storedProperties.end()) {
            return false;
        }
        value = it->second.toUInt32();
        return value != kNothingStored;
    };
    uint32_t value = 0;
    if (stored(0xD10B, value)) {
        const int rc = setPropertyValue(0xD10B, ZQVariant(value), runner);
        if (rc != 0) {
            runner->clear();
            Logger() << QR_LOG_FUNCTION
                     << "Error restoring RecordingMedia property, error code " << ptpHexText(uint32_t(rc));
            return ZQ_ERR_FAILED;
        }
    }
    if (stored(0xD1A0, value)) {
        setPropertyValue(0xD1A0, ZQVariant(value), runner);
    }
    readProperty(0xD1A2, runner);
    if (stored(0xD061, value) && !AFModeIsManual()) {
        setPropertyValue(0xD061, ZQVariant(value), runner);
        m_storedProperties[0xD061] = ZQVariant(kNothingStored);
    }
    if (existProperty(0xD1A6) && propValue(0xD1A6) == 1) {
        readProperty(0x5003, runner);
    }
    restoreStoredProperty(0xD100, runner);
    getEventsList(runner);
    runner->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::getLiveViewImage(const CCallback<const CByteArray&>& done)
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = std::dynamic_pointer_cast<CPtpCommandNikonGetLiveViewImage>(
        helper.runner()->createCommand(qctNikonGetLiveViewImage, shared_from_this_nothrow()));
    if (command) {
        command->setCallback(done);
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Capture

void CPtpNikon::shootingCommandExecutionBeginning()
{
    signal_shootingCommandAccepted.invoke(0);
}

void CPtpNikon::fixCameraSettingsForShooting(const RunnerPtr& runner)
{
    for (uint16_t code : {uint16_t(0xD130), uint16_t(0xD0C0)}) {
        if (existProperty(code) && propValue(code) != 0 && getProperty(code).setAllowed) {
            m_storedProperties[code] = ZQVariant(propValue(code));
            setPropertyValue(code, ZQVariant(0u), runner);
        }
    }
}

void CPtpNikon::restoreCameraSettingsForShooting(const RunnerPtr& runner)
{
    for (uint16_t code : {uint16_t(0xD130), uint16_t(0xD0C0)}) {
        auto it = m_storedProperties.find(code);
        if (it == m_storedProperties.end()) {
            continue;
        }
        const uint32_t saved = it->second.toUInt32();
        if (saved == kNothingStored || !getProperty(code).setAllowed) {
            continue;
        }
        // The zeroing queued just before has not run yet, so the device's copy still
        // shows the saved value: comparing with it would leave the camera at 0.
        setPropertyValue(code, ZQVariant(saved), runner);
        m_storedProperties.erase(code);
    }
}

int CPtpNikon::captureToRAM(const CCallback<int>& done, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    fixCameraSettingsForShooting(r);
    auto capture = queueTransaction(r, 0x90C0, 1, 0xFFFFFFFF);
    if (capture) {
        capture->setExecutionStartingCallback(CCallback<>(this, &CPtpNikon::shootingCommandExecutionBeginning));
    }
    if (!continuousShootingEnabled()) {
        r->createCommand(qctNikonWaitDeviceReady, shared_from_this_nothrow());
    }
    restoreCameraSettingsForShooting(r);
    getEventsList(r);
    r->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::captureToFlashCard(const CCallback<int>& done, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    const bool initiateCapture = modelIsOneOf({cmNikonD90, cmNikonD300, cmNikonD300s, cmNikonD700, cmNikonD5000,
                                               cmNikonD3, cmNikonD3s, cmNikonDf});
    const bool d3x = m_cameraModel == cmNikonD3x;
    const bool cardPresent = numberOfMemoryCardsPresent() > 0;
    if ((initiateCapture || d3x) && !cardPresent) {
        if (!runner) {
            r->clear();
        }
        if (d3x) {
            triggerAssertion_u("Saving to flash card requested but no card found", QR_ASSERT_FUNCTION, kNikonFile, __LINE__);
        } else {
            triggerAssertion_u("Saving to flash card requested but no card present", QR_ASSERT_FUNCTION, kNikonFile, __LINE__);
        }
        return ZQ_ERR_STATE;
    }
    fixCameraSettingsForShooting(r);
    if (d3x && existProperty(0xD1F0)) {
        setPropertyValue(0xD1F0, ZQVariant(1u), r);
    }
    std::shared_ptr<CPtpGenericPtpTransaction> capture;
    if (initiateCapture) {
        capture = queueTransaction(r, 0x100E, 2, 0, 0);
    } else if (d3x) {
        capture = queueTransaction(r, 0x9207, 1, 0xFFFFFFFF);
    } else {
        capture = queueTransaction(r, 0x9207, 2, 0xFFFFFFFF, cardPresent ? 0 : 1);
    }
    if (capture) {
        capture->setExecutionStartingCallback(CCallback<>(this, &CPtpNikon::shootingCommandExecutionBeginning));
    }
    if (!m_bulbInProgress) {
        r->createCommand(qctNikonWaitDeviceReady, shared_from_this_nothrow());
    }
    restoreCameraSettingsForShooting(r);
    getEventsList(r);
    r->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::terminateCapture(const CCallback<int>& done, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    Logger() << QR_LOG_FUNCTION;
    queueTransaction(helper.runner(), 0x920C, 2, 0, 0);
    getEventsList(helper.runner());
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::cancelDownloadFromRAM(const ObjectInfo& info, const RunnerPtr& runner)
{
    if (!objectInRam(info)) {
        triggerAssertion_u("This object is not captured in RAM",
                           QR_ASSERT_FUNCTION,
                           kNikonFile, __LINE__);
        return -4;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    queueTransaction(helper.runner(), 0x90C3, 1, 0);
    return ZQ_OK;
}

int CPtpNikon::deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner)
{
    if (objectInRam(info)) {
        triggerAssertion_u("This object is not in flash memory",
                           QR_ASSERT_FUNCTION,
                           kNikonFile, __LINE__);
        return -5;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    queueTransaction(helper.runner(), 0x100B, 1, info.handle);
    return ZQ_OK;
}

int CPtpNikon::getLargeThumb(uint32_t handle, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    auto command = queueTransaction(helper.runner(), 0x90C4, 1, handle);
    if (command) {
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            this, [this](std::shared_ptr<CPtpTransaction> t) {
                if (t && t->m_retCode == PTP_RC_OK) {
                    signal_thumbnailReceived.invoke(t->m_inData, t->m_params[0]);
                }
            }));
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Bulb

bool CPtpNikon::bulbCaptureAvailable()
{
    if (!captureTerminationSupported() || !existProperty(0xD100)) {
        return false;
    }
    for (const ZQVariant& v : getProperty(0xD100).enumeration) {
        if (v.toUInt32() == 0xFFFFFFFF) {
            return true;
        }
    }
    return false;
}

int CPtpNikon::startBulbCapture(const RunnerPtr& runner)
{
    if (propValue(0xD100) != 0xFFFFFFFF) {
        const int rc = setPropertyValue(0xD100, ZQVariant(0xFFFFFFFFu), runner);
        if (rc != 0) {
            return rc;
        }
    }
    m_bulbInProgress = true;
    const int rc = captureToFlashCard(CCallback<int>(), runner);
    if (rc != 0) {
        m_bulbInProgress = false;
        return rc;
    }
    return ZQ_OK;
}

int CPtpNikon::stopBulbCapture(const CCallback<int>& done)
{
    return terminateCapture(done, RunnerPtr());
}

// ---------------------------------------------------------------------------
// Movie

bool CPtpNikon::videoRecAvailable()
{
    if (!m_statusPropSupported || cameraHasNoVideoSupport()) {
        return false;
    }
    if (isInLiveView()) {
        readStatusWordOnOwnRunner();
    }
    return true;
}

bool CPtpNikon::videoIs16x9()
{
    return true;
}

uint32_t CPtpNikon::videoRecProhibited()
{
    if (!videoRecAvailable()) {
        return 0xFFFFFFFF;
    }
    if (existProperty(0xD0A4)) {
        return propValue(0xD0A4) & 0x7F8F;
    }
    if (isInLiveView()) {
        readStatusWordOnOwnRunner();
    }
    return 0xFFFFFFFF;
}

int CPtpNikon::startMovieRec(const CCallback<int>& done)
{
    if (!videoRecAvailable()) {
        Logger() << QR_LOG_FUNCTION << "Video capture not supported by this camera";
        return ZQ_ERR_FAILED;
    }
    if (videoRecInProgress()) {
        Logger() << QR_LOG_FUNCTION << "Video capture already in progress";
        return ZQ_OK;
    }
    if (!isInLiveView()) {
        triggerAssertion("isInLiveView()", QR_ASSERT_FUNCTION, kNikonFile, __LINE__);
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const uint32_t p = videoRecProhibited();
    if (p == 0x4000) {
        Logger() << QR_LOG_FUNCTION << " App mode not set, setting";
        if (existProperty(0xD1F0)) {
            setPropertyValue(0xD1F0, ZQVariant(1u), helper.runner());
        }
    } else if (p != 0 && p != 0xFFFFFFFF) {
        Logger() << QR_LOG_FUNCTION << " Video rec prohibited, flags:" << ptpHexText(p);
        const CString title("ALS_ERROR", -1);
        CMessageShower::MessageType type = CMessageShower::mtWarning;
        const char* text = "CC_Lv_In_Photography_Mode";
        if (p & 0x0002) {
            text = "CC_Card_Error";
        } else if (p & 0x0004) {
            text = "CC_Card_Not_Formatted";
        } else if (p & 0x0800) {
            text = "CC_Card_Protected";
        } else if (p & 0x0008) {
            text = "CC_Not_Enough_Free_Space_On_Card";
        } else if (p & 0x2000) {
            endLiveView(CCallback<int>());
        } else {
            Logger() << QR_LOG_FUNCTION << "Can't record video, prohibition flags =" << ptpHexText(p);
            type = CMessageShower::mtError;
        }
        helper.runner()->clear();
        CMessageShower::showMessage(title, CString(text, -1), type);
        return ZQ_ERR_FAILED;
    }
    queueTransaction(helper.runner(), 0x920A, 0);
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpNikon::stopMovieRec()
{
    if (!videoRecInProgress()) {
        Logger() << QR_LOG_FUNCTION << "Video capture not in progress";
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    queueTransaction(helper.runner(), 0x920B, 0);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Lens

int CPtpNikon::afDrive(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    queueTransaction(helper.runner(), 0x90C1, 0);
    return ZQ_OK;
}

int CPtpNikon::setAFArea(int x, int y, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    queueTransaction(helper.runner(), 0x9205, 2, uint32_t(x), uint32_t(y));
    return ZQ_OK;
}

int CPtpNikon::mfDrive(FOCUS_DRIVE_DIRECTION direction, int16_t steps, const CCallback<int>& done,
                       const RunnerPtr& runner)
{
    if (!isInLiveView()) {
        Logger() << QR_LOG_FUNCTION
                 << "Camera must be in Live View mode in order to perform MF";
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    queueTransaction(helper.runner(), 0x9204, 2, uint32_t(direction), uint32_t(int32_t(steps)));
    // The caller's completion ends with the runner, so a lens drive never waits for ever.
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}
