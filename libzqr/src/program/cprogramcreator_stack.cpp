// The program creator's focus stacks, burst stacks and Nikon bursts.
#include "program/cprogramcreator.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "ccamskeleton.h"
#include "cebdata.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
const char* const kStackFile = "src/program/cprogramcreator";

std::shared_ptr<CBurstStackingHelper> burstHelper()
{
    return std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
}

std::shared_ptr<CStackInfo> planOf(const std::shared_ptr<CCamera>& cam)
{
    std::shared_ptr<CDeviceListInfo> info = cam ? cam->deviceListInfo() : nullptr;
    return info ? info->stackInfo() : nullptr;
}

// The lens drive (or a missing device, which counts as the lens).
bool focusDeviceIsLens(const std::shared_ptr<CCamera>& cam, const char* function)
{
    std::shared_ptr<CFocusDevice> device = cam->defaultFocusDevice(CFocusDevice::rlFocus);
    if (!device) {
        triggerAssertion("focusDevice", function, kStackFile, __LINE__);
        return true;
    }
    return device->deviceType() == 0;
}

// The shots a Nikon burst can hold: the card's figure when saving to the card is asked
// for and possible, else the larger of the card's and the buffer's.
uint32_t maxBurstShotsPossible(const std::shared_ptr<CCamera>& cam)
{
    if (cam->savingToFlashRequested() && cam->canSaveToFlash()) {
        return cam->maxNumShotsFlash();
    }
    return std::max(cam->maxNumShotsFlash(), cam->maxNumShotsRAM());
}

// Whether the camera may shoot the planned stack now; says why not to the user.
bool stackCanStart(const std::shared_ptr<CCamera>& cam, const CStackInfo& info)
{
    if (!cam->canShoot()) {
        CMessageShower::showShootingProhibitedMessage();
        return false;
    }
    // The rail went away and the user has not picked another device: a stack would shoot
    // its frames at one focus plane.
    if (const CString lost = cam->lostFocusDeviceName(CFocusDevice::rlFocus);
        !lost.isEmpty() && !cam->defaultFocusDevice(CFocusDevice::rlFocus)) {
        Logger() << "Stack not started: the focus device" << lost << "is gone";
        CMessageShower::showMessage(CApplication::translate("ALS_ERROR"),
                                    CApplication::translate("CC_Focus_Device_Lost").arg(lost), CMessageShower::mtWarning);
        return false;
    }
    // The rail is there but out of service (it refused a move, stopped answering, or its link
    // was given up): it refuses every move until it is picked again, so a stack would shoot
    // its frames at one focus plane.
    if (const std::shared_ptr<CFocusDevice> rail = cam->defaultFocusDevice(CFocusDevice::rlFocus);
        rail && rail->deviceType() != 0 && rail->lastError() != ZQ_OK) {
        Logger() << "Stack not started: the focus device" << rail->name() << "is out of service, error"
                 << rail->lastError();
        CMessageShower::showMessage(CApplication::translate("ALS_ERROR"),
                                    CApplication::translate(CFocusDevice::failureTextKey(rail->lastError()))
                                        .arg(rail->name()),
                                    CMessageShower::mtWarning);
        return false;
    }
    if (info.moreShotsThanSteps()) {
        // Two shots would share a focus position: the user lowers the count or widens the
        // range before anything moves.
        Logger() << "Stack not started:" << info.numShots() << "shots over" << info.distanceBeetwenPoints()
                 << "steps";
        CMessageShower::showMessage(CString("CC_Stack_Not_Started"), CString("CC_Stack_More_Shots_Than_Steps"),
                                    CMessageShower::mtWarning);
        return false;
    }
    return true;
}

// The rail of a burst stack and the speed its other moves run at, to be given back.
struct BurstRail
{
    std::shared_ptr<CFocusDevice> device;
    double previousSpeed = 0.0;
};

// Sets the burst stack's rail to the stack's speed; false (the rail's speed as it was)
// when the burst cannot be taken.
bool prepareBurstRail(const std::shared_ptr<CBurstStackingHelper>& helper, const std::shared_ptr<CStackInfo>& info,
                      bool startProgram, BurstRail& rail)
{
    if (!startProgram) {
        // A burst stack starts its own program; one that the caller starts as well would
        // run twice, so a burst stack that must not start is refused.
        triggerAssertion("!burstBracketingEnabled || (burstBracketingEnabled && needStart)", QR_ASSERT_FUNCTION,
                         kStackFile, __LINE__);
        return false;
    }
    const CBurstStackingHelper::BurstBracketingLimitations lim = helper->bracketingLimitations();
    if (lim != CBurstStackingHelper::bblNoLimitations && lim != CBurstStackingHelper::bblRequiredSpeedTooHigh) {
        triggerAssertion("burstStackingHelper->bracketingLimitations() == CBurstStackingHelper::bblNoLimitations "
                         "|| burstStackingHelper->bracketingLimitations() == "
                         "CBurstStackingHelper::bblRequiredSpeedTooHigh",
                         QR_ASSERT_FUNCTION, kStackFile, __LINE__);
    }
    rail.device = helper->focusDeviceForStacking();
    const std::shared_ptr<CFocusDevice>& burstDevice = rail.device;
    if (!burstDevice) {
        triggerAssertion("deviceForBurstStacking.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        CMessageShower::showMessage(CString("CC_Burst_Bracketing_Impossible"),
                                    CString("CC_Burst_Bracketing_Needs_Configuration"), CMessageShower::mtInfo);
        return false;
    }
    // The speed the rail's other moves run at: its own when it has one, else its full
    // speed (a rail with no speed set travels at full speed).
    rail.previousSpeed =
        burstDevice->movementSpeed() > 0.0 ? burstDevice->movementSpeed() : burstDevice->maxMovementSpeed();
    const double speed = helper->movementSpeedForCurrentStack();
    if (burstDevice->setMovementSpeed(speed) != ZQ_OK) {
        CMessageShower::showMessage(CString("CC_Burst_Bracketing_Impossible"),
                                    CString("CC_Burst_Bracketing_Failed_To_Set_Movement_Speed"),
                                    CMessageShower::mtWarning);
        return false;
    }
    Logger() << "Preparing for burst stacking.\n";
    Logger() << "Movement speed:" << speed * 1000.0 << "mm/s \n";
    Logger() << "FPS:" << helper->currentFps();
    Logger() << "DOF:" << helper->dof() * 1000.0 << "mm\n";
    Logger() << "DOF in focus steps:" << helper->dofInFocusSteps() << "steps\n";
    Logger() << "Focus device:" << burstDevice->name();
    // The burst is one move over the stack's whole travel: a travel that cannot be
    // computed (one shot and no stored points) would send the "none" marker, 2^31-1
    // steps, as a distance.
    const int travel = info->distanceBeetwenShots();
    if (info->numShots() <= 0 || info->numSteps() <= 0 || travel <= 0 || travel == CStackInfo::INVALID_DISTANCE) {
        CMessageShower::showMessage(CString("CC_Burst_Bracketing_Impossible"),
                                    CString("CC_Burst_Bracketing_Needs_Configuration"), CMessageShower::mtInfo);
        if (rail.previousSpeed > 0.0) {
            burstDevice->setMovementSpeed(rail.previousSpeed);
        }
        return false;
    }
    return true;
}

void logStackPlan(const CStackInfo& info, const std::shared_ptr<CDeviceListInfo>& node)
{
    Logger() << "Taking stack.\n Direction: "
             << (info.direction() == CFocusDevice::dirToCamera ? "to camera.\n" : "to infinity.\n")
             << "Distance between shots: " << info.distanceBeetwenShots() << "\n"
             << "Auto distance mode: " << (info.autoDistanceMode() ? "yes\n" : "no\n")
             << "Step size:" << info.numSteps() << "\n"
             << "Num shots: " << info.numShots();
    if (info.isStoredNearest()) {
        Logger() << "Near point set, distance -" << info.numStepsToNearest();
    } else {
        Logger() << "Near point not set";
    }
    if (info.isStoredFarthest()) {
        Logger() << "Far point set, distance -" << info.numStepsToFarthest();
    } else {
        Logger() << "Far point not set";
    }
    if (std::shared_ptr<CEbData> eb = node->ebData(); eb && eb->numPhotos() >= 2) {
        Logger() << "Exposure bracketing enabled:";
        for (const auto& line : eb->bracketingInfoSimple()) {
            Logger() << line.first;
        }
    }
}
} // namespace

bool CProgramCreator::takeStack(std::shared_ptr<CCameraProgram> prg, bool startProgram)
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CDeviceListInfo> node = cam ? cam->deviceListInfo() : nullptr;
    if (!cam || !node) {
        return false;
    }
    std::shared_ptr<CStackInfo> info = node->stackInfo();
    if (!info) {
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return false;
    }
    if (!stackCanStart(cam, *info)) {
        return false;
    }
    if (startProgram && !prg) {
        triggerAssertion("!startProgram || prg.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
    }
    if (!prg) {
        prg = createDefaultProgram();
        if (!prg) {
            triggerAssertion("prg.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
            return false;
        }
        startProgram = true;
    }

    std::shared_ptr<CBurstStackingHelper> helper = burstHelper();
    const bool burst = helper && helper->burstBracketingEnabled();
    BurstRail rail;
    if (burst && !prepareBurstRail(helper, info, startProgram, rail)) {
        return false;
    }
    logStackPlan(*info, node);
    addStackOpening(prg, cam, burst, startProgram);
    if (burst) {
        return startBurstStack(prg, rail.device, rail.previousSpeed);
    }
    return startFocusStack(prg, cam, info, startProgram);
}

void CProgramCreator::addStackOpening(const std::shared_ptr<CCameraProgram>& prg, const std::shared_ptr<CCamera>& cam,
                                      bool burst, bool startProgram)
{
    if (startProgram) {
        prg->setRole(burst ? CCameraProgram::prBurstStack : CCameraProgram::prFocusStack);
    }
    prg->setComment(CString(burst ? "Burst focus stacking" : "takeStack"));
    prg->pushState(CSession::stShooting);
    prg->setState(CSession::stShooting, true);
    prg->storeLVState();
    const bool lens = focusDeviceIsLens(cam, QR_ASSERT_FUNCTION);
    if (lens) {
        startLiveView(prg);
    }
    moveFocusForStartStackShooting(prg);
    if (lens) {
        prg->pause(std::max(int(cam->pauseAfterFocusMove()), cam->isCanon() ? 400 : 200));
    }
    if (cam->useLiveViewForShooting()) {
        startLiveView(prg);
    } else {
        stopLiveView(prg);
    }
}

bool CProgramCreator::startBurstStack(const std::shared_ptr<CCameraProgram>& prg,
                                      const std::shared_ptr<CFocusDevice>& burstDevice, double previousSpeed)
{
    if (previousSpeed > 0.0) {
        // The rail keeps the speed of its other moves once the burst is over, also when
        // the stack is stopped or fails before or during its burst.
        std::weak_ptr<CFocusDevice> weakDevice = burstDevice;
        prg->addEndedCallback(CCallback<>(this, [weakDevice, previousSpeed] {
            if (std::shared_ptr<CFocusDevice> device = weakDevice.lock()) {
                device->setMovementSpeed(previousSpeed);
            }
        }));
    }
    const bool started = takeBurstStack(prg);
    if (!started && previousSpeed > 0.0) {
        // A program that never ran never finishes: give the speed back now.
        burstDevice->setMovementSpeed(previousSpeed);
    }
    return started;
}

bool CProgramCreator::startFocusStack(const std::shared_ptr<CCameraProgram>& prg, const std::shared_ptr<CCamera>& cam,
                                      const std::shared_ptr<CStackInfo>& info, bool startProgram)
{
    prg->shootSuper();
    prg->pause(cam->isCanon() ? 300 : 150);
    prg->invoke(CCallback<>(this, &CProgramCreator::checkCamPropsForStackShooting));
    // The body goes into this very program, never into whatever else the runner runs.
    std::weak_ptr<CCameraProgram> weakProgram = prg;
    prg->invoke(CCallback<>(this, [this, weakProgram] { makeStackBody(weakProgram.lock()); }));
    if (startProgram) {
        m_signalBeginShooting.invoke(info->numShots());
        return prg->execAsync() == ZQ_OK;
    }
    return true;
}

bool CProgramCreator::moveFocusForStartStackShooting(const std::shared_ptr<CCameraProgram>& program)
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CStackInfo> info = planOf(cam);
    if (!cam || !info || !program) {
        return false;
    }
    int n = 0;
    const CFocusDevice::Direction d = info->direction();
    if (d == CFocusDevice::dirToInfinity && info->isStoredNearest()) {
        n = info->numStepsToNearest();
    } else if (d == CFocusDevice::dirToCamera && info->isStoredFarthest()) {
        n = info->numStepsToFarthest();
    }
    if (n != 0) {
        program->driveLensAndWait(CFocusDevice::ssSingle, n > 0 ? CFocusDevice::dirToCamera : CFocusDevice::dirToInfinity,
                                  std::abs(n));
    }
    return true;
}

void CProgramCreator::checkCamPropsForStackShooting()
{
    std::shared_ptr<CCamera> cam = camera();
    if (!cam) {
        triggerAssertion("Oops, camera == 0", QR_ASSERT_FUNCTION, kStackFile,
                         __LINE__);
        return;
    }
    std::shared_ptr<CCameraPropBase> iso = cam->property(ptIso);
    const bool isoFixed = iso && iso->currentItemName().toInt() != 0;
    if ((cam->isManualMode() && isoFixed) || cam->cameraType() == CCamera::ctVirtual) {
        return;
    }
    CMessageShower::showBalloon(CString("CC_TipStackShooting"), CMessageShower::mtInfo);
}

void CProgramCreator::needMakeProgramForShootStack()
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CDeviceListInfo> node = cam ? cam->deviceListInfo() : nullptr;
    if (!node) {
        return;
    }
    std::shared_ptr<CProgramRunner> runner = node->runner();
    if (!runner) {
        triggerAssertion("false", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return;
    }
    makeStackBody(runner->runningProgram());
}

void CProgramCreator::makeStackBody(const std::shared_ptr<CCameraProgram>& program)
{
    std::shared_ptr<CCamera> cam = camera();
    std::shared_ptr<CDeviceListInfo> node = cam ? cam->deviceListInfo() : nullptr;
    if (!node || !program) {
        return;
    }
    std::shared_ptr<CStackInfo> info = node->stackInfo();
    if (!info) {
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return;
    }
    const int a = int(cam->pauseAfterFocusMove());
    const int f = calcPauseBeforeFocusMove();
    const int n = info->numShots();
    // Positions, not a fixed step: a rounded-up interval would carry the last shots past
    // the far point.
    const std::vector<int> offsets = info->shotOffsets();
    const CFocusDevice::Direction d = info->direction();
    const int b = a > 0 ? a : 200;
    if (n >= 2 && offsets.size() == size_t(n)) {
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                if (cam->useLiveViewForShooting()) {
                    startLiveView(program);
                } else {
                    stopLiveView(program);
                }
                program->shootSuper();
            }
            const bool lens = focusDeviceIsLens(cam, QR_ASSERT_FUNCTION);
            if (lens) {
                startLiveView(program);
            }
            if (f > 0 && i < n - 1) {
                program->pause(f);
            }
            if (i < n - 1 && offsets[size_t(i) + 1] > offsets[size_t(i)]) {
                program->driveLensAndWait(CFocusDevice::ssSingle, d, offsets[size_t(i) + 1] - offsets[size_t(i)]);
            }
            if (lens) {
                program->pause(b);
            } else if (a > 0) {
                program->pause(a);
            }
        }
    }
    program->rollbackFocusSteps();
    program->restoreLVState();
    program->pause(500);
    program->popState();
    program->pause(1000);
    m_signalStackContinued.invoke(info->numShots());
    program->continueProgram();
}

bool CProgramCreator::takeBurstStack(const std::shared_ptr<CCameraProgram>& program)
{
    std::shared_ptr<CCamera> cam = camera();
    if (!program) {
        triggerAssertion("prg.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return false;
    }
    if (!cam) {
        triggerAssertion("camera.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return false;
    }
    if (!cam->canShoot()) {
        CMessageShower::showShootingProhibitedMessage();
        return false;
    }
    std::shared_ptr<CFocusDevice> device = cam->defaultFocusDevice(CFocusDevice::rlFocus);
    Logger() << "Shooting burst focus stack using" << (device ? device->name() : CString()) << "as focus device";
    std::shared_ptr<CStackInfo> info = planOf(cam);
    if (!info) {
        triggerAssertion("info.get()", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        return false;
    }
    const int n = info->numShots();
    program->invoke(CCallback<>(this, &CProgramCreator::checkCamPropsForStackShooting));
    if (cam->isCanon()) {
        program->pushProperty(ptShootingMode);
        program->beginContinuousShooting(CCamera::ContinuousLS, -1);
        program->waitForContinuousShootingStartConfirmation();
        program->driveLensAndWait(CFocusDevice::ssSingle, info->direction(), info->distanceBeetwenShots());
        program->endContinuousShooting();
        program->popProperty(ptShootingMode);
        program->restoreLVState();
        program->pause(500);
        program->rollbackFocusSteps();
        program->downloadImages();
        program->storeImages();
        program->popState();
    } else if (cam->isNikon()) {
        const bool maxLength = cam->hasProperty(ptMaxBurstLength);
        if (maxLength) {
            program->pushProperty(ptMaxBurstLength);
            program->setProperty(ptMaxBurstLength, 100);
        }
        program->setHostMode(true, true);
        const bool fast =
            programsettings::value("BurstFocusBracketing/ShootingSpeed", ZQVariant(0)).toInt32(true) != 0;
        program->beginContinuousShooting(fast ? CCamera::ContinuousHS : CCamera::ContinuousLS, n);
        program->shoot(unsigned(std::max(n, 0)));
        program->waitForContinuousShootingStartConfirmation();
        program->driveLensAndWait(CFocusDevice::ssSingle, info->direction(), info->distanceBeetwenShots());
        program->waitImage(n);
        program->endContinuousShooting();
        program->restoreLVState();
        program->pause(500);
        program->downloadImages();
        program->storeImages();
        program->rollbackFocusSteps();
        program->pause(50);
        program->setHostMode(false, true);
        if (maxLength) {
            program->popProperty(ptMaxBurstLength);
        }
        program->popState();
    } else {
        return false;
    }
    m_signalBeginShooting.invoke(n);
    return program->execAsync() == ZQ_OK;
}

CProgramCreator::NikonBurstShotStatus CProgramCreator::takeNikonBurstShot(CCamera::ShootingMode mode,
                                                                          unsigned int numShots, bool measureFps,
                                                                          std::shared_ptr<CCameraProgram> prg)
{
    NikonBurstShotStatus result;
    if (numShots <= 1) {
        triggerAssertion("numShots > 1", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        result.status = NikonBurstShotStatus::nbsInvalidRequest;
        return result;
    }
    std::shared_ptr<CCamera> cam = camera();
    if (!cam || !cam->isNikon() || !cam->hasBurstLimits()) {
        triggerAssertion("nikonCamera", QR_ASSERT_FUNCTION, kStackFile, __LINE__);
        result.status = NikonBurstShotStatus::nbsInvalidRequest;
        return result;
    }
    result.maxBurstShots = maxBurstShotsPossible(cam);
    if (result.maxBurstShots < numShots) {
        result.status = NikonBurstShotStatus::nbsTooManyShots;
        return result;
    }
    CString text(measureFps ? "Measuring FPS. Speed: " : "Taking burst shot. Speed: ");
    text += CString(mode == CCamera::ContinuousHS ? "fast," : "regular,");
    text += CString(" %1 shots").arg(CString(std::to_string(numShots).c_str()));
    Logger() << QR_LOG_FUNCTION << text;
    const bool owned = !prg;
    if (owned) {
        prg = createDefaultProgram();
        if (!prg) {
            result.status = NikonBurstShotStatus::nbsStartFailed;
            return result;
        }
        prg->setComment(text);
        prg->setRole(measureFps ? CCameraProgram::prFpsMeasurement : CCameraProgram::prContinuousShooting);
    }
    const bool maxLength = cam->hasProperty(ptMaxBurstLength);
    prg->pushState(CSession::stShooting);
    prg->setState(CSession::stShooting, true);
    createProgramShootBegin(prg, cam);
    prg->setHostMode(true, true);
    if (maxLength) {
        prg->pushProperty(ptMaxBurstLength);
        prg->setProperty(ptMaxBurstLength, 100);
    }
    prg->beginContinuousShooting(mode, int(numShots));
    if (measureFps) {
        prg->shoot(numShots);
        prg->waitForContinuousShootingStartConfirmation();
        prg->waitImage(int(numShots));
    } else {
        createProgramShoot(prg, int(numShots), false);
    }
    createProgramShootEnd(prg, cam);
    prg->endContinuousShooting();
    if (maxLength) {
        prg->popProperty(ptMaxBurstLength);
    }
    if (measureFps) {
        prg->clearDownloadedImages();
    } else {
        prg->storeImages();
    }
    prg->pause(50);
    prg->setHostMode(false, true);
    prg->popState();
    if (!owned) {
        return result;
    }
    if (prg->execAsync() != ZQ_OK) {
        result.status = NikonBurstShotStatus::nbsStartFailed;
    }
    return result;
}
