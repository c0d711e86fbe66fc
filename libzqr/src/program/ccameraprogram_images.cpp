// The interpreter's image steps: waiting for images, downloading them, handing them on and
// storing them, and the failures of downloads the camera started by itself.
#include "program/ccameraprogram.h"

#include "cshoot.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "devicelist/cdevicelistinfo.h"

#include <algorithm>

namespace {
const char* const kProgramFile = "src/program/ccameraprogram";
// The camera could not save the downloaded image.
constexpr int kErrSaveImage = -8;
// The camera needs this long for dark-frame noise reduction after a long exposure.
constexpr float kLongExposureNrMs = 35000.0f;
} // namespace

CCameraProgram::StepResult CCameraProgram::stepWaitImage(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.err == ZQ_OK && m_downloadError != ZQ_OK) {
        // A download the camera started by itself failed earlier: its image will not come.
        cmd.err = m_downloadError;
        m_downloadError = ZQ_OK;
    }
    if (cmd.err != ZQ_OK) {
        // A download failed or was dropped: the step ends now with its error instead of
        // waiting for an image that will not come.
        const int err = cmd.err;
        cmd.err = ZQ_OK;
        m_bWaitingForImages = false;
        m_waitImageElapsed = 0;
        Logger() << QR_LOG_FUNCTION << " A download failed, error " << err;
        m_curInstruction = c.i;
        if (err == ZQ_ERR_OPEN_FILE || err == kErrSaveImage) {
            if (m_errorText.isEmpty()) {
                m_errorText = CString("CC_Error_Saving_Image");
            }
            terminateGracefully();
            return StepResult::returning(0);
        }
        showCameraErrorMessage();
        return StepResult::Fail;
    }
    if (runCmdWaitImage(c.ms, cmd) == 1) {
        return waitHere(c);
    }
    m_bWaitingForImages = false;
    m_curInstruction = 0;
    return StepResult::Next;
}

int CCameraProgram::runCmdWaitImage(float ms, const CCameraProgramCommand& cmd)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        m_waitImageElapsed = 0;
        return 0;
    }
    const int multiplier = cam->isDoubleImage() ? 2 : 1;
    const int expected = multiplier * cmd.iParam;
    const int have = cam->numImages();
    Logger() << lmNoRepeat
             << QR_LOG_FUNCTION
             << "Num images to wait =" << expected << ", received so far =" << have
             << ", image count multiplier (depending on the image format setting):" << multiplier;
    if (expected < 1) {
        return 0;
    }
    if (have >= expected) {
        m_waitImageElapsed = 0;
        Logger() << "CCameraProgram: runCmdWaitImage - waiting finished";
        return 0;
    }
    if (have == m_lastImageCount) {
        m_waitImageElapsed += ms;
    } else {
        m_waitImageElapsed = 0;
    }
    m_lastImageCount = have;
    float limit = effectiveWaitImageTimeLimit() + 1000.0f * std::max(0.0f, cam->currentExposureTime());
    if (std::shared_ptr<CCameraPropBase> nr = cam->property(ptLongExposureNr); nr && nr->currentItemId() != 0) {
        limit += kLongExposureNrMs;
    }
    if (isContinuousRole(role())) {
        return 1;
    }
    if (m_waitImageElapsed > limit) {
        m_waitImageElapsed = 0;
        move(LifeEvent::Pause);
        CMessageShower::showTimeoutMessage();
    }
    return 1;
}

CCameraProgram::StepResult CCameraProgram::stepDownloadImage(CCameraProgramCommand& cmd, StepContext& c)
{
    if (cmd.err == ZQ_ERR_OPEN_FILE || cmd.err == kErrSaveImage) {
        cmd.err = ZQ_OK;
        if (m_errorText.isEmpty()) {
            m_errorText = CString("CC_Error_Saving_Image");
        }
        terminateGracefully();
        return StepResult::returning(0);
    }
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    Logger() << "CCameraProgram: cmdDownloadImage. done =" << isExecuted();
    if (!cmd.started) {
        if (c.cam->numImages() != 0) {
            cmd.started = true;
            cmd.waitEndRequest = true;
            resumeAt(c);
            const int result = c.cam->downloadImage(0);
            if (result != ZQ_OK) {
                cmd.waitEndRequest = false;
                cmd.err = result;
                return StepResult::Wait;
            }
            return issued(cmd);
        }
        m_curInstruction = 0;
        return StepResult::Next;
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion("cmd.err == ZQ_OK", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
    }
    cmd.started = false;
    if (c.cam->numImages() != 0) {
        resumeAt(c);
        return StepResult::returning(0);
    }
    Logger() << "CCameraProgram: cmdDownloadImage. done =" << isExecuted();
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSetDownloadFlags(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdSetDownloadFlags. Value = " << cmd.iParam;
    c.cam->setDownloadFlags(CCamera::DownloadFlags(cmd.iParam));
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepSendNotifyImages(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdSendNotifyImages";
    const int count = c.cam->numDownloadedImages();
    if (cmd.imagesCallback.isEmpty() || count <= 0) {
        return StepResult::Next;
    }
    for (int p = 0; p < count; ++p) {
        CCamera::IMAGE image;
        if (!c.cam->downloadedImageByOrd(size_t(p), image)) {
            triggerAssertion("false", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
            return StepResult::Fail;
        }
        cmd.imagesCallback.invoke(image.data, image.extension);
    }
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepClearDownloadedImages(CCameraProgramCommand& cmd, StepContext& c)
{
    Logger() << "CCameraProgram: cmdClearDownloadedImages";
    c.cam->clearDownloadedImages();
    m_bWaitingForImages = false;
    cmd.started = true;
    return StepResult::Next;
}

CCameraProgram::StepResult CCameraProgram::stepStoreImages(CCameraProgramCommand& cmd, StepContext& c)
{
    if (!checkRunnedInstruction(cmd)) {
        return StepResult::Fail;
    }
    Logger() << "CCameraProgram: cmdStoreImages";
    if (!cmd.started) {
        std::shared_ptr<CShoot> shot = c.info ? c.info->shoot() : nullptr;
        if (!shot) {
            // Without a shot object nothing can store the images: the step fails
            // instead of running again on every pass.
            cmd.err = ZQ_ERR_FAILED;
            return StepResult::Fail;
        }
        cmd.started = true;
        resumeAt(c);
        shot->storeImages();
        return StepResult::returning(0);
    }
    if (cmd.waitEndRequest) {
        return waitHere(c);
    }
    if (cmd.err != ZQ_OK) {
        triggerAssertion("!cmd.err", QR_ASSERT_FUNCTION, kProgramFile, __LINE__);
    }
    cmd.started = false;
    return StepResult::Next;
}

void CCameraProgram::onDownloadFailed(int code)
{
    if (code == ZQ_OK) {
        return;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (cam && m_curInstruction < m_commands.size() && m_commands[m_curInstruction].command == cmdShootSuper) {
        std::shared_ptr<CDeviceListInfo> info = hub(cam);
        std::shared_ptr<CShoot> shot = info ? info->shoot() : nullptr;
        std::shared_ptr<CCameraProgram> inner = shot ? shot->shootProgram() : nullptr;
        if (inner && inner.get() != this && inner->isExecuting()) {
            inner->onDownloadFailed(code);
            return;
        }
    }
    Logger() << QR_LOG_FUNCTION << "instruction index" << m_curInstruction
             << ", a download failed with code" << code << "; the next image wait reports it";
    // The step under way (a property write, a shot) keeps waiting for its own completion.
    if (m_downloadError == ZQ_OK) {
        m_downloadError = code;
    }
}
