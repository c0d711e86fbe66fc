#include "cshoot.h"

#include "ccamera.h"
#include "ccameralv.h"
#include "cebdata.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "csession.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"

#include <algorithm>
#include <atomic>

namespace {
const char* const kShootFile = "src/cshoot";

// Live view as the shot wants it, judged while the program is built.
void addLiveViewSwitch(const std::shared_ptr<CCameraProgram>& program, const std::shared_ptr<CCamera>& cam,
                       bool useLiveView)
{
    std::shared_ptr<CCameraLV> lv = cam->liveView();
    if (!lv) {
        return;
    }
    if (useLiveView && !lv->isStarted()) {
        CProgramCreator::startLiveView(program);
    } else if (!useLiveView && lv->isStarted()) {
        CProgramCreator::stopLiveView(program);
    }
}

void setIndexIfAny(const std::shared_ptr<CCameraProgram>& program, enPropType type, int32_t valueId)
{
    if (valueId >= 0) {
        program->setProperty(type, unsigned(valueId));
    }
}
} // namespace

CShoot::CShoot(const std::shared_ptr<CDeviceListInfo>& info) : m_deviceListInfo(info)
{
    if (!info) {
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION, kShootFile,
                         __LINE__);
        return;
    }
    if (std::shared_ptr<CSession> session = info->session()) {
        m_slotSessionStarted = session->signalSessionStarted().connect(this, &CShoot::sessionStarted);
    }
}

CShoot::~CShoot() = default;

void CShoot::sessionStarted()
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CProgramCreator> creator = info ? info->creator() : nullptr;
    if (creator) {
        m_shootProgram = creator->createDefaultProgram();
    }
}

bool CShoot::isShooting() const
{
    return m_shootProgram && !m_shootProgram->isEmpty();
}

bool CShoot::shoot()
{
    if (isShooting()) {
        return false;
    }
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (!info) {
        return false;
    }
    m_pictureNotSaved = false;
    std::shared_ptr<CEbData> eb = info->ebData();
    if (!eb) {
        return false;
    }
    std::shared_ptr<CProgramRunner> runner = info->runner();
    std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr;
    if (eb->numPhotos() != 0 && running && running->exposureBracketingEnabled()) {
        return shootBracketing();
    }
    return shootOne();
}

bool CShoot::shootOne()
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr;
    if (!cam || !m_shootProgram) {
        return false;
    }
    m_shootProgram->setComment(CString("CShoot: single shot"));
    if (cam->hasProperty(ptDof)) {
        m_shootProgram->pushProperty(ptDof);
        m_shootProgram->setProperty(ptDof, 0);
    }
    addLiveViewSwitch(m_shootProgram, cam, cam->useLiveViewForShooting());
    m_shootProgram->shoot(1);
    m_shootProgram->waitImage(1);
    m_shootProgram->downloadImages();
    if (cam->hasProperty(ptDof)) {
        m_shootProgram->popProperty(ptNumProperties);
    }
    return startProgram();
}

bool CShoot::shootBracketing()
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CEbData> eb = info ? info->ebData() : nullptr;
    std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr;
    const int n = eb ? eb->numPhotos() : 0;
    if (!eb || !m_shootProgram || n < 1 || !cam) {
        return false;
    }
    std::shared_ptr<CCameraProgram>& p = m_shootProgram;
    p->setComment(CString("CShoot: exposure bracketed shot"));
    p->setRole(CCameraProgram::prExposureBracketing);
    p->pushProperty(ptShutterSpeed);
    p->pushProperty(ptIso);
    std::shared_ptr<CCameraPropBase> aperture = cam->property(ptAperture);
    const bool aperturePushed = aperture && aperture->canWrite();
    if (aperturePushed) {
        p->pushProperty(ptAperture);
    }
    const bool useLiveView = cam->useLiveViewForShooting();
    const int flashPause = programsettings::value("Preferences/General/FlashPause", ZQVariant(0)).toInt32();
    for (int i = 0; i < n; ++i) {
        const CEbData::EVDATA e = eb->evByShot(i);
        // A shot without a value of its own (a series of one has no steps) keeps the
        // camera's: -1 is "none", never a value id to write.
        setIndexIfAny(p, ptIso, e.iso < 0 ? -1 : eb->isoNativeIndexByOrd(e.iso));
        setIndexIfAny(p, ptShutterSpeed, e.tv < 0 ? -1 : eb->tvNativeIndexByOrd(e.tv));
        setIndexIfAny(p, ptAperture, e.aperture < 0 ? -1 : eb->apertureNativeIndexByOrd(e.aperture));
        addLiveViewSwitch(p, cam, useLiveView);
        if (cam->isCanon()) {
            p->pushProperty(ptDof);
            p->setProperty(ptDof, 0);
        }
        p->shoot(1);
        p->waitImage(1);
        p->downloadImages();
        p->invoke(CCallback<>(this, &CShoot::imageDownloaded));
        p->clearDownloadedImages();
        if (cam->isCanon()) {
            p->popProperty(ptNumProperties);
        }
        if (flashPause != 0) {
            p->pause(flashPause * 1000);
        }
        if (useLiveView) {
            CProgramCreator::startLiveView(p);
        }
    }
    p->popProperty(ptNumProperties);
    p->popProperty(ptNumProperties);
    if (aperturePushed) {
        p->popProperty(ptNumProperties);
    }
    m_bracketShot = 0;
    return startProgram();
}

bool CShoot::startProgram()
{
    if (m_shootProgram->exec(0) != 0) {
        std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
        if (std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr) {
            runner->terminateProgram();
        }
        return false;
    }
    return true;
}

void CShoot::finishShot()
{
    m_shootProgram->clear();
    storeImages();
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (std::shared_ptr<CEbData> eb = info ? info->ebData() : nullptr) {
        eb->updateProperties();
    }
}

void CShoot::onUpdate(float ms)
{
    if (!isShooting()) {
        return;
    }
    if (m_shootProgram->isExecuting() && m_shootProgram->exec(ms) != 0) {
        std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
        if (std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr) {
            runner->terminateProgram();
        }
    }
    if (m_shootProgram->isExecuted()) {
        finishShot();
    }
}

bool CShoot::onTerminate()
{
    if (!isShooting()) {
        return true;
    }
    if (!m_terminating) {
        m_terminating = true;
        m_shootProgram->terminateGracefully();
    }
    m_shootProgram->exec(0);
    if (!m_shootProgram->isExecuted()) {
        return false;
    }
    m_shootProgram->clear();
    storeImages();
    m_bracketShot = 0;
    m_terminating = false;
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (std::shared_ptr<CEbData> eb = info ? info->ebData() : nullptr) {
        eb->updateProperties();
    }
    return true;
}

void CShoot::imageDownloaded()
{
    storeImages();
}

void CShoot::storeImages()
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (!m_shootProgram || !info) {
        return;
    }
    std::shared_ptr<CCamera> cam = info->camera();
    const int n = cam ? cam->numDownloadedImages() : 0;
    if (n <= 0) {
        return;
    }
    std::shared_ptr<CEbData> eb = info->ebData();
    if (!eb) {
        triggerAssertion("ebData != nullptr", QR_ASSERT_FUNCTION, kShootFile, __LINE__);
    }
    int count = eb ? eb->numPhotos() : 0;
    std::shared_ptr<CProgramRunner> runner = info->runner();
    std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr;
    // Bracketing counts only shots a bracketing program takes: not an image shot with the
    // camera's own button while no program runs.
    if (!running || !running->exposureBracketingEnabled()) {
        count = 0;
    }
    const bool bracketing = count > 0 && !cam->continuousShootingInProgress();
    if (bracketing) {
        ++m_bracketShot;
    }
    int emitted = 0;
    for (int p = 0; p < n; ++p) {
        CCamera::IMAGE image;
        if (!cam->downloadedImageByOrd(size_t(p), image)) {
            triggerAssertion_u(CString("Failed to fetch image - invalid index ") + CString(p),
                               QR_ASSERT_FUNCTION, kShootFile, __LINE__);
            return;
        }
        if (image.data.data.isValid()) {
            ImageNamingParams params;
            params.extension = image.extension;
            params.burstNumber = image.burstNumber;
            params.bracketShot = bracketing ? m_bracketShot : 0;
            params.continuous = cam->continuousShootingInProgress() || image.inContinuousShooting;
            params.newShot = emitted == 0;
            // The program issues no next step until the saver answered: the saver writes on a
            // thread of its own and answers on a later pass (awaitingStores holds the
            // programs meanwhile). An answer that never comes counts as a failed save.
            const auto answered = std::make_shared<std::atomic<bool>>(false);
            if (m_pendingStores.empty()) {
                m_storeWaitMs = 0.0f;
            }
            // Held as pending while the signal runs: a saver that answers at once finds it.
            m_pendingStores.push_back(PendingStore{answered, image.data.stored});
            image.data.stored = CCallback<int>(this, [this, answered](int result) { storeAnswered(answered, result); });
            m_handingOn = true;
            m_signalStoreImage.invoke(image.data, params);
            m_handingOn = false;
            if (!answered->load() && m_signalStoreImage.isEmpty()) {
                // Nobody listens, so nobody will answer.
                triggerAssertion("a saver listens to the store signal", QR_ASSERT_FUNCTION, kShootFile,
                                 __LINE__);
                storeAnswered(answered, kStoreUnanswered);
            }
            ++emitted;
            continue;
        }
        const int rawMode =
            programsettings::value("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(0)).toInt32();
        const int jpegMode =
            programsettings::value("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0)).toInt32();
        const bool noHandle = image.data.ptpObjectInfo.handle == 0;
        const bool leftRaw = (image.isRAW || noHandle) && rawMode == int(CCamera::LeaveInTheCamera);
        const bool leftJpeg = (!image.isRAW || noHandle) && jpegMode == int(CCamera::LeaveInTheCamera);
        if (!leftRaw && !leftJpeg) {
            triggerAssertion("((image.isRAW || image.data.ptpObjectInfo.handle == 0 ) && rawDownloadMode == "
                             "CCamera::LeaveInTheCamera) || ((!image.isRAW || image.data.ptpObjectInfo.handle == 0) "
                             "&& jpegDownloadMode == CCamera::LeaveInTheCamera)",
                             QR_ASSERT_FUNCTION, kShootFile, __LINE__);
        }
    }
    if (bracketing && m_bracketShot >= count) {
        m_bracketShot = 0;
    }
    // After a picture that could not be saved the shot's program stops before it clears
    // the list: left there, the pictures would be handed on again with the next store.
    if (m_shootProgram->isEmpty() || m_pictureNotSaved) {
        cam->clearDownloadedImages();
    }
}

void CShoot::storeAnswered(const std::shared_ptr<std::atomic<bool>>& answered, int result)
{
    const auto it = std::find_if(m_pendingStores.begin(), m_pendingStores.end(),
                                 [&](const PendingStore& p) { return p.answered == answered; });
    if (it == m_pendingStores.end() || answered->exchange(true)) {
        // Given up waiting for, or answered twice.
        Logger() << QR_LOG_FUNCTION << "a late answer"
                 << result << "of the saver is ignored";
        return;
    }
    const CCallback<int> onward = it->onward;
    m_pendingStores.erase(it);
    pictureStored(result);
    onward.invoke(result);
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    if (m_pendingStores.empty() && m_pictureNotSaved && !m_handingOn) {
        // The failure came after the pictures were handed on: the list goes now, as it does
        // after a failure in time, so they are not handed on again with the next store.
        if (std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr) {
            cam->clearDownloadedImages();
        }
    }
    // The program waits for this answer: its next step can go in this beat.
    if (std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr) {
        runner->wake();
    }
}

bool CShoot::awaitingStores(float ms)
{
    if (m_pendingStores.empty()) {
        return false;
    }
    m_storeWaitMs += ms;
    if (m_storeWaitMs <= kStoreAnswerLimitMs) {
        return true;
    }
    Logger() << QR_LOG_FUNCTION << "the saver did not answer within" << kStoreAnswerLimitMs
             << "ms; the pictures count as not saved";
    while (!m_pendingStores.empty()) {
        storeAnswered(m_pendingStores.front().answered, kStoreUnanswered);
    }
    return false;
}

void CShoot::pictureStored(int result)
{
    if (result == 0 || result == ImageData::kStoreSkipped) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "a picture could not be saved, error" << result
             << "; shooting stops";
    m_pictureNotSaved = true;
    stopProgramsForUnsavedPicture();
}

void CShoot::stopProgramsForUnsavedPicture()
{
    // The shot's own program only while it runs: a finished one is cleared for the next shot.
    if (m_shootProgram && m_shootProgram->isExecuting()) {
        m_shootProgram->stopForUnsavedPicture();
    }
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr;
    if (std::shared_ptr<CCameraProgram> running = runner ? runner->runningProgram() : nullptr) {
        running->stopForUnsavedPicture();
    }
}

int CShoot::numImages()
{
    std::shared_ptr<CDeviceListInfo> info = m_deviceListInfo.lock();
    std::shared_ptr<CEbData> eb = info ? info->ebData() : nullptr;
    std::shared_ptr<CCamera> cam = info ? info->camera() : nullptr;
    if (!eb || !cam) {
        return 0;
    }
    const int photos = eb->numPhotos() == 0 ? 1 : eb->numPhotos();
    return photos * (cam->isDoubleImage() ? 2 : 1);
}
