#pragma once
// A shooting program: an ordered list of steps that the core tick interprets pass by pass
// against one camera, waiting without blocking, and that undoes its changes when it ends.

#include "callback/callback.h"
#include "ccamera.h"
#include "ccamerapropbase.h"
#include "cfocusdevice.h"
#include "csession.h"
#include "imagedata.h"
#include "math/point.h"
#include "math/size.h"
#include "text/cstring.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CProgramCreator;

class CCameraProgram : public CCallableObject<enable_shared_from_this_nothrow<CCameraProgram>>
{
public:
    enum Commands : uint32_t
    {
        cmdNone = 0,
        cmdPushState = 1,
        cmdPopState = 2,
        cmdSetState = 3,
        cmdStartLV = 4,
        cmdStopLV = 5,
        cmdStoreLVState = 6,
        cmdRestoreLVState = 7,
        cmdSetProperty = 8,
        cmdPushProperty = 9,
        cmdPopProperty = 10,
        cmdSetBestImageQuality = 11,
        cmdSetFreeImageQuality = 12,
        cmdShoot = 13,
        cmdShootSuper = 14,
        cmdTerminateShooting = 15,
        cmdWaitImage = 16,
        cmdDownloadImage = 17,
        cmdSetDownloadFlags = 18,
        cmdSendNotifyImages = 19,
        cmdClearDownloadedImages = 20,
        cmdDriveLens = 21,
        cmdWaitFocusDrive = 22,
        cmdRollbackFocusSteps = 23,
        cmdPause = 24,
        cmdPauseBeforeNotify = 25,
        cmdStartAutoFocus = 26,
        cmdWaitEndAutofocus = 27,
        cmdInvoke = 28,
        cmdSetZoom = 29,
        cmdSetZoomPosition = 30,
        cmdZoomPosMove = 31,
        cmdNikonSetHostMode = 32,
        cmdBeginContinuousShooting = 33,
        cmdEndContinuousShooting = 34,
        cmdWaitForContinuousShootingStart = 35,
        cmdStoreImages = 36,
        cmdStartVideoRecording = 37,
        cmdWaitVideoRecordingEnd = 38,
        cmdStopVideoRecording = 39,
        cmdDoWhileLoop = 40,
    };

    enum ProgramRole : uint32_t
    {
        prNone = 0,
        prVideoRecording = 1,
        prContinuousShooting = 2,
        prFpsMeasurement = 3,
        prPreview = 4,
        prFastPreview = 5,
        prCanonDownload = 6,
        prFocusStack = 7,
        prBurstStack = 8,
        prExposureBracketing = 9,
        prTimeLapse = 10,
        prFocusDrive = 11,
        prMaxImageSizeTest = 12,
    };

    struct CCameraProgramCommand
    {
        Commands command = cmdNone;
        int iParam = 0;
        enPropType propType = ptNumProperties;
        uint32_t uParam1 = 0;
        uint32_t uParam2 = 0;
        CPointx<int> zoomPosition{0, 0};
        CSizex<int> frameSize{0, 0};
        CPointx<float> zoomMove{0.f, 0.f};
        CCallback<ImageData&, CString> imagesCallback;
        CCallback<> callback;
        bool bParam = false;
        bool started = false;
        bool waitEndRequest = false;
        int err = ZQ_OK;
        std::function<bool(std::shared_ptr<CCamera>)> loopCondition;
        size_t loopIndex = size_t(-1);
    };

    struct STATE
    {
        uint32_t state = 0;
        bool value = false;
    };

    struct PROPVAL
    {
        enPropType prop = ptNumProperties;
        uint32_t value = 0;
    };

    struct BurstShootingAvailability
    {
        bool enoughSpaceOnCard = false;
        bool fitsInRamBuffer = false;
    };

    // Where the program is in its life. A stop asked while it runs or pauses winds it down;
    // a burst, a video or a bulb exposure may turn the stop into its own ending and run on.
    enum class Phase : uint8_t
    {
        NotStarted,
        Running,
        Paused,
        WindingDown,
        Done,
    };
    // How the program ends: a stop asked by the user is Ok; a failed step or a picture that
    // could not be saved wind it down as failed.
    enum class Outcome : uint8_t
    {
        Ok,
        Failed,
        UnsavedPicture,
    };

    CCameraProgram();
    virtual ~CCameraProgram();

    // Builders: each appends one step (two where said).
    void pause(int ms);
    void pushState(unsigned state);
    void popState();
    void setState(unsigned state, bool on);
    void startLiveView();
    void stopLiveView();
    void storeLVState();
    void restoreLVState();
    void setProperty(enPropType type, unsigned value);
    void pushProperty(enPropType type);
    void popProperty(enPropType type);
    void setBestImageQuality();
    void setFreeImageQuality();
    void shoot(unsigned count);
    // For a Canon camera the step is wrapped in a switch to single shooting and back.
    void shootSuper();
    void waitImage(int count);
    void downloadImages();
    void setDownloadFlags(CCamera::DownloadFlags flags);
    void notifyAboutImages(const CCallback<ImageData&, CString>& cb);
    void clearDownloadedImages();
    void driveLens(CFocusDevice::Step step, CFocusDevice::Direction dir, int count);
    void driveLensAndWait(CFocusDevice::Step step, CFocusDevice::Direction dir, int count);
    void waitFocusDrive();
    void rollbackFocusSteps();
    void pauseBeforeNotify();
    void startAutofocus();
    void waitAutofocusEnd();
    void invoke(CCallback<> cb);
    void setZoom(int zoom);
    void setZoomPosition(const CPointx<int>& pos, const CSizex<int>& frame);
    void zoomPosMove(const CPointx<float>& pos);
    void setHostMode(bool on, bool skipWhileLiveView);
    void beginContinuousShooting(CCamera::ShootingMode mode, int count);
    void waitForContinuousShootingStartConfirmation();
    void endContinuousShooting();
    void storeImages();
    void startVideoRecording();
    void loop(const std::function<bool(std::shared_ptr<CCamera>)>& cond, size_t index);

    void setCamera(const std::shared_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera() const;
    void setComment(const CString& comment);
    CString comment() const;
    void setRole(ProgramRole role);
    ProgramRole role() const;
    // Continuous shooting, frame-rate measurement and burst stacks: they never time out
    // waiting for images and end their own way when terminated.
    static bool isContinuousRole(ProgramRole role);
    uint32_t serial() const { return m_serial; }

    // Hands the program to the camera's runner: 0, -1 when refused, -5 without a runner.
    int execAsync();
    // One interpreter pass with the milliseconds since the previous pass.
    int exec(float ms);
    // The pass time after which the step the program is at can go on without anything
    // else happening: what is left of a pause under way, 0 for a focus drive whose end is
    // polled; kNoStepDue when the step waits for a completion (which wakes the runner) or
    // the program's own quantum.
    static constexpr float kNoStepDue = 1.0e9f;
    float msUntilNextStep() const;
    // Asks the runner of the program's camera to step on this tick: something the program
    // waits for has completed.
    void wakeRunner() const;
    void onRequestComplete(int code);
    // A download the camera started by itself failed. It ends no request of the program's:
    // the next image wait reports it (at once when the program waits for images now).
    void onDownloadFailed(int code);

    void clear();
    bool isEmpty() const;
    ptrdiff_t lastCommandIndex() const;
    bool isExecuted() const;
    bool isExecuting() const;
    bool isPaused() const;
    void pauseExecution();
    void resumeExecution();
    void terminateGracefully();
    // The program winds down: a stop was asked, or a step failed.
    bool terminationRequested() const;
    void continueProgram();
    void cancelWaitingForImages();
    void setEnableExposureBracketing(bool enable);
    bool exposureBracketingEnabled() const;
    void addFinishedCallback(const CCallback<>& cb);
    // Runs `cb` once when the program ends in any way: finished, failed, or stopped (which
    // calls no finished callbacks). For what a program must put back however it ends.
    void addEndedCallback(const CCallback<>& cb);
    int addFocusStep(int steps, CFocusDevice::Direction dir);
    bool waitEndRequest() const;
    Phase phase() const { return m_phase; }
    Outcome outcome() const { return m_outcome; }
    // True when the program ended because a step failed (and then wound down).
    bool failed() const { return m_outcome != Outcome::Ok; }
    // A picture the program took could not be saved: no further step runs in this pass, and
    // the program winds down as failed (so no one takes its series for a complete one)
    // without driving the focus back: nothing moves after the failure.
    void stopForUnsavedPicture();
    bool stoppedForUnsavedPicture() const { return m_outcome == Outcome::UnsavedPicture; }
    std::shared_ptr<CProgramCreator> creator();

    const std::vector<CCameraProgramCommand>& commands() const { return m_commands; }
    size_t currentInstruction() const { return m_curInstruction; }
    int focusSteps() const { return m_focusSteps; }

    // The base wait-image limit in milliseconds, shared by every program.
    static float waitImageTimeLimit();
    static void setWaitImageTimeLimit(float ms);
    // The limit this program applies: the base, raised for cameras on PTP/IP.
    float effectiveWaitImageTimeLimit() const;
    // The user chose to keep waiting: doubles every wait-image limit for this run of the process.
    static void extendTimeout();

    static void showCameraErrorMessage();

    bool checkRunnedInstruction(CCameraProgramCommand& cmd);
    int runCmdWaitImage(float ms, const CCameraProgramCommand& cmd);
    bool runCmdBulbShooting(float ms, CCameraProgramCommand& cmd);
    BurstShootingAvailability checkNikonBurstShotCount(size_t shotIndex, uint32_t shots);
    void runCmdPushProperty(const CCameraProgramCommand& cmd);
    bool runCmdPopProperty(CCameraProgramCommand& cmd);
    void runCmdStartLiveView();
    void runCmdStopLiveView();
    void rollbackCameraProperty(float ms);
    bool runCmdRollbackFocusSteps(float ms);
    void createRBProgram();

    static constexpr float kPtpIpWaitImageTimeLimit = 90000.0f;
    static constexpr int kMaxBusyRetries = 20;

private:
    // Adds a pass to the wait for the focus drive; true once the wait has passed its limit
    // ("Preferences/Internal/FocusDriveWaitLimit", ms).
    bool focusDriveWaitExpired(float ms);
    // What changes the program's phase and outcome; move() holds every transition.
    enum class LifeEvent : uint8_t
    {
        Start,     // a pass runs the program's steps
        Pause,     // the user, or an image wait past its limit, holds the program
        Resume,    // the hold ends
        Stop,      // a stop is asked: the program winds down
        CarryOn,   // the stop became the program's own ending (a burst, a video, a bulb)
        Fail,      // a step failed: the program winds down as failed
        Unsaved,   // a picture could not be saved: as Fail, and said so
        Finish,    // the program has ended
    };
    void move(LifeEvent event);
    // How one step ended, and for Return the result of the pass.
    struct StepResult
    {
        enum Action : uint8_t
        {
            Next,
            Wait,
            Fail,
            Return,
            // The request just issued has already completed: the step runs again in this pass.
            Again,
        };
        // Implicit: a handler answers with the action alone.
        StepResult(Action a) : action(a) {}
        // Ends the pass at once with `result` (the program stays where the step left it).
        static StepResult returning(int result)
        {
            StepResult r(Return);
            r.passResult = result;
            return r;
        }
        Action action;
        int passResult = 0;
    };
    StepResult issued(const CCameraProgramCommand& cmd) const
    {
        return cmd.waitEndRequest ? StepResult::Wait : StepResult::Again;
    }

    void init();
    void append(const CCameraProgramCommand& cmd);
    void insertAfter(size_t index, const CCameraProgramCommand& cmd);
    void continuousShootingStartConfirmed(int);
    void linkCamera(const std::shared_ptr<CCamera>& cam);
    // What a step's handler works with besides its command: the step's index, the pass
    // time, the camera and what the pass looked up once for every step.
    struct StepContext
    {
        size_t i;
        float ms;
        const std::shared_ptr<CCamera>& cam;
        std::shared_ptr<CDeviceListInfo> info;
        std::shared_ptr<CSession> session;
        std::shared_ptr<CCameraLV> lv;
    };
    using StepHandler = StepResult (CCameraProgram::*)(CCameraProgramCommand& cmd, StepContext& c);
    // Runs step `i` through the handler of its command.
    StepResult runStep(size_t i, float ms, const std::shared_ptr<CCamera>& cam);
    // The dispatch table: the handler of each command, null for an id outside it.
    static StepHandler stepHandler(Commands command);
    // The pass resumes at this step next time.
    void resumeAt(const StepContext& c);
    StepResult waitHere(const StepContext& c);
    // Marks `cmd` as a request under way, resumes here and issues it with `call`.
    template <class Call>
    StepResult request(CCameraProgramCommand& cmd, const StepContext& c, Call&& call)
    {
        cmd.started = true;
        cmd.waitEndRequest = true;
        cmd.err = ZQ_OK;
        resumeAt(c);
        call();
        return issued(cmd);
    }
    // One handler per command (commands that differ only in a parameter share one).
    StepResult stepNone(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPushState(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPopState(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepSetState(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepLiveView(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepStoreLVState(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepRestoreLVState(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepSetProperty(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPushProperty(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPopProperty(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepImageQuality(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepShoot(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepShootSuper(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepTerminateShooting(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepWaitImage(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepDownloadImage(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepSetDownloadFlags(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepSendNotifyImages(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepClearDownloadedImages(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepDriveLens(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepWaitFocusDrive(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepRollbackFocusSteps(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPause(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepPauseBeforeNotify(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepStartAutoFocus(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepWaitEndAutofocus(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepInvoke(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepZoom(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepNikonSetHostMode(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepBeginContinuousShooting(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepEndContinuousShooting(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepWaitForContinuousShootingStart(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepStoreImages(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepVideo(CCameraProgramCommand& cmd, StepContext& c);
    StepResult stepDoWhileLoop(CCameraProgramCommand& cmd, StepContext& c);
    StepResult completionTest(const CCameraProgramCommand& cmd) const;
    StepResult runShootStep(size_t i, float ms, const std::shared_ptr<CCamera>& cam, CCameraProgramCommand& cmd);
    StepResult runBeginContinuousShooting(size_t i, const std::shared_ptr<CCamera>& cam, CCameraProgramCommand& cmd);
    StepResult runVideoStep(size_t i, const std::shared_ptr<CCamera>& cam, CCameraProgramCommand& cmd);
    // Whether a picture the device handed to the saver still waits for its answer (`ms`
    // counts toward the wait's limit): no step runs meanwhile, so that a picture that
    // cannot be saved stops the program before its next shot or focus move.
    bool storesAwaited(float ms, const std::shared_ptr<CCamera>& cam) const;
    // A step failed: the program winds down instead of running again from its start.
    void fail();
    // A stop asked: nothing when the pass goes on with the steps (the stop became the
    // program's own ending), else the pass's result from the wind-down.
    std::optional<int> handleTermination(float ms, const std::shared_ptr<CCamera>& cam);
    // Puts back what the program changed, one stage a pass; 0 while it is not done, then
    // the program's result.
    int windDown(float ms, const std::shared_ptr<CCamera>& cam);
    // The stages of the wind-down, in their order: each is true once it is done.
    bool windDownFocusDriveAtRest(float ms, const std::shared_ptr<CCamera>& cam);
    bool windDownRequestSettled();
    bool windDownImagesFetched(float ms, const std::shared_ptr<CCamera>& cam, bool isShotProgram);
    bool windDownLiveViewRestored(float ms, const std::shared_ptr<CCamera>& cam);
    void restoreSessionStates(const std::shared_ptr<CDeviceListInfo>& info, bool isShotProgram);
    // The program has ended: the runner, the callbacks and the user learn of it.
    int windDownEnd(const std::shared_ptr<CCamera>& cam, const std::shared_ptr<CDeviceListInfo>& info);
    void finish(const std::shared_ptr<CCamera>& cam);
    void invokeFinishedCallbacks();
    std::shared_ptr<CDeviceListInfo> hub(const std::shared_ptr<CCamera>& cam) const;
    // Whether the focus device of the program's first drive is gone or replaced before step
    // `step`; the program's error text then says so.
    bool focusDeviceLost(const std::shared_ptr<CFocusDevice>& fd, size_t step, const std::shared_ptr<CCamera>& cam);
    // "The connection to <device> was lost", for a stack with how many of its shots were taken.
    CString focusDeviceLostText(const CString& device, size_t step, const std::shared_ptr<CCamera>& cam) const;

    CSlot m_slotContinuousStart;
    uint32_t m_serial = 0;
    CString m_comment;
    ProgramRole m_role = prNone;
    CString m_errorText;
    std::vector<CCameraProgramCommand> m_commands;
    std::vector<STATE> m_aStates;
    std::vector<PROPVAL> m_propStack;
    Phase m_phase = Phase::NotStarted;
    Outcome m_outcome = Outcome::Ok;
    size_t m_curInstruction = 0;
    bool m_lvWasStarted = false;
    bool m_lvStateStored = false;
    bool m_pausedBeforeNotify = false;
    int m_retryCount = 0;
    bool m_bWaitingForImages = false;
    bool m_continueRequested = false;
    int m_focusSteps = 0;
    float m_pauseElapsed = 0;
    float m_bulbElapsed = 0;
    float m_bulbDuration = 0;
    bool m_bulbInProgress = false;
    bool m_waitingContinuousStart = false;
    bool m_exposureBracketing = true;
    // The focus device of the program's first drive, and its name for the message when it
    // goes.
    bool m_driveDeviceKnown = false;
    std::weak_ptr<CFocusDevice> m_driveDevice;
    CString m_driveDeviceName;
    bool m_viaPtpIp = false;
    std::weak_ptr<CCamera> m_camera;
    std::shared_ptr<CCameraProgram> m_rbProgram;
    std::shared_ptr<CCameraProgram> m_lvRestoreProgram;
    float m_waitImageElapsed = 0;
    // Tick time the current cmdWaitFocusDrive has waited (focusDriveWaitExpired).
    float m_focusWaitElapsed = 0;
    int m_lastImageCount = 0;
    // The first failure of a download the program did not ask for, kept for its next image
    // wait; ZQ_OK when there is none.
    int m_downloadError = ZQ_OK;
    std::vector<CCallback<>> m_finishedCallbacks;
    std::vector<CCallback<>> m_endedCallbacks;
    // Downloads of a stopped program's images in flight, waited for before it ends; each
    // wait of the wind-down is bounded by the clock (the image wait's limit).
    struct DownloadsInFlight
    {
        int awaited = 0;
        int downloadedBefore = 0;
    };
    std::optional<DownloadsInFlight> m_stoppedShotDownloads;
    // When the wait of the wind-down's current stage began; none while it does not wait.
    std::optional<std::chrono::steady_clock::time_point> m_windDownWaitSince;
    bool windDownWaitOver();
    void runEndedCallbacks();

    static float m_fWaitImageTimeLimit;
    // How often the user chose to keep waiting, as a factor on every limit.
    static float m_fWaitImageExtension;
};
