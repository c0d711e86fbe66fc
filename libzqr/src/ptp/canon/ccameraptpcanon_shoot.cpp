// The Canon camera's capture destination, single shot, bursts, bulb and movies.
#include "ptp/canon/ccameraptpcanon.h"

#include "ccameralv.h"
#include "ccameraproperties.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "cptpcanon.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"
#include "cptptransport.h"
#include "ptp/canon/cptppropcanon.h"
#include "ptp/canon/cptppropcanonshspeed.h"

namespace {
const char* const kFileShoot = "src/ptp/canon/ccameraptpcanon_shoot";
}

// ---------------------------------------------------------------------------------------
// Capture destination

void CCameraPtpCanon::downloadModes(int& rawMode, int& jpegMode) const
{
    if (m_downloadFlags == DownloadModesFromPreferences) {
        rawMode = setting("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(0)).toInt32();
        jpegMode = setting("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0)).toInt32();
    } else {
        rawMode = jpegMode = int(m_downloadFlags);
    }
}

int CCameraPtpCanon::smartphoneServiceKind()
{
    ProgramHooks hooks = programHooks();
    if (!hooks.wifiServiceKind) {
        return -1;
    }
    return hooks.wifiServiceKind(std::static_pointer_cast<CCameraPtpCanon>(selfPtr()));
}

void CCameraPtpCanon::updateCaptureDestination()
{
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    if (!canon) {
        return;
    }
    int rawMode = 0, jpegMode = 0;
    downloadModes(rawMode, jpegMode);
    std::shared_ptr<CCameraProperties> props = properties();
    std::shared_ptr<CCameraPropBase> quality = props ? props->propertyByType(ptImageQuality) : nullptr;
    if (quality && memoryCardPresent()) {
        const CString name = quality->currentItemName().toLower();
        const bool jpeg = name.contains(CString("jpeg")) || name.contains(CString("tif"));
        const bool raw = name.contains(CString("raw"));
        int mode = rawMode | jpegMode;
        if (jpeg && !raw) {
            mode = jpegMode;
        } else if (!jpeg && raw) {
            mode = rawMode;
        }
        if (mode != 0) {
            if (canon->numberOfMemoryCardsPresent() == -1) {
                return;
            }
            canon->setCaptureDestination(CPtpCanon::isdMemoryCard, nullptr);
            return;
        }
    }
    CPtpCanon::ImageSavingDestination dest = CPtpCanon::isdComputer;
    std::shared_ptr<CPtpTransport> transport = canon->transport();
    if (isNewCamera(model()) && transport && transport->isPtpIpTransport() && smartphoneServiceKind() == 1) {
        dest = CPtpCanon::isdMemoryCard;
    }
    canon->setCaptureDestination(dest, nullptr);
}

void CCameraPtpCanon::onStorageInfoReceived()
{
    updateCaptureDestination();
}

void CCameraPtpCanon::preferencesChanged()
{
    if (std::shared_ptr<CPtpCanon> canon = ptpCanon()) {
        canon->keepLcdOnDuringLv(setting("Preferences/Canon/LvKeepLCDOn", ZQVariant(0)).toInt32() != 0);
    } else {
        triggerAssertion("ptpCanon != nullptr", QR_ASSERT_FUNCTION, kFileShoot,
                         __LINE__);
    }
    updateCaptureDestination();
    CCamera::preferencesChanged();
}

void CCameraPtpCanon::propertyChanged(const std::shared_ptr<CCameraPropBase>& prop)
{
    CCamera::propertyChanged(prop);
    if (!deviceListNode()) {
        triggerAssertion("deviceInfo",
                         QR_ASSERT_FUNCTION,
                         kFileShoot, __LINE__);
        return;
    }
    // Changes a running program makes do not move the destination.
    if (prop && prop->type() == ptImageQuality && !program() && m_ptp && memoryCardInformationAvailable()) {
        updateCaptureDestination();
    }
}

// ---------------------------------------------------------------------------------------
// Single shot

bool CCameraPtpCanon::mluIsOn() const
{
    std::shared_ptr<CCameraProperties> props = properties();
    std::shared_ptr<CCameraPropBase> mlu = props ? props->propertyByType(ptMlu) : nullptr;
    return mlu && mlu->currentItemId() != 0;
}

bool CCameraPtpCanon::useLiveViewForShooting() const
{
    if (setting("Preferences/Canon/UseLvForShooting", ZQVariant(true)).toBool()) {
        return true;
    }
    if (hasSmartAutofocus() || lensInManualMode()) {
        return false;
    }
    if (!m_mfWarningShown) {
        m_mfWarningShown = true;
        CMessageShower::showBalloon(CString("CC_Shooting_Without_Live_View_Only_With_MF"), CMessageShower::mtInfo);
    }
    return true;
}

int CCameraPtpCanon::takePicture()
{
    return CCameraPtp::shoot(false);
}

int CCameraPtpCanon::shoot(bool)
{
    if (isVirtualObject()) {
        return requestRemoteShot();
    }
    Logger() << QR_LOG_FUNCTION << "begin";
    updateCaptureDestination();
    if (!hasSmartAutofocus()) {
        Logger() << name() << "using old good takePicture()";
        return CCameraPtp::shoot(false);
    }
    Logger() << name() << "taking a picture the Smart Way";
    const bool mlu = mluIsOn();
    const int pause = setting("Preferences/Canon/MirrorLockUpPause", ZQVariant(1000)).toInt32();
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        triggerAssertion("helper.error() == ZQ_OK", QR_ASSERT_FUNCTION, kFileShoot, __LINE__);
        return helper.error();
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    const int rc = shootButtonPress(helper.runner());
    if (rc != ZQ_OK) {
        return rc;
    }
    if (mlu && m_lv && !m_lv->isStarted()) {
        // The first press raises the mirror, the second exposes.
        m_ptp->pause(helper.runner(), float(pause));
        return shootButtonPress(helper.runner());
    }
    return ZQ_OK;
}

int CCameraPtpCanon::shootButtonPress(const std::shared_ptr<CPtpQueueRunner>& runner)
{
    if (!m_ptp) {
        triggerAssertion("m_ptp != nullptr", QR_ASSERT_FUNCTION, kFileShoot, __LINE__);
        return ZQ_ERR_STATE;
    }
    CQueueHelper helper(m_ptp, runner);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    const std::shared_ptr<CPtpQueueRunner>& r = helper.runner();
    m_ptp->getEventsList(r);
    m_ptp->shootButtonPress(sbsHalfPressNoAf, r, CCallback<CPtp::TransactionPtr>());
    m_ptp->getEventsList(r);
    m_ptp->shootButtonPress(sbsFullPressNoAf, r, CCallback<CPtp::TransactionPtr>());
    m_ptp->getEventsList(r);
    m_ptp->shootButtonPress(sbsRelease, r, CCallback<CPtp::TransactionPtr>());
    m_ptp->getEventsList(r);
    if (!runner) {
        r->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------------------
// Bursts

bool CCameraPtpCanon::hasContinuousShootingControl() const
{
    return true;
}

bool CCameraPtpCanon::isBulbExposureDurationSet() const
{
    std::shared_ptr<CCameraProperties> props = properties();
    auto speed = props ? std::dynamic_pointer_cast<CPtpPropCanonShSpeed>(props->propertyByType(ptShutterSpeed)) : nullptr;
    return speed && speed->bulbShutter() && speed->bulbShutter()->isBulbExposureDurationSet();
}

double CCameraPtpCanon::bulbExposureDuration() const
{
    std::shared_ptr<CCameraProperties> props = properties();
    auto speed = props ? std::dynamic_pointer_cast<CPtpPropCanonShSpeed>(props->propertyByType(ptShutterSpeed)) : nullptr;
    return speed && speed->bulbShutter() ? double(speed->bulbShutter()->exposureDuration()) : 0.0;
}

int CCameraPtpCanon::startContinuousShooting()
{
    if (!hasSmartAutofocus()) {
        return -3;
    }
    if (!m_ptp) {
        triggerAssertion("m_ptp != nullptr", QR_ASSERT_FUNCTION, kFileShoot, __LINE__);
        return -3;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    if (m_lv && mluIsOn() && !m_lv->isStarted()) {
        CMessageShower::showBalloon(CApplication::translate("CC_Cant_Shoot_Continuously_Without_LV"),
                                    CMessageShower::mtInfo);
        return -3;
    }
    // The half press reports too: when the camera refuses it, the queue stops before the
    // full press, and the burst start must still be answered.
    m_ptp->shootButtonPress(sbsHalfPressNoAf, helper.runner(),
                            CCallback<CPtp::TransactionPtr>(this, &CCameraPtpCanon::continuousShooting_shootButtonPressed));
    m_ptp->shootButtonPress(sbsFullPressNoAf, helper.runner(),
                            CCallback<CPtp::TransactionPtr>(this, &CCameraPtpCanon::continuousShooting_shootButtonPressed));
    m_signalContinuousShootingInProgress.invoke(true);
    m_bContinuousShooting = true;
    m_burstDownloadPending = false;
    return ZQ_OK;
}

int CCameraPtpCanon::stopContinuousShooting()
{
    if (!hasSmartAutofocus()) {
        return -3;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    return m_ptp->shootButtonPress(sbsRelease, helper.runner(),
                                   CCallback<CPtp::TransactionPtr>(this, &CCameraPtpCanon::continuousShooting_shootButtonPressed));
}

void CCameraPtpCanon::continuousShooting_shootButtonPressed(std::shared_ptr<CPtpTransaction> t)
{
    if (!t) {
        return;
    }
    const bool ok = t->m_retCode == PTP_RC_OK;
    if (t->m_code == 0x9129) {
        if (!ok) {
            m_signalContinuousShootingFinishConfirmed.invoke(int(t->m_retCode));
            return;
        }
        if (m_bContinuousShooting) {
            m_bContinuousShooting = false;
            m_burstDownloadPending = true;
            m_signalShowBusyIndicator.invoke(CApplication::translate("CC_Busy_Downloading_Images"));
        }
        m_signalContinuousShootingFinishConfirmed.invoke(0);
        return;
    }
    const bool fullPress = t->m_code == 0x9128 && t->m_numParams >= 2 && t->m_params[0] == 3 && t->m_params[1] == 1;
    const bool halfPress = t->m_code == 0x9128 && !fullPress;
    if (halfPress && !ok && m_bContinuousShooting) {
        m_bContinuousShooting = false;
        m_fpsMeasurementInProgress = false;
        m_signalContinuousShootingInProgress.invoke(false);
        m_signalContinuousShootingStartConfirmed.invoke(int(t->m_retCode));
        return;
    }
    if (fullPress) {
        if (!ok) {
            m_bContinuousShooting = false;
            m_fpsMeasurementInProgress = false;
            m_signalContinuousShootingInProgress.invoke(false);
            m_signalContinuousShootingStartConfirmed.invoke(int(t->m_retCode));
            return;
        }
        if (m_bContinuousShooting) {
            ++m_burstProgramCount;
        }
        m_signalContinuousShootingStartConfirmed.invoke(0);
    }
}

bool CCameraPtpCanon::continuousShootingInProgress() const
{
    return m_burstDownloadPending || m_bContinuousShooting;
}

bool CCameraPtpCanon::fpsMeasurementInProgress() const
{
    return m_fpsMeasurementInProgress && continuousShootingInProgress();
}

int CCameraPtpCanon::onUpdate(float ms)
{
    CCameraPtp::onUpdate(ms);
    if (m_burstDownloadPending && m_objectsToDownload.empty()) {
        m_burstIdleTime += ms;
        if (m_burstIdleTime >= kBurstIdleMs) {
            m_burstIdleTime = 0;
            m_burstDownloadPending = false;
            m_fpsMeasurementInProgress = false;
            m_signalHideBusyIndicator.invoke();
            m_signalContinuousShootingInProgress.invoke(false);
            return ZQ_OK;
        }
        coretickpace::noteDueWithin(float(kBurstIdleMs) - m_burstIdleTime);
    } else {
        m_burstIdleTime = 0;
    }
    return ZQ_OK;
}

// ---------------------------------------------------------------------------------------
// Bulb and movies

int CCameraPtpCanon::startBulbCapture()
{
    if (!m_ptp) {
        return -3;
    }
    CQueueHelper helper(m_ptp, nullptr);
    if (helper.error() != ZQ_OK) {
        return helper.error();
    }
    if (m_lv && mluIsOn() && !m_lv->isStarted() && hasSmartAutofocus()) {
        Logger() << "MLU enabled, acting accordingly";
        shootButtonPress(helper.runner());
        m_ptp->pause(helper.runner(), float(setting("Preferences/Canon/MirrorLockUpPause", ZQVariant(1000)).toInt32()));
    }
    helper.runner()->addFinishedCallback(CCallback<int>(this, &CCameraPtp::queueFinished));
    return m_ptp->startBulbCapture(helper.runner());
}

bool CCameraPtpCanon::videoRecordingStartupInProgress() const
{
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    return canon && canon->isStartingVideoCapture();
}

int CCameraPtpCanon::startVideoRecording()
{
    std::shared_ptr<CCameraProperties> props = properties();
    if (!props) {
        return CCameraPtp::startVideoRecording();
    }
    std::shared_ptr<CPtpCanon> canon = ptpCanon();
    auto aeMode = std::dynamic_pointer_cast<CPtpPropCanonAEMode>(props->propertyByType(ptExposureMode));
    if (canon && aeMode && canon->cameraRequiresComplexVideoActivation() && !aeMode->isManualMode()) {
        CMessageShower::showMessage(CString(), CApplication::translate("CC_Canon_M_Mode_Required_For_Video_Capture"),
                                    CMessageShower::mtInfo);
        return -1;
    }
    return CCameraPtp::startVideoRecording();
}
