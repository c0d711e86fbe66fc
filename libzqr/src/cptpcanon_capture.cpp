// The operations of the Canon device that make the camera act: the tick with its event
// polling and keep-alive, live view, capture, bulb, movie, lens drive and storage.

#include "command/cptpcommand_canon.h"
#include "command/cptpcommand_common.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "core/tickpace.h"
#include "core/zqerrors.h"
#include "core/logfunction.h"
#include "cptpcanon.h"
#include "cptptransaction.h"

#include <algorithm>
#include <cmath>

namespace {
const char* const kCanonFile = "src/cptpcanon";

constexpr uint16_t kShutterSpeed = 0xD102;
constexpr uint16_t kShootingMode = 0xD105;
constexpr uint16_t kOutputDevice = 0xD1B0;
constexpr uint16_t kEvfMode = 0xD1B1;
constexpr uint16_t kVideoCapture = 0xD1B8;
constexpr uint16_t kAfPrepare = 0xD1BA;
constexpr uint16_t kVideoMode = 0xD1BB;
constexpr uint16_t kDisplayMode = 0xD1BC;
constexpr uint32_t kBulbSpeed = 0x0C;

bool isOlderModel(int32_t model)
{
    return model == 34 || model == 35 || model == 43 || model == 51 || model == 64 || model == 65;
}

bool isSimpleMovieModel(int32_t model)
{
    return isOlderModel(model) || model == 52 || model == 53 || model == 57 || model == 60 || model == 66
           || model == 67 || model == 68 || model == 70;
}
}

// ---------------------------------------------------------------------------
// Tick

void CPtpCanon::onUpdate(float ms)
{
    if (!m_destroyStarted && m_sessionOpenFinished) {
        if (!containsCommand(0x9116)) {
            m_eventPollTime += ms;
            if (m_eventPollTime >= kEventPollPeriodMs) {
                m_eventPollTime = 0;
                getEventsList(RunnerPtr());
            }
        }
        m_keepAliveTime += ms;
        if (m_keepAliveTime > kKeepAlivePeriodMs && !videoRecInProgress()) {
            extendShutdownTime();
            m_keepAliveTime = 0;
        }
        if (m_keepAliveTime > 33000) {
            Logger() << QR_LOG_FUNCTION
                     << "!!!!!!!!!!!error sending \"extend shutdown timmer\" command!!!!!!!!!";
        }
        if (m_evfModeCheckState == 1) {
            evfModeCheckTick(ms);
        }
        coretickpace::noteDueWithin(msUntilNextPoll());
    }
    CPtp::onUpdate(ms);
}

float CPtpCanon::msUntilNextPoll()
{
    if (m_destroyStarted || !m_sessionOpenFinished) {
        return -1.0f;
    }
    // The 300 ms poll has always gone out on the second quarter-second beat after the last
    // one: the beat now waits for that beat's time instead of waking for the empty one
    // between, and the camera is asked no more often than before.
    const float beat = float(coretickpace::kIdleBeatMs);
    float due = std::ceil(std::max(kEventPollPeriodMs - m_eventPollTime, 0.0f) / beat) * beat;
    // The keep-alive waits while a movie records; its overdue time then asks for no beat.
    if (!videoRecInProgress()) {
        due = std::min(due, kKeepAlivePeriodMs - m_keepAliveTime);
    }
    if (m_evfModeCheckState == 1) {
        due = std::min(due, kEvfModeCheckMs - m_evfModeCheckTime);
    }
    // The compares are "beyond", not "at": one millisecond more reaches them.
    return std::max(due, 0.0f) + 1.0f;
}

int CPtpCanon::extendShutdownTime()
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x911D, 0);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Live view

bool CPtpCanon::isLiveViewAvailable()
{
    return currentValue(kShootingMode) < 5;
}

bool CPtpCanon::isInLiveView()
{
    return existProperty(kEvfMode) && existProperty(kOutputDevice) && (currentValue(kOutputDevice) & 2) != 0;
}

int CPtpCanon::startLiveView(const CCallback<int>& done)
{
    if (isInLiveView()) {
        return ZQ_OK;
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    getEventsList(r);
    pause(r, 100);
    if (existProperty(kEvfMode)) {
        m_savedEvfMode = int32_t(currentValue(kEvfMode));
    }
    if (existProperty(kDisplayMode) && currentValue(kDisplayMode) == 2) {
        m_lvDisplayMode = 1;
        m_savedDisplayMode = 2;
        setPropertyValue(kDisplayMode, ZQVariant(1), r);
    }
    pause(r, 80);
    getEventsList(r);
    if (existProperty(kEvfMode)) {
        m_lvEvfMode = 1;
        setPropertyValue(kEvfMode, ZQVariant(1), r);
    }
    pause(r, 100);
    getEventsList(r);
    setPropertyValue(kOutputDevice, ZQVariant(m_keepLcdOnDuringLv ? 3 : 2), r);
    r->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpCanon::endLiveView(const CCallback<int>& done)
{
    if (!isInLiveView()) {
        return ZQ_OK;
    }
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    setPropertyValue(kOutputDevice, ZQVariant(0), r);
    pause(r, 100);
    getEventsList(r);
    if (existProperty(kEvfMode)) {
        setPropertyValue(kEvfMode, ZQVariant(0), r);
        getEventsList(r);
    }
    pause(r, 100);
    if (m_savedDisplayMode != -1) {
        pause(r, 100);
        setPropertyValue(kDisplayMode, ZQVariant(m_savedDisplayMode), r);
        getEventsList(r);
    }
    if (m_savedEvfMode != -1 && existProperty(kEvfMode)) {
        pause(r, 100);
        setPropertyValue(kEvfMode, ZQVariant(m_savedEvfMode), r);
        getEventsList(r);
    }
    r->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpCanon::getLiveViewImage(const CCallback<const CByteArray&>& receiver)
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    if (auto command = std::dynamic_pointer_cast<CPtpCommandCanonGetLiveViewImage>(
            helper.runner()->createCommand(qctCanonGetLiveViewImage, shared_from_this_nothrow()))) {
        command->setCallback(receiver);
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Capture and objects

int CPtpCanon::captureToRAM(const CCallback<int>& done, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x910F, 0);
    getEventsList(helper.runner());
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpCanon::captureToFlashCard(const CCallback<int>& done, const RunnerPtr& runner)
{
    return captureToRAM(done, runner);
}

bool CPtpCanon::hasButtonPressApi() const
{
    return !isOlderModel(m_cameraModel);
}

int CPtpCanon::shootButtonPress(ShutterButtonState state, const RunnerPtr& runner,
                                const CCallback<TransactionPtr>& done)
{
    static const uint32_t kParams[5][3] = {
        {0x9129, 3, 0}, {0x9128, 1, 0}, {0x9128, 3, 0}, {0x9128, 1, 1}, {0x9128, 3, 1},
    };
    if (int(state) < 0 || int(state) > 4) {
        triggerAssertion_u("unknown shoot button state",
                           QR_ASSERT_FUNCTION,
                           kCanonFile, __LINE__);
        return ZQ_ERR_ARGUMENT;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const uint32_t* p = kParams[state];
    const int numParams = state == sbsRelease ? 1 : 2;
    if (auto command = addTransaction(helper.runner(), uint16_t(p[0]), numParams, p[1], p[2])) {
        command->setCallbackComplete(done);
    }
    return ZQ_OK;
}

int CPtpCanon::getLargeThumb(uint32_t handle, const RunnerPtr& runner)
{
    return getThumb(handle, runner);
}

int CPtpCanon::getPartialObject(const ObjectInfo& info, uint32_t offset, uint32_t size, const RunnerPtr& runner,
                                const CCallback<TransactionPtr>& done)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    if (auto command = addTransaction(helper.runner(), 0x9107, 3, info.handle, offset, size)) {
        command->setTransactionObjectInfo(info);
        command->setCallbackComplete(done.isEmpty() ? CCallback<TransactionPtr>(this, &CPtpCanon::objectPartDownloaded)
                                                    : done);
    }
    return ZQ_OK;
}

bool CPtpCanon::isInRam(const ObjectInfo& info)
{
    if (int(info.deviceType) == 4) {
        return (info.storageID & 1) == 0;
    }
    return info.storageID == 0x00030000;
}

int CPtpCanon::downloadedFromRAM(const ObjectInfo& info, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9117, 1, info.handle);
    return ZQ_OK;
}

int CPtpCanon::cancelDownloadFromRAM(const ObjectInfo& info, const RunnerPtr& runner)
{
    if (!isInRam(info)) {
        triggerAssertion_u("This object is not captured in RAM",
                           QR_ASSERT_FUNCTION,
                           kCanonFile, __LINE__);
        return ZQ_ERR_ARGUMENT;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9118, 1, info.handle);
    return ZQ_OK;
}

int CPtpCanon::deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner)
{
    if (isInRam(info)) {
        triggerAssertion_x("object.isInFlash()", "This object is not on the flash memory",
                           QR_ASSERT_FUNCTION,
                           kCanonFile, __LINE__);
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9105, 1, info.handle);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Bulb

bool CPtpCanon::bulbCaptureAvailable()
{
    if (!existProperty(kShutterSpeed)) {
        return false;
    }
    const DevicePropDesc& desc = getProperty(kShutterSpeed);
    for (const ZQVariant& v : desc.enumeration) {
        if (v == ZQVariant(kBulbSpeed)) {
            return true;
        }
    }
    return desc.currentValue.toUInt32() == kBulbSpeed || currentValue(kShootingMode) == 4;
}

bool CPtpCanon::bulbShutterSpeedSet()
{
    return currentValue(kShutterSpeed) == kBulbSpeed || currentValue(kShootingMode) == 4;
}

int CPtpCanon::startBulbCapture(const RunnerPtr& runner)
{
    if (!bulbCaptureAvailable()) {
        return ZQ_ERR_STATE;
    }
    if (existProperty(kShutterSpeed) && currentValue(kShutterSpeed) != kBulbSpeed
        && getProperty(kShutterSpeed).setAllowed) {
        if (setPropertyValue(kShutterSpeed, ZQVariant(kBulbSpeed), RunnerPtr()) != 0) {
            return ZQ_ERR_FAILED;
        }
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    if (isOlderModel(m_cameraModel)) {
        addTransaction(r, 0x9125, 0);
        return ZQ_OK;
    }
    shootButtonPress(sbsHalfPressNoAf, r, CCallback<TransactionPtr>());
    getEventsList(r);
    addTransaction(r, 0x9128, 2, 2, 1);
    getEventsList(r);
    return ZQ_OK;
}

int CPtpCanon::stopBulbCapture(const CCallback<int>& done)
{
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    if (isOlderModel(m_cameraModel)) {
        addTransaction(r, 0x9126, 0);
    } else {
        shootButtonPress(sbsRelease, r, CCallback<TransactionPtr>());
        getEventsList(r);
    }
    getEventsList(r);
    r->addFinishedCallback(done);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Movie

bool CPtpCanon::videoRecAvailable()
{
    return existProperty(kVideoCapture);
}

bool CPtpCanon::videoIs16x9()
{
    if (!existProperty(kVideoMode)) {
        triggerAssertion("existProperty(PTPCanonProp_VideoMode)", QR_ASSERT_FUNCTION, kCanonFile,
                         __LINE__);
    }
    return currentValue(kVideoMode) == 2;
}

bool CPtpCanon::cameraRequiresComplexVideoActivation() const
{
    return !isSimpleMovieModel(m_cameraModel);
}

int CPtpCanon::startMovieRec(const CCallback<int>& done)
{
    if (!videoRecAvailable()) {
        Logger() << QR_LOG_FUNCTION << ": video capture is not available";
        return ZQ_ERR_STATE;
    }
    if (videoRecInProgress()) {
        Logger() << QR_LOG_FUNCTION << ": video capture is already in progress";
        return ZQ_ERR_BUSY;
    }
    if (!existProperty(kVideoCapture)) {
        Logger() << QR_LOG_FUNCTION << ": PTPCanonProp_VideoCapture desc doesn't exist";
        return ZQ_ERR_STATE;
    }
    if (numberOfMemoryCardsPresent() < 1) {
        return ZQ_ERR_FAILED;
    }
    Logger() << QR_LOG_FUNCTION << ": starting video recording";
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    m_savedCaptureDestination = currentImageCaptureDestination();
    setCaptureDestination(isdMemoryCard, r);
    int result = 0;
    bool failed = false;
    if (!cameraRequiresComplexVideoActivation()) {
        result = setPropertyValue(kDisplayMode, ZQVariant(2), r);
        getEventsList(r);
        failed = result != 0;
        if (!failed && existProperty(kEvfMode)) {
            result = setPropertyValue(kEvfMode, ZQVariant(2), r);
            getEventsList(r);
            failed = result != 0;
        }
    } else {
        if (isInLiveView()) {
            getEventsList(r);
            pause(r, 50);
            endLiveView(CCallback<int>());
            pause(r, 500);
        }
        addTransaction(r, 0x9133, 0);
        getEventsList(r);
        pause(r, 500);
        setPropertyValue(kOutputDevice, ZQVariant(2), r);
        getEventsList(r);
    }
    if (!failed) {
        getEventsList(r);
        pause(r, 500);
        result = setPropertyValue(kVideoCapture, ZQVariant(4), r);
        getEventsList(r);
    }
    r->addFinishedCallback(CCallback<int>(this, &CPtpCanon::videoRecStarted));
    r->addFinishedCallback(done);
    if (result == 0) {
        m_startingVideoCapture = true;
    }
    return result;
}

void CPtpCanon::videoRecStarted(int)
{
    m_startingVideoCapture = false;
}

void CPtpCanon::videoRecStopped(int)
{
    setCaptureDestination(m_savedCaptureDestination, RunnerPtr());
}

int CPtpCanon::stopMovieRec()
{
    if (!videoRecAvailable()) {
        Logger() << QR_LOG_FUNCTION << ": video capture is not available";
        return ZQ_ERR_STATE;
    }
    if (!videoRecInProgress()) {
        Logger() << QR_LOG_FUNCTION << ": video capture is not in progress";
        return ZQ_ERR_STATE;
    }
    if (!existProperty(kVideoCapture)) {
        Logger() << QR_LOG_FUNCTION << ": PTPCanonProp_VideoCapture desc doesn't exist";
        return ZQ_ERR_STATE;
    }
    Logger() << QR_LOG_FUNCTION << ": stopping video recording";
    CQueueHelper helper(shared_from_this_nothrow(), RunnerPtr());
    if (helper.error() != 0) {
        return helper.error();
    }
    const RunnerPtr& r = helper.runner();
    r->addFinishedCallback(CCallback<int>(this, &CPtpCanon::videoRecStopped));
    int result = setPropertyValue(kVideoCapture, ZQVariant(0), r);
    if (result != 0) {
        return result;
    }
    if (cameraRequiresComplexVideoActivation()) {
        addTransaction(r, 0x9134, 0);
        result = setPropertyValue(kOutputDevice, ZQVariant(2), RunnerPtr());
    }
    pause(r, 100);
    getEventsList(r);
    pause(r, 100);
    if (m_lvDisplayMode != -1) {
        result = setPropertyValue(kDisplayMode, ZQVariant(m_lvDisplayMode), r);
        getEventsList(r);
    }
    if (result != 0) {
        return result;
    }
    if (m_lvEvfMode != -1 && existProperty(kEvfMode)) {
        result = setPropertyValue(kEvfMode, ZQVariant(m_lvEvfMode), r);
        getEventsList(r);
        return result;
    }
    return ZQ_OK;
}

void CPtpCanon::notifyTransactionComplete(TransactionPtr transaction)
{
    if (!transaction || transaction->m_code != 0x9110 || transaction->m_retCode == PTP_RC_OK) {
        return;
    }
    const CByteArray& data = transaction->m_outData;
    if (data.getSize() < 12 || !data.getData()) {
        return;
    }
    const auto* b = static_cast<const uint8_t*>(data.getData());
    auto u32 = [b](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
    };
    if (u32(4) != kVideoCapture) {
        return;
    }
    const uint32_t value = u32(8);
    if (value == 4) {
        signal_videoRecStarted.invoke(transaction->m_retCode);
    } else if (value == 0) {
        signal_videoRecStopped.invoke(transaction->m_retCode);
    }
}

// ---------------------------------------------------------------------------
// Lens and zoom

bool CPtpCanon::hasAf() const
{
    const int32_t m = m_cameraModel;
    return !(m == 34 || m == 43 || m == 51 || m == 64 || m == 65);
}

int CPtpCanon::afDrive(const RunnerPtr& runner)
{
    if (!existProperty(kAfPrepare)) {
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    setPropertyValue(kAfPrepare, ZQVariant(1), helper.runner());
    addTransaction(helper.runner(), 0x9154, 0);
    return ZQ_OK;
}

int CPtpCanon::afDriveCancel(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9160, 0);
    return ZQ_OK;
}

int CPtpCanon::setAFArea(int x, int y, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9159, 2, uint32_t(x), uint32_t(y));
    return ZQ_OK;
}

int CPtpCanon::mfDrive(FOCUS_DRIVE_DIRECTION direction, int16_t step, const CCallback<int>& done,
                       const RunnerPtr& runner)
{
    if (!(step < 3 && step > 0)) {
        triggerAssertion("step < 3 && step > 0",
                         QR_ASSERT_FUNCTION,
                         kCanonFile, __LINE__);
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    const uint32_t param = direction == FOCUS_DRIVE_NEAR ? uint32_t(uint16_t(step)) : uint32_t(uint16_t(step)) + 0x8000;
    addTransaction(helper.runner(), 0x9155, 1, param);
    helper.runner()->addFinishedCallback(done);
    return ZQ_OK;
}

int CPtpCanon::setZoom(uint32_t zoom, const RunnerPtr& runner)
{
    if (zoom != 1 && zoom != 5 && zoom != 10) {
        return ZQ_ERR_ARGUMENT;
    }
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        return helper.error();
    }
    addTransaction(helper.runner(), 0x9158, 1, zoom);
    return ZQ_OK;
}

// ---------------------------------------------------------------------------
// Storage

int CPtpCanon::getStorageIDs(const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        triggerAssertion("helper.error() == ZQ_OK", QR_ASSERT_FUNCTION,
                         kCanonFile, __LINE__);
        return helper.error();
    }
    if (auto command = addTransaction(helper.runner(), 0x9101, 0)) {
        command->setCallbackComplete(CCallback<TransactionPtr>(this, &CPtpCanon::storageIdsReceived));
    }
    return ZQ_OK;
}

int CPtpCanon::getStorageInfo(uint32_t storageId, const RunnerPtr& runner)
{
    CQueueHelper helper(shared_from_this_nothrow(), runner);
    if (helper.error() != 0) {
        triggerAssertion("helper.error() == ZQ_OK",
                         QR_ASSERT_FUNCTION,
                         kCanonFile, __LINE__);
        return helper.error();
    }
    if (auto command = std::dynamic_pointer_cast<CPtpCommandCanonGetStorageInfo>(
            helper.runner()->createCommand(qctCanonGetStorageInfo, shared_from_this_nothrow()))) {
        command->setStorageId(storageId);
        command->setCallbackComplete(CCallback<TransactionPtr>(this, &CPtpCanon::storageInfoReceived));
    }
    return ZQ_OK;
}
