// Shooting of the PTP camera: to RAM or card, bulb, movie, autofocus and the exposure and
// image-quality queries the shooting programs ask.
#include "ptp/ccameraptp.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "ptp/cptppropgeneric.h"

namespace {
// Roles of the shooting programs this camera tests.
constexpr int kRoleVideoRecording = 1;
constexpr int kRoleBurst = 2;
constexpr int kRoleFpsMeasurement = 3;
constexpr int kRoleStack = 8;

// The RAW and JPEG download modes: the camera's flags, or the settings when they say so.
void downloadModes(CCamera::DownloadFlags flags, int& raw, int& jpeg)
{
    raw = jpeg = int(flags);
    if (flags == CCamera::DownloadModesFromPreferences) {
        raw = CCameraPtp::setting("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(0)).toInt32();
        jpeg = CCameraPtp::setting("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0)).toInt32();
    }
}
} // namespace

int CCameraPtp::shoot(bool toCard)
{
    if (isVirtualObject()) {
        return requestRemoteShot();
    }
    if (!m_ptp) {
        return ZQ_ERR_FAILED;
    }
    const bool card = toCard || savingToFlashRequested();
    Logger() << QR_LOG_FUNCTION << (card ? "Saving to flash requested" : "Saving to RAM");
    int rc;
    if (card && !canSaveToFlash()) {
        Logger() << "Cannot save to flash - shooting to RAM";
        showFlashWarning();
        rc = m_ptp->captureToRAM(CCallback<int>(this,
                                                [this](int result) {
                                                    if (result != 0) {
                                                        CMessageShower::showMessage(
                                                            CString("ALS_ERROR"),
                                                            CString("CC_Not_Enough_Free_Space_On_Card"),
                                                            CMessageShower::mtError);
                                                    }
                                                    queueFinished(result);
                                                }),
                                 nullptr);
    } else if (card) {
        Logger() << "Shooting to flash";
        rc = m_ptp->captureToFlashCard(CCallback<int>(this, &CCameraPtp::queueFinished), nullptr);
    } else {
        rc = m_ptp->captureToRAM(CCallback<int>(this, &CCameraPtp::queueFinished), nullptr);
    }
    if (rc != 0) {
        Logger() << QR_LOG_FUNCTION << "ERROR " << rc << "\r\n";
        return rc;
    }
    Logger() << QR_LOG_FUNCTION << "finish\r\n";
    return ZQ_OK;
}

void CCameraPtp::showFlashWarning()
{
    if (m_flashWarningShown) {
        return;
    }
    m_flashWarningShown = true;
    CMessageShower::showMessage(CString(), CString("CC_Camera_cannot_save_to_flash"), CMessageShower::mtWarning);
}

bool CCameraPtp::savingToFlashRequested() const
{
    if (!m_ptp) {
        return false;
    }
    int raw = 0;
    int jpeg = 0;
    downloadModes(m_downloadFlags, raw, jpeg);
    if (!memoryCardPresent()) {
        return false;
    }
    const CString quality = currentPropertyValueText(ptImageQuality).toLower();
    const bool hasJpeg = quality.contains(CString("jpeg")) || quality.contains(CString("tif"));
    const bool hasRaw = quality.contains(CString("raw"));
    if (hasJpeg && !hasRaw) {
        return jpeg != 0;
    }
    if (hasRaw && !hasJpeg) {
        return raw != 0;
    }
    return (jpeg | raw) != 0;
}

bool CCameraPtp::canSaveToFlash() const
{
    if (!m_ptp || !memoryCardPresent()) {
        return false;
    }
    switch (m_ptp->cameraModel()) {
    case 1: // D90
    case 2: // D300
    case 3: // D300S
    case 4: // D700
    case 5: // D5000
    case 18: // D3
        return !useLiveViewForShooting();
    default:
        return true;
    }
}

bool CCameraPtp::useLiveViewForShooting() const
{
    if (setting("Preferences/Canon/UseLvForShooting", ZQVariant(true)).toBool()) {
        return true;
    }
    const bool manualFocus = lensInManualMode();
    if (!manualFocus && !m_mfWarningShown) {
        m_mfWarningShown = true;
        CMessageShower::showBalloon(CString("CC_Shooting_Without_Live_View_Only_With_MF"), CMessageShower::mtInfo);
    }
    return !manualFocus;
}

bool CCameraPtp::canTerminateShooting() const
{
    return m_ptp && m_ptp->captureTerminationSupported();
}

int CCameraPtp::terminateShooting()
{
    if (!canTerminateShooting()) {
        return ZQ_ERR_STATE;
    }
    return m_ptp->terminateCapture(CCallback<int>(), nullptr);
}

bool CCameraPtp::bulbCaptureAvailable()
{
    return m_ptp && m_ptp->bulbCaptureAvailable();
}

int CCameraPtp::startBulbCapture()
{
    if (!m_ptp) {
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        return helper.error();
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    return m_ptp->startBulbCapture(helper.runner());
}

int CCameraPtp::stopBulbCapture(const CCallback<int>& done)
{
    if (!m_ptp) {
        return ZQ_ERR_STATE;
    }
    return m_ptp->stopBulbCapture(done);
}

bool CCameraPtp::videoRecAvailable()
{
    if (isVirtualObject()) {
        return m_mirrorVideoRecAvailable;
    }
    return m_ptp && m_ptp->videoRecAvailable();
}

int CCameraPtp::startVideoRecording()
{
    if (!m_ptp) {
        return ZQ_ERR_FAILED;
    }
    if (!memoryCardPresent()) {
        CMessageShower::showMessage(CString(), CString("CC_No_Movie_Recording_Without_Flashcard"),
                                    CMessageShower::mtWarning);
        return ZQ_ERR_FAILED;
    }
    if (m_ptp->isInLiveView() && m_lv && m_lv->zoom() != 0) {
        m_lv->setZoom(0);
        m_ptp->pause(nullptr, 100);
    }
    return m_ptp->startMovieRec(CCallback<int>(this, &CCameraPtp::queueFinished));
}

int CCameraPtp::stopVideoRecording()
{
    if (!m_ptp) {
        return ZQ_ERR_FAILED;
    }
    return m_ptp->stopMovieRec();
}

bool CCameraPtp::isVideoRecInProgress() const
{
    return m_ptp && m_ptp->videoRecInProgress();
}

bool CCameraPtp::videoIs16x9()
{
    return m_ptp && m_ptp->videoIs16x9();
}

void CCameraPtp::videoRecStartedWithError(int err)
{
    if (programRole() != kRoleVideoRecording) {
        return;
    }
    programRequestComplete(err);
    if (err == 0) {
        m_signalVideoRecordingStarted.invoke();
    }
}

void CCameraPtp::videoRecStoppedWithError(int err)
{
    if (programRole() != kRoleVideoRecording) {
        triggerAssertion("prg.get() && prg->role() == CCameraProgram::prVideoRecording",
                         QR_ASSERT_FUNCTION, kFile, __LINE__);
        return;
    }
    programRequestComplete(err);
    if (err == 0) {
        m_signalVideoRecordingStopped.invoke();
    }
}

// ---------------------------------------------------------------------------------------
// Autofocus

int CCameraPtp::startAutofocus()
{
    if (!m_ptp) {
        return ZQ_ERR_STATE;
    }
    // A new focus drive: the next question about it starts a new pause.
    m_afPauseLeftMs = -1;
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != 0) {
        return helper.error();
    }
    const int rc = m_ptp->afDrive(helper.runner());
    if (rc != ZQ_OK) {
        return rc;
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    if (ICameraPtpLiveView* lv = ptpLiveView()) {
        lv->focusDriveStarted();
    }
    return ZQ_OK;
}

bool CCameraPtp::isAutofocus()
{
    if (isCanon()) {
        // The camera does not report the end of its focus drive: the program is told that
        // focusing goes on for the configured pause, counted in tick time. The tick thread
        // that asks must never be put to sleep.
        if (m_afPauseLeftMs < 0) {
            const int seconds = setting("Preferences/General/AutoFocusPause", ZQVariant(3)).toInt32();
            if (seconds > 0) {
                m_afPauseLeftMs = float(seconds) * 1000.0f;
                return true;
            }
        } else if (m_afPauseLeftMs > 0) {
            return true;
        }
        m_afPauseLeftMs = -1;
        if (m_ptp) {
            m_ptp->afDriveCancel(nullptr);
        }
        return false;
    }
    std::shared_ptr<CCameraLV> lv = liveView();
    if (lv && lv->isStarted()) {
        if (ICameraPtpLiveView* ptpLv = ptpLiveView()) {
            return ptpLv->focusDriving();
        }
    }
    return false;
}

bool CCameraPtp::hasAutofocus() const
{
    return true;
}

// ---------------------------------------------------------------------------------------
// Exposure and image-quality queries

bool CCameraPtp::isManualMode()
{
    std::shared_ptr<CCameraProperties> props = properties();
    if (!props) {
        return false;
    }
    std::shared_ptr<CCameraPropBase> mode = props->propertyByType(ptExposureMode);
    if (!mode) {
        return false;
    }
    const CString name = mode->currentItemName();
    return name == CString("CC_RCC_AEM_M") || name.toLower().contains(CString("manual")) || name == CString("M")
           || name.contains(CString("CC_RCC_AEM_BULB"));
}

float CCameraPtp::currentExposureTime()
{
    auto expTime = std::dynamic_pointer_cast<CPtpPropExpTime>(property(ptShutterSpeed));
    if (!expTime) {
        return 0.0f;
    }
    return expTime->duration(expTime->currentItem());
}

bool CCameraPtp::isDoubleImage() const
{
    std::shared_ptr<CCameraPropBase> quality = property(ptImageQuality);
    return quality && quality->currentItemName().contains(CString("+"));
}

uint32_t CCameraPtp::bestJpegImageQualityId() const
{
    auto imgQual = std::dynamic_pointer_cast<CPtpPropImageQuality>(property(ptImageQuality));
    if (!imgQual) {
        triggerAssertion("imgQual.get()", QR_ASSERT_FUNCTION, kFile,
                         __LINE__);
        return 0xFFFFFFFF;
    }
    return imgQual->itemId(imgQual->bestJpegImageQualityItemIndex());
}

CSizex<uint32_t> CCameraPtp::maxImageSize() const
{
    CSizex<uint32_t> best(0, 0);
    std::shared_ptr<CCameraPropBase> quality = property(ptImageQuality);
    if (!quality) {
        return best;
    }
    int64_t bestArea = 0;
    for (int32_t i = 0; i < quality->numItems(); ++i) {
        const CString name = quality->itemName(i);
        const int width = name.substrBetweenDelimiters(CString("("), CString("x")).toInt();
        const int height = name.substrBetweenDelimiters(CString("x"), CString(")")).toInt();
        const int64_t area = int64_t(width) * int64_t(height);
        if (width > 0 && height > 0 && area > bestArea) {
            bestArea = area;
            best = CSizex<uint32_t>(uint32_t(width), uint32_t(height));
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// Program tracking

void CCameraPtp::programStarted()
{
    if (!isNikon()) {
        return;
    }
    const int role = programRole();
    if (role == kRoleBurst || role == kRoleFpsMeasurement || role == kRoleStack) {
        ++m_burstProgramCount;
        m_bContinuousShooting = true;
    }
}

void CCameraPtp::programFinished()
{
    if (isNikon()) {
        m_bContinuousShooting = false;
    }
    // The end of the node's program that took a mirror's shot answers that mirror.
    CClient asked(nullptr);
    bool terminated = false;
    {
        std::lock_guard<CMutex> lock(m_remoteShotMutex);
        std::swap(asked, m_remoteShotClient);
        terminated = m_remoteShotTerminated;
        m_remoteShotTerminated = false;
    }
    if (!asked.isEmpty()) {
        answerRemoteShot(asked, terminated ? ZQ_ERR_FAILED : ZQ_OK);
    }
}

void CCameraPtp::programTerminated()
{
    if (isNikon()) {
        m_bContinuousShooting = false;
    }
    std::lock_guard<CMutex> lock(m_remoteShotMutex);
    if (!m_remoteShotClient.isEmpty()) {
        m_remoteShotTerminated = true;
    }
}
