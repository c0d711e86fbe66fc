// Graceful termination: a program first lets the camera finish, then puts back what it
// changed (properties, focus steps, live view, session states) before it counts as finished.
#include "program/ccameraprogram.h"

#include "ccameralv.h"
#include "cshoot.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";

size_t firstIndexOf(const std::vector<CCameraProgram::CCameraProgramCommand>& commands, CCameraProgram::Commands code)
{
    for (size_t k = 0; k < commands.size(); ++k) {
        if (commands[k].command == code) {
            return k;
        }
    }
    return commands.size();
}
} // namespace

std::optional<int> CCameraProgram::handleTermination(float ms, const std::shared_ptr<CCamera>& cam)
{
    const size_t n = m_commands.size();
    const CCameraProgramCommand* current = m_curInstruction < n ? &m_commands[m_curInstruction] : nullptr;
    if (m_outcome == Outcome::Ok) {
        const ProgramRole r = role();
        if (isContinuousRole(r)) {
            const size_t start = firstIndexOf(m_commands, cmdWaitForContinuousShootingStart);
            if (start >= n) {
                triggerAssertion("burstShootingCommandIterator != m_commands.end()", QR_ASSERT_FUNCTION, kProgramFile,
                                 __LINE__);
            }
            const bool pastStart = start < n && m_curInstruction >= start;
            const bool shooting = current && current->command == cmdShoot && current->started;
            if (pastStart || shooting) {
                if (cam->isCanon()) {
                    const size_t end = firstIndexOf(m_commands, cmdEndContinuousShooting);
                    if (end >= n) {
                        triggerAssertion("endBurstShootingCommandIterator != m_commands.end()", QR_ASSERT_FUNCTION,
                                         kProgramFile, __LINE__);
                    } else {
                        move(LifeEvent::CarryOn);
                        m_curInstruction = end;
                        return std::nullopt;
                    }
                } else if (cam->isNikon()) {
                    // A Nikon burst, once begun, completes.
                    move(LifeEvent::CarryOn);
                    return std::nullopt;
                }
            }
        }
        if ((current && current->command == cmdWaitVideoRecordingEnd) || r == prVideoRecording) {
            move(LifeEvent::CarryOn);
            CCameraProgramCommand stop;
            stop.command = cmdStopVideoRecording;
            insertAfter(m_curInstruction, stop);
            ++m_curInstruction;
            return std::nullopt;
        }
        if (current && current->command == cmdShoot && m_bulbInProgress) {
            // The exposure step closes the shutter early and lets the program run on.
            return std::nullopt;
        }
    }
    return windDown(ms, cam);
}

int CCameraProgram::windDown(float ms, const std::shared_ptr<CCamera>& cam)
{
    std::shared_ptr<CDeviceListInfo> info = hub(cam);
    if (!windDownFocusDriveAtRest(ms, cam)) {
        return 0;
    }

    std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
    const bool isShotProgram = shot && shot->shootProgram().get() == this;
    if (!windDownRequestSettled()) {
        return 0;
    }
    if (!windDownImagesFetched(ms, cam, isShotProgram)) {
        return 0;
    }

    // The shot object's own running shot.
    if (shot && !isShotProgram && !shot->onTerminate()) {
        return 0;
    }
    // Nothing is put back or moved before the pictures just handed on were answered.
    if (storesAwaited(0.0f, cam)) {
        return 0;
    }

    if (!m_propStack.empty()) {
        rollbackCameraProperty(ms);
        return 0;
    }

    if (m_focusSteps != 0) {
        runCmdRollbackFocusSteps(ms);
        return 0;
    }

    if (!windDownLiveViewRestored(ms, cam)) {
        return 0;
    }
    restoreSessionStates(info, isShotProgram);
    return windDownEnd(cam, info);
}

bool CCameraProgram::windDownFocusDriveAtRest(float ms, const std::shared_ptr<CCamera>& cam)
{
    if (!m_commands.empty() && m_curInstruction < m_commands.size() &&
        m_commands[m_curInstruction].command == cmdWaitFocusDrive) {
        Logger() << lmNoRepeat << "wait focus drive";
        std::shared_ptr<CFocusDevice> fd = cam->defaultFocusDevice(CFocusDevice::rlFocus);
        if (fd && fd->isBusy() && !focusDriveWaitExpired(ms)) {
            return false;
        }
        m_curInstruction = 0;
    }
    return true;
}

bool CCameraProgram::windDownRequestSettled()
{
    // A shot or a download whose request is still with the camera ends first (bounded): a
    // shot taken is this program's, and its image is fetched below like any on its way.
    if (m_curInstruction < m_commands.size()) {
        CCameraProgramCommand& current = m_commands[m_curInstruction];
        const bool request = current.command == cmdShoot || current.command == cmdDownloadImage;
        if (request && current.started && !m_bulbInProgress) {
            if (current.waitEndRequest && !windDownWaitOver()) {
                return false;
            }
            if (current.command == cmdShoot && !current.waitEndRequest && current.err == ZQ_OK) {
                m_bWaitingForImages = true;
            }
            // Settled for the wind-down: not looked at again.
            current.started = false;
            m_windDownWaitSince.reset();
        }
    }
    return true;
}

bool CCameraProgram::windDownImagesFetched(float ms, const std::shared_ptr<CCamera>& cam, bool isShotProgram)
{
    // Images on their way are fetched even though the program stops, and they stay with
    // the shot they belong to: the downloads are waited for (bounded), then the shot stores
    // them. Left in the camera's list, a late download would be stored as the next shot's.
    if (!m_bWaitingForImages) {
        return true;
    }
    if (!m_stoppedShotDownloads) {
        const size_t w = firstIndexOf(m_commands, cmdWaitImage);
        CCameraProgramCommand wait;
        wait.command = cmdWaitImage;
        wait.iParam = w < m_commands.size() ? m_commands[w].iParam : 0;
        // The wait's own limit counts the ticks given to it; a stopped shot's program may be
        // run without them, so the clock bounds it too.
        if (runCmdWaitImage(ms, wait) == 1 && !windDownWaitOver()) {
            return false;
        }
        m_windDownWaitSince.reset();
        Logger() << QR_LOG_FUNCTION << "done waiting images, downloading those on their way";
        DownloadsInFlight downloads;
        downloads.awaited = cam->numImages();
        downloads.downloadedBefore = cam->numDownloadedImages();
        for (int k = 0; k < downloads.awaited; ++k) {
            if (cam->downloadImage(0) != ZQ_OK) {
                --downloads.awaited;
            }
        }
        m_stoppedShotDownloads = downloads;
        return false;
    }
    const bool arrived =
        cam->numDownloadedImages() >= m_stoppedShotDownloads->downloadedBefore + m_stoppedShotDownloads->awaited;
    if (!arrived && !windDownWaitOver()) {
        return false;
    }
    m_windDownWaitSince.reset();
    if (!arrived) {
        Logger() << QR_LOG_FUNCTION << "the image of the stopped shot did not arrive in time: it is lost";
        if (m_errorText.isEmpty()) {
            m_errorText = CString("CC_Error_Saving_Image");
        }
    }
    Logger() << QR_LOG_FUNCTION << "done downloading, clearing the m_bWaitingForImages flag";
    m_bWaitingForImages = false;
    m_stoppedShotDownloads.reset();
    if (!isShotProgram) {
        // The shot object stores its own program's images when it ends; another program
        // that stops drops them, now that no download of them is still on its way.
        cam->clearDownloadedImages();
    }
    return true;
}

bool CCameraProgram::windDownLiveViewRestored(float ms, const std::shared_ptr<CCamera>& cam)
{
    if (!m_lvStateStored) {
        return true;
    }
    if (!m_lvRestoreProgram) {
        std::shared_ptr<CProgramCreator> builder = creator();
        if (builder) {
            m_lvRestoreProgram = builder->createDefaultProgram();
            m_lvRestoreProgram->pause(500);
            if (m_lvWasStarted) {
                CProgramCreator::startLiveView(m_lvRestoreProgram);
            } else {
                CProgramCreator::stopLiveView(m_lvRestoreProgram);
            }
        }
    }
    if (m_lvRestoreProgram) {
        m_lvRestoreProgram->exec(ms);
        if (!m_lvRestoreProgram->isExecuted()) {
            return false;
        }
        m_lvRestoreProgram.reset();
        linkCamera(cam);
    }
    m_lvStateStored = false;
    return true;
}

void CCameraProgram::restoreSessionStates(const std::shared_ptr<CDeviceListInfo>& info, bool isShotProgram)
{
    // Session states, the last pushed first, so that the oldest value is the one that stays.
    std::shared_ptr<CSession> session = info ? info->session() : nullptr;
    if (session) {
        for (auto it = m_aStates.rbegin(); it != m_aStates.rend(); ++it) {
            session->setState(CSession::enStates(it->state), it->value);
        }
    }
    m_aStates.clear();
    if (session && !isShotProgram) {
        session->setState(CSession::stShooting, false);
    }
}

int CCameraProgram::windDownEnd(const std::shared_ptr<CCamera>& cam, const std::shared_ptr<CDeviceListInfo>& info)
{
    if (std::shared_ptr<CProgramRunner> runner = info ? info->runner() : nullptr) {
        runner->onProgramTerminated(shared_from_this_nothrow());
    }
    move(LifeEvent::Finish);
    Logger() << QR_LOG_FUNCTION << lmNoSpace << ": finishing executing program '" << m_comment << "' (wound down)";
    if (m_outcome != Outcome::Ok) {
        // A failed program has ended: its link goes and those waiting for its end learn of it.
        if (cam->program().get() == this) {
            cam->setProgram(std::weak_ptr<CCameraProgram>());
        }
        invokeFinishedCallbacks();
    } else {
        // A stopped program calls no finished callbacks, but what it must put back however
        // it ends is put back now.
        runEndedCallbacks();
    }
    if (!m_errorText.isEmpty()) {
        CMessageShower::showMessage(CString("ALS_ERROR"), m_errorText, CMessageShower::mtWarning);
        return -1;
    }
    return m_outcome != Outcome::Ok ? -1 : 0;
}

bool CCameraProgram::windDownWaitOver()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_windDownWaitSince) {
        m_windDownWaitSince = now;
    }
    const auto limit = std::chrono::milliseconds(int64_t(effectiveWaitImageTimeLimit()));
    return now - *m_windDownWaitSince >= limit;
}

void CCameraProgram::rollbackCameraProperty(float ms)
{
    if (!m_rbProgram) {
        std::shared_ptr<CProgramCreator> builder = creator();
        if (!builder) {
            m_propStack.clear();
            return;
        }
        m_rbProgram = builder->createDefaultProgram();
        m_rbProgram->setComment(m_comment + " (property rollback)");
        for (auto it = m_propStack.rbegin(); it != m_propStack.rend(); ++it) {
            m_rbProgram->setProperty(it->prop, it->value);
        }
        m_rbProgram->exec(ms);
        return;
    }
    if (m_rbProgram->isExecuted()) {
        m_propStack.clear();
        m_rbProgram.reset();
        std::shared_ptr<CCamera> cam = camera();
        if (!cam) {
            triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kProgramFile,
                             __LINE__);
            return;
        }
        linkCamera(cam);
        return;
    }
    m_rbProgram->exec(ms);
}
