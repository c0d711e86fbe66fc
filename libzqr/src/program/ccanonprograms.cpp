#include "program/ccanonprograms.h"

#include "ccamerapropbase.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

namespace {
const char* const kFile = "src/program/ccanonprograms";
// Session state word 1: a shooting program runs.
constexpr unsigned kShootingState = 1;

// A new program of the camera's node, or none when the camera has no node with a creator.
std::shared_ptr<CCameraProgram> newProgram(const std::shared_ptr<CCameraPtpCanon>& camera,
                                           std::shared_ptr<CProgramRunner>* runner = nullptr)
{
    std::shared_ptr<CDeviceListInfo> node = camera ? camera->deviceListInfo() : nullptr;
    std::shared_ptr<CProgramCreator> creator = node ? node->creator() : nullptr;
    if (runner) {
        *runner = node ? node->runner() : nullptr;
    }
    return creator ? creator->createDefaultProgram() : nullptr;
}
} // namespace

void CCanonPrograms::install()
{
    CCameraPtpCanon::ProgramHooks hooks = CCameraPtpCanon::programHooks();
    hooks.startDownloadProgram = &CCanonPrograms::startDownloadProgram;
    hooks.startTestShot = &CCanonPrograms::startTestShot;
    CCameraPtpCanon::setProgramHooks(hooks);
}

int CCanonPrograms::startDownloadProgram(const std::shared_ptr<CCameraPtpCanon>& camera)
{
    std::shared_ptr<CProgramRunner> runner;
    std::shared_ptr<CCameraProgram> program = newProgram(camera, &runner);
    if (!program || !runner) {
        // Nothing is started; the images stay queued for the next program's download.
        return ZQ_ERR_PRECONDITION;
    }
    program->setRole(CCameraProgram::prCanonDownload);
    camera->setDownloadProgramSlot(
        runner->signalProgramFinished().connect(camera.get(), &CCameraPtpCanon::imagesDownloaded));
    program->setComment(CString("download image (Canon)"));
    program->downloadImages();
    return program->execAsync();
}

int CCanonPrograms::startTestShot(const std::shared_ptr<CCameraPtpCanon>& camera,
                                  const CCameraPtpCanon::TestShotPlan& plan)
{
    std::shared_ptr<CProgramRunner> runner;
    std::shared_ptr<CCameraProgram> program = newProgram(camera, &runner);
    if (!program || !runner) {
        triggerAssertion("program", QR_ASSERT_FUNCTION, kFile, __LINE__);
        return ZQ_ERR_PRECONDITION;
    }
    program->setRole(CCameraProgram::prMaxImageSizeTest);
    program->setComment(CString("Test shot"));
    program->pushState(kShootingState);
    program->storeLVState();
    if (plan.startLiveView) {
        CProgramCreator::startLiveView(program);
    }
    if (plan.hasDof) {
        program->pushProperty(ptDof);
        program->setProperty(ptDof, 0);
    }
    program->pushProperty(ptImageQuality);
    program->setBestImageQuality();
    const bool setSpeed = plan.shutterSpeedId != CCameraPtpCanon::kNoItemId;
    if (setSpeed) {
        program->pushProperty(ptShutterSpeed);
        program->setProperty(ptShutterSpeed, plan.shutterSpeedId);
    }
    CProgramCreator::createProgramShoot(program, 1, true);
    if (setSpeed) {
        program->popProperty(ptShutterSpeed);
    }
    program->popProperty(ptImageQuality);
    if (!plan.startLiveView) {
        // With live view wanted at start-up it stays on after the test shot.
        program->restoreLVState();
    }
    if (plan.hasDof) {
        program->popProperty(ptDof);
    }
    program->popState();
    // A finished or failed program calls back; a terminated one only tells its runner.
    program->addFinishedCallback(CCallback<>(camera.get(), &CCameraPtpCanon::testShotEnded));
    CCameraPtpCanon* target = camera.get();
    const std::weak_ptr<CProgramRunner> weakRunner = runner;
    const std::weak_ptr<CCameraProgram> weakProgram = program;
    camera->setTestShotSlot(runner->signalProgramTerminated.connect([target, weakRunner, weakProgram] {
        std::shared_ptr<CProgramRunner> r = weakRunner.lock();
        std::shared_ptr<CCameraProgram> p = weakProgram.lock();
        if (r && p && r->runningProgram() == p) {
            target->testShotEnded();
        }
    }));
    const int rc = program->execAsync();
    // The shutter fires without the user asking for a shot: the user is told why.
    if (rc == ZQ_OK) {
        CMessageShower::showBalloon(CString("CC_Canon_Test_Shot"), CMessageShower::mtInfo);
    }
    return rc;
}
