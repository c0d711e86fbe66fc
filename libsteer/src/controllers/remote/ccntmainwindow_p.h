#pragma once
// The private part of CCntMainWindow: the progress of the counted shot or stack, the
// connections to the current camera, its program builder, plan, bracketing data and focus
// device, the second queue drained on the core tick, and the signals towards the views.

#include "controllers/ccontroller.h"
#include "controllers/remote/ccntmainwindow.h"
#include "cfocusdevice.h"
#include "core/cbytearray.h"
#include "core/cmessageshower.h"

#include <functional>
#include <memory>

class CScriptProject;

class CCntMainWindowPrivate : public CControllerPrivate
{
public:
    CCntMainWindowPrivate() = default;
    ~CCntMainWindowPrivate() override;

    // Hooks of the controller framework.
    void init() override;
    void deinit() override;
    void onUpdate(float ms) override;
    void onUpdateCore(float ms) override;
    void sessionStarted() override;
    void sessionClosing() override;
    void stateChanged(CSession::enStates state, bool on) override;
    void programStarted() override;
    void programFinished() override;
    void programTerminated() override;
    void cameraPropertyChanged(enPropType type) override;

    // Structure and control states.
    void updateControlsState();
    bool cameraConnected() const { return getCamera() != nullptr; }
    int numPhotosToShoot() const { return m_numPhotosToShoot; }
    int numPhotosShot() const { return m_numPhotosShot; }
    void showBalloon(const CString& text, CMessageShower::MessageType type);
    void showDialog(CMessageShower::Dialog dialog);
    void showTimeoutMessage();
    void pathToStackChanged(CString path);
    void numStackPhotosChanged(int count);

    // Shooting commands.
    bool canStartProgram() const;
    // The device has a runner and it runs, queues and holds no program.
    bool runnerIdle() const;
    // Whether a command must not start its program now; tells the user when the camera
    // refuses to shoot.
    bool refusedToStart() const;
    void takeShot();
    void takeStack();
    void finishedStackShooting();
    void programFinishedVideoRecHandling();
    void takePreview();
    void takeFastPreview();
    bool newStack();
    void stopShooting();
    void pauseShooting();
    void resumeShooting();
    void checkNumShots();
    CString pathToStack(bool create, CString* folderName) const;
    int numImagesInTheStackFolder() const;
    bool isPromptToOpenStackInZendrelAllowed() const;
    void openZendrel() const;

    // Session and camera events.
    void beginStackShooting(int numShots);
    void progressChanged(int percent);
    void downloadComplete();
    void focusDeviceMoveFinished(std::shared_ptr<CFocusDevice> device);
    void beginDeviceMove(std::shared_ptr<CFocusDevice> device, int steps, CFocusDevice::Direction direction);
    void defaultFocusDeviceChanged(CFocusDevice::Role role, std::shared_ptr<CFocusDevice> device,
                                   std::shared_ptr<CFocusDevice> previous);
    void numShotsChanged(int);
    void storageInfoChanged();
    void showBusyIndicator(CString text);
    void hideBusyIndicator();
    void previewImage(CByteArray data, CString name);
    void previewEnd();
    void videoRecordingStarted();
    void videoRecordingStopped();

    // Live view, autofocus, video, browser and full screen.
    void toggleLiveViewState();
    void setLiveViewState(bool on, bool force);
    void showPhotoBrowser();
    void toggleFullScreen();
    bool videoRecAvailable() const;
    bool videoRecInProgress() const;
    void toggleVideoRec();
    void startVideoRec();
    void stopVideoRec();
    void programStartedVideoRecHandling();
    bool isAutofocusAvailable() const;
    void performAutofocus(bool andShoot);
    void cancelAutofocusing();
    void autofocusFinised();

    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // The value of one control field, read under the lock (for tests and the views' readers).
    bool controlEnabled(CCntMainWindow::ControlType id) const;
    bool controlPushed(CCntMainWindow::ControlType id) const;

    // Signals towards the views, in the order of the facade.
    CSignal<> m_signalProgramStarted;
    CSignal<> m_signalProgramFinishedOrTerminated;
    CSignal<bool> m_signalShowProgress;
    CSignal<int> m_signalSetProgressValue;
    CSignal<int> m_signalMemoryCardFreeSpaceChanged;
    CSignal<CString> m_signalShowBusyIndicator;
    CSignal<> m_signalHideBusyIndicator;
    CSignal<bool> m_signalAFStarted;
    CSignal<> m_signalAFFinished;
    CSignal<> m_signalToogleFullScreen;
    CSignal<> m_signalSwitchToFullScreenForBrowser;
    CSignal<> m_signalRestoreScreenAfterBrowser;
    CSignal<> m_signalShowPhotoBrowserWindow;
    CSignal<int> m_signalStartAmimCogWheel;
    CSignal<> m_signalStopAmimCogWheel;
    CSignal<CString> m_signalNumShotsChanged;
    CSignal<> m_signalShotFinished;
    CSignal<> m_signalStackPathChanged;
    CSignal<> m_signalNumStackImagesChanged;
    CSignal<CByteArray, CString> m_signalPreviewImage;
    CSignal<> m_signalPreviewFinished;
    CSignal<> m_signalFinishedStackShooting;
    CSignal<CString, CMessageShower::MessageType> m_signalShowBalloon;
    CSignal<> m_signalHideBalloon;
    CSignal<CMessageShower::Dialog> m_signalShowDialog;
    CSignal<> m_signalShowTimeoutMessage;
    CSignal<CString, CString, CString, std::function<void(CString, bool)>> m_signalGetString;

private:
    // The control-state entry of `id`; the caller holds the control-state lock.
    CController::ControlState& control(CCntMainWindow::ControlType id) { return m_controlState[int(id)]; }
    void queueControlStateChanged() { m_executionQueue.invokeQueued(m_signalControlStateChanged); }
    // Disables the controls whose commands start a camera program; the caller holds the
    // control-state lock.
    void disableProgramStarters();
    // Publishes a progress value, clamped to 0..100.
    void publishProgress(int value);
    // Step 9 of the stack command: builds and starts the stack program.
    void startStackProgram();
    void deferredLiveViewStart();
    void liveViewStep(bool on, bool force);

    bool m_stackFinished = false;
    bool m_stackShooting = false;
    int32_t m_numPhotosShot = 0;
    int32_t m_numPhotosToShoot = 0;
    int32_t m_progressValue = 0;
    bool m_progressVisible = false;
    // The result of building the last stack program; cleared when the runner next finishes.
    bool m_stackStarted = false;
    int32_t m_focusModeId = -1;
    // Drained on the core tick, after every set's update: the deferred live-view start, the
    // follow-up steps of previews and of the live-view switch, the shot-counter re-check.
    CExecutionQueue m_coreQueue;
    // Handed on to the photo browser; nothing in this controller sets it.
    std::shared_ptr<CScriptProject> m_scriptProject;

    CSlot m_slotDownloadProgress;
    CSlot m_slotDownloadComplete;
    CSlot m_slotDefaultFocusDevice;
    CSlot m_slotStorageInfo;
    CSlot m_slotShowBusy;
    CSlot m_slotHideBusy;
    CSlot m_slotShotBegin;
    CSlot m_slotStackBegin;
    CSlot m_slotBeginMove;
    CSlot m_slotMoveFinished;
    CSlot m_slotVideoProgramStarted;
    CSlot m_slotStackProgramFinished;
    CSlot m_slotPathToStack;
    CSlot m_slotNumImages;
    CSlot m_slotNumShots;
    CSlot m_slotNumPhotos;
    CSlot m_slotPreviewImage;
    CSlot m_slotPreviewEnd;
    CSlot m_slotAutofocusFinished;
    CSlot m_slotVideoStarted;
    CSlot m_slotVideoStopped;
    CSlot m_slotBrowserClosed;
    CSlot m_slotBalloon;
    CSlot m_slotDialog;
    CSlot m_slotTimeout;
    // Lives as long as the controller.
    CSlot m_slotGetString;
    // One connection per controller, replaced at every session start.
    CSlot m_slotUnsupportedState;
};
