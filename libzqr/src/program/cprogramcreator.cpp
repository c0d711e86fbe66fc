#include "program/cprogramcreator.h"

#include "ccamera.h"
#include "cebdata.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramsettings.h"

#include <algorithm>

namespace {
const char* const kCreatorFile = "src/program/cprogramcreator";

// The exposure-bracketing data of the camera's node, if any.
std::shared_ptr<CEbData> ebDataOf(const std::shared_ptr<CCamera>& cam)
{
    std::shared_ptr<CDeviceListInfo> info = cam ? cam->deviceListInfo() : nullptr;
    return info ? info->ebData() : nullptr;
}

void pushAndSet(const std::shared_ptr<CCameraProgram>& program, enPropType kind, int id)
{
    if (id != -1) {
        program->pushProperty(kind);
        program->setProperty(kind, unsigned(id));
    }
}

void popIfGiven(const std::shared_ptr<CCameraProgram>& program, enPropType kind, int id)
{
    if (id != -1) {
        program->popProperty(kind);
    }
}
} // namespace

CProgramCreator::CProgramCreator() = default;
CProgramCreator::~CProgramCreator() = default;

void CProgramCreator::setCamera(const std::shared_ptr<CCamera>& camera)
{
    m_camera = camera;
}

std::shared_ptr<CCamera> CProgramCreator::camera() const
{
    return m_camera.lock();
}

std::shared_ptr<CCameraProgram> CProgramCreator::createDefaultProgram()
{
    auto program = std::make_shared<CCameraProgram>();
    program->setCamera(camera());
    return program;
}

bool CProgramCreator::startLiveView(const std::shared_ptr<CCameraProgram>& program)
{
    if (!program) {
        return false;
    }
    std::shared_ptr<CCamera> cam = program->camera();
    if (!cam) {
        return false;
    }
    program->pause(cam->isCanon() ? 200 : 100);
    program->startLiveView();
    program->pause(500);
    return true;
}

bool CProgramCreator::stopLiveView(const std::shared_ptr<CCameraProgram>& program)
{
    if (!program) {
        return false;
    }
    program->stopLiveView();
    program->pause(500);
    return true;
}

bool CProgramCreator::restoreLiveViewState(const std::shared_ptr<CCameraProgram>& program)
{
    if (!program) {
        return false;
    }
    program->restoreLVState();
    program->pause(500);
    return true;
}

bool CProgramCreator::createProgramShootBegin(const std::shared_ptr<CCameraProgram>& program,
                                              const std::shared_ptr<CCamera>& cam)
{
    if (!program || !cam) {
        return false;
    }
    program->pushState(CSession::stShooting);
    program->setState(CSession::stShooting, true);
    program->storeLVState();
    if (cam->hasProperty(ptDof)) {
        program->pushProperty(ptDof);
        program->setProperty(ptDof, 0);
    }
    if (cam->useLiveViewForShooting()) {
        startLiveView(program);
    } else {
        program->stopLiveView();
        program->pause(500);
    }
    return true;
}

bool CProgramCreator::createProgramShoot(const std::shared_ptr<CCameraProgram>& program, int count, bool)
{
    if (!program) {
        return false;
    }
    std::shared_ptr<CCamera> cam = program->camera();
    // A body whose drive mode cannot be changed shoots in its own (see shootSuper).
    const uint32_t single = cam && cam->isCanon() ? cam->shootingModeId(CCamera::SingleShot) : 0xFFFFFFFFu;
    const bool canon = single != 0xFFFFFFFFu;
    if (canon) {
        program->pushProperty(ptShootingMode);
        program->setProperty(ptShootingMode, single);
    }
    program->shoot(unsigned(count));
    program->waitImage(count);
    program->downloadImages();
    if (canon) {
        program->popProperty(ptShootingMode);
    }
    return true;
}

bool CProgramCreator::createProgramShootEnd(const std::shared_ptr<CCameraProgram>& program,
                                            const std::shared_ptr<CCamera>& cam)
{
    if (!program || !cam) {
        return false;
    }
    program->restoreLVState();
    program->pause(500);
    if (cam->hasProperty(ptDof)) {
        program->popProperty(ptDof);
    }
    program->popState();
    return true;
}

bool CProgramCreator::takeShot(std::shared_ptr<CCameraProgram> program)
{
    Logger() << QR_LOG_FUNCTION;
    return buildShot(std::move(program), false);
}

bool CProgramCreator::takeSeriesShot(const std::shared_ptr<CCameraProgram>& program)
{
    Logger() << QR_LOG_FUNCTION;
    return program && buildShot(program, true);
}

bool CProgramCreator::buildShot(std::shared_ptr<CCameraProgram> program, bool seriesStep)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION,
                         kCreatorFile, __LINE__);
        return false;
    }
    if (!cam->canShoot()) {
        CMessageShower::showShootingProhibitedMessage();
        return false;
    }
    const bool owned = !program;
    if (owned) {
        program = createDefaultProgram();
        if (!program) {
            return false;
        }
    }
    if (std::shared_ptr<CEbData> eb = ebDataOf(cam); eb && eb->numPhotos() >= 2) {
        Logger() << "Exposure bracketing enabled:";
        for (const auto& line : eb->bracketingInfoSimple()) {
            Logger() << line.first;
        }
    }
    program->setComment(CString("take shot"));
    program->pushState(CSession::stShooting);
    program->setState(CSession::stShooting, true);
    std::shared_ptr<CCameraPropBase> dof = cam->property(ptDof);
    const bool dofPushed = dof && dof->currentItemId() != 0;
    if (dofPushed) {
        program->pushProperty(ptDof);
        program->setProperty(ptDof, 0);
    }
    if (seriesStep) {
        // Live view stays as the shot left it; the series' wait follows the shot.
        program->shootSuper();
    } else {
        program->storeLVState();
        program->shootSuper();
        program->pause(1000);
        program->restoreLVState();
    }
    if (dofPushed) {
        program->popProperty(ptDof);
    }
    program->popState();
    if (owned) {
        m_signalBeginShooting.invoke(1);
        program->execAsync();
    }
    return true;
}

// The empty program of a preview, named and given its role, for a camera that may shoot now;
// null (after telling the user where shooting is prohibited) otherwise.
std::shared_ptr<CCameraProgram> CProgramCreator::previewProgram(const char* comment, CCameraProgram::ProgramRole role,
                                                                std::shared_ptr<CCamera>& cam)
{
    cam = camera();
    if (!cam) {
        return nullptr;
    }
    if (!cam->canShoot()) {
        CMessageShower::showShootingProhibitedMessage();
        return nullptr;
    }
    std::shared_ptr<CCameraProgram> program = createDefaultProgram();
    if (program) {
        program->setComment(CString(comment));
        program->setRole(role);
    }
    return program;
}

void CProgramCreator::takePreview(int tv, int iso, int av)
{
    Logger() << QR_LOG_FUNCTION;
    std::shared_ptr<CCamera> cam;
    std::shared_ptr<CCameraProgram> program = previewProgram("Preview", CCameraProgram::prPreview, cam);
    if (!program) {
        return;
    }
    program->pushState(CSession::stShooting);
    program->setState(CSession::stShooting, true);
    pushAndSet(program, ptShutterSpeed, tv);
    pushAndSet(program, ptIso, iso);
    pushAndSet(program, ptAperture, av);
    std::shared_ptr<CDeviceListInfo> info = cam->deviceListInfo();
    if (!info || !info->shoot()) {
        Logger() << QR_LOG_FUNCTION << "CShoot is NULL";
        return;
    }
    program->setDownloadFlags(0);
    createProgramShootBegin(program, cam);
    createProgramShoot(program, 1, false);
    program->notifyAboutImages(CCallback<ImageData&, CString>(this, &CProgramCreator::previewImage));
    program->clearDownloadedImages();
    program->setDownloadFlags(CCamera::DownloadModesFromPreferences);
    createProgramShootEnd(program, cam);
    popIfGiven(program, ptAperture, av);
    popIfGiven(program, ptIso, iso);
    popIfGiven(program, ptShutterSpeed, tv);
    program->restoreLVState();
    program->pause(500);
    program->invoke(CCallback<>(this, &CProgramCreator::previewEnd));
    program->popState();
    program->execAsync();
}

void CProgramCreator::takeFastPreview(int tv, int iso, int av)
{
    Logger() << QR_LOG_FUNCTION;
    std::shared_ptr<CCamera> cam;
    std::shared_ptr<CCameraProgram> program = previewProgram("Fast preview", CCameraProgram::prFastPreview, cam);
    if (!program) {
        return;
    }
    program->pushProperty(ptImageQuality);
    createProgramShootBegin(program, cam);
    program->setDownloadFlags(0);
    program->pause(100);
    if (programsettings::value("Preferences/Shooting/PreviewQuality", ZQVariant(0u)).toUInt32() != 0) {
        program->setBestImageQuality();
    } else {
        program->setFreeImageQuality();
    }
    if (tv != -1) {
        Logger() << "Ss Id = " << tv;
    }
    pushAndSet(program, ptShutterSpeed, tv);
    if (iso != -1) {
        Logger() << "ISO Id = " << iso;
    }
    pushAndSet(program, ptIso, iso);
    if (av != -1) {
        Logger() << "Av Id = " << av;
    }
    pushAndSet(program, ptAperture, av);
    createProgramShoot(program, 1, false);
    program->notifyAboutImages(CCallback<ImageData&, CString>(this, &CProgramCreator::fastPreviewImage));
    program->clearDownloadedImages();
    program->setDownloadFlags(CCamera::DownloadModesFromPreferences);
    popIfGiven(program, ptAperture, av);
    popIfGiven(program, ptIso, iso);
    popIfGiven(program, ptShutterSpeed, tv);
    createProgramShootEnd(program, cam);
    program->pause(100);
    program->popProperty(ptImageQuality);
    program->execAsync();
}

void CProgramCreator::previewImage(ImageData& image, CString extension)
{
    if (!image.data.isEmpty()) {
        m_signalPreviewImage.invoke(image.data.data(), extension);
    }
}

void CProgramCreator::previewEnd()
{
    m_signalPreviewEnd.invoke();
}

void CProgramCreator::fastPreviewImage(ImageData& image, CString)
{
    if (m_disableShowFastPreview) {
        m_disableShowFastPreview = false;
        return;
    }
    if (image.data.isEmpty()) {
        return;
    }
    if (!image.data.isInMemory()) {
        triggerAssertion("data.data.isInMemory()", QR_ASSERT_FUNCTION,
                         kCreatorFile, __LINE__);
    }
    m_signalFastPreviewImage.invoke(image.data.data());
}

void CProgramCreator::disableShowFastPreview(bool disable)
{
    m_disableShowFastPreview = disable;
}

int CProgramCreator::calcPauseBeforeFocusMove()
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        return 0;
    }
    const int flashPause = programsettings::value("Preferences/General/FlashPause", ZQVariant(0)).toInt32();
    std::shared_ptr<CEbData> eb = ebDataOf(cam);
    if (flashPause > 0 && eb && eb->numPhotos() > 0) {
        return 0;
    }
    const int p = flashPause * 1000;
    return cam->focusDeviceIsCamera() ? std::max(p, 100) : p;
}
