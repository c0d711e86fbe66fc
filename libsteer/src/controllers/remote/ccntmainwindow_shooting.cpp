// The main window's shooting commands: the gate that decides whether a program may start,
// a shot, a stack (lens, rail or burst), the previews, a new stack folder, stop, pause and
// resume, the shot-counter re-check, the stack-folder queries and Zendrel.
#include "controllers/remote/ccntmainwindow_p.h"

#include "cburststackinghelper.h"
#include "ccamera.h"
#include "ccamskeleton.h"
#include "cebdata.h"
#include "controllers/ccontrollersbase.h"
#include "controllers/remote/ccntklvfocusbracketing.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/preferences/ccntprefshooting.h"
#include "core/assertfunction.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logfunction.h"
#include "cstackinfo.h"
#include "io/cdir.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "utilities/ccorefiles.h"
#include "utilities/csystempaths.h"

namespace {
constexpr const char* kSource = "src/controllers/remote/ccntmainwindow";
} // namespace

bool CCntMainWindowPrivate::canStartProgram() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (camera && !camera->canShoot())
        return false;
    return runnerIdle();
}

bool CCntMainWindowPrivate::runnerIdle() const
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    return runner && !runner->isRunningProgram();
}

bool CCntMainWindowPrivate::refusedToStart() const
{
    if (canStartProgram())
        return false;
    // A busy runner is shown by the disabled controls; a camera that will not shoot says so,
    // as the program builder would, rather than the press being lost without a word.
    const std::shared_ptr<CCamera> camera = getCamera();
    if (camera && !camera->canShoot())
        CMessageShower::showShootingProhibitedMessage();
    return true;
}

void CCntMainWindowPrivate::takeShot()
{
    Logger() << QR_LOG_FUNCTION;
    if (refusedToStart())
        return;
    if (const std::shared_ptr<CProgramCreator> creator = getCreator())
        creator->takeShot(nullptr);
    else
        Logger() << QR_LOG_FUNCTION << "Creator is NULL";
}

void CCntMainWindowPrivate::takeStack()
{
    Logger() << QR_LOG_FUNCTION;
    if (refusedToStart())
        return;
    const std::shared_ptr<CStackInfo> plan = getStackInfo();
    if (!plan || !plan->isAvailStackShooting()) {
        // No stack to shoot: one exposure-bracketed shot when a bracket is set.
        const std::shared_ptr<CEbData> eb = getEbData();
        if (eb && eb->numPhotos() >= 2)
            takeShot();
        else
            CMessageShower::showBalloon(CString("CC_DONTSTACKSHOOT"), CMessageShower::mtInfo);
        return;
    }
    newStack();
    const auto set = std::dynamic_pointer_cast<CControllersRemote>(controllers());
    if (!set) {
        triggerAssertion("controllersRemote", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    // The Kolvane tube shoots its stacks through its own controller, which builds the
    // tube's stack program.
    if (const std::shared_ptr<CCntKlvFocusBracketing> klv = set->klv(); klv && klv->klvBracketingActive()) {
        klv->shootStack();
        return;
    }
    if (!getCreator())
        return;

    const auto burst = std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
    if (burst && burst->burstBracketingEnabled()) {
        const std::shared_ptr<CFocusDevice> rail = burst->focusDeviceForStacking();
        if (!(rail != nullptr)) {
            triggerAssertion("deviceForBurstStacking != nullptr", QR_ASSERT_FUNCTION, kSource,
                             __LINE__);
            return;
        }
        const double speed = burst->movementSpeedForCurrentStack();
        if (speed == 0.0) {
            CMessageShower::showMessage(CString("CC_Burst_Bracketing_Impossible"),
                                        CString("CC_Burst_Bracketing_Needs_Configuration"), CMessageShower::mtInfo);
            return;
        }
        if (rail->minMovementSpeed() > speed) {
            const CString text = CApplication::translate("CC_Burst_Bracketing_Required_Speed_Too_Low")
                                     .arg(rail->name())
                                     .arg(CString(speed))
                                     .arg(CString(rail->minMovementSpeed()));
            CMessageShower::showMessage(CString("CC_Burst_Bracketing_Impossible"), text, CMessageShower::mtWarning);
            return;
        }
        if (speed > rail->maxMovementSpeed()) {
            CMessageShower::Dialog dialog;
            dialog.text = CApplication::translate("CC_Burst_Bracketing_Required_Speed_Too_High")
                              .arg(rail->name())
                              .arg(CString::fromNumber(speed * 1000.0, 2, false))
                              .arg(CString::fromNumber(rail->maxMovementSpeed() * 1000.0, 2, false));
            dialog.type = CMessageShower::mtInfo;
            // The continue action holds the controller weakly: a dialog answered after the
            // controller went does nothing.
            const std::weak_ptr<CControllerPrivate> weakSelf = shared_from_this_nothrow();
            dialog.buttons.emplace_back(CString("cap_to_continue"), CMessageShower::drAccept, [weakSelf] {
                const auto self = std::static_pointer_cast<CCntMainWindowPrivate>(weakSelf.lock());
                if (!self || !self->getCreator())
                    return;
                if (const auto helper = std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper()))
                    helper->updateNumShotsConsideringMaxMovementSpeed();
                self->startStackProgram();
            });
            dialog.buttons.emplace_back(CString("Cancel"), CMessageShower::drReject);
            m_executionQueue.invokeQueued(m_signalShowDialog, dialog);
            return;
        }
    }
    startStackProgram();
}

void CCntMainWindowPrivate::startStackProgram()
{
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    const std::shared_ptr<CCameraProgram> program = creator ? creator->createDefaultProgram() : nullptr;
    if (!program)
        return;
    // A stack that failed part way is no finished stack to offer for merging: the program's
    // own message says what went wrong and how far it came.
    const std::weak_ptr<CCameraProgram> weakProgram = program;
    program->addFinishedCallback(CCallback<>(this, [this, weakProgram] {
        const std::shared_ptr<CCameraProgram> ended = weakProgram.lock();
        if (ended && ended->failed())
            return;
        finishedStackShooting();
    }));
    const bool started = creator->takeStack(program, true);
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    m_stackStarted = started;
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (started && runner) {
        m_slotStackProgramFinished = runner->signalProgramFinished().connect(
            std::function<void()>([this] { programFinishedVideoRecHandling(); }));
    }
}

void CCntMainWindowPrivate::finishedStackShooting()
{
    m_executionQueue.invokeQueued(m_signalFinishedStackShooting);
}

void CCntMainWindowPrivate::programFinishedVideoRecHandling()
{
    std::lock_guard<CMutex> lock(m_controlStateMutex);
    // Runs once per started stack: the connection that brought us here goes now.
    m_slotStackProgramFinished.disconnect();
    if (m_stackStarted && CCntPrefShooting::liveViewOffAfterShooting())
        setLiveViewState(false, false);
    m_stackStarted = false;
}

void CCntMainWindowPrivate::takePreview()
{
    Logger() << "Preview button pressed";
    m_coreQueue.invokeQueued(std::function<void()>([this] {
        if (refusedToStart())
            return;
        if (const std::shared_ptr<CProgramCreator> creator = getCreator())
            creator->takePreview(-1, -1, -1);
        else
            Logger() << QR_LOG_FUNCTION << "Creator is NULL";
    }),
                             0);
}

void CCntMainWindowPrivate::takeFastPreview()
{
    Logger() << "Fast Preview button pressed";
    m_coreQueue.invokeQueued(std::function<void()>([this] {
        if (refusedToStart())
            return;
        if (const std::shared_ptr<CProgramCreator> creator = getCreator())
            creator->takeFastPreview(-1, -1, -1);
        else
            Logger() << QR_LOG_FUNCTION
                     << "Creator is NULL";
    }),
                             0);
}

bool CCntMainWindowPrivate::newStack()
{
    // The result reads inverted and callers rely on it: true means the current folder was
    // kept, false that a new one was chosen or none could be.
    if (!canStartProgram())
        return false;
    {
        CSettings settings(false);
        if (settings.value("Preferences/General/AutoCreateNewStack", ZQVariant(true)).toBool(false)
            && settings.value("Preferences/General/FolderNaming/Value", ZQVariant("[year4].[month].[day]_[counter]"))
                   .toString()
                   .isEmpty()) {
            CMessageShower::showBalloon(CString("CC_New_Stack_Folder_Not_Created"), CMessageShower::mtInfo);
            return false;
        }
    }
    const std::shared_ptr<CControllersBase> set = controllers();
    const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
    if (!files)
        return false;
    const CString previous = files->pathToStack(false, nullptr);
    const CString current = files->pathToStack(true, nullptr);
    if (!current.isEmpty()) {
        CDir dir(current, CString("*"));
        // A folder that is missing or still empty stays the stack folder.
        if (!dir.exists() || dir.fileList(false, true).empty())
            return true;
    }
    files->setPathStack(CString());
    CString name;
    const CString path = files->pathToStack(true, &name);
    if (path != previous && !name.isEmpty()) {
        CMessageShower::showBalloon(CApplication::translate("CC_New_Stack_Folder_Created").arg(name),
                                    CMessageShower::mtInfo);
    }
    return false;
}

void CCntMainWindowPrivate::stopShooting()
{
    resumeShooting();
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (!runner)
        return;
    // Bursts end by themselves.
    const CCameraProgram::ProgramRole role = runner->runningProgramRole();
    if (role != CCameraProgram::prContinuousShooting && role != CCameraProgram::prFpsMeasurement)
        runner->terminateProgram();
}

void CCntMainWindowPrivate::pauseShooting()
{
    if (const std::shared_ptr<CProgramRunner> runner = getRunner())
        runner->pauseProgram();
}

void CCntMainWindowPrivate::resumeShooting()
{
    if (const std::shared_ptr<CProgramRunner> runner = getRunner())
        runner->resumeProgramExecution();
}

void CCntMainWindowPrivate::checkNumShots()
{
    m_coreQueue.invokeQueued(std::function<void()>([this] { numShotsChanged(0); }), 0);
}

CString CCntMainWindowPrivate::pathToStack(bool create, CString* folderName) const
{
    const std::shared_ptr<CControllersBase> set = controllers();
    const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
    return files ? files->pathToStack(create, folderName) : CString();
}

int CCntMainWindowPrivate::numImagesInTheStackFolder() const
{
    const std::shared_ptr<CControllersBase> set = controllers();
    const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
    return files ? files->numImages() : 0;
}

bool CCntMainWindowPrivate::isPromptToOpenStackInZendrelAllowed() const
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera || camera->isVirtual())
        return false;
    return CSettings(false).value("General/PromptOpenInZendrel", ZQVariant(true)).toBool(false);
}

void CCntMainWindowPrivate::openZendrel() const
{
    const std::shared_ptr<CControllersBase> set = controllers();
    const std::shared_ptr<CCoreFiles> files = set ? set->coreFiles() : nullptr;
    if (files)
        CSystemPaths().openZendrel(files->pathToStack(false, nullptr));
}
